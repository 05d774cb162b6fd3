/*
 * Gives fixed answers to the script library's ranking calls. The functions read none of their
 * arguments and share no state, so they can be called in any order. A request leaves nothing
 * pending, which is why cancelling, updating and acknowledging an error have empty bodies.
 */
#include "script/library/ai_ranking.h"

int32_t AI_EvalFunc_RNK_RequestConnect_C() { return 0; }
void AI_EvalFunc_RNK_SetCostumeParam_C(int, int, int, int, float) {}
int32_t AI_EvalFunc_RNK_RequestUploadScore_C(int, int, int, char*) { return 0; }
int32_t AI_EvalFunc_RNK_RequestCheckProfanity_C(char*) { return 0; }
int32_t AI_EvalFunc_RNK_RequestRank_C(int, int, int) { return 0; }
int32_t AI_EvalFunc_RNK_RequestTopScores_C(int, int, int) { return 0; }
void AI_EvalFunc_RNK_CancelRequest_C() {}
int32_t AI_EvalFunc_RNK_GetRank_C() { return 0; }
int32_t AI_EvalFunc_RNK_GetTopListRank_C(int) { return 0; }
// The only pointer result here; a caller must test it before reading it as text.
char* AI_EvalFunc_RNK_GetTopListName_C(int) { return nullptr; }
int32_t AI_EvalFunc_RNK_GetTopListEx_C(int, int*, int*, int*, int*, float*) { return 0; }
int32_t AI_EvalFunc_RNK_IsProfanity_C() { return 0; }
int32_t AI_EvalFunc_RNK_GetLastError_C() { return 0; }
int32_t AI_EvalFunc_RNK_IsOnline_C() { return 0; }
int32_t AI_EvalFunc_RNK_IsConnecting_C() { return 0; }
int32_t AI_EvalFunc_RNK_IsReady_C() { return 0; }
int32_t AI_EvalFunc_RNK_HasError_C() { return 0; }
void AI_EvalFunc_RNK_AcknowledgeError_C() {}
void AI_EvalFunc_RNK_Update_C() {}
int32_t AI_EvalFunc_RNK_GetNextRequestWaitingTime_C() { return 0; }
int32_t AI_EvalFunc_RNK_GetWeek_C() { return 0; }
