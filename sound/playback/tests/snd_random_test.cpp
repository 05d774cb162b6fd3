// The random container's choices, with the draws put in by the test: the
// weighted mode's shares, its no-repeat rules and their silence; the
// shuffle mode's cycles, each element once per cycle and no repeat across a
// cycle's boundary; and a container of no elements, silent in both.
#include "sound/playback/snd_random.h"

#include <deque>

#include "platform/os/crt.h"
#include "sound/playback/tests/snd_play_layer_test_support.h"

namespace {

namespace W = SndPackageWriter;

constexpr int kChoseSilence = -1;
// The draws still to come: Choices fills the queue, NextDraw takes from its front, TearDown
// empties it. It stands at file scope because SND_g_pfnRandomDraw is a plain function pointer and
// cannot carry a fixture with it.
std::deque<SndReal> g_draws;
SndReal NextDraw() {
    // front() on an empty deque is undefined, so a surplus draw is reported and answered with 0.
    if (g_draws.empty()) {
        ADD_FAILURE() << "more draws than the case gives";
        return 0;
    }
    const SndReal r = g_draws.front();
    g_draws.pop_front();
    return r;
}

class RandomTest : public sndtest::PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        SND_fn_vInstallPlayLayerLoaders();
        // The elements are silences because their sound is never heard here, just their index
        // compared. Their ids run on from kFirstElement, which lets LoadRandom name the element of
        // weights[i] by adding i; a container of more than four would name elements not loaded.
        for (uint32_t i = 0; i < 4; ++i) m_elements.push_back(LoadSilence(kFirstElement + i, 1.0f));
        m_saved = SND_g_pfnRandomDraw;
        SND_g_pfnRandomDraw = &NextDraw;
    }
    void TearDown() override {
        SND_g_pfnRandomDraw = m_saved;
        g_draws.clear();
        PlaybackTest::TearDown();
    }
    // weights[i] < 0: element i may not repeat (its weight is the negation).
    _tduRefRes LoadRandom(const std::vector<int32_t>& weights, int32_t silence, bool silenceRepeat, bool shuffle) {
        W::Random r;
        // Containers stay loaded until PlaybackTest::TearDown, so each takes a new id. That
        // teardown unloads in reverse order, the containers before the elements they refer to.
        r.id = m_nextId++;
        r.silenceWeight = silence;
        r.silenceRepeat = silenceRepeat;
        r.shuffle = shuffle;
        for (size_t i = 0; i < weights.size(); ++i)
            r.elements.push_back({kFirstElement + static_cast<uint32_t>(i), std::abs(weights[i]), weights[i] >= 0});
        return _tduRefRes{Load(r.id, W::RandomImage(r)).GetInternalIndex()};
    }
    // The element chosen, by its place in the container, or kChoseSilence.
    int Choose(_tduRefRes container) {
        const _tduRefRes choice = SND_fn_tdGetEffectiveResourceRandom(container);
        for (size_t i = 0; i < m_elements.size(); ++i) {
            if (m_elements[i].GetInternalIndex() == choice.ulIndex) return static_cast<int>(i);
        }
        // An index that is neither an element's nor 0 fails the test here, yet still comes back as
        // kChoseSilence.
        EXPECT_EQ(choice.ulIndex, 0u) << "an element or a silence";
        return kChoseSilence;
    }
    std::vector<int> Choices(_tduRefRes container, const std::vector<SndReal>& draws) {
        g_draws.assign(draws.begin(), draws.end());
        // The draws set how many choices are made, so a choice must use up at least one, even in a
        // container of no elements. One that took two would shorten the list or run NextDraw dry.
        std::vector<int> chosen;
        while (!g_draws.empty()) chosen.push_back(Choose(container));
        return chosen;
    }
    static constexpr uint32_t kFirstElement = 0x20000501;
    std::vector<SndResourceRef> m_elements;
    uint32_t m_nextId = 0x20000510;
    SndReal (*m_saved)() = nullptr;
};

// The shares lie end to end, the silence's first. With a silence of 0x2000 and elements of 0x3800,
// the silence ends at 0x2000 and the elements at 0x5800, 0x9000, 0xC800 and 0x10000: a draw of
// 0x9100 takes element 2, and on its return, element 2 being barred, element 3.
TEST_F(RandomTest, WeightedChoicesFollowTheSharesAndTheNoRepeatRules) {
    struct Case {
        const char* what;
        std::vector<int32_t> weights;
        int32_t silence;
        bool silenceRepeat;
        std::vector<SndReal> draws;
        std::vector<int> chosen;
    } cases[] = {
        {"a share's upper end belongs to it", {0x8000, 0x8000}, 0, true, {0x8000, 0x8001, 0}, {0, 1, 0}},
        {"a share that may not repeat goes to the next element",
         {-0x8000, 0x8000}, 0, true, {0x4000, 0x4000, 0x4000}, {0, 1, 0}},
        {"a single element that may not repeat gives way to silence", {-0x10000}, 0, true, {0, 0, 0}, {0, kChoseSilence, 0}},
        {"a silence may not follow a silence", {0x6000, 0x6000}, 0x4000, false, {0x2000, 0x2000, 0x2000},
         {kChoseSilence, 0, kChoseSilence}},
        {"silences do not lift an element's no-repeat rule",
         {0x3800, 0x3800, -0x3800, 0x3800}, 0x2000, true, {0x9100, 0x1000, 0x9100}, {2, kChoseSilence, 3}},
        {"a draw past every share takes the first element", {0x4000, 0x4000}, 0, true, {0x10000}, {0}},
        {"no elements: silence", {}, 0, true, {0x8000, 0}, {kChoseSilence, kChoseSilence}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Choices(LoadRandom(c.weights, c.silence, c.silenceRepeat, false), c.draws), c.chosen);
    }
}

// In the second case the first cycle deals 0, 2, 1. The next opens with 0x5556, position 1 of
// three, which is element 1 again, so the choice moves on to element 2.
TEST_F(RandomTest, AShuffleCycleDealsEachElementOnceAndDoesNotRepeatAcrossItsBoundary) {
    struct Case {
        const char* what;
        std::vector<int32_t> weights;
        // In shuffle mode a silence that is not 0 adds one position behind the elements: two
        // elements and a silence make a cycle of three choices.
        int32_t silence;
        std::vector<SndReal> draws;
        std::vector<int> chosen;
    } cases[] = {
        // Positions count the elements not yet dealt: 0x5556 x 3 is just
        // past position 1, 1.0 the last position.
        {"positions among the elements left", {1, 1, 1}, 0, {0x5556, 0x10000, 0}, {1, 2, 0}},
        {"a cycle's first choice that would repeat the last takes the next position",
         {1, 1, 1}, 0, {0, 0x10000, 0, 0x5556}, {0, 2, 1, 2}},
        {"the last position wraps to the first", {1, 1, 1}, 0, {0, 0, 0, 0x10000}, {0, 1, 2, 0}},
        {"the silence takes the last position once a cycle", {1, 1}, 0x1000, {0x10000, 0x10000, 0, 0},
         {kChoseSilence, 1, 0, 1}},
        {"no elements: silence", {}, 0, {0x8000, 0x10000}, {kChoseSilence, kChoseSilence}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Choices(LoadRandom(c.weights, c.silence, true, true), c.draws), c.chosen);
    }
}

// With the engine's own draws, over many cycles of three elements and a
// silence.
TEST_F(RandomTest, ShuffleCyclesWithTheEnginesDrawsArePermutations) {
    SND_g_pfnRandomDraw = m_saved;
    crt::srand(7);
    const _tduRefRes container = LoadRandom({1, 1, 1}, 0x100, true, true);
    // -2 is neither an element nor kChoseSilence, and so marks that no cycle has gone before.
    int lastOfCycle = -2;
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        std::vector<int> dealt;
        for (int i = 0; i < 4; ++i) dealt.push_back(Choose(container));
        if (lastOfCycle != -2) {
            EXPECT_NE(dealt.front(), lastOfCycle);
        }
        // Taken before the sort, after which back() would be 2 for a full cycle whatever came
        // last.
        lastOfCycle = dealt.back();
        std::sort(dealt.begin(), dealt.end());
        EXPECT_EQ(dealt, (std::vector<int>{kChoseSilence, 0, 1, 2}));
    }
}

}  // namespace
