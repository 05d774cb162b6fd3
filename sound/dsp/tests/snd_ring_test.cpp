// The ring buffer between a tool and a hardware voice: pre-filling to the
// threshold, a stream's short last block and its silence, the end seen by
// the player, and an underrun.
#include <vector>

#include "sound/base/tests/snd_test_support.h"
#include "sound/dsp/snd_ring.h"

namespace {

// A stereo ring as the hardware voices have it (16,384 bytes, blocks of
// 2,048, 6,144 to start), kept in a plain array.
class ArraySpec : public AudioBufferSpec {
public:
    ArraySpec() : ring(16384) {
        m_ulRingSize = 16384;
        m_ulChannelBytes = m_ulBlockSize = 2048;
        m_ulThreshold = 6144;
        m_pStaging = staging;
    }
    void ReleaseBuffer(uint32_t offset, const _SND_tdstToolBufferByte& b) override {
        std::copy(b.pBytes, b.pBytes + b.ulNbBytes, ring.begin() + offset);
    }
    std::vector<uint8_t> ring;
    uint8_t staging[2048];
};

// A player whose read position the test moves.
class FakeConsumer : public AudioConsumer {
public:
    uint64_t GetConsumedSize() const override { return consumed; }
    uint32_t GetCurrentPosInBuffer() const override { return static_cast<uint32_t>(consumed % 16384); }
    float ConvertPosToTime(uint32_t bytes) const override { return static_cast<float>(bytes); }
    void GetLoopInfo(int32_t& loop, uint32_t& start, uint32_t& length) const override { loop = 0, start = 0, length = 0; }
    void StartUnderlying() override { ++starts; }
    void StopUnderlying() override {}
    void PauseUnderlying() override {}
    void ResumeUnderlying() override {}
    bool IsPlayingUnderlying() override { return true; }
    uint64_t consumed = 0;
    int starts = 0;
};

class RingTest : public sndtest::SoundBaseTest {
protected:
    // Writes one block of fill bytes of which data are real; end as given.
    void Write(uint32_t data, int32_t end = -1, uint8_t fill = 0x55) {
        _SND_tdstToolBufferByte block{};
        ASSERT_TRUE(ring().GetBuffer(block));
        std::fill(block.pBytes, block.pBytes + block.ulNbBytes, fill);
        ring().WriteData(block, data, end);
    }
    AudioRingBuffer& ring() { return *consumer.GetRingBuffer(); }
    ArraySpec bufferSpec;
    SilenceProvider silence;
    FakeConsumer consumer;
};

TEST_F(RingTest, PreFillsToTheThresholdThenTopsUpTheWholeRing) {
    ASSERT_TRUE(consumer.SetAudioBufferSpec(&bufferSpec));
    EXPECT_EQ(ring().GetNbGetData(), 3u);
    for (int i = 0; i < 3; ++i) Write(2048);
    _SND_tdstToolBufferByte block{};
    EXPECT_FALSE(ring().GetBuffer(block)) << "enough to start: no more before the start";
    EXPECT_TRUE(consumer.ReadyToConsume());
    consumer.Consume();
    EXPECT_EQ(consumer.starts, 1);
    EXPECT_EQ(ring().GetNbGetData(), 8u);
    for (int i = 0; i < 5; ++i) Write(2048);
    EXPECT_FALSE(ring().GetBuffer(block)) << "the ring is full";
    EXPECT_FALSE(consumer.SetAudioBufferSpec(&bufferSpec)) << "refused once started";
}

TEST_F(RingTest, AShortLastBlockIsSilenceAndTheEndStopsTheConsumer) {
    ASSERT_TRUE(consumer.SetAudioBufferSpec(&bufferSpec));
    consumer.SetSilenceProvider(&silence);
    Write(2048);
    Write(300, 300);
    EXPECT_EQ(ring().GetTotalData(), 2348u);
    EXPECT_EQ(ring().GetEndOffset(), 2048u + 300u);
    EXPECT_EQ(ring().GetNbSilences(), 1u);
    EXPECT_EQ(bufferSpec.ring[2048 + 299], 0x55);
    EXPECT_EQ(bufferSpec.ring[2048 + 300], 0) << "the tail is the provider's silence";
    EXPECT_EQ(bufferSpec.ring[4095], 0);

    consumer.Consume();  // starts
    struct Step {
        uint64_t played;
        uint32_t consumedData;
        bool playing;
    } steps[] = {
        {1000, 1000, true},
        {2348, 2348, false},  // the read position reaches the end
        {3000, 2348, false},  // the silence counts for nothing
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.played);
        consumer.consumed = s.played;
        EXPECT_EQ(ring().GetConsumedData(static_cast<uint32_t>(s.played)), s.consumedData);
        consumer.Consume();
        EXPECT_EQ(consumer.IsPlaying(), s.playing);
    }
    EXPECT_FLOAT_EQ(consumer.GetPos(), -2.0f);
    EXPECT_EQ(ring().GetNbSilences(), 1u);
    consumer.consumed = 4096;
    consumer.Consume();
    EXPECT_EQ(ring().GetNbSilences(), 0u) << "a span is dropped once read";
}

TEST_F(RingTest, AnUnderrunRecountsFromTheOffsets) {
    ASSERT_TRUE(consumer.SetAudioBufferSpec(&bufferSpec));
    for (int i = 0; i < 3; ++i) Write(2048);
    ring().Start();
    EXPECT_TRUE(ring().ReadData(7000));  // 1,144 bytes more than written
    EXPECT_EQ(ring().GetReadOffset(), 7000u);
    EXPECT_EQ(ring().GetFilled(), 16384u - 7000u + 6144u);
    consumer.Reset();
    EXPECT_EQ(ring().GetState(), AudioRingBuffer::STATE_IDLE);
    EXPECT_EQ(ring().GetFilled(), 0u);
}

TEST_F(RingTest, AnUnderrunLandingOnTheWriteOffsetCountsTheWholeRing) {
    ASSERT_TRUE(consumer.SetAudioBufferSpec(&bufferSpec));
    for (int i = 0; i < 3; ++i) Write(2048);
    ring().Start();
    // A whole ring more than was written: the player went round once and
    // stands on the writer again, with every byte ahead of it stale.
    EXPECT_TRUE(ring().ReadData(6144 + 16384));
    EXPECT_EQ(ring().GetReadOffset(), 6144u);
    EXPECT_EQ(ring().GetFilled(), 16384u);
}

}  // namespace
