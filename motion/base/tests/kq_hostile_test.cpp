/*
 * Feeds hand-built byte streams to the archive reader and checks for refusal, for pointers reset
 * to null, for objects left alive and for large requests to the host. The streams come from
 * byteEncoder, go through readBare and land in a pointer that the test either owns or borrows.
 * g_largestAsked carries the largest request from the allocator to the checks, so SetUp swaps the
 * default heap before a case runs. Some tests cover good reads after which borrowed pointers are
 * cleared, and one covers the longest string that can be written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "motion/base/kq_containers.h"
#include "motion/base/kq_matrix.h"
#include "motion/base/tests/kq_test_archive.h"
#include "motion/base/tests/kq_test_encoder.h"
#include "motion/base/tests/kq_test_kit.h"

namespace {

using namespace Kiviq;
using kqtest::byteEncoder;
using kqtest::kitTest;
using kqtest::Owner;
using kqtest::readBare;
using kqtest::writeBare;
using kqtest::X;

// Remembers the largest block the host was asked for.
unsigned long g_largestAsked = 0;
void* watchingAllocate(unsigned long size) {
    g_largestAsked = std::max(g_largestAsked, size);
    return kqtest::countingAllocate(size);
}

class KitHostileData : public kitTest {
protected:
    void SetUp() override {
        kitTest::SetUp();
        kqForgetDefaultHeap();
        ASSERT_TRUE(kqBuildDefaultHeap(watchingAllocate, kqtest::countingFree));
        // Zeroed after the build, so requests made while building the heap do not count. It is not
        // reset between the cases of a test, so one oversized request also fails the cases after
        // it.
        g_largestAsked = 0;
        // A class that was not registered would be refused as an unknown name, and a case would
        // then fail for another reason than the one it lists.
        X::getR2();
        Owner::getR2();
        kqtest::Y::getR2();
        zv::useBasePersistables();
    }
};

// Reads a root pointer of class T from bytes.
template <class T>
bool readRoot(const std::vector<char>& bytes, T*& root, bool owning = true) {
    // An owned root stays with the caller after a good read, who must kqDelete it. A borrowed root
    // that no owning pointer takes is deleted with the pass, and the pointer is cleared.
    return readBare(bytes, [&](archive& ar) {
        if (owning) {
            ar.persistOwnedPointer("p", root);
        } else {
            ar.persistPointer("p", root);
        }
    });
}

TEST_F(KitHostileData, EveryTruncationOfAGoodStreamFails) {
    byteEncoder good;
    // Two objects that point at each other: the second ends with a reference back to object 0.
    // Type index 13 is the first class, because the dictionary already holds 13 basic names at 0
    // to 12.
    good.newObject(0, "X").i32(1).f32(1.0f).newObject(0).i32(300).f32(-0.5f).reference(13, 0);
    int liveBefore = X::live;
    for (size_t cut = 0; cut < good.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<char> truncated(good.bytes.begin(), good.bytes.begin() + static_cast<long>(cut));
        X* root = nullptr;
        EXPECT_FALSE(readRoot(truncated, root, false));
        EXPECT_EQ(root, nullptr);
        EXPECT_EQ(X::live, liveBefore) << "every object made before the end is deleted";
    }
}

TEST_F(KitHostileData, MalformedStreamsFailWithoutAllocatingByTheirNumbers) {
    // Some cases spell out by hand what newObject writes (a marker, a type index and a name with
    // its length) to put in a length that does not match. The std::string of length 3 keeps the
    // zero byte at which a plain literal would end.
    struct Case {
        std::vector<char> bytes;
        const char* why;
    } cases[] = {
        {byteEncoder().newObject(0, "nothingKnown").bytes, "unknown type name"},
        {byteEncoder().newObject(3, "X").i32(1).f32(0).nullPointer().bytes,
         "first stream type index is not 0"},
        {byteEncoder().u8(1).i32(0).i16(-5).bytes, "negative length of a type name"},
        {byteEncoder().u8(1).i32(0).i16(30000).raw("X").bytes, "type name longer than the data"},
        {byteEncoder().u8(1).i32(0).str(std::string("X\0Y", 3)).bytes, "type name with a zero byte"},
        {byteEncoder().newObject(0, "Y").i32(4).bytes, "an object of another class behind X*"},
        {byteEncoder().newObject(0, "consolePersistList<int32>").i32(-1).bytes,
         "an object of another class, with a negative count inside"},
        {byteEncoder().newObject(0, "X").i32(1).f32(0).newObject(1, "X").bytes,
         "a known name sent again under a new index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        X* root = nullptr;
        EXPECT_FALSE(readRoot(c.bytes, root));
        EXPECT_EQ(root, nullptr);
        EXPECT_LT(g_largestAsked, 4096u);
    }
}

TEST_F(KitHostileData, CountsAndShapesBeyondTheDataAreRefused) {
    // The root is a persistent pointer here, so the class is acceptable and the number inside is
    // what gets refused. 65536 * 65536 is 2^32, which wraps to 0 in 32 bits. 1000 * 1000 values
    // would need 4,000,000 bytes where the stream holds 4.
    struct Case {
        std::vector<char> bytes;
        const char* why;
    } cases[] = {
        {byteEncoder().newObject(0, "consolePersistList<int32>").i32(-1).bytes, "negative list size"},
        {byteEncoder().newObject(0, "consolePersistList<int32>").i32(0x7FFFFFFF).i32(1).bytes,
         "huge list size"},
        {byteEncoder().newObject(0, "consolePersistList<int32>").i32(3).i32(1).i32(2).bytes,
         "one value short"},
        {byteEncoder().newObject(0, "consolePersistMap<string:int32>").i32(2).str("a").str("b")
             .i32(1).i32(1).bytes,
         "fewer values than keys"},
        {byteEncoder().newObject(0, "consolePersistMap<string:string>").i32(1).i16(-1).bytes,
         "negative string length"},
        {byteEncoder().newObject(0, "consolePersistMap<string:string>").i32(1).i16(32767).raw("ab")
             .bytes,
         "string longer than the data"},
        {byteEncoder().newObject(0, "matrixDynamic<float>").i32(-2).i32(3).bytes, "negative rows"},
        {byteEncoder().newObject(0, "matrixDynamic<float>").i32(65536).i32(65536).bytes,
         "shape overflowing an int"},
        {byteEncoder().newObject(0, "matrixDynamic<int32>").i32(1000).i32(1000).i32(1).bytes,
         "shape larger than the data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        persistent* root = nullptr;
        EXPECT_FALSE(readRoot(c.bytes, root));
        EXPECT_EQ(root, nullptr);
        EXPECT_LT(g_largestAsked, 4096u) << "nothing allocated by the bad number";
    }
}

TEST_F(KitHostileData, OwnershipThatCannotBeHeldIsRefused) {
    // An Owner's data is its owned pointer followed by its peer, which it only borrows. In the
    // second case object 0 owns object 1, whose owned pointer refers back to object 0; deleting
    // such a loop would come back to an object already being deleted.
    struct Case {
        std::vector<char> bytes;
        const char* why;
    } cases[] = {
        {byteEncoder().newObject(0, "Owner").reference(13, 0).nullPointer(13).bytes,
         "an object owning itself"},
        {byteEncoder().newObject(0, "Owner").newObject(0).reference(13, 0).nullPointer(13)
             .nullPointer(13).bytes,
         "an object owning its own parent"},
        {byteEncoder().newObject(0, "Owner").newObject(0).nullPointer(13).nullPointer(13).bytes,
         "fine so far, then the stream ends"},
    };
    int liveBefore = Owner::live;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Owner* root = nullptr;
        EXPECT_FALSE(readRoot(c.bytes, root));
        EXPECT_EQ(root, nullptr);
        EXPECT_EQ(Owner::live, liveBefore);
    }
}

TEST_F(KitHostileData, OneObjectForTwoOwnersIsRefused) {
    Owner* first = nullptr;
    Owner* second = nullptr;
    byteEncoder fixture;
    fixture.newObject(0, "Owner").nullPointer(13).nullPointer(13).reference(13, 0);
    int liveBefore = Owner::live;
    EXPECT_FALSE(readBare(fixture.bytes, [&](archive& ar) {
        ar.persistOwnedPointer("a", first);
        ar.persistOwnedPointer("b", second);
    }));
    EXPECT_EQ(second, nullptr);
    // kqDelete takes null too, so the count below holds whether or not the failed read cleared
    // first.
    kqDelete(first);
    EXPECT_EQ(Owner::live, liveBefore);
}

TEST_F(KitHostileData, BorrowersOfDeletedObjectsAreCleared) {
    Owner* root = nullptr;
    Owner holder;
    byteEncoder fixture;
    fixture.newObject(0, "Owner").nullPointer(13).nullPointer(13);
    int liveBefore = Owner::live;
    // The borrowed read comes first and creates the object; the owned read then finds no bytes
    // left and fails the pass. holder outlives the archive, so its peer would dangle if it were
    // not cleared.
    EXPECT_FALSE(readBare(fixture.bytes, [&](archive& ar) {
        ar.persistPointer("borrowed", holder.peer);
        ar.persistOwnedPointer("p", root);
    }));
    EXPECT_EQ(holder.peer, nullptr) << "the object it borrowed was deleted with the failed read";
    EXPECT_EQ(Owner::live, liveBefore);
}

TEST_F(KitHostileData, AnObjectOnlyBorrowedIsDeletedAndItsBorrowersCleared) {
    // The root owns nothing; its peer is an object that no owning pointer
    // takes. A good read, but keeping the peer would leak it.
    byteEncoder fixture;
    fixture.newObject(0, "Owner").nullPointer(13).newObject(0).nullPointer(13).nullPointer(13);
    int liveBefore = Owner::live;
    Owner* root = nullptr;
    ASSERT_TRUE(readRoot(fixture.bytes, root));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->peer, nullptr) << "its object died with the pass";
    EXPECT_EQ(Owner::live, liveBefore + 1) << "only the root lives on";
    kqDelete(root);
    EXPECT_EQ(Owner::live, liveBefore);
}

TEST_F(KitHostileData, BorrowersIntoTheVersionRecordAreClearedWhenTheArchiveDies) {
    // The version record owns an object (its chain: the record owns A, A
    // owns B); the root borrows both. The record dies with the archive.
    byteEncoder fixture;
    // After the revision 7 come A as object 0, B inside it as object 1, and nulls for B's two
    // pointers and A's peer. The root is object 2, owns nothing and borrows B through
    // reference(13, 1); the last reference hands A to second.
    fixture.i32(7)
        .newObject(0, "Owner").newObject(0).nullPointer(13).nullPointer(13).nullPointer(13)
        .newObject(0).nullPointer(13).reference(13, 1)
        .reference(13, 0);
    int liveBefore = Owner::live;
    Owner* root = nullptr;
    Owner* second = nullptr;
    ASSERT_TRUE(readBare(fixture.bytes, [&](archive& ar) {
        ar.persistVersion();
        EXPECT_EQ(ar.versionID(), 7u);
        ar.persistOwnedPointer("p", root);
        ar.persistPointer("q", second);
    }));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->peer, nullptr) << "B is owned from the record";
    EXPECT_EQ(second, nullptr) << "A is the record's";
    EXPECT_EQ(Owner::live, liveBefore + 1);
    kqDelete(root);
    EXPECT_EQ(Owner::live, liveBefore);
}

TEST_F(KitHostileData, DeepNestingStopsAtTheLimit) {
    byteEncoder fixture;
    fixture.newObject(0, "Owner");
    for (int i = 0; i < archive::kMaxDynamicDepth + 10; ++i) fixture.newObject(0);
    Owner* root = nullptr;
    int liveBefore = Owner::live;
    EXPECT_FALSE(readRoot(fixture.bytes, root));
    EXPECT_EQ(Owner::live, liveBefore);

    byteEncoder allowed;
    allowed.newObject(0, "Owner");
    for (int i = 1; i < archive::kMaxDynamicDepth; ++i) allowed.newObject(0);
    // Exactly kMaxDynamicDepth objects are nested, and the nulls close them from the inside out:
    // two for the innermost and one peer for each of the others. With a limit of 3 that is 3
    // objects and 2 + 1 + 1 = 4 nulls, hence the <= here.
    for (int i = 0; i <= archive::kMaxDynamicDepth; ++i) allowed.nullPointer(13);
    ASSERT_TRUE(readRoot(allowed.bytes, root));
    kqDelete(root);
    EXPECT_EQ(Owner::live, liveBefore);
}

TEST_F(KitHostileData, OverlongStringsAreRefusedWhenWriting) {
    // The length is stored in 16 signed bits, so 32767 is the largest that fits; 32768 would come
    // back as -32768. The good write is 2 length bytes plus 32767 characters, 32769 in total.
    string longest(32767, 'a');
    string tooLong(32768, 'a');
    bool failed = true;
    std::vector<char> written =
        writeBare([&](archive& ar) { ar.persist("s", longest); }, 40000, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(written.size(), 32769u);
    written = writeBare([&](archive& ar) { ar.persist("s", tooLong); }, 40000, &failed);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(written.empty()) << "no wrong length is ever written";
}

}  // namespace
