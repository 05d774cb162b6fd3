// Script data loading: the load callbacks of the model key list, models,
// functions (".ofc"), variables (".ova"), instances and ".ttt" files, the
// resolution that turns keys and ids inside loaded data into addresses and
// indices, the completion of instances, and the module's start and end.
// Every reader checks its offsets and counts against the bytes present and
// refuses a file that does not hold them (a log line names the key).
// Main thread, or the loading thread while the main thread waits.
#pragma once

#include <cstdint>

#include "script/ai_types.h"

uintptr_t AI_ul_CallbackLoadModel(uint32_t key);
uintptr_t AI_ul_CallbackLoadFunction(uint32_t key);
uintptr_t AI_ul_CallbackLoadVars(uint32_t key);
uintptr_t AI_ul_CallbackLoadInstance(uint32_t key);
uintptr_t AI_ul_CallbackLoadAITT(uint32_t key);

// Readers over a file's bytes, used by the callbacks above; null when the
// bytes are malformed. `key` only names the file in the log.
AI_tdst_Model_* AI_pst_ReadModel(uint32_t key, const char* data, uint32_t size);
AI_tdst_Function_* AI_pst_ReadFunction(uint32_t key, const char* data, uint32_t size);
AI_tdst_VarDes_* AI_pst_ReadVars(uint32_t key, const char* data, uint32_t size);
AI_tdst_Instance_* AI_pst_ReadInstance(uint32_t key, const char* data, uint32_t size);

void AI_ResolveInstanceRef(AI_tdst_Instance_* instance);
void AI_ResolveModelRef(AI_tdst_Model_* model);
void AI_ResolveAllFctRef(AI_tdst_Model_* model);
void AI_ResolveFctRef(AI_tdst_Node_* nodes, AI_tdst_Model_* model, int functionIndex);
void AI_ResolveVarRef(void* owner, char* values, uint32_t valuesSize, AI_tdst_EditorVarInfo_* names,
                      AI_tdst_VarInfo_* vars, uint32_t count, int ids);
bool AI_b_IsARef(int type);
uint32_t AI_ul_ResolveOneRef(int type, uint32_t value, int);
uint32_t AI_ul_RealResolveOneRef(int type, uint32_t value, int);
bool AI_SpecialWParam(int8_t category);
void AI_ResolveMsg(uint32_t, AI_tdst_MessageVar_* message);
// A trigger's function address from its key: null, then the function loaded
// for the key when the key is set, the trigger enabled and the key loaded.
void AI_ResolveTrigger(uint32_t, SCR_tt_Trigger_* trigger, int);
// A trigger's message as the trigger function sees it: the stored form's
// sender and object resolved to game objects.
void AI_ResolveTriggerMsg(AI_tdst_MessageOnly* message, const AI_tdst_MessageVar_& stored);
void AI_InstanceAfterLoading(AI_tdst_Instance_* instance);
void AI_ResolveCarDecHiHiEditor(AI_tdst_Instance_* instance);
AI_tdst_Instance_* AI_pst_LoadInstance(uint32_t key);
void AI_AllocateSaveBuffer(AI_tdst_Instance_* instance);
uint32_t AI_LoadTTFromBuffer(const void* buffer);

void AI_InitModule();
void AI_CloseModule();
// The input module's pad messages become posted script messages (ai_padmsg.cpp).
void AI_InstallPadMessages();
void AI_RemovePadMessages();
