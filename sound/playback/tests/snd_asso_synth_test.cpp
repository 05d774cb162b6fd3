// The synthesis association driven as the engine's frame drives it: an
// impact that sounds and ends with its body, the channel shared by the
// requests of one object and resource, the stop excitations, the rolling
// parameters asked of the game every frame, and the requests refused for
// want of a callback or an excitation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "sound/api/snd_api.h"
#include "sound/api/snd_commands_ext.h"
#include "sound/api/snd_engine_state.h"
#include "sound/base/snd_repository.h"
#include "sound/dsp/snd_output.h"
#include "sound/dsp/tests/snd_tool_test_support.h"
#include "sound/playback/snd_asso.h"
#include "sound/playback/snd_synth_manager.h"
#include "sound/playback/tests/snd_asso_test_support.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace assosynthtest {

using namespace Vusk::Private;
namespace W = SndPackageWriter;

// Makes a recognisable address from a number. The callbacks here ignore their pointer arguments,
// so no real object has to stand behind it.
void* Ptr(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Callbacks name the texture by kTexture; the project settings loaded in LoadTexture tie it to the
// sample's id.
constexpr uint32_t kTexture = 0x41, kTextureSample = 0x20000840;
constexpr uint32_t kBar = 0x20000801, kOtherBar = 0x20000802;
constexpr uint32_t kStrike = 0x10000801, kStrikeOther = 0x10000802;

// Globals outlive a test, so SetUp sets this count back to 0.
int g_rollingAsked = 0;
void GameImpact(void*, void*, SND_tdstSynthImpactParam& impact) { impact = {0, kTexture, 1.0f}; }
void GameRolling(void*, void*, SND_tdstSynthRollingParam& rolling) {
    ++g_rollingAsked;
    rolling = {0.0f, {0, kTexture, 0.5f}};
}

// A separate count and callback with the same answer, so a test can tell which of the two
// registrations was asked.
int g_otherRollingAsked = 0;
void OtherRolling(void*, void*, SND_tdstSynthRollingParam& rolling) {
    ++g_otherRollingAsked;
    rolling = {0.0f, {0, kTexture, 0.5f}};
}

// Every test starts with a running engine, one texture, two bars and an event for each bar. Tests
// make requests, step frames, and watch the association list and the synthesis manager's voice
// count.
class SynthAssociations : public sndtest::AssociationTest {
protected:
    void SetUp() override {
        AssociationTest::SetUp();
        StartEngine(nullptr);
        // The scraping entry stays null on purpose: the refusal test relies on this type having
        // none.
        const SND_tdstSynthCallbacks callbacks{&GameImpact, &GameRolling, nullptr};
        ASSERT_TRUE(SND_fn_bSetSynthCallbacks(m_type, &callbacks));
        g_rollingAsked = 0;
        LoadTexture();
        Load(kBar, W::SynthesisImage(Bar(kBar)));
        Load(kOtherBar, W::SynthesisImage(Bar(kOtherBar)));
        // Each strike names its bar as its resource, so the two events differ only in id and
        // resource.
        LoadStrike(kStrike, kBar);
        LoadStrike(kStrikeOther, kOtherBar);
    }
    // Associations go first, then the synthesis voices, then the base fixture's own teardown.
    void TearDown() override {
        // The synthesis voices let go of their resources before these unload.
        while (Asso* head = Asso::m_AssociationList.m_pHead) Asso::KillAndDestroyAsso(head);
        // Needed even with every association gone, since a body may still be ringing in a voice of
        // its own.
        CSynthManager::GetInstance()->StopAll();
        AssociationTest::TearDown();
    }
    // Both bars share these values, so a difference between them in a test comes from the resource
    // id alone.
    static W::Synthesis Bar(uint32_t id) {
        W::Synthesis s;
        s.id = id;
        s.modes = {{700.0f, 1.0f, -20.0f}};
        s.resonatorGain = 0.05f;
        s.contactTime = 0.002f;
        s.rate = 32000;
        return s;
    }
    void LoadStrike(uint32_t id, uint32_t resource) {
        W::Event e;
        e.id = id;
        e.resource = resource;
        // Marks the event as one for synthesis; AsSynth checks that the association made from it
        // has kind 5.
        e.synthesis = true;
        Load(id, W::EventImage(e));
    }
    // An ASSERT that fails here leaves only this function, and SetUp carries on, so look at the
    // first failure reported.
    void LoadTexture() {
        W::Sample sample;
        sample.id = kTextureSample;
        sample.dataId = kTextureSample + 0x10000000u;
        sample.loop = true;
        // A plain sine that stays within 16 bits: the peak is 8000 and a period is about 78.5
        // samples (2π / 0.08), so 8000 samples hold roughly 102 periods.
        for (uint32_t i = 0; i < 8000; ++i) sample.wave.samples.push_back(int16_t(8000.0 * std::sin(0.08 * i)));
        W::SampleImages images;
        std::string error;
        ASSERT_TRUE(W::BuildSample(sample, &images, &error)) << error;
        // The sample data goes in before the resource that refers to it by dataId, here
        // 0x30000840.
        Load(sample.dataId, images.data);
        Load(sample.id, images.resource);
        SndProjectWriter::Project project;
        project.textures = {{kTexture, kTextureSample, 1.0f, 0.0f}};
        ASSERT_TRUE(sndtest::InitProjectSettings(project));
    }
    SndEventRef Event(uint32_t id) { return SndEventRef(ObjManager()->GetObjectHandleNoCreate(id)); }
    // A request as the request command makes it, with an excitation; the
    // association, or null.
    Asso* Request(uint32_t event, int32_t excitation, int32_t* result = nullptr, void* gameObject = Ptr(0x100)) {
        // The request is registered first because CreateAsso takes its number.
        const int32_t request = Asso::RegisterSoundRequest(gameObject, m_type);
        Asso* asso = nullptr;
        const int32_t r = Asso::CreateAsso(gameObject, m_type, nullptr, 1, nullptr, Event(event), 0.0f, 0,
                                           SND_C_NoStartingPart, SND_C_PriorityFromEvent, excitation, request, 1,
                                           SND_C_RequestPublishPosition, asso);
        // Both are tested because a stop request succeeds with no association to add. Alive
        // searches the association list, so an association must be added before a test follows it.
        if (r != 0 && asso != nullptr) asso->AddAsso();
        if (result != nullptr) *result = r;
        return asso;
    }
    // One engine frame: the clock moves first so that the update sees the time passed, then
    // streams are fed and audio is mixed. AX frames last 3 ms, so the default 20 ms mixes 6 of
    // them, 18 ms of sound.
    static void Frame(int ms = 20) {
        OSAdvanceVirtualClock(OSMillisecondsToTicks(ms));
        SND_fn_vSynchroSoundImpl();
        fn_v_updateStreamBuffer();
        AXHostMixFrames(static_cast<uint32_t>(ms / 3));
    }
    // Compares addresses and never reads through the argument, so it may be asked about an
    // association already destroyed. A new one at the same address would pass for it, so create
    // none while waiting.
    static bool Alive(const Asso* a) {
        for (const Asso* x = Asso::m_AssociationList.m_pHead; x != nullptr; x = x->m_pNext) {
            if (x == a) return true;
        }
        return false;
    }
    // The checks do not stop the test, and a null comes back as null; callers have to assert on
    // the result before using it.
    static AssoPlaySynth* AsSynth(Asso* a) {
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(a != nullptr ? a->m_lAssoKind : 0, 5);
        return static_cast<AssoPlaySynth*>(a);
    }
};

TEST_F(SynthAssociations, AnImpactSoundsAndItsAssociationEndsWithTheRinging) {
    Asso* impact = Request(kStrike, SND_SYNTH_EXCITATION_IMPACT);
    ASSERT_NE(impact, nullptr);
    EXPECT_EQ(AsSynth(impact)->m_eExcitation, SND_SYNTH_EXCITATION_IMPACT);
    // The voice exists as soon as the request returns, before any frame has run.
    EXPECT_EQ(CSynthManager::GetInstance()->GetNbVoices(), 1u);
    int frames = 0;
    // The limit is 500 frames of 20 ms, or 10 s of engine time, so a body that never falls silent
    // fails the test instead of hanging it.
    for (; frames < 500 && Alive(impact); ++frames) Frame();
    EXPECT_FALSE(Alive(impact)) << "the body fell silent and the association went with it";
    EXPECT_GT(frames, 2) << "not before the strike rang";
    EXPECT_EQ(CSynthManager::GetInstance()->GetNbVoices(), 0u);
}

TEST_F(SynthAssociations, RequestsOfOneObjectAndResourceShareAChannelAndAnotherResourceGetsANewOne) {
    // Request's default game object is the same for all three, so only the event's resource tells
    // the third from the others.
    AssoPlaySynth* first = AsSynth(Request(kStrike, SND_SYNTH_EXCITATION_ROLLING));
    AssoPlaySynth* second = AsSynth(Request(kStrike, SND_SYNTH_EXCITATION_ROLLING));
    AssoPlaySynth* other = AsSynth(Request(kStrikeOther, SND_SYNTH_EXCITATION_ROLLING));
    ASSERT_TRUE(first != nullptr && second != nullptr && other != nullptr);
    EXPECT_EQ(first->m_lSynthChannel, second->m_lSynthChannel);
    // Exactly one more: the second request must not have used up an id, and nothing may ask for a
    // channel in between.
    EXPECT_EQ(other->m_lSynthChannel, first->m_lSynthChannel + 1) << "the next new id";
}

TEST_F(SynthAssociations, TheRollingParametersAreAskedEveryFrame) {
    Asso* rolling = Request(kStrike, SND_SYNTH_EXCITATION_ROLLING);
    ASSERT_NE(rolling, nullptr);
    // Counted after the request, because starting the rolling may already ask once; the five
    // frames are then measured alone.
    const int atStart = g_rollingAsked;
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_TRUE(Alive(rolling)) << "a rolling contact goes on while fed";
    EXPECT_EQ(g_rollingAsked - atStart, 5);
}

TEST_F(SynthAssociations, AStopExcitationLeavesNoAssociationAndEndsALiveRolling) {
    const int32_t before = Asso::m_AssociationList.m_lCount;
    // Starts at 0, the failure value, so the success checked below has to come from the call.
    int32_t result = 0;
    EXPECT_EQ(Request(kStrike, SND_SYNTH_EXCITATION_STOP_ROLLING, &result), nullptr);
    EXPECT_NE(result, 0) << "nothing to stop still succeeds";
    EXPECT_EQ(Asso::m_AssociationList.m_lCount, before) << "and creates nothing";

    Asso* rolling = Request(kStrike, SND_SYNTH_EXCITATION_ROLLING);
    ASSERT_NE(rolling, nullptr);
    Frame();
    // Same object and event as the live rolling, which is how the stop finds it. It returns no
    // association of its own.
    EXPECT_EQ(Request(kStrike, SND_SYNTH_EXCITATION_STOP_ROLLING, &result), nullptr);
    EXPECT_NE(result, 0);
    int frames = 0;
    // The stop is not immediate: the body rings out first, so frames run until the association
    // leaves the list, again up to 500.
    for (; frames < 500 && Alive(rolling); ++frames) Frame();
    EXPECT_FALSE(Alive(rolling)) << "the stopped rolling ends once its body is silent";
}

TEST_F(SynthAssociations, RequestsWithoutTheirCallbackOrWithoutAnExcitationFail) {
    struct Case {
        const char* what;
        int32_t excitation;
    } cases[] = {
        {"a scraping: the type has no scraping callback", SND_SYNTH_EXCITATION_SCRAPING},
        {"no excitation, as the public request carries", SND_SYNTH_EXCITATION_NONE},
        {"an excitation past the last", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at 1, so the 0 expected below proves that the request itself reported failure.
        int32_t result = 1;
        EXPECT_EQ(Request(kStrike, c.excitation, &result), nullptr);
        EXPECT_EQ(result, 0);
    }
    // A null table takes the type's callbacks away, so the impact that works in the other tests is
    // refused here.
    ASSERT_TRUE(SND_fn_bSetSynthCallbacks(m_type, nullptr));
    int32_t result = 1;
    EXPECT_EQ(Request(kStrike, SND_SYNTH_EXCITATION_IMPACT, &result), nullptr) << "no impact callback any more";
    EXPECT_EQ(result, 0);
    // A refused request must leave no synthesis voice behind, whichever reason refused it.
    EXPECT_EQ(CSynthManager::GetInstance()->GetNbVoices(), 0u);
}

// The registration command installs the callbacks the type's requests then
// ask, in place of the earlier ones; its all-null form removes them, and a
// request that needs one is refused.
TEST_F(SynthAssociations, TheRegistrationCommandsCallbacksAreTheOnesRequestsAsk) {
    g_otherRollingAsked = 0;
    // Only the rolling entry differs from the one SetUp installed, so the two counts show which
    // table is in use.
    const SND_tdstSynthCallbacks other{&GameImpact, &OtherRolling, nullptr};
    ASSERT_EQ(PushPublicCommand<SetRetSynthSoundObjectTypeCommand>(m_type, other), 0);
    Asso* rolling = Request(kStrike, SND_SYNTH_EXCITATION_ROLLING);
    ASSERT_NE(rolling, nullptr);
    for (int i = 0; i < 3; ++i) Frame();
    // At least 3 rather than exactly 3, since the count also takes in any call made while the
    // request starts.
    EXPECT_GE(g_otherRollingAsked, 3);
    EXPECT_EQ(g_rollingAsked, 0) << "the earlier callbacks were replaced";
    // Ended before the callbacks are removed, so no live rolling is left that would still need
    // one.
    Asso::KillAndDestroyAsso(rolling);

    const SND_tdstSynthCallbacks none{nullptr, nullptr, nullptr};
    ASSERT_EQ(PushPublicCommand<SetRetSynthSoundObjectTypeCommand>(m_type, none), 0);
    // Both kinds worked under the earlier table, so a refusal now can only come from the removal.
    for (const int32_t excitation : {SND_SYNTH_EXCITATION_IMPACT, SND_SYNTH_EXCITATION_ROLLING}) {
        SCOPED_TRACE(excitation);
        int32_t result = 1;
        EXPECT_EQ(Request(kStrike, excitation, &result), nullptr);
        EXPECT_EQ(result, 0);
    }
}

}  // namespace assosynthtest
