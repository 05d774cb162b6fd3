/*
 * Checks how lists, maps and matrices look in the binary format and what a read does to a
 * container that already holds something. Expected bytes come from byteEncoder; written() turns an
 * object into bytes, and readBare runs a persist lambda over a fixture. For lists of pointers the
 * tests also settle who frees the objects: the list borrows them, hands them over or owns them, as
 * set before the read. The matrix tests also watch the host's allocation counter to see when a
 * buffer is replaced.
 */
#include <gtest/gtest.h>

#include <vector>

#include "motion/base/kq_containers.h"
#include "motion/base/kq_matrix.h"
#include "motion/base/tests/kq_test_archive.h"
#include "motion/base/tests/kq_test_encoder.h"
#include "motion/base/tests/kq_test_kit.h"

namespace {

using namespace Kiviq;
using kqtest::byteEncoder;
using kqtest::hex;
using kqtest::kitTest;
using kqtest::readBare;
using kqtest::writeBare;

using KitContainers = kitTest;

template <class T>
std::vector<char> written(T& object) {
    return writeBare([&](archive& ar) { ar.persist("o", object); });
}

// A list is its size and then its values. A map is two lists, keys and values, and propertyMap
// holds two maps, so an empty one is four zero counts and an int property a = 5 is 1, "a", 1, 5,
// 0, 0.
TEST_F(KitContainers, PersistedFormsSpelledOut) {
    consolePersistList<int> numbers{7, 8, 9};
    consolePersistList<int> empty;
    consolePersistList<persistPair<int, float>> pairs;
    pairs.emplace_back(1, 0.5f);
    propertyMap noProperties;
    propertyMap oneProperty;
    oneProperty.intProperties[string("a")] = 5;
    consolePersistList<string> words{string("hi"), string()};

    struct Case {
        std::vector<char> bytes;
        std::vector<char> expected;
        const char* why;
    } cases[] = {
        {written(numbers), byteEncoder().i32(3).i32(7).i32(8).i32(9).bytes, "size, then the values"},
        {written(empty), byteEncoder().i32(0).bytes, "an empty list has no data field"},
        {written(pairs), byteEncoder().i32(1).i32(1).f32(0.5f).bytes, "pairs: first, then second"},
        {written(noProperties), byteEncoder().i32(0).i32(0).i32(0).i32(0).bytes,
         "two maps of two empty lists"},
        {written(oneProperty), byteEncoder().i32(1).str("a").i32(1).i32(5).i32(0).i32(0).bytes,
         "keys, values, then the string map"},
        {written(words), byteEncoder().i32(2).str("hi").str("").bytes, "strings one by one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(hex(c.bytes), hex(c.expected));
    }
}

TEST_F(KitContainers, ReadingReplacesTheContent) {
    struct Case {
        consolePersistList<int> before;
        const char* why;
    } cases[] = {
        {{1, 2, 3, 4, 5}, "a longer list loses its tail"},
        {{}, "an empty list grows"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Both cases read the same bytes, size 2 with 40 and 50, so the result must not depend on
        // what the list held.
        ASSERT_TRUE(readBare(byteEncoder().i32(2).i32(40).i32(50).bytes,
                             [&](archive& ar) { ar.persist("o", c.before); }));
        EXPECT_EQ(c.before, (consolePersistList<int>{40, 50}));
    }
    consolePersistList<int> emptied{1, 2};
    ASSERT_TRUE(readBare(byteEncoder().i32(0).bytes, [&](archive& ar) { ar.persist("o", emptied); }));
    EXPECT_TRUE(emptied.empty());
}

TEST_F(KitContainers, MapTravelsAsSortedKeysAndTheirValues) {
    consolePersistMap<string, int> map;
    // b goes in first, so the a, b order in the bytes comes from the map's sorting and not from
    // insertion.
    map[string("b")] = 2;
    map[string("a")] = 1;
    EXPECT_EQ(hex(written(map)),
              hex(byteEncoder().i32(2).str("a").str("b").i32(2).i32(1).i32(2).bytes));

    consolePersistMap<string, int> read;
    ASSERT_TRUE(readBare(byteEncoder().i32(2).str("a").str("a").i32(2).i32(1).i32(2).bytes,
                         [&](archive& ar) { ar.persist("o", read); }));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[string("a")], 2) << "a key given twice keeps the later value";

    consolePersistMap<short, float> surplus;
    // One key, 3, faces two values; pairing follows the keys, so 3 gets 1.5 and 9.0 goes nowhere.
    ASSERT_TRUE(readBare(byteEncoder().i32(1).i16(3).i32(2).f32(1.5f).f32(9.0f).bytes,
                         [&](archive& ar) { ar.persist("o", surplus); }));
    EXPECT_EQ(surplus.size(), 1u) << "surplus values are ignored";
    EXPECT_EQ(surplus[3], 1.5f);
}

TEST_F(KitContainers, MapWithFewerValuesThanKeysFailsTheRead) {
    consolePersistMap<string, int> map;
    // The old entry must be gone even though the read fails: two keys against one value leave the
    // map empty, not half filled.
    map[string("old")] = 1;
    EXPECT_FALSE(readBare(byteEncoder().i32(2).str("a").str("b").i32(1).i32(7).bytes,
                          [&](archive& ar) { ar.persist("o", map); }));
    EXPECT_TRUE(map.empty());
}

TEST_F(KitContainers, PointerListKeepsSharingAfterARead) {
    using matrices = consolePersistList<matrixDynamic<float>*>;
    matrices read;
    read.setElementsOwned(false);
    // The first three records are the list's elements, the fourth is the field q. Type index 15 is
    // the matrix, since the list and its pointer type come first as 13 and 14.
    byteEncoder fixture;
    // The list only borrows; a pointer of the reader's own owns the matrix.
    fixture.i32(3)
        .newObject(0, "matrixDynamic<float>").i32(1).i32(1).f32(2.5f)
        .reference(15, 0)
        .nullPointer(15)
        .reference(15, 0);
    matrixDynamic<float>* owner = nullptr;
    ASSERT_TRUE(readBare(fixture.bytes, [&](archive& ar) {
        ar.persist("o", read);
        ar.persistOwnedPointer("q", owner);
    }));
    ASSERT_EQ(read.size(), 3u);
    ASSERT_NE(read[0], nullptr);
    EXPECT_EQ(read[0], owner);
    EXPECT_EQ(read[0], read[1]);
    EXPECT_EQ(read[2], nullptr);
    EXPECT_EQ(read[0]->data[0], 2.5f);
    kqDelete(owner);
}

TEST_F(KitContainers, HandingListGivesItsObjectsToTheReader) {
    // No pointer in the data owns the matrices; the list hands them over.
    // After a failed read it hands nothing (and nothing is left behind).
    using matrices = consolePersistList<matrixDynamic<float>*>;
    byteEncoder good;
    good.i32(2).newObject(0, "matrixDynamic<float>").i32(1).i32(1).f32(2.5f).reference(15, 0);
    matrices read;
    read.setElementsHandedOver(true);
    ASSERT_TRUE(readBare(good.bytes, [&](archive& ar) { ar.persist("o", read); }));
    ASSERT_EQ(read.size(), 2u);
    ASSERT_NE(read[0], nullptr);
    EXPECT_EQ(read[0], read[1]);
    EXPECT_EQ(read[0]->data[0], 2.5f);
    // Both elements are the same matrix, so a single delete frees it; going through the list would
    // free it twice.
    kqDelete(read[0]);

    byteEncoder cut;
    // The size says 2 but the bytes end after the first matrix, so the read fails when one object
    // has already been started.
    cut.i32(2).newObject(0, "matrixDynamic<float>").i32(1).i32(1).f32(2.5f);
    matrices failed;
    failed.setElementsHandedOver(true);
    EXPECT_FALSE(readBare(cut.bytes, [&](archive& ar) { ar.persist("o", failed); }));
    for (matrixDynamic<float>* m : failed) EXPECT_EQ(m, nullptr);
}

TEST_F(KitContainers, OwnedPointerListRefusesASecondOwner) {
    consolePersistList<matrixDynamic<float>*> read;
    read.setElementsOwned(true);
    byteEncoder fixture;
    // A 0x0 matrix is enough here; the reference makes the second element claim an object which
    // the first already owns, and that fails the whole read.
    fixture.i32(2).newObject(0, "matrixDynamic<float>").i32(0).i32(0).reference(15, 0);
    EXPECT_FALSE(readBare(fixture.bytes, [&](archive& ar) { ar.persist("o", read); }));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1], nullptr) << "the second owner is refused";
    kqDelete(read[0]);
}

using KitMatrix = kitTest;

TEST_F(KitMatrix, ReshapeKeepsElementsNewCountReallocates) {
    matrixDynamic<int> matrix;
    matrix.setRowColCount(3, 2);
    for (int i = 0; i < 6; ++i) matrix.data[i] = i;
    int* before = matrix.data;
    // 3x2 and 2x3 both hold 6 elements, so the buffer stays and just the shape changes. Elements
    // lie row by row: at(1, 2) is index 1 * 3 + 2 = 5.
    matrix.setRowColCount(2, 3);
    EXPECT_EQ(matrix.data, before);
    EXPECT_EQ(matrix.at(1, 2), 5);
    long allocations = kqtest::host.allocations;
    matrix.setRowColCount(2, 2);
    EXPECT_EQ(kqtest::host.allocations, allocations + 1);
    // Four ints and the 16-byte head the heap puts before a block.
    EXPECT_EQ(kqtest::host.lastSize, 4 * sizeof(int) + 16);
    matrix.setRowColCount(0, 5);
    EXPECT_EQ(matrix.data, nullptr);
}

TEST_F(KitMatrix, PersistedFormIsShapeThenElements) {
    matrixDynamic<float> matrix;
    matrix.setRowColCount(2, 3);
    for (int i = 0; i < 6; ++i) matrix.data[i] = static_cast<float>(i) * 0.5f;
    byteEncoder expected;
    expected.i32(2).i32(3);
    for (int i = 0; i < 6; ++i) expected.f32(static_cast<float>(i) * 0.5f);
    EXPECT_EQ(hex(written(matrix)), hex(expected.bytes));

    matrixDynamic<float> read;
    ASSERT_TRUE(readBare(expected.bytes, [&](archive& ar) { ar.persist("m", read); }));
    EXPECT_EQ(read.rows, 2);
    EXPECT_EQ(read.cols, 3);
    EXPECT_EQ(read.at(1, 2), 2.5f);

    matrixDynamic<float> empty;
    empty.setRowColCount(0, 4);
    // An empty matrix writes its shape and no elements, yet keeps its 4 columns.
    EXPECT_EQ(hex(written(empty)), hex(byteEncoder().i32(0).i32(4).bytes));
    // Gives read a buffer first, so the null afterwards shows that the read dropped it.
    read.setRowColCount(1, 1);
    ASSERT_TRUE(readBare(byteEncoder().i32(0).i32(4).bytes, [&](archive& ar) { ar.persist("m", read); }));
    EXPECT_EQ(read.data, nullptr);
}

}  // namespace
