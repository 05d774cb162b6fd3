// Transitions: a joint inside one pull (300 + 212 frames), the order of the
// callbacks, the audible point one output latency after the joint, the
// looping switch, an owner that connects nothing, and the byte-domain joint
// of three consumers.
#include <string>
#include <vector>

#include "sound/dsp/snd_tool_transition.h"
#include "sound/dsp/tests/snd_tool_test_support.h"

namespace {

using sndtest::ByteFeed;
using sndtest::Pcm;
using sndtest::PullSamples;
using sndtest::ScriptedTool;

// Drives a transition and its byte-domain counterpart with scripted children, and checks which
// callbacks come in which pull and which samples arrive. The fixture puts a fake renderer latency
// behind the playback hook, creates the transition, wires an owner to its callbacks and connects
// the first piece. An end scripted in a child sets off the joint's callbacks; the owner logs them
// and may connect the next piece from inside one, so that the same pull goes on with it. The next
// piece therefore has to be known before the pull that reaches the joint.
float g_latency = 0.0f;
float Latency() { return g_latency; }

// The owner: records the callbacks and connects the next piece when told.
struct Owner {
    TTransition* transition = nullptr;
    // Null means that the effective callback connects nothing, which leaves the transition without
    // a piece after the joint.
    CTool* next = nullptr;
    // Grows over all pulls until a test clears it, so a comparison covers every pull since the
    // last clear.
    std::vector<std::string> calls;

    // The lambdas capture nothing and get the owner back through the void pointer, so the owner
    // has to stay at this address as long as the transition can call back.
    void Wire() {
        transition->SetImminentEndOfStreamingCallback([](void* o) { Self(o)->calls.push_back("imminent"); }, this);
        transition->SetEffectiveTransitionCallback(
            [](void* o) {
                Owner* self = Self(o);
                self->calls.push_back("effective");
                // Connecting from inside the callback is what lets the running pull fill its
                // remaining frames from the next piece.
                if (self->next != nullptr) self->transition->AddChild(self->next);
            },
            this);
        transition->SetPrepareNextPathCallback([](void* o) { Self(o)->calls.push_back("prepare"); }, this);
        transition->SetAudibleTransitionCallback([](void* o) { Self(o)->calls.push_back("audible"); }, this);
        transition->SetEndOfFadeCallback([](void* o) { Self(o)->calls.push_back("fade"); }, this);
    }
    static Owner* Self(void* o) { return static_cast<Owner*>(o); }
};

class TransitionTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        SND_g_ToolPlaybackHooks.GetRendererLatency = &Latency;
        g_latency = 0.0f;
    }
    void TearDown() override {
        // The transition goes first, while the hooks, the base fixture and the member children
        // still exist.
        TTransition::Destroy_TTransition(&m_owner.transition);
        SND_g_ToolPlaybackHooks = {};
        SoundBaseTest::TearDown();
    }
    // A failed ASSERT in here leaves only this helper, not the test that called it. Looping and
    // the callbacks are set before the first piece is connected.
    void Make(bool looping = false, CTool* first = nullptr) {
        ASSERT_EQ(TTransition::Create_TTransition(&m_owner.transition, Pcm(1, 32000)), 0);
        m_owner.transition->SetLooping(looping);
        m_owner.Wire();
        ASSERT_EQ(m_owner.transition->AddChild(first != nullptr ? first : &m_first), 0);
    }
    // The pull (from 1) whose callbacks include "audible", or 0.
    int PullUntilAudible(int most, std::vector<int32_t>* results = nullptr) {
        for (int pull = 1; pull <= most; ++pull) {
            // Cleared before each pull, so that a hit belongs to this pull and the caller finds
            // only the last pull's callbacks in the log.
            m_owner.calls.clear();
            const auto got = PullSamples(*m_owner.transition, 512, 1);
            if (results != nullptr) results->push_back(got.result);
            if (std::find(m_owner.calls.begin(), m_owner.calls.end(), "audible") != m_owner.calls.end()) return pull;
        }
        return 0;
    }

    Owner m_owner;
    ScriptedTool m_first{Pcm(1, 32000), 1};
    // Starts far above the first ramp, so a sample's value tells both its piece and its frame.
    ScriptedTool m_second{Pcm(1, 32000), 10000};
};

TEST_F(TransitionTest, APieceEndingAfter300FramesIsFollowedInTheSamePull) {
    Make();
    m_owner.next = &m_second;
    m_first.script = {{512, SND_TOOL_DATA}, {300, SND_TOOL_END}};
    PullSamples(*m_owner.transition, 512, 1);  // the pre-roll ends in the first pull
    const auto pull = PullSamples(*m_owner.transition, 512, 1);
    EXPECT_EQ(pull.result, SND_TOOL_DATA);
    EXPECT_EQ(pull.frames, 512u);
    for (int i = 0; i < 512; ++i) {
        // The first pull used up the values 1 to 512, so this one starts at 513, reaches 812 at
        // frame 299 and changes to 10000 at frame 300.
        ASSERT_EQ(pull.samples[i], i < 300 ? 513 + i : 10000 + (i - 300)) << i;
    }
    // One request for the 512 - 300 frames left: the second piece is not asked before the joint.
    EXPECT_EQ(m_second.asked, std::vector<uint32_t>{212});
    EXPECT_EQ(m_owner.calls, (std::vector<std::string>{"imminent", "effective", "audible"}))
        << "no latency: the joint is heard at once";
}

TEST_F(TransitionTest, TheImminentNoticeComesOnceBeforeTheJoint) {
    // With END_SOON the notice comes in that pull, followed by "prepare". An END without warning
    // gives the notice just before "effective", and no "prepare".
    const struct {
        std::vector<sndtest::ScriptedPull> script;
        std::vector<std::vector<std::string>> calls;  // per pull
    } cases[] = {
        {{{512, SND_TOOL_END_SOON}, {100, SND_TOOL_END}}, {{"imminent", "prepare"}, {"effective", "audible"}}},
        {{{512, SND_TOOL_DATA}, {100, SND_TOOL_END}}, {{}, {"imminent", "effective", "audible"}}},
    };
    for (const auto& c : cases) {
        // Gives 4 for the first case and 2 for the second, enough to tell them apart in a failure.
        SCOPED_TRACE(c.calls.size() + c.calls[0].size());
        TTransition::Destroy_TTransition(&m_owner.transition);
        ScriptedTool first(Pcm(1, 32000), 1), second(Pcm(1, 32000), 10000);
        Make(false, &first);
        m_owner.next = &second;
        first.script = {c.script.begin(), c.script.end()};
        for (const auto& expected : c.calls) {
            // With the log emptied for each pull, a second "imminent" at the joint would show up
            // in the first case.
            m_owner.calls.clear();
            PullSamples(*m_owner.transition, 512, 1);
            EXPECT_EQ(m_owner.calls, expected);
        }
    }
}

TEST_F(TransitionTest, TheJointIsHeardOneLatencyLater) {
    g_latency = 0.1f;  // 6553 in 16.16: 3199 frames at 32 kHz
    Make();
    m_owner.next = &m_second;
    m_first.script.assign(7, {512, SND_TOOL_DATA});  // past the pre-roll
    m_first.script.push_back({100, SND_TOOL_END});
    for (int i = 0; i < 7; ++i) PullSamples(*m_owner.transition, 512, 1);
    EXPECT_NEAR(m_owner.transition->GetPos(), (7 * 512 - 3199) / 32000.0f, 1e-6f) << "positions count after the pre-roll";
    // Six pulls are 3072 frames, short of the 3199 of latency; the seventh makes 3584.
    EXPECT_EQ(PullUntilAudible(10), 7) << "the joint's pull counts as the first";
    // 3584 - 3199 leaves 385 frames, about 0.012 s. The joint's pull counts with all its 512
    // frames, not just the 412 after the joint.
    EXPECT_NEAR(m_owner.transition->GetPos(), (7 * 512 - 3199) / 32000.0f, 1e-6f) << "the overshoot";
    EXPECT_FALSE(m_owner.transition->IsDone());
}

TEST_F(TransitionTest, WithoutANextPieceItStarvesUntilTheJointIsHeardThenEnds) {
    g_latency = 0.1f;
    Make();
    m_first.script.assign(7, {512, SND_TOOL_DATA});
    m_first.script.push_back({100, SND_TOOL_END});
    // A child whose script is used up answers DATA again, so the DONE expected below also depends
    // on the transition not going back to it for more.
    m_first.script.push_back({0, SND_TOOL_DONE});
    for (int i = 0; i < 7; ++i) PullSamples(*m_owner.transition, 512, 1);
    std::vector<int32_t> results;
    EXPECT_EQ(PullUntilAudible(10, &results), 7);
    const std::vector<int32_t> expected = {SND_TOOL_STARVING, SND_TOOL_STARVING, SND_TOOL_STARVING, SND_TOOL_STARVING,
                                           SND_TOOL_STARVING, SND_TOOL_STARVING, SND_TOOL_DONE};
    EXPECT_EQ(results, expected);
    EXPECT_TRUE(m_owner.transition->IsDone());
    EXPECT_EQ(PullSamples(*m_owner.transition, 512, 1).result, SND_TOOL_DONE);
}

TEST_F(TransitionTest, ALoopingTransitionHearsTheJointAtOnceAndHasNoPosition) {
    g_latency = 0.1f;
    Make(true);
    m_owner.next = &m_second;
    m_first.script = {{512, SND_TOOL_DATA}, {100, SND_TOOL_END}};
    // The latency is still 0.1 s, which would put the joint seven pulls away if it were counted;
    // the limit of two pulls would then give 0.
    EXPECT_EQ(PullUntilAudible(2), 2) << "the pre-roll is over after the first pull; the joint is in the second";
    EXPECT_FLOAT_EQ(m_owner.transition->GetPos(), -1.0f);
}

TEST_F(TransitionTest, AFadeEndCallsBackAndRestartsThePreRoll) {
    Make();
    m_owner.transition->StartFade(SND_C_RealOne / 32, SND_FADE_LINEAR, 0);  // 1000 frames
    PullSamples(*m_owner.transition, 512, 1);
    EXPECT_TRUE(m_owner.calls.empty());
    // The fade's 1000 frames lie between the 512 of the first pull and the 1024 of both, so its
    // end falls in this one.
    PullSamples(*m_owner.transition, 512, 1);
    EXPECT_EQ(m_owner.calls, std::vector<std::string>{"fade"});
    EXPECT_FLOAT_EQ(m_owner.transition->GetPos(), 0.0f);
}

TEST_F(TransitionTest, TheByteJointReportsTheFirstEndOnceAndClearsAfterTheLast) {
    TTransitionByte* joint = nullptr;
    ASSERT_EQ(TTransitionByte::Create_TTransitionByte(&joint, sndtest::Bytes(2, 32000), 3), 0);
    int effective = 0;
    int imminent = 0;
    joint->SetEffectiveTransitionCallback([](void* n) { ++*static_cast<int*>(n); }, &effective);
    joint->SetImminentEndOfStreamingCallback([](void* n) { ++*static_cast<int*>(n); }, &imminent);
    ByteFeed a(sndtest::Pattern(100, 1)), b(sndtest::Pattern(200, 2)), c(sndtest::Pattern(300, 3));
    // Only the addresses matter: they are the caller keys by which the joint finds each consumer's
    // child. The values are neither set nor read.
    int consumers[3];
    joint->AssociateChildToParent(0, &a, &consumers[0]);
    joint->AssociateChildToParent(1, &b, &consumers[1]);
    joint->AssociateChildToParent(2, &c, &consumers[2]);
    std::vector<uint8_t> out(150);
    _SND_tdstToolBufferByte buffer{150, out.data()};
    uint32_t got = 0;
    int stranger = 0;
    // A caller that was not associated gets an error, and none of the feeds may lose bytes to it:
    // the next pull still finds all 100 of the first.
    EXPECT_EQ(joint->GetDataByte(&buffer, &got, &stranger, SND_C_ToolByteModeStrict), SND_TOOL_ERROR);

    EXPECT_EQ(joint->GetDataByte(&buffer, &got, &consumers[0], SND_C_ToolByteModeStrict), SND_TOOL_STARVING)
        << "100 of 150 bytes: the rest is missing";
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(effective, 1);
    EXPECT_EQ(imminent, 1) << "the imminent notice comes first";
    EXPECT_FALSE(joint->IsAllEndOfStreamNotificationReceived());
    // 150 of this feed's 200 bytes; the next pull gets the last 50 and meets the end.
    EXPECT_EQ(joint->GetDataByte(&buffer, &got, &consumers[1], SND_C_ToolByteModeStrict), SND_TOOL_DATA);
    EXPECT_EQ(joint->GetDataByte(&buffer, &got, &consumers[1], SND_C_ToolByteModeStrict), SND_TOOL_STARVING);
    EXPECT_EQ(effective, 1) << "the second end is not reported";
    // 300 bytes are exactly two pulls, so the third end comes with a full buffer.
    for (int i = 0; i < 2; ++i) joint->GetDataByte(&buffer, &got, &consumers[2], SND_C_ToolByteModeStrict);
    EXPECT_EQ(effective, 1);
    // This query answers true with the flags cleared, so true alone does not show that an end is
    // pending.
    EXPECT_TRUE(joint->IsFirstEndOfStreamNotificationReceived()) << "all three ended: the flags were cleared";
    EXPECT_FALSE(joint->IsAllEndOfStreamNotificationReceived());
    TTransitionByte::Destroy_TTransitionByte(&joint);
}

}  // namespace
