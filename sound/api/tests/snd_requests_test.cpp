// Sound requests through the public interface: their start and its
// refusals, the orders on requests and types, the kills with spared
// requests, the frame's order and the wave-marker notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "sound/api/snd_api.h"
#include "sound/api/snd_commands.h"
#include "sound/api/snd_control.h"
#include "sound/api/snd_requests.h"
#include "sound/base/snd_project.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_timer.h"
#include "sound/base/tests/snd_test_support.h"
#include "sound/dsp/snd_output.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace requesttest {

using namespace Vusk::Private;
namespace W = SndPackageWriter;

void* Handle(uintptr_t n) { return reinterpret_cast<void*>(n); }
// The null handle is the default type. It has an entry from the start, so tests use it without
// adding it.
void* const kType0 = nullptr;
void* const kObjectA = Handle(0xA0);
void* const kObjectB = Handle(0xB0);
// As a signed value this is -2147483647, one above the lowest int32_t; the constant does not fit
// the type unsigned, hence the cast.
constexpr int32_t kOwnValue = static_cast<int32_t>(0x80000001u);

// Only the first two are loaded by the fixture. The third exists to be refused.
constexpr uint32_t kLoop = 0x100000C1, kStop = 0x100000C2, kNeverLoaded = 0x100000C3;
constexpr uint32_t kResource = 0x200000C1, kData = 0x300000C1;

// A running engine with one looping sound, an event that plays it and an event that stops it. The
// counters begin afresh with each test, which is why tests may expect handle 0 for their first
// request.
class SoundRequests : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        OSSetClockMode(OSClockMode::Manual, 0);
        SND_g_OutputHostConfig.bStartThread = false;
        // Captured, so that a test may listen to what the mixer makes.
        ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous, .capture = true}));
        const _SND_tdstInitStruct init{0, 0, 1};
        ASSERT_EQ(SND_fn_eInitSound(&init), 1);
        LoadObjects();
        // Raised once the objects are loaded, because requests are refused while no project is
        // initialised.
        Repository().m_lProjectInitialised.store(1);
    }
    void TearDown() override {
        // The observer is a global hook that SoundFrame installs without a TearDown of its own. It
        // is removed here first, so the shutdown below is not observed.
        g_pfnSynchroStepObserver = nullptr;
        SND_fn_vKillAllSoundObjectTypesWithFade(0.0f, 0, nullptr, 0);
        Repository().m_lProjectInitialised.store(0);
        // Ids are kept newest first, so the stop event goes before the event it names, then the
        // resource, and the data last.
        for (const uint32_t id : m_loaded) EXPECT_EQ(ObjManager()->UnloadObject(id), SND_C_ResultOk);
        SND_fn_vDesInitSound();
        SND_g_OutputHostConfig = {};
        // Sets the output up again without capture, which SetUp had turned on.
        AXHostSetConfig({.clock = AXHostClock::Synchronous});
        OSSetClockMode(OSClockMode::Real);
        SoundBaseTest::TearDown();
    }
    // A looping tone behind a play event, and a stop event for it.
    void LoadObjects() {
        const W::Sample sample = sndtest::LoopingTone(kResource, kData);
        W::SampleImages images;
        std::string error;
        ASSERT_TRUE(W::BuildSample(sample, &images, &error)) << error;
        W::Event loop;
        loop.id = kLoop;
        loop.resource = kResource;
        W::Event stop;
        stop.id = kStop;
        // Kind 2 together with first makes this event stop the sounds of the event named there
        // instead of playing something.
        stop.kind = 2;
        stop.first = kLoop;
        Load(kData, images.data);
        Load(kResource, images.resource);
        Load(kLoop, W::EventImage(loop));
        Load(kStop, W::EventImage(stop));
    }
    void Load(uint32_t id, const W::Bytes& image) {
        ASSERT_TRUE(ObjManager()->LoadObject(id, image.data(), static_cast<uint32_t>(image.size())));
        // Inserted at the front so that TearDown, walking forward, unloads in the reverse of the
        // load order.
        m_loaded.insert(m_loaded.begin(), id);
    }
    static Vusk::VuskRepository& Repository() { return *Vusk::TheRepository(); }
    // The defaults describe the plain case, object A in the default type with flag 1, so a test
    // spells out just what it varies.
    static int32_t Send(uint32_t eventId, void* object = kObjectA, void* type = kType0, uint32_t flags = 1) {
        SNDObjectHandle event;
        SND_GetSoundEventHandleFromId(event, eventId);
        return SND_fn_lSendSoundRequest(object, type, event, 0.0f, 0, 0x123, nullptr, kOwnValue, flags);
    }
    // The same request is counted in three places: over the whole engine, for its type, and for
    // its pair of type and object. The comparison operator lets a test check all three at once.
    struct Counts {
        int32_t live, type, pair;
        bool operator==(const Counts&) const = default;
    };
    static Counts CountsOf(void* object, void* type) {
        Vusk::ObjectTypeData t;
        Vusk::GameObjectData g;
        // Get answers 0 when it finds an entry. A pair without requests may have none, and its
        // count is then taken as 0 instead of reading g, which was not filled.
        const bool hasPair = Repository().m_GameObjects.Get(type, object, g) == 0;
        EXPECT_EQ(Repository().m_ObjectTypes.Get(type, t), 0);
        return {Repository().m_lNbLiveSoundRequests.load(), t.lRequestCount, hasPair ? g.lRequestCount : 0};
    }
    // Each round runs one frame and then moves the manual clock by 16 ms, so n frames stand for n
    // x 16 ms of fades.
    static void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            SND_fn_vSynchroSound();
            OSAdvanceVirtualClock(OSMillisecondsToTicks(16));
        }
    }

    std::vector<uint32_t> m_loaded;
};

TEST_F(SoundRequests, ALoadedEventGivesTheFirstHandleAndCountsTheRequest) {
    const Counts before = CountsOf(kObjectA, kType0);
    const int32_t request = Send(kLoop);
    EXPECT_EQ(request, 0) << "handles count from 0";
    // The pair had no entry before, so its count is given outright as 1, while the other two are
    // compared with what they were.
    EXPECT_EQ(CountsOf(kObjectA, kType0), (Counts{before.live + 1, before.type + 1, 1}));
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(request), 1);
    Asso* asso = Asso::GetAssoFromSoundRequest(request);
    ASSERT_NE(asso, nullptr);
    EXPECT_EQ(asso->m_ulRequestFlags, 1u);
    Vusk::ObjectTypeData type;
    ASSERT_EQ(Repository().m_ObjectTypes.Get(kType0, type), 0);
    EXPECT_EQ(type.ulLastEventId, kLoop) << "the type remembers its last event";
    EXPECT_EQ(Send(kLoop, kObjectB), 1) << "the next handle";
}

TEST_F(SoundRequests, ARefusedRequestRestoresEveryCountAndUsesUpItsHandle) {
    void* const unregisteredType = Handle(7);
    // Each case spoils one condition and leaves the others valid, so the refusal can be put down
    // to that condition.
    struct Case {
        const char* why;
        uint32_t event;
        void* type;
        bool project;
    } cases[] = {
        {"an event that was never loaded", kNeverLoaded, kType0, true},
        {"a resource, not an event", kResource, kType0, true},
        {"a type without an entry in the table", kLoop, unregisteredType, true},
        {"no project initialised", kLoop, kType0, false},
    };
    // Follows the handle that each refused attempt uses up: the four cases take 0 to 3, and the
    // accepted request at the end gets 4.
    int32_t handle = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Repository().m_lProjectInitialised.store(c.project ? 1 : 0);
        const int32_t live = Repository().m_lNbLiveSoundRequests.load();
        // Zeroed because the unregistered type has nothing to read; before and after then compare
        // as 0 and 0.
        Vusk::ObjectTypeData before{};
        const bool typeKnown = Repository().m_ObjectTypes.Get(c.type, before) == 0;
        EXPECT_EQ(Send(c.event, kObjectA, c.type), -1);
        EXPECT_EQ(Repository().m_lNbLiveSoundRequests.load(), live);
        Vusk::ObjectTypeData after{};
        EXPECT_EQ(Repository().m_ObjectTypes.Get(c.type, after) == 0, typeKnown);
        EXPECT_EQ(after.lRequestCount, before.lRequestCount);
        Vusk::GameObjectData pair;
        EXPECT_NE(Repository().m_GameObjects.Get(c.type, kObjectA, pair), 0) << "the pair is gone again";
        EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(handle), 0);
        // -2.0 is the answer for a request that ended. A handle not given out yet reads -1.0, so a
        // refused attempt counts as ended, not as unknown.
        EXPECT_EQ(SND_fn_fGetPosSoundRequest(handle), -2.0f) << "reads as ended";
        ++handle;
    }
    // The last case left the project flag at 0, which would refuse the request below as well.
    Repository().m_lProjectInitialised.store(1);
    EXPECT_EQ(Send(kLoop), handle) << "each refusal used up its handle";
}

TEST_F(SoundRequests, AnEventThatActsAtOnceGivesItsHandleAndNoAssociation) {
    const int32_t playing = Send(kLoop);
    const Counts before = CountsOf(kObjectA, kType0);
    const int32_t stop = Send(kStop);
    EXPECT_EQ(stop, playing + 1);
    EXPECT_EQ(Asso::GetAssoFromSoundRequest(stop), nullptr);
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(stop), 0) << "its registration went at once";
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(playing), 0) << "the stop event stopped the sound at once";
    // Two changes meet here: the stop event's own request is counted and released again, and the
    // loop it stopped is taken off, so the total falls by one.
    EXPECT_EQ(CountsOf(kObjectA, kType0).live, before.live - 1);
}

TEST_F(SoundRequests, ThePositionIsNotStartedOnlyWhenTheFlagAsksForIt) {
    const int32_t unflagged = Send(kLoop, kObjectA, kType0, 0);
    float position = 0.0f;
    // Answers 0 because the request has an entry, which sets it apart from the two lookups below
    // that give -1.0 without one.
    ASSERT_EQ(Repository().m_SoundRequests.GetPos(unflagged, position), 0);
    EXPECT_EQ(position, -1.0f) << "-3.0 stored, read as not started";
    EXPECT_EQ(SND_fn_fGetPosSoundRequest(-1), -1.0f);
    EXPECT_EQ(SND_fn_fGetPosSoundRequest(100), -1.0f) << "a handle not given out yet";
}

TEST_F(SoundRequests, AStopWithoutAFadeIsImmediateAndAFadeWaitsForItsEnd) {
    const int32_t atOnce = Send(kLoop, kObjectA);
    const int32_t faded = Send(kLoop, kObjectB);
    SND_fn_vStopSoundRequestWithFade(atOnce, 0.0f, 0);
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(atOnce), 0);
    EXPECT_EQ(Asso::GetAssoFromSoundRequest(atOnce), nullptr);
    SND_fn_vStopSoundRequestWithFade(faded, 0.5f, 0);
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(faded), 1) << "fading out";
    Frames(10);
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(faded), 1) << "a sixth of a second into half a second";
    // Together with the first ten frames this makes 50 x 16 = 800 ms, past the 500 ms fade; the
    // earlier check came at 160 ms.
    Frames(40);
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(faded), 0);
    // Orders for requests that ended or never were change nothing.
    SND_fn_vStopSoundRequestWithFade(faded, 0.0f, 0);
    SND_fn_vPauseSoundRequest(999, 0.0f, 0);
    SND_fn_vChangeVolumeSoundRequest(-1, -6.0f, 0.0f, 0);
}

TEST_F(SoundRequests, AKillSparesTheListedRequestsOfTheObjectOnly) {
    // The first two requests of a fresh engine, so their handles are 0 and 1; the one to be killed
    // gets 2.
    int32_t spared[] = {Send(kLoop, kObjectA), Send(kLoop, kObjectA)};
    const int32_t killed = Send(kLoop, kObjectA);
    const int32_t otherObject = Send(kLoop, kObjectB);
    SND_fn_vKillSoundObject(kObjectA, kType0, spared, 2);
    // If the command read the caller's array later, it would now spare request 2 and stop 0 and 1,
    // the opposite of what is checked below.
    spared[0] = spared[1] = killed;  // the command keeps its own copy
    Frames(1);
    // Written as plain numbers because the array that held these handles has just been
    // overwritten.
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(0), 1);
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(1), 1);
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(killed), 0) << "stopped at once";
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(otherObject), 1);

    SND_fn_vKillAllSoundObjectTypesWithFade(0.0f, 0, nullptr, 0);
    EXPECT_EQ(Asso::m_AssociationList.m_lCount, 0);
    EXPECT_EQ(Repository().m_lNbLiveSoundRequests.load(), 0);
}

TEST_F(SoundRequests, RequestOrdersReachTheAssociationWithClampedVolumes) {
    const int32_t request = Send(kLoop);
    Asso* asso = Asso::GetAssoFromSoundRequest(request);
    ASSERT_NE(asso, nullptr);
    // Decibels are held times 65536 and limited to -96 to 0: +6 becomes 0, -120 becomes -96 x
    // 65536 = -6291456, and -6 becomes -393216.
    struct Case {
        float dB;
        SndReal fixed;
    } cases[] = {{+6.0f, 0}, {-120.0f, -96 * 65536}, {-6.0f, -393216}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dB);
        SND_fn_vChangeVolumeSoundRequest(request, c.dB, 0.0f, 0);
        EXPECT_EQ(asso->GetVolume(SND_VOLUME_FINAL), c.fixed);
    }
    SND_fn_vPauseSoundRequest(request, 0.0f, 0);
    // This is a count, and pauses of the request and of its type both raise it. Each pause is
    // taken back before the next, so it goes 1, 0, 1, 0.
    EXPECT_EQ(asso->m_lPauseCount, 1);
    SND_fn_vResumeSoundRequest(request, 0.0f, 0);
    EXPECT_EQ(asso->m_lPauseCount, 0);
    SND_fn_vPauseSoundObjectTypeWithFade(kType0, 0.0f, 0);
    EXPECT_EQ(asso->m_lPauseCount, 1) << "the type's pause reaches its sounds";
    SND_fn_vResumeSoundObjectTypeWithFade(kType0, 0.0f, 0);
    EXPECT_EQ(asso->m_lPauseCount, 0);
}

// A change-volume event naming a track changes that track of a multitrack
// channel, kept in the project's channel table; the other tracks keep
// theirs.
TEST_F(SoundRequests, AChangeVolumeEventOfATrackKeepsItInTheChannelsTable) {
    constexpr uint32_t kChannel = 0x100;
    // Creates the channel's entry first, since the change is kept in a channel the table already
    // knows.
    Vusk::_tdstMTTrackVolume* stored = TheProjectSettings()->GetMultitrackChannelVolumeMap().FindOrInsert(kChannel);
    ASSERT_NE(stored, nullptr);
    // The event is put together word by word. The indices are byte offsets divided by 4: the
    // volume at 12 is word 3, the track at 24 is word 6 and the channel at 28 is word 7.
    SND_tdstBlockEvent event{};
    event.aulWords[1] = 10;
    // The words are unsigned, so the negative volume goes in by its bit pattern and has to come
    // out of the table negative again.
    event.aulWords[12 / 4] = static_cast<uint32_t>(-6 * 65536);
    event.aulWords[24 / 4] = 3;
    event.aulWords[28 / 4] = kChannel;
    EXPECT_EQ(SendEventChangeVolume(kObjectA, kType0, event), 1);
    EXPECT_EQ(stored->alVolume[3], -6 * 65536);
    EXPECT_EQ(stored->alVolume[2], 0);
}

TEST_F(SoundRequests, OrdersOutsideTheirTablesAreRefused) {
    // The first member is the variant and the last but one the scope. Variant 7 is refused here
    // with scope 1, and the next order shows variant 3 refused with scope 0.
    EXPECT_EQ(PushPublicCommand<PauseObjectTypeCommand>(ObjectFields{7, kType0, 0, 0.0f, 1, nullptr}), 1);
    EXPECT_EQ(PushPublicCommand<PauseObjectTypeCommand>(ObjectFields{3, kType0, 0, 0.0f, 0, nullptr}), 1)
        << "one object has only variants 1 and 2";
    EXPECT_EQ(PushPublicCommand<ChangeVolumeObjectTypeCommand>(ObjectFields{0, kType0, 0, 0.0f, 1, nullptr}, -6.0f),
              1);
    EXPECT_EQ(PushPublicCommand<KillSoundObjectCommand>(KillSoundObjectFields{4, kType0, nullptr, 0, 0.0f, nullptr, 0}),
              1);
    EXPECT_EQ(PushPublicCommand<ChangeVolumeObjectTypeCommand>(ObjectFields{2, kType0, 0, 1.0f, 1, nullptr}, -6.0f),
              0);
    // The order asked for a fade of 1.0 and no frame has run, yet the full -6 x 65536 is read:
    // SND_VOLUME_FINAL gives the value the fade is heading for.
    EXPECT_EQ(FindTypeObjectInfos(kType0)->GetTypeVolume(SND_VOLUME_FINAL), -393216);
}

TEST_F(SoundRequests, TypesVolumeLinesAndTheEffectThroughTheirPublicCalls) {
    SND_tdstAllRetSoundObject callbacks{};
    // A refusal returns all ones because null is already the handle of the default type. A missing
    // table is refused, while a table of null callbacks is accepted below.
    EXPECT_EQ(SND_fn_hAddSoundObjectType(nullptr, nullptr), Handle(~uintptr_t{0}));
    EXPECT_EQ(SND_fn_hAddSoundObjectType(&callbacks, Handle(5)), Handle(~uintptr_t{0})) << "a line never added";
    void* const type = SND_fn_hAddSoundObjectType(&callbacks, nullptr);
    EXPECT_EQ(type, Handle(1)) << "the refusals used no number";
    EXPECT_NE(FindTypeObjectInfos(type), nullptr);

    void* const line = SND_fn_hAddSoundVolumeLine();
    // Lines are numbered separately from types, so both the first added type and the first line
    // get 1.
    EXPECT_EQ(line, Handle(1));
    SND_fn_vSetSoundVolumeLine(line, -12.0f);
    SND_fn_vSetSoundVolumeLine(line, -100.0f);
    float volume = 0.0f;
    ASSERT_EQ(Repository().m_VolumeLines.GetVolume(line, volume), 0);
    EXPECT_EQ(volume, -12.0f) << "out of range: ignored";

    // Unlike the volume line above, which ignores a value out of range, a type's volume is
    // limited: -150 is stored as -96.
    SND_fn_vChangeVolumeSoundObjectType(type, -150.0f);
    EXPECT_EQ(FindTypeObjectInfos(type)->GetTypeVolume(SND_VOLUME_FINAL), -96 * 65536);

    // All ones is what is read until an effect has been set for the first time.
    EXPECT_EQ(SND_fn_vGetSoundEffect(), 0xFFFFFFFFu);
    SND_fn_vSetSoundEffect(3);
    EXPECT_EQ(SND_fn_vGetSoundEffect(), 3u);
}

// This and Info are here for their addresses; the test compares the stored pointers and does not
// need them to run.
void Speaker(void*, void*, int32_t, uint32_t& flags) { flags = 0xF; }
void Info(void*, char* text, int32_t) { text[0] = '\0'; }

TEST_F(SoundRequests, TheDefaultTypeKeepsItsSpeakerAndInfoCallbacks) {
    CTypeObjectInfos* record = FindTypeObjectInfos(kType0);
    ASSERT_NE(record, nullptr);
    SND_fn_vSetRetSoundWiimoteSpeaker(kType0, &Speaker);
    SND_fn_vSetRetInfoSoundObjectType(kType0, &Info);
    // Both calls were made on the default type, and its record still holds null. The same two
    // calls on an added type do store their callbacks, as the end of the test shows.
    EXPECT_EQ(record->m_pfnWiimoteSpeaker, nullptr);
    EXPECT_EQ(record->m_pfnInfo, nullptr);
    SND_tdstAllRetSoundObject callbacks{};
    void* const type = SND_fn_hAddSoundObjectType(&callbacks, nullptr);
    SND_fn_vSetRetSoundWiimoteSpeaker(type, &Speaker);
    SND_fn_vSetRetInfoSoundObjectType(type, &Info);
    EXPECT_EQ(FindTypeObjectInfos(type)->m_pfnWiimoteSpeaker, &Speaker);
    EXPECT_EQ(FindTypeObjectInfos(type)->m_pfnInfo, &Info);
    SND_fn_vSetRetSoundWiimoteSpeaker(Handle(9), &Speaker);  // never registered: nothing posted
    EXPECT_EQ(FindTypeObjectInfos(Handle(9)), nullptr);
}

// The largest sample level of a quarter second mixed, skipping the stream
// rings' first 100 ms (what was mixed before the change).
int32_t Loudest() {
    int32_t loudest = 0;
    // The output of the first pass is taken and thrown away, because it may still hold sound mixed
    // before the latest pause or resume.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 25; ++i) {
            // The order follows a running game: the frame updates the voices, the stream buffer is
            // refilled, and only then is output mixed from it.
            SND_fn_vSynchroSound();
            fn_v_updateStreamBuffer();
            // Mixes 6, 6 and 5 output frames in turn, 17 for every three game frames, because one
            // game frame is not a whole number of them.
            AXHostMixFrames(i % 3 == 2 ? 5 : 6);
        }
        const std::vector<int16_t> mixed = AXHostTakeOutput();
        if (pass == 0) continue;
        // Widened before abs so that -32768 becomes 32768, which does not fit 16 bits.
        for (const int16_t s : mixed) loudest = std::max(loudest, std::abs(int32_t{s}));
    }
    return loudest;
}

// What the HOME menu and a disc error ask of the game's sound.
TEST_F(SoundRequests, AHeldTypeIsSilentAndGoesOnWhenLetGo) {
    const int32_t request = Send(kLoop, K_Object_Unlocalized);
    ASSERT_NE(request, -1);
    // A threshold well above 0 but far below the 16-bit maximum of 32767, so the check does not
    // depend on the tone's exact level.
    EXPECT_GT(Loudest(), 5000) << "playing";
    SND_fn_vPauseSoundObjectTypeWithFade(kType0, 0.0f, 0);
    EXPECT_EQ(Loudest(), 0) << "held";
    // The tone resumes below without a new Send, so the same request must have stayed alive
    // through the silence.
    EXPECT_EQ(SND_fn_bIsSoundRequestPlaying(request), 1) << "not ended, not started over";
    SND_fn_vResumeSoundObjectTypeWithFade(kType0, 0.0f, 0);
    EXPECT_GT(Loudest(), 5000) << "let go";
}

// --- the frame and its notifications ---

struct Delivery {
    uintptr_t type;
    std::vector<std::string> names;
    // The step that was running when the callback was called, taken from g_step.
    int32_t step;
};
// The callbacks and the observer are plain functions without a context argument, so what they see
// is gathered in globals that SoundFrame's SetUp clears.
std::vector<Delivery> g_deliveries;
std::vector<int32_t> g_steps;
int32_t g_step = 0;
int32_t g_listenerStep = 0;
// What the voices would report during the play layer's frame.
std::vector<std::pair<void*, std::string>> g_markersDuringVoices;

// The callback signature does not say which type it serves, so each wrapper below passes its own
// number. The names are copied, because the marker array belongs to the caller.
void Record(uintptr_t type, uint32_t count, const SND_tdstWaveMarkerOccurence* markers) {
    Delivery d{type, {}, g_step};
    for (uint32_t i = 0; i < count; ++i) d.names.emplace_back(markers[i].m_pszName);
    g_deliveries.push_back(d);
}
void MarkersOfType1(uint32_t count, const SND_tdstWaveMarkerOccurence* markers) { Record(1, count, markers); }
void MarkersOfType2(uint32_t count, const SND_tdstWaveMarkerOccurence* markers) { Record(2, count, markers); }
// Installed for all four listener callbacks, so whichever runs last leaves its step in
// g_listenerStep.
void ListenerPosition(void*, void*, SND_tdstVectorFloat& out) {
    g_listenerStep = g_step;
    out = {0.0f, 0.0f, 0.0f};
}

void Observe(int32_t step) {
    g_steps.push_back(step);
    // Set as a step begins and left until the next one, so a callback that reads it learns the
    // step it runs in.
    g_step = step;
    // Step 10 begins when the play layer's frame has returned: what its
    // voices reported is pending now.
    if (step == 10) {
        for (const auto& [type, name] : g_markersDuringVoices) {
            SND_g_pfnPostWaveMarker(type, SND_tdstWaveMarkerOccurence(nullptr, nullptr, name.c_str(), 0.0f,
                                                                       0.0f, 0.0f, 0));
        }
        // Posted once only: emptying the list makes the following frame one without markers. The
        // strings go before the step's callbacks run, so delivery cannot rely on them.
        g_markersDuringVoices.clear();
    }
}

class SoundFrame : public SoundRequests {
protected:
    void SetUp() override {
        SoundRequests::SetUp();
        g_deliveries.clear();
        g_steps.clear();
        g_markersDuringVoices.clear();
        g_step = g_listenerStep = 0;
        SND_tdstAllRetSoundObject callbacks{};
        // The wrappers report the fixed numbers 1 and 2, so the two types must really get these
        // handles; otherwise deliveries would be put down to the wrong type.
        ASSERT_EQ(SND_fn_hAddSoundObjectType(&callbacks, nullptr), Handle(1));
        ASSERT_EQ(SND_fn_hAddSoundObjectType(&callbacks, nullptr), Handle(2));
        // Installed last, so that the recorded steps belong to the frames the test runs itself.
        g_pfnSynchroStepObserver = &Observe;
    }
};

TEST_F(SoundFrame, TheTwelveStepsRunInOrderWithTheGamesDataSecondAndMarkersTenth) {
    const SND_tdstAllRetSoundMicro micros{&ListenerPosition, &ListenerPosition, &ListenerPosition,
                                          &ListenerPosition};
    SND_fn_vSetRetSoundMicros(&micros);
    SND_fn_vRegisterWaveMarkerCallback(Handle(1), &MarkersOfType1);
    g_markersDuringVoices = {{Handle(1), "beat"}};
    SND_fn_vSynchroSound();
    EXPECT_EQ(g_steps, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(g_listenerStep, 2) << "the callback server pulls the game's listener before it is placed";
    ASSERT_EQ(g_deliveries.size(), 1u);
    // The marker is posted as step 10 begins and delivered before step 11, so it does not wait for
    // the next frame.
    EXPECT_EQ(g_deliveries[0].step, 10);

    g_steps.clear();
    Repository().m_lProjectInitialised.store(0);
    SND_fn_vSynchroSound();
    EXPECT_TRUE(g_steps.empty()) << "no project: no step runs";
}

TEST_F(SoundFrame, AFramesMarkersReachEachTypeInOneCallInKeyOrder) {
    // Type 2 registers first and also produces the first marker. Type 1 being called first
    // therefore comes from the key order, not from registration or production.
    SND_fn_vRegisterWaveMarkerCallback(Handle(2), &MarkersOfType2);
    SND_fn_vRegisterWaveMarkerCallback(Handle(1), &MarkersOfType1);
    // Type 0x55 has no callback, so its marker must vanish without a third delivery.
    g_markersDuringVoices = {{Handle(2), "b1"}, {Handle(1), "a1"}, {Handle(2), "b2"}, {Handle(0x55), "nobody"}};
    SND_fn_vSynchroSound();
    ASSERT_EQ(g_deliveries.size(), 2u);
    EXPECT_EQ(g_deliveries[0].type, 1u) << "ascending type";
    EXPECT_EQ(g_deliveries[0].names, (std::vector<std::string>{"a1"}));
    EXPECT_EQ(g_deliveries[1].type, 2u);
    EXPECT_EQ(g_deliveries[1].names, (std::vector<std::string>{"b1", "b2"})) << "one call, in produced order";

    g_deliveries.clear();
    SND_fn_vSynchroSound();
    EXPECT_TRUE(g_deliveries.empty()) << "a frame without markers calls nobody";
}

TEST_F(SoundFrame, RegisteringAgainDropsPendingMarkersAndNullRemoves) {
    SND_fn_vRegisterWaveMarkerCallback(Handle(1), &MarkersOfType1);
    // Posted directly, outside a frame, so that it is already pending when the registration below
    // replaces the callback.
    SND_g_pfnPostWaveMarker(Handle(1), SND_tdstWaveMarkerOccurence(nullptr, nullptr, "old", 0.0f, 0.0f, 0.0f, 0));
    SND_fn_vRegisterWaveMarkerCallback(Handle(1), &MarkersOfType2);
    SND_fn_vSynchroSound();
    // Both callbacks write to the same list, so an empty list rules out the old one and the new
    // one alike.
    EXPECT_TRUE(g_deliveries.empty()) << "pending before the replacement: delivered to neither";

    SND_fn_vRegisterWaveMarkerCallback(Handle(1), nullptr);
    g_markersDuringVoices = {{Handle(1), "dropped"}};
    SND_fn_vSynchroSound();
    EXPECT_TRUE(g_deliveries.empty());
    // Registered again after a frame that produced a marker nobody listened to; a marker kept from
    // that frame would show up in the next one.
    SND_fn_vRegisterWaveMarkerCallback(Handle(1), &MarkersOfType1);
    SND_fn_vSynchroSound();
    EXPECT_TRUE(g_deliveries.empty()) << "nothing accumulated while nobody listened";
}

// A theme's part change reports the markers left in the part from the
// mixing pass, on the output stream's thread, while the main thread runs its
// frames: each marker reaches the type's callback once, on the frame's
// thread.
TEST_F(SoundFrame, MarkersPostedFromTheMixingThreadReachTheFramesCallbackOnceEach) {
    SND_fn_vRegisterWaveMarkerCallback(Handle(1), &MarkersOfType1);
    constexpr uint32_t kMarkers = 20000;
    // posting tells the main thread that markers have begun to arrive, and done that the last one
    // is in.
    std::atomic<bool> posting{false}, done{false};
    std::thread mixer([&] {
        for (uint32_t i = 0; i < kMarkers; ++i) {
            {
                // As the mixing pass holds it when a part changes.
                VuskToolAutoLock lock;
                // The lock is taken anew for each post and released at the end of the inner block,
                // so the main thread's frames can get in between two posts.
                SND_g_pfnPostWaveMarker(Handle(1),
                                        SND_tdstWaveMarkerOccurence(nullptr, nullptr, "part", 0.0f, 0.0f, 0.0f, i));
            }
            posting.store(true);
        }
        done.store(true);
    });
    // The frames run while the posts come, so that the two meet.
    while (!posting.load()) std::this_thread::yield();
    while (!done.load()) SND_fn_vSynchroSound();
    // After the join no more posts can come, so one further frame is enough to collect what
    // arrived behind the last frame of the loop.
    mixer.join();
    SND_fn_vSynchroSound();
    // The list is written by callbacks on the main thread, inside the frames, so it can be read
    // here without a lock.
    size_t delivered = 0;
    for (const Delivery& d : g_deliveries) delivered += d.names.size();
    // One frame may deliver many markers in a single call, so names are counted and not calls. A
    // lost marker makes the sum too small and a repeated one too large.
    EXPECT_EQ(delivered, size_t{kMarkers});
}

}  // namespace requesttest
