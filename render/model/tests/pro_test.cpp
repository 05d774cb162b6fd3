// Projectors: the texture projector's and the projector resource's file
// forms (records that are skipped, lists by version, refusal of a cut
// record), their measured volumes, their release, and the texture
// projector's matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstring>

#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "render/model/geo.h"
#include "render/model/pro.h"
#include "render/model/tex_list.h"
#include "render/model/tests/render_model_test_support.h"
#include "tools/material/material_writer.h"

namespace {

// Fixture for reading whole file images built by MatWriter and checking the records that come out.
// Read takes the place of the loader: it picks the reader from the file's own type word, so both
// projector kinds go through the same path.
class Projectors : public rmtest::RenderModelTest {
protected:
    // The base set-up runs first and both projector types are initialised before a test body,
    // since Read reaches their readers only through the type. TearDown goes the other way and
    // resets the ring before the base is taken down.
    void SetUp() override {
        rmtest::RenderModelTest::SetUp();
        LOA_SetIsSwapperActive(1);
        PRO_TextureProjectorInit();
        PRO_ProjectorInit();
    }
    void TearDown() override {
        LOA_ResetRing();
        rmtest::RenderModelTest::TearDown();
    }
    // Reads a file as its type reads it; the bytes the record took.
    GRO_tdst_Struct_* Read(const MatWriter::Bytes& file, size_t* consumed = nullptr) {
        // The reader wants a mutable char cursor, so the const file is copied. The copy is a
        // member and keeps its bytes until the next Read replaces them.
        m_file.assign(file.begin(), file.end());
        char* begin = m_file.data();
        // The first 8 bytes are the type and version words, so a file must hold at least 8 bytes.
        // The reader starts at the body and gets the version as an argument.
        char* cursor = begin + 8;
        uint32_t type = 0, version = 0;
        std::memcpy(&type, begin, 4);
        std::memcpy(&version, begin + 4, 4);
        // A temporary header on the stack, needed only to get the type's interface for the call.
        // The record to be released is the one returned, which is null when the read is refused.
        GRO_tdst_Struct_ header;
        GRO_Struct_Init(&header, static_cast<int32_t>(type));
        // The end of the copied bytes bounds the read, which is what lets a cut file be refused.
        // It is cleared right after so that no later call is held to this buffer.
        GEO_SetRecordEnd(begin + m_file.size());
        GRO_tdst_Struct_* read = header.i->CreateFromBuffer(&header, &cursor, nullptr, version);
        GEO_SetRecordEnd(nullptr);
        if (consumed != nullptr) *consumed = static_cast<size_t>(cursor - begin - 8);
        return read;
    }
    std::vector<char> m_file;
};

TEST_F(Projectors, TextureProjectorReceiversBySkipWordKeyAndVersion) {
    using R = MatWriter::TextureProjector::Receiver;
    const std::vector<uint16_t> triangle = {0, 1, 2};
    struct Case {
        const char* name;
        uint32_t version, precomputed;
        std::vector<R> receivers;
        size_t stored;
        size_t listBytes;  // of the lists read
    };
    // A stored list: 6 words then three 16-bit indices.
    const size_t list = 24 + 6;
    // Each receiver is a skip word, a key and a triangle list. A set skip word, key 0 and key
    // 0xFFFFFFFF each leave the record out; a list is in the file only with version 2 and the
    // precomputed flag.
    const Case cases[] = {
        {"skipped records take two words", 2, 1, {{1, 0x23000001, {}}, {0, 0, {}}, {0, 0xFFFFFFFFu, {}}}, 0, 0},
        {"stored records with lists", 2, 1, {{0, 0x23000001, triangle}, {0, 0x23000002, triangle}}, 2, 2 * list},
        {"version 1 reads no list", 1, 1, {{0, 0x23000001, triangle}}, 1, 0},
        {"no list without the flag", 2, 0, {{0, 0x23000001, triangle}}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatWriter::TextureProjector p;
        p.version = c.version;
        p.precomputed = c.precomputed;
        p.farDistance = 7.0f;
        p.receivers = c.receivers;
        size_t consumed = 0;
        GRO_tdst_Struct_* read = Read(MatWriter::WriteTextureProjector(p), &consumed);
        ASSERT_NE(read, nullptr);
        auto* tp = reinterpret_cast<PRO_tdst_TextureProjector_*>(read);
        EXPECT_EQ(GRO_ul_Struct_GetType(read), GRO_Cul_TextureProjector);
        EXPECT_FLOAT_EQ(tp->f_Far, 7.0f);
        // A read is not expected to fill in the half extent, so it is still 0 here.
        EXPECT_EQ(tp->f_HalfExtentH, 0.0f);
        EXPECT_EQ(tp->receivers.size(), c.stored);
        // The fixed part is 48 bytes and every receiver takes two words, stored or not. Three
        // skipped records give 48 + 24 = 72 bytes; two stored ones with 30-byte lists give 48 + 16
        // + 60 = 124.
        EXPECT_EQ(consumed, 48 + 8 * c.receivers.size() + c.listBytes);
        if (c.listBytes != 0) {
            EXPECT_EQ(tp->receivers[0]->o_Triangles.mul_VertexCount, 3u);
        }
        // The ring is reset while the record still exists, so nothing the read may have queued
        // there can outlive it.
        LOA_ResetRing();
        GRO_Release(read);
    }
}

TEST_F(Projectors, CutRecordsAreRefusedWithNothingKept) {
    // Taken before any read, so the comparison at the end shows whether a refused record left
    // memory behind.
    const uint32_t before = BytesInUse();
    MatWriter::TextureProjector p;
    p.precomputed = 1;
    p.receivers = {{0, 0x23000001, {0, 1, 2}}};
    const MatWriter::Bytes whole = MatWriter::WriteTextureProjector(p);
    MatWriter::Projector q;
    q.receivers = {{0, 0x23000001}, {0, 0x23000002}};
    const MatWriter::Bytes resource = MatWriter::WriteProjector(q);
    for (const MatWriter::Bytes* file : {&whole, &resource}) {
        // Cuts count from the start of the file, header included: 12 leaves 4 bytes of body, 40
        // leaves 32, which is inside the texture projector's 48-byte fixed part, and the last is
        // two bytes short of complete.
        for (size_t cut : {size_t{12}, size_t{40}, file->size() - 2}) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(Read(MatWriter::Bytes(file->begin(), file->begin() + static_cast<long>(cut))), nullptr);
        }
    }
    EXPECT_EQ(BytesInUse(), before);
}

TEST_F(Projectors, ProjectorResourceVersionsAndReceivers) {
    MatWriter::Projector v0;
    v0.version = 0;
    size_t consumed = 0;
    GRO_tdst_Struct_* read = Read(MatWriter::WriteProjector(v0), &consumed);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(consumed, 24u) << "distances, angles, the float and the word";
    auto* p = reinterpret_cast<PRO_tdst_Projector_*>(read);
    // Version 0 stores no textures or options, so these are defaults: -1 means no texture and each
    // option checked is 1.
    EXPECT_EQ(p->aw_Textures[0], -1);
    EXPECT_EQ(p->aul_Options[0], 1u);
    EXPECT_EQ(p->aul_Options[6], 1u);
    GRO_Release(read);

    MatWriter::Projector v2;
    v2.mode = 1;  // overridden: the volume is the angle-based one
    v2.extents[0] = 50;
    v2.receivers = {{0, 0x23000001}, {1, 0}, {0, 0x23000002}};
    const MatWriter::Bytes file = MatWriter::WriteProjector(v2);
    read = Read(file, &consumed);
    ASSERT_NE(read, nullptr);
    p = reinterpret_cast<PRO_tdst_Projector_*>(read);
    EXPECT_EQ(consumed, file.size() - 8);
    // The two counts differ on purpose: the first takes in the skipped record, the second only the
    // receivers kept, so 3 in the file give 2 entries.
    EXPECT_EQ(p->ul_ReceiverCount, 3u);
    EXPECT_EQ(p->ul_ReceiverEntries, 2u);
    EXPECT_EQ(p->ul_Mode, 0u);
    // Angles 90 and 60, near 1, far 11: the near quadrilateral at distance
    // 0 with half extents (tan 45, tan 30), the far one at 11 with ten times.
    const float th = std::tan(0.7853982f), tv = std::tan(0.5235988f);
    const float expect[8][3] = {{-th, 0, -tv},          {th, 0, -tv},          {th, 0, tv},          {-th, 0, tv},
                                {-10 * th, -11, -10 * tv}, {10 * th, -11, -10 * tv}, {10 * th, -11, 10 * tv},
                                {-10 * th, -11, 10 * tv}};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p->aaf_Corners[i][k], expect[i][k], 1e-4f) << i << "," << k;
    // Halfway between the near plane at y = 0 and the far one at y = -11.
    EXPECT_NEAR(p->af_Centre[1], -5.5f, 1e-4f);
    const float dx = 20 * th, dy = 11, dz = 20 * tv;
    // Half the diagonal of the box around the corners: sides of 20, 11 and about 11.55 give a
    // radius of about 12.79.
    EXPECT_NEAR(p->f_Radius, 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz), 1e-3f);
    PRO_Projector_Render(nullptr);
    EXPECT_EQ(p->ul_RenderRequest, 0u);
    GRO_Release(read);
}

// A projector holds its two textures while it lives: the entries it listed
// stay while another projector still names them, and the last release gives
// back every byte the reads took (the texture list's entries included).
TEST_F(Projectors, AProjectorGivesItsTexturesBackWhenReleased) {
    const uint32_t before = BytesInUse();
    MatWriter::Projector first;
    first.version = 2;
    first.textureKeys[0] = 0x25000101;
    first.textureKeys[1] = 0x25000102;
    MatWriter::Projector second = first;
    // The second projector shares the first texture and has none in its other slot, so 0x25000101
    // has two holders and 0x25000102 one.
    second.textureKeys[1] = 0xFFFFFFFFu;
    GRO_tdst_Struct_* a = Read(MatWriter::WriteProjector(first));
    GRO_tdst_Struct_* b = Read(MatWriter::WriteProjector(second));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_GE(reinterpret_cast<PRO_tdst_Projector_*>(a)->aw_Textures[1], 0);
    GRO_Release(a);
    EXPECT_NE(TEX_pst_List_FindTexture(0x25000101), nullptr) << "still named by the second projector";
    EXPECT_EQ(TEX_pst_List_FindTexture(0x25000102), nullptr);
    GRO_Release(b);
    EXPECT_EQ(TEX_pst_List_FindTexture(0x25000101), nullptr);
    // Reset before counting, so that anything the reads left in the ring does not show up as a
    // difference.
    LOA_ResetRing();
    EXPECT_EQ(BytesInUse(), before);
}

TEST_F(Projectors, ReleaseKeepsWhatIsStillReferencedOrNotAProjector) {
    PRO_tdst_TextureProjector_* p = PRO_TextureProjectorCreate();
    ASSERT_NE(p, nullptr);
    // Set by hand to stand for two holders: the first free only lowers the count, and the record
    // must stay readable for the checks below.
    p->st_Id.ul_NbReferences = 2;
    PRO_TextureProjector_Free(&p->st_Id);
    EXPECT_EQ(p->st_Id.ul_NbReferences, 1u);
    GRO_tdst_Struct_ other;
    GRO_Struct_Init(&other, GRO_Cul_Light);
    other.ul_NbReferences = 1;
    // This header lives on the stack, so the type check has to turn it away before anything is
    // lowered or freed.
    PRO_TextureProjector_Free(&other);
    EXPECT_EQ(other.ul_NbReferences, 1u);
    PRO_Projector_Free(&p->st_Id);  // a texture projector is not a projector resource
    EXPECT_EQ(p->st_Id.ul_NbReferences, 1u);
    PRO_TextureProjector_Free(&p->st_Id);
}

TEST_F(Projectors, TextureMatrixMapsTheAxisToTheTexturesCentre) {
    PRO_tdst_TextureProjector_* p = PRO_TextureProjectorCreate();
    ASSERT_NE(p, nullptr);
    p->f_Near = 0.5f;
    p->f_Far = 10.0f;
    rmtest::FakeObject& o = MakeObject({1, 2, 8});
    o.visu->pst_Object = &p->st_Id;
    // Looking down: its y axis along -z.
    o.global = MATH_tdst_Matrix_{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, {1, 2, 8}, 1, MATH_Ci_Rotation | MATH_Ci_Translation};
    auto* object = reinterpret_cast<OBJ_tdst_GameObject_*>(&o);
    MATH_tdst_Matrix_ vp, texture;
    PRO_ComputeViewProjScaleOffsetMatrix(p, object, &vp, &texture);
    // The object's z of 8 moved by the near distance 0.5 along the downward axis.
    EXPECT_NEAR(p->st_Eye.z, 7.5f, 1e-5f);
    // (s, t, q) of a world point through the texture matrix.
    auto project = [&](float x, float y, float z) {
        // Treats the matrix as 16 consecutive floats starting at Ix and multiplies the point as a
        // row vector, translation in elements 12 to 14. Dividing by the fourth result gives s and
        // t.
        const float* m = &texture.Ix;
        float r[4];
        for (int c = 0; c < 4; ++c) r[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
        return std::array<float, 3>{r[0] / r[3], r[1] / r[3], r[3]};
    };
    const auto below = project(1, 2, 0);
    EXPECT_NEAR(below[0], 0.5f, 1e-5f);
    EXPECT_NEAR(below[1], 0.5f, 1e-5f);
    EXPECT_NEAR(below[2], 7.5f, 1e-4f) << "the depth below the eye";
    // 40 degrees wide: a point at tan(20) x depth off the axis lies on the edge.
    const auto edge = project(1 + std::tan(0.3490659f) * 7.5f, 2, 0);
    EXPECT_NEAR(edge[0], 1.0f, 1e-4f);
    // The fake object is detached first, so that it does not keep a pointer to a released
    // projector.
    o.visu->pst_Object = nullptr;
    PRO_TextureProjector_Free(&p->st_Id);
}

}  // namespace
