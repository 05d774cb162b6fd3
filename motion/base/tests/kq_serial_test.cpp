/*
 * Checks the stored form that the serializers write and read: a 32-bit size, a 32-bit checksum, a
 * version record, the root object and zero padding. Expected forms are built with byteEncoder and
 * frameSerialForm, then compared with the serializer's bytes or handed to unserialize to see
 * whether a root comes back. A root that does come back belongs to the caller, who releases it
 * with kqDelete. The base serializer leaves the metadata in the version record null, while
 * zv::serial puts a readableHeader there. Version warnings are remembered per serial name outside
 * the serializer, so they carry over from one read to the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "motion/base/kq_containers.h"
#include "motion/base/kq_matrix.h"
#include "motion/base/kq_serial.h"
#include "motion/base/tests/kq_test_archive.h"
#include "motion/base/tests/kq_test_encoder.h"
#include "motion/base/tests/kq_test_kit.h"
#include "motion/base/zv_serial.h"

namespace {

using namespace Kiviq;
using kqtest::byteEncoder;
using kqtest::frameSerialForm;
using kqtest::hex;
using kqtest::kitTest;

TEST(KitChecksum, WeightedSumOfSignedBytes) {
    // The sums 0 and 1 are never returned as they are but become 2 and 3. That is why no bytes at
    // all, with a sum of 0, give 2.
    struct Case {
        std::vector<char> bytes;
        int expected;
        const char* why;
    } cases[] = {
        {{}, 2, "no bytes"},
        {{'a', 'b', 'c'}, 1473, "the last byte pairs with the first"},
        {{'\xFF'}, -1, "signed bytes; all 32 bits set"},
        {{0, 1, '\xFF'}, 2, "a sum that wraps to 0 comes back as 2"},
        {{1, 0, '\xFF'}, 3, "a sum that wraps to 1 comes back as 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(kqChecksum(c.bytes.data(), static_cast<unsigned>(c.bytes.size())), c.expected);
    }
    std::vector<char> noise(5000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 131 + (i >> 3));
    EXPECT_EQ(kqChecksum(noise.data(), 5000), kqtest::referenceChecksum(noise.data(), 5000));
}

class KitSerial : public kitTest {
protected:
    void SetUp() override {
        kitTest::SetUp();
        // unserialize finds the root's class by the name in the form, so propertyMap has to be
        // registered first.
        propertyMap::getR2();
    }
};

std::vector<char> formOf(const bufferWithChecksumSerializer& serial, int size) {
    return std::vector<char>(serial.getBuffer(), serial.getBuffer() + size);
}

TEST_F(KitSerial, NullRootFormOfTheBaseBuffer) {
    bufferWithChecksumSerializer serial;
    int size = serial.serialize(nullptr);
    ASSERT_EQ(size, 512);
    std::vector<char> form = formOf(serial, size);
    // Low bytes come first: 00 02 00 00 is 512 and 47 B2 00 00 is revision 45639. A null pointer
    // takes 9 bytes: a zero marker, the type index and the object index -1. That makes 8 + 4 + 9 +
    // 9 = 30 bytes, and 482 zeros fill the form up to 512.
    EXPECT_EQ(hex(std::vector<char>(form.begin(), form.begin() + 30)),
              "00 02 00 00 6C 8C 00 00 47 B2 00 00 "
              "00 0E 00 00 00 FF FF FF FF 00 0E 00 00 00 FF FF FF FF")
        << "checksum 35948; null metadata and null root point at \"persistent\" (14)";
    EXPECT_EQ(std::count(form.begin() + 30, form.end(), 0), 482);
    EXPECT_EQ(form, frameSerialForm(kqtest::kqVersionRecord(45639).nullPointer(14).bytes));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(serial.getBuffer()) % 32, 0u);
}

// A base form around a propertyMap root holding nothing.
std::vector<char> baseForm(uint32_t revision) {
    // A propertyMap holds two maps, and a map is written as a list of keys and a list of values,
    // each with its own count, so two empty maps give four zeros. The class is type 0 because the
    // null metadata names no class before it.
    return frameSerialForm(kqtest::kqVersionRecord(revision)
                               .newObject(0, "propertyMap").i32(0).i32(0).i32(0).i32(0)
                               .bytes);
}

void put32(std::vector<char>& bytes, size_t at, int32_t value) {
    // The encoder sets the byte order, so the patched value matches the rest of the form. The
    // caller must make sure that 4 bytes exist from at onwards.
    byteEncoder word;
    word.i32(value);
    std::memcpy(bytes.data() + at, word.bytes.data(), 4);
}

TEST_F(KitSerial, ReadFailuresGiveNull) {
    std::vector<char> good = baseForm(45639);
    // Stays an exact copy; the case passes 500 as the buffer size while the form itself says 512.
    std::vector<char> sizeTooBig = good;
    std::vector<char> sizeTooSmall = good;
    put32(sizeTooSmall, 0, 4);
    std::vector<char> corrupted = good;
    // The content ends well before byte 300, so this changes padding and shows that the checksum
    // covers it as well.
    corrupted[300] = 1;
    std::vector<char> tooOld = baseForm(36695);
    // The 8 counts the header alone, and 2 is what kqChecksum gives for no bytes.
    std::vector<char> emptyForm = byteEncoder().i32(8).i32(2).bytes;

    struct Case {
        const std::vector<char>& bytes;
        int size;
        bool loads;
        const char* why;
    } cases[] = {
        {good, 512, true, "a good form"},
        {good, 7, false, "fewer than 8 bytes"},
        {sizeTooBig, 500, false, "stored size above the buffer size"},
        {sizeTooSmall, 512, false, "stored size below 8"},
        {corrupted, 512, false, "checksum mismatch"},
        {tooOld, 512, false, "revision below the minimum"},
        {emptyForm, 8, false, "size and checksum pass, then no version record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        bufferWithChecksumSerializer serial;
        persistent* root = serial.unserialize(c.bytes.data(), c.size, 36696);
        EXPECT_EQ(root != nullptr, c.loads);
        if (root) {
            EXPECT_STREQ(root->getTypeName(), "propertyMap");
        }
        kqDelete(root);
    }
}

// A form as the recognition library writes it, around an empty propertyMap.
std::vector<char> zvForm(uint32_t revision, size_t alignment = 512) {
    // The readableHeader in the version record takes type index 0, so the root's class is 1 here
    // and not 0 as in baseForm.
    return frameSerialForm(kqtest::zvVersionRecord(revision)
                               .newObject(1, "propertyMap").i32(0).i32(0).i32(0).i32(0)
                               .bytes,
                           alignment);
}

TEST_F(KitSerial, RevisionsFromTheMinimumOnLoad) {
    // The minimum itself is accepted, so 36696 loads and 36695 does not. The warning depends on
    // the revision differing from 45639, not on whether the form loads.
    struct Case {
        uint32_t revision;
        unsigned minimum;
        bool loads;
        bool warns;
        const char* why;
    } cases[] = {
        {45639, 36696, true, false, "the running revision, no warning"},
        {36696, 36696, true, true, "the oldest accepted"},
        {36695, 36696, false, true, "one older"},
        {50000, 36696, true, true, "newer than the library"},
        {1, 0, true, true, "minimum 0 accepts everything"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The flag outlives the serializer; without this reset one warning would also count for
        // the cases after it.
        bufferWithChecksumSerializer::setHasWarned("zvClassifier", false);
        std::vector<char> form = zvForm(c.revision);
        zv::serial serial;
        serial.setSerialName("zvClassifier");
        persistent* root = serial.unserialize(form.data(), static_cast<int>(form.size()), c.minimum);
        EXPECT_EQ(root != nullptr, c.loads);
        EXPECT_EQ(bufferWithChecksumSerializer::hasWarned("zvClassifier"), c.warns);
        EXPECT_EQ(serial.getSerialName(), nullptr) << "every read clears the serial name";
        kqDelete(root);
    }
}

TEST_F(KitSerial, VersionWarningIsRememberedPerSerialName) {
    std::vector<char> form = zvForm(40000);
    for (const char* name : {"zvClassifier", "zvClassifier", static_cast<const char*>(nullptr)}) {
        zv::serial serial;
        serial.setSerialName(name);
        kqDelete(serial.unserialize(form.data(), static_cast<int>(form.size()), 36696));
    }
    EXPECT_TRUE(bufferWithChecksumSerializer::hasWarned("zvClassifier"));
    EXPECT_TRUE(bufferWithChecksumSerializer::hasWarned("")) << "no name is the empty name";
    EXPECT_FALSE(bufferWithChecksumSerializer::hasWarned("zvMotionSet"));
    bufferWithChecksumSerializer::setHasWarned("zvClassifier", false);
    EXPECT_FALSE(bufferWithChecksumSerializer::hasWarned("zvClassifier"));
}

TEST_F(KitSerial, RecognitionFormCarriesTheReadableHeader) {
    propertyMap root;
    root.intProperties[string("a")] = 5;
    zv::serial serial;
    serial.setSerialName("zvMotionSet");
    int size = serial.serialize(&root);
    ASSERT_EQ(size, 512);
    zv::readableHeader header;
    byteEncoder body;
    body.u32(45639)
        .newObject(0, "readableHeader").str(header.copyrightInfo.c_str()).str("")
        .str(header.version.c_str())
        .newObject(1, "propertyMap").i32(1).str("a").i32(1).i32(5).i32(0).i32(0);
    EXPECT_EQ(hex(formOf(serial, size)), hex(frameSerialForm(body.bytes)));
    // The checksum leaves out the first 8 bytes, the size and the checksum itself, so it covers
    // 512 - 8 = 504 bytes.
    EXPECT_EQ(serial.getChecksum(), kqtest::referenceChecksum(serial.getBuffer() + 8, 504));
}

// Records the revision its persist walk sees.
class revisionProbe : public persistent {
    KQ_PERSISTENT_TYPE(revisionProbe, "revisionProbe")

public:
    void persist(archive& ar) override {
        // seen is not persisted. It keeps the revision of the latest walk, whether that walk
        // reads, measures or writes.
        seen = ar.versionID();
        ar.persist("v", value);
    }
    unsigned seen = 0;
    int value = 0;
};

TEST_F(KitSerial, RootSeesTheRevisionOfTheForm) {
    revisionProbe::getR2();
    std::vector<char> form = frameSerialForm(
        kqtest::zvVersionRecord(40000).newObject(1, "revisionProbe").i32(3).bytes);
    zv::serial reader;
    auto* probe = dynamic_cast<revisionProbe*>(
        reader.unserialize(form.data(), static_cast<int>(form.size()), 36696));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->seen, 40000u);
    EXPECT_EQ(probe->value, 3);
    zv::serial writer;
    // Writing walks the same object again and overwrites seen, so the 40000 has to be checked
    // before this call.
    EXPECT_EQ(writer.serialize(probe), 512);
    EXPECT_EQ(probe->seen, 45639u) << "measuring and writing see the running revision";
    kqDelete(probe);
}

TEST_F(KitSerial, ExtraBytesAfterTheFormAreIgnored) {
    std::vector<char> form = zvForm(45639);
    // The size stored in the form decides where the data ends, not the larger one passed in, so
    // these 100 bytes take no part in the checksum.
    form.resize(form.size() + 100, '\x5A');
    zv::serial serial;
    persistent* root = serial.unserialize(form.data(), static_cast<int>(form.size()), 36696);
    EXPECT_NE(root, nullptr);
    kqDelete(root);
}

TEST_F(KitSerial, WritingIntoACallersBuffer) {
    propertyMap root;
    bufferWithChecksumSerializer serial;
    std::vector<char> exact(512, '\x33');
    std::vector<char> roomy(600, '\x33');
    // 512 bytes would just hold the form but are refused; with 600 the call returns 512. The fill
    // value shows which bytes were touched.
    EXPECT_EQ(serial.serializeIntoBuffer(&root, exact.data(), 512), -1)
        << "the size must exceed the serial size";
    EXPECT_EQ(std::count(exact.begin(), exact.end(), '\x33'), 512) << "nothing written";
    EXPECT_EQ(serial.serializeIntoBuffer(&root, nullptr, 600), -1);
    EXPECT_EQ(serial.serializeIntoBuffer(&root, roomy.data(), 600), 512);
    EXPECT_EQ(roomy[512], '\x33');
    persistent* back = serial.unserialize(roomy.data(), 600, 36696);
    EXPECT_NE(back, nullptr);
    kqDelete(back);
}

// Everything this folder can persist, in one graph. Owns its pointers.
class bundle : public persistent {
    KQ_PERSISTENT_TYPE(bundle, "bundle")

public:
    // Makes the list read its elements as owned pointers. If they were only borrowed, the matrices
    // would have no owner and be deleted at the end of the read.
    bundle() { matrices.setElementsOwned(true); }
    ~bundle() override {
        // The list holds plain pointers, so the matrices are deleted here, and null entries may be
        // among them. A bundle must not be copied, since both copies would delete the same
        // matrices.
        for (matrixDynamic<float>* matrix : matrices) kqDelete(matrix);
        kqDelete(counts);
    }
    void persist(archive& ar) override {
        // The order of these calls is the layout of the stream for reading and writing alike;
        // changing it would make forms written before unreadable.
        ar.persist("nested", nested);
        ar.persist("scores", scores);
        ar.persist("properties", properties);
        ar.persist("pairs", pairs);
        ar.persist("matrices", matrices);
        ar.persistOwnedPointer("counts", counts);
        ar.persist("big", big);
        ar.persist("flag", flag);
    }

    consolePersistList<consolePersistList<int>> nested;
    consolePersistMap<short, float> scores;
    propertyMap properties;
    consolePersistList<consolePersistList<persistPair<int, float>>> pairs;
    consolePersistList<matrixDynamic<float>*> matrices;
    matrixDynamic<int>* counts = nullptr;
    consolePersistList<int> big;
    bool flag = false;
};

TEST_F(KitSerial, GraphRoundTripsThroughTheBuffer) {
    bundle::getR2();
    bundle original;
    original.nested.resize(2);
    original.nested[1] = {4, 5, 6};
    original.scores[-3] = 0.25f;
    original.properties.stringProperties[string("name")] = string("jump");
    original.pairs.resize(1);
    original.pairs[0].emplace_back(7, 1.5f);
    for (int m = 0; m < 2; ++m) {
        auto* matrix = kqNew<matrixDynamic<float>>();
        matrix->setRowColCount(2, 2);
        // Element i of matrix m is m * 10 + i, so at(1, 1) of the second matrix is 10 + 3 = 13.
        for (int i = 0; i < 4; ++i) matrix->data[i] = static_cast<float>(m * 10 + i);
        original.matrices.push_back(matrix);
    }
    // A null entry has to come back as null and keep its place in the list.
    original.matrices.push_back(nullptr);
    original.counts = kqNew<matrixDynamic<int>>();
    original.counts->setRowColCount(1, 3);
    for (int i = 0; i < 3; ++i) original.counts->data[i] = i;
    // These 5000 values of 4 bytes take 20000 bytes by themselves, which puts the form above the
    // size checked below.
    for (int i = 0; i < 5000; ++i) original.big.push_back(i * 3);
    original.flag = true;

    zv::serial writer;
    int size = writer.serialize(&original);
    ASSERT_GT(size, 20000) << "several output chunks";
    EXPECT_EQ(size % 512, 0);
    std::vector<char> form(writer.getBuffer(), writer.getBuffer() + size);

    zv::serial reader;
    persistent* root = reader.unserialize(form.data(), size, 36696);
    auto* copy = dynamic_cast<bundle*>(root);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->nested[1], original.nested[1]);
    EXPECT_EQ(copy->scores.at(-3), 0.25f);
    EXPECT_EQ(copy->properties.stringProperties.at(string("name")), string("jump"));
    EXPECT_EQ(copy->pairs[0][0].second, 1.5f);
    ASSERT_EQ(copy->matrices.size(), 3u);
    EXPECT_EQ(copy->matrices[1]->at(1, 1), 13.0f);
    EXPECT_EQ(copy->matrices[2], nullptr);
    EXPECT_EQ(copy->counts->at(0, 2), 2);
    EXPECT_EQ(copy->big, original.big);
    EXPECT_TRUE(copy->flag);

    zv::serial again;
    // Writing the copy must give the same bytes as the original did, which also covers the fields
    // not compared one by one. It has to happen before root is deleted, as copy is the same
    // object.
    ASSERT_EQ(again.serialize(copy), size);
    EXPECT_EQ(std::vector<char>(again.getBuffer(), again.getBuffer() + size), form);
    kqDelete(root);
}

}  // namespace
