// The command classes no public call posts: every class of the pool table
// owns its registered pool, and each one does its work, or refuses, when a
// caller pushes it as a public call would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "sound/api/snd_api.h"
#include "sound/api/snd_client_buffer.h"
#include "sound/api/snd_commands_ext.h"
#include "sound/api/snd_control.h"
#include "sound/api/snd_engine_state.h"
#include "sound/api/snd_static_pools.h"
#include "sound/base/snd_repository.h"
#include "sound/base/tests/snd_test_support.h"
#include "sound/commands/snd_async_scheduler.h"
#include "sound/commands/snd_atomic_command.h"
#include "sound/commands/snd_package_command.h"
#include "sound/dsp/snd_output.h"
#include "sound/playback/snd_callback_server.h"
#include "sound/playback/snd_sound_manager.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace cmdexttest {

using namespace Vusk::Private;
using VuskPlus::Private::IsEventValidFor3DMTTFollowerCommand;

// Turns a plain number into an opaque key. The tests never read through these pointers, so the
// numbers only have to differ where two things must be told apart.
void* Handle(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Brings the engine up for one test with a clock that moves only when a test advances it and with
// no output thread. What a test sees therefore comes from its own calls and not from timing.
class CommandsExt : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        OSSetClockMode(OSClockMode::Manual, 0);
        // The switch is cleared before SND_fn_eInitSound, because clearing it later could not hold
        // back a thread that had already been started.
        SND_g_OutputHostConfig.bStartThread = false;
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous}));
        const _SND_tdstInitStruct init{0, 0, 1};
        // This call answers 1 when it succeeds, the reverse of PushPublicCommand, where 0 means
        // carried out and 1 means refused.
        ASSERT_EQ(SND_fn_eInitSound(&init), 1);
    }
    // Undoes SetUp with the engine going first, while the configuration and clock it was started
    // with are still in place. Both are globals that outlive the fixture, so they are put back for
    // whichever test runs next.
    void TearDown() override {
        SND_fn_vDesInitSound();
        SND_g_OutputHostConfig = {};
        OSSetClockMode(OSClockMode::Real);
        SoundBaseTest::TearDown();
    }
};

// Pairs what the table promises (ringSlots) with what the pool itself reports (ringSize). The
// address serves as the pool's identity, both in the collector and against the other rows.
struct PoolRow {
    const BaseStaticPoolInterface* pool;
    uint32_t ringSlots;
    uint32_t ringSize;
};
// The pool is taken by reference so that the stored address is that of the class's own static pool
// and not of a copy. Converting it to the common base lets pools of different types share one
// array.
template <class P>
PoolRow Row(const P& pool, uint32_t ringSlots) {
    return {&pool, ringSlots, pool.GetRingSize()};
}

// The 46 classes of the pool table, in its order, with the table's ring
// sizes: each class's own pool, registered with the collector.
TEST(SoundStaticPools, EveryClassOfTheTableOwnsARegisteredPoolOfItsSize) {
    // The order of these rows matters: the registration check at the end picks rows by their
    // index, so a row inserted or moved here shifts the indices listed there.
    const PoolRow rows[] = {
        Row(PublicCommand<IsEventValidFor3DMTTFollowerCommand>::PoolInstance, 128),
        Row(VuskAsyncScheduler::SynchronizeCommand::PoolInstance, 128),
        Row(PublicCommand<SendSoundRequestCommand>::PoolInstance, 64),
        Row(PublicCommand<UpdateCommand>::PoolInstance, 64),
        Row(LoadAtomicObjectCommand::PoolInstance, 64),
        Row(UnloadAtomicObjectCommand::PoolInstance, 64),
        Row(PrefetchAtomicObjectCommand::PoolInstance, 64),
        Row(PublicCommand<KillSoundObjectCommand>::PoolInstance, 64),
        Row(PublicCommand<PauseRequestCommand>::PoolInstance, 64),
        Row(PublicCommand<ResumeRequestCommand>::PoolInstance, 64),
        Row(PublicCommand<KillRequestCommand>::PoolInstance, 64),
        Row(PublicCommand<ChangeVolumeRequestCommand>::PoolInstance, 64),
        Row(PublicCommand<AddSoundObjectTypeCommand>::PoolInstance, 128),
        Row(PublicCommand<PauseObjectTypeCommand>::PoolInstance, 128),
        Row(PublicCommand<ResumeObjectTypeCommand>::PoolInstance, 128),
        Row(PublicCommand<ChangeVolumeObjectTypeCommand>::PoolInstance, 128),
        Row(PublicCommand<SetSoundEffectCommand>::PoolInstance, 64),
        Row(PublicCommand<SetRetSoundMicrosCommand>::PoolInstance, 128),
        Row(PublicCommand<SetRetInfoSoundObjectTypeCommand>::PoolInstance, 128),
        Row(PublicCommand<SetRetSoundObjectTypeCommand>::PoolInstance, 128),
        Row(PublicCommand<SetRetRolloffSoundObjectTypeCommand>::PoolInstance, 128),
        Row(RegisterAtomicObjectLoadedCallbackCommand::PoolInstance, 64),
        Row(LoadUnloadPackageCommand::PoolInstance, 32),
        Row(PublicCommand<GetInaudibleDistanceCommand>::PoolInstance, 64),
        Row(ForceFullAtomicPrefetchCommand::PoolInstance, 64),
        Row(ModifyObjectRefCountCommand::PoolInstance, 64),
        Row(PublicCommand<NotifySoundObjectDestructionOnAllType>::PoolInstance, 64),
        Row(PublicCommand<UnmarkObjectAsNonDynamicCommand>::PoolInstance, 64),
        Row(PublicCommand<ChangeVolumeMTTChannelTrackCommand>::PoolInstance, 64),
        Row(PublicCommand<SetRetUserBusCallBackCommand>::PoolInstance, 128),
        Row(PublicCommand<RegisterWaveMarkerCallbackCommand>::PoolInstance, 64),
        Row(PublicCommand<SetDynamicRequestCommand>::PoolInstance, 64),
        Row(PublicCommand<SetEffectStateCommand>::PoolInstance, 64),
        Row(PublicCommand<SetEffectParamCommand>::PoolInstance, 64),
        Row(PublicCommand<SetEffectChainCommand>::PoolInstance, 64),
        Row(PublicCommand<RegisterSampleResourceCallbackCommand>::PoolInstance, 64),
        Row(PublicCommand<RegisterDeadSoundRequestCallbackCommand>::PoolInstance, 128),
        Row(PublicCommand<CreateClientBufferCommand>::PoolInstance, 64),
        Row(PublicCommand<DestroyClientBufferCommand>::PoolInstance, 64),
        Row(PublicCommand<PauseClientBufferCommand>::PoolInstance, 64),
        Row(PublicCommand<ResumeClientBufferCommand>::PoolInstance, 64),
        Row(PublicCommand<SetParamClientBufferCommand>::PoolInstance, 64),
        Row(PublicCommand<QueueDataClientBufferCommand>::PoolInstance, 64),
        Row(PublicCommand<FlushQueueClientBufferCommand>::PoolInstance, 64),
        Row(PublicCommand<SetRetSynthSoundObjectTypeCommand>::PoolInstance, 128),
        Row(PublicCommand<SetRetSoundWiimoteSpeakerCommand>::PoolInstance, 128),
    };
    static_assert(std::size(rows) == 46);
    const StaticPoolCollector& collector = StaticPoolCollector::Instance();
    // One entry is pushed for each row in row order, so places[i] is the collector position of
    // rows[i].
    std::vector<uint32_t> places;
    for (const PoolRow& row : rows) {
        // Since row is a reference into the array, subtracting the array's start gives its index,
        // and adding 1 gives the row number counted from one.
        SCOPED_TRACE(testing::Message() << "row " << (&row - rows) + 1);
        EXPECT_EQ(row.ringSize, row.ringSlots);
        // The scan goes on after a match so that a pool registered twice shows up as found == 2. A
        // pool that is missing leaves place at 0.
        uint32_t found = 0, place = 0;
        for (uint32_t i = 0; i < collector.GetCount(); ++i) {
            if (collector.GetPool(i) == row.pool) {
                ++found;
                place = i;
            }
        }
        EXPECT_EQ(found, 1u) << "registered once";
        places.push_back(place);
        // Compares addresses across all pairs of rows. Two classes sharing one pool would both
        // pass the registration check above and be caught only here.
        for (const PoolRow& other : rows) {
            if (&other != &row) {
                EXPECT_NE(other.pool, row.pool) << "a pool of its own";
            }
        }
    }
    // The rows this interface defines register in the table's order.
    uint32_t previous = 0;
    // These are zero-based indices into rows: 2 is SendSoundRequestCommand, reported as row 3, and
    // 45 is SetRetSoundWiimoteSpeakerCommand, reported as row 46.
    for (const size_t i : {2u, 3u, 7u, 8u, 12u, 16u, 19u, 23u, 26u, 29u, 34u, 37u, 43u, 45u}) {
        SCOPED_TRACE(testing::Message() << "row " << i + 1);
        // Strictly greater still allows other pools to register in between. As previous starts at
        // 0, the first row checked must not sit at position 0, so at least one pool has to
        // register ahead of it.
        EXPECT_GT(places[i], previous);
        previous = places[i];
    }
}

// A command's storage comes from its own class's ring once the engine runs.
TEST_F(CommandsExt, EachClassTakesItsStorageFromItsOwnRing) {
    // Only raw storage is taken and no command is constructed in it, which is why it can go back
    // through FreeStorage without a destructor call.
    void* chain = SetEffectChainCommand::Allocate();
    void* create = CreateClientBufferCommand::Allocate();
    void* prefetch = PrefetchAtomicObjectCommand::Allocate();
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(create, nullptr);
    ASSERT_NE(prefetch, nullptr);
    EXPECT_TRUE(PublicCommand<SetEffectChainCommand>::PoolInstance.IsRingRecord(chain));
    EXPECT_TRUE(PublicCommand<CreateClientBufferCommand>::PoolInstance.IsRingRecord(create));
    // The negative check gives the positive ones their meaning: a ring that claimed any pointer as
    // its own would pass those but fail here.
    EXPECT_FALSE(PublicCommand<CreateClientBufferCommand>::PoolInstance.IsRingRecord(chain));
    EXPECT_TRUE(PrefetchAtomicObjectCommand::PoolInstance.IsRingRecord(prefetch));
    // Each block returns to the pool it came from, so the engine shuts down with none of this
    // storage still taken.
    PublicCommand<SetEffectChainCommand>::PoolInstance.FreeStorage(chain);
    PublicCommand<CreateClientBufferCommand>::PoolInstance.FreeStorage(create);
    PrefetchAtomicObjectCommand::PoolInstance.FreeStorage(prefetch);
}

// The chain of a type is replaced whole; one effect's state and parameters
// change its settings and mark that effect for the sounds' next update.
TEST_F(CommandsExt, ATypesEffectChainStateAndParametersReachItsRecord) {
    // The two effects carry different ids, 3 and 5, so that the check on Inits[1] below can tell
    // whether the order of the chain was kept.
    VUSKFXINIT inits[2] = {{3, nullptr}, {5, nullptr}};
    VUSKFXINIT* chain[2] = {&inits[0], &inits[1]};
    // The null type is the engine's default type. It has a record without being added first, so
    // the order is accepted straight after the start.
    EXPECT_EQ(PushPublicCommand<SetEffectChainCommand>(nullptr, chain, 2u), 0);
    VUSKFXCHAININFO* info = GetVuskFXChainInfo(nullptr);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->Inits.Size(), 2u);
    EXPECT_EQ(info->Inits[1]->ulId, 5u);
    EXPECT_EQ(info->Infos.Size(), 2u);
    // A replaced chain is noted here as a whole, while changes to a single effect are noted as
    // bits in aulSettingsChanged.
    EXPECT_EQ(info->ulChainChanged, 1u);

    EXPECT_EQ(PushPublicCommand<SetEffectStateCommand>(nullptr, 1u, uint8_t{1}), 0);
    EXPECT_EQ(info->Infos[1].ucState, 1);
    EXPECT_EQ(info->Infos[0].ucState, 0);
    // Each effect owns the bit of its index in the chain: effect 1 gives 1 << 1 = 2, and effect 0
    // would give 1.
    EXPECT_EQ(info->aulSettingsChanged[0], 1u << 1);
    // The value travels with a tag for its type, and AsFloat reads it back below. 0.5 has an exact
    // binary form, so comparing for equality is sound.
    const VUSKFXPARAMINFO gain{SND_C_EffectParamFloat, VUSKFXPARAM::Float(0.5f)};
    EXPECT_EQ(PushPublicCommand<SetEffectParamCommand>(nullptr, 0u, uint8_t{2}, gain), 0);
    ASSERT_NE(info->Infos[0].FindParam(2), nullptr);
    EXPECT_EQ(info->Infos[0].FindParam(2)->stValue.AsFloat(), 0.5f);
    // The marks add up: bit 1 from the state change is still set when the parameter change adds
    // bit 0, which makes 2 | 1 = 3.
    EXPECT_EQ(info->aulSettingsChanged[0], (1u << 1) | 1u);

    // Outside the chain or the table: refused, and nothing changes.
    EXPECT_EQ(PushPublicCommand<SetEffectStateCommand>(nullptr, 2u, uint8_t{1}), 1);
    // Effect index 0 would be valid in the default type's chain, so this refusal comes from the
    // type alone, as 0x99 was never added.
    EXPECT_EQ(PushPublicCommand<SetEffectStateCommand>(Handle(0x99), 0u, uint8_t{1}), 1);
    EXPECT_EQ(PushPublicCommand<SetEffectChainCommand>(Handle(0x99), chain, 1u), 1);
    // Still 3, as before the refused orders: none of them set a further bit.
    EXPECT_EQ(info->aulSettingsChanged[0], (1u << 1) | 1u);
}

// Client-buffer voices are named by their handle: made once, given their
// parameters, published by the frame, and gone with their destruction.
TEST_F(CommandsExt, ClientBufferVoicesAreMadeSetAndDestroyedByTheirHandle) {
    void* buffer = Handle(0x4400);
    EXPECT_EQ(PushPublicCommand<CreateClientBufferCommand>(nullptr, buffer), 0);
    EXPECT_EQ(PushPublicCommand<CreateClientBufferCommand>(nullptr, buffer), 1) << "one voice per handle";
    ClientBufferVoiceList* list = ClientBufferVoiceList::Peek();
    ASSERT_NE(list, nullptr);
    // This raw pointer is good only until the destroy order below. The checks after that order go
    // through the list and the repository instead.
    ClientBufferVoice* voice = list->m_Voices.pHead;
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->pNext, nullptr);
    EXPECT_EQ(voice->GetClientBuffer(), buffer);
    // Creation names a handle but queues no data, so the voice has no buffer id yet.
    EXPECT_EQ(voice->GetBufferId(), ClientBufferVoice::kNoBuffer);
    // A voice is recorded in two places, the voice list and the repository's table. Creation has
    // to fill both and destruction has to clear both, and the end of the test checks that.
    EXPECT_TRUE(Vusk::TheRepository()->m_ClientBuffers.DoesEntryExist(buffer));

    // The second and third values come back as fVolume and ucPan below.
    const SND_tdstClientBufferParam param{0.5f, -12.0f, 20};
    EXPECT_EQ(PushPublicCommand<SetParamClientBufferCommand>(buffer, param), 0);
    EXPECT_EQ(voice->GetLastParam().fVolume, -12.0f);
    EXPECT_EQ(voice->GetLastParam().ucPan, 20);
    EXPECT_EQ(PushPublicCommand<SetParamClientBufferCommand>(Handle(0x4401), param), 1) << "no such voice";

    EXPECT_EQ(PushPublicCommand<DestroyClientBufferCommand>(buffer), 0);
    EXPECT_EQ(list->m_Voices.pHead, nullptr);
    EXPECT_FALSE(Vusk::TheRepository()->m_ClientBuffers.DoesEntryExist(buffer));
    // The first destruction removed the handle, so a second one finds no voice and is refused just
    // like an unknown handle.
    EXPECT_EQ(PushPublicCommand<DestroyClientBufferCommand>(buffer), 1);
}

// Filled by a plain function pointer that receives no context argument, hence a global. It
// survives from test to test, so its user clears it first.
std::vector<SND_tdstDeadSoundRequestInfoOccurence> g_dead;
void CollectDead(uint32_t count, const SND_tdstDeadSoundRequestInfoOccurence* records) {
    // Copies the records out, so the checks after the frame do not depend on the caller's array
    // outliving the call.
    g_dead.insert(g_dead.end(), records, records + count);
}

// A registered request-ended callback hears of the type's ended requests at
// the next frame; a null registration drops them again.
TEST_F(CommandsExt, ARegisteredRequestEndedCallbackHearsTheFramesEndings) {
    g_dead.clear();
    // This type is not added to the engine here, and the registration is accepted all the same.
    void* type = Handle(7);
    EXPECT_EQ(PushPublicCommand<RegisterDeadSoundRequestCallbackCommand>(type, &CollectDead), 0);
    PostDeadSoundRequest(type, {Handle(1), nullptr, 0x10000003u, 12});
    // Posted for a type without a callback. It carries request 13 instead of 12, so a record
    // delivered to the wrong listener would be recognised.
    PostDeadSoundRequest(Handle(8), {Handle(2), nullptr, 0x10000004u, 13});
    // A frame runs no step until a project counts as initialised, so without this store the posted
    // endings would not be delivered.
    Vusk::TheRepository()->m_lProjectInitialised.store(1);
    SND_fn_vSynchroSound();
    ASSERT_EQ(g_dead.size(), 1u) << "only the registered type's";
    EXPECT_EQ(g_dead[0].lSoundRequest, 12);

    EXPECT_EQ(PushPublicCommand<RegisterDeadSoundRequestCallbackCommand>(type, nullptr), 0);
    PostDeadSoundRequest(type, {Handle(1), nullptr, 0x10000003u, 14});
    SND_fn_vSynchroSound();
    // CommandsExt's TearDown does not reset this flag, so the test lowers it itself before the
    // engine goes down.
    Vusk::TheRepository()->m_lProjectInitialised.store(0);
    // The one record left is the ending delivered by the first frame; request 14, posted after the
    // null registration, added nothing.
    EXPECT_EQ(g_dead.size(), 1u);
}

unsigned long g_busSpeaker = 0;
// Saves the speaker it was given and writes a known position, so a test can see both that the
// argument arrived and that the result went back to the caller.
void UserBus(void*, void*, unsigned long speaker, SND_tdstVectorFloat& position) {
    g_busSpeaker = speaker;
    position.x = 9.0f;
}

// The registrations of a whole callback table, the user bus and the lifted
// non-dynamic mark reach the engine's state.
TEST_F(CommandsExt, RegistrationsReachTheCallbackServerAndTheSoundManager) {
    Vusk::CallbackServer& server = *Vusk::TheCallbackServer();
    void* type = Handle(5);
    // The type is added under a number chosen here. The manager looked up for it below is
    // dereferenced directly, so the type has to exist by then.
    SND_fn_hAddSoundObjectTypeImpl(type, nullptr, nullptr);
    // Starts from the default table and replaces one entry, so the speed callback is the one that
    // tells this table from the defaults.
    SND_tdstAllRetSoundObject game = g_astTypeObjectSoundInfosDefault;
    game.pfnSpeed = [](void*, void*, SND_tdstVectorFloat& out) { out = {1, 2, 3}; };
    EXPECT_EQ(PushPublicCommand<SetRetSoundObjectTypeCommand>(type, game), 0);
    EXPECT_EQ(server.GetFlyweightManager<Vusk::CPosSpeedCallbackObject>(type)->GetSharedData().pfnSpeed,
              game.pfnSpeed);

    // The mark is set directly on the server, so that the command under test is the only thing
    // that can lift it.
    server.MarkAsNonDynamic(type, Handle(0x30), true);
    EXPECT_EQ(PushPublicCommand<UnmarkObjectAsNonDynamicCommand>(type, Handle(0x30)), 0);
    EXPECT_FALSE(server.IsMarkedAsNonDynamic(type, Handle(0x30)));

    ASSERT_TRUE(SndManager::HasInstance());
    EXPECT_EQ(PushPublicCommand<SetRetUserBusCallBackCommand>(&UserBus), 0);
    SND_tdstVectorFloat position{};
    SndManager::Instance()->CallUserBusCallback(nullptr, nullptr, 3, position);
    EXPECT_EQ(g_busSpeaker, 3u);
    EXPECT_EQ(position.x, 9.0f);
    EXPECT_EQ(PushPublicCommand<SetRetUserBusCallBackCommand>(nullptr), 0);
    // Zeroed again so that a bus callback still in place would be noticed: it would write 9.0 over
    // this.
    position.x = 0.0f;
    SndManager::Instance()->CallUserBusCallback(nullptr, nullptr, 4, position);
    EXPECT_EQ(position.x, 0.0f) << "removed";
}

// What this engine does not do is refused, and leaves the caller's answer
// as it was (the follower's answer is "no").
TEST_F(CommandsExt, OrdersThisEngineDoesNotCarryOutAreRefused) {
    // Both start at values no command would produce by chance. After the refusals 7.0 must be
    // untouched, while 5 must have become 0.
    float distance = 7.0f;
    int32_t valid = 5;
    // The pushes run in order while this array is being initialised, so all the orders have been
    // given before the loop looks at the first answer.
    struct {
        const char* what;
        int32_t answer;
    } rows[] = {
        {"inaudible distance", PushPublicCommand<GetInaudibleDistanceCommand>(0x10000001u, &distance)},
        {"follower", PushPublicCommand<IsEventValidFor3DMTTFollowerCommand>(0x10000001u, &valid)},
        {"pause buffer", PushPublicCommand<PauseClientBufferCommand>(Handle(1), nullptr, 0u)},
        {"resume buffer", PushPublicCommand<ResumeClientBufferCommand>(Handle(1), nullptr, 0u)},
        {"queue data", PushPublicCommand<QueueDataClientBufferCommand>(Handle(1), &distance, 4u)},
        {"flush queue", PushPublicCommand<FlushQueueClientBufferCommand>(Handle(1), nullptr, 0u)},
        {"prefetch", PushPublicCommand<PrefetchAtomicObjectCommand>(0x20u)},
        {"full prefetch", PushPublicCommand<ForceFullAtomicPrefetchCommand>(0x20u)},
        {"loaded callback", PushPublicCommand<RegisterAtomicObjectLoadedCallbackCommand>(0x20u)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.answer, 1);
    }
    EXPECT_EQ(distance, 7.0f);
    // The follower command is refused like the others, yet it still writes its answer: 5 has
    // become 0, meaning no.
    EXPECT_EQ(valid, 0);
}

// A looping, positioned tone behind two play events (one reading its game
// data once, one every frame), played on game objects of the default type
// and of a type whose position callback counts its calls.
class CommandsOnSounds : public CommandsExt {
protected:
    // The two events differ only in their id and in the dynamic flag set in SetUp, so a difference
    // between their sounds comes from that flag.
    static constexpr uint32_t kOnce = 0x100000E1, kEveryFrame = 0x100000E2;
    static constexpr uint32_t kResource = 0x200000E1, kData = 0x300000E1;
    // Static because the callback that raises it is a captureless lambda turned into a function
    // pointer, which cannot reach the fixture object.
    static inline int s_positionsAsked = 0;

    // Builds from the bottom up: the engine, the sample's data and resource, the events that name
    // the resource, the counting type, and last the flag that lets requests start.
    void SetUp() override {
        CommandsExt::SetUp();
        namespace W = SndPackageWriter;
        W::SampleImages images;
        std::string error;
        ASSERT_TRUE(W::BuildSample(sndtest::LoopingTone(kResource, kData), &images, &error)) << error;
        Load(kData, images.data);
        Load(kResource, images.resource);
        for (const uint32_t id : {kOnce, kEveryFrame}) {
            W::Event play;
            play.id = id;
            play.resource = kResource;
            play.positioned = true;
            play.dynamic = id == kEveryFrame;
            Load(id, W::EventImage(play));
        }
        // Only the position callback differs from the defaults, so a call counted below is a
        // request for a position.
        SND_tdstAllRetSoundObject counted = g_astTypeObjectSoundInfosDefault;
        counted.pfnPosition = [](void*, void*, SND_tdstVectorFloat& out) {
            ++s_positionsAsked;
            out = {1.0f, 0.0f, 0.0f};
        };
        // A refused addition returns the all-ones handle and not null, so looking up the record on
        // the next line is the check that works.
        m_counted = SND_fn_hAddSoundObjectType(&counted, nullptr);
        ASSERT_NE(FindTypeObjectInfos(m_counted), nullptr);
        // Cleared after the type is added, so neither that step nor an earlier test contributes to
        // the count.
        s_positionsAsked = 0;
        Vusk::TheRepository()->m_lProjectInitialised.store(1);
    }
    // Sounds are stopped before their events and sample are unloaded, and the base fixture takes
    // the engine down last, since the unloads still need it.
    void TearDown() override {
        SND_fn_vKillAllSoundObjectTypesWithFade(0.0f, 0, nullptr, 0);
        Vusk::TheRepository()->m_lProjectInitialised.store(0);
        // The list runs newest first, so the events go before the resource they name and the
        // resource goes before its data.
        for (const uint32_t id : m_loaded) EXPECT_EQ(ObjManager()->UnloadObject(id), SND_C_ResultOk);
        CommandsExt::TearDown();
    }
    void Load(uint32_t id, const std::vector<uint8_t>& image) {
        // A failed load returns before the id is recorded, so TearDown unloads just the objects
        // that were really loaded.
        ASSERT_TRUE(ObjManager()->LoadObject(id, image.data(), static_cast<uint32_t>(image.size()))) << std::hex << id;
        m_loaded.insert(m_loaded.begin(), id);
    }
    // Resolves the id to an event handle and sends the request with no fade. The result is the
    // request's handle, or -1 if it was refused.
    static int32_t Send(uint32_t eventId, void* object, void* type) {
        SNDObjectHandle event;
        SND_GetSoundEventHandleFromId(event, eventId);
        return SND_fn_lSendSoundRequest(object, type, event, 0.0f, 0, 0, nullptr, 0, 1);
    }
    // The game's positions asked over the frames.
    static int PositionsAskedOver(int frames) {
        // Working with the difference leaves out earlier calls, such as the read made when a
        // request starts.
        const int before = s_positionsAsked;
        for (int i = 0; i < frames; ++i) {
            SND_fn_vSynchroSound();
            // The clock is manual, so no time passes between frames unless it is advanced here;
            // four frames cover 64 ms.
            OSAdvanceVirtualClock(OSMillisecondsToTicks(16));
        }
        return s_positionsAsked - before;
    }

    void* m_counted = nullptr;
    std::vector<uint32_t> m_loaded;
};

// A request turned dynamic asks the game for its data every frame; turned
// back, it keeps the values it has and asks no more. Either way it plays on.
TEST_F(CommandsOnSounds, ADynamicRequestReadsTheGameEveryFrameAndAStaticOneDoesNot) {
    const int32_t request = Send(kOnce, Handle(0xA0), m_counted);
    ASSERT_NE(request, -1);
    // Looked up once and used to the end of the test, which holds because this request is never
    // stopped.
    Asso* asso = Asso::GetAssoFromSoundRequest(request);
    ASSERT_NE(asso, nullptr);
    ASSERT_EQ(asso->IsDynamic(), 0);
    EXPECT_EQ(PositionsAskedOver(4), 0) << "read once, at the start";

    EXPECT_EQ(PushPublicCommand<SetDynamicRequestCommand>(request, 1), 0);
    EXPECT_NE(asso->IsDynamic(), 0);
    // At least one question per frame is required; the exact number asked within a frame is left
    // open.
    EXPECT_GE(PositionsAskedOver(4), 4) << "asked every frame";

    EXPECT_EQ(PushPublicCommand<SetDynamicRequestCommand>(request, 0), 0);
    EXPECT_EQ(asso->IsDynamic(), 0);
    EXPECT_EQ(PositionsAskedOver(4), 0);
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(request), 1);

    // A request of an event that reads every frame is turned static too.
    const int32_t everyFrame = Send(kEveryFrame, Handle(0xB0), m_counted);
    ASSERT_NE(everyFrame, -1);
    EXPECT_GE(PositionsAskedOver(2), 2);
    EXPECT_EQ(PushPublicCommand<SetDynamicRequestCommand>(everyFrame, 0), 0);
    EXPECT_EQ(PositionsAskedOver(4), 0);

    // No request, an ended one, one never given: nothing happens, and the
    // order is still carried out (there is nothing to refuse).
    SND_fn_vStopSoundRequestWithFade(everyFrame, 0.0f, 0);
    // In order: the value that means no request, the request stopped just above, and a handle that
    // was never given out.
    for (const int32_t none : {-1, everyFrame, 999}) {
        SCOPED_TRACE(none);
        EXPECT_EQ(PushPublicCommand<SetDynamicRequestCommand>(none, 1), 0);
    }
    EXPECT_EQ(asso->IsDynamic(), 0) << "another request's order never reaches this one";
}

// A game object's destruction stops its sounds at once in every type; the
// other objects' sounds play on.
TEST_F(CommandsOnSounds, AnObjectsDestructionStopsItsSoundsOfEveryTypeAtOnce) {
    void* const gone = Handle(0xA0);
    void* const other = Handle(0xB0);
    // Two objects are crossed with two types, so stopping by object can be told apart from
    // stopping by type. The object that goes has a sound in both types, and so does the one that
    // stays.
    const int32_t defaultType = Send(kOnce, gone, nullptr);
    const int32_t countedType = Send(kEveryFrame, gone, m_counted);
    const int32_t otherObject = Send(kOnce, other, nullptr);
    const int32_t otherInCounted = Send(kOnce, other, m_counted);
    for (const int32_t r : {defaultType, countedType, otherObject, otherInCounted}) ASSERT_NE(r, -1);

    EXPECT_EQ(PushPublicCommand<NotifySoundObjectDestructionOnAllType>(gone), 0);
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(defaultType), 0) << "no fade: gone before the next frame";
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(countedType), 0);
    EXPECT_EQ(Asso::GetAssoFromSoundRequest(countedType), nullptr);
    // The request of the other object in the counting type plays the read-once event and asks
    // nothing. A count above 0 would therefore come from the destroyed object's every-frame
    // request.
    EXPECT_EQ(PositionsAskedOver(2), 0) << "nobody asks the game about the object any more";
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(otherObject), 1);
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(otherInCounted), 1);
    // Four requests were started and two ended, which leaves 2; the engine's total must follow the
    // stops as well.
    EXPECT_EQ(Vusk::TheRepository()->m_lNbLiveSoundRequests.load(), 2);
}

// A track of a multitrack channel the project knows keeps its volume,
// clamped into the engine's range, in the channel's table; the other tracks
// and channels keep theirs, and a track past the table changes nothing.
TEST_F(CommandsExt, ATracksVolumeIsKeptClampedInItsChannelsTable) {
    constexpr uint32_t kChannel = 0x100, kOtherChannel = 0x200;
    auto& volumes = TheProjectSettings()->GetMultitrackChannelVolumeMap();
    // Both entries first: an insertion may move the others.
    ASSERT_NE(volumes.FindOrInsert(kChannel), nullptr);
    ASSERT_NE(volumes.FindOrInsert(kOtherChannel), nullptr);
    Vusk::_tdstMTTrackVolume* stored = volumes.FindOrInsert(kChannel);
    Vusk::_tdstMTTrackVolume* other = volumes.FindOrInsert(kOtherChannel);
    ASSERT_NE(stored, nullptr);
    ASSERT_NE(other, nullptr);
    // The table holds decibels times 65536, limited to -96 to 0. So -6 gives -393216, -120 is
    // raised to -96 and gives -6291456, +6 is lowered to 0, and -0.5 gives -32768.
    struct Case {
        float dB;
        int32_t fixed;
    } cases[] = {{-6.0f, -6 * 65536}, {-120.0f, -96 * 65536}, {+6.0f, 0}, {-0.5f, -32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dB);
        EXPECT_EQ(PushPublicCommand<ChangeVolumeMTTChannelTrackCommand>(kChannel, 3, c.dB, 0.5f, 0), 0);
        // The table holds the full new value as soon as the order returns, without a frame having
        // run.
        EXPECT_EQ(stored->alVolume[3], c.fixed);
    }
    EXPECT_EQ(PushPublicCommand<ChangeVolumeMTTChannelTrackCommand>(kChannel, 0, -12.0f, 0.0f, 0), 0);
    EXPECT_EQ(stored->alVolume[0], -12 * 65536);
    EXPECT_EQ(stored->alVolume[3], -32768) << "track 3 keeps its own";
    // A new entry starts with all its tracks at 0, so a nonzero value in another track, or
    // anywhere in the second channel, would be a stray write.
    for (uint32_t t = 0; t < Vusk::SND_C_MaxTracks; ++t) {
        if (t != 0 && t != 3) {
            EXPECT_EQ(stored->alVolume[t], 0) << t;
        }
        EXPECT_EQ(other->alVolume[t], 0) << "another channel, track " << t;
    }
    // Copied by value: stored points into the live table, and comparing it with itself would prove
    // nothing.
    const Vusk::_tdstMTTrackVolume before = *stored;
    // The two values lie just outside the valid tracks, 0 to SND_C_MaxTracks - 1, one on each
    // side. The order answers 0 even so; it is the table that must stay the same.
    for (const int32_t track : {-1, static_cast<int32_t>(Vusk::SND_C_MaxTracks)}) {
        SCOPED_TRACE(track);
        EXPECT_EQ(PushPublicCommand<ChangeVolumeMTTChannelTrackCommand>(kChannel, track, -3.0f, 0.0f, 0), 0);
    }
    for (uint32_t t = 0; t < Vusk::SND_C_MaxTracks; ++t) EXPECT_EQ(stored->alVolume[t], before.alVolume[t]) << t;
}

// Does nothing, because the tests need only a non-null address to register.
void AnImpact(void*, void*, SND_tdstSynthImpactParam&) {}

// Synthesis callbacks are kept for each type in a table of 32: a type's
// callbacks replace its earlier ones, all-null ones remove the type, and a
// new type is refused while the table is full.
TEST_F(CommandsExt, SynthesisCallbacksAreKeptATypeEachInATableOf32) {
    const SND_tdstSynthCallbacks impact{&AnImpact, nullptr, nullptr};
    // All three members null is the form that removes a type; a table with one callback set, like
    // impact, counts as a registration.
    const SND_tdstSynthCallbacks none{nullptr, nullptr, nullptr};
    // Starts at 1 because Handle(0) would be the null default type. After the loop the 32 places
    // are all taken.
    for (uintptr_t t = 1; t <= 32; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(PushPublicCommand<SetRetSynthSoundObjectTypeCommand>(Handle(t), impact), 0);
    }
    EXPECT_EQ(PushPublicCommand<SetRetSynthSoundObjectTypeCommand>(Handle(33), impact), 1) << "full";
    EXPECT_EQ(PushPublicCommand<SetRetSynthSoundObjectTypeCommand>(Handle(7), impact), 0) << "a known type: replaced";
    EXPECT_EQ(PushPublicCommand<SetRetSynthSoundObjectTypeCommand>(Handle(33), impact), 1) << "replacing took no room";
    // From here the table goes from 32 entries to 31, back to 32 when type 33 moves in, and so has
    // no room left when type 7 returns.
    EXPECT_EQ(PushPublicCommand<SetRetSynthSoundObjectTypeCommand>(Handle(7), none), 0);
    EXPECT_EQ(PushPublicCommand<SetRetSynthSoundObjectTypeCommand>(Handle(33), impact), 0) << "the removal made room";
    EXPECT_EQ(PushPublicCommand<SetRetSynthSoundObjectTypeCommand>(Handle(7), impact), 1) << "full again";
    EXPECT_EQ(PushPublicCommand<SetRetSynthSoundObjectTypeCommand>(Handle(99), none), 0) << "nothing to remove";
}

}  // namespace cmdexttest
