// The sample disc's dance routine, the universe script's body. At its first
// run it loads the world list (the start key when the program was given one,
// else its own), makes world 0 current, and asks for the classifier of every
// move, waiting until they are loaded (a routine given a list to visit
// loads it, then its own list again, while it waits); then, one move after
// the other, it starts recognition on the remote at the move's first frame
// (where the dancer starts the move's animation), feeds it every
// acceleration sample the remote delivers, scores the move at its last frame
// and tells its result in words (on screen and in a line), announcing each
// move before it; after the last, the results screen, then the title. Its
// frames are the remote's: 60 a second, whatever the program's frame rate,
// through the remote's absence too. Reaches the program by name only. Main
// thread.
#include <chrono>
#include <cstdio>
#include <bit>
#include <cstring>
#include <thread>

#include "gamelogic/gl_best.h"
#include "gamelogic/gl_panel.h"
#include "gamelogic/gl_routine.h"
#include "gamelogic/gl_routine_keys.h"
#include "platform/os/os.h"
#include "script/ai_gestura.h"
#include "script/ai_runtime.h"
#include "script/ai_load.h"
#include "script/ai_types.h"
#include "script/library/ai_effect.h"
#include "script/library/ai_action.h"
#include "script/library/ai_input.h"
#include "script/library/ai_material.h"
#include "script/library/ai_object.h"
#include "script/library/ai_audio.h"
#include "script/library/ai_objpos.h"
#include "script/library/ai_particle.h"
#include "script/library/ai_view.h"
#include "script/library/ai_world.h"

namespace GameLogic {
namespace {

constexpr uint32_t kNoStartKey = 0xFFFFFFFFu;
constexpr int32_t kAccelerationId = 2;  // the pad vector that holds the acceleration
constexpr int32_t kWaitStepMs = 2;
constexpr int kSamplesPerRead = 16;  // the most a read takes; a longer backlog waits for the next runs
// The second move is danced in a blur: the big blur after-effect (its bit
// and factor, a fiftieth of the screen) is on from its first frame to its last.
constexpr int32_t kBlurredMove = 1;
constexpr int kBigBlurBit = 0x04000000;
constexpr float kBigBlurFactor = 0.02f;
// Between two moves the picture dips to black: a fifth of a second down, a
// tenth held, three tenths back up (the transition effect, on the real clock).
// It ends before the next move's window opens, so that the player sees the
// whole window; the dancer takes the next move's action at the bottom of the
// dip, where the change is hidden.
constexpr long kFadeColour = 0x000000;
constexpr float kFadeIn = 0.2f, kFadeHold = 0.1f, kFadeOut = 0.3f;
// Two frames of margin after the picture is back, for the rounding of the
// effect's clock.
constexpr int32_t kFadeLeadFrames = static_cast<int32_t>((kFadeIn + kFadeHold + kFadeOut) * 60.0f + 0.5f) + 2;
constexpr int32_t kFadeBottomFrames = static_cast<int32_t>((kFadeIn + kFadeHold / 2) * 60.0f + 0.5f);

// The dancer's actions (sample/dancer.actions): it waits in action 0, the
// idle, whose second slot, the groove, plays at this share beside it; move
// n of the routine is action n + 1. The kit's transitions blend each change.
constexpr int32_t kIdleAction = 0;
constexpr int kGrooveSlot = 1;
constexpr float kGrooveShare = 0.5f;

void DancerIdles() {
    OBJ_tdst_GameObject_* dancer = AI_EvalFunc_OBJGetByKey_C(static_cast<int>(kRoutineDancerKey));
    AI_EvalFunc_ACTActionSet_C(dancer, kIdleAction);
    AI_EvalFunc_AMIXSetCoeff_C(dancer, kGrooveSlot, kGrooveShare);
}

// The dancer dances move n as its action n + 1; set once, so that the
// action is not restarted.
void DancerTakesMove(int32_t index) {
    OBJ_tdst_GameObject_* dancer = AI_EvalFunc_OBJGetByKey_C(static_cast<int>(kRoutineDancerKey));
    if (dancer != nullptr && AI_EvalFunc_ACTActionGet_C(dancer) != index + 1) AI_EvalFunc_ACTActionSet_C(dancer, index + 1);
}

// From the load's first frame up to the first move the dancer idles, its
// groove given again each frame (so that it starts over whenever it ends):
// the load ends when the loader thread is done, at a frame the host's pace
// picks, so the wait is one stretch whatever the phase, and a pose that
// changed where the load ended would differ from run to run (and the hit,
// placed at the dancer, would be heard from elsewhere).
void DancerIdlesBeforeFirstMove() {
    OBJ_tdst_GameObject_* dancer = AI_EvalFunc_OBJGetByKey_C(static_cast<int>(kRoutineDancerKey));
    if (dancer == nullptr) return;
    if (AI_EvalFunc_ACTActionGet_C(dancer) != kIdleAction) AI_EvalFunc_ACTActionSet_C(dancer, kIdleAction);
    AI_EvalFunc_AMIXSetCoeff_C(dancer, kGrooveSlot, kGrooveShare);
}

int32_t* MoveVars(int32_t* v, int32_t move) { return v + kRoutineFirstMove + kRoutineMoveVars * move; }

const RoutineMoveKind* KindOf(const int32_t* move) {
    const int32_t kind = move[kMoveKind];
    return kind >= 0 && kind < kRoutineMoveKindCount ? &kRoutineMoveKinds[kind] : nullptr;
}

int32_t MoveCount(const int32_t* v) {
    const int32_t count = v[kRoutineMoveCount];
    return count < 0 ? 0 : (count > kRoutineMaxMoves ? kRoutineMaxMoves : count);
}

const char* TitleOf(const RoutineMoveKind* kind) { return kind != nullptr ? kind->title : "?"; }

// The caption names the move under way, or the one coming once the previous
// move is scored (or, for the first, a little before it starts), so that the
// player is ready when its window opens.
constexpr int32_t kAnnounceFrames = 60;

void Announce(int32_t* v, int32_t index, const RoutineMoveKind* kind) {
    char line[96];
    std::snprintf(line, sizeof(line), "Next: %s", TitleOf(kind));
    Panel_SetCaption(line);
    OSReport("dance: next, move %d/%d: %s\n", int(index + 1), int(MoveCount(v)), TitleOf(kind));
}

void ShowMove(int32_t* v, int32_t index, const RoutineMoveKind* kind) {
    char line[96];
    std::snprintf(line, sizeof(line), "Move %d/%d: %s", int(index + 1), int(MoveCount(v)), TitleOf(kind));
    Panel_SetCaption(line);
}

// The script functions take the path as a writable string, as compiled game
// logic hands over its own buffers.
char* Writable(const char* text) {
    static char path[AI_GESTURA_C_PathSize];
    std::strncpy(path, text, sizeof(path) - 1);
    path[sizeof(path) - 1] = 0;
    return path;
}

// The list the routine runs in: the start key when the program was given
// one, else its own.
uint32_t StartList(const int32_t* v) {
    const uint32_t start = static_cast<uint32_t>(AI_EvalFunc_WORGetStartWolKey_C());
    return start != 0 && start != kNoStartKey ? start : static_cast<uint32_t>(v[kRoutineListKey]);
}

// A list's load unloads every sound package, the song's too: the song is
// asked for again after each, before the first move plays it.
void LoadList(uint32_t list) {
    (void)AI_EvalFunc_WORLoadList_C(static_cast<int>(list));
    AI_EvalFunc_WORActive_C(0);
    AI_EvalFunc_AUDIO_LoadMusicPackage_C(kSongKey);
}

// The load step's runs since set-up, for a visit to another list: it is
// loaded at the second run and the start list again at the sixth.
int32_t s_loadRuns = 0;
constexpr int32_t kVisitRun = 2, kReturnRun = 6;

void SetUp(int32_t* v) {
    s_loadRuns = 0;
    LoadList(StartList(v));

    AI_EvalFunc_GESTURA_Initialize_C();
    const int32_t count = MoveCount(v);
    for (int32_t m = 0; m < count; ++m) {
        const RoutineMoveKind* kind = KindOf(MoveVars(v, m));
        if (kind != nullptr) AI_EvalFunc_GESTURA_UnserializeClassifier_C(m, Writable(kind->classifier));
    }
    v[kRoutinePhaseVar] = kRoutineLoading;
}

// A sound event of the routine, played by the dancer.
void PlaySound(uint32_t event, int32_t type = kAudioTypeEffect) {
    (void)AI_EvalFunc_AUDIO_AnimSendMessage_C(AI_EvalFunc_OBJGetByKey_C(static_cast<int>(kRoutineDancerKey)),
                                              static_cast<eAudioManager_Message>(1), static_cast<eAudioType>(type),
                                              event);
}

// The classifiers load on their own thread while the frames go on, so that
// the remote's samples of the loading time are read, not lost. The first
// move must not start before its classifier is there: the frame before it
// waits for the rest of the load.
void Load(int32_t* v) {
    Panel_ShowTitle();
    DancerIdlesBeforeFirstMove();
    if (const auto visit = static_cast<uint32_t>(v[kRoutineVisitListKey]); visit != 0 && s_loadRuns < kReturnRun) {
        ++s_loadRuns;
        if (s_loadRuns == kVisitRun) LoadList(visit);
        if (s_loadRuns == kReturnRun) LoadList(StartList(v));
        return;
    }
    const bool loaded = AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C() != 0;
    const int32_t count = MoveCount(v);
    const bool due = count == 0 || v[kRoutineFrame] + 1 >= MoveVars(v, 0)[kMoveStart];
    if (!loaded && !due) return;
    for (int32_t waited = 0; waited < v[kRoutineLoadWaitMs] && AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C() == 0;
         waited += kWaitStepMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    }
    for (int32_t m = 0; m < count; ++m) {
        const RoutineMoveKind* kind = KindOf(MoveVars(v, m));
        if (kind == nullptr) {
            OSReport("dance: move %d names no move kind (%d)\n", int(m + 1), int(MoveVars(v, m)[kMoveKind]));
        } else if (!AI_GESTURA_b_SlotLoaded(m)) {
            OSReport("dance: the classifier %s of move %d is not loaded\n", kind->classifier, int(m + 1));
        }
    }
    OSReport("dance: routine of %d moves, scored on remote %d\n", int(count), int(v[kRoutinePad]));
    v[kRoutineCurrent] = 0;
    v[kRoutinePhaseVar] = kRoutineDancing;
}

// A recognised move sends a ripple over the floor under the dancer. The
// sorted effects draw in the screen stage, whose camera is an object at the
// origin with the world's axes; the marker carries the floor point and the
// floor's up from the view's camera into that frame, and the ripple keeps
// the place it started at: one faint warm square, born at once, growing
// and fading to nothing within its life, which ends before the dip.
constexpr uint32_t kRippleMarkerKey = 0x23000071;  // sample/world.worlds
constexpr uint32_t kRippleCameraKey = 0x23000004;
constexpr char kRippleKind = 20;
constexpr int kRippleFirstId = 100;  // one effect a move
constexpr float kRippleLife = 1.0f, kRippleGrowth = 3.0f;
// A ripple's colour is red, green, blue, alpha from the high byte: a warm
// white a third opaque at birth, clear and golder at death.
constexpr int kRippleColour = static_cast<int>(0xFFE8A060u), kRippleEndColour = static_cast<int>(0xFFC06000u);

float Dot(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

OBJ_tdst_GameObject_* RippleMarker() { return AI_EvalFunc_OBJGetByKey_C(static_cast<int>(kRippleMarkerKey)); }

void StartRipple(int32_t move) {
    OBJ_tdst_GameObject_* marker = RippleMarker();
    OBJ_tdst_GameObject_* dancer = AI_EvalFunc_OBJGetByKey_C(static_cast<int>(kRoutineDancerKey));
    // The object the world's view follows (the routine runs in no world, so
    // it asks for the camera by key, not by view).
    OBJ_tdst_GameObject_* camera = AI_EvalFunc_OBJGetByKey_C(static_cast<int>(kRippleCameraKey));
    if (marker == nullptr || dancer == nullptr || camera == nullptr) return;
    MATH_tdst_Vector_ at, eye, horizon, sight, banking;
    AI_EvalFunc_OBJGetPos_C(dancer, &at);
    AI_EvalFunc_OBJGetPos_C(camera, &eye);
    AI_EvalFunc_OBJ_HorizonGet_C(camera, &horizon);
    AI_EvalFunc_OBJ_SightGet_C(camera, &sight);
    AI_EvalFunc_OBJ_BankingGet_C(camera, &banking);
    // A world direction in the camera's frame: x along its horizon, y
    // against its sight, z along its banking.
    const auto inFrame = [&](const MATH_tdst_Vector_& d) {
        return MATH_tdst_Vector_{Dot(d, horizon), -Dot(d, sight), Dot(d, banking)};
    };
    MATH_tdst_Vector_ place = inFrame({at.x - eye.x, at.y - eye.y, at.z - eye.z});
    // The view does not look the way the camera object faces: across the
    // screen, the feet are placed where the view shows them. A step of a
    // unit along the floor's x at the feet moves them `perUnit` across the
    // screen (the view is mirrored), as it moves the marker in the stage.
    MATH_tdst_Vector_ feet{}, stepped{}, beside{at.x + 1.0f, at.y, at.z};
    AI_EvalFunc_VIEW3dWorldTo2d_C(0, &at, &feet);
    AI_EvalFunc_VIEW3dWorldTo2d_C(0, &beside, &stepped);
    if (const float perUnit = stepped.x - feet.x; perUnit < -1e-4f || perUnit > 1e-4f)
        place.x = (feet.x - 0.5f) / perUnit;
    MATH_tdst_Vector_ up = inFrame({0.0f, 0.0f, 1.0f}), across = inFrame({1.0f, 0.0f, 0.0f});
    AI_EvalFunc_OBJSetPos_C(marker, &place);
    // The ripple's normal is its owner's sight.
    AI_EvalFunc_OBJ_SightGeneralSet_C(marker, &up, &across);
    const int id = kRippleFirstId + move;
    if (AI_EvalFunc_GFXAddSorted_C(marker, kRippleKind, id) < 0) return;
    AI_EvalFunc_GFXSeti_C(marker, id, 20100, 1);  // room for one ripple
    AI_EvalFunc_GFXSetf_C(marker, id, 20000, kRippleLife);
    AI_EvalFunc_GFXSetf_C(marker, id, 20001, kRippleGrowth);
    AI_EvalFunc_GFXSetf_C(marker, id, 20002, 0.0f);  // one ripple
    AI_EvalFunc_GFXSetf_C(marker, id, 20003, 0.0f);  // it stays on the floor
    AI_EvalFunc_GFXSeti_C(marker, id, 20101, kRippleColour);
    AI_EvalFunc_GFXSeti_C(marker, id, 20102, kRippleEndColour);
}

// A ripple belongs to the stage: none is left to show through the dip to
// black or over the results screen.
void EndRipple(int32_t move) {
    if (OBJ_tdst_GameObject_* marker = RippleMarker()) (void)AI_EvalFunc_GFXDel_C(marker, kRippleFirstId + move);
}

// The dancer's character effects, on its skin, play their group for a
// recognised move: a burst of sparks and a flash of the dancer. The sparks'
// object starts inactive, so that nothing bursts before the first move: it
// is made active, and each burst is a generator the group adds to it.
void CelebrateMove() {
    constexpr int kActive = 0x4;
    if (OBJ_tdst_GameObject_* sparks = AI_EvalFunc_OBJGetByKey_C(static_cast<int>(kRoutineSparksKey)))
        AI_EvalFunc_PAG_SetRuntimeFlag_C(sparks, kActive, 0);
    OBJ_tdst_GameObject_* dancer = AI_EvalFunc_OBJGetByKey_C(static_cast<int>(kRoutineDancerKey));
    if (dancer != nullptr) AI_EvalFunc_CFX_BoneGroupTrigger_C(dancer, kRoutineSkinCanal, kRoutineCelebrationGroup);
}

void Score(int32_t* v, int32_t index, int32_t* move) {
    const RoutineMoveKind* kind = KindOf(move);
    const float score = AI_EvalFunc_GESTURA_EndRecognitionAndEvaluate_C(
        v[kRoutinePad], std::bit_cast<float>(v[kRoutineParam]));
    move[kMoveScore] = std::bit_cast<int32_t>(score);
    move[kMoveDone] = kMoveScored;
    const bool recognised = score > 0.0f;
    if (recognised) {
        ++v[kRoutineRecognised];
        StartRipple(index);
        CelebrateMove();
        // The hit's switch picks its chime by the score, so it is set
        // before the hit plays.
        AI_EvalFunc_AUDIO_SetSwitchValue_C(kHitSwitch, score >= kHitHighFromScore ? kHitHigh : kHitLow);
        PlaySound(kSoundImpact);
    }
    // The hit and the miss are the dancer's: entries of its sound bank.
    OBJ_tdst_GameObject_* dancer = AI_EvalFunc_OBJGetByKey_C(static_cast<int>(kRoutineDancerKey));
    (void)AI_EvalFunc_AUDIO_SendSoundBankEvent_C(dancer, recognised ? kBankEntryHit : kBankEntryMiss);
    const RoutineResult result = RoutineResultOf(score);
    Panel_SetScore(TitleOf(kind), result.word, result.shown, v[kRoutineRecognised], MoveCount(v));
    OSReport("dance: move %d/%d %s: %s, score %.2f\n", int(index + 1), int(MoveCount(v)), TitleOf(kind),
             result.word, double(result.shown));
}

// The results screen: each move's result, the run's total (the recognised
// moves' scores added) and the best score, which the total may just have
// beaten.
void ShowResults(int32_t* v, int32_t count) {
    char lines[kRoutineMaxMoves][96];
    const char* shown[kRoutineMaxMoves];
    float total = 0.0f;
    for (int32_t m = 0; m < count; ++m) {
        const int32_t* move = MoveVars(v, m);
        const RoutineResult result = RoutineResultOf(std::bit_cast<float>(move[kMoveScore]));
        total += result.shown;
        std::snprintf(lines[m], sizeof lines[m], "%s: %s, %.2f", TitleOf(KindOf(move)), result.word,
                      double(result.shown));
        shown[m] = lines[m];
    }
    Best_Offer(v, total);
    char totalText[64], bestText[64];
    std::snprintf(totalText, sizeof totalText, "Total %.2f of %d", double(total), int(count));
    const float best = std::bit_cast<float>(v[kRoutineBestScore]);
    if (best > 0.0f) std::snprintf(bestText, sizeof bestText, "Best %.2f", double(best));
    else std::snprintf(bestText, sizeof bestText, "No best score yet");
    Panel_ShowResults(shown, count, totalText, bestText);
}

// One frame of the remote's timeline: the move under way starts, is fed the
// sample (none for a frame whose sample was lost), or ends and is scored.
void Step(int32_t* v, int32_t frame, MATH_tdst_Vector_* sample) {
    const int32_t count = MoveCount(v);
    const int32_t index = v[kRoutineCurrent];
    if (index >= count) {
        OSReport("dance: routine over, %d of %d moves recognised\n", int(v[kRoutineRecognised]), int(count));
        v[kRoutinePhaseVar] = kRoutineOver;
        v[kRoutineOverFrame] = frame;
        // The ending is the routine's last song: it fades the music out on the
        // music's own sound type, then the pause follows.
        PlaySound(kSoundEnd, kAudioTypeMusic);
        if (count > 0) EndRipple(count - 1);
        ShowResults(v, count);
        return;
    }
    int32_t* move = MoveVars(v, index);
    const int pad = v[kRoutinePad];
    if (move[kMoveDone] == kMoveWaiting && (index > 0 || frame + kAnnounceFrames >= move[kMoveStart])) {
        Panel_ShowScores();  // the title stays until the first move is announced
        Announce(v, index, KindOf(move));
        move[kMoveDone] = kMoveAnnounced;
    }
    if (index > 0 && move[kMoveDone] == kMoveAnnounced && frame + kFadeLeadFrames >= move[kMoveStart]) {
        AI_EvalFunc_GFXCreateTransition_C(kFadeColour, kFadeIn, kFadeHold, kFadeOut);
        EndRipple(index - 1);
        move[kMoveDone] = kMoveFadingIn;
    }
    if (move[kMoveDone] == kMoveFadingIn && frame + kFadeLeadFrames >= move[kMoveStart] + kFadeBottomFrames)
        DancerTakesMove(index);
    if (frame < move[kMoveStart]) {
        if (index == 0) DancerIdlesBeforeFirstMove();
        return;
    }
    if (move[kMoveDone] != kMoveUnderWay) {
        // The music starts with the first move, on the remote's timeline.
        if (index == 0) {
            (void)AI_EvalFunc_AUDIO_SetMasterTypeFadeDurations_C(kMusicMasterType, kMusicPauseFadeSeconds,
                                                                 kMusicResumeFadeSeconds);
            PlaySound(kSoundMusic, kAudioTypeMusic);
        }
        AI_EvalFunc_GESTURA_StartRecognition_C(pad, index);
        DancerTakesMove(index);
        ShowMove(v, index, KindOf(move));
        if (index == kBlurredMove) AI_EvalFunc_Gsp_AE_MASTER_C(kBigBlurBit, 1, 0, kBigBlurFactor);
        move[kMoveDone] = kMoveUnderWay;
    }
    if (sample != nullptr) AI_EvalFunc_GESTURA_UpdateAccel_C(pad, sample);
    if (frame >= move[kMoveEnd]) {
        if (index == kBlurredMove) AI_EvalFunc_Gsp_AE_MASTER_C(kBigBlurBit, 0, 0, 0.0f);
        Score(v, index, move);
        DancerIdles();
        v[kRoutineCurrent] = index + 1;
    }
}

// The stage's light over the routine: the key light takes each move's
// colour and its pool widens as the routine goes on. The camera directs
// itself (FnStageCamera).
constexpr uint32_t kStageKeyLightKey = 0x23000003;  // sample/world.worlds
constexpr uint32_t kStageMoveColours[] = {0x0030A0FFu, 0x00FF9040u, 0x0040FF60u, 0x00FF40C0u, 0x0020E0FFu, 0x00FFFFFFu};

void DirectStage(int32_t* v) {
    const int32_t count = MoveCount(v);
    if (count == 0) return;
    const int32_t first = MoveVars(v, 0)[kMoveStart];
    const int32_t last = MoveVars(v, count - 1)[kMoveEnd];
    const float span = last > first ? static_cast<float>(last - first) : 1.0f;
    float t = static_cast<float>(v[kRoutineFrame] - first) / span;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);

    if (OBJ_tdst_GameObject_* key = AI_EvalFunc_OBJGetByKey_C(static_cast<int>(kStageKeyLightKey))) {
        const int32_t move = v[kRoutineCurrent] < count ? v[kRoutineCurrent] : count - 1;
        const auto colours = static_cast<int32_t>(sizeof(kStageMoveColours) / sizeof(kStageMoveColours[0]));
        AI_EvalFunc_LightSetColor_C(key, static_cast<int>(kStageMoveColours[move % colours]));
        AI_EvalFunc_LightSetNearFar_C(key, -1.0f, 2.5f + 2.0f * t);
    }
}

// The frames of the remote's time since the previous run: the samples it
// delivered, one a frame of the remotes' clock whatever the device's report
// rate, or the frames it was away, however many runs they took to come (a
// reader that fell behind reads the backlog a read at a time, and a run that
// came early finds none yet and counts none: a connected remote sends a
// sample every frame, after a recording's end too, and a frame without it is
// a status of its own). A pad no remote has come to yet has no clock to
// read: a frame a run.
int32_t FramesSincePreviousRun(int read, int away) {
    if (read > 0) return read;
    return away < 0 ? 1 : away;
}

// What the dancer's marker callback holds the music against: the routine's
// last frame and its moves' first frames, as its last run left them. Copies,
// not the instance's words, so that nothing points into a universe that a
// reset may free.
struct RoutineTimeline {
    int32_t lastFrame = -1;  // none yet
    int32_t count = 0;
    int32_t starts[kRoutineMaxMoves] = {};
};
RoutineTimeline s_timeline;
// A marker this close to its move's first frame keeps time: 3 frames, a
// twentieth of a second, about what a frame's share of sound and the
// frame the sound's update runs in can put between them.
constexpr int32_t kInTimeFrames = 3;

void KeepTimeline(int32_t* v) {
    s_timeline.lastFrame = v[kRoutineFrame] - 1;
    s_timeline.count = MoveCount(v);
    for (int32_t m = 0; m < s_timeline.count; ++m) s_timeline.starts[m] = MoveVars(v, m)[kMoveStart];
}

// The routine keeps the remote's time, not the program's: a frame that came
// late brings the samples of the time it missed, and each of them is a frame
// of the routine, as is each frame the remote was away. Before any remote, a
// run's frame takes the pad's state.
int32_t FnRoutine() {
    AI_tdst_Instance_* instance = AI_gpst_CurrentInstance;
    int32_t* v = instance != nullptr ? reinterpret_cast<int32_t*>(instance->puc_Values) : nullptr;
    if (v == nullptr) return AI_C_ResContinue;
    MATH_tdst_Vector_ samples[kSamplesPerRead];
    const int pad = v[kRoutinePad];
    const int read = AI_EvalFunc_GetPadAccelerations_C(pad, samples, kSamplesPerRead);
    const int away = read > 0 ? 0 : AI_EvalFunc_GetPadFramesAway_C(pad);
    const int32_t frames = FramesSincePreviousRun(read, away);
    switch (v[kRoutinePhaseVar]) {
        case kRoutineSetUp:
            v[kRoutineFrame] += frames;
            SetUp(v);
            break;
        case kRoutineLoading:
            v[kRoutineFrame] += frames;
            Load(v);
            break;
        case kRoutineDancing: {
            // The samples, newest last; the frames the remote was away feed
            // nothing; a pad without a remote yet, its state.
            const bool fed = read > 0 || away < 0;
            if (read <= 0 && fed) AI_EvalFunc_GetPadVector_C(pad, kAccelerationId, &samples[0]);
            for (int32_t f = 0; f < frames && v[kRoutinePhaseVar] == kRoutineDancing; ++f)
                Step(v, v[kRoutineFrame]++, fed ? &samples[f] : nullptr);
            DirectStage(v);
            break;
        }
        case kRoutineOver:
            v[kRoutineFrame] += frames;
            if (v[kRoutineFrame] >= v[kRoutineOverFrame] + kRoutineResultsFrames) Panel_ShowTitle();
            break;
        default: v[kRoutineFrame] += frames; break;
    }
    Best_Step(v);
    KeepTimeline(v);
    *AI_gppst_CurrentJumpNode = reinterpret_cast<AI_tdst_Node_*>(static_cast<uintptr_t>(0x10));
    return AI_C_ResContinue;
}

// The stage camera's script, run by the camera object: the world's view
// follows the camera, whose event tracks sweep it from where it starts in
// towards the dancer (3 units along -y); the view narrows as it comes
// closer, from a focal of 0.9 to 0.65.
constexpr int kStageView = 0;
constexpr float kCameraSweep = 3.0f;
constexpr int kListenerOnOneObject = 2;

int32_t FnStageCamera() {
    AI_tdst_Instance_* instance = AI_gpst_CurrentInstance;
    int32_t* v = instance != nullptr ? reinterpret_cast<int32_t*>(instance->puc_Values) : nullptr;
    OBJ_tdst_GameObject_* camera = AI_EvalFunc_OBJMe_C();
    if (v != nullptr) v[kCameraRuns] += 1;
    if (camera != nullptr) {
        if (AI_EvalFunc_VIEWGetObject_C(kStageView) != camera) (void)AI_EvalFunc_VIEWAssignObject_C(camera, kStageView);
        MATH_tdst_Vector_ at;
        AI_EvalFunc_OBJGetPos_C(camera, &at);
        float t = -at.y / kCameraSweep;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        AI_EvalFunc_VIEWFocaleSet_C(kStageView, 0.9f - 0.25f * t);
        // The listener stands and looks where the camera does, so the
        // dancer's sounds pan as the camera swings past her.
        AI_EvalFunc_AUDIO_SetMicrophoneMode_C(kListenerOnOneObject, camera, nullptr, 0.0f);
        AI_EvalFunc_AUDIO_SetMicroOrientation_C(camera);
    }
    *AI_gppst_CurrentJumpNode = reinterpret_cast<AI_tdst_Node_*>(static_cast<uintptr_t>(0x10));
    return AI_C_ResContinue;
}

// The dancer's callback 14: the music played on her has reached a wave
// marker, readable until the next sound update. The routine's song marks
// where each move starts; the player is told which the music reached and
// whether the song keeps time with the moves: the routine's frame as the
// marker came against the move's first frame.
int32_t CbDancerMarker() {
    AI_tdst_Instance_* instance = AI_gpst_CurrentInstance;
    int32_t* v = instance != nullptr ? reinterpret_cast<int32_t*>(instance->puc_Values) : nullptr;
    const char* marker = AI_EvalFunc_AUDIO_GetReachedMarker_C(AI_EvalFunc_OBJMe_C());
    if (marker == nullptr) return 0;
    if (v != nullptr) v[kDancerMarkers] += 1;
    int move = 0;
    if (std::sscanf(marker, "move%d", &move) != 1 || move < 1 || move > s_timeline.count ||
        s_timeline.lastFrame < 0) {
        OSReport("dance: the music reached \"%s\"\n", marker);
        return 0;
    }
    const int32_t lag = s_timeline.lastFrame - s_timeline.starts[move - 1];
    const int32_t off = lag < 0 ? -lag : lag;
    const char* verdict = off <= kInTimeFrames ? "in time" : "out of time";
    if (lag == 0) {
        OSReport("dance: the music reached \"%s\" %s (as the move began)\n", marker, verdict);
    } else {
        OSReport("dance: the music reached \"%s\" %s (%d frame%s %s the move began)\n", marker, verdict, int(off),
                 off == 1 ? "" : "s", lag < 0 ? "before" : "after");
    }
    return 0;
}

}  // namespace

AI_tdpfni_CompiledBody RoutineBody(uint32_t key) {
    if (key == kFnRoutine) return &FnRoutine;
    if (key == kCbDancerMarker) return &CbDancerMarker;
    return key == kFnStageCamera ? &FnStageCamera : nullptr;
}

}  // namespace GameLogic
