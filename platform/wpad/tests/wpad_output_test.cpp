/*
 * Plays a scripted remote on channel 1 through the host model and checks what the output calls do
 * to it: motor, speaker, information requests and stream data. The fixture builds the script, a
 * test may add events to it, and Start then plays frame 0; later WPADHostStepFrame calls play
 * frames 1, 2 and so on, which the frame numbers in the scripts rely on. Commands go in through
 * the WPAD calls, and results come back through return codes, WPADHost queries and the answers
 * that OnInfo collects.
 */
#include <gtest/gtest.h>

#include <vector>

#include <cstring>

#include "platform/wpad/wenc.h"
#include "platform/wpad/wpad_host.h"

namespace {

// locked has to be sampled inside the callback, because the lock state during the call can no
// longer be seen once the frame step has returned.
struct InfoAnswer {
    int32_t channel;
    int32_t result;
    bool locked;
};
// Global because WPADInfoCallback is a plain function pointer and cannot carry the fixture.
std::vector<InfoAnswer> g_answers;

void OnInfo(int32_t channel, int32_t result) {
    g_answers.push_back({channel, result, OSInterruptsDisabledByMe()});
}

class WPADOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        WPADHostReset();
        // The list outlives each fixture, so answers from an earlier test would otherwise upset
        // the size checks.
        g_answers.clear();
        script_.Connect(0, 1).Battery(0, 1, 1, true).Length(100);
    }
    // The host was handed the address of script_, and gtest destroys the fixture only after
    // TearDown, so the reset runs while the script still exists.
    void TearDown() override { WPADHostReset(); }
    // Tests add their events before calling this, since it already plays frame 0. KPADInit must
    // precede the step, because remotes connect only once the library has started.
    void Start() {
        WPADHostSetSource(&script_);
        KPADInit();
        WPADHostStepFrame();
        ASSERT_TRUE(WPADHostIsConnected(1));
    }
    WPADHostScript script_;
};

TEST_F(WPADOutput, TheMotorRunsOnlyOnAConnectedRemoteAndStopsWhenItLeaves) {
    script_.Disconnect(3, 1);
    Start();
    WPADControlMotor(0, WPAD_MOTOR_RUMBLE);
    EXPECT_FALSE(WPADHostIsMotorOn(0)) << "no remote on channel 0";
    // The second command finds the motor already running, so of the three rumble commands only the
    // first and the one after the stop count, which gives 2.
    WPADControlMotor(1, WPAD_MOTOR_RUMBLE);
    WPADControlMotor(1, WPAD_MOTOR_RUMBLE);
    EXPECT_TRUE(WPADHostIsMotorOn(1));
    WPADControlMotor(1, WPAD_MOTOR_STOP);
    WPADControlMotor(1, WPAD_MOTOR_RUMBLE);
    EXPECT_EQ(WPADHostGetMotorStarts(1), 2u) << "starts are counted, repeats are not";
    WPADHostStepFrame();
    WPADHostStepFrame();
    WPADHostStepFrame();  // frame 3: gone
    EXPECT_FALSE(WPADHostIsMotorOn(1));
}

TEST_F(WPADOutput, TheSpeakerAnswersBusyAsScriptedThenObeys) {
    script_.SpeakerBusy(1, 1, 2);
    Start();
    // Plays frame 1, where the script places the two busy answers.
    WPADHostStepFrame();
    struct Case {
        int32_t command;
        int32_t result;
        bool enabled;
        bool playing;
        const char* why;
    };
    // The rows run in order on one speaker and each builds on the state left by the row before:
    // the first two use up the busy answers, so the fourth can switch the speaker on.
    const Case cases[] = {
        {WPAD_SPEAKER_ON, WPAD_ERR_BUSY, false, false, "first busy answer"},
        {WPAD_SPEAKER_ON, WPAD_ERR_BUSY, false, false, "second busy answer"},
        {WPAD_SPEAKER_PLAY, WPAD_ERR_INVALID, false, false, "cannot play while off"},
        {WPAD_SPEAKER_ON, WPAD_ERR_NONE, true, false, "on"},
        {WPAD_SPEAKER_PLAY, WPAD_ERR_NONE, true, true, "playing"},
        {7, WPAD_ERR_INVALID, true, true, "unknown command changes nothing"},
        {WPAD_SPEAKER_OFF, WPAD_ERR_NONE, false, false, "off stops the sound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(WPADControlSpeaker(1, c.command), c.result);
        EXPECT_EQ(WPADIsSpeakerEnabled(1), c.enabled);
        EXPECT_EQ(WPADHostIsSpeakerPlaying(1), c.playing);
    }
    EXPECT_EQ(WPADControlSpeaker(2, WPAD_SPEAKER_ON), WPAD_ERR_NO_CONTROLLER);
    WPADSetSpeakerVolume(0x7F);
    EXPECT_EQ(WPADGetSpeakerVolume(), 0x7F);
}

TEST_F(WPADOutput, InformationIsAnsweredAtTheNextFrame) {
    script_.RefuseInfo(2, 1, 1).Battery(3, 1, 4, false).Disconnect(5, 1);
    Start();
    WPADInfo info{};
    ASSERT_EQ(WPADGetInfoAsync(1, &info, &OnInfo), WPAD_ERR_NONE);
    EXPECT_EQ(WPADGetInfoAsync(1, &info, &OnInfo), WPAD_ERR_BUSY) << "one request at a time";
    EXPECT_TRUE(g_answers.empty()) << "asynchronous";
    WPADHostStepFrame();  // frame 1
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].result, WPAD_ERR_NONE);
    EXPECT_TRUE(g_answers[0].locked);
    EXPECT_EQ(info.lowBattery, 1);
    EXPECT_EQ(info.batteryLevel, 1);

    WPADHostStepFrame();  // frame 2: the remote refuses one request
    EXPECT_EQ(WPADGetInfoAsync(1, &info, &OnInfo), WPAD_ERR_BUSY);
    EXPECT_EQ(WPADGetInfoAsync(1, &info, &OnInfo), WPAD_ERR_NONE);
    // The request accepted after frame 2 is answered here with level 1; level 4 is first reported
    // to the request made after frame 4.
    WPADHostStepFrame();  // frame 3: answered with the old battery, then the battery changes
    WPADHostStepFrame();  // frame 4
    ASSERT_EQ(WPADGetInfoAsync(1, &info, &OnInfo), WPAD_ERR_NONE);
    WPADHostStepFrame();  // frame 5: answered before the remote leaves
    EXPECT_EQ(info.lowBattery, 0);
    EXPECT_EQ(info.batteryLevel, 4);
    EXPECT_EQ(WPADGetInfoAsync(1, &info, &OnInfo), WPAD_ERR_NO_CONTROLLER);
    // The missing remote is reported even though the record is null.
    EXPECT_EQ(WPADGetInfoAsync(1, nullptr, &OnInfo), WPAD_ERR_NO_CONTROLLER);
    // Three requests were accepted, after frames 0, 2 and 4; the refused ones add no answer.
    EXPECT_EQ(g_answers.size(), 3u);
}

TEST_F(WPADOutput, ARequestPendingWhenTheRemoteIsDroppedFailsAndLeavesTheRecord) {
    Start();
    WPADInfo info{};
    // 9 lies outside the 0 to 4 battery range, so finding it afterwards shows that the record was
    // not filled.
    info.batteryLevel = 9;
    ASSERT_EQ(WPADGetInfoAsync(1, &info, &OnInfo), WPAD_ERR_NONE);
    WPADDisconnect(1);
    WPADHostStepFrame();
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].result, WPAD_ERR_NO_CONTROLLER);
    EXPECT_EQ(info.batteryLevel, 9);
}

}  // namespace

namespace {

// The speaker stream: data goes only to a playing speaker, in packets of at
// most 20 bytes, and the encoder starts afresh on a first block.
TEST_F(WPADOutput, SpeakerStreamDataGoesOnlyToAPlayingSpeaker) {
    Start();
    // Empties the channel's packet list so that the count further down covers this test's sends
    // alone.
    WPADHostTakeSpeakerPackets(1);
    uint8_t packet[20] = {1, 2, 3};
    EXPECT_FALSE(WPADCanSendStreamData(1));
    EXPECT_EQ(WPADSendStreamData(1, packet, 20), WPAD_ERR_INVALID);
    EXPECT_EQ(WPADSendStreamData(0, packet, 20), WPAD_ERR_NO_CONTROLLER);
    ASSERT_EQ(WPADControlSpeaker(1, WPAD_SPEAKER_ON), WPAD_ERR_NONE);
    ASSERT_EQ(WPADControlSpeaker(1, WPAD_SPEAKER_PLAY), WPAD_ERR_NONE);
    EXPECT_TRUE(WPADCanSendStreamData(1));
    EXPECT_EQ(WPADSendStreamData(1, packet, 21), WPAD_ERR_INVALID);
    EXPECT_EQ(WPADSendStreamData(1, packet, 20), WPAD_ERR_NONE);
    auto sent = WPADHostTakeSpeakerPackets(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::vector<uint8_t>(packet, packet + 20));
    EXPECT_TRUE(WPADHostTakeSpeakerPackets(1).empty());

    int16_t pcm[40];
    // A ramp from -10000 to 9500 in steps of 500; its 40 samples at two codes a byte make 20
    // bytes.
    for (int i = 0; i < 40; ++i) pcm[i] = static_cast<int16_t>(i * 500 - 10000);
    WENCInfo info{};
    uint8_t first[20], again[20], next[20];
    EXPECT_EQ(WENCGetEncodeData(&info, WENC_FLAG_FIRST, pcm, 40, first), 20);
    // Encodes the same samples from the state the first block left. This also changes the state
    // before the next call, so a match between first and again shows that WENC_FLAG_FIRST really
    // resets it.
    WENCGetEncodeData(&info, WENC_FLAG_CONT, pcm, 40, next);
    WENCGetEncodeData(&info, WENC_FLAG_FIRST, pcm, 40, again);
    EXPECT_EQ(std::memcmp(first, again, 20), 0);
    EXPECT_NE(std::memcmp(first, next, 20), 0) << "a continued block keeps the state";
}

}  // namespace
