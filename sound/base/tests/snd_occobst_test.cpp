// The volume drop of occlusion and obstruction for renderers without their
// filter, against values worked out by hand from the project's presets and
// the decibel conversion, and the per-track cache that spares the look-ups.
#include "sound/base/snd_occobst.h"
#include "sound/base/snd_singleton.h"
#include "sound/base/tests/snd_test_support.h"

namespace {

constexpr uint32_t kWall = 0x21;    // -12 dB, no filter
constexpr uint32_t kDoor = 0x22;    // -20 dB, no filter
constexpr uint32_t kFilter = 0x23;  // -40 dB, rendered by the filter
constexpr uint32_t kDeep = 0x24;    // -80 dB, no filter
// Left out of Presets on purpose, so a look-up of it fails even with a project loaded.
constexpr uint32_t kMissing = 0x99;

// 50 % linear is 32,768 in unit gain: an exponent of exactly -1, so the
// conversion's result is -256 x 1,541 / 65,536 dB.
constexpr float kHalfObstructiondB = -6.01953125f;

// Sets only the fields the attenuation depends on; the others keep the writer's defaults.
SndProjectWriter::Occlusion Preset(uint32_t id, uint32_t softwareFilter, float attenuation) {
    SndProjectWriter::Occlusion p;
    p.id = id;
    p.softwareFilter = softwareFilter;
    p.attenuation = attenuation;
    return p;
}

// The argument decides for the whole project who renders obstruction: with 0 it counts towards the
// volume drop, with 1 it is left to the filter and adds nothing. The occlusion presets carry the
// same choice one by one.
SndProjectWriter::Project Presets(uint32_t obstructionFilter) {
    SndProjectWriter::Project project;
    project.obstructionSoftwareFilter = obstructionFilter;
    project.occlusions = {Preset(kWall, 0, -12.0f), Preset(kDoor, 0, -20.0f), Preset(kFilter, 1, -40.0f),
                          Preset(kDeep, 0, -80.0f)};
    return project;
}

// The weight scales the sum of the group's entries, and each entry scales its preset by its own
// amount.
struct Group {
    float weight;
    std::vector<SND_tdstOcclusionEntry> entries;
};

// The record starts zeroed, so an empty list of groups with no obstruction gives the record of
// nothing in the way. Words that no group fills stay zero, which the cache test relies on when it
// alters one of them.
SND_tdstOccObstParam Record(const std::vector<Group>& groups, float obstruction) {
    SND_tdstOccObstParam r{};
    for (uint32_t g = 0; g < groups.size(); ++g)
        SND_fn_vSetOccGroup(r, g, groups[g].weight, groups[g].entries.data(),
                            static_cast<uint32_t>(groups[g].entries.size()));
    r.fObstruction = obstruction;
    return r;
}

class SoftwareOccObstTest : public sndtest::SoundBaseTest {
protected:
    // Runs after tests that never loaded a project as well, so destroying the settings has to work
    // when there are none.
    void TearDown() override {
        SND_vDestroyProjectSettings();
        Vusk::Private::ObjManager()->ReleaseInstance();
        CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
        SoundBaseTest::TearDown();
    }
};

TEST_F(SoftwareOccObstTest, TheAttenuationSumsPresetsByAmountAndGroupWeightAndAddsTheObstruction) {
    EXPECT_EQ(SND_fn_fGetSWOccObstAttenuationdB(nullptr), 0.0f) << "a null record drops nothing";

    struct Case {
        const char* why;
        uint32_t obstructionFilter;
        std::vector<Group> groups;
        // A fraction from 0 to 1. The last cases go outside it: -3 acts as 0, and 1e30 acts as
        // full obstruction.
        float obstruction;
        // The expected drop, never above 0 and never below -96. The two deep presets, for example,
        // sum to -160 and come out as -96.
        float dB;
    } cases[] = {
        {"nothing in the way", 0, {}, 0.0f, 0.0f},
        {"one preset at half amount", 0, {{1.0f, {{kWall, 0.5f}}}}, 0.0f, -6.0f},
        // group 0: (-12 x 1 + -20 x 0.5) x 0.5 = -11; group 1: -20 x 0.25 = -5.
        {"two weighted groups", 0, {{0.5f, {{kWall, 1.0f}, {kDoor, 0.5f}}}, {0.25f, {{kDoor, 1.0f}}}}, 0.0f, -16.0f},
        {"a filtered preset adds nothing",
         0,
         {{0.5f, {{kWall, 1.0f}, {kDoor, 0.5f}}}, {0.25f, {{kDoor, 1.0f}, {kFilter, 1.0f}}}},
         0.0f,
         -16.0f},
        {"half obstruction alone", 0, {}, 0.5f, kHalfObstructiondB},
        {"occlusion and obstruction add", 0, {{1.0f, {{kWall, 0.5f}}}}, 0.5f, -6.0f + kHalfObstructiondB},
        {"obstruction through its filter drops nothing", 1, {{1.0f, {{kWall, 0.5f}}}}, 0.5f, -6.0f},
        {"full obstruction is the floor", 0, {}, 1.0f, -96.0f},
        {"the total is clamped at -96", 0, {{1.0f, {{kDeep, 1.0f}}}, {1.0f, {{kDeep, 1.0f}}}}, 0.0f, -96.0f},
        {"a negative obstruction raises nothing", 0, {}, -3.0f, 0.0f},
        {"an obstruction beyond full is the floor", 0, {}, 1e30f, -96.0f},
        {"a missing preset drops nothing at all", 0, {{1.0f, {{kWall, 1.0f}}}, {1.0f, {{kMissing, 1.0f}}}}, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The obstruction filter is a project setting, so each case needs the settings built anew
        // from its own value.
        SND_vDestroyProjectSettings();
        ASSERT_TRUE(sndtest::InitProjectSettings(Presets(c.obstructionFilter)));
        const SND_tdstOccObstParam r = Record(c.groups, c.obstruction);
        EXPECT_FLOAT_EQ(SND_fn_fGetSWOccObstAttenuationdB(&r), c.dB);
    }
}

TEST_F(SoftwareOccObstTest, WithoutAProjectEveryPresetIsMissing) {
    // The obstruction is full, which alone would give -96 dB. A result of 0 therefore shows that
    // the missing preset voids the whole computation and not just its own share.
    const SND_tdstOccObstParam r = Record({{1.0f, {{kWall, 1.0f}}}}, 1.0f);
    EXPECT_EQ(SND_fn_fGetSWOccObstAttenuationdB(&r), 0.0f);
}

TEST_F(SoftwareOccObstTest, TheVolumeDropsByTheCachedAttenuationUntilTheRecordMoves) {
    ASSERT_TRUE(sndtest::InitProjectSettings(Presets(0)));
    _tdstSWOccObst cache{};
    const SND_tdstOccObstParam wall = Record({{1.0f, {{kWall, 0.5f}}}}, 0.0f);
    // Volumes here are fixed-point decibels, where SND_C_RealOne is 1 dB. The wall at half amount
    // gives -12 x 0.5 = -6, so -10 becomes -16.
    SndReal volume = -10 * SND_C_RealOne;
    SND_fn_vApplySoftwareOccObst(cache, wall, volume);
    EXPECT_EQ(volume, -16 * SND_C_RealOne);
    EXPECT_EQ(cache.rAttenuation, -6 * SND_C_RealOne);
    // The call stored a copy of the record beside its attenuation; later calls compare against
    // that copy.
    EXPECT_EQ(cache.stOccObst.ulNbOcclusionGroups, 1u);

    // With the presets gone, a fresh computation would drop nothing: only
    // the cache can still give -6 dB.
    SND_vDestroyProjectSettings();
    SND_tdstOccObstParam unusedGroupMoved = wall;
    // The record has one group in use and this word lies outside it, so the comparison must stop
    // at the groups in use to still find a match.
    unusedGroupMoved.aulOcclusionGroups[12] = 0xDEADBEEF;
    SND_tdstOccObstParam obstructionJitter = wall;
    // Half of the 0.0001 tolerance. The record is not equal bit for bit, yet it must count as
    // unmoved.
    obstructionJitter.fObstruction = 0.00005f;
    SND_tdstOccObstParam obstructionMoved = wall;
    obstructionMoved.fObstruction = 0.001f;
    SND_tdstOccObstParam amountMoved = Record({{1.0f, {{kWall, 0.6f}}}}, 0.0f);
    SND_tdstOccObstParam countMoved = wall;
    // The second group is all zero and would add nothing, but a different count is already enough
    // to make the cache recompute.
    countMoved.ulNbOcclusionGroups = 2;

    struct Case {
        const char* why;
        const SND_tdstOccObstParam* record;
        // What the call must add to the volume: -6 dB shows that the cached value was used, 0 that
        // it was computed again without presets.
        SndReal attenuation;
    } cases[] = {
        {"the same record", &wall, -6 * SND_C_RealOne},
        {"a change in a group not in use", &unusedGroupMoved, -6 * SND_C_RealOne},
        {"an obstruction within 0.0001", &obstructionJitter, -6 * SND_C_RealOne},
        {"an obstruction beyond 0.0001", &obstructionMoved, 0},
        {"another amount", &amountMoved, 0},
        {"another group count", &countMoved, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Primed by hand for every case, because a miss overwrites both the stored record and the
        // attenuation and would spoil the next case.
        _tdstSWOccObst primed{wall, -6 * SND_C_RealOne};
        volume = -10 * SND_C_RealOne;
        SND_fn_vApplySoftwareOccObst(primed, *c.record, volume);
        EXPECT_EQ(volume, -10 * SND_C_RealOne + c.attenuation);
        // After a miss the cache must hold the new result, 0, and not keep the old -6 dB.
        EXPECT_EQ(primed.rAttenuation, c.attenuation);
    }
}

TEST_F(SoftwareOccObstTest, TheLoweredVolumeStopsAtTheFloor) {
    ASSERT_TRUE(sndtest::InitProjectSettings(Presets(0)));
    _tdstSWOccObst cache{};
    const SND_tdstOccObstParam deep = Record({{1.0f, {{kDeep, 1.0f}}}}, 0.0f);
    SndReal volume = -30 * SND_C_RealOne;
    // -30 and -80 add up to -110 dB. The attenuation alone is within its own limit of -96, so it
    // is the sum with the volume that is clamped here.
    SND_fn_vApplySoftwareOccObst(cache, deep, volume);
    EXPECT_EQ(volume, SND_C_VolumeFloordB);

    // A fresh cache is the record of nothing in the way.
    _tdstSWOccObst fresh{};
    // Equal to the zeroed record inside the fresh cache, whose attenuation is zero too, so the
    // volume passes through unchanged.
    const SND_tdstOccObstParam clear{};
    volume = -30 * SND_C_RealOne;
    SND_fn_vApplySoftwareOccObst(fresh, clear, volume);
    EXPECT_EQ(volume, -30 * SND_C_RealOne);
}

}  // namespace
