// The sample disc's sounds with the engine in the asynchronous mode: the
// routine's package loads through commands run on the command thread, and the
// routine's events then start the same sounds, in the same order, as in the
// synchronous mode the game runs in.
#include <fstream>
#include <utility>
#include <vector>

#include "platform/ax/ax.h"
#include "sound/base/tests/snd_package_test_support.h"
#include "sound/commands/snd_async_scheduler.h"
#include "sound/commands/snd_atomic_command.h"
#include "sound/commands/snd_dataload_command.h"
#include "sound/commands/snd_package_command.h"
#include "sound/dsp/snd_output.h"
#include "sound/playback/snd_asso.h"
#include "sound/playback/snd_callback_server.h"
#include "sound/playback/snd_flyweight.h"
#include "sound/playback/snd_object_callbacks.h"
#include "sound/playback/snd_play_layer.h"
#include "tools/sndproject/sndproject_writer.h"

namespace {

using namespace sndtest;
using Vusk::Private::StaticPoolCollector;
using Vusk::Private::VuskDualScheduler;

// What the routine sends: the music at the first move, a hit, a miss, a hit
// with its pause, then the music stopped with the pause.
constexpr uint32_t kRoutineEvents[] = {0x10000001, 0x10000002, 0x10000003, 0x10000006, 0x10000005};

using Vusk::Private::Asso;

// The event as a request of no game object and the default type, played by
// an association the way a request's command plays it: 1 when it started.
int32_t PlayEvent(uint32_t eventId) {
    const Vusk::Private::SndEventRef event(Vusk::Private::ObjManager()->GetObjectHandleNoCreate(eventId));
    if (!event || event.GetNativePtr() == nullptr) return 0;
    void* const noObject = Vusk::Private::SND_C_NoGameObject;
    const int32_t request = Asso::RegisterSoundRequest(noObject, nullptr);
    Asso* asso = nullptr;
    const int32_t result = Asso::CreateAsso(noObject, nullptr, nullptr, 1, nullptr, event, 0.0f, 0,
                                            Vusk::Private::SND_C_NoStartingPart,
                                            Vusk::Private::SND_C_PriorityFromEvent, 0, request, 1, 1, asso);
    if (result != 0 && asso != nullptr) asso->AddAsso();
    return result != 0 ? 1 : 0;
}

void StopPlayLayer() {
    if (SND_fn_bIsSndPlayInitDone()) SND_fn_vDesInitSnd();
}

// The hit's switch (sample/sound.package): a good move.
int32_t GoodMove(void*, void*, uint32_t) { return 1; }

class AsyncRoutineTest : public PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        SND_g_OutputHostConfig.bStartThread = false;
        ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous}));
        W::Output output;
        std::string error;
        ASSERT_TRUE(sndtest::BuildSamplePackages(&output, &error)) << error;
        // Where the program keeps them: the disc's sound folder.
        for (const auto& [name, bytes] : output.files) WriteBytes("sound/" + name, bytes);
        Remount();
        SND_fn_vSetMasterDirectory("sound/");
        std::ifstream projectManifest(std::filesystem::path(SND_SAMPLE_PACKAGE_MANIFEST).parent_path() / "sound.project");
        SndProjectWriter::Project project;
        SndProjectWriter::Bytes bytes;
        ASSERT_TRUE(SndProjectWriter::ReadManifest(projectManifest, &project, &error)) << error;
        ASSERT_TRUE(SndProjectWriter::Build(project, &bytes, &error)) << error;
        m_project = W::AtomicImage(SND_C_ProjectObjectId, W::kClassProject, bytes);
    }
    void TearDown() override {
        StopPlayLayer();
        CDynamicSingleton<VuskDualScheduler>::DestroyInstance();
        StaticPoolCollector::Instance().DestroyAllStaticPools();
        Vusk::SND_vDestroyObjectHandleRepository();
        PackageTest::TearDown();
        SND_g_PublicAtomicInterface = {};
        SND_g_OutputHostConfig = {};
        AXHostSetConfig({.clock = AXHostClock::Synchronous});
    }

    // Per event of the routine: the voices it started and the voices playing
    // after the frame's update.
    std::vector<std::pair<int32_t, uint32_t>> PlayRoutine(SND_ExecutionMode mode) {
        std::vector<std::pair<int32_t, uint32_t>> started;
        VuskDualScheduler* dual = Vusk::Private::DualScheduler();
        dual->SetExecutionMode(mode);
        EXPECT_EQ(dual->Start(), 1);
        StaticPoolCollector::Instance().CreateAllStaticPools();
        {
            // The project as the program loads it: through the public calls.
            SNDObjectHandle project;
            EXPECT_EQ(SND_LoadAtomicObject(project, SND_C_ProjectObjectId, m_project.data(),
                                           static_cast<uint32_t>(m_project.size()), false),
                      SND_C_ResultOk);
            EXPECT_TRUE(SND_fn_bInitDataLoadSnd(project));
        }
        // The play layer starts before the package loads, as in the program:
        // it gives the loader the container kinds, the music's theme and its
        // multitracks.
        const _SND_tdstInitStruct init{0, 0, 1};
        EXPECT_EQ(SND_fn_eInitSnd(&init), 1);
        // The hit is a switch on the move's result: the game answers it, as
        // the audio layer does in the program.
        SND_tdstAllRetSoundObject answers{};
        answers.pfnSwitch = &GoodMove;
        EXPECT_TRUE(SW_SetCallbacks(nullptr, answers));
        void* package = SND_LoadPackage("0x21000001");
        EXPECT_NE(package, SND_C_InvalidPackageHandle);
        void* song = SND_LoadPackage(sndtest::kSampleMusicPackage);
        EXPECT_NE(song, SND_C_InvalidPackageHandle);
        // Waits for the command thread in the asynchronous mode.
        for (const uint32_t event : kRoutineEvents) EXPECT_TRUE(SND_IsLoadedAtomicObject(event, true, true));
        for (const uint32_t event : kRoutineEvents) {
            const int32_t voices = PlayEvent(event);
            SND_fn_vSynchroSnd();
            started.emplace_back(voices, static_cast<uint32_t>(Asso::m_AssociationList.m_lCount));
        }
        StopPlayLayer();
        // The switch's callbacks live in the sound memory with the server.
        CDynamicSingleton<Vusk::CallbackServer>::DestroyInstance();
        CDynamicSingleton<Vusk::FlyweightManagerFactory>::DestroyInstance();
        EXPECT_TRUE(SND_UnloadPackage(song));
        EXPECT_TRUE(SND_UnloadPackage(package));
        EXPECT_TRUE(SND_fn_bDesInitDataLoadSnd());
        EXPECT_EQ(SND_UnloadAtomicObject(SND_C_ProjectObjectId), SND_C_ResultOk);
        dual->ShutDown();
        EXPECT_EQ(Objects(), 0u) << "the unload ran before the command thread ended";
        CDynamicSingleton<VuskDualScheduler>::DestroyInstance();
        StaticPoolCollector::Instance().DestroyAllStaticPools();
        return started;
    }

    W::Bytes m_project;
};

TEST_F(AsyncRoutineTest, TheRoutinesSoundsStartAlikeInBothModes) {
    const auto synchronous = PlayRoutine(SND_EXECUTION_SYNCHRONOUS);
    const auto asynchronous = PlayRoutine(SND_EXECUTION_ASYNCHRONOUS);
    ASSERT_EQ(synchronous.size(), std::size(kRoutineEvents));
    EXPECT_EQ(synchronous[0].first, 1) << "the music starts";
    EXPECT_EQ(synchronous[1].first, 1) << "a hit";
    EXPECT_EQ(asynchronous, synchronous);
}

}  // namespace
