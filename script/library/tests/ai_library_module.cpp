// The library test module (ai_library_module.h): its table of resolved
// names, and one pass that calls every function of the library's groups
// on the scene.
#include "script/library/tests/ai_library_module.h"

#include <cstring>

#include "script/ai_types.h"
#include "script/library/tests/ai_library_names.h"

// Gives a test three things to call: a table of library function names with their addresses, a
// pass that calls the library's functions group by group, and a repeated mix of a few common
// calls. The pass works on one LibScene whose objects are supplied by the caller; results worth
// checking are written back into that scene and others go to a volatile sink. The groups share
// those objects, so each one starts from what the groups before it left, and s->me is destroyed
// only after the last group.
#define LIB_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

// Turns one name into one table row: a function F becomes {"F", address of F}. Taking the address
// means that every listed name has to resolve for the module to link and load.
#define LIB_ENTRY_OF(name) {#name, reinterpret_cast<const void*>(&name)},
// The rows follow the list in ai_library_names.h, so a function added there appears here without
// further change.
const LibName kNames[] = {LIB_EVERY_NAME(LIB_ENTRY_OF)};
#undef LIB_ENTRY_OF

// Results the test does not check still leave the module.
volatile intptr_t s_sink = 0;
// Reading and writing a volatile cannot be dropped, so a value passed here counts as used and its
// call is kept.
void Sink(intptr_t value) { s_sink = s_sink + value; }
void Sink(const void* p) { Sink(reinterpret_cast<intptr_t>(p)); }
// The fraction is cut off, which does not matter because the sum is never checked.
void Sink(float f) { Sink(static_cast<intptr_t>(f)); }
// Needed because an int converts equally well to intptr_t and to float, and a call with an int
// would be ambiguous without its own overload.
void Sink(int i) { Sink(static_cast<intptr_t>(i)); }

// Exercises the calls on an object's identity, flags and life. The duplicate is made near the
// start and destroyed at the end of the group, so s->copy afterwards holds a pointer for
// comparison, not an object to use.
void Objects(LibScene* s) {
    s->meSeen = AI_EvalFunc_OBJMe_C();
    MATH_tdst_Vector_ at = {1, 2, 3};
    s->copy = AI_EvalFunc_OBJDuplicate_C(s->other, &at, nullptr);
    AI_EvalFunc_OBJReinit_C(s->me, 13);
    // strncpy is given one byte less than the buffer and leaves that last byte alone, so the
    // caller has to hand over a zeroed name for a long one to end properly. The null argument
    // stands in the place of the object.
    std::strncpy(s->name, AI_EvalFunc_OBJNameGet_C(nullptr), sizeof(s->name) - 1);
    Sink(AI_EvalFunc_OBJ_FlagsIdentityGet_C(s->me));
    Sink(AI_EvalFunc_OBJ_FlagsIdentityTest_C(s->me, 0x20));
    Sink(AI_EvalFunc_OBJ_FlagsStatusGet_C(s->me));
    // The third argument is 0 here and in the flag calls below. The answer is kept in the scene,
    // while the next two calls return nothing that is used.
    s->control = AI_EvalFunc_OBJ_FlagsControlSet_C(s->father, 0x00200000, 0);
    AI_EvalFunc_OBJ_FlagInvisibleSet_C(s->father, 0);
    AI_EvalFunc_OBJ_FlagInactiveSet_C(s->father, 0);
    AI_EvalFunc_OBJ_CapaSet_C(s->me, 0x1, 0);
    Sink(AI_EvalFunc_OBJ_CapaTest_C(s->me, 0x1));
    Sink(AI_EvalFunc_OBJ_GroTypeGet_C(s->me));
    // A look-up by a key that is not expected to exist; whether it gave null goes to the sink and
    // is not checked.
    Sink(AI_EvalFunc_OBJGetByKey_C(0x7FFFFFFF) == nullptr ? 1 : 0);
    AI_EvalFunc_ACTActionSet_C(s->me, 0);
    AI_EvalFunc_GRPInvisibleSet_C(s->owner, 0);
    AI_EvalFunc_GRPInactiveSet_C(s->owner, 0);
    AI_EvalFunc_OBJ_AssignToSuperWorld_C(nullptr);
    AI_EvalFunc_OBJ_Bind_C(s->me, s->other);
    s->destroyCopy = AI_EvalFunc_OBJDestroy_C(s->copy);
}

// Moves and turns s->father, then orients s->child and changes its place in the hierarchy. The
// rotations are given zero angles, so each entry point is reached without asking for a turn that
// would disturb the positions read later.
void Positions(LibScene* s) {
    MATH_tdst_Vector_ v = {1, 0, 0};
    AI_EvalFunc_OBJMove_C(s->father, &v);
    AI_EvalFunc_OBJMoveLocal_C(s->father, &v);
    MATH_tdst_Vector_ none = {0, 0, 0};
    AI_EvalFunc_OBJRotateLocal_C(s->father, &none);
    AI_EvalFunc_OBJRotateLocalX_C(s->father, 0.0f);
    AI_EvalFunc_OBJRotateLocalY_C(s->father, 0.0f);
    AI_EvalFunc_OBJRotateLocalZ_C(s->father, 0.0f);
    AI_EvalFunc_OBJRotateGlobal_C(s->father, &none);
    AI_EvalFunc_OBJRotateGlobalX_C(s->father, 0.0f);
    AI_EvalFunc_OBJRotateGlobalY_C(s->father, 0.0f);
    AI_EvalFunc_OBJRotateGlobalZ_C(s->father, 0.0f);
    MATH_tdst_Vector_ p;
    // p has no value until this call fills it; writing the same position back then exercises the
    // setter without moving the object.
    AI_EvalFunc_OBJGetPos_C(s->father, &p);
    AI_EvalFunc_OBJSetPos_C(s->father, &p);
    AI_EvalFunc_OBJ_RejoinAndOrient_C(s->child, nullptr);
    // The two directions are unit vectors at right angles, so sight and up together describe a
    // proper orientation.
    MATH_tdst_Vector_ sight = {0, -1, 0}, up = {0, 0, 1};
    AI_EvalFunc_OBJ_SightSet_C(s->child, &sight);
    AI_EvalFunc_OBJ_SightGeneralSet_C(s->child, &sight, &up);
    AI_EvalFunc_OBJ_BankingSet_C(s->child, &up);
    AI_EvalFunc_OBJ_OrientTo_C(s->child, nullptr);
    // From here v is only an output: each of the three calls overwrites it, and no value is
    // checked.
    AI_EvalFunc_OBJ_SightGet_C(s->child, &v);
    AI_EvalFunc_OBJ_BankingGet_C(s->child, &v);
    AI_EvalFunc_OBJ_HorizonGet_C(s->child, &v);
    AI_EvalFunc_OBJ_ZoomSet_C(s->child, 1.0f);
    MATH_tdst_Vector_ one = {1, 1, 1};
    AI_EvalFunc_OBJ_ScaleSet_C(s->child, &one);
    // The child gets s->father as its parent first, so that the change to s->me below has a
    // previous parent to return.
    AI_EvalFunc_OBJ_HierarchySet_C(s->child, s->father);
    Sink(AI_EvalFunc_OBJ_HierarchyGet_C(s->child));
    s->previousFather = AI_EvalFunc_OBJ_HierarchySetFather_C(s->child, s->me);
    // Read while the child still hangs under s->me; after the reset below it would no longer be
    // the position of an attached child.
    AI_EvalFunc_OBJGetPos_C(s->child, &s->childPosition);
    AI_EvalFunc_OBJ_HierarchyReset_C(s->child);
}

// Sends to s->other by each of the four direct ways, with ids 41 to 44, then broadcasts the
// message with id 43, and only then reads one back. The id kept therefore shows which of several
// waiting messages is handed out, so changing the order of the sends can change it.
void Messages(LibScene* s) {
    AI_EvalFunc_MSGSendEx_C(s->other, 41, 0);
    AI_EvalFunc_MSGSendEx2_C(s->other, 42, 1, 2);
    AI_tdst_Message_ m;
    m.i_Id = 43;
    AI_EvalFunc_MSGSend_C(s->other, &m);
    MATH_tdst_Vector_ v = {0, 0, 0};
    AI_EvalFunc_MSGSendAll_C(s->other, 44, nullptr, nullptr, &v, &v, 0, 0, 0, 0);
    AI_EvalFunc_MSGBroadcast_C(&m);
    s->messageId = AI_EvalFunc_MSGGet_C(s->other)->i_Id;
    AI_EvalFunc_MSGClearMessage_C(&m);
    AI_EvalFunc_MSG_Off_C(s->father);
    // Turned on again right after being turned off, so that the father is not left deaf for the
    // groups that follow.
    AI_EvalFunc_MSGOn_C(s->father);
}

// Changes, queries and stops tracks, first by number and then the current one. The call that
// disables tracks comes last, so the others run before it takes effect.
void Tracks(LibScene* s) {
    AI_EvalFunc_AITrackChange_C(1, s->function);
    Sink(AI_EvalFunc_AIIsTrack_C(1, s->function));
    Sink(AI_EvalFunc_AITrackGet_C(1));
    AI_EvalFunc_AITrackStop_C(1);
    AI_EvalFunc_AITrackCurChange_C(s->function);
    // The immediate change has an answer, kept for the caller; the plain change just above gives
    // none.
    s->changeNow = AI_EvalFunc_AITrackCurChangeNow_C(s->function);
    AI_EvalFunc_AITrackCurStop_C();
    s->isModel = AI_EvalFunc_AIIsModel_C(s->me, s->model);
    AI_EvalFunc_AIPrioritySet_C(s->me, 10);
    Sink(AI_EvalFunc_AIMainActorGet_C(0));
    Sink(AI_EvalFunc_AI_UnbindGetObject_C());
    AI_EvalFunc_SystemEnableStringsWatch_C(0);
    AI_EvalFunc_AIDisableTracks_C();
}

// Calls the number, vector and colour functions on small fixed inputs. The few results kept are
// those where implementations tend to differ: a negative modulo, rounding, a rotation and a colour
// component that is too large.
void Maths(LibScene* s) {
    Sink(AI_EvalFunc_MATHBitSet_C(0, 1) + AI_EvalFunc_MATHBitReset_C(3, 1) + AI_EvalFunc_MATHBitTest_C(2, 1));
    Sink(AI_EvalFunc_MATH_IntMax_C(1, 2) + AI_EvalFunc_MATH_IntMin_C(1, 2));
    // A negative operand tells two definitions apart: the C++ remainder of -7 by 3 is -1, while a
    // modulo that wraps into 0 to 2 gives 2.
    s->moduloInt = AI_EvalFunc_MTHModuloInt_C(-7, 3);
    Sink(AI_EvalFunc_MTHModuloFloat_C(7.5f, 2.0f) + AI_EvalFunc_MTHFloatSign_C(-1.0f));
    s->round = AI_EvalFunc_MATHFloatRound_C(0.26f, 0.1f);
    Sink(AI_EvalFunc_MATHFloatFloor_C(1.5f) + AI_EvalFunc_MATHFloatCeil_C(1.5f));
    Sink(AI_EvalFunc_MATHSinus_C(1.0f) + AI_EvalFunc_MATHCosinus_C(1.0f) + AI_EvalFunc_MATH_ACos_C(0.5f));
    Sink(AI_EvalFunc_MATH_Pow_C(2.0f, 3.0f));
    Sink(AI_EvalFunc_MATHFloatNullEps_C(0.0f) + AI_EvalFunc_MTH_FloatEqualWithEpsilon_C(1.0f, 1.0f, 0.1f));
    AI_EvalFunc_MATHEpsilonSet_C(0.0001f);
    Sink(AI_EvalFunc_MATHLocalRandInt_C(0, 10) + AI_EvalFunc_MATHLocalRandFloat_C(0.0f, 1.0f));
    MATH_tdst_Vector_ a, b, out;
    // a is the unit x axis and b lies along z with length 2, so they are at right angles but b is
    // not normalised.
    AI_EvalFunc_CastVector_C(1, 0, 0, &a);
    AI_EvalFunc_CastVector_C(0, 0, 2, &b);
    AI_EvalFunc_MATHVecNormalize_C(&a, &out);
    // out holds the normalised a at this point, and the two calls that follow overwrite it.
    AI_EvalFunc_MATHVecSetNormVector_C(&out, 1.0f);
    AI_EvalFunc_MATHVecCrossProduct_C(&a, &b, &out);
    AI_EvalFunc_MATHVecBlend_C(&a, &b, 0.5f, &out);
    // A quarter turn of the x axis about z ends on the y axis. The axis passed has length 2, so
    // the result also depends on its length being taken into account.
    AI_EvalFunc_MATHVecRotate_C(&a, &b, 3.14159265f / 2, &s->rotated);
    Sink(AI_EvalFunc_MTHVecNullEpsilon_C(&a) + AI_EvalFunc_MTHVecEqualWithEpsilon_C(&a, &b, 0.1f));
    // 0x1FF does not fit in eight bits, so the colour kept shows whether the extra bit spills into
    // a neighbouring component.
    s->colour = AI_EvalFunc_COLORSetRGBA_C(0x1FF, 2, 3, 4);
    Sink(AI_EvalFunc_COLORGetRed_C(s->colour) + AI_EvalFunc_COLORGetGreen_C(s->colour) +
         AI_EvalFunc_COLORGetBlue_C(s->colour));
    AI_EvalFunc_CamExportBeginPath_C();
    AI_EvalFunc_CamExportEndPath_C();
    AI_EvalFunc_CamExportStop_C();
}

// Takes the root of the network as the starting waypoint for the search forward, and s->waypoint
// for the search backward. The recursive helper is also called directly, from the root.
void Waypoints(LibScene* s) {
    OBJ_tdst_GameObject_* root = AI_EvalFunc_WAYRootGet_C(s->network);
    Sink(AI_EvalFunc_WAYNetOfObj_C(root));
    s->nextWaypoint = AI_EvalFunc_WAYNetNextWP_C(s->me, s->network, root, 0, 0);
    s->previousWaypoint = AI_EvalFunc_WAYNetPrevWP_C(s->me, s->network, s->waypoint);
    Sink(WAYNetPrevWP_Rec(root, s->network, s->waypoint));
}

// Runs the world calls on identifier 0 and pairs the pause with an unpause, so that the world is
// not left paused for later groups.
void Worlds(LibScene* s) {
    Sink(AI_EvalFunc_WORGetStartWolKey_C() + AI_EvalFunc_WORGetCurrentWOLKey_C());
    s->loadResult = AI_EvalFunc_WORLoadList_C(0x3D000007);
    AI_EvalFunc_WORActive_C(0);
    AI_EvalFunc_WORPause_C(0, 0);
    AI_EvalFunc_WORUnPause_C(0, -1);
    s->reinit = AI_EvalFunc_WORReinit_C();
}

// Covers the small services in turn: time and timers, saving, debug traces, language and strings,
// the home menu, rankings and video. Many arguments are null or zero on purpose of reach alone;
// what matters for most of these calls is that they return.
void Services(LibScene* s) {
    Sink(AI_EvalFunc_TIMEGet_C() + AI_EvalFunc_TIMEGetWTF_C() + AI_EvalFunc_TIMEGetDtWTF_C());
    Sink(AI_EvalFunc_TIMEGetDt_C(s->me));
    s->elapsedWithoutClock = AI_EvalFunc_TIMEElapsed_C(0.0f, 0.0f);
    AI_EvalFunc_TIMEFactorSet_C(1.0f);
    Sink(AI_EvalFunc_TIME_FactorGet_C());
    Sink(AI_EvalFunc_TIMELock_C() + AI_EvalFunc_TIMEUnlock_C());
    s->timerWithoutClock = AI_EvalFunc_TIMER_Create_C(s->me, 1.0f);
    // Uses the fixed timer number 5, not the number that the create call has just returned.
    AI_EvalFunc_TIMER_ResetTimeTo_C(s->me, 5, 1.0f);
    Sink(AI_EvalFunc_TIMER_GetTime_C(5));
    Sink(GetMapTimer());
    GarbageCollectAITimers(0.0f);
    AI_TIME_DestroyAllTimers();

    AI_EvalFunc_SAVEValidate_C();
    AI_EvalFunc_SAVEValidateAl_C();
    AI_EvalFunc_SAVEUnvalidate_C();
    AI_EvalFunc_SAVEUnvalidateAl_C();
    Sink(AI_EvalFunc_SAVERequest_C(0x20000050, 7));
    Sink(replace(nullptr, nullptr));

    char label[] = "n=";
    char text[] = "text";
    MATH_tdst_Vector_ v = {0, 0, 0};
    AI_EvalFunc_DbgPool_C();
    AI_EvalFunc_DbgTraceInt_C(1);
    AI_EvalFunc_DbgTraceUInt_C(1);
    AI_EvalFunc_DbgTraceIntString_C(1, label);
    AI_EvalFunc_DbgTraceFloat_C(1.0f);
    AI_EvalFunc_DbgTraceFloatString_C(1.0f, label);
    AI_EvalFunc_DbgTraceVector_C(&v);
    AI_EvalFunc_DbgTraceString_C(text);
    AI_EvalFunc_DbgTraceObject_C(nullptr);
    AI_EvalFunc_DbgTraceObjectString_C(nullptr, label);
    AI_EvalFunc_DbgTraceIntColor_C(1, 0);
    AI_EvalFunc_DbgTraceUIntColor_C(1, 0);
    AI_EvalFunc_DbgTraceFloatColor_C(1.0f, 0);
    AI_EvalFunc_DbgTraceVectorColor_C(&v, 0);
    AI_EvalFunc_DbgTraceStringColor_C(text, 0);
    AI_EvalFunc_DbgTraceObjectColor_C(nullptr, 0);
    AI_EvalFunc_DbgFlush_C();
    AI_EvalFunc_DbgTraceFlushColor_C(0);
    AI_EvalFunc_DbgWarning_C(nullptr, text, 0);
    AI_EvalFunc_DbgError_C(nullptr, text);
    Sink(AI_EvalFunc_DbgFormatStrFloat_C(label, 1.0f));
    Sink(AI_EvalFunc_DbgFormatStrStr_C(label, text));
    Sink(AI_EvalFunc_DbgFormatStrObj_C(label, nullptr));
    // As with the object's name, the last byte is not written, so the buffer has to be zeroed by
    // the caller.
    std::strncpy(s->formatted, AI_EvalFunc_DbgFormatStrInt_C(label, 42), sizeof(s->formatted) - 1);
    Sink(AI_EvalFunc_DbgEditorRunning_C());
    AI_EvalFunc_DbgAssert_C(nullptr, 1, text);
    AI_EvalFunc_DbgRenderVector_C(nullptr, &v, &v, 0);
    AI_EvalFunc_DbgRenderSplineVector_C(nullptr, &v, &v, 0);
    AI_EvalFunc_DBG_WriteToLogFile_C(text);
    AI_EvalFunc_DBG_SaveLogFile_C(text);

    Sink(AI_EvalFunc_Language_GetCurrent_C());
    s->languageCount = AI_EvalFunc_Language_GetCount_C();
    Sink(AI_EvalFunc_STRING_GetLength_C(text));
    // Two answers in one number: the text compared with itself and the text compared with null. If
    // only the first counts as equal, the sum is 1.
    s->stringsEqual = AI_EvalFunc_STRING_IsEqualTo_C(text, text) + AI_EvalFunc_STRING_IsEqualTo_C(text, nullptr);
    s->homeLock = AI_EvalFunc_HBM_LockHomeMenu_C();
    // Undoes the lock taken just above, whose answer has already been kept.
    AI_EvalFunc_HBM_UnlockHomeMenu_C();

    // The answers of the ranking calls are added into one number, so a single comparison covers
    // them; it cannot tell which call changed, and opposite changes would cancel out.
    int32_t ranking = AI_EvalFunc_RNK_RequestConnect_C() + AI_EvalFunc_RNK_RequestUploadScore_C(0, 1, 0, text) +
                      AI_EvalFunc_RNK_RequestCheckProfanity_C(text) + AI_EvalFunc_RNK_RequestRank_C(0, 1, 0) +
                      AI_EvalFunc_RNK_RequestTopScores_C(0, 0, 10) + AI_EvalFunc_RNK_GetRank_C() +
                      AI_EvalFunc_RNK_GetTopListRank_C(0) + AI_EvalFunc_RNK_IsProfanity_C() +
                      AI_EvalFunc_RNK_GetLastError_C() + AI_EvalFunc_RNK_IsOnline_C() +
                      AI_EvalFunc_RNK_IsConnecting_C() + AI_EvalFunc_RNK_IsReady_C() + AI_EvalFunc_RNK_HasError_C() +
                      AI_EvalFunc_RNK_GetNextRequestWaitingTime_C() + AI_EvalFunc_RNK_GetWeek_C();
    AI_EvalFunc_RNK_SetCostumeParam_C(0, 0, 0, 0, 0.0f);
    AI_EvalFunc_RNK_CancelRequest_C();
    AI_EvalFunc_RNK_AcknowledgeError_C();
    AI_EvalFunc_RNK_Update_C();
    Sink(AI_EvalFunc_RNK_GetTopListName_C(0));
    int rank = 0;
    float time = 0.0f;
    // One variable serves as the target for four outputs, because the values written are not
    // looked at; only the answer joins the sum.
    ranking += AI_EvalFunc_RNK_GetTopListEx_C(0, &rank, &rank, &rank, &rank, &time);
    s->ranking = ranking;

    s->videoSlot = BINK_EvalFunc_PlayVideoStretch_C(text, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    Sink(BINK_EvalFunc_VideoIsPlaying_C(0) + BINK_EvalFunc_StopVideo_C(0));
    BINK_EvalFunc_SetAlpha_C(0, 1.0f);
    BINK_EvalFunc_Pause_C();
    BINK_EvalFunc_Resume_C();
    BINK_EvalFunc_SyncVideoWithAudio_C(0, -1, 0.0f);
    AI_EvalFunc_Gsp_AE_MASTER_C(0x80, 0, 0, 0.5f);  // brightness stays neutral
}

// Adds a generator to s->me first, so that the calls after it have one to work on. Apart from that
// generator, no result is kept.
void Particles(LibScene* s) {
    MATH_tdst_Vector_ v = {0, 0, 0};
    s->generator = AI_EvalFunc_PAG_AddGenerator_C(s->me, &v, &v, &v, &v, nullptr);
    AI_EvalFunc_PAG_Reset_C(s->me, 0);
    AI_EvalFunc_PAG_SetFlag_C(s->me, 1, 0);
    AI_EvalFunc_PAG_SetRuntimeFlag_C(s->me, 1, 0);
    Sink(AI_EvalFunc_PAG_GetRuntimeFlag_C(s->me));
    AI_EvalFunc_PAG_SetZGroup_C(s->me, 1, 2);
    AI_EvalFunc_PAG_SetFrequency_C(s->me, 1.0f, 2.0f);
    AI_EvalFunc_PAG_SetColor_C(s->me, 0, 0);
    AI_EvalFunc_PAG_Setf_C(s->me, 0, 1.0f);
    Sink(AI_EvalFunc_PAG_Getf_C(s->me, 0));
    AI_EvalFunc_PAG_Duplicate_C(s->me);
    AI_EvalFunc_PAG_CopyFrom_C(s->me, s->other);
    AI_EvalFunc_OBJ_FreezeModifier_C(s->me, -1, 15, 1);
    AI_EvalFunc_OBJ_FreezeModifierAnim_C(s->me, 255, 15, -1, 0);
}

// Nothing is written to the scene here: the group shows only that the action and animation calls
// return for s->me.
void Actions(LibScene* s) {
    Sink(AI_EvalFunc_ACTHasKit_C(s->me) + AI_EvalFunc_ACTActionGet_C(s->me) + AI_EvalFunc_ACTGetActionCount_C(s->me));
    AI_EvalFunc_ACTActionSetForce_C(s->me, 0);
    AI_EvalFunc_ACTActionFrameSet_C(s->me, 0, 0);
    AI_EvalFunc_ACTActionFrequencySet_C(s->me, 0, 1.0f);
    AI_EvalFunc_ACTActionStop_C(s->me);
    Sink(AI_EvalFunc_ANIFrequencyGet_C(s->me, 0));
    AI_EvalFunc_ANIFrequencySet_C(s->me, 0, 1.0f);
    AI_EvalFunc_ANICurrentFrameSet_C(s->me, 0, 0.0f, 0);
    AI_EvalFunc_ANIShapeSelect_C(s->me, 255, 254);
    Sink(AI_EvalFunc_ANICanalGaoGet_C(s->me, 255));
    AI_EvalFunc_ANIPause_C(s->me, 0);
}

// Reads and writes the bounds of s->father, casts rays and tests a collision. Two of the calls
// pass null for the object, and their answers are kept.
void Volumes(LibScene* s) {
    s->bvType = AI_EvalFunc_BVTypeGet_C(nullptr);
    MATH_tdst_Vector_ v = {0, 0, 0}, down = {0, 0, -1};
    AI_EvalFunc_BVMinGet_C(s->father, &v);
    AI_EvalFunc_BVMaxGet_C(s->father, &v);
    // v was last filled by the call for the maximum, so both corners are now set from that same
    // point, and the collision test below works with those bounds.
    AI_EvalFunc_BVMinSet_C(s->father, &v);
    AI_EvalFunc_BVMaxSet_C(s->father, &v);
    // Despite the field's name this is no distance: it is 1 when the ray, 10 long and pointing
    // straight down, returned null, and 0 otherwise.
    s->ringDistance = AI_EvalFunc_COLRayBVDist_C(nullptr, &v, &down, 10.0f, 0, 0, 0) == nullptr ? 1 : 0;
    Sink(AI_EvalFunc_COLRayBVVector_C(nullptr, &v, &down, 0, 0, 0));
    Sink(AI_EvalFunc_COLBVPivotCollide_C(s->father, s->child));
    AI_EvalFunc_COLSetActivationSet_C(s->father, 1, 0);
    AI_EvalFunc_COLStartMatrixSet_C(s->father, &v);
}

// Switches dynamics, sets a light and then works through the material calls on s->me. The order
// matters there: a material is set by key and then copied over from s->other, so the level and
// alpha calls act on what the copy left.
void LightsAndMaterials(LibScene* s) {
    Sink(AI_EvalFunc_DYNOn_C(s->me));
    s->dynOff = AI_EvalFunc_DYNOff_C(s->me);
    // The object is null here, so the answer kept is the one for a missing object.
    s->dynFlags = AI_EvalFunc_DYNFlagsSet_C(nullptr, 1, 0);
    // The constant is larger than the greatest int, hence the cast from its unsigned form.
    AI_EvalFunc_LightSetColor_C(s->light, static_cast<int>(0xFF0080FFu));
    // The near distance is negative while the far one is ordinary, so the light can later be
    // examined for what became of it.
    AI_EvalFunc_LightSetNearFar_C(s->light, -1.0f, 50.0f);
    AI_EvalFunc_OBJ_DuplicateMaterial_C(s->me);
    AI_EvalFunc_MATSetMat_C(s->me, 0x26000090);
    AI_EvalFunc_MATCopyMATFromGAO_C(s->me, s->other);
    AI_EvalFunc_MATSetConstant_C(s->me, 0, 0);
    AI_EvalFunc_MATEnableMltxtLvl_C(s->me, 0, 0, 1);
    AI_EvalFunc_MATEnableMltxtLvlMT_C(s->me, 0, 0, 0, 1);
    AI_EvalFunc_SetLocalAlpha_C(s->me, 0, 0, 1);
    AI_EvalFunc_SetALPHATRESH_C(s->me, 0, 0, 1);
    AI_EvalFunc_MAT_MT_MovementSet_C(s->me, 0, 0, 0, 1.0f);
    Sink(MAT_ValidateSUBMAT_C(s->me, 0));
}

// Assigns s->father to view 0 and asks for it back, then sets the view's focal value in five ways
// before reading it once.
void Views(LibScene* s) {
    Sink(AI_EvalFunc_VIEWAssignObject_C(s->father, 0));
    s->viewObject = AI_EvalFunc_VIEWGetObject_C(0);
    AI_EvalFunc_VIEWFocaleSetGeneral_C(0, 0.5f, 0, 0);
    AI_EvalFunc_VIEWFocaleSetNoKey_C(0, 0.6f);
    AI_EvalFunc_VIEWFocaleSetKey_C(0, 0.7f);
    AI_EvalFunc_VIEWFocaleTransitionSet_C(0, 0.2f, 0.9f);  // no key: the end
    AI_EvalFunc_VIEWFocaleSet_C(0, 0.0f);                  // the default
    // Read after the five setters, so the value kept is what the last of them left; moving that
    // call changes the result.
    s->focale = AI_EvalFunc_VIEWFocaleGet_C(0);
    MATH_tdst_Vector_ a = {0.5f, 0.5f, 1.0f}, b;
    AI_EvalFunc_VIEW3dWorldTo2d_C(0, &a, &b);
    AI_EvalFunc_VIEW2dTo3dOnObject_C(0, &a, nullptr, &b);
    AI_InternalEvalFunc_VIEW2dTo3d_C(0, &a, &b, s->father);
    AI_EvalFunc_RENDER_EnableRender_C(1);
    Sink(AI_EvalFunc_RENDER_ViewportIsWidescreen_C());
}

// Runs the effect, character-FX, beam and mixer functions, nearly all on s->father and mostly with
// group 1. Each family goes from trigger to stop to kill, so the later calls follow a trigger of
// the same group.
void Effects(LibScene* s) {
    OBJ_tdst_GameObject_* o = s->father;
    Sink(AI_EvalFunc_GFXAddSorted_C(o, 1, 10) + AI_EvalFunc_GFXDel_C(o, 10) + AI_EvalFunc_GFXFlagSet_C(o, 10, 1, 1));
    AI_EvalFunc_GFXSeti_C(o, 10, 1, 1);
    AI_EvalFunc_GFXSetf_C(o, 10, 1, 1.0f);
    AI_EvalFunc_GFXCreateTransition_C(1, 0.1f, 0.2f, 0.3f);
    AI_EvalFunc_Gsp_AE_MASTER_C(0, 0, 0, 0.0f);
    AI_EvalFunc_CFX_GroupTrigger_C(o, 1);
    AI_EvalFunc_CFX_GroupSTrigger_C(o, 1, 0, 0);
    AI_EvalFunc_CFX_GroupTriggerAtGao_C(o, 1, s->child);
    AI_EvalFunc_CFX_GroupSTriggerAtGao_C(o, 1, s->child, 0, 0);
    AI_EvalFunc_CFX_GroupTriggerWithDuration_C(o, 1, 1.0f);
    AI_EvalFunc_CFX_GroupSTriggerWithDuration_C(o, 1, 1.0f, 0, 0);
    AI_EvalFunc_CFX_GroupStop_C(o, 1);
    AI_EvalFunc_CFX_GroupSStop_C(o, 1, 0, 0);
    AI_EvalFunc_CFX_GroupKill_C(o, 1);
    AI_EvalFunc_CFX_GroupSKill_C(o, 1, 0, 0);
    AI_EvalFunc_CFX_GroupStopAll_C(o);
    AI_EvalFunc_CFX_ObjectFXFreeze_C(o, 1);
    // Lifts the freeze set on the line above, so that the triggers below do not meet a frozen
    // object.
    AI_EvalFunc_CFX_ObjectFXUnFreeze_C(o, 1);
    AI_EvalFunc_CFX_AlphaTrigger_C(o, 1);
    AI_EvalFunc_CFX_ParticleTrigger_C(o, 1);
    AI_EvalFunc_CFX_BoneGroupTrigger_C(o, 255, 1);
    AI_EvalFunc_CFX_BoneGroupSTrigger_C(o, 255, 1, 0, 0);
    AI_EvalFunc_CFX_BoneGroupTriggerWithDuration_C(o, 255, 1, 1.0f);
    AI_EvalFunc_CFX_BoneGroupSTriggerWithDuration_C(o, 255, 1, 1.0f, 0, 0);
    AI_EvalFunc_CFX_BoneGroupStop_C(o, 255, 1);
    AI_EvalFunc_CFX_BoneGroupSStop_C(o, 255, 1, 0, 0);
    AI_EvalFunc_CFX_BoneGroupKill_C(o, 255, 1);
    AI_EvalFunc_CFX_BoneGroupSKill_C(o, 255, 1, 0, 0);
    AI_EvalFunc_CFX_BoneAlphaTrigger_C(o, 255, 1);
    AI_EvalFunc_CFX_BoneParticleTrigger_C(o, 255, 1);
    Sink(CFX_GetCharacterFXModifier(o, -1));
    // Reduced to 0 or 1, so that the caller can check it without knowing the modifier's address.
    s->beamFound = GetBeamGenModifierFromGO(o, 0) != nullptr ? 1 : 0;
    Sink(SetBeamGenParameterF(o, 0, 0, 1.0f));
    Sink(AI_EvalFunc_MDF_AlphaOccluder_SetGlobalEnable_C(1) + AI_EvalFunc_MDF_AlphaOccluder_GetGlobalEnable_C());
    Sink(AI_EvalFunc_AMIXHasAnimix_C(s->me));
    AI_EvalFunc_AMIXSetCoeff_C(s->me, 1, 0.5f);
    char message[] = "check";
    Sink(M_CheckGameObjectHasAnim(o, 0, message));
}

// Validates and runs the scene's trigger, keeping both the answer of the run and the result that a
// trigger function leaves behind.
void Triggers(LibScene* s) {
    s->triggerValid = AI_EvalFunc_AITriggerIsValid_C(s->trigger);
    // The stored result is cleared before the run, so the value read afterwards comes from this
    // trigger and not from an earlier one.
    AI_EvalFunc_AI_TriggerSetResult_C(0);
    s->triggerRun = AI_EvalFunc_AITriggerExecute_C(s->trigger);
    s->triggerResult = AI_EvalFunc_AI_TriggerGetResult_C();
    Sink(AI_EvalFunc_AI_TriggerGetMsg_C());
    Sink(AI_EvalFunc_FACTORY_RemoveAll_C());
}

// Goes through the clip and layer functions, then audio, then the text functions on s->me. Answers
// are mostly added into a few totals in the scene, which lets the caller compare a handful of
// numbers.
void InterfaceAndAudio(LibScene* s) {
    char name[] = "score";
    char text[] = "ID_TITLE";
    const int clip = AI_EvalFunc_Interface_CreateClip_C();
    const int layer = AI_EvalFunc_Interface_Clip_AddLayer_C(s->me, clip, 1);
    int sum = clip + layer + AI_EvalFunc_Interface_IsAClip_C(clip) + AI_EvalFunc_Interface_IsALayer_C(layer) +
              AI_EvalFunc_Interface_Clip_SetRenderingSortOrder_C(clip, 2) + AI_EvalFunc_Interface_Clip_Hide_C(clip) +
              AI_EvalFunc_Interface_Clip_SetPosition_C(clip, 0.1f, 0.2f) +
              AI_EvalFunc_Interface_Layer_SetRenderTarget_C(layer, s->me) +
              AI_EvalFunc_Interface_Layer_SetFileByName_C(layer, text) + AI_EvalFunc_Interface_Layer_Activate_C(layer) +
              AI_EvalFunc_Interface_Layer_Show_C(layer) + AI_EvalFunc_Interface_Layer_Hide_C(layer) +
              AI_EvalFunc_Interface_Layer_SetPosition_C(layer, 0.0f, 0.0f) +
              AI_EvalFunc_Interface_Layer_SetSize_C(layer, 1.0f, 1.0f) +
              AI_EvalFunc_Interface_Layer_Scale_C(layer, 1.0f, 1.0f) +
              AI_EvalFunc_Interface_Layer_SetVariableAsInt_C(layer, name, 1) +
              AI_EvalFunc_Interface_Layer_SetVariableAsFloat_C(layer, name, 1.0f) +
              AI_EvalFunc_Interface_Layer_SetVariableAsString_C(layer, name, text) +
              AI_EvalFunc_Interface_Layer_SetVariableAsTransatedString_C(layer, name, text) +
              AI_EvalFunc_Interface_Layer_GetVariableAsInt_C(layer, name) +
              static_cast<int>(AI_EvalFunc_Interface_Layer_GetVariableAsFloat_C(layer, name)) +
              AI_EvalFunc_Interface_Layer_Pause_C(layer) + AI_EvalFunc_Interface_Layer_Resume_C(layer) +
              AI_EvalFunc_Interface_Layer_Restart_C(layer) + AI_EvalFunc_Interface_Layer_SetSpeedByRatio_C(layer, 2.0f) +
              AI_EvalFunc_Interface_Game_Pause_C() + AI_EvalFunc_Interface_Game_Resume_C() +
              AI_EvalFunc_Interface_Layer_Deactivate_C(layer) + AI_EvalFunc_Interface_Layer_ReleaseReference_C(layer) +
              AI_EvalFunc_Interface_Clip_ReleaseReference_C(clip);
    s->interfaceSum = sum;
    // The layer's reference has been released in the sum above, so this asks with an identifier
    // that was given back; 1 stands for a null string.
    s->interfaceString = AI_EvalFunc_Interface_Layer_GetVariableAsString_C(layer, name) == nullptr ? 1 : 0;

    const auto global = static_cast<eAudioManager_Message>(28);
    // The value 28 is sent both as a global message and as a plain one, and both answers go into
    // the same total.
    s->audioGlobal = AI_EvalFunc_AUDIO_SendGlobalMessage_C(global, 0.5f) + AI_EvalFunc_AUDIO_SendMessage_C(28, 0, -1, nullptr, 0, 0.5f) +
                     AI_EvalFunc_AUDIO_IsPlaying_C(1) + AI_EvalFunc_AUDIO_ChangeVolumeOfEvent_C(1, 0.5f, 1.0f);
    AI_EvalFunc_AUDIO_SetAudioTypeVolume_C(0, 0.5f);
    AI_EvalFunc_AUDIO_CreateVolumePresets_C(2);
    AI_EvalFunc_AUDIO_SetVolumePresetValue_C(1, 0, 0.5f);
    AI_EvalFunc_AUDIO_LoadVolumePreset_C(1);
    AI_EvalFunc_AUDIO_SetMicrophoneMode_C(2, s->me, nullptr, 1.0f);
    AI_EvalFunc_AUDIO_SetMicroOrientation_C(s->me);
    AI_EvalFunc_AUDIO_SetMicroGameCutMode_C(0);
    Sink(AI_EvalFunc_AUDIO_GetReachedMarker_C(s->me));
    Sink(AI_EvalFunc_AUDIO_GetNextMarkerOccurrenceTime_C(s->me));
    AI_EvalFunc_AUDIO_LoadMusicPackage_C(0);
    s->audioBankEvent = AI_EvalFunc_AUDIO_SendSoundBankEvent_C(s->me, 0);
    Sink(AI_EvalFunc_AUDIO_SendSoundBankEventEx_C(s->me, 0, s->other));
    s->audioBankId = AI_EvalFunc_AUDIO_GetSoundBankEventId_C(s->me, 0);
    AI_EvalFunc_AUDIO_SendSoundToWiimoteSpeaker_C(s->me, 1, 0);
    // A sound number goes to the sound type and back, so the conversions are used as a pair.
    Sink(AI_EvalFunc_AUDIO_SoundToInt_C(AI_EvalFunc_AUDIO_IntToSound_C(3)) +
         AI_EvalFunc_AUDIO_SoundTypeToInt_C(static_cast<eAudioType>(13)));
    AI_EvalFunc_MSGSendSoundAndMessage_C(s->me, static_cast<eAudioType>(13), 1, 0, 0);
    AI_EvalFunc_VUSK_EventSoundMessage_C(s->me, static_cast<eAudioManager_Message>(1), 1);
    s->audioAnim = AI_EvalFunc_AUDIO_AnimSendMessage_C(s->me, static_cast<eAudioManager_Message>(1),
                                                       static_cast<eAudioType>(13), 1);
    char line[] = "line";
    MATH_tdst_Vector_ v = {1, 1, 0};
    Sink(AI_EvalFunc_STR_SetString_C(s->me, 0, line) + AI_EvalFunc_STR_InsertString_C(s->me, 0, 0, line) +
         AI_EvalFunc_STR_InsertFloat_C(s->me, 0, 0, 1.5f, 2) + AI_EvalFunc_STR_InsertInt_C(s->me, 0, 0, 3));
    AI_EvalFunc_STR_SetSize_C(s->me, 0, 0, -1, &v);
    AI_EvalFunc_OBJ_TextPivotSet_C(s->me, 0, &v);
    AI_EvalFunc_OBJ_TextFlagSet_C(s->me, 0, 1);
    s->textVisualSum = AI_EvalFunc_OBJ_TextFlagGet_C(s->me, 0) + AI_EvalFunc_OBJ_TextColorSet_C(s->me, 0, 0, -1, -1) +
                       AI_EvalFunc_OBJ_TextPageSet_C(s->me, 0, 0, -1, 0, 0);
    s->audioFade = AI_EvalFunc_AUDIO_SetMasterTypeFadeDurations_C(2, 0.2f, 0.2f);
    // The same durations as on the line above but with type 7, kept in a field of its own so that
    // the two answers can be compared.
    s->audioFadeBadType = AI_EvalFunc_AUDIO_SetMasterTypeFadeDurations_C(7, 0.2f, 0.2f);
}

}  // namespace

// Hands out the table itself, with its length in entries. The table is static data of the module,
// so the caller must not free it or use it once the module is unloaded.
LIB_ENTRY const LibName* LIB_Names(int32_t* count) {
    *count = static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0]));
    return kNames;
}

// Expects a scene whose objects the caller has already filled in, and runs the groups in a fixed
// order over it. Call it once per scene, since it ends by destroying s->me.
LIB_ENTRY void LIB_CallEveryFunction(LibScene* s) {
    Objects(s);
    Positions(s);
    Messages(s);
    Tracks(s);
    Maths(s);
    Waypoints(s);
    Worlds(s);
    Services(s);
    Particles(s);
    Actions(s);
    Volumes(s);
    LightsAndMaterials(s);
    Views(s);
    Effects(s);
    Triggers(s);
    InterfaceAndAudio(s);
    // Left until here because almost every group above uses s->me.
    s->destroyMe = AI_EvalFunc_OBJDestroy_C(s->me);
}

// One round: read the position, move, two vector operations and a test, a
// flag test, a colour, a message sent and read back, the next waypoint.
LIB_ENTRY void LIB_Mix(LibMix* mix) {
    OBJ_tdst_GameObject_* o = mix->object;
    // Results are added as floats, where the order of additions affects rounding, so reordering
    // the steps below may change the checksum even if every call answers the same.
    float sum = 0.0f;
    MATH_tdst_Vector_ step = {0.001f, 0.0f, 0.0f};
    const MATH_tdst_Vector_ up = {0.0f, 0.0f, 1.0f};
    // With zero rounds no call is made and the checksum is 0.
    for (int32_t r = 0; r < mix->rounds; ++r) {
        MATH_tdst_Vector_ p, cross, blend;
        AI_EvalFunc_OBJGetPos_C(o, &p);
        // The position was read before this move, so round r works with r steps of 0.001 along x
        // already made; after 1000 rounds the object has moved by about 1.
        AI_EvalFunc_OBJMove_C(o, &step);
        // The parameter is not const, hence the cast; up itself is constant, so the function must
        // only read it. For p = (x, y, z) the product with the z axis is (y, -x, 0).
        AI_EvalFunc_MATHVecCrossProduct_C(&p, const_cast<MATH_tdst_Vector_*>(&up), &cross);
        AI_EvalFunc_MATHVecBlend_C(&p, &cross, 0.5f, &blend);
        sum += static_cast<float>(AI_EvalFunc_MTHVecEqualWithEpsilon_C(&p, &blend, 0.01f));
        sum += static_cast<float>(AI_EvalFunc_OBJ_FlagsIdentityTest_C(o, 0x8000));
        // Just the low byte is added, which keeps this term between 0 and 255. From round 256 on,
        // r no longer fits a colour component.
        sum += static_cast<float>(AI_EvalFunc_COLORSetRGBA_C(r, r, r, 255) & 0xFF);
        AI_EvalFunc_MSGSendEx_C(o, r, r);
        // The message sent on the line above carries r as both id and argument, and is read back
        // from the same object in the same round.
        sum += static_cast<float>(AI_EvalFunc_MSGGet_C(o)->i_A);
        // Adds the x of the blend, and 1 more if a waypoint is found although the network passed
        // is null.
        sum += blend.x + static_cast<float>(AI_EvalFunc_WAYNetNextWP_C(o, nullptr, o, 0, 0) != nullptr);
    }
    // Writing the sum out makes the results count as used and lets two runs with the same object
    // state and number of rounds be compared.
    mix->checksum = sum;
}

// Both entry points are empty because the module has nothing to prepare when it is loaded and
// nothing to undo when it is unloaded.
LIB_ENTRY void _prolog() {}
LIB_ENTRY void _epilog() {}
