// The sample reducer: where runs end, what they emit, and what a flush keeps.
#include "motion/recognition/reducer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Emission {
    int inputIndex;   // which written sample produced the output
    int outputIndex;  // the last sample the output covers
    zvAccState value;
};

std::vector<Emission> feed(zv::errorEngine& r, const std::vector<zvAccState>& samples) {
    std::vector<Emission> out;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (r.write(samples[i], false)) out.push_back({static_cast<int>(i), r.takeOutput(), r.output()});
    }
    return out;
}

TEST(Reducer, ConstantInputEmitsAtTheFifthSampleThenEvery81) {
    zv::errorEngine r;
    std::vector<zvAccState> samples(300, zvAccState{0.0f, 1.0f, 0.0f});
    std::vector<Emission> out = feed(r, samples);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].inputIndex, 4);
    EXPECT_EQ(out[0].outputIndex, 3);  // the run of samples 0..3
    EXPECT_EQ(out[1].inputIndex, 85);
    EXPECT_EQ(out[1].outputIndex, 84);  // samples 4..84: 81 of them
    EXPECT_EQ(out[2].inputIndex, 166);
    EXPECT_EQ(out[3].inputIndex, 247);
    for (const Emission& e : out) {
        EXPECT_FLOAT_EQ(e.value.accY, 1.0f);
        EXPECT_FLOAT_EQ(e.value.accX, 0.0f);
    }
    // Counted from the fixed cut at sample 4 (which sets 1); the three length
    // cuts neither reset the count nor add to it.
    EXPECT_EQ(r.samplesSinceChange(), 1 + (299 - 4) - 3);
}

TEST(Reducer, DriftEndsARunAtTheSampleThatCrossesTheLimit) {
    zv::errorEngine r;
    // Skip past the fixed cut at the fifth sample first.
    std::vector<zvAccState> samples(5, zvAccState{0.0f, 0.0f, 0.0f});
    // New run starts at sample 4 (reference (0,0,0)); samples 5, 6 add 6 each
    // on x; sample 7 adds 6 more: 18 > 16 with 3 samples in the run.
    samples.push_back({6.0f, 0.0f, 0.0f});
    samples.push_back({6.0f, 0.0f, 0.0f});
    samples.push_back({6.0f, 0.0f, 0.0f});
    std::vector<Emission> out = feed(r, samples);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].inputIndex, 7);
    EXPECT_EQ(out[1].outputIndex, 6);
    EXPECT_FLOAT_EQ(out[1].value.accX, 4.0f);  // (0 + 6 + 6) / 3
    EXPECT_EQ(r.samplesSinceChange(), 1);
}

TEST(Reducer, FlushKeepsOnlyRunsLongerThanEight) {
    struct Case {
        const char* why;
        int samplesAfterCut;  // samples written after the fixed cut's sample
        bool emits;
    };
    const Case cases[] = {
        {"run of 8 is dropped", 7, false},
        {"run of 9 is emitted", 8, true},
        {"run of 1 is dropped", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        zv::errorEngine r;
        std::vector<zvAccState> samples(5 + c.samplesAfterCut, zvAccState{0.5f, 0.5f, 0.5f});
        feed(r, samples);
        EXPECT_EQ(r.write(zvAccState{}, true), c.emits);
        if (c.emits) {
            EXPECT_EQ(r.outputIndex(), 4 + c.samplesAfterCut);
            EXPECT_FLOAT_EQ(r.output().accZ, 0.5f);
            EXPECT_EQ(r.runCount(), 0u);
        }
    }
}

TEST(Reducer, ResetStartsAFreshStream) {
    zv::errorEngine r;
    feed(r, std::vector<zvAccState>(7, zvAccState{1.0f, 2.0f, 3.0f}));
    r.reset();
    EXPECT_EQ(r.outputIndex(), -1);
    EXPECT_EQ(r.inputCount(), 0);
    EXPECT_FLOAT_EQ(r.output().accX, -1.0f);
    std::vector<Emission> out = feed(r, std::vector<zvAccState>(5, zvAccState{2.0f, 2.0f, 2.0f}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].outputIndex, 3);
    EXPECT_FLOAT_EQ(out[0].value.accX, 2.0f);
}

}  // namespace
