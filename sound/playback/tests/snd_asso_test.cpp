// Associations driven as the engine's frame drives them, on the manual
// clock: the list's order and limit, stop events, fades (fade-in from the
// first heard sample, pause nesting, volume change, stop), voice channels,
// the switch, the stop-and-go, the multi-event, the repositories and the
// dead-request notification. The engine starts through its public interface,
// which fills the associations' type-table hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/testing/forwarding_hook.h"
#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "sound/api/snd_api.h"
#include "sound/api/snd_engine_state.h"
#include "sound/base/snd_atomic.h"
#include "sound/base/snd_datadir.h"
#include "sound/base/snd_file.h"
#include "sound/base/snd_repository.h"
#include "sound/base/tests/snd_test_support.h"
#include "sound/dsp/snd_output.h"
#include "sound/playback/snd_asso.h"
#include "sound/playback/tests/snd_asso_test_support.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace assotest {

using namespace Vusk::Private;
namespace W = SndPackageWriter;

constexpr SndReal kDb = 0x10000;
void* Ptr(uintptr_t n) { return reinterpret_cast<void*>(n); }

// The game's switch value for every switch of the test type.
int32_t g_switchValue = 1;
int32_t SwitchValue(void*, void*, uint32_t) { return g_switchValue; }

std::vector<SND_tdstDeadSoundRequestInfoOccurence> g_dead;
void RecordDead(void*, const SND_tdstDeadSoundRequestInfoOccurence& o) { g_dead.push_back(o); }

class Associations : public sndtest::AssociationTest {
protected:
    void SetUp() override {
        AssociationTest::SetUp();
        SND_tdstAllRetSoundObject callbacks{};
        callbacks.pfnSwitch = &SwitchValue;
        StartEngine(&callbacks);
        g_switchValue = 1;
        g_dead.clear();
    }
    // A mono PCM tone of the length behind its own resource id.
    void LoadSample(uint32_t id, float seconds) {
        W::Sample sample;
        sample.id = id;
        sample.dataId = id + 0x10000000;
        sample.wave.samples.assign(static_cast<size_t>(seconds * 32000), 4000);
        W::SampleImages images;
        std::string error;
        ASSERT_TRUE(W::BuildSample(sample, &images, &error)) << error;
        Load(sample.dataId, images.data);
        Load(id, images.resource);
    }
    void LoadEvent(const W::Event& event) { Load(event.id, W::EventImage(event)); }
    W::Event Play(uint32_t id, uint32_t resource, float fade = 0.0f) {
        W::Event e;
        e.id = id;
        e.resource = resource;
        e.fade = fade;
        return e;
    }
    SndEventRef Event(uint32_t id) { return SndEventRef(ObjManager()->GetObjectHandleNoCreate(id)); }

    // A request as the request command makes it; the association, or null.
    Asso* Request(uint32_t event, void* gameObject = Ptr(0x100), void* emitter = nullptr, int32_t* result = nullptr,
                  void* type = nullptr) {
        void* t = type != nullptr ? type : m_type;
        const int32_t request = Asso::RegisterSoundRequest(gameObject, t);
        Asso* asso = nullptr;
        const int32_t r = Asso::CreateAsso(gameObject, t, emitter, 1, nullptr, Event(event), 0.0f, 0, SND_C_NoStartingPart,
                                           SND_C_PriorityFromEvent, 0, request, 1, SND_C_RequestPublishPosition, asso);
        if (r != 0 && asso != nullptr) asso->AddAsso();
        if (result != nullptr) *result = r;
        return asso;
    }
    // One frame of ms milliseconds: the clock moves, the engine's update
    // runs, and the mixer pulls that much sound unless held.
    static void Frame(int ms = 20, bool mix = true) {
        OSAdvanceVirtualClock(OSMillisecondsToTicks(ms));
        SND_fn_vSynchroSoundImpl();
        if (!mix) return;
        fn_v_updateStreamBuffer();
        AXHostMixFrames(static_cast<uint32_t>(ms / 3));
    }
    static bool Alive(const Asso* a) {
        for (const Asso* x = Asso::m_AssociationList.m_pHead; x != nullptr; x = x->m_pNext) {
            if (x == a) return true;
        }
        return false;
    }
    static int32_t LiveRequests() { return Vusk::TheRepository()->m_lNbLiveSoundRequests.load(); }
};

constexpr uint32_t kTone = 0x20000100, kShort = 0x20000101, kLong = 0x20000102;
constexpr uint32_t kA = 0x10000100, kB = 0x10000101, kC = 0x10000102, kFadeIn = 0x10000103;

TEST_F(Associations, AGroupKeepsItsFirstMemberFirstAndTheNewestNextAndTheListHoldsAtMost256) {
    LoadSample(kTone, 2.0f);
    LoadEvent(Play(kA, kTone));
    Asso* a = Request(kA);
    Asso* b = Request(kA);
    Asso* other = Request(kA, Ptr(0x100), Ptr(0x7));
    Asso* c = Request(kA);
    ASSERT_NE(a, nullptr);
    const std::vector<Asso*> expected = {a, c, b, other};
    std::vector<Asso*> order;
    for (Asso* x = Asso::m_AssociationList.m_pHead; x != nullptr; x = x->m_pNext) order.push_back(x);
    EXPECT_EQ(order, expected) << "A, C, B, then the other emitter's group at the tail";
    EXPECT_EQ(Asso::m_AssociationList.m_pTail, other);

    for (int i = 4; i < SND_C_MaxAssociations; ++i) ASSERT_NE(Request(kA, Ptr(0x200 + i)), nullptr) << i;
    EXPECT_EQ(Asso::m_AssociationList.m_lCount, 256);
    const int32_t live = LiveRequests();
    const int32_t next = Vusk::TheRepository()->m_SoundRequests.GetIdCounter() + 1;
    int32_t result = -1;
    EXPECT_EQ(Request(kA, Ptr(0x999), nullptr, &result), nullptr);
    EXPECT_EQ(result, 0) << "the 257th is refused";
    EXPECT_EQ(LiveRequests(), live) << "and its registration undone";
    EXPECT_FALSE(Vusk::TheRepository()->m_SoundRequests.DoesEntryExist(next));
    Vusk::GameObjectData data;
    EXPECT_EQ(Vusk::TheRepository()->m_GameObjects.Get(m_type, Ptr(0x999), data), 1) << "no game object left";
}

TEST_F(Associations, RequestsThatCreateNothing) {
    LoadSample(kTone, 2.0f);
    LoadEvent(Play(kA, kTone));
    W::Event stop;
    stop.id = kB;
    stop.kind = 2;
    stop.first = kA;
    LoadEvent(stop);
    Asso* playing = Request(kA);
    ASSERT_NE(playing, nullptr);
    struct Case {
        const char* what;
        uint32_t event;
        void* type;
        int32_t result;
    } cases[] = {
        {"a stop event acts and succeeds", kB, nullptr, 1},
        {"an event that is not loaded", 0x10000999, nullptr, 0},
        {"a type the table never registered", kA, Ptr(0x7777), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t live = LiveRequests();
        int32_t result = -1;
        EXPECT_EQ(Request(c.event, Ptr(0x100), nullptr, &result, c.type), nullptr);
        EXPECT_EQ(result, c.result);
        // The stop also ends the one playing sound of its event.
        EXPECT_EQ(LiveRequests(), c.event == kB ? live - 1 : live) << "uncounted at once";
    }
    EXPECT_FALSE(Alive(playing)) << "the stop without a fade ended the event's sound";
}

TEST_F(Associations, ADefaultFadeInStartsWithTheFirstHeardPositionThenRunsItsTwoSeconds) {
    LoadSample(kTone, 6.0f);
    LoadEvent(Play(kFadeIn, kTone, 2.0f));
    auto* a = static_cast<AssoPlay*>(Request(kFadeIn));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_stSoundParam.rVolume, SND_C_VolumeFloordB);
    EXPECT_EQ(a->m_bFadeInStarted, 0) << "no update yet";
    // A second passes before the first update. The tone's voice plays from
    // its request (a voice of software tracks only is placed at once), so
    // that update finds a position past 0 and starts the fade from the
    // floor: the waiting second is not counted.
    OSAdvanceVirtualClock(OSMillisecondsToTicks(1000));
    SND_fn_vSynchroSoundImpl();
    ASSERT_EQ(a->m_bFadeInStarted, 1) << "the position passed 0";
    EXPECT_LT(a->m_stSoundParam.rVolume, -90 * kDb) << "the waiting second was not counted";
    for (int i = 0; i < 50; ++i) Frame(20);
    const SndReal halfWay = fn_rGetVolFadeAttenuationFromTo(0x8000, 0, SND_C_VolumeFloordB, 0);
    EXPECT_NEAR(a->m_stSoundParam.rVolume, halfWay, kDb) << "one second into the fade";
    for (int i = 0; i < 51; ++i) Frame(20);
    EXPECT_EQ(a->m_stSoundParam.rVolume, 0);
    EXPECT_FALSE(a->m_stFadeIn.HasTimer()) << "settled";
}

TEST_F(Associations, PausesNestAndAResumeMidFadeOutReversesWithoutARestart) {
    LoadSample(kTone, 6.0f);
    LoadEvent(Play(kA, kTone));
    auto* a = static_cast<AssoPlay*>(Request(kA));
    ASSERT_NE(a, nullptr);
    Frame();
    Frame();
    const auto position = [&] { return SND_fn_fGetPosSnd(a->m_pVoice); };

    a->PauseWithFade(0.0f, 0);
    a->PauseWithFade(0.0f, 0);
    a->ResumeWithFade(0.0f, 0);
    EXPECT_EQ(a->m_lPauseCount, 1);
    const float held = position();
    for (int i = 0; i < 10; ++i) Frame();
    EXPECT_EQ(position(), held) << "paused twice, resumed once: still paused";
    a->ResumeWithFade(0.0f, 0);
    EXPECT_EQ(a->m_bResumePending, 1);
    Frame();
    Frame();
    EXPECT_GT(position(), held) << "the second resume restarts it";

    a->PauseWithFade(2.0f, 0);
    for (int i = 0; i < 50; ++i) Frame();
    const SndReal level = a->m_stPauseFade.Current();
    EXPECT_NEAR(level, fn_rGetVolFadeAttenuationFromTo(0x8000, 0, 0, SND_C_VolumeFloordB), kDb) << "half-way down";
    const float before = position();
    a->ResumeWithFade(2.0f, 0);
    EXPECT_EQ(a->m_stPauseFade.lDirection, 1) << "rising again";
    EXPECT_EQ(a->m_stPauseFade.rFrom, level) << "from where the fade-out was";
    EXPECT_EQ(a->m_stPauseFade.rDuration, 2 * kDb) << "with the full resume duration";
    EXPECT_EQ(a->m_bResumePending, 0) << "the voice never paused: nothing to restart";
    Frame();
    EXPECT_GT(position(), before);
}

// A second pause fade that falls the same way continues from the level
// reached and only gets the time its own length leaves after what already
// ran (3 s asked, 0.5 s run: 2.5 s); one asked shorter than what ran ends
// at once. A fade that turns back keeps its whole length (above).
TEST_F(Associations, APauseFadeThatContinuesTheSameWayGetsOnlyTheTimeLeft) {
    LoadSample(kTone, 6.0f);
    LoadEvent(Play(kA, kTone));
    struct Case {
        const char* why;
        int firstRunMs;
        float secondSeconds;
        SndReal duration;  // of the second fade
    } cases[] = {
        {"3 s after 0.5 s of a 2 s fade", 500, 3.0f, SND_fn_rSecondsToReal(3.0f) - SND_fn_rSecondsToReal(0.5f)},
        {"1 s after 1.5 s of a 2 s fade", 1500, 1.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Asso* a = Request(kA);
        ASSERT_NE(a, nullptr);
        a->PauseWithFade(2.0f, 0);
        OSAdvanceVirtualClock(OSMillisecondsToTicks(c.firstRunMs));
        const SndReal reached = a->m_stPauseFade.Current();
        EXPECT_LT(reached, 0);
        EXPECT_GT(reached, SND_C_VolumeFloordB);
        a->PauseWithFade(c.secondSeconds, 0);
        EXPECT_EQ(a->m_lPauseCount, 2);
        EXPECT_EQ(a->m_stPauseFade.lDirection, 2) << "still falling";
        EXPECT_EQ(a->m_stPauseFade.rFrom, reached) << "from the level reached";
        EXPECT_EQ(a->m_stPauseFade.rTo, SND_C_VolumeFloordB);
        EXPECT_NEAR(a->m_stPauseFade.rDuration, c.duration, 2);
        if (c.duration > 0) {
            // Just before its end the fade still runs; at its end it is down.
            OSAdvanceVirtualClock(OSMillisecondsToTicks(2400));
            EXPECT_GT(a->m_stPauseFade.Current(), SND_C_VolumeFloordB);
            EXPECT_TRUE(a->m_stPauseFade.HasTimer());
            OSAdvanceVirtualClock(OSMillisecondsToTicks(110));
        }
        EXPECT_EQ(a->m_stPauseFade.Current(), SND_C_VolumeFloordB);
        EXPECT_FALSE(a->m_stPauseFade.HasTimer()) << "settled";
        Asso::KillAndDestroyAsso(a);
    }
}

TEST_F(Associations, AVolumeChangeRetargetsFromWhereItIsAndAStopFadeEndsAfterItsSecond) {
    LoadSample(kTone, 6.0f);
    LoadEvent(Play(kA, kTone));
    Asso* a = Request(kA);
    ASSERT_NE(a, nullptr);
    a->ChangeVolumeWithFade(-6 * kDb, 1.0f, 0);
    OSAdvanceVirtualClock(OSMillisecondsToTicks(500));
    const SndReal halfWay = a->GetVolume(0);
    EXPECT_EQ(halfWay, fn_rGetVolFadeAttenuationFromTo(0x8000, 0, 0, -6 * kDb));
    EXPECT_EQ(a->GetVolume(1), -6 * kDb) << "the target";
    a->ChangeVolumeWithFade(-12 * kDb, 1.0f, 0);
    EXPECT_EQ(a->m_stVolumeChangeFade.rFrom, halfWay);
    EXPECT_EQ(a->m_stVolumeChangeFade.rDuration, kDb) << "a change does not shorten";
    OSAdvanceVirtualClock(OSMillisecondsToTicks(1000));
    EXPECT_EQ(a->GetVolume(0), -12 * kDb);

    Asso::StopAllSoundWithFade(Ptr(0x100), m_type, 1.0f, 0, nullptr, 0);
    int ms = 0;
    while (Alive(a) && ms < 3000) {
        Frame();
        ms += 20;
    }
    EXPECT_GE(ms, 980);
    EXPECT_LE(ms, 1040);
}

TEST_F(Associations, FadesShorterThanATickActAtOnce) {
    LoadSample(kTone, 6.0f);
    LoadEvent(Play(kA, kTone));
    auto* paused = static_cast<AssoPlay*>(Request(kA));
    Asso* stoppedByType = Request(kA, Ptr(0x200));
    auto* stoppedItself = static_cast<AssoPlay*>(Request(kA, Ptr(0x300)));
    ASSERT_NE(stoppedItself, nullptr);
    Frame();
    paused->PauseWithFade(1e-6f, 0);
    const float held = SND_fn_fGetPosSnd(paused->m_pVoice);
    Asso::StopAllSoundWithFade(Ptr(0x200), m_type, 1e-6f, 0, nullptr, 0);
    EXPECT_FALSE(Alive(stoppedByType)) << "destroyed like a stop of 0.0";
    stoppedItself->StopWithFade(1e-6f, 0);
    Frame();
    EXPECT_FALSE(Alive(stoppedItself)) << "ended in the next update";
    Frame();
    EXPECT_EQ(SND_fn_fGetPosSnd(paused->m_pVoice), held) << "paused at once";
}

TEST_F(Associations, SoundsOfOneGameObjectShareAVoiceChannelUntilTheFirstStops) {
    LoadSample(kTone, 6.0f);
    W::Event plain = Play(kA, kTone);
    W::Event channelled = Play(kB, kTone);
    channelled.channel = true;
    LoadEvent(plain);
    LoadEvent(channelled);
    EXPECT_EQ(Asso::GetCanalVoice(Ptr(0x100), m_type, Event(kA)), -1) << "no channel flag";
    auto* first = static_cast<AssoPlay*>(Request(kB));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_lCanalVoice, 1) << "the first channel ever";
    auto* second = static_cast<AssoPlay*>(Request(kB));
    EXPECT_EQ(second->m_lCanalVoice, 1) << "shared";
    auto* elsewhere = static_cast<AssoPlay*>(Request(kB, Ptr(0x200)));
    EXPECT_EQ(elsewhere->m_lCanalVoice, 2) << "another game object: one above the largest";
    first->StopWithFade(1.0f, 0);
    second->StopWithFade(1.0f, 0);
    auto* third = static_cast<AssoPlay*>(Request(kB));
    EXPECT_EQ(third->m_lCanalVoice, 3) << "the stopping ones share no more";
}

TEST_F(Associations, ADynamicSwitchReplacesItsChildInOneUpdate) {
    LoadSample(kTone, 6.0f);
    LoadEvent(Play(kA, kTone));
    LoadEvent(Play(kB, kTone));
    W::Event sw;
    sw.id = kC;
    sw.kind = 11;
    sw.dynamic = true;
    sw.reevaluate = true;
    sw.switchId = 5;
    sw.cases = {{1, kA}, {2, kB}};
    LoadEvent(sw);
    auto* s = static_cast<AssoSwitch*>(Request(kC));
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->m_pChild, nullptr);
    EXPECT_EQ(s->m_pChild->m_hEvent.GetObjectId(), kA);
    Frame();
    g_switchValue = 2;
    Frame();
    ASSERT_NE(s->m_pChild, nullptr);
    EXPECT_EQ(s->m_pChild->m_hEvent.GetObjectId(), kB) << "B in the same update";
    EXPECT_EQ(s->m_ulSwitchValue, 2u);
    g_switchValue = 9;
    Frame();
    EXPECT_FALSE(Alive(s)) << "a value that selects nothing, without a default, ends it";
}

TEST_F(Associations, AStopAndGoWaitsForBothFadingSoundsThenPlays) {
    LoadSample(kTone, 6.0f);
    LoadSample(kShort, 0.5f);
    LoadEvent(Play(kA, kTone));
    W::Event go = Play(kB, kShort);
    go.priority = 9;
    LoadEvent(go);
    W::Event other = Play(kFadeIn, kTone);
    LoadEvent(other);
    W::Event sng;
    sng.id = kC;
    sng.kind = 4;
    sng.first = kA;
    sng.second = kB;
    sng.fade = 1.0f;
    LoadEvent(sng);
    Asso* one = Request(kA);
    Asso* two = Request(kA);
    Frame();
    auto* s = static_cast<AssoStopNGo*>(Request(kC));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_lStoppedCount, 2);
    EXPECT_EQ(s->m_pGoChild, nullptr);
    // A stop of another event leaves the waiting stop-and-go and its sounds.
    Asso::StopSoundEventWithFade(Ptr(0x100), m_type, Event(kFadeIn), 0.0f, 0);
    EXPECT_TRUE(Alive(s));
    int ms = 0;
    while ((Alive(one) || Alive(two)) && ms < 3000) {
        Frame();
        ms += 20;
        if (Alive(one) || Alive(two)) {
            EXPECT_EQ(s->m_pGoChild, nullptr) << "nothing new while they fade";
        }
    }
    EXPECT_NEAR(ms, 1000, 40);
    Frame();
    ASSERT_NE(s->m_pGoChild, nullptr) << "the go event plays";
    EXPECT_EQ(s->m_pGoChild->m_hEvent.GetObjectId(), kB);
    EXPECT_EQ(s->m_pGoChild->m_stSoundParam.ulStartingPart, 0u) << "starting part 0, like priority 0";
    while (Alive(s) && ms < 5000) {
        Frame();
        ms += 20;
    }
    EXPECT_FALSE(Alive(s)) << "it ends with its go child";
}

TEST_F(Associations, AMultiEventEndsWithItsLastChildAndPostsOneDeath) {
    LoadSample(kShort, 0.2f);
    LoadSample(kLong, 0.6f);
    LoadEvent(Play(kA, kShort));
    LoadEvent(Play(kB, kLong));
    W::Event multi;
    multi.id = kC;
    multi.kind = 12;
    multi.events = {kA, 0x10000999, kB};  // the middle one is not loaded
    LoadEvent(multi);
    SND_g_AssoHooks.PostDeadSoundRequest = &RecordDead;
    auto* m = static_cast<AssoMultiEvent*>(Request(kC));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_Children.m_lCount, 2);
    int ms = 0;
    while (m->m_Children.m_lCount == 2 && ms < 2000) {
        Frame();
        ms += 20;
    }
    ASSERT_TRUE(Alive(m)) << "one child left";
    EXPECT_EQ(m->m_Children.m_pHead->m_hEvent.GetObjectId(), kB);
    const int firstEnded = ms;
    while (Alive(m) && ms < 2000) {
        Frame();
        ms += 20;
    }
    EXPECT_FALSE(Alive(m));
    EXPECT_GT(ms - firstEnded, 300) << "it lived on with the longer child (0.4 s more)";
    ASSERT_EQ(g_dead.size(), 1u) << "the children tell nobody";
    EXPECT_EQ(g_dead[0].ulEventId, kC);
    EXPECT_EQ(g_dead[0].pGameObject, Ptr(0x100));
}

// A voice that plays with no single position.
class SeveralPositions final : public AssoPlay {
public:
    using AssoPlay::AssoPlay;
    float ComputePlaybackPosition() override { return SND_C_PositionSeveral; }
};

TEST_F(Associations, TheRepositoryShowsPositionsAndTheLengthOnce) {
    LoadSample(kTone, 2.0f);
    LoadEvent(Play(kA, kTone));
    Vusk::SoundRequestRepository& requests = Vusk::TheRepository()->m_SoundRequests;
    Asso* a = Request(kA);
    ASSERT_NE(a, nullptr);
    float pos = 0;
    Frame();
    Frame();
    Frame();
    ASSERT_EQ(requests.GetPos(a->m_lSoundRequest, pos), 0);
    EXPECT_GT(pos, 0.0f);

    const int32_t request = Asso::RegisterSoundRequest(Ptr(0x100), m_type);
    int32_t status = 0;
    auto* several = VuskExt::Memory::New<SeveralPositions>(Ptr(0x100), m_type, nullptr, 0, nullptr, Event(kA), request,
                                                           0, SND_C_RequestPublishPosition, status);
    ASSERT_NE(several, nullptr);
    several->UpdateSoundRequestRepository();
    ASSERT_EQ(requests.GetPos(request, pos), 0);
    EXPECT_EQ(pos, -1.0f) << "-5.0 is published as -1.0";
    Asso* asSeveral = several;
    Asso::KillAndDestroyAsso(asSeveral);
    Asso::UndoRegistration(Ptr(0x100), m_type, request);
}

}  // namespace assotest

namespace assotest {

// The switch reads its case table in place: a count that runs past the
// event's data is refused when the event loads.
TEST_F(Associations, ASwitchWhoseCasesRunPastItsDataDoesNotLoad) {
    W::Event sw;
    sw.id = kC;
    sw.kind = 11;
    sw.cases = {{1, kA}};
    W::Bytes image = W::EventImage(sw);
    const uint32_t ok = static_cast<uint32_t>(image.size());
    EXPECT_TRUE(ObjManager()->LoadObject(kC, image.data(), ok));
    EXPECT_EQ(ObjManager()->UnloadObject(kC), SND_C_ResultOk);
    image[40 + 24 + 3] = 2;  // two cases in the room of one
    EXPECT_FALSE(ObjManager()->LoadObject(kC, image.data(), ok));
}

}  // namespace assotest

namespace assotest {

// The selections of the operations on many associations.
TEST_F(Associations, GroupOperationsSelectByTypeObjectRequestAndReference) {
    LoadSample(kTone, 6.0f);
    LoadSample(kLong, 6.0f);
    LoadEvent(Play(kA, kTone));
    LoadEvent(Play(kB, kLong));
    void* otherType = Vusk::TheRepository()->m_ObjectTypes.CreateObjectType();
    ASSERT_EQ(SND_fn_hAddSoundObjectTypeImpl(otherType, nullptr, nullptr), otherType);
    Asso* a = Request(kA);
    Asso* spared = Request(kA, Ptr(0x200));
    Asso* b = Request(kB, Ptr(0x300));
    Asso* elsewhere = Request(kA, Ptr(0x100), nullptr, nullptr, otherType);
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_EQ(Asso::GetNbAssoObjectType(Ptr(0x100), m_type), 1u);

    Asso::PauseAllSoundObjectTypesButOneWithFade(m_type, 0.0f, 0);
    EXPECT_EQ(elsewhere->m_lPauseCount, 1);
    EXPECT_EQ(a->m_lPauseCount + spared->m_lPauseCount + b->m_lPauseCount, 0) << "the one type untouched";

    EXPECT_EQ(Asso::StopOnAtomicUnload(0x20000999, SND_C_ObjectClassResource, 0), 0) << "nobody plays it";
    EXPECT_EQ(Asso::StopOnAtomicUnload(kLong, SND_C_ObjectClassResource, 0), 1);
    EXPECT_FALSE(Alive(b));

    int32_t except[] = {spared->m_lSoundRequest};
    Asso::StopObjectTypeWithFade(m_type, 0.0f, 0, except, 0);
    EXPECT_FALSE(Alive(a)) << "a count of 0 spares nobody";
    EXPECT_FALSE(Alive(spared));
    Asso* again = Request(kA);
    Asso* keep = Request(kA, Ptr(0x200));
    except[0] = keep->m_lSoundRequest;
    Asso::StopObjectTypeWithFade(m_type, 0.0f, 0, except, 1);
    EXPECT_FALSE(Alive(again));
    EXPECT_TRUE(Alive(keep)) << "spared";
    EXPECT_TRUE(Alive(elsewhere)) << "another type";
    EXPECT_EQ(Asso::GetAssoFromSoundRequest(keep->m_lSoundRequest), keep);
}

}  // namespace assotest

namespace assotest {

// Watches the sound memory for the free of one block and keeps the word at
// a byte offset of it as it was when freed.
class FreeWatch : public memtest::ForwardingHook {
public:
    FreeWatch(const void* block, size_t offset) : m_block(block), m_offset(offset) {}
    void Free(int32_t kind, void* p, Vorn::MemInterface& allocator, uint32_t line, const char* file) override {
        if (p == m_block) {
            std::memcpy(&m_word, static_cast<const uint8_t*>(p) + m_offset, sizeof m_word);
            m_freed = true;
        }
        ForwardingHook::Free(kind, p, allocator, line, file);
    }
    bool Freed() const { return m_freed; }
    uint32_t Word() const { return m_word; }

private:
    const void* m_block;
    size_t m_offset;
    bool m_freed = false;
    uint32_t m_word = 0xFFFFFFFFu;
};

class Unloads : public Associations {
protected:
    void Unload(uint32_t id) {
        EXPECT_EQ(ObjManager()->UnloadObject(id), SND_C_ResultOk) << std::hex << id;
        std::erase(m_loaded, id);
    }
    // A tone of the console's ADPCM, which a hardware voice reads straight
    // from the sound data as the mix goes, or of PCM through the tool graph.
    void LoadTone(uint32_t id, W::Encoding encoding) {
        W::Sample sample;
        sample.id = id;
        sample.dataId = id + 0x10000000;
        sample.encoding = encoding;
        for (uint32_t i = 0; i < 64000; ++i) sample.wave.samples.push_back(int16_t(6000.0 * std::sin(0.05 * i)));
        W::SampleImages images;
        std::string error;
        ASSERT_TRUE(W::BuildSample(sample, &images, &error)) << error;
        Load(sample.dataId, images.data);
        Load(id, images.resource);
    }
};

// An unload takes what plays the object with it before its memory goes:
// the association of a sound that plays the object, itself or as a
// container's element, ends, the mix reads nothing of the freed object
// afterwards (the sanitizers would stop the test), and a sample resource is
// given back to the renderer, its kind word 0 when its memory is freed. The
// engine starts through its public interface, which connects the unload.
TEST_F(Unloads, AnUnloadEndsWhatPlaysTheObjectBeforeItsMemoryGoes) {
    constexpr uint32_t kSequence = 0x20000200;
    const struct Case {
        const char* what;
        W::Encoding encoding;
        bool inSequence;  // the event plays a sequence of the tone
        int unload;       // 0 the tone's resource, 1 its sound data, 2 the event
    } cases[] = {
        {"an ADPCM tone's resource", W::Encoding::ConsoleAdpcm, false, 0},
        {"an ADPCM tone's sound data", W::Encoding::ConsoleAdpcm, false, 1},
        {"a PCM tone's resource", W::Encoding::Pcm16, false, 0},
        {"the event", W::Encoding::ConsoleAdpcm, false, 2},
        {"a sequence's element", W::Encoding::ConsoleAdpcm, true, 0},
        {"a sequence's element's sound data", W::Encoding::ConsoleAdpcm, true, 1},
    };
    uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t tone = kTone + 0x10 * n, event = kA + 0x10 * n, sequence = kSequence + 0x10 * n;
        ++n;
        LoadTone(tone, c.encoding);
        if (c.inSequence) {
            W::Sequence s;
            s.id = sequence;
            s.elements = {tone};
            s.seconds = 2.0f;
            Load(sequence, W::SequenceImage(s));
        }
        LoadEvent(Play(event, c.inSequence ? sequence : tone));
        Asso* playing = Request(event);
        ASSERT_NE(playing, nullptr);
        for (int i = 0; i < 5; ++i) Frame();
        ASSERT_TRUE(Alive(playing));
        const uint32_t unloaded = c.unload == 0 ? tone : c.unload == 1 ? tone + 0x10000000 : event;
        FreeWatch watch(ObjManager()->GetObjectHandleNoCreate(tone).GetObjectInternal(),
                        offsetof(_tdstBlockResourceMem, ulKind));
        {
            const memtest::ScopedHook hooked(watch);
            Unload(unloaded);
        }
        EXPECT_FALSE(Alive(playing)) << "the unload ended its sound";
        EXPECT_EQ(Asso::m_AssociationList.m_lCount, 0);
        if (c.unload == 0) {
            EXPECT_TRUE(watch.Freed());
            EXPECT_EQ(watch.Word(), 0u) << "the renderer let go of the sample first";
        }
        for (int i = 0; i < 5; ++i) Frame();
    }
}

// A roll-off lives in a package of its own or in another sound's: when it
// is unloaded, every sound whose event names it ends, the play event's
// (kind 1, the roll-off at +28) and its variants' (+24), also as the case a
// switch event plays; a sound of another roll-off plays on.
TEST_F(Unloads, ARollOffUnloadedEndsTheSoundsWhoseEventsNameIt) {
    constexpr uint32_t kNear = 0x70000100, kFar = 0x70000101;
    constexpr uint32_t kVariant = 0x10000110, kOther = 0x10000111, kSwitched = 0x10000112;
    for (const uint32_t id : {kNear, kFar}) {
        W::Rolloff r;
        r.id = id;
        r.points = {{0, 0}, {0x60000, 0}, {0x180000, static_cast<int32_t>(0xFFEE0000u)}};
        Load(id, W::RolloffImage(r));
    }
    LoadTone(kTone, W::Encoding::ConsoleAdpcm);
    W::Event play = Play(kA, kTone);
    play.rolloff = kNear;
    LoadEvent(play);
    W::Event variant = Play(kVariant, kTone);
    variant.kind = 5;
    variant.rolloff = kNear;
    LoadEvent(variant);
    W::Event other = Play(kOther, kTone);
    other.rolloff = kFar;
    LoadEvent(other);
    W::Event sw;
    sw.id = kSwitched;
    sw.kind = 11;
    sw.second = kA;
    sw.cases = {{1, kA}};
    LoadEvent(sw);
    const struct {
        const char* what;
        uint32_t event;
        bool ends;
    } cases[] = {
        {"a play event naming it", kA, true},
        {"a play variant naming it", kVariant, true},
        {"a switch whose case names it", kSwitched, true},
        {"a play event naming another", kOther, false},
    };
    std::vector<Asso*> playing;
    for (const auto& c : cases) {
        playing.push_back(Request(c.event, Ptr(0x100 + 0x10 * playing.size())));
        ASSERT_NE(playing.back(), nullptr) << c.what;
    }
    for (int i = 0; i < 3; ++i) Frame();
    Unload(kNear);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(Alive(playing[i]), !cases[i].ends);
    }
    Frame();
    Unload(kFar);
    EXPECT_EQ(Asso::m_AssociationList.m_lCount, 0) << "and the other with its own";
}

}  // namespace assotest

namespace assotest {

// A language change reloads each localised sample from the new language's
// files: what plays it ends first, the sample keeps its handles and takes
// the new language's sound, and its event plays that.
TEST_F(Unloads, ALanguageChangeEndsWhatPlaysALocalisedSampleBeforeReloadingIt) {
    const auto build = [](double frequency) {
        W::Sample sample;
        sample.id = kTone;
        sample.dataId = kTone + 0x10000000;
        sample.localised = true;
        for (uint32_t i = 0; i < 64000; ++i) sample.wave.samples.push_back(int16_t(6000.0 * std::sin(frequency * i)));
        W::SampleImages images;
        std::string error;
        EXPECT_TRUE(W::BuildSample(sample, &images, &error)) << error;
        return images;
    };
    const W::SampleImages english = build(0.05), french = build(0.08);
    sndtest::TempDisc disc;
    disc.Write("fr/20000100.bao", french.resource);
    disc.Write("fr/30000100.bao", french.data);
    disc.Remount();
    SetVuskPluginDevicePrefix("game:");
    Load(kTone + 0x10000000, english.data);
    Load(kTone, english.resource);
    LoadEvent(Play(kA, kTone));
    Asso* playing = Request(kA);
    ASSERT_NE(playing, nullptr);
    for (int i = 0; i < 3; ++i) Frame();
    const ObjectInfoHandle data = ObjManager()->GetObjectHandleNoCreate(kTone + 0x10000000);

    SND_fn_vSetCurrentLangDirectory("fr");
    EXPECT_EQ(SND_fn_vReloadDataForLanguageChange_Atomic(), 0);
    EXPECT_FALSE(Alive(playing)) << "the English sound ended before its data was replaced";
    const W::Bytes frenchData(french.data.begin() + 40, french.data.end());
    EXPECT_EQ(std::memcmp(data.GetObjectInternal(), frenchData.data(), frenchData.size()), 0) << "the French data";
    Asso* again = Request(kA);
    ASSERT_NE(again, nullptr);
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_TRUE(Alive(again)) << "the event plays the French sample";
    SND_fn_vSetCurrentLangDirectory("");
    SetVuskPluginDevicePrefix("");
}

}  // namespace assotest
