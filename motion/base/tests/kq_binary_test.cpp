/*
 * Pins the kit's binary format byte by byte and checks that pointers survive a round trip. Tests
 * hand writeBare or readBare a lambda that persists fields on the archive it receives. Reads start
 * from literal bytes or a byteEncoder fixture, so a mistake shared by writer and reader does not
 * cancel out. Shared state is the X::live counter and the fatals and printed logs, which are
 * compared with an earlier value or cleared between steps. The last test swaps in a logging
 * formatter and checks the order of calls instead of the bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion/base/kq_binary.h"
#include "motion/base/kq_containers.h"
#include "motion/base/kq_matrix.h"
#include "motion/base/tests/kq_test_archive.h"
#include "motion/base/tests/kq_test_encoder.h"
#include "motion/base/tests/kq_test_kit.h"

namespace {

using namespace Kiviq;
using kqtest::byteEncoder;
using kqtest::fatals;
using kqtest::hex;
using kqtest::kitTest;
using kqtest::printed;
using kqtest::readBare;
using kqtest::writeBare;
using kqtest::X;

using KitBinary = kitTest;

// Writes value as one field and compares with the expected bytes; then reads
// the expected bytes back (not the written ones) and compares the value.
template <class T>
void checkValue(T value, const std::vector<char>& expected) {
    std::vector<char> written = writeBare([&](archive& ar) { ar.persist("v", value); });
    EXPECT_EQ(hex(written), hex(expected));
    T read{};
    EXPECT_TRUE(readBare(expected, [&](archive& ar) { ar.persist("v", read); }));
    EXPECT_EQ(read, value);
}

// Numbers are stored low byte first: 45639 is 0xB247, hence 47 B2 00 00, and 1.0f is 0x3F800000,
// hence 00 00 80 3F. A string is a two-byte length and its characters, without a terminator, so an
// empty one takes two bytes.
TEST_F(KitBinary, BasicValuesAreLittleEndianWithNothingAround) {
    { SCOPED_TRACE("int 1"); checkValue<int>(1, {1, 0, 0, 0}); }
    { SCOPED_TRACE("short -2"); checkValue<short>(-2, {'\xFE', '\xFF'}); }
    { SCOPED_TRACE("float 1.0"); checkValue<float>(1.0f, {0, 0, '\x80', '\x3F'}); }
    { SCOPED_TRACE("float -0.5"); checkValue<float>(-0.5f, {0, 0, 0, '\xBF'}); }
    { SCOPED_TRACE("double 1.0"); checkValue<double>(1.0, {0, 0, 0, 0, 0, 0, '\xF0', '\x3F'}); }
    { SCOPED_TRACE("true"); checkValue<bool>(true, {1}); }
    { SCOPED_TRACE("unsigned 45639"); checkValue<unsigned>(45639u, {'\x47', '\xB2', 0, 0}); }
    { SCOPED_TRACE("abc"); checkValue<string>(string("abc"), {3, 0, 'a', 'b', 'c'}); }
    { SCOPED_TRACE("empty string"); checkValue<string>(string(), {0, 0}); }
}

TEST_F(KitBinary, ArraysCarryNoCount) {
    int three[3] = {1, 2, 3};
    int one[1] = {7};
    int single = 7;
    EXPECT_EQ(hex(writeBare([&](archive& ar) { ar.persistArray("a", three, 3); })),
              "01 00 00 00 02 00 00 00 03 00 00 00");
    // One element as an array must give the same bytes as the plain value: the count is the
    // caller's knowledge, and the reader has to ask for the same number.
    EXPECT_EQ(writeBare([&](archive& ar) { ar.persistArray("a", one, 1); }),
              writeBare([&](archive& ar) { ar.persist("a", single); }));
    int back[3] = {};
    EXPECT_TRUE(readBare({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0},
                         [&](archive& ar) { ar.persistArray("a", back, 3); }));
    EXPECT_EQ(back[2], 3);
}

TEST_F(KitBinary, BoolBytesOtherThanOneReadAsTrue) {
    bool flags[3] = {true, true, false};
    EXPECT_TRUE(readBare({0, 2, '\xFF'}, [&](archive& ar) { ar.persistArray("b", flags, 3); }));
    EXPECT_FALSE(flags[0]);
    EXPECT_TRUE(flags[1]);
    EXPECT_TRUE(flags[2]);
}

TEST_F(KitBinary, NullPointerIsNineBytesAndReadsBackAsNull) {
    X* none = nullptr;
    // The record is a zero tag byte, the type index as an int and the object id as an int, with -1
    // standing for null.
    EXPECT_EQ(hex(writeBare([&](archive& ar) { ar.persistPointer("p", none); })),
              "00 0D 00 00 00 FF FF FF FF")
        << "type index 13: X is the first name after the 13 basic ones";
    int liveBefore = X::live;
    X* read = nullptr;
    EXPECT_TRUE(readBare(byteEncoder().nullPointer(13).bytes,
                         [&](archive& ar) { ar.persistPointer("p", read); }));
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(X::live, liveBefore) << "nothing created";
}

TEST_F(KitBinary, CycleTravelsAsRecordsAndComesBackWhole) {
    X a(1, 1.0f);
    X b(300, -0.5f);
    a.other = &b;
    b.other = &a;
    X* root = &a;
    std::vector<char> written = writeBare([&](archive& ar) { ar.persistPointer("p", root); });
    // A new object is a tag byte 01, an int and then its fields; the class name (length 1, then 58
    // for X) is present just the first time. So A is i = 1, f = 1.0 and then B's whole record in
    // place of its pointer. B is i = 300 (2C 01) and f = -0.5, and its pointer back to A is a zero
    // tag, type 13 and id 0.
    EXPECT_EQ(hex(written),
              "01 00 00 00 00 01 00 58 "
              "01 00 00 00 00 00 80 3F "
              "01 00 00 00 00 "
              "2C 01 00 00 00 00 00 BF "
              "00 0D 00 00 00 00 00 00 00");

    // X only borrows: the reader's own pointers own A and B (a third record,
    // a reference to B), or the pass would delete them at its end.
    byteEncoder fixture;
    // Ids count the objects in the order they start: A is 0 and B is 1. The first reference is
    // therefore B's pointer back to A, and the second is the extra field q that owns B.
    fixture.newObject(0, "X").i32(1).f32(1.0f).newObject(0).i32(300).f32(-0.5f).reference(13, 0)
        .reference(13, 1);
    X* readA = nullptr;
    X* ownerOfB = nullptr;
    ASSERT_TRUE(readBare(fixture.bytes, [&](archive& ar) {
        ar.persistOwnedPointer("p", readA);
        ar.persistOwnedPointer("q", ownerOfB);
    }));
    ASSERT_NE(readA, nullptr);
    X* readB = readA->other;
    ASSERT_NE(readB, nullptr);
    EXPECT_EQ(ownerOfB, readB);
    EXPECT_EQ(readA->i, 1);
    EXPECT_EQ(readB->i, 300);
    EXPECT_EQ(readB->f, -0.5f);
    EXPECT_EQ(readB->other, readA) << "the reference resolves to the A being filled";
    kqDelete(readA);
    kqDelete(readB);
}

TEST_F(KitBinary, TwoPointersToOneObjectShareIt) {
    X shared(5, 2.0f);
    X* first = &shared;
    X* second = &shared;
    std::vector<char> written = writeBare([&](archive& ar) {
        ar.persistPointer("a", first);
        ar.persistPointer("b", second);
    });
    byteEncoder expected;
    // The second field costs 9 bytes: it refers to id 0 instead of repeating the object. The
    // nullPointer before it is the other field of the shared X.
    expected.newObject(0, "X").i32(5).f32(2.0f).nullPointer(13).reference(13, 0);
    EXPECT_EQ(hex(written), hex(expected.bytes));

    X* readFirst = nullptr;
    X* readSecond = nullptr;
    int liveBefore = X::live;
    // One owner and one borrower: the object is kept for readFirst, and readSecond must not be
    // deleted as well.
    ASSERT_TRUE(readBare(expected.bytes, [&](archive& ar) {
        ar.persistOwnedPointer("a", readFirst);
        ar.persistPointer("b", readSecond);
    }));
    EXPECT_EQ(readFirst, readSecond);
    EXPECT_EQ(X::live, liveBefore + 1);
    kqDelete(readFirst);
}

TEST_F(KitBinary, AnyNonZeroTagStartsANewObject) {
    byteEncoder fixture;
    // The record is spelled out by hand because the tag is 2, where the writer puts 1; the rest is
    // an ordinary new-object record with i = 9.
    fixture.u8(2).i32(0).str("X").i32(9).f32(0.0f).nullPointer(13);
    X* read = nullptr;
    ASSERT_TRUE(readBare(fixture.bytes, [&](archive& ar) { ar.persistOwnedPointer("p", read); }));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->i, 9);
    kqDelete(read);
}

TEST_F(KitBinary, ReadingOverAPointerReleasesItsObject) {
    X holder;
    // The old object has to come from the kit heap, because the read deletes it.
    holder.other = kqNew<X>();
    int liveBefore = X::live;
    byteEncoder fixture;
    fixture.i32(4).f32(1.0f).nullPointer(13);
    ASSERT_TRUE(readBare(fixture.bytes, [&](archive& ar) { ar.persist("x", holder); }));
    EXPECT_EQ(holder.other, nullptr);
    EXPECT_EQ(X::live, liveBefore - 1);
}

TEST_F(KitBinary, ReferenceToAnUndefinedObjectStaysNull) {
    X* read = nullptr;
    // No object has been read yet, so id 5 matches nothing; the pass still succeeds and leaves the
    // pointer null.
    EXPECT_TRUE(readBare(byteEncoder().reference(13, 5).bytes,
                         [&](archive& ar) { ar.persistPointer("p", read); }));
    EXPECT_EQ(read, nullptr);
}

TEST_F(KitBinary, ObjectIdsRestartWithEveryArchive) {
    X object(1, 0.0f);
    X* pointer = &object;
    std::vector<char> first = writeBare([&](archive& ar) { ar.persistPointer("p", pointer); });
    std::vector<char> second = writeBare([&](archive& ar) { ar.persistPointer("p", pointer); });
    // Were ids kept between archives, the second pass would find the object known and write a
    // 9-byte reference that starts with 0.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[0], 1) << "a new-object record again";
}

TEST_F(KitBinary, EightByteTypesHalt) {
    fatalExpected = true;
    long long wide = 1;
    long long none[1] = {0};
    bool failed = false;
    std::vector<char> written = writeBare([&](archive& ar) { ar.persist("w", wide); }, 64, &failed);
    EXPECT_TRUE(written.empty()) << "halts before any byte of it";
    EXPECT_TRUE(failed);
    ASSERT_EQ(fatals.size(), 1u);
    EXPECT_NE(printed.find("Kiviq: toUni: Implement case long long\n"), std::string::npos);

    fatals.clear();
    written = writeBare([&](archive& ar) { ar.persistArray("w", none, 0); }, 64, &failed);
    EXPECT_TRUE(written.empty());
    EXPECT_FALSE(failed);
    EXPECT_TRUE(fatals.empty()) << "an empty array does not halt";

    printed.clear();
    long double read = 0;
    // Sixteen zero bytes are enough for a long double, so the failure comes from the type and not
    // from data that runs out.
    EXPECT_FALSE(readBare(std::vector<char>(16, 0), [&](archive& ar) { ar.persist("w", read); }));
    EXPECT_EQ(fatals.size(), 1u);
    EXPECT_NE(printed.find("Kiviq: toHost: Implement case long double\n"), std::string::npos);
}

TEST_F(KitBinary, PersistSeesTheRevisionOfTheData) {
    struct revised : persistent {
        void persist(archive& ar) override {
            seen = ar.versionID();
            ar.persist("old", oldField);
            // Data below revision 40000 ends after old, and reading on would ask for bytes that
            // are not there, so newField keeps its 0.
            if (ar.versionID() >= 40000) ar.persist("new", newField);
        }
        unsigned seen = 0;
        int oldField = 0;
        int newField = 0;
    };
    struct Case {
        unsigned revision;
        std::vector<char> bytes;
        int newField;
    } cases[] = {
        {39999, byteEncoder().i32(1).bytes, 0},
        {45639, byteEncoder().i32(1).i32(2).bytes, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        revised object;
        EXPECT_TRUE(readBare(c.bytes, [&](archive& ar) {
            // The bytes carry no revision of their own here, so it is set on the archive, before
            // persist looks at it.
            ar.getVersion().versionID = c.revision;
            ar.persist("r", object);
            EXPECT_TRUE(ar.getTransport() && ar.getFormatter()->bytesAvailable() == 0)
                << "every byte of the data was read";
        }));
        EXPECT_EQ(object.seen, c.revision);
        EXPECT_EQ(object.newField, c.newField);
    }
    revised writer;
    writeBare([&](archive& ar) { ar.persist("r", writer); });
    EXPECT_EQ(writer.seen, 45639u) << "writing sees the running revision";
}

// Records the formatter calls of a writing pass.
class spyGenerator : public consoleBinaryGenerator {
public:
    using consoleBinaryGenerator::persistBasicType;

    // The count is logged before the base class gets it, as it is passed by reference and could
    // change there. In the expected log -1 marks a single value and dyn an object reached through
    // a pointer.
    bool beginBlock(int typeIndex, int nameIndex, int& count, bool dynamic) override {
        log += "begin(" + std::to_string(typeIndex) + "," + std::to_string(count) +
               (dynamic ? ",dyn" : "") + ") ";
        return consoleBinaryGenerator::beginBlock(typeIndex, nameIndex, count, dynamic);
    }
    void beginNestedBlock() override { log += "nested "; }
    void endBlock() override { log += "end "; }
    void pointerReference(int typeIndex, int nameIndex, int& id) override {
        log += "ref(" + std::to_string(id) + ") ";
        consoleBinaryGenerator::pointerReference(typeIndex, nameIndex, id);
    }
    int findNameIndex(const char* name, bool add) override {
        log += std::string("name:") + name + " ";
        return consoleBinaryGenerator::findNameIndex(name, add);
    }
    int findTypeIndex(const char* name, bool add) override {
        log += std::string("type:") + name + " ";
        return consoleBinaryGenerator::findTypeIndex(name, add);
    }
    // Returns the wrap that was set before, so a caller can put it back: the expected log has
    // wrap(3) ahead of a matrix's data and wrap(0) after it.
    int setArrayWrap(int wrap) override {
        log += "wrap(" + std::to_string(wrap) + ") ";
        int previous = currentWrap;
        currentWrap = wrap;
        return previous;
    }
    // Overriding two overloads would hide the inherited ones; the using declaration above keeps
    // them visible.
    void persistBasicType(iterator<int>& values) override {
        log += "ints(" + std::to_string(values.getCount()) + ") ";
        consoleBinaryGenerator::persistBasicType(values);
    }
    void persistBasicType(iterator<float>& values) override {
        log += "floats(" + std::to_string(values.getCount()) + ") ";
        consoleBinaryGenerator::persistBasicType(values);
    }

    std::string log;
    int currentWrap = 0;
};

TEST_F(KitBinary, ArchiveCallsTheFormatterInFieldOrder) {
    matrixDynamic<float> matrix;
    matrix.setRowColCount(2, 3);
    for (int i = 0; i < 6; ++i) matrix.data[i] = static_cast<float>(i);
    matrixDynamic<float> column;
    column.setRowColCount(2, 1);
    column.data[0] = column.data[1] = 0;
    consolePersistList<matrixDynamic<float>*> list{&matrix, &matrix, nullptr, &column};

    char buffer[512];
    aptr<serialIPC> transport(kqNew<consoleMemorySerialIPC>(buffer, sizeof buffer, true));
    std::string log;
    {
        archive ar;
        auto* spy = kqNew<spyGenerator>();
        auto* stream = kqNew<outputDataStream>();
        stream->setIPC(transport);
        spy->setDataStream(stream);
        ar.adoptFormatter(spy);
        ar.persist("list", list);
        ar.close();
        // The log is copied while the archive is alive, because the archive has adopted the spy.
        log = spy->log;
    }
    const char* matrixBody =
        "name:rows begin(4,-1) ints(1) end name:cols begin(4,-1) ints(1) end ";
    // Type indexes go up in order of first use: 13 the list, 14 its pointer type, 15 the matrix; 4
    // and 9 are int and float. The repeated matrix and the null both go through pointerReference,
    // with ids 0 and -1, and open no block. The 2x3 matrix wraps its 6 floats at 3 columns, while
    // the 2x1 one sets no wrap.
    std::string expected =
        std::string("type:consolePersistList<ptr<matrixDynamic<float>>> begin(13,-1) ") +
        "name:size begin(4,-1) ints(1) end " +
        "name:data type:ptr<matrixDynamic<float>> begin(14,4) " +
        "nested type:matrixDynamic<float> name:d begin(15,-1,dyn) " + matrixBody +
        "wrap(3) name:data begin(9,6) floats(6) end wrap(0) end end " +
        "nested type:matrixDynamic<float> name:d ref(0) end " +
        "nested type:matrixDynamic<float> name:d ref(-1) end " +
        "nested type:matrixDynamic<float> name:d begin(15,-1,dyn) " + matrixBody +
        "name:data begin(9,2) floats(2) end end end " +
        "end end ";
    EXPECT_EQ(log, "name:list " + expected);
}

}  // namespace
