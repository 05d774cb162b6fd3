// Motions and embedded motions: identity, names, the persisted form in both
// directions and the forms of older revisions.
#include "motion/recognition/motion.h"

#include <gtest/gtest.h>

#include <vector>

#include "motion/recognition/tests/support/form_writer.h"
#include "motion/recognition/tests/support/kit_fixture.h"
#include "motion/recognition/tests/support/round_trip.h"

namespace {

using recogtest::fixtureMotion;
using recogtest::formWriter;

class Motions : public recogtest::kitTest {};

// A recording of n raw samples that drift enough to be reduced to several
// runs, with its reduced samples as recording derives them.
fixtureMotion recordedFixture(int n, const char* name) {
    // The reduced samples and their map stay empty here; tests that need them fill them in with
    // values of their own.
    fixtureMotion m;
    if (name) m.name = name;
    for (int i = 0; i < n; ++i) {
        // The value climbs from 0 to 7.7 over twelve samples and then drops back to 0, so the
        // signal keeps moving.
        const float v = static_cast<float>(i % 12) * 0.7f;
        m.raw.push_back({v, -v, 1.0f});
    }
    // The motion and its two background stretches cover the recording without overlap. For n = 30
    // they are 2 to 27, then 0 to 1 and 28 to 29. n must be at least 5 for the end not to fall
    // before the start.
    m.start = 2;
    m.end = static_cast<uint32_t>(n - 3);
    m.backgrounds = {{0, 1}, {static_cast<uint32_t>(n - 2), static_cast<uint32_t>(n - 1)}};
    return m;
}

// The same motion built through the library.
zv::embeddedMotion* libraryMotion(const fixtureMotion& f) {
    // A fixture without a name passes null, which gives a motion without metadata. Class 3, like
    // type 2 below, is a value that reading back does not restore.
    auto* m = Kiviq::kqNew<zv::embeddedMotion>(f.name ? f.name->c_str() : nullptr, 3);
    for (const recogtest::sample3& s : f.raw) m->graw.push_back(zv::motionElement(zvAccState{s.x, s.y, s.z}));
    for (const recogtest::sample3& s : f.proc) m->gproc.push_back(zv::motionElement(zvAccState{s.x, s.y, s.z}));
    for (int i : f.proc2Raw) m->proc2RawMap.push_back(i);
    // Properties live in the metadata, so they are skipped for a motion created with a null name.
    if (m->getMetadata()) {
        for (const auto& [k, v] : f.intProps) m->getMetadata()->pm.intProperties[Kiviq::string(k.c_str())] = v;
        for (const auto& [k, v] : f.stringProps) {
            m->getMetadata()->pm.stringProperties[Kiviq::string(k.c_str())] = Kiviq::string(v.c_str());
        }
    }
    m->setRawMotionStart(f.start);
    m->setRawMotionEnd(f.end);
    for (const auto& [a, b] : f.backgrounds) m->backgroundMotions.push_back({a, b});
    m->controllerType = 2;
    return m;
}

TEST_F(Motions, IdentitiesFollowTheCounterAndWrap) {
    // The counter is shared by all motions, so its value is saved here and put back at the end,
    // leaving later tests unaffected.
    const uint32_t saved = zv::motion::counter;
    zv::motion a(zvUndeterminedClass);
    zv::motion b(zvUndeterminedClass);
    EXPECT_EQ(b.motionID, a.motionID + 1);
    zv::motion::counter = UINT32_MAX;
    // The identity is the counter's value as a signed int, so UINT32_MAX comes out as -1 and the
    // next one is 0.
    EXPECT_EQ(zv::motion::allocateMotionID(), -1);
    EXPECT_EQ(zv::motion::allocateMotionID(), 0) << "the counter wraps";
    zv::motion::counter = saved;
}

TEST_F(Motions, Names) {
    zv::motion none(nullptr, 0);
    zv::motion empty("", 0);
    zv::motion named("jump", 0);
    EXPECT_STREQ(none.getName(), "<unknown>");
    // A null name creates no metadata at all, so code reaching for properties has to check the
    // pointer first.
    EXPECT_EQ(none.getMetadata(), nullptr);
    EXPECT_STREQ(empty.getName(), "<unknown>");
    EXPECT_STREQ(named.getName(), "jump");
    EXPECT_EQ(named.classID, 0);
    EXPECT_EQ(named.controllerType, -1);
}

TEST_F(Motions, WrittenFormMatchesTheIndependentWriter) {
    fixtureMotion f = recordedFixture(30, "wave");
    f.proc = {{1, 2, 3}, {4, 5, 6}};
    // Each entry gives the raw index that belongs to the reduced sample at the same position: here
    // 10 for the first and 29, the last raw sample, for the second.
    f.proc2Raw = {10, 29};
    f.intProps = {{"takes", 3}, {"bpm", 120}};
    f.stringProps = {{"dancer", "ann"}};
    formWriter w(zv::kSourceRevision);
    w.motionRecord(f);

    zv::embeddedMotion* m = libraryMotion(f);
    EXPECT_EQ(recogtest::formDifference(recogtest::writeBaseForm(m), w.form()), "");
    Kiviq::kqDelete(m);
}

TEST_F(Motions, ReadBackKeepsEverythingButClassIdentityAndType) {
    fixtureMotion f = recordedFixture(25, "spin");
    f.proc = {{0.5f, 0.25f, 1}};
    f.proc2Raw = {24};
    f.intProps = {{"level", 7}};
    f.stringProps = {{"song", "intro"}};
    zv::embeddedMotion* original = libraryMotion(f);
    std::vector<char> bytes = recogtest::writeForm(original, "zvMotion");
    // Kept in a local because the original is deleted before the identities are compared.
    const int originalID = original->motionID;
    // With the original gone before reading starts, what is checked below can only come from the
    // bytes.
    Kiviq::kqDelete(original);

    auto* back = dynamic_cast<zv::embeddedMotion*>(recogtest::readForm(bytes));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->graw.size(), 25u);
    EXPECT_EQ(back->graw[24].accX, f.raw[24].x);
    ASSERT_EQ(back->gproc.size(), 1u);
    EXPECT_EQ(back->gproc[0].accY, 0.25f);
    ASSERT_EQ(back->proc2RawMap.size(), 1u);
    EXPECT_EQ(back->proc2RawMap[0], 24);
    EXPECT_STREQ(back->getName(), "spin");
    EXPECT_EQ(back->getMetadata()->pm.intProperties.at(Kiviq::string("level")), 7);
    EXPECT_EQ(back->getMetadata()->pm.stringProperties.at(Kiviq::string("song")), Kiviq::string("intro"));
    EXPECT_EQ(back->getRawMotionStart(), 2u);
    // recordedFixture(25) ends the motion at 25 - 3 = 22 and starts the second background stretch
    // at 25 - 2 = 23.
    EXPECT_EQ(back->getRawMotionEnd(), 22u);
    ASSERT_EQ(back->backgroundMotions.size(), 2u);
    EXPECT_EQ(back->backgroundMotions[1].startIndex, 23u);
    // Class and type were 3 and 2 in the original but come back at their defaults, and the motion
    // gets a new identity. A reader of the form has to assign class and type again.
    EXPECT_EQ(back->classID, zvUndeterminedClass);
    EXPECT_EQ(back->controllerType, -1);
    EXPECT_NE(back->motionID, originalID);
    Kiviq::kqDelete(back);
}

TEST_F(Motions, OlderRevisionsTable) {
    struct Case {
        const char* why;
        uint32_t revision;
        bool named;
        bool properties;   // the metadata's properties read back
        bool backgrounds;  // the background stretches read back
        bool converted;    // reduced samples derived again from the raw ones
    };
    // Neighbouring revisions pin the limits: stretches are read from 38309 on but not at 38308,
    // and conversion happens at 38000 but not at 38001. The last row shows that age alone does not
    // cause conversion; the motion needs metadata too.
    const Case cases[] = {
        {"current", zv::kSourceRevision, true, true, true, false},
        {"before properties", 39084, true, false, true, false},
        {"last with background stretches", 38309, true, false, true, false},
        {"before background stretches", 38308, true, false, false, false},
        {"first not converted", 38001, true, false, false, false},
        {"converted", 38000, true, false, false, true},
        {"old but without metadata: not converted", 37000, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The captured output is shared by all rows, so a warning from the converted row would
        // otherwise still be there in the next one.
        recogtest::printed.clear();
        fixtureMotion f = recordedFixture(40, c.named ? "old" : nullptr);
        f.proc = {{9, 9, 9}};  // not what the reducer makes of the raw samples
        f.proc2Raw = {39};
        f.intProps = {{"x", 1}};
        formWriter w(c.revision);
        w.motionRecord(f);

        auto* m = dynamic_cast<zv::embeddedMotion*>(recogtest::readForm(w.form()));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->getRawMotionEnd(), 37u);
        EXPECT_EQ(m->backgroundMotions.size(), c.backgrounds ? 2u : 0u);
        // The row without a name has no metadata to look into.
        if (c.named) {
            EXPECT_EQ(m->getMetadata()->pm.intProperties.size(), c.properties ? 1u : 0u);
        }
        if (c.converted) {
            zv::motionData expected;
            Kiviq::consolePersistList<int> expectedMap;
            // The expected result is computed from the raw samples as read back, so it has the
            // same input as the conversion.
            zv::reduceRawSamples(m->graw, expected, expectedMap);
            // More than one expected sample makes sure that the result differs from the single
            // stored one.
            ASSERT_GT(expected.size(), 1u);
            ASSERT_EQ(m->gproc.size(), expected.size());
            EXPECT_EQ(m->gproc[0].accX, expected[0].accX);
            EXPECT_EQ(m->proc2RawMap, expectedMap);
            EXPECT_EQ(recogtest::printed,
                      "Warning: Converting motion with name 'old' to Gestura Pro data format.\n");
        } else {
            // Without conversion the stored sample of nines must survive untouched and nothing may
            // be printed.
            ASSERT_EQ(m->gproc.size(), 1u);
            EXPECT_EQ(m->gproc[0].accX, 9.0f);
            EXPECT_EQ(recogtest::printed, "");
        }
        Kiviq::kqDelete(m);
    }
}

TEST_F(Motions, ConvertingAMotionWithoutRawSamplesEmptiesIt) {
    fixtureMotion f;
    // The name has to be set, because an old motion without metadata is not converted, as the
    // table above shows.
    f.name = "";
    f.proc = {{1, 1, 1}};
    f.proc2Raw = {0};
    formWriter w(38000);
    w.motionRecord(f);
    auto* m = dynamic_cast<zv::motion*>(recogtest::readForm(w.form()));
    ASSERT_NE(m, nullptr);
    // With no raw samples the reducer yields nothing, and that empty result replaces the stored
    // sample and its map entry.
    EXPECT_TRUE(m->gproc.empty());
    EXPECT_TRUE(m->proc2RawMap.empty());
    EXPECT_EQ(recogtest::printed,
              "Warning: Converting motion with name '<unknown>' to Gestura Pro data format.\n");
    Kiviq::kqDelete(m);
}

TEST_F(Motions, RecordingReductionStopsAtTheRecordingLimit) {
    zv::motionData raw;
    // 3000 identical samples go past the 2500 that the reducer takes, and since nothing changes,
    // only run length can end a run.
    for (int i = 0; i < 3000; ++i) raw.push_back(zv::motionElement(zvAccState{0, 0, 1}));
    zv::motionData gproc;
    Kiviq::consolePersistList<int> map;
    zv::reduceRawSamples(raw, gproc, map);
    // Runs of a still remote: 0..3, then 81 at a time; the first 2500
    // samples only, and the last run (flushed) ends at sample 2499.
    ASSERT_FALSE(map.empty());
    EXPECT_EQ(map.front(), 3);
    // The first run ends at 3, the next 81 samples later at 84.
    EXPECT_EQ(map[1], 84);
    // Full runs end at 3 + 81 * k. The last that fits is 3 + 81 * 30 = 2433; the next would end at
    // 2514, so the remaining samples are flushed as a shorter run ending at 2499.
    EXPECT_EQ(map.back(), 2499);
    EXPECT_EQ(gproc.size(), map.size());
}

}  // namespace
