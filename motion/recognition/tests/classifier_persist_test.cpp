// The classifier files: the persisted form of gaussian-X classifiers, pairs
// and their base segmenters in both directions, and forms of older
// revisions with their absent fields defaulted.
#include <gtest/gtest.h>

#include "motion/recognition/accuracy.h"
#include "motion/recognition/classifier_check.h"
#include "motion/recognition/gaussian_x.h"
#include "motion/recognition/segmenter.h"
#include "motion/recognition/tests/support/form_writer.h"
#include "motion/recognition/tests/support/kit_fixture.h"
#include "motion/recognition/tests/support/round_trip.h"

namespace {

using recogtest::fixtureClassifier;
using recogtest::fixtureMotion;
using recogtest::formWriter;

// Converts classifiers to byte forms and back, and checks that their content survives.
// smallFixture describes one classifier as plain data; formWriter turns that description into
// bytes, while libraryClassifier builds the same classifier from library objects. One test
// compares the library's bytes with the writer's, and the others mostly feed the writer's bytes to
// unserializeClassifier and inspect the object that comes out. Tests vary a fixture field or the
// revision before writing, so a wrong value after reading points to that field's handling.
// Classifiers built with kqNew or returned by the reader go to kqDelete when a test is done with
// them.
class ClassifierFiles : public recogtest::kitTest {};

// Two classes, three arrays of 3, 2 and 4 reduced samples. Arrays with
// metadata are reduced again when read from revision 38000 or older.
fixtureClassifier smallFixture(bool namedArrays = true) {
    fixtureClassifier c;
    c.labels = {"left", "right"};
    c.controllerType = 0;
    const int lengths[] = {3, 2, 4};
    const int16_t classes[] = {0, 1, 1};
    for (int i = 0; i < 3; ++i) {
        fixtureMotion m;
        if (namedArrays) m.name = "";
        for (int j = 0; j < lengths[i]; ++j) {
            // Values differ by array and by sample: array 1 gets 1 and 2, array 2 gets 2, 3, 4 and
            // 5. The reduced y is half the raw y, so exchanging the raw and reduced lists would
            // change the form.
            const float v = static_cast<float>(i + j);
            m.raw.push_back({v, v, 1});
            m.proc.push_back({v, 0.5f * v, 1});
            // The map is the identity, because both lists hold one entry per j.
            m.proc2Raw.push_back(j);
        }
        m.start = 0;
        // The end is inclusive: 3 samples give start 0 and end 2. A length of 0 would wrap around
        // in the unsigned field, so each length must be at least 1.
        m.end = static_cast<uint32_t>(lengths[i] - 1);
        c.arrays.push_back(m);
        c.valid.push_back(1.0f + static_cast<float>(i));
        // Kept 0.5 above the unscaled score so the two lists cannot be mistaken for each other:
        // array 1 has 2.0 and 2.5.
        c.scaled.push_back(1.5f + static_cast<float>(i));
        c.classIDs.push_back(classes[i]);
        recogtest::fixtureTable t;
        t.rows = lengths[i];
        t.cols = 3;
        // Each row of three becomes 0.5, 0, 0. Row 1 starts at flat index 3, which is where the
        // read-back test finds 0.5 at (1, 0).
        for (int j = 0; j < lengths[i] * 3; ++j) t.data.push_back(j % 3 == 0 ? 0.5f : 0.0f);
        c.tables.push_back(t);
    }
    // One summary per class, with member counts that agree with the class IDs 0, 1, 1.
    c.summaryCounts = {{1}, {2}};
    c.nonUserArrayCount = 3;
    c.userArrays = {{}, {}};
    c.diameters = {{0, 0.75f}, {1, 1.25f}};
    return c;
}

// The same classifier built through the library.
zv::gaussianXWithTablesMotionClassifier* libraryClassifier(const fixtureClassifier& f, bool withSegmenter) {
    // The score kind is fixed here and does not follow the fixture's kind field, so only a fixture
    // that keeps its default kind can be compared with this classifier.
    auto* c = Kiviq::kqNew<zv::gaussianXMotionClassifierImpl<zv::fancyGaussianScore>>();
    for (const std::string& l : f.labels) c->getLabelNames()->names.push_back(Kiviq::string(l.c_str()));
    c->setControllerType(f.controllerType);
    for (size_t i = 0; i < f.arrays.size(); ++i) {
        const fixtureMotion& fm = f.arrays[i];
        auto* m = Kiviq::kqNew<zv::embeddedMotion>("", f.classIDs[i]);
        for (const auto& s : fm.raw) m->graw.push_back(zv::motionElement(zvAccState{s.x, s.y, s.z}));
        for (const auto& s : fm.proc) m->gproc.push_back(zv::motionElement(zvAccState{s.x, s.y, s.z}));
        for (int v : fm.proc2Raw) m->proc2RawMap.push_back(v);
        m->setRawMotionStart(fm.start);
        m->setRawMotionEnd(fm.end);
        c->arrays.push_back(m);
        c->arrayValidScores.push_back(f.valid[i]);
        c->scaledArrayValidScores.push_back(f.scaled[i]);
        auto* t = Kiviq::kqNew<Kiviq::matrixDynamic<float>>();
        // The table gets its dimensions before its cells are copied in flat order. The fixture
        // must hold a table for every array, since the entry is dereferenced here.
        t->setRowColCount(f.tables[i]->rows, f.tables[i]->cols);
        for (size_t j = 0; j < f.tables[i]->data.size(); ++j) t->data[j] = f.tables[i]->data[j];
        c->arrayPointTables.push_back(t);
    }
    for (const std::vector<int>& counts : f.summaryCounts) {
        Kiviq::consolePersistList<zv::groupSummary> list;
        for (int n : counts) {
            zv::groupSummary g;
            // The fixture carries only member counts, so these four extents are constants that
            // must agree with what formWriter writes for a summary.
            g.maxGMag = 2.0f;
            g.minGMag = 1.0f;
            g.maxGLen = 60.0f;
            g.minGLen = 40.0f;
            g.numMembers = n;
            list.push_back(g);
        }
        c->classSummaries.push_back(list);
    }
    c->allowRejectionByValidScores = f.allowRejection;
    c->nonUserArrayCount = f.nonUserArrayCount;
    // Only the number of per-class lists is taken over; the fixture leaves the lists themselves
    // empty.
    c->userArrays.resize(f.userArrays.size());
    for (const auto& [k, v] : f.diameters) c->meanClusterDiameter[k] = v;
    if (withSegmenter) {
        // Needs f.segmenter to be set, because its leaf values are read below. Classifier and
        // segmenter end up pointing at each other: declareClassifier sets one direction and
        // setBaseSegmenter the other.
        auto* seg = Kiviq::kqNew<zv::segmenter>();
        seg->declareClassifier(c);
        for (float v : f.segmenter->leafValues) {
            auto* leaf = Kiviq::kqNew<zv::zvLeafFeature>();
            leaf->setVal(v);
            seg->declareFeature(leaf, "leaf");
        }
        // Set once all the leaves have been declared, so that the rewind point comes after them.
        seg->setRewindPoint();
        c->setBaseSegmenter(seg);
    }
    return c;
}

TEST_F(ClassifierFiles, WrittenFormMatchesTheIndependentWriter) {
    for (bool withSegmenter : {false, true}) {
        SCOPED_TRACE(withSegmenter ? "with a base segmenter" : "without a segmenter");
        fixtureClassifier f = smallFixture();
        if (withSegmenter) f.segmenter = recogtest::fixtureSegmenter{3, {0.0f, 2.5f}, {0.0f, 2.5f}, true};
        // The writer must use the current revision, since the library's own output is what it is
        // compared with.
        formWriter w(zv::kSourceRevision);
        w.classifierRoot(f);
        zv::gaussianXWithTablesMotionClassifier* c = libraryClassifier(f, withSegmenter);
        EXPECT_EQ(recogtest::formDifference(recogtest::writeBaseForm(c), w.form()), "");
        // Only the classifier is deleted; the segmenter was handed to it by setBaseSegmenter.
        Kiviq::kqDelete(c);
    }
}

TEST_F(ClassifierFiles, ReadBackFromTheIndependentWriter) {
    fixtureClassifier f = smallFixture();
    f.segmenter = recogtest::fixtureSegmenter{3, {1.0f, 4.0f}, {1.0f, 4.0f}, true};
    formWriter w(zv::kSourceRevision);
    w.classifierRoot(f);
    std::vector<char> bytes = w.form();

    zv::classifierFault fault = zv::classifierFault::unreadable;
    zv::motionClassifier* read = zv::unserializeClassifier(bytes.data(), static_cast<int>(bytes.size()), &fault);
    ASSERT_NE(read, nullptr) << zv::classifierFaultName(fault);
    // The cast to the exact template instance shows that the type name in the form selected the
    // score kind as well as the classifier.
    auto* c = dynamic_cast<zv::gaussianXMotionClassifierImpl<zv::fancyGaussianScore>*>(read);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->getTypeName(), "gaussianXMotionClassifierImpl<fancyGaussianScore>");
    EXPECT_EQ(c->getClassCount(), 2);
    EXPECT_STREQ(c->getLabelNames()->getName(1), "right");
    // Two labels occupy indexes 0 and 1, so index 2 is the first one past the end and answers
    // null.
    EXPECT_EQ(c->getLabelNames()->getName(2), nullptr);
    EXPECT_EQ(c->getControllerType(), 0);
    ASSERT_EQ(c->getArrayCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c->arrays[static_cast<size_t>(i)]->classID, f.classIDs[static_cast<size_t>(i)]);
    EXPECT_EQ(c->arrays[2]->gproc.size(), 4u);
    // 1.5 + 1 is the scaled score of array 1; reading the unscaled list by mistake would give 2.0.
    EXPECT_EQ(c->scaledArrayValidScores[1], 2.5f);
    EXPECT_EQ(c->meanClusterDiameter.at(1), 1.25f);
    EXPECT_EQ(c->arrayPointTables[1]->rows, 2);
    EXPECT_EQ(c->arrayPointTables[1]->at(1, 0), 0.5f);
    ASSERT_EQ(c->classSummaries.size(), 2u);
    EXPECT_EQ(c->classSummaries[1][0].numMembers, 2);
    EXPECT_TRUE(c->allowRejectionByValidScores);
    EXPECT_FALSE(c->getCalcMotionAccuracy());

    zv::segmenter* seg = zv::getBaseSegmenterFromClassifier(c);
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->getClassifier(), c) << "the segmenter refers back to its classifier";
    ASSERT_EQ(seg->getAllFeatures().size(), 2u);
    EXPECT_TRUE(seg->getAllFeatures()[1]->isLeaf());
    EXPECT_EQ(seg->getAllFeatures()[1]->getVal(), 4.0f);
    // Intermediate results are on once a base segmenter is present, here through reading and not
    // through a setter call in the test.
    EXPECT_TRUE(c->getDoIntermediate());
    Kiviq::kqDelete(read);
}

TEST_F(ClassifierFiles, OlderRevisionsTable) {
    struct Case {
        const char* why;
        uint32_t revision;
        bool loads;
        bool segmenter;   // the base segmenter is read
        bool diameters;   // the cluster diameters are read
    };
    // The rows step down through the revisions: diameters are gone at 39000 and the segmenter at
    // 38000. The last row lies one below the accepted minimum and must be refused outright.
    const Case cases[] = {
        {"current", zv::kSourceRevision, true, true, true},
        {"first with diameters", 39946, true, true, true},
        {"before diameters", 39000, true, true, false},
        {"first with a segmenter", 38491, true, true, false},
        {"before segmenters and metadata", 38000, true, false, false},
        {"oldest accepted", zv::kMinimumClassifierRevision, true, false, false},
        {"older than accepted", zv::kMinimumClassifierRevision - 1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Unnamed arrays stay clear of the second reduction described at smallFixture, so one
        // fixture serves every row.
        fixtureClassifier f = smallFixture(false);
        // Differs from the 0 in smallFixture, so a reader that left the field at zero would fail
        // the check below.
        f.controllerType = 5;
        f.segmenter = recogtest::fixtureSegmenter{3, {1.0f}, {1.0f}, true};
        formWriter w(c.revision);
        w.classifierRoot(f);
        std::vector<char> bytes = w.form();
        // Starts as none, so the unreadable expected for the refused row has to come from the
        // reader.
        zv::classifierFault fault = zv::classifierFault::none;
        zv::motionClassifier* read = zv::unserializeClassifier(bytes.data(), static_cast<int>(bytes.size()), &fault);
        if (!c.loads) {
            EXPECT_EQ(read, nullptr);
            EXPECT_EQ(fault, zv::classifierFault::unreadable);
            continue;
        }
        ASSERT_NE(read, nullptr) << zv::classifierFaultName(fault);
        auto* gx = dynamic_cast<zv::gaussianXMotionClassifier*>(read);
        ASSERT_NE(gx, nullptr);
        EXPECT_EQ(gx->getControllerType(), 5);
        EXPECT_EQ(gx->getBaseSegmenter() != nullptr, c.segmenter);
        // The fixture holds two diameters in every row; an empty map therefore results from the
        // revision alone.
        EXPECT_EQ(gx->meanClusterDiameter.size(), c.diameters ? 2u : 0u);
        ASSERT_NE(gx->getMetadata(), nullptr) << "absent metadata stays the empty one";
        EXPECT_TRUE(gx->getMetadata()->getName().empty());
        EXPECT_EQ(gx->arrays[1]->classID, 1);
        Kiviq::kqDelete(read);
    }
}

TEST_F(ClassifierFiles, ScoreByValueRootHasTheSameBody) {
    fixtureClassifier f = smallFixture();
    f.kind = "gaussianXMotionClassifierImpl<scoreByValue>";
    formWriter w(zv::kSourceRevision);
    w.classifierRoot(f);
    std::vector<char> bytes = w.form();
    zv::motionClassifier* read = zv::unserializeClassifier(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_NE(read, nullptr);
    auto* c = dynamic_cast<zv::gaussianXMotionClassifierImpl<zv::scoreByValue>*>(read);
    ASSERT_NE(c, nullptr);
    // The score object is reached through a state, so one is allocated to see which kind the
    // classifier uses, and it is given back before the classifier is deleted.
    zv::motionClassificationState* s = c->allocateState();
    auto* state = static_cast<zv::gaussianXMotionClassificationState*>(s);
    EXPECT_NE(dynamic_cast<zv::scoreByValue*>(state->scoreFunction), nullptr);
    c->freeState(s);
    Kiviq::kqDelete(read);
}

TEST_F(ClassifierFiles, PairsRoundTripAndForwardToTheirFirstMember) {
    fixtureClassifier f = smallFixture();
    f.segmenter = recogtest::fixtureSegmenter{3, {1.0f}, {1.0f}, true};
    // With rejection off, classify falls back to the best array's class when no array is valid.
    // That lets the check further down expect a decided class after a single sample.
    f.allowRejection = false;
    formWriter w(zv::kSourceRevision);
    w.pairRoot(f, true);
    std::vector<char> bytes = w.form();
    zv::classifierFault fault = zv::classifierFault::unreadable;
    zv::motionClassifier* read = zv::unserializeClassifier(bytes.data(), static_cast<int>(bytes.size()), &fault);
    ASSERT_NE(read, nullptr) << zv::classifierFaultName(fault);
    auto* pair = dynamic_cast<zv::gaussianXMotionClassifierPair*>(read);
    ASSERT_NE(pair, nullptr);
    ASSERT_NE(pair->first(), nullptr);
    EXPECT_EQ(zv::getBaseSegmenterFromClassifier(pair), pair->first()->getBaseSegmenter());
    // The limit grows with the array count as floor(1 + arrays / 4.8): 3 arrays give floor(1.625)
    // = 1.
    EXPECT_EQ(pair->getProcessingLimit(), 1);
    pair->setCalcMotionAccuracy(true);
    EXPECT_TRUE(pair->first()->getCalcMotionAccuracy());
    zv::motionClassificationState* s = pair->allocateState();
    ASSERT_NE(s, nullptr);
    // The state belongs to the first member, not to the pair, although the pair allocated it.
    EXPECT_EQ(s->classifier, pair->first());
    EXPECT_TRUE(pair->processElement(s, zv::motionElement(zvAccState{1, 0.5f, 1}), true));
    EXPECT_NE(pair->classify(*s), zvUndeterminedClass);
    // With accuracy switched on, classify leaves a calculator in the state. Taking it out makes
    // the caller its owner, hence the delete.
    Kiviq::kqDelete(s->takeAccuracyCalculator());
    pair->freeState(s);

    // Written again by the library, the pair reads back the same way.
    std::vector<char> again = recogtest::writeForm(pair, "zvClassifier");
    // The first pair is gone before the second form is read, so the new pair cannot lean on it.
    // The pointer is then reused for the second object.
    Kiviq::kqDelete(read);
    read = zv::unserializeClassifier(again.data(), static_cast<int>(again.size()), &fault);
    ASSERT_NE(read, nullptr) << zv::classifierFaultName(fault);
    EXPECT_NE(dynamic_cast<zv::gaussianXMotionClassifierPair*>(read), nullptr);
    Kiviq::kqDelete(read);
}

TEST_F(ClassifierFiles, BaseSegmenterLookup) {
    zv::gaussianXMotionClassifierPair emptyPair;
    EXPECT_EQ(zv::getBaseSegmenterFromClassifier(&emptyPair), nullptr);
    EXPECT_EQ(emptyPair.allocateState(), nullptr) << "an empty pair answers like an empty classifier";
    EXPECT_EQ(emptyPair.getProcessingLimit(), -1);
    zv::motionClassifierGroup group;
    // The group is given a segmenter so that the null answer cannot come from there being none to
    // find.
    group.setBaseSegmenter(Kiviq::kqNew<zv::segmenter>());
    EXPECT_EQ(zv::getBaseSegmenterFromClassifier(&group), nullptr) << "a group is not a gaussian-X classifier";
    zv::gaussianXMotionClassifierImpl<zv::scoreByValue> plain;
    EXPECT_EQ(zv::getBaseSegmenterFromClassifier(&plain), nullptr);
    auto* seg = Kiviq::kqNew<zv::segmenter>();
    // The same classifier is asked before and after this call, so the changed answer is due to the
    // segmenter alone.
    plain.setBaseSegmenter(seg);
    EXPECT_EQ(zv::getBaseSegmenterFromClassifier(&plain), seg);
}

}  // namespace
