// The sequence container heard through the play layer: its elements in
// order, the loop section's passes, the end, an element unloaded before its
// turn, and the levels it plays at.
#include "sound/playback/snd_sequence.h"

#include "sound/playback/tests/snd_play_layer_test_support.h"

namespace {

namespace W = SndPackageWriter;

// Plays sequence containers and compares the levels heard, in order, with what the container asks
// for. SetUp loads four elements of distinct levels, so a level in the output tells which element
// made it. LoadSequence builds a container that refers to its elements by id, Play starts it and
// Listen collects the levels.
constexpr int16_t kLevelA = 1000, kLevelB = 2000, kLevelC = 3000, kLevelD = 4000;

class SequenceTest : public sndtest::PlayLayerTest {
protected:
    void SetUp() override {
        PlayLayerTest::SetUp();
        const int16_t levels[] = {kLevelA, kLevelB, kLevelC, kLevelD};
        for (uint32_t i = 0; i < 4; ++i) LoadLevel(kElements[i], levels[i]);
    }
    // start and end are zero-based indices, both inside the loop, and count is the number of
    // passes after the first, 0 meaning no end. With A B C D, start 1, end 2 and count 2, the pair
    // B C is heard three times before D.
    SndResourceRef LoadSequence(uint32_t id, std::vector<uint32_t> elements, bool looping = false, uint32_t start = 0,
                                uint32_t end = 0, uint32_t count = 0) {
        W::Sequence q;
        q.id = id;
        q.elements = std::move(elements);
        q.looping = looping;
        q.loopStart = start;
        q.loopEnd = end;
        q.loopCount = count;
        q.seconds = 1.5f;
        return Load(id, W::SequenceImage(q));
    }
    static constexpr uint32_t kElements[4] = {0x20000401, 0x20000402, 0x20000403, 0x20000404};
};

TEST_F(SequenceTest, ElementsPlayInOrderWithTheLoopSectionsPasses) {
    const std::vector<uint32_t> abcd(std::begin(kElements), std::end(kElements));
    const std::vector<uint32_t> abc(abcd.begin(), abcd.begin() + 3);
    struct Case {
        const char* what;
        std::vector<uint32_t> elements;
        bool looping;
        uint32_t start, end, count;
        std::vector<int16_t> heard;
        bool ends;
    } cases[] = {
        {"no loop", abc, false, 0, 0, 0, {kLevelA, kLevelB, kLevelC}, true},
        {"loop 1-2 twice more", abcd, true, 1, 2, 2, {kLevelA, kLevelB, kLevelC, kLevelB, kLevelC, kLevelB, kLevelC, kLevelD}, true},
        {"loop at the end once more", abc, true, 1, 2, 1, {kLevelA, kLevelB, kLevelC, kLevelB, kLevelC}, true},
        {"loop count 0: endless", abcd, true, 1, 2, 0, {kLevelA, kLevelB, kLevelC, kLevelB, kLevelC, kLevelB, kLevelC, kLevelB, kLevelC}, false},
        {"a loop end past the table ends there", abc, true, 1, 7, 3, {kLevelA, kLevelB, kLevelC}, true},
    };
    uint32_t id = 0x20000410;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* h = Play(LoadSequence(id++, c.elements, c.looping, c.start, c.end, c.count));
        ASSERT_NE(h, SND_C_InvalidVoice);
        EXPECT_EQ(SND_fn_fGetPosSnd(h), -1.0f) << "a sequence has no position";
        Heard heard = Listen(h, 40);
        // An endless sequence is still playing when Listen returns, with more levels than the
        // table lists, so the surplus is cut. A shorter result is left alone and fails the
        // comparison.
        if (!c.ends && heard.levels.size() > c.heard.size()) heard.levels.resize(c.heard.size());
        EXPECT_EQ(heard.levels, c.heard);
        EXPECT_EQ(heard.playing, !c.ends);
        if (heard.playing) SND_fn_vStopSnd(h);
        EXPECT_EQ(SND_fn_ulGetNbSeqVoices(), 0u) << "its voice goes with its end";
        EXPECT_EQ(SND_fn_fGetPosSnd(h), -1.0f) << "the slot was released";
    }
}

TEST_F(SequenceTest, AnEmptySequenceDoesNotStartAndAnUnloadedElementEndsItAtItsTurn) {
    EXPECT_EQ(Play(LoadSequence(0x20000420, {})), SND_C_InvalidVoice);
    EXPECT_EQ(SND_fn_ulGetNbSeqVoices(), 0u);

    // C is loaded on its own, so the test can take it away mid-play.
    const SndResourceRef c = LoadLevel(0x20000421, kLevelC);
    void* h = Play(LoadSequence(0x20000422, {kElements[0], kElements[1], 0x20000421, kElements[3]}));
    ASSERT_NE(h, SND_C_InvalidVoice);
    EXPECT_EQ(SND_IsAtomicObjectReferencedByVoice(h, 0x20000422, SND_C_ObjectClassResource), 1) << "the container";
    EXPECT_EQ(SND_IsAtomicObjectReferencedByVoice(h, kElements[0], SND_C_ObjectClassResource), 1) << "A plays";
    // An element is not referenced before its turn, which leaves C free to be unloaded below.
    EXPECT_EQ(SND_IsAtomicObjectReferencedByVoice(h, kElements[1], SND_C_ObjectClassResource), 0);
    // The handles go before the unload and the id leaves m_loaded after it, so the list no longer
    // names an object that is gone.
    m_handles.clear();
    ASSERT_EQ(Vusk::Private::ObjManager()->UnloadObject(0x20000421), SND_C_ResultOk);
    m_loaded.erase(std::find(m_loaded.begin(), m_loaded.end(), 0x20000421u));
    const Heard heard = Listen(h, 20);
    // A missing element ends the sequence and is not skipped: D is still loaded, yet it is not
    // heard.
    EXPECT_EQ(heard.levels, (std::vector<int16_t>{kLevelA, kLevelB}));
    EXPECT_FALSE(heard.playing);
    EXPECT_EQ(SND_fn_ulGetNbSeqVoices(), 0u);
}

// Each element is heard at the request's level plus its own, on every pass:
// the elements' volumes do not pile up over the loops.
TEST_F(SequenceTest, EveryPassIsHeardAtTheSameLevel) {
    // Volumes are 16.16 fixed-point decibels: -6 dB is -393216.
    constexpr int32_t kMinus6dB = -6 * 0x10000;
    LoadLevel(0x20000431, 16000, 256, kMinus6dB);
    LoadLevel(0x20000432, 12000, 256, kMinus6dB);
    void* h = Play(LoadSequence(0x20000430, {0x20000431, 0x20000432}, true, 0, 1, 0));
    ASSERT_NE(h, SND_C_InvalidVoice);
    const Heard heard = Listen(h, 30);
    ASSERT_GE(heard.levels.size(), 8u);
    // 16000 lowered by 6 dB is about 8019. If the volumes piled up, the same element would come
    // back near 4019 on the second pass.
    EXPECT_NEAR(heard.levels[0], 8018, 100) << "-6 dB";
    // Even entries are the first element, odd ones the second: entry 5, in the third pass, must
    // equal entry 1.
    for (size_t i = 2; i < heard.levels.size(); ++i) EXPECT_EQ(heard.levels[i], heard.levels[i % 2]) << "pass " << i / 2;
    SND_fn_vStopSnd(h);
}

}  // namespace
