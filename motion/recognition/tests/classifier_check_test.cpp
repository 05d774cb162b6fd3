// Classifier files whose parts disagree, or whose bytes are damaged, are
// refused with a reason and never crash (the tests run under the
// sanitizers).
#include "motion/recognition/classifier_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "motion/base/zv_serial.h"
#include "motion/recognition/gaussian_x.h"
#include "motion/recognition/segmenter.h"
#include "motion/recognition/tests/support/form_writer.h"
#include "motion/recognition/tests/support/kit_fixture.h"

namespace {

using recogtest::fixtureClassifier;
using recogtest::fixtureMotion;
using recogtest::formWriter;
using zv::classifierFault;

// Forms are written from a fixture description, with or without deliberate damage, and loaded
// through the public reader, which must return a classifier or give a reason for refusing. What
// loads is also put to use, so an inconsistency that slipped past the checks has a chance to show.
// Damage is applied both to whole parts, with the expected reason named, and to single bytes and
// lengths. One test applies the same rules to a classifier assembled in memory.
class ClassifierCheck : public recogtest::kitTest {};

// The result is a consistent classifier with two classes and one motion for each, three and four
// samples long. Lists that run parallel to the arrays have two entries, so a case can damage
// exactly one of them.
fixtureClassifier goodFixture() {
    fixtureClassifier c;
    c.labels = {"a", "b"};
    const int lengths[] = {3, 4};
    for (int i = 0; i < 2; ++i) {
        fixtureMotion m;
        for (int j = 0; j < lengths[i]; ++j) {
            m.raw.push_back({static_cast<float>(j), 0, 1});
            m.proc.push_back({static_cast<float>(j), 0, 1});
            // No sample was dropped in the reduction, so reduced sample j stands for raw sample j,
            // and the last index is the length minus one.
            m.proc2Raw.push_back(j);
        }
        m.start = 0;
        m.end = static_cast<uint32_t>(lengths[i] - 1);
        c.arrays.push_back(m);
        c.valid.push_back(1.0f);
        c.scaled.push_back(1.0f);
        c.classIDs.push_back(static_cast<int16_t>(i));
        // A point table needs one row per reduced sample and three columns, so these are 3 by 3
        // and 4 by 3. The cases below break either dimension.
        c.tables.push_back(recogtest::fixtureTable{
            lengths[i], 3, std::vector<float>(static_cast<size_t>(lengths[i] * 3), 0.0f)});
    }
    c.userArrays = {{}, {}};
    c.segmenter = recogtest::fixtureSegmenter{3, {1.0f, 2.0f}, {1.0f, 2.0f}, true};
    return c;
}

// Returns the reason given by the reader, or none if it produced a classifier. With
// keepAndClassify the classifier also processes four samples, classifies and reports the progress
// of each class, so unsound indices would be followed while the test is running.
classifierFault load(const std::vector<char>& bytes, bool keepAndClassify = false) {
    classifierFault fault = classifierFault::none;
    zv::motionClassifier* c = zv::unserializeClassifier(bytes.data(), static_cast<int>(bytes.size()), &fault);
    if (c && keepAndClassify) {
        zv::motionClassificationState* s = c->allocateState();
        if (s) {
            for (int i = 0; i < 4; ++i) {
                int progress = 0;
                // Each call gets a budget of 1, and progress carries the position from call to
                // call. The loop refills the budget until the element is finished, so the
                // resumable path is used.
                int budget = 1;
                const zv::motionElement e(zvAccState{static_cast<float>(i), 0.5f, 1});
                while (!c->processElement(s, e, progress, budget, false)) budget = 1;
            }
            c->classify(*s);
            for (short k = 0; k < c->getClassCount(); ++k) c->getClassTime(*s, k);
            c->freeState(s);
        }
    }
    // This runs for a refused form too, where c is null.
    Kiviq::kqDelete(c);
    // A classifier and a fault exclude each other: a null result without a reason fails, and so
    // does a classifier returned along with one.
    EXPECT_EQ(fault == classifierFault::none, c != nullptr);
    return fault;
}

TEST_F(ClassifierCheck, DisagreeingPartsTable) {
    struct Case {
        const char* why;
        std::function<void(fixtureClassifier&)> damage;
        classifierFault expected;
    };
    // Each entry changes one thing in a sound fixture and names the reason expected for it. The
    // first entry changes nothing, which shows that the refusals below come from the damage and
    // not from the fixture.
    const Case cases[] = {
        {"the fixture itself loads", [](fixtureClassifier&) {}, classifierFault::none},
        {"fewer class ids than arrays", [](fixtureClassifier& c) { c.classIDs.pop_back(); },
         classifierFault::listsShorterThanArrays},
        {"fewer valid scores", [](fixtureClassifier& c) { c.valid.pop_back(); },
         classifierFault::listsShorterThanArrays},
        {"fewer scaled valid scores", [](fixtureClassifier& c) { c.scaled.pop_back(); },
         classifierFault::listsShorterThanArrays},
        {"fewer point tables", [](fixtureClassifier& c) { c.tables.pop_back(); },
         classifierFault::listsShorterThanArrays},
        {"a class past the labels", [](fixtureClassifier& c) { c.classIDs[1] = 2; },
         classifierFault::classIdOutOfRange},
        {"a negative class", [](fixtureClassifier& c) { c.classIDs[0] = -1; }, classifierFault::classIdOutOfRange},
        {"no labels at all", [](fixtureClassifier& c) { c.labels.clear(); }, classifierFault::classIdOutOfRange},
        {"an array without reduced samples",
         [](fixtureClassifier& c) {
             c.arrays[1].proc.clear();
             // The table is emptied together with the samples, so it still has a row for each of
             // them and the empty array is the one thing left to report.
             c.tables[1]->rows = 0;
             c.tables[1]->data.clear();
         },
         classifierFault::emptyArray},
        {"a missing array", [](fixtureClassifier& c) { c.arrays[0].isNull = true; }, classifierFault::emptyArray},
        {"a table with too few rows",
         [](fixtureClassifier& c) { c.tables[1]->rows = 3; c.tables[1]->data.resize(9); },
         classifierFault::pointTableShape},
        {"a table of two columns",
         [](fixtureClassifier& c) { c.tables[0]->cols = 2; c.tables[0]->data.resize(6); },
         classifierFault::pointTableShape},
        {"a missing table", [](fixtureClassifier& c) { c.tables[0].reset(); }, classifierFault::pointTableShape},
        {"a segmenter of no classifier",
         [](fixtureClassifier& c) { c.segmenter->pointsAtRoot = false; },
         classifierFault::segmenterMismatch},
        {"a segmenter of a classifier that nothing owns",
         [](fixtureClassifier& c) {
             // The segmenter now refers to a classifier other than the root. A link that is merely
             // not null is not enough; it has to lead back to the classifier that holds the
             // segmenter.
             c.segmenter->pointsAtRoot = false;
             c.segmenter->strayClassifier = true;
         },
         classifierFault::segmenterMismatch},
        {"one motion given to two arrays", [](fixtureClassifier& c) { c.arrayRepeatOf = {-1, 0}; },
         classifierFault::unreadable},
        {"the plain score needs no tables",
         [](fixtureClassifier& c) {
             // This score type works without point tables, so the missing list that is a fault in
             // the case above is accepted here.
             c.kind = "gaussianXMotionClassifierImpl<scoreByValue>";
             c.tables.clear();
         },
         classifierFault::none},
        {"an unknown root type",
         [](fixtureClassifier& c) { c.kind = "gaussianXMotionClassifierImpl<nothing>"; },
         classifierFault::unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from a new fixture, so damage does not pile up from one row to the
        // next.
        fixtureClassifier f = goodFixture();
        c.damage(f);
        formWriter w(zv::kSourceRevision);
        w.classifierRoot(f);
        EXPECT_EQ(load(w.form(), true), c.expected);
    }
}

// The same fixture is written as a pair, once with both slots filled and once with the second one
// empty. The full pair must load, so the refusal is due to the empty slot.
TEST_F(ClassifierCheck, PairsNeedBothMembers) {
    for (bool second : {true, false}) {
        SCOPED_TRACE(second ? "two members" : "second slot empty");
        fixtureClassifier f = goodFixture();
        formWriter w(zv::kSourceRevision);
        w.pairRoot(f, second);
        EXPECT_EQ(load(w.form(), true), second ? classifierFault::none : classifierFault::badPair);
    }
}

TEST_F(ClassifierCheck, ARootThatIsNoClassifier) {
    formWriter w(zv::kSourceRevision);
    // A motion is a readable object of a known type, so reading succeeds and the refusal must come
    // from the test for a classifier at the root.
    w.motionRecord(goodFixture().arrays[0]);
    EXPECT_EQ(load(w.form()), classifierFault::notAClassifier);
}

TEST_F(ClassifierCheck, ClassifiersBuiltInCodeAreHeldToTheSameRules) {
    zv::gaussianXMotionClassifierImpl<zv::fancyGaussianScore> c;
    c.getLabelNames()->names.push_back(Kiviq::string("only"));
    auto* m = Kiviq::kqNew<zv::motion>(static_cast<short>(0));
    m->gproc.push_back(zv::motionElement(zvAccState{0, 0, 1}));
    c.arrays.push_back(m);
    c.arrayValidScores.push_back(1.0f);
    c.scaledArrayValidScores.push_back(1.0f);
    auto* t = Kiviq::kqNew<Kiviq::matrixDynamic<float>>();
    // One row of three columns matches the motion's single sample.
    t->setRowColCount(1, 3);
    c.arrayPointTables.push_back(t);
    EXPECT_EQ(zv::checkClassifier(c), classifierFault::none);
    // The parallel lists grow along with the arrays below. Otherwise the shorter lists would be
    // reported and the shared motion would not be reached.
    c.arrays.push_back(m);  // the same motion twice
    c.arrayValidScores.push_back(1.0f);
    c.scaledArrayValidScores.push_back(1.0f);
    auto* second = Kiviq::kqNew<Kiviq::matrixDynamic<float>>();
    second->setRowColCount(1, 3);
    c.arrayPointTables.push_back(second);
    EXPECT_EQ(zv::checkClassifier(c), classifierFault::sharedObject);
    // With the motion listed twice, the classifier's destructor would delete it twice. The second
    // point table stays in its list, and the check still passes: the lists may be longer than the
    // arrays but not shorter.
    c.arrays.pop_back();  // one owner again before the classifier is destroyed
    c.arrayValidScores.pop_back();
    c.scaledArrayValidScores.pop_back();
    EXPECT_EQ(zv::checkClassifier(c), classifierFault::none);

    // A segmenter that keeps parts for three classes, with two labels.
    struct threeClassSegmenter : zv::segmenter {
        int getClassCount() const override { return 3; }
    };
    auto* seg = Kiviq::kqNew<threeClassSegmenter>();
    seg->declareClassifier(&c);
    // The classifier takes over the segmenter, which already points back to it, so the number of
    // classes is the one thing that can disagree.
    c.setBaseSegmenter(seg);
    c.getLabelNames()->names.push_back(Kiviq::string("second"));
    // Two labels stand against the segmenter's three classes. Adding the third label settles it
    // without any change to the segmenter.
    EXPECT_EQ(zv::checkClassifier(c), classifierFault::segmenterMismatch);
    c.getLabelNames()->names.push_back(Kiviq::string("third"));
    EXPECT_EQ(zv::checkClassifier(c), classifierFault::none);
}

// Each damaged form differs from a sound one in a single byte. Either outcome is allowed for a
// given byte, but a refusal must come with a reason, and an accepted classifier must survive being
// used.
TEST_F(ClassifierCheck, DamagedBytesAreRefusedOrSound) {
    fixtureClassifier f = goodFixture();
    formWriter w(zv::kSourceRevision);
    w.classifierRoot(f);
    const std::vector<char> good = w.form();
    // The 8 is the header, a four-byte size and a four-byte checksum. The loop begins at 12, so
    // the header and the first four bytes after it are not damaged.
    const size_t content = 8 + w.out.bytes.size();
    int refused = 0, accepted = 0;
    for (size_t at = 12; at < content; ++at) {
        // The masks flip the lowest bit, the highest bit and all bits. A count of 3, for instance,
        // becomes 2, then 131, then 252 in its byte.
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            std::vector<char> bytes = good;
            bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) ^ flip);
            // A fresh checksum, so that the damage reaches the objects.
            const int32_t sum = kqtest::referenceChecksum(bytes.data() + 8, bytes.size() - 8);
            kqtest::byteEncoder head;
            head.i32(static_cast<int32_t>(bytes.size())).i32(sum);
            // The new size and checksum overwrite the first eight bytes. With the old checksum the
            // damage could be refused before any object was read.
            std::copy(head.bytes.begin(), head.bytes.end(), bytes.begin());
            if (load(bytes, true) == classifierFault::none) {
                ++accepted;
            } else {
                ++refused;
            }
        }
    }
    // Most damage lands in sample values and passes; damage to sizes, types,
    // records and classes must be refused.
    EXPECT_GT(refused, 100);
    EXPECT_GT(accepted, 100);
    std::printf("damaged forms: %d refused, %d accepted\n", refused, accepted);
}

TEST_F(ClassifierCheck, TruncatedFormsAreRefused) {
    formWriter w(zv::kSourceRevision);
    w.classifierRoot(goodFixture());
    const std::vector<char> good = w.form();
    // The sizes are an empty form, one byte less than the header, the header alone, a cut inside
    // the contents and a form short of its last byte.
    for (size_t size : {size_t{0}, size_t{7}, size_t{8}, size_t{100}, good.size() - 1}) {
        SCOPED_TRACE(size);
        // The header is copied unchanged, so where it is complete it still gives the full length
        // and checksum. The cut sizes must not exceed the sound form's length.
        std::vector<char> cut(good.begin(), good.begin() + static_cast<long>(size));
        EXPECT_EQ(load(cut), classifierFault::unreadable);
    }
}

}  // namespace
