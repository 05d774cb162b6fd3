// The script library's interface functions that the game logic uses: clips
// and layers named by their unique identifiers (0 names nothing), movie
// files, play state and movie variables. An identifier that names no
// element makes a function return 0. Main thread.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;

int AI_EvalFunc_Interface_CreateClip_C();
// 1 when the identifier names a layer, else 0.
int AI_EvalFunc_Interface_IsALayer_C(int id);
// The new layer's identifier (kind 1 Flash, 3 quad, 4 text), attached to
// the object when there is one; 0 when none was made.
int AI_EvalFunc_Interface_Clip_AddLayer_C(OBJ_tdst_GameObject_* object, int clip, int kind);
int AI_EvalFunc_Interface_Clip_Hide_C(int clip);
int AI_EvalFunc_Interface_Clip_SetPosition_C(int clip, float x, float y);
int AI_EvalFunc_Interface_Layer_SetFileByName_C(int layer, char* name);
int AI_EvalFunc_Interface_Layer_Activate_C(int layer);
int AI_EvalFunc_Interface_Layer_Deactivate_C(int layer);
int AI_EvalFunc_Interface_Layer_Show_C(int layer);
int AI_EvalFunc_Interface_Layer_Hide_C(int layer);
int AI_EvalFunc_Interface_Layer_SetVariableAsInt_C(int layer, char* name, int value);
int AI_EvalFunc_Interface_Layer_SetVariableAsFloat_C(int layer, char* name, float value);
int AI_EvalFunc_Interface_Layer_SetVariableAsString_C(int layer, char* name, char* text);
int AI_EvalFunc_Interface_Layer_GetVariableAsInt_C(int layer, char* name);
int AI_EvalFunc_Interface_Layer_Pause_C(int layer);
int AI_EvalFunc_Interface_Layer_Resume_C(int layer);
int AI_EvalFunc_Interface_Layer_Restart_C(int layer);
