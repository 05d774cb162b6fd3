// Meshes read from files made by the mesh writer: both forms in every
// version with exact byte consumption, refused records (truncated, bad
// counts, indices past their streams) that leave nothing behind, and the
// buffers' layouts, draw commands and fixed-point conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/loa/loa_read.h"
#include "render/model/geo.h"
#include "render/model/tests/render_model_test_support.h"
#include "tools/mesh/mesh_writer.h"

namespace {

using MeshWriter::Form;
using VB = GEO_VertexBuffer;

class GeoLoad : public rmtest::RenderModelTest {
protected:
    void SetUp() override {
        rmtest::RenderModelTest::SetUp();
        LOA_SetIsSwapperActive(1);
    }
    // The record after its 8-byte header; *used gets the bytes consumed.
    GEO_tdst_Object_* Read(MeshWriter::Bytes bytes, Form form, GEO_eLoad* error = nullptr, size_t* used = nullptr) {
        // The bytes move into the fixture so that the cursor and the end pointer stay valid for
        // the whole read. The next Read replaces them.
        m_file = std::move(bytes);
        // The version is the second 32-bit word of the header. Input must therefore hold at least
        // the 8 header bytes, which is why the truncation test starts its cuts there.
        uint32_t version;
        std::memcpy(&version, m_file.data() + 4, 4);
        char* start = reinterpret_cast<char*>(m_file.data()) + 8;
        char* cursor = start;
        // The end pointer is one past the last byte, which gives the reader the bound it needs to
        // refuse a short record. It moves the cursor as it goes, and the distance travelled
        // becomes *used.
        GEO_tdst_Object_* mesh = GEO_p_ReadObject(&cursor, reinterpret_cast<char*>(m_file.data()) + m_file.size(), version,
                                                  form == Form::Binary, error);
        if (used != nullptr) *used = static_cast<size_t>(cursor - start);
        return mesh;
    }
    MeshWriter::Bytes m_file;
};

// A box with colours and one set of texture coordinates in the given version. The coordinates are
// the same at every vertex, and the sizes follow the positions so that the streams have equal
// counts.
MeshWriter::Mesh ColouredBox(uint32_t version) {
    MeshWriter::Mesh box = MeshWriter::Box({2, 2, 2}, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00});
    box.version = version;
    box.uvs.assign(box.positions.size(), {0.5f, 0.25f});
    // Of the versions used here only 14 meets this condition, so it alone gets a second set of
    // texture coordinates.
    if (version >= 14 && version < 15) box.uvs1.assign(box.positions.size(), {0.125f, 0.75f});
    return box;
}

TEST_F(GeoLoad, EveryVersionOfBothFormsReadsExactlyItsBytes) {
    struct Case {
        // Version and skin vary separately, so the skinned form is covered both at 14 and at 16,
        // where the stitch checks below begin to apply.
        uint32_t version;
        bool skinned;
    } cases[] = {{4, false}, {6, false}, {7, false}, {14, false}, {14, true}, {15, false}, {16, false}, {16, true}};
    for (const Case& c : cases) {
        for (Form form : {Form::Ordinary, Form::Binary}) {
            SCOPED_TRACE(testing::Message() << "version " << c.version << (c.skinned ? " skinned" : "")
                                            << (form == Form::Binary ? " binary" : " ordinary"));
            MeshWriter::Mesh mesh = c.skinned ? MeshWriter::Figure(3, 2.0f, 0.5f, 0xFF808080) : ColouredBox(c.version);
            // A figure arrives with the version its maker chose, so the one under test is set over
            // it before writing.
            mesh.version = c.version;
            // Taken before the read, so that equality after GEO_Free shows that everything the
            // reader built was given back.
            const uint32_t before = BytesInUse();
            const MeshWriter::Bytes bytes = MeshWriter::WriteMesh(mesh, form);
            size_t used = 0;
            GEO_eLoad error = GEO_eLoad::Ok;
            GEO_tdst_Object_* read = Read(bytes, form, &error, &used);
            ASSERT_NE(read, nullptr) << GEO_LoadErrorText(error);
            // The header is not part of the count, because Read starts its cursor after it.
            // Stopping short or running over would misplace whatever follows the record in a file.
            EXPECT_EQ(used, bytes.size() - 8) << "every byte of the record and no more";
            EXPECT_EQ(read->o_VertexBuffer.GetNumPosition(), mesh.positions.size());
            ASSERT_EQ(read->l_NbElements, 1);
            // Corners are listed three to a triangle, so their number divided by three is the
            // triangle count.
            EXPECT_EQ(read->dst_Element[0].o_IndexBuffer.GetNumTriangles(), mesh.elements[0].corners.size() / 3);
            EXPECT_EQ(GEO_SKN_IsSkinned(read), c.skinned);
            // Stitches and stitch buckets are checked from version 16 on. A version 14 skin is
            // only required to read as skinned.
            if (c.skinned && c.version >= 16) {
                EXPECT_EQ(read->p_SKN_Objectponderation->uw_NbStitches, 5u);
                EXPECT_EQ(read->dst_Element[0].uc_NbStitchBuckets, 1u);
            }
            float p[3];
            read->o_VertexBuffer.GetPositionCmpr(1, p);
            EXPECT_EQ(p[0], mesh.positions[1][0]);
            EXPECT_EQ(p[2], mesh.positions[1][2]);
            GEO_Free(&read->st_Id);
            EXPECT_EQ(BytesInUse(), before);
        }
    }
}

TEST_F(GeoLoad, EveryTruncationIsRefusedAndLeavesNothingBuilt) {
    // One box on each side of the change from 14 to 15 and one skinned figure, so the cuts fall
    // inside different kinds of record.
    for (MeshWriter::Mesh mesh : {ColouredBox(14), ColouredBox(15), MeshWriter::Figure(2, 1.0f, 0.5f, 0xFFFFFFFF)}) {
        SCOPED_TRACE(mesh.version);
        const MeshWriter::Bytes whole = MeshWriter::WriteMesh(mesh, Form::Ordinary);
        const uint32_t before = BytesInUse();
        // Covers each proper prefix of the file, from a bare header to one byte short of the
        // whole. Every cut lands in some field or array, and all of them must fail with an error
        // set.
        for (size_t cut = 8; cut < whole.size(); ++cut) {
            GEO_eLoad error = GEO_eLoad::Ok;
            EXPECT_EQ(Read(MeshWriter::Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), Form::Ordinary, &error),
                      nullptr)
                << cut;
            EXPECT_NE(error, GEO_eLoad::Ok);
        }
        // Compared once after all the cuts, so memory left behind by a single refused read still
        // shows up in the total.
        EXPECT_EQ(BytesInUse(), before);
    }
}

TEST_F(GeoLoad, ListFormColoursAndIndicesStayInsideTheirArrays) {
    MeshWriter::Mesh mesh;
    mesh.version = 7;
    for (int i = 0; i < 100; ++i) mesh.positions.push_back({float(i), 0, 0});
    mesh.colours.assign(4, 0xFF112233);  // fewer colours than points
    // With 100 points the last valid index is 99. Corner 300 is far past it and corner 100 is the
    // first bad value, so the pair checks both the clamp and its boundary.
    mesh.elements.push_back({0, {0, 300, 100}, {}});
    GEO_tdst_Object_* read = Read(MeshWriter::WriteMesh(mesh, Form::Ordinary), Form::Ordinary);
    ASSERT_NE(read, nullptr);
    const GEO_IndexBuffer& ib = read->dst_Element[0].o_IndexBuffer;
    EXPECT_EQ(ib.GetPositionIndex(1), 99u) << "a vertex index past the points draws the last point";
    EXPECT_EQ(ib.GetPositionIndex(2), 99u) << "so does one equal to the point count";
    EXPECT_EQ(read->o_VertexBuffer.GetNumColor(), 4u);
    // Two clamps in a row: corner 300 becomes point 99, and 99 is again past the four colours, so
    // the colour index becomes 3. Position and colour indices of one vertex may thus differ.
    EXPECT_EQ(ib.GetIndex(GEO_IndexBuffer::Slot_Color, 1), 3u) << "and its colour the last colour";
    GEO_Free(&read->st_Id);

    // Ten colours for four points: four are read.
    mesh.positions.resize(4);
    mesh.colours.assign(10, 0xFF445566);
    mesh.elements[0].corners = {0, 1, 2};
    size_t used = 0;
    const MeshWriter::Bytes bytes = MeshWriter::WriteMesh(mesh, Form::Ordinary);
    read = Read(bytes, Form::Ordinary, nullptr, &used);
    ASSERT_NE(read, nullptr);
    // The six colours that are not kept must still be stepped over, or the elements after them
    // would be read from the wrong place.
    EXPECT_EQ(used, bytes.size() - 8);
    EXPECT_EQ(read->o_VertexBuffer.GetNumColor(), 4u);
    EXPECT_EQ(read->o_VertexBuffer.GetColorCmpr(3), 0xFF445566u);
    GEO_Free(&read->st_Id);
}

TEST_F(GeoLoad, ListFormTrianglesWithoutPointsWriteNoPositionIndex) {
    MeshWriter::Mesh mesh;
    // Two colours and no positions at all, while the corners go up to 2. There is no last point to
    // clamp to, so the position slot has to be left out altogether.
    mesh.version = 7;
    mesh.colours = {1, 2};
    mesh.elements.push_back({0, {0, 1, 2}, {}});
    GEO_tdst_Object_* read = Read(MeshWriter::WriteMesh(mesh, Form::Ordinary), Form::Ordinary);
    ASSERT_NE(read, nullptr);
    const GEO_IndexBuffer& ib = read->dst_Element[0].o_IndexBuffer;
    EXPECT_FALSE(ib.HasSlot(GEO_IndexBuffer::Slot_Position));
    // The vertex count comes from the three corners and does not depend on which slots exist.
    EXPECT_EQ(ib.mul_VertexCount, 3u);
    GEO_Free(&read->st_Id);
}

TEST_F(GeoLoad, BufferFormIndexPastItsStreamIsRefused) {
    MeshWriter::Mesh mesh = ColouredBox(15);
    // Valid indices run from 0 to 23. At version 7 such an index is pulled back to the last point,
    // but in this form the whole mesh is refused.
    mesh.elements[0].corners[4] = 24;  // one past the 24 vertices
    GEO_eLoad error = GEO_eLoad::Ok;
    const uint32_t before = BytesInUse();
    EXPECT_EQ(Read(MeshWriter::WriteMesh(mesh, Form::Ordinary), Form::Ordinary, &error), nullptr);
    EXPECT_EQ(error, GEO_eLoad::BadIndexBuffer);
    // The refusal comes after other parts of the mesh may have been built, so the count checks
    // that a late failure also cleans up.
    EXPECT_EQ(BytesInUse(), before);
}

TEST_F(GeoLoad, StitchTableLayoutCapacityAndBucketSlots) {
    MeshWriter::Mesh mesh = MeshWriter::Figure(2, 1.0f, 0.5f, 0xFFFFFFFF);
    // The weights of the first stitch all differ, so a value stored in the wrong place of the list
    // or weight array would be seen.
    mesh.skin->stitches = {{{1, 0, 7}, {0.25f, 0.5f, 0.75f}}, {{0, 1, 0}, {1, 0, 0}}};
    // A bucket has ten places. 0xFFFF marks one without a stitch and is accepted, unlike an index
    // past the stitch table, which the last part of this test shows being refused.
    mesh.elements[0].buckets[0].stitches = {0, 1, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    // Every corner is given bucket slot 1, and the check below finds it stored as matrix index 3,
    // so slot numbers and stored matrix indices are not the same thing.
    mesh.elements[0].buckets[0].slots.assign(mesh.elements[0].buckets[0].corners.size(), 1);
    GEO_tdst_Object_* read = Read(MeshWriter::WriteMesh(mesh, Form::Binary), Form::Binary);
    ASSERT_NE(read, nullptr);
    const GEO_tdst_ObjectPonderation_& skin = *read->p_SKN_Objectponderation;
    ASSERT_EQ(skin.uw_NbStitches, 2u);
    EXPECT_EQ(skin.pst_Stitches[0].aul_List[0], 1u);
    EXPECT_EQ(skin.pst_Stitches[0].aul_List[2], 7u);
    EXPECT_EQ(skin.pst_Stitches[0].af_Weight[1], 0.5f);
    EXPECT_EQ(skin.pst_Stitches[0].af_Weight[2], 0.75f);
    // The file's first list is the last slot: the writer names slots.
    EXPECT_EQ(skin.pp_PdrtLst[1]->uw_IndexOfMatrix, 1u);
    EXPECT_EQ(skin.pp_PdrtLst[0]->uw_IndexOfMatrix, 0u);
    EXPECT_EQ(read->dst_Element[0].pst_StitchBuckets[0].o_IndexBuffer.GetIndex(GEO_IndexBuffer::Slot_Matrix, 0), 3u);
    GEO_Free(&read->st_Id);

    // 600 stitches: 512 kept, the rest read past.
    mesh.skin->stitches.assign(600, {{0, 0, 0}, {1, 0, 0}});
    size_t used = 0;
    const MeshWriter::Bytes many = MeshWriter::WriteMesh(mesh, Form::Binary);
    read = Read(many, Form::Binary, nullptr, &used);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->p_SKN_Objectponderation->uw_NbStitches, GEO_Cuw_MaxStitches);
    // The 88 stitches beyond the 512 kept are still consumed, so the cursor reaches the end of the
    // record.
    EXPECT_EQ(used, many.size() - 8);
    GEO_Free(&read->st_Id);

    // A bucket slot naming a stitch that is not there.
    mesh.skin->stitches.resize(2);
    mesh.elements[0].buckets[0].stitches[2] = 2;
    GEO_eLoad error = GEO_eLoad::Ok;
    EXPECT_EQ(Read(MeshWriter::WriteMesh(mesh, Form::Binary), Form::Binary, &error), nullptr);
    EXPECT_EQ(error, GEO_eLoad::BadSkin);
}

// A body's limbs gather under its key; a limb that cannot be built refuses
// the manifest with the body's key and why.
TEST_F(GeoLoad, BodyManifestGathersLimbsAndRefusesBadOnes) {
    // The texts are split so that the refusal table can join them in other combinations. The trunk
    // moves bone 1 and the arm hangs from it by naming that bone as its parent.
    const std::string body = "body 0x10\n";
    const std::string trunk = "limb 0x10 bone=1 from=0,0,0.9 to=0,0,1.4 size=0.3,0.2 colour=0xFFFFFFFF\n";
    const std::string arm =
        "limb 0x10 bone=2 parent=1 from=0.2,0,1.4 to=0.2,0,1 size=0.1,0.1 colour=0xFF000000 v=0.25\n";
    std::vector<std::pair<uint32_t, MeshWriter::Mesh>> meshes;
    std::string error;
    ASSERT_TRUE(MeshWriter::ParseMeshes(body + trunk + arm, &meshes, &error)) << error;
    // Three lines give one mesh, because both limbs carry the key of the body above them.
    ASSERT_EQ(meshes.size(), 1u);
    const MeshWriter::Mesh& m = meshes[0].second;
    ASSERT_TRUE(m.skin.has_value());
    EXPECT_EQ(m.skin->lists.size(), 2u);
    // One stitch for each limb alone and one for the joint where the arm meets the trunk, blended
    // from both bones.
    EXPECT_EQ(m.skin->stitches.size(), 3u);
    ASSERT_EQ(m.elements.size(), 1u);
    EXPECT_EQ(m.elements[0].buckets.size(), 2u);
    // The arm's bind pose undoes its bone's rest place at its joint.
    EXPECT_FLOAT_EQ(m.skin->lists[1].bind.t[0], -0.2f);
    EXPECT_FLOAT_EQ(m.skin->lists[1].bind.t[2], -1.4f);
    // The arm is the last limb, so the last texture coordinate of the mesh is one of its own and
    // carries the v given on its line.
    EXPECT_FLOAT_EQ(m.uvs.back()[1], 0.25f);
    // Each text breaks the rule named beside it, and the message must contain the last column. The
    // body with a version has no limbs either, yet the version is what must be reported, so that
    // check comes before the limb count.
    struct Case {
        const char* what;
        std::string text;
        const char* says;
    } cases[] = {
        {"a limb before its body", trunk, "no body above it"},
        {"a bone with two limbs", body + trunk + trunk, "two limbs"},
        {"a father without a limb", body + arm, "has no limb"},
        {"a limb of no length", body + "limb 0x10 bone=1 from=0,0,1 to=0,0,1 size=1,1 colour=1\n", "no length"},
        {"a body without limbs", body, "at least one limb"},
        {"a body with a version", "body 0x10 version=15\n", "version 16"},
        {"a floor's lightmap neither on nor off", "grid 0x11 cells=2 size=4 colours=1,2 lightmap=yes\n", "lightmap=on"},
    };
    for (const Case& c : cases) {
        // The vector and the string are reused from the good manifest and from earlier rows, so
        // only the result and the new message are judged.
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(MeshWriter::ParseMeshes(c.text, &meshes, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST_F(GeoLoad, IndexBufferBytesAreTheDrawCommand) {
    MeshWriter::Mesh mesh;
    mesh.version = 15;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.colours = {1, 2, 3};
    // Two triangles with the second wound the other way, so the index bytes cannot be right by
    // accident if corners were reordered.
    mesh.elements.push_back({0, {0, 1, 2, 2, 1, 0}, {}});
    GEO_tdst_Object_* read = Read(MeshWriter::WriteMesh(mesh, Form::Ordinary), Form::Ordinary);
    ASSERT_NE(read, nullptr);
    const GEO_IndexBuffer& ib = read->dst_Element[0].o_IndexBuffer;
    // Triangles in format 0, six vertices of (position, colour) 8-bit
    // indices, zeros to 32 bytes.
    std::vector<uint8_t> expected = {0x90, 0x00, 0x06, 0, 0, 1, 1, 2, 2, 2, 2, 1, 1, 0, 0};
    expected.resize(32, 0);
    ASSERT_EQ(ib.mul_AllocatedSize, 32u);
    // The whole allocation is compared, padding included, since the command is handed over as the
    // complete block.
    EXPECT_EQ(std::vector<uint8_t>(ib.Command(), ib.Command() + 32), expected);
    GEO_Free(&read->st_Id);

    mesh.compression = 1;  // 16-bit vertices: format 4
    read = Read(MeshWriter::WriteMesh(mesh, Form::Ordinary), Form::Ordinary);
    ASSERT_NE(read, nullptr);
    // The format sits in the low bits of the first byte, so the same triangles open with 0x90 + 4.
    // An index buffer therefore has to match the compression of the vertices it draws.
    EXPECT_EQ(read->dst_Element[0].o_IndexBuffer.Command()[0], 0x94);
    GEO_Free(&read->st_Id);
}

TEST_F(GeoLoad, OverridesForceTheDisplayOptions) {
    // Each row shows one change: 0x2000 gains 0x1000 unless 0x4000 is set too, 0x0020 gains
    // 0x0004, 0x0010 removes 0x0004, 0x0200 removes 0x0080 and 0x0400 removes 0x0100.
    const struct {
        uint32_t in, out;
    } cases[] = {{0x2000, 0x3000}, {0x6000, 0x6000}, {0x0020, 0x0024}, {0x0054, 0x0050}, {0x0280, 0x0200}, {0x0500, 0x0400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(GEO_ApplyOverrides(c.in), c.out);
    }
}

TEST_F(GeoLoad, StreamsGroupByCountAndInterleave) {
    // Uncompressed, a vertex is 12 bytes of position, 12 of normal, 4 of constant colour and 8 of
    // texture coordinates, 36 in all. At 16 bits the parts are 6, 3, 4 and 4, which makes 17, and
    // each offset is the sum of the parts before it.
    struct Case {
        VB::CompressionMode mode;
        uint32_t stride, normals, constColours, uv0;
    } cases[] = {{VB::Compression_None, 36, 12, 24, 28}, {VB::Compression_16, 17, 6, 9, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        VB vb;
        ASSERT_TRUE(vb.Create(VB::Usage_Default, 100, 100, 0, 100, 0, c.mode));
        EXPECT_EQ(vb.muc_Strides[VB::Stream_Positions], c.stride);
        // Streams of equal count share one block, so the distance from the position stream is the
        // place of the field inside a vertex.
        const auto offset = [&vb](VB::Stream s) {
            return static_cast<uint32_t>(static_cast<uint8_t*>(vb.mp_Streams[s]) -
                                         static_cast<uint8_t*>(vb.mp_Streams[VB::Stream_Positions]));
        };
        EXPECT_EQ(offset(VB::Stream_Normals), c.normals);
        EXPECT_EQ(offset(VB::Stream_ConstColors), c.constColours);
        EXPECT_EQ(offset(VB::Stream_UV0), c.uv0);
    }
    // Two blocks, the last stream of the first lying just before the
    // second: clearing frees both.
    const uint32_t before = BytesInUse();
    VB two;
    // Only the last count is 2, so the second texture coordinates cannot interleave with the
    // others and get a block of their own.
    ASSERT_TRUE(two.Create(VB::Usage_Mem2, 1, 1, 1, 1, 2, VB::Compression_None));
    // Different strides confirm that there really are two blocks, without which the memory check
    // after Clear would prove less.
    EXPECT_NE(two.muc_Strides[VB::Stream_UV1], two.muc_Strides[VB::Stream_Positions]);
    two.Clear();
    EXPECT_EQ(BytesInUse(), before);
}

TEST_F(GeoLoad, FixedPointWritersAndIndexLayouts) {
    VB vb;
    ASSERT_TRUE(vb.Create(VB::Usage_Default, 2, 0, 0, 0, 0, VB::Compression_16));
    // One value that fits, one too large and one negative. The scale is 512, so 1.0 is stored as
    // 512 and -0.5 as -256, while 100 would need 51200 and is held at 32767.
    const float one[3] = {1.0f, 100.0f, -0.5f};
    vb.SetPosition(0, one);
    int16_t raw[3];
    // Copied out as bytes to look at the stored integers themselves, before the getter turns them
    // back into floats.
    std::memcpy(raw, vb.StreamEntry(VB::Stream_Positions, 0), 6);
    EXPECT_EQ(raw[0], 512);
    EXPECT_EQ(raw[1], 32767) << "saturated";
    EXPECT_EQ(raw[2], -256);
    float back[3];
    vb.GetPositionCmpr(0, back);
    // Reading back divides by the same scale: 32767 / 512 is about 63.998, the largest value this
    // format holds.
    EXPECT_NEAR(back[1], 63.998f, 1e-3f);

    // The highest index is one less than the count, so 254 positions need at most 253. At 255
    // positions the buffer already goes wide, although 254 would still fit in a byte.
    struct Case {
        uint32_t positions;
        bool wide;
    } widths[] = {{254, false}, {255, true}};
    for (const Case& c : widths) {
        VB v;
        ASSERT_TRUE(v.Create(VB::Usage_Default, c.positions, 0, 0, 0, 0, VB::Compression_None));
        GEO_IndexBuffer ib;
        ASSERT_TRUE(ib.Create(GEO_IndexBuffer::Usage_Mem2, 3, v, 0, 0));
        EXPECT_EQ(ib.ml_WideIndices != 0, c.wide) << c.positions;
    }
    GEO_IndexBuffer narrow;
    // Three slots with one-byte indices make a 3-byte vertex. Three vertices and the 3-byte
    // command start take 12 bytes, which is rounded up to 32.
    ASSERT_TRUE(narrow.Create(GEO_IndexBuffer::Usage_Mem2, 3, 0, 0x01 | 0x04 | 0x08, 0));
    EXPECT_EQ(narrow.muc_VertexSize, 3u);
    EXPECT_EQ(narrow.mul_AllocatedSize, 32u);
    GEO_IndexBuffer skinned;
    // Wide indices are asked for here. The matrix index stays a single byte at offset 0 and the
    // position index takes two bytes from offset 1, so the vertex is again 3 bytes.
    ASSERT_TRUE(skinned.Create(GEO_IndexBuffer::Usage_Mem2, 3, 1, 0x01 | 0x20, 0));
    EXPECT_EQ(skinned.muc_Slots[GEO_IndexBuffer::Slot_Matrix], 0u);
    EXPECT_EQ(skinned.muc_Slots[GEO_IndexBuffer::Slot_Position], 1u);
    EXPECT_EQ(skinned.muc_VertexSize, 3u);
    GEO_IndexBuffer strip;
    // The last argument chooses a strip, where each vertex after the second adds a triangle: 5 - 2
    // = 3. With 0, as in the list below, six vertices make 6 / 3 = 2.
    ASSERT_TRUE(strip.Create(GEO_IndexBuffer::Usage_Mem2, 5, 0, 0x01, 1));
    EXPECT_EQ(strip.GetNumTriangles(), 3u);
    GEO_IndexBuffer list;
    ASSERT_TRUE(list.Create(GEO_IndexBuffer::Usage_Mem2, 6, 0, 0x01, 0));
    EXPECT_EQ(list.GetNumTriangles(), 2u);
}

}  // namespace
