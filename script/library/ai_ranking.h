// The script library's online-ranking functions. This program has no
// ranking service: it is never online, connecting, ready or in error, every
// request and query answers 0 and nothing is written to the outputs.
#pragma once

#include <cstdint>

int32_t AI_EvalFunc_RNK_RequestConnect_C();
void AI_EvalFunc_RNK_SetCostumeParam_C(int a, int b, int c, int d, float e);
int32_t AI_EvalFunc_RNK_RequestUploadScore_C(int mode, int score, int extra, char* name);
int32_t AI_EvalFunc_RNK_RequestCheckProfanity_C(char* name);
int32_t AI_EvalFunc_RNK_RequestRank_C(int mode, int score, int extra);
int32_t AI_EvalFunc_RNK_RequestTopScores_C(int mode, int first, int count);
void AI_EvalFunc_RNK_CancelRequest_C();
int32_t AI_EvalFunc_RNK_GetRank_C();
int32_t AI_EvalFunc_RNK_GetTopListRank_C(int index);
char* AI_EvalFunc_RNK_GetTopListName_C(int index);
int32_t AI_EvalFunc_RNK_GetTopListEx_C(int index, int* a, int* b, int* c, int* d, float* e);
int32_t AI_EvalFunc_RNK_IsProfanity_C();
int32_t AI_EvalFunc_RNK_GetLastError_C();
int32_t AI_EvalFunc_RNK_IsOnline_C();
int32_t AI_EvalFunc_RNK_IsConnecting_C();
int32_t AI_EvalFunc_RNK_IsReady_C();
int32_t AI_EvalFunc_RNK_HasError_C();
void AI_EvalFunc_RNK_AcknowledgeError_C();
void AI_EvalFunc_RNK_Update_C();
int32_t AI_EvalFunc_RNK_GetNextRequestWaitingTime_C();
int32_t AI_EvalFunc_RNK_GetWeek_C();
