// The script library's interface functions that the game logic uses: clips
// and layers named by their unique identifiers (0 names nothing), movie
// files, play state and movie variables, and texts whose "ID_" identifiers
// are translated before they reach a movie. An identifier that names no
// element makes a function return 0 (null for the string getter). Main
// thread.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;

// The most translated texts one frame keeps.
constexpr int32_t AI_Cl_MaxFlashStrings = 100;

int AI_EvalFunc_Interface_CreateClip_C();
// 1 when the identifier names a clip (a layer is not one), else 0.
int AI_EvalFunc_Interface_IsAClip_C(int id);
int AI_EvalFunc_Interface_IsALayer_C(int id);
// The new layer's identifier (kind 1 Flash, 3 quad, 4 text), attached to
// the object when there is one; 0 when none was made.
int AI_EvalFunc_Interface_Clip_AddLayer_C(OBJ_tdst_GameObject_* object, int clip, int kind);
int AI_EvalFunc_Interface_Clip_ReleaseReference_C(int clip);
// 1: the order by which the manager sorts its clips for drawing.
int AI_EvalFunc_Interface_Clip_SetRenderingSortOrder_C(int clip, int order);
int AI_EvalFunc_Interface_Clip_Hide_C(int clip);
int AI_EvalFunc_Interface_Clip_SetPosition_C(int clip, float x, float y);
// 1 when a Flash layer now renders into a texture of the object; 0 for a
// layer of another kind.
int AI_EvalFunc_Interface_Layer_SetRenderTarget_C(int layer, OBJ_tdst_GameObject_* object);
int AI_EvalFunc_Interface_Layer_ReleaseReference_C(int layer);
int AI_EvalFunc_Interface_Layer_SetFileByName_C(int layer, char* name);
int AI_EvalFunc_Interface_Layer_Activate_C(int layer);
// Inside the interface's critical section.
int AI_EvalFunc_Interface_Layer_Deactivate_C(int layer);
int AI_EvalFunc_Interface_Layer_Show_C(int layer);
int AI_EvalFunc_Interface_Layer_Hide_C(int layer);
int AI_EvalFunc_Interface_Layer_SetPosition_C(int layer, float x, float y);
int AI_EvalFunc_Interface_Layer_SetSize_C(int layer, float x, float y);
int AI_EvalFunc_Interface_Layer_Scale_C(int layer, float x, float y);
// 0 for a null or empty name, which sets nothing.
int AI_EvalFunc_Interface_Layer_SetVariableAsInt_C(int layer, char* name, int value);
int AI_EvalFunc_Interface_Layer_SetVariableAsFloat_C(int layer, char* name, float value);
int AI_EvalFunc_Interface_Layer_SetVariableAsString_C(int layer, char* name, char* text);
// The text with its identifiers translated (AI_STRING_Translate).
int AI_EvalFunc_Interface_Layer_SetVariableAsTransatedString_C(int layer, char* name, char* text);
int AI_EvalFunc_Interface_Layer_GetVariableAsInt_C(int layer, char* name);
float AI_EvalFunc_Interface_Layer_GetVariableAsFloat_C(int layer, char* name);
// The value as ASCII text, owned by the layer; null without layer.
char* AI_EvalFunc_Interface_Layer_GetVariableAsString_C(int layer, char* name);
int AI_EvalFunc_Interface_Layer_Pause_C(int layer);
int AI_EvalFunc_Interface_Layer_Resume_C(int layer);
int AI_EvalFunc_Interface_Layer_Restart_C(int layer);
// Ignored by the playback unless positive.
int AI_EvalFunc_Interface_Layer_SetSpeedByRatio_C(int layer, float ratio);
// Tells every clip that the engine is paused or running.
int AI_EvalFunc_Interface_Game_Pause_C();
int AI_EvalFunc_Interface_Game_Resume_C();

// `text` itself when it holds no identifier, is one identifier alone
// ("ID_TITLE": the movie shows it as it is) or the frame has translated
// AI_Cl_MaxFlashStrings texts already; else a new zero-terminated 16-bit
// text (returned as char*, compare it with `text`) with every identifier
// replaced by its translation, which lives until AI_FreeGPPFlashStrings.
// `text` is left unchanged.
char* AI_STRING_Translate(char* text);
// The translated texts of this frame.
int32_t AI_STRING_TranslatedCount();
