// The public interface's frame: the engine's start and stop with the state
// they build and end, object and type volumes with their fades, the type
// table, the default callbacks, and the public-interface lock across threads.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "foundation/testing/forwarding_hook.h"
#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "platform/sc/sc.h"
#include "sound/api/snd_api.h"
#include "sound/api/snd_callback_registration.h"
#include "sound/api/snd_commands.h"
#include "sound/api/snd_engine_state.h"
#include "sound/api/snd_object_volume.h"
#include "sound/api/snd_static_pools.h"
#include "sound/base/snd_object_handles.h"
#include "sound/base/snd_repository.h"
#include "sound/base/tests/snd_test_support.h"
#include "sound/dsp/snd_hwvoice.h"
#include "sound/dsp/snd_output.h"
#include "sound/dsp/snd_udi.h"
#include "sound/playback/snd_callback_server.h"
#include "sound/playback/snd_play_layer.h"

namespace apitest {

using namespace Vusk::Private;

// Drives the sound engine on a hand-moved clock with synchronous output, and checks what starts,
// stops and orders leave in the repositories, the type table and the callback managers. The
// fixture's Start and Stop wrap the engine's own, and m_started tells TearDown whether a stop is
// still due. Fade tests give an order, advance the clock, call UdpateObjectAndTypeVolumes to
// publish, and then read the repositories. The null handle is the default type that a start
// registers, so a test can use it without adding a type. The SoundApiUnits tests need no running
// engine.
constexpr SndReal kDb = 0x10000;

// No object lies behind these addresses. They serve as keys to compare and look up, and must not
// be dereferenced.
void* Handle(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Gives each test a stopped engine and known host settings; the test itself decides when to start,
// so that it can also look at the state before a start or after a stop.
class SoundApi : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        // Time now moves only through Advance, so a fade can be read at exactly its half or its
        // end.
        OSSetClockMode(OSClockMode::Manual, 0);
        // Without the output thread and with a synchronous clock, no sound frame runs beside the
        // test.
        SND_g_OutputHostConfig.bStartThread = false;
        ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous}));
    }
    void TearDown() override {
        // A test that called Stop has cleared the flag, so the engine is not stopped a second
        // time. The engine ends before the clock and the host settings go back to their normal
        // values.
        if (m_started) SND_fn_vDesInitSound();
        SND_g_OutputHostConfig = {};
        OSSetClockMode(OSClockMode::Real);
        SoundBaseTest::TearDown();
    }
    // A failed assertion leaves only this helper, not the calling test. m_started then stays false
    // and TearDown does not stop the engine.
    void Start() {
        const _SND_tdstInitStruct init{0, 0, 1};
        ASSERT_EQ(SND_fn_eInitSound(&init), 1);
        m_started = true;
    }
    void Stop() {
        SND_fn_vDesInitSound();
        m_started = false;
    }
    // Dereferences without a test, so it is for use while the engine runs; checks after a stop ask
    // Peek instead.
    static Vusk::VuskRepository& Repository() { return *Vusk::TheRepository(); }
    static void Advance(int64_t ms) { OSAdvanceVirtualClock(OSMillisecondsToTicks(ms)); }
    // A failed read is reported as a test failure, but the copy is returned all the same and the
    // caller goes on.
    static Vusk::ObjectTypeData TypeData(void* type) {
        Vusk::ObjectTypeData d;
        EXPECT_EQ(Repository().m_ObjectTypes.Get(type, d), 0);
        return d;
    }

    bool m_started = false;
};

// The handles the repositories give out first after a start.
void ExpectFirstHandles() {
    Vusk::VuskRepository& r = *Vusk::TheRepository();
    EXPECT_TRUE(ValidateObjectType(nullptr)) << "the default type is 0 and registered";
    EXPECT_NE(FindTypeObjectInfos(nullptr), nullptr);
    EXPECT_EQ(g_typeObjectSoundInfosMap.Capacity(), kTypeTableCapacity);
    EXPECT_EQ(r.m_ObjectTypes.CreateObjectType(), Handle(1)) << "the first added type";
    // Requests count from 0, while types and volume lines count from 1.
    EXPECT_EQ(r.m_SoundRequests.CreateRequestHandle(), 0);
    EXPECT_EQ(r.m_VolumeLines.CreateVolumeLine(), Handle(1));
}

TEST_F(SoundApi, StartMakesTheDefaultTypeTheListenerAndTheSettings) {
    Start();
    ASSERT_NE(DualScheduler(), nullptr);
    EXPECT_EQ(DualScheduler()->GetExecutionMode(), SND_EXECUTION_SYNCHRONOUS);
    EXPECT_TRUE(SND_fn_bIsSoundEngineStarted());
    EXPECT_TRUE(SND_fn_bIsSndPlayInitDone()) << "the play layer runs";
    ExpectFirstHandles();
    EXPECT_FALSE(ValidateObjectType(Handle(7))) << "never registered";
    EXPECT_EQ(Repository().m_lEngineSettings.load(), 1);
    // The output's modes, as the console's sound setting allows them: mono
    // alone, or stereo and surround.
    const bool mono = SCGetSoundMode() == SC_SOUND_MODE_MONO;
    EXPECT_EQ(Repository().m_alAudioModeSupported[0].load(), mono ? 1 : 0);
    EXPECT_EQ(Repository().m_alAudioModeSupported[1].load(), mono ? 0 : 1);
    EXPECT_EQ(Repository().m_alAudioModeSupported[2].load(), mono ? 0 : 1);

    // The one listener, with the default callbacks: at the origin, still,
    // facing (0, 0, 1) with its side along (1, 0, 0).
    EXPECT_EQ(g_ulNbActiveMicros, 1u);
    ASSERT_NE(g_microsSound.pHead, nullptr);
    EXPECT_NE(g_microsSound.pHead->hMicro, reinterpret_cast<void*>(intptr_t{-2}));
    _MicroParam p{};
    // The normal starts at 9 so that the zeros expected in it must have been written by
    // GetMicroParam, not left over from the zeroed struct.
    p.stNormal = {9, 9, 9};
    GetMicroParam(g_microsSound.pHead, &p);
    const float expected[12] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0};
    // The loop reads twelve floats in a row from the position on, so it relies on the vectors
    // lying back to back in _MicroParam. Words 6 to 8 are the facing and words 9 to 11 the side.
    const float* got = &p.stPosition.x;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], expected[i]) << "word " << i;

    // The default type pulls the game's data through the defaults.
    Vusk::FlyweightManager<Vusk::CPosSpeedCallbackObject>* positions =
        Vusk::TheCallbackServer()->GetFlyweightManager<Vusk::CPosSpeedCallbackObject>(nullptr);
    // Asserted before use, because the next line reads the shared data through this pointer.
    ASSERT_NE(positions, nullptr);
    EXPECT_EQ(positions->GetSharedData().pfnPosition, g_astTypeObjectSoundInfosDefault.pfnPosition);
}

TEST_F(SoundApi, StopEndsEverySingletonAndARestartCountsFromTheStartAgain) {
    // Members are built in declaration order and destroyed in reverse: the
    // set's order is the order of these addresses.
    Start();
    // This reference ends with the Stop below; nothing may read through it after that.
    Vusk::VuskRepository& r = Repository();
    const void* members[] = {&r.m_SoundRequests, &r.m_ObjectTypes, &r.m_GameObjects, &r.m_VolumeLines,
                             &r.m_MTTChannels,   &r.m_ClientBuffers, &r.m_QueuedBuffers};
    // Members of one class lie at rising addresses in declaration order, so moving a declaration
    // makes this loop fail.
    for (size_t i = 1; i < std::size(members); ++i) EXPECT_LT(members[i - 1], members[i]) << "member " << i;

    // State in every repository and an object volume with a running fade.
    (void)r.m_SoundRequests.CreateRequestHandle();
    (void)r.m_VolumeLines.CreateVolumeLine();
    ASSERT_NE(Vusk::TheObjectHandleRepository(), nullptr);
    // Leaves a record, a game object entry and a running two-second timer for the stop to release.
    FindTypeObjectInfos(nullptr)->SetObjectVolume(Handle(0x40), -6 * kDb, 2.0f, 0);
    ASSERT_EQ(r.m_GameObjects.Size(), 1u);

    Stop();
    EXPECT_FALSE(SND_fn_bIsSoundEngineStarted());
    EXPECT_FALSE(SND_fn_bIsSndPlayInitDone());
    // Each singleton must be gone and not merely idle, since the second start has to count from
    // the beginning again.
    EXPECT_EQ(CDynamicSingleton<Vusk::VuskRepository>::Peek(), nullptr);
    EXPECT_EQ(CDynamicSingleton<Vusk::AsyncObjectHandleRepository>::Peek(), nullptr);
    EXPECT_EQ(CDynamicSingleton<VuskDualScheduler>::Peek(), nullptr);
    EXPECT_EQ(CDynamicSingleton<Vusk::CallbackServer>::Peek(), nullptr);
    EXPECT_EQ(CDynamicSingleton<Vusk::MicroManager>::Peek(), nullptr);
    EXPECT_EQ(CDynamicSingleton<Vusk::FlyweightManagerFactory>::Peek(), nullptr);
    EXPECT_FALSE(Vusk::Private::ObjectManager::IsInstanceCreated());
    EXPECT_EQ(g_typeObjectSoundInfosMap.Size(), 0u);
    EXPECT_EQ(g_typeObjectSoundInfosMap.Begin(), nullptr) << "no storage left";
    EXPECT_EQ(g_ulNbActiveMicros, 0u);
    EXPECT_EQ(g_microsSound.pHead, nullptr);

    // The same first handles after the second start show that no counter outlived the stop.
    Start();
    ExpectFirstHandles();
}

// Every public command class owns a registered static pool: the start gives
// it its ring, a command taken in the synchronous mode comes from that ring
// and goes back to it, and the stop takes the ring away again.
TEST_F(SoundApi, PublicCommandsComeFromTheRingsTheStartGivesTheirPools) {
    using namespace Vusk::Private;
    const StaticPoolCollector& collector = StaticPoolCollector::Instance();
    // Compares addresses: the collector must list this very pool, not one of equal size or name.
    const auto registered = [&](const BaseStaticPoolInterface* pool) {
        for (uint32_t i = 0; i < collector.GetCount(); ++i) {
            if (collector.GetPool(i) == pool) return true;
        }
        return false;
    };
    // Checked before Start, because the pools register at program start and do not wait for an
    // engine.
    EXPECT_TRUE(registered(&UpdateCommand::PoolInstance));
    EXPECT_TRUE(registered(&SendSoundRequestCommand::PoolInstance));
    EXPECT_TRUE(registered(&RegisterWaveMarkerCallbackCommand::PoolInstance));

    Start();
    // Takes raw storage from the pool without building a command in it, so it goes back through
    // FreeStorage and no destructor runs.
    void* update = UpdateCommand::Allocate();
    void* request = SendSoundRequestCommand::Allocate();
    ASSERT_NE(update, nullptr);
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(UpdateCommand::PoolInstance.IsRingRecord(update));
    EXPECT_TRUE(SendSoundRequestCommand::PoolInstance.IsRingRecord(request));
    EXPECT_FALSE(UpdateCommand::PoolInstance.IsRingRecord(request)) << "each class has a pool of its own";
    UpdateCommand::PoolInstance.FreeStorage(update);
    SendSoundRequestCommand::PoolInstance.FreeStorage(request);
    SND_fn_vSynchroSound();  // pushed and released through the pool
    Stop();

    void* after = UpdateCommand::Allocate();
    ASSERT_NE(after, nullptr) << "without a ring the segments still serve";
    EXPECT_FALSE(UpdateCommand::PoolInstance.IsRingRecord(after));
    UpdateCommand::PoolInstance.FreeStorage(after);
    // The engine is already stopped and TearDown will not stop it again, so the test itself
    // destroys the pool after this late allocation.
    UpdateCommand::PoolInstance.Destroy();
}

// A registered type's effect chain is its record's; an unknown type is
// entered without a record and has none.
TEST_F(SoundApi, ATypesEffectChainIsItsRecords) {
    Start();
    ASSERT_NE(FindTypeObjectInfos(nullptr), nullptr);
    // Compares addresses, so the chain must be the record's own member and not a copy; effects set
    // through one are seen through the other.
    EXPECT_EQ(GetVuskFXChainInfo(nullptr), &FindTypeObjectInfos(nullptr)->m_FxChain);
    const uint32_t before = g_typeObjectSoundInfosMap.Size();
    EXPECT_EQ(GetVuskFXChainInfo(Handle(0x77)), nullptr);
    EXPECT_EQ(g_typeObjectSoundInfosMap.Size(), before + 1) << "entered, as registration would find it";
    // An entry in the table is therefore no proof of a record, and code that walks the table must
    // expect null values.
    EXPECT_EQ(FindTypeObjectInfos(Handle(0x77)), nullptr);
}

// The callback is a plain function pointer and cannot capture, so its answer and the object it saw
// travel through globals.
uint32_t g_speakerMask = 0;
void* g_speakerObject = nullptr;
// The sound id is merged into the mask, so one number shows both that the callback ran and that
// the id reached it: 0x4 with id 1 gives 0x5.
void SpeakerCallback(void* soundObject, void* /*userData*/, int32_t soundId, uint32_t& mask) {
    g_speakerObject = soundObject;
    mask = g_speakerMask | static_cast<uint32_t>(soundId);
}

// The hardware voices reach a type's speaker callback through the hook the
// start fills: a type with one answers its mask, a type without one or one
// never registered answers nothing, and after the stop nobody answers.
TEST_F(SoundApi, TheVoicesAskATypesSpeakerCallbackThroughTheHookTheStartFills) {
    Start();
    ASSERT_NE(SND_g_pfnGetWiimoteSpeakerFlags, nullptr);
    void* type = Repository().m_ObjectTypes.CreateObjectType();
    ASSERT_EQ(SND_fn_hAddSoundObjectTypeImpl(type, nullptr, nullptr), type);
    // Set directly on the record, which is where the hook must find it; the type was registered
    // without any callbacks.
    FindTypeObjectInfos(type)->m_pfnWiimoteSpeaker = &SpeakerCallback;
    g_speakerMask = 0x4;
    const uint32_t typeWord = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(type));
    struct Case {
        const char* what;
        uint32_t type;
        bool answered;
        uint32_t flags;
    } cases[] = {
        {"a type with a callback", typeWord, true, 0x5},
        {"the default type, without one", 0, false, 0xEE},
        {"a type never registered", 0x7777, false, 0xEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker value: the two rows without an answer must leave it untouched, so a hook that
        // cleared the flags would fail.
        uint32_t flags = 0xEE;
        EXPECT_EQ(SND_g_pfnGetWiimoteSpeakerFlags(c.type, 0x1234, 0, 1, &flags), c.answered);
        EXPECT_EQ(flags, c.flags);
    }
    // Only the first row reaches the callback, so the object it saw is still in the global after
    // the loop.
    EXPECT_EQ(g_speakerObject, Handle(0x1234)) << "the request's first word is the sound object";
    Stop();
    // A hook left in place would let a voice look for a type in a table that the stop has emptied.
    EXPECT_EQ(SND_g_pfnGetWiimoteSpeakerFlags, nullptr);
}

TEST_F(SoundApi, AStartWhosePlayLayerFailsKeepsItsEarlierStepsUntilTheStop) {
    {
        // The renderer cannot be made: the play layer does not start.
        memtest::FailingHook noRenderer(memtest::FailingHook::Plan{sizeof(DUdi), 0, 1});
        // The hook holds only inside this block, so the Start at the end of the test can allocate
        // the renderer.
        const memtest::ScopedHook scope(noRenderer);
        const _SND_tdstInitStruct init{0, 0, 1};
        EXPECT_EQ(SND_fn_eInitSound(&init), 0);
        EXPECT_EQ(noRenderer.Failed(), 1u);
    }
    // The start failed but its earlier steps still stand, so the engine counts as started and a
    // stop is due.
    m_started = true;
    EXPECT_FALSE(SND_fn_bIsPlayLayerStarted());
    EXPECT_FALSE(SND_fn_bIsSoundEngineStarted());
    EXPECT_EQ(g_ulNbActiveMicros, 0u) << "no listener without a play layer";
    EXPECT_TRUE(ValidateObjectType(nullptr)) << "the steps before the play layer stay done";

    Stop();
    EXPECT_EQ(CDynamicSingleton<Vusk::VuskRepository>::Peek(), nullptr);
    EXPECT_EQ(CDynamicSingleton<VuskDualScheduler>::Peek(), nullptr);
    // A second start works only if the stop undid the half-finished one completely.
    Start();
    EXPECT_TRUE(SND_fn_bIsSndPlayInitDone());
}

TEST_F(SoundApi, AFadeShowsTheCurvesValueInTheRepositoriesHalfWay) {
    Start();
    CTypeObjectInfos* type = FindTypeObjectInfos(nullptr);
    ASSERT_NE(type, nullptr);
    void* object = Handle(0x40);
    type->SetTypeVolume(-20 * kDb, 1.0f, SND_FADE_LINEAR);
    type->SetObjectVolume(object, -20 * kDb, 1.0f, SND_FADE_LINEAR);
    // Read without a frame in between: giving the order already publishes the current and the
    // final volume.
    EXPECT_EQ(TypeData(nullptr).fCurrentVolume, 0.0f) << "a fade starts where the level is";
    EXPECT_EQ(TypeData(nullptr).fTargetVolume, -20.0f) << "the final volume is the target at once";

    // The linear curve interpolates amplitudes: half way from 1.0 to 0.1.
    const float halfway = 20.0f * std::log10(0.55f);
    Advance(500);
    UdpateObjectAndTypeVolumes();
    EXPECT_NEAR(TypeData(nullptr).fCurrentVolume, halfway, 0.1f);
    Vusk::GameObjectData o;
    ASSERT_EQ(Repository().m_GameObjects.Get(nullptr, object, o), 0);
    EXPECT_NEAR(o.fCurrentVolume, halfway, 0.1f);
    EXPECT_EQ(o.fTargetVolume, -20.0f);

    Advance(500);
    UdpateObjectAndTypeVolumes();
    // The whole second has passed, so the value must be the target itself and is compared exactly,
    // without the tolerance used half way.
    EXPECT_EQ(TypeData(nullptr).fCurrentVolume, -20.0f);
    EXPECT_FALSE(type->m_Volume.IsFading()) << "the read at the end released the timer";
    EXPECT_FALSE(type->GetObjectVolumeContainer(object)->m_Volume.IsFading());
}

TEST_F(SoundApi, SettingAVolumeRestartsRetargetsOrJumps) {
    Start();
    CTypeObjectInfos* type = FindTypeObjectInfos(nullptr);
    const float halfway = 20.0f * std::log10(0.55f);

    type->SetTypeVolume(-20 * kDb, 1.0f, SND_FADE_LINEAR);
    Advance(500);
    // Had this restarted the fade from 0.55, the amplitude after another 500 ms would be 0.325,
    // about -9.8 dB, and not the target.
    type->SetTypeVolume(-20 * kDb, 1.0f, SND_FADE_LINEAR);
    Advance(500);
    UdpateObjectAndTypeVolumes();
    EXPECT_EQ(TypeData(nullptr).fCurrentVolume, -20.0f) << "the same order again does not restart the fade";

    type->SetTypeVolume(0, 1.0f, SND_FADE_LINEAR);
    Advance(500);
    type->SetTypeVolume(-40 * kDb, 1.0f, SND_FADE_LINEAR);
    // Rising from 0.1 to 1.0 also passes 0.55 half way, so the same expected value serves here. No
    // frame has run: the new order itself publishes the level reached.
    EXPECT_NEAR(TypeData(nullptr).fCurrentVolume, halfway, 0.1f) << "a retarget starts from the level reached";
    EXPECT_EQ(TypeData(nullptr).fTargetVolume, -40.0f);

    // Durations that round to no 16.16 step change the level at once.
    for (const float seconds : {0.0f, 0.9f / 65536.0f, -1.0f}) {
        SCOPED_TRACE(seconds);
        // A fade is started first, so that the jump has a running timer to end.
        type->SetTypeVolume(-3 * kDb, 1.0f, SND_FADE_LINEAR);
        type->SetTypeVolume(-7 * kDb, seconds, SND_FADE_LINEAR);
        EXPECT_FALSE(type->m_Volume.IsFading());
        EXPECT_EQ(TypeData(nullptr).fCurrentVolume, -7.0f);
    }
}

TEST_F(SoundApi, AnObjectsRecordLivesWhileItsLevelDiffersOrItsSoundsPlay) {
    Start();
    CTypeObjectInfos* type = FindTypeObjectInfos(nullptr);
    void* object = Handle(0x40);
    Vusk::GameObjectRepository& objects = Repository().m_GameObjects;

    type->SetObjectVolume(object, 0, 0.0f, 0);
    EXPECT_EQ(type->GetObjectVolumeContainer(object), nullptr) << "0 dB without a record makes none";
    EXPECT_FALSE(objects.DoesEntryExist({nullptr, object}));

    type->SetObjectVolume(object, -6 * kDb, 0.0f, 0);
    ASSERT_NE(type->GetObjectVolumeContainer(object), nullptr);
    EXPECT_EQ(type->GetObjectVolume(object, SND_VOLUME_CURRENT), -6 * kDb);
    EXPECT_TRUE(objects.DoesEntryExist({nullptr, object}));
    GarbageCollectVolumeChangedObject();
    EXPECT_NE(type->GetObjectVolumeContainer(object), nullptr) << "its level is not 0 dB";

    // Deletion is now allowed, but one association still counts, and that alone must hold the
    // record through the collection.
    type->IncrementObjectVolumeContainerAssoRef(object);
    type->EnableObjectVolumeContainerDeletion(object);
    GarbageCollectVolumeChangedObject();
    EXPECT_NE(type->GetObjectVolumeContainer(object), nullptr) << "a sound of it still plays";

    // The level is still -6 dB, so only the permission given earlier lets the record go once the
    // count is back to zero.
    type->DecrementObjectVolumeContainerAssoRef(object);
    GarbageCollectVolumeChangedObject();
    EXPECT_EQ(type->GetObjectVolumeContainer(object), nullptr) << "its sounds were killed";
    EXPECT_FALSE(objects.DoesEntryExist({nullptr, object}));
    EXPECT_EQ(type->GetObjectVolume(object, SND_VOLUME_CURRENT), 0) << "its next sound starts at 0 dB";

    type->SetObjectVolume(object, -6 * kDb, 0.0f, 0);
    type->EnableObjectVolumeContainerDeletion(object);
    type->SetObjectVolume(object, -3 * kDb, 0.0f, 0);
    GarbageCollectVolumeChangedObject();
    EXPECT_NE(type->GetObjectVolumeContainer(object), nullptr) << "a new level withdraws the permission";
    // The permission is withdrawn, so the return to 0 dB is the only ground left for deleting the
    // record.
    type->SetObjectVolume(object, 0, 0.0f, 0);
    GarbageCollectVolumeChangedObject();
    EXPECT_EQ(type->GetObjectVolumeContainer(object), nullptr) << "back at 0 dB";
}

TEST_F(SoundApi, TheTypeTablesCacheSurvivesGrowthAndRegisteringAgainReplaces) {
    Start();
    // The table holds the default type; the 66th entry grows it.
    for (uintptr_t n = 1; n <= 70; ++n) {
        ASSERT_EQ(SND_fn_hAddSoundObjectTypeImpl(Handle(n), nullptr, Handle(n + 100)), Handle(n));
        CTypeObjectInfos* record = FindTypeObjectInfos(Handle(n));
        ASSERT_NE(record, nullptr) << n;
        ASSERT_EQ(record->m_pObjectType, Handle(n)) << "the remembered slot is in the new storage";
        ASSERT_EQ(record->m_pVolumeLine, Handle(n + 100));
    }
    // 65 x 1.618 is 105.17; plus 1 and cut to a whole number that is 106, enough for all 71
    // entries after one growth.
    EXPECT_EQ(g_typeObjectSoundInfosMap.Capacity(), 106u) << "1.618 x 65 + 1";
    EXPECT_EQ(g_typeObjectSoundInfosMap.Size(), 71u);
    // Samples the default type, early entries that were moved by the growth and the last one added
    // after it.
    for (const uintptr_t n : {uintptr_t{0}, uintptr_t{1}, uintptr_t{35}, uintptr_t{70}}) {
        ASSERT_NE(FindTypeObjectInfos(Handle(n)), nullptr);
        EXPECT_EQ(FindTypeObjectInfos(Handle(n))->m_pObjectType, Handle(n));
    }
    EXPECT_EQ(FindTypeObjectInfos(Handle(999)), nullptr);
    // Asked twice in a row because the second answer may come from the cache, which must not turn
    // an absence into a stale record.
    EXPECT_EQ(FindTypeObjectInfos(Handle(999)), nullptr) << "a remembered absence";

    // Again: one entry, a fresh record, the old one's object let go.
    FindTypeObjectInfos(Handle(3))->SetObjectVolume(Handle(0x40), -6 * kDb, 0.0f, 0);
    ASSERT_TRUE(Repository().m_GameObjects.DoesEntryExist({Handle(3), Handle(0x40)}));
    SND_fn_hAddSoundObjectTypeImpl(Handle(3), nullptr, nullptr);
    EXPECT_EQ(g_typeObjectSoundInfosMap.Size(), 71u);
    EXPECT_EQ(FindTypeObjectInfos(Handle(3))->m_pVolumeLine, nullptr);
    EXPECT_EQ(FindTypeObjectInfos(Handle(3))->GetObjectVolumeContainer(Handle(0x40)), nullptr);
    EXPECT_FALSE(Repository().m_GameObjects.DoesEntryExist({Handle(3), Handle(0x40)}));
}

TEST(SoundApiUnits, SecondsBecome1616TruncatedTowardZero) {
    // 2.9 steps become 2 and -2.9 become -2, where rounding down would give -3. 1e12 seconds is
    // far outside 32 bits and must stop at the limits instead of wrapping.
    struct Case {
        float seconds;
        SndReal real;
    } cases[] = {{1.0f, 0x10000},          {0.5f, 0x8000},          {2.9f / 65536.0f, 2},
                 {-2.9f / 65536.0f, -2},   {0.9f / 65536.0f, 0},    {1e12f, INT32_MAX},
                 {-1e12f, INT32_MIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(SND_fn_rSecondsToReal(c.seconds), c.real);
    }
}

TEST(SoundApiUnits, VersionNumbersFromText) {
    // Major and minor count only when a dot follows them: "34" gives 0 and "7.3" gives 7 with
    // minor 0. Fifteen characters of the long text end at "12345.67890.123", hence the patch 123.
    struct Case {
        const char* text;
        int32_t major, minor, patch;
    } cases[] = {{"34.0.10", 34, 0, 10},
                 {"34", 0, 0, 0},
                 {"7.3", 7, 0, 0},
                 {"12345.67890.1234567", 12345, 67890, 123},  // cut at 15 characters
                 {"-2.5.1", -2, 5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from 9 shows that each expected 0 was written by the call.
        int32_t major = 9, minor = 9, patch = 9;
        GetSoundEngineVersionFromString(&major, &minor, &patch, c.text);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(patch, c.patch);
    }
}

// The game's own functions, to tell them from the defaults.
void GamePosition(void*, void*, SND_tdstVectorFloat& out) { out = {1, 2, 3}; }
int32_t GameRolloff(void*, void*, uint32_t& id) {
    id = 5;
    return 1;
}
void GameMttPosition(void*, void*, SND_tdstMultitrack3DPosParam&) {}

TEST_F(SoundApi, ATypesNullSlotsTakeTheDefaultsButTheMultitrackPositionAndRolloff) {
    Start();
    Vusk::CallbackServer& server = *Vusk::TheCallbackServer();
    void* type = Handle(5);
    SND_fn_hAddSoundObjectTypeImpl(type, nullptr, nullptr);
    const SND_tdstAllRetSoundObject& d = g_astTypeObjectSoundInfosDefault;
    // These pointers are kept for the second half of the test, which checks that registering again
    // reuses the same managers.
    auto* positions = server.GetFlyweightManager<Vusk::CPosSpeedCallbackObject>(type);
    auto* multitrack = server.GetFlyweightManager<Vusk::MTT3DCallbackObject>(type);
    auto* rolloff = server.GetFlyweightManager<Vusk::RolloffCallbackObject>(type);
    ASSERT_NE(positions, nullptr);
    ASSERT_NE(multitrack, nullptr);
    ASSERT_NE(rolloff, nullptr);
    EXPECT_EQ(positions->GetSharedData().pfnSpeed, d.pfnSpeed);
    EXPECT_EQ(server.GetFlyweightManager<Vusk::PitchPanVolCallbackObject>(type)->GetSharedData().pfnExtraCoef,
              d.pfnExtraCoef);
    EXPECT_EQ(server.GetFlyweightManager<Vusk::OccObstCallbackObject>(type)->GetSharedData().pfnOccObst, d.pfnOccObst);
    EXPECT_EQ(server.GetFlyweightManager<Vusk::MicroLinkCallbackObject>(type)->GetSharedData().pfnLink, d.pfnMicroLink);
    EXPECT_EQ(server.GetFlyweightManager<Vusk::SwitchCallbackObject>(type)->GetSharedData().pfnSwitch, d.pfnSwitch);
    EXPECT_EQ(server.GetFlyweightManager<Vusk::MultiLayerParameterCallbackObject>(type)->GetSharedData().pfnParameter,
              d.pfnMultiLayerParameter);
    // Two slots of this one manager stay null while the slot between them takes its default, so
    // the defaults are chosen slot by slot.
    EXPECT_EQ(multitrack->GetSharedData().pfnMttPos, nullptr);
    EXPECT_EQ(multitrack->GetSharedData().pfnMttOccObst, d.pfnMultitrackOccObst);
    EXPECT_EQ(multitrack->GetSharedData().pfnMttRolloff, nullptr);
    EXPECT_EQ(rolloff->GetSharedData().pfnRolloff, nullptr) << "a type's record installs an empty roll-off";

    // What the defaults answer.
    float pitch = 0, pan = 0, volume = 0;
    d.pfnExtraCoef(nullptr, nullptr, 0, pitch, pan, volume);
    EXPECT_EQ(pitch, 1.0f);
    EXPECT_EQ(pan, 64.0f);
    EXPECT_EQ(volume, 1.0f);
    EXPECT_EQ(d.pfnSwitch(nullptr, nullptr, 3), -1);
    EXPECT_EQ(d.pfnMultiLayerParameter(nullptr, nullptr, 12345), 0.0f) << "the project has no such parameter";
    EXPECT_EQ(d.pfnMultiLayerActivationFlag(nullptr, nullptr, 1), 1);
    EXPECT_EQ(d.pfnMicroLink(nullptr, nullptr, nullptr), 1);
    SND_tdstOccObstParam occlusion{};
    occlusion.fObstruction = 0.25f;
    EXPECT_EQ(d.pfnOccObst(nullptr, nullptr, occlusion), 0);
    EXPECT_EQ(occlusion.fObstruction, 0.25f) << "writes nothing";
    SND_tdstMultitrack3DOccObstParam tracks;
    // The struct is dirtied first with a count of 3 and a stray track 77 in entry 4, so the
    // sixteen clean entries below must come from the default callback.
    tracks.ulNbEntries = 3;
    tracks.entries[4].ulTrackId = 77;
    tracks.entries[4].occObst.fObstruction = 0.5f;
    EXPECT_EQ(d.pfnMultitrackOccObst(nullptr, nullptr, tracks), 1);
    EXPECT_EQ(tracks.ulNbEntries, 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(tracks.entries[i].ulTrackId, i);
        EXPECT_EQ(tracks.entries[i].occObst.ulNbOcclusionGroups, 0u);
        EXPECT_EQ(tracks.entries[i].occObst.fObstruction, 0.0f);
    }

    // Registering again swaps the callbacks in the same managers.
    SND_tdstAllRetSoundObject game{};
    game.pfnPosition = &GamePosition;
    game.pfnMultitrackPosition = &GameMttPosition;
    SND_fn_hAddSoundObjectTypeImpl(type, &game, nullptr);
    // Same manager as before, so a pointer fetched earlier sees the new function without being
    // fetched again.
    EXPECT_EQ(server.GetFlyweightManager<Vusk::CPosSpeedCallbackObject>(type), positions);
    EXPECT_EQ(positions->GetSharedData().pfnPosition, &GamePosition);
    EXPECT_EQ(positions->GetSharedData().pfnSpeed, d.pfnSpeed);
    EXPECT_EQ(multitrack->GetSharedData().pfnMttPos, &GameMttPosition);
    // The roll-off is installed by its own call and replaces the empty one in the existing
    // manager.
    SetRetRollOffSoundObjectType(type, &GameRolloff);
    EXPECT_EQ(server.GetFlyweightManager<Vusk::RolloffCallbackObject>(type), rolloff);
    EXPECT_EQ(rolloff->GetSharedData().pfnRolloff, &GameRolloff);
}

int g_listenerReads = 0;
void CountedListenerPosition(void*, void*, SND_tdstVectorFloat& out) {
    ++g_listenerReads;
    out = {4, 5, 6};
}

TEST_F(SoundApi, TheFrameRunsOnlyOnceAProjectIsInitialised) {
    Start();
    // All four listener slots share one counting function, so a pull through any of them is
    // noticed.
    SND_tdstAllRetSoundMicro micros{&CountedListenerPosition, &CountedListenerPosition, &CountedListenerPosition,
                                    &CountedListenerPosition};
    SetRetSoundMicros(&micros);
    // Reset after the callbacks are installed, so reads made while installing them do not count.
    g_listenerReads = 0;
    SND_fn_vSynchroSound();
    EXPECT_EQ(g_listenerReads, 0) << "no project: the frame changes nothing";

    // The test raises the flag itself and loads no project; the flag alone opens the frame.
    Repository().m_lProjectInitialised.store(1);
    SND_fn_vSynchroSound();
    EXPECT_GT(g_listenerReads, 0) << "the frame pulled the listener before the post returned";
    _MicroParam p{};
    GetMicroParam(g_microsSound.pHead, &p);
    // The callback writes (4, 5, 6), so a z of 6 shows that the pulled value was stored in the
    // listener and not just asked for.
    EXPECT_EQ(p.stPosition.z, 6.0f);
    // Put back before TearDown stops the engine, as there is no project to end.
    Repository().m_lProjectInitialised.store(0);
}

TEST(SoundApiUnits, FortyFourStaticPoolsInTheirSizes) {
    uint32_t sizes[3] = {0, 0, 0};  // 64, 65, 32
    for (const StaticPoolInfo& pool : g_astStaticPools) {
        // The last counter takes each size that is neither 64 nor 65, so the check below is what
        // proves that its one pool holds 32.
        sizes[pool.count == 64 ? 0 : pool.count == 65 ? 1 : 2] += 1;
        EXPECT_TRUE(pool.count == 64 || pool.count == 65 || pool.count == 32) << pool.name;
    }
    EXPECT_EQ(sizes[0], 31u);
    EXPECT_EQ(sizes[1], 12u);
    EXPECT_EQ(sizes[2], 1u);
    EXPECT_STREQ(g_astStaticPools[0].name, "SendSoundRequestCommand_POOLS");
    // The one pool of 32, checked by place because the table's order is the order of construction.
    EXPECT_STREQ(g_astStaticPools[20].name, "LoadUnloadPackageCommand_POOLS");
}

// A public call on another thread waits while this one holds the lock, also
// after an inner, nested hold has ended.
TEST_F(SoundApi, ThePublicInterfaceLockIsRecursiveAndHeldAgainstOtherThreads) {
    Start();
    // Starts as true, so the test passes only if the other thread really ran and was refused.
    bool otherGotIt = true;
    {
        const VuskApiAutoLock outer;
        ASSERT_TRUE(outer.Locked());
        {
            const VuskApiAutoLock inner;
            EXPECT_TRUE(inner.Locked()) << "the holder takes it again";
        }
        std::thread other([&] {
            // TryLock gives up at once where Lock would wait for this thread, which is itself
            // waiting in join.
            otherGotIt = g_ApiLock.TryLock();
            if (otherGotIt) g_ApiLock.Unlock();
        });
        // Joined inside the outer hold, so the attempt is sure to fall while the lock is still
        // taken.
        other.join();
    }
    EXPECT_FALSE(otherGotIt);

    bool afterRelease = false;
    // The same attempt after the release must succeed, which shows that the refusal came from the
    // hold and that both nested holds were given back.
    std::thread other([&] {
        afterRelease = g_ApiLock.TryLock();
        if (afterRelease) g_ApiLock.Unlock();
    });
    other.join();
    EXPECT_TRUE(afterRelease);
}

}  // namespace apitest
