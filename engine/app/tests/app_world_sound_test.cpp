// The whole program, headless, on the sample routine cut to its first moves,
// built in the test from the repository's sources, with a second world list
// (a side room) and a looping tone for a character effect: a list loaded in
// the frame after the routine ends, while the music and the last move's hit
// still play, unloads their packages: their sounds end with them, the mix
// reads nothing of them afterwards (the sanitizers would stop the run), and
// the song loaded again plays; and character effects on the dancer's skin
// play looping sounds that end at their duration's end and when their group
// stops. Each run starts the program in a process of its own, its sound
// written as a user's run writes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/anim/ani.h"
#include "engine/app/app.h"
#include "engine/app/tests/app_cut_routine.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_objects.h"
#include "engine/base/bigfile/big.h"
#include "engine/modifiers/mdf_cfx.h"
#include "engine/world/object/mdf.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "gamelogic/gl_routine_keys.h"
#include "gamelogic/gl_static.h"
#include "platform/os/os.h"
#include "render/model/gdi_recording.h"
#include "script/library/ai_audio.h"
#include "script/library/ai_effect.h"
#include "script/library/ai_world.h"
#include "tools/object/effects_writer.h"

namespace {

namespace fs = std::filesystem;
using GameLogic::kAudioTypeEffect;
using GameLogic::kAudioTypeMusic;

// The tone the character effects loop, in the stage's package: three events
// play it, and a stop event ends the third.
constexpr uint32_t kLoopTone = 0x200000C0;
constexpr uint32_t kTimedLoop = 0x100000C0, kGroupLoop = 0x100000C1, kKeyedLoop = 0x100000C2;
constexpr uint32_t kKeyedLoopStop = 0x100000C3;
constexpr const char* kLoopSources =
    "wave cfxloop rate=32000 channels=1 beat=0.5 amplitude=0.2 notes=330\n"
    "sample id=0x200000C0 data=0x300000C0 wav=cfxloop encoding=pcm loop=1\n"
    "event id=0x100000C0 kind=1 resource=0x200000C0\n"
    "event id=0x100000C1 kind=1 resource=0x200000C0\n"
    "event id=0x100000C2 kind=1 resource=0x200000C0\n"
    "event id=0x100000C3 kind=2 first=0x100000C2\n";

// The routine of two moves with both additions; false with the reason.
bool BuildDisc(const testkit::TempFolder& folder, SampleDisc::Built* built, std::string* error) {
    const auto edit = [](const std::string& sample) {
        std::ofstream(sample + "/world.worlds", std::ios::app) << apptest::kSideRoom;
        std::ofstream(sample + "/sound.package", std::ios::app) << kLoopSources;
    };
    if (!apptest::BuildCutRoutine(folder, 2, built, error, edit)) return false;
    // No warning screen: the routine starts at once.
    fs::remove(folder.Path("disc/strapA0.tpl"));
    return true;
}

// --- The run, in the child ----------------------------------------------------

std::vector<std::string>* g_report = nullptr;
std::vector<std::string>* g_failures = nullptr;
GDI_RecordingDevice* g_device = nullptr;
uint32_t g_turn = 0;

void Fail(const std::string& what) { g_failures->push_back("turn " + std::to_string(g_turn) + ": " + what); }
#define CHECK_IN_CHILD(cond)     \
    do {                         \
        if (!(cond)) Fail(#cond); \
    } while (0)

bool Reported(const std::string& start) {
    for (const std::string& line : *g_report)
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

OBJ_tdst_GameObject_* Loaded(uint32_t key) {
    const uintptr_t a = BFManager::GetInstance()->SearchAddressWithKey(key);
    return a == BAS_Cul_NotFound ? nullptr : reinterpret_cast<OBJ_tdst_GameObject_*>(a);
}

// The first audio object that plays the event (any event: K_SoundEventId_None)
// of the audio type (any: 0), or null.
const CAudioObject* PlayingSound(uint32_t event, int32_t audioType = 0) {
    for (int32_t i = 0; i < AUDIO_Cl_ObjectPoolSize; ++i) {
        const CAudioObject* o = CAudioObjectManager::GetObject(i);
        if (o->GetStatus() != AUDIO_Status_Playing) continue;
        if ((event == K_SoundEventId_None || o->GetSoundEditorId() == event) &&
            (audioType == 0 || o->GetAudioType() == audioType))
            return o;
    }
    return nullptr;
}

// Runs the program over the disc with the game logic linked in, the turn's
// checks in `turnEnd`; every report line kept.
int RunProgram(const std::string& root, uint32_t frames, void (*turnEnd)(uint32_t)) {
    static std::vector<std::string> report;
    g_report = &report;
    OSSetReportHook([](const char* text) { g_report->emplace_back(text); });
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) Fail("the game logic could not be registered");
    const std::vector<std::string> args = {"game", "+disc=" + root + "/disc", "+nand=" + root + "/nand",
                                           "+frames=" + std::to_string(frames), "+input=" + root + "/remote.txt",
                                           "+wav=" + root + "/sound.wav"};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.pfn_CreateDisplay = []() -> GDInterface* {
        g_device = new GDI_RecordingDevice();
        return g_device;
    };
    host.pfn_TurnEnd = turnEnd;
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    OSSetReportHook(nullptr);
    return result;
}

[[noreturn]] void EndChild(const char* what) {
    for (const std::string& f : *g_failures) fprintf(stderr, "check failed: %s\n", f.c_str());
    fprintf(stderr, "%s checks %s\n", what, g_failures->empty() ? "passed" : "failed");
    fflush(nullptr);
    std::_Exit(g_failures->empty() ? 0 : 1);
}

// --- A list loaded after the routine ----------------------------------------

struct ListRun {
    uint32_t overTurn = 0;    // the turn that said the routine is over; the load is asked at its end
    uint32_t loadedTurn = 0;  // the first turn with the side room loaded
    uint32_t replayTurn = 0;  // the song asked for again and played
    float firstProgress = -1.0f;  // the song's position in seconds at its first turn playing again, and now
    float lastProgress = -1.0f;
};
ListRun* g_list = nullptr;

void ListTurnEnd(uint32_t turn) {
    g_turn = turn;
    if (g_device != nullptr) g_device->ClearCalls();
    ListRun& r = *g_list;
    if (r.overTurn == 0 && Reported("dance: routine over")) {
        r.overTurn = turn;
        // As a module that loads a list in the frame after the routine ends,
        // with the song fading out and the last move's hit ringing.
        CHECK_IN_CHILD(PlayingSound(K_SoundEventId_None, kAudioTypeMusic) != nullptr);
        CHECK_IN_CHILD(PlayingSound(K_SoundEventId_None, kAudioTypeEffect) != nullptr);
        (void)AI_EvalFunc_WORLoadList_C(static_cast<int>(apptest::kSideRoomList));
        AI_EvalFunc_WORActive_C(0);
        return;
    }
    if (r.overTurn == 0) return;
    if (r.loadedTurn == 0 && WOR_pst_LoadedWorld(apptest::kSideRoomWorld) != nullptr) {
        r.loadedTurn = turn;
        CHECK_IN_CHILD(WOR_pst_LoadedWorld(0x21000001) == nullptr);
        CHECK_IN_CHILD(Reported("sound: a world list's load unloads the music package"));
        // Their packages went, and their sounds with them.
        CHECK_IN_CHILD(PlayingSound(K_SoundEventId_None) == nullptr);
        return;
    }
    if (r.loadedTurn == 0) return;
    if (r.replayTurn == 0) {
        r.replayTurn = turn;
        AI_EvalFunc_AUDIO_LoadMusicPackage_C(GameLogic::kSongKey);
        CHECK_IN_CHILD(AI_EvalFunc_AUDIO_SendMessage_C(AUDIO_Cl_MsgPlay, kAudioTypeMusic,
                                                       static_cast<int>(GameLogic::kSoundMusic), Loaded(0x23000101), -1,
                                                       0.0f) > 0);
        return;
    }
    const CAudioObject* song = PlayingSound(GameLogic::kSoundMusic, kAudioTypeMusic);
    r.lastProgress = song != nullptr ? CAudioManager::GetSoundProgress(song->GetGlobalId()) : -1.0f;
    if (r.firstProgress < 0.0f) r.firstProgress = r.lastProgress;
}

[[noreturn]] void RunListAfterRoutine(const std::string& root, uint32_t frames) {
    std::vector<std::string> failures;
    g_failures = &failures;
    ListRun run;
    g_list = &run;
    CHECK_IN_CHILD(RunProgram(root, frames, &ListTurnEnd) == 0);
    CHECK_IN_CHILD(run.overTurn != 0);
    CHECK_IN_CHILD(run.loadedTurn != 0);
    CHECK_IN_CHILD(run.replayTurn != 0);
    // The song loaded again plays on to the run's end, seconds of it.
    CHECK_IN_CHILD(run.firstProgress >= 0.0f);
    CHECK_IN_CHILD(run.lastProgress > run.firstProgress + 2.0f);
    EndChild("list after the routine");
}

// --- Character effects' sounds -------------------------------------------------

// The effects' group on the dancer's skin (beside its celebration, group 1):
// a loop that ends with its one second, one that ends when the group stops,
// and one the group's stop ends by its stop event.
constexpr int kLoopGroup = 7;
constexpr float kTimedSeconds = 1.0f;

ObjWriter::CharacterFx LoopEffects() {
    using namespace ObjWriter;
    CharacterFx fx;
    fx.sounds = {{1, 0, uint32_t(kAudioTypeEffect), kTimedLoop, 0, kNoKey, 0.0f},
                 {2, 0, uint32_t(kAudioTypeEffect), kGroupLoop, 1, kNoKey, 0.0f},
                 {3, 0, uint32_t(kAudioTypeEffect), kKeyedLoop, 1, kKeyedLoopStop, 0.0f}};
    CfxGroup group;
    group.id = kLoopGroup;
    group.sounds = {{1, 0.0f, kTimedSeconds}, {2, 0.0f, 600.0f}, {3, 0.0f, 600.0f}};
    fx.groups = {group};
    return fx;
}

struct EffectRun {
    MDF_CharacterFX* fx = nullptr;
    uint32_t triggerTurn = 0;
    uint32_t stopTurn = 0;
    uint32_t timedHeardTurns = 0;  // turns the timed loop was heard, the effect's time inside its second
    bool checkedTimedEnd = false;
    uint32_t groupLoopEnded = 0, keyedLoopEnded = 0;  // the first turns after the stop without them
};
EffectRun* g_effect = nullptr;

OBJ_tdst_GameObject_* Dancer() { return Loaded(GameLogic::kRoutineDancerKey); }

// The effect's own clock: its group counts the seconds since it started.
float GroupElapsed() { return g_effect->fx->pst_Groups[0].f_Elapsed; }

void EffectTurnEnd(uint32_t turn) {
    g_turn = turn;
    if (g_device != nullptr) g_device->ClearCalls();
    EffectRun& r = *g_effect;
    if (r.fx == nullptr) {
        OBJ_tdst_GameObject_* dancer = Dancer();
        OBJ_tdst_GameObject_* skin = dancer != nullptr ? ANI_pst_GetObjectByAICanal(ANI_pst_GetReference(dancer),
                                                                                   GameLogic::kRoutineSkinCanal)
                                                       : nullptr;
        if (skin == nullptr) return;
        // A second character-effects modifier on the skin, which the script
        // library finds by its group.
        r.fx = static_cast<MDF_CharacterFX*>(MDF_pst_Modifier_Create(skin, MDF_C_Modifier_CharacterFX, nullptr));
        CHECK_IN_CHILD(r.fx != nullptr);
        if (r.fx == nullptr) return;
        std::vector<uint8_t> record = ObjWriter::WriteCharacterFx(LoopEffects(), ObjWriter::Form::Ordinary);
        std::vector<char> bytes(record.begin(), record.end());
        CHECK_IN_CHILD(r.fx->Load(bytes.data(), uint32_t(bytes.size())) == bytes.size());
        MDF_Modifier_AddToGameObject(skin, r.fx);
        AI_EvalFunc_CFX_BoneGroupTrigger_C(dancer, GameLogic::kRoutineSkinCanal, kLoopGroup);
        r.triggerTurn = turn;
        return;
    }
    if (r.triggerTurn == turn - 1) {
        CHECK_IN_CHILD(PlayingSound(kTimedLoop) != nullptr);
        CHECK_IN_CHILD(PlayingSound(kGroupLoop) != nullptr);
        CHECK_IN_CHILD(PlayingSound(kKeyedLoop) != nullptr);
    }
    if (GroupElapsed() < kTimedSeconds / 2) r.timedHeardTurns += PlayingSound(kTimedLoop) != nullptr;
    // Well past its second the timed loop has ended; the others play on.
    if (!r.checkedTimedEnd && GroupElapsed() > kTimedSeconds + 1.0f) {
        r.checkedTimedEnd = true;
        CHECK_IN_CHILD(PlayingSound(kTimedLoop) == nullptr);
        CHECK_IN_CHILD(PlayingSound(kGroupLoop) != nullptr);
        CHECK_IN_CHILD(PlayingSound(kKeyedLoop) != nullptr);
        AI_EvalFunc_CFX_BoneGroupStop_C(Dancer(), GameLogic::kRoutineSkinCanal, kLoopGroup);
        r.stopTurn = turn;
        return;
    }
    // The stop ends the two that stop with the group, the keyed one by its
    // stop event, sent for the object it plays on.
    if (r.stopTurn != 0 && r.groupLoopEnded == 0 && PlayingSound(kGroupLoop) == nullptr) r.groupLoopEnded = turn;
    if (r.stopTurn != 0 && r.keyedLoopEnded == 0 && PlayingSound(kKeyedLoop) == nullptr) r.keyedLoopEnded = turn;
}

[[noreturn]] void RunEffects(const std::string& root, uint32_t frames) {
    std::vector<std::string> failures;
    g_failures = &failures;
    EffectRun run;
    g_effect = &run;
    CHECK_IN_CHILD(RunProgram(root, frames, &EffectTurnEnd) == 0);
    CHECK_IN_CHILD(run.triggerTurn != 0);
    CHECK_IN_CHILD(run.timedHeardTurns > 5);
    CHECK_IN_CHILD(run.checkedTimedEnd);
    CHECK_IN_CHILD(run.groupLoopEnded != 0);
    CHECK_IN_CHILD(run.keyedLoopEnded != 0);
    EndChild("character effect sound");
}

class WorldSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(m_folder.Ok());
        std::string error;
        ASSERT_TRUE(BuildDisc(m_folder, &m_built, &error)) << error;
    }
    testkit::TempFolder m_folder{"world_sound_test"};
    SampleDisc::Built m_built;
};

TEST_F(WorldSoundTest, AListLoadedAsTheLastSoundsPlayEndsThemAndTheSongLoadedAgainPlays) {
    const uint32_t frames = m_built.frames + 300;
    EXPECT_EXIT(RunListAfterRoutine(m_folder.Root(), frames), ::testing::ExitedWithCode(0),
                "list after the routine checks passed");
}

TEST_F(WorldSoundTest, ACharacterEffectsLoopingSoundEndsWithItsDurationAndWithItsGroup) {
    EXPECT_EXIT(RunEffects(m_folder.Root(), 420), ::testing::ExitedWithCode(0), "character effect sound checks passed");
}

}  // namespace
