// Motion sets: the controller-type rule, the summary, the persisted form in
// both directions and forms of older revisions.
#include "motion/recognition/motion_set.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "motion/recognition/tests/support/form_writer.h"
#include "motion/recognition/tests/support/kit_fixture.h"
#include "motion/recognition/tests/support/round_trip.h"

namespace {

using recogtest::fixtureMotion;
using recogtest::fixtureSet;
using recogtest::formWriter;

class MotionSets : public recogtest::kitTest {};

// A set read back does not own its motions: the reader deletes them.
void deleteSetAndMotions(zv::motionSet* set) {
    // A motion can stand at several places in one set, so each pointer is gathered once before
    // anything is deleted. Deleting while walking the set would free a repeated motion twice.
    Kiviq::consoleList<zv::motion*> distinct;
    for (zv::motion* m : *set) {
        if (std::find(distinct.begin(), distinct.end(), m) == distinct.end()) distinct.push_back(m);
    }
    for (zv::motion* m : distinct) Kiviq::kqDelete(m);
    Kiviq::kqDelete(set);
}

// Builds a motion with n raw samples and one reduced sample that maps to the last raw one.
// takeFixture(6, 1, "one") has raw samples 0 to 5, map {5}, start 1, end 5 and the stretch {0, 1}.
// n must be at least 1, since n - 1 is cast to unsigned for the end.
fixtureMotion takeFixture(int n, uint32_t start, const char* name) {
    fixtureMotion m;
    m.name = name;
    for (int i = 0; i < n; ++i) m.raw.push_back({static_cast<float>(i), 0.5f, 1.0f});
    m.proc = {{1, 2, 3}};
    m.proc2Raw = {n - 1};
    m.start = start;
    m.end = static_cast<uint32_t>(n - 1);
    m.backgrounds = {{0, start}};
    return m;
}

// The caller owns the motion returned and frees it with kqDelete. The name is dereferenced
// unchecked, so the fixture must have one. The controller type is not set here; a test that needs
// one assigns it before adding the motion to a set.
zv::embeddedMotion* libraryMotion(const fixtureMotion& f) {
    auto* m = Kiviq::kqNew<zv::embeddedMotion>(f.name->c_str(), zvUndeterminedClass);
    for (const recogtest::sample3& s : f.raw) m->graw.push_back(zv::motionElement(zvAccState{s.x, s.y, s.z}));
    for (const recogtest::sample3& s : f.proc) m->gproc.push_back(zv::motionElement(zvAccState{s.x, s.y, s.z}));
    for (int i : f.proc2Raw) m->proc2RawMap.push_back(i);
    m->setRawMotionStart(f.start);
    m->setRawMotionEnd(f.end);
    for (const auto& [a, b] : f.backgrounds) m->backgroundMotions.push_back({a, b});
    return m;
}

TEST_F(MotionSets, ControllerTypeRule) {
    // In these columns -1 means no type. earlierAfter is the type expected of a motion that was in
    // the set before the rule ran.
    struct Case {
        const char* why;
        int setType, motionType;
        int setAfter, motionAfter, earlierAfter;
    };
    const Case cases[] = {
        {"same type", 2, 2, 2, 2, -1},
        {"unset set takes the motion's type, with all its motions", -1, 2, 2, 2, 2},
        {"unset motion takes the set's type", 2, -1, 2, 2, -1},
        {"two known types stay apart", 2, 1, 2, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        zv::motionSet set(Kiviq::string("moves"));
        // Both motions live on the stack and are declared after the set, so they are destroyed
        // before it. That works only as long as the set's destructor leaves its members alone.
        zv::embeddedMotion earlier("a", zvUndeterminedClass);
        set.addSummarizedMotion(&earlier);  // type -1, added without the rule
        if (c.setType != -1) {
            set.setControllerType(c.setType);
            // Puts the earlier motion back to -1 whatever setControllerType did to it, so a -1 at
            // the end shows that adding the second motion left it alone.
            earlier.controllerType = -1;
        }
        zv::embeddedMotion added("b", zvUndeterminedClass);
        added.controllerType = c.motionType;
        // In the second row the set has no type and the added motion has 2, so the set becomes 2
        // and hands that on to the earlier motion, which goes from -1 to 2.
        set.addWithControllerTypeRule(&added);
        EXPECT_EQ(set.getControllerType(), c.setAfter);
        EXPECT_EQ(added.controllerType, c.motionAfter);
        EXPECT_EQ(earlier.controllerType, c.earlierAfter);
        // Holds for types 2 and 1 as well: the rule settles types but does not turn a motion away.
        EXPECT_EQ(set.size(), 2u);
        EXPECT_TRUE(set.isMember(&added));
    }
}

TEST_F(MotionSets, WrittenFormMatchesTheIndependentWriter) {
    fixtureSet f;
    f.name = "session";
    // 0 is a real type here, distinct from the -1 of a set without one.
    f.controllerType = 0;
    f.motions = {takeFixture(6, 1, "one"), takeFixture(7, 2, "two"), takeFixture(5, 0, "three")};
    formWriter w(zv::kSourceRevision);
    w.setRoot(f);

    zv::motionSet set(Kiviq::string("session"));
    Kiviq::consoleList<zv::embeddedMotion*> motions;
    for (const fixtureMotion& m : f.motions) {
        motions.push_back(libraryMotion(m));
        // The type must be in place before the motion is added, because the new set takes its own
        // type from the first motion. That is how it comes to match the fixture's 0.
        motions.back()->controllerType = 0;
        set.addWithControllerTypeRule(motions.back());
    }
    // Adding records an index for each motion at once, yet leaves the summary marked as not up to
    // date.
    EXPECT_FALSE(set.gsProcSummary.upToDate);
    ASSERT_EQ(set.gsProcSummary.classGestIndices.size(), 3u);
    EXPECT_EQ(set.gsProcSummary.classGestIndices[2], 2);
    EXPECT_EQ(set.gsProcSummary.className, Kiviq::string("session"));

    EXPECT_EQ(recogtest::formDifference(recogtest::writeBaseForm(&set), w.form()), "");
    for (zv::embeddedMotion* m : motions) Kiviq::kqDelete(m);
}

TEST_F(MotionSets, ReadBackWithSharedMotionAndBounds) {
    fixtureSet f;
    f.name = "shared";
    f.controllerType = 3;
    f.motions = {takeFixture(6, 1, "one"), takeFixture(8, 4, "two"), {}};
    f.motions[1].intProps = {{"tempo", 96}};
    f.motions[1].stringProps = {{"song", "b-side"}};
    // -1 marks an entry with a motion of its own; another value is the index of the entry it
    // repeats. The empty third fixture above only fills the place.
    f.repeatOf = {-1, -1, 0};  // the third entry is the first motion again
    formWriter w(zv::kSourceRevision);
    w.setRoot(f);

    auto* set = dynamic_cast<zv::motionSet*>(recogtest::readForm(w.form()));
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->getName(), "shared");
    EXPECT_EQ(set->getControllerType(), 3);
    ASSERT_EQ(set->size(), 3u);
    EXPECT_EQ((*set)[0], (*set)[2]) << "one motion, two places";
    auto* second = dynamic_cast<zv::embeddedMotion*>((*set)[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->getName(), "two");
    EXPECT_EQ(second->getMetadata()->pm.intProperties.at(Kiviq::string("tempo")), 96);
    EXPECT_EQ(second->getMetadata()->pm.stringProperties.at(Kiviq::string("song")), Kiviq::string("b-side"));
    EXPECT_EQ(second->getRawMotionStart(), 4u);
    // takeFixture(8, 4, "two") ends at 8 - 1 = 7.
    EXPECT_EQ(second->getRawMotionEnd(), 7u);
    // A motion read back on its own has type -1, as motion_test.cpp checks, so the 3 has to come
    // from the set.
    EXPECT_EQ(second->controllerType, 3) << "the set gives its type to its motions";
    EXPECT_EQ(set->gsProcSummary.className, Kiviq::string("shared"));
    // The summary counts places, not distinct motions: two motions, one of them repeated, give
    // three indices.
    EXPECT_EQ(set->gsProcSummary.classGestIndices.size(), 3u);
    EXPECT_FALSE(set->gsProcSummary.upToDate);
    deleteSetAndMotions(set);
}

TEST_F(MotionSets, OlderRevisionsTable) {
    struct Case {
        const char* why;
        uint32_t revision;
        int typeAfter;
        size_t backgrounds;
    };
    // 35398 and 35397 lie on either side of the revision that brought in the controller type. The
    // exact limit for background stretches is tested in motion_test.cpp.
    const Case cases[] = {
        {"with controller type and stretches", 39000, 1, 1},
        {"without stretches", 38000, 1, 0},
        {"first with the controller type", 35398, 1, 0},
        {"before the controller type", 35397, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fixtureSet f;
        f.name = "old";
        // Each row starts from the same fixture, with type 1 and one stretch, so only the revision
        // decides what is read back.
        f.controllerType = 1;
        f.motions = {takeFixture(6, 1, "one")};
        formWriter w(c.revision);
        w.setRoot(f);
        auto* set = dynamic_cast<zv::motionSet*>(recogtest::readForm(w.form()));
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->getControllerType(), c.typeAfter);
        ASSERT_EQ(set->size(), 1u);
        // The motion follows its set even when the form has no type; both then stay at -1.
        EXPECT_EQ((*set)[0]->controllerType, c.typeAfter);
        auto* m = dynamic_cast<zv::embeddedMotion*>((*set)[0]);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->backgroundMotions.size(), c.backgrounds);
        EXPECT_EQ(m->getRawMotionStart(), 1u);
        deleteSetAndMotions(set);
    }
}

TEST_F(MotionSets, MotionsOfDifferentTypesTakeTheSetsTypeWhenWritten) {
    zv::motionSet set(Kiviq::string("mixed"));
    zv::embeddedMotion a("a", zvUndeterminedClass);
    zv::embeddedMotion b("b", zvUndeterminedClass);
    a.controllerType = 2;
    b.controllerType = 1;
    // The untyped set takes 2 from the first motion. The second already has type 1, so it keeps
    // that for now.
    set.addWithControllerTypeRule(&a);
    set.addWithControllerTypeRule(&b);
    EXPECT_EQ(b.controllerType, 1);
    // Writing changes the motions in memory: the set's type replaces b's own, which goes from 1 to
    // 2.
    std::vector<char> bytes = recogtest::writeForm(&set, "zvMotionSet");
    EXPECT_EQ(b.controllerType, 2);
    EXPECT_EQ(bytes.size() % 512, 0u);
}

}  // namespace
