// The mesh render path on the recording device: transparent meshes wait for
// the transparent list, the element order of a forced-transparent object,
// glow, levels of detail, stitch blending once per frame, recomputed
// normals and instance streams.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/cs.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "render/model/gdi_drawlist.h"
#include "render/model/gdi_hooks.h"
#include "render/model/light.h"
#include "engine/world/wor.h"
#include "render/model/geo.h"
#include "render/model/mat.h"
#include "render/model/tests/render_model_test_support.h"
#include "tools/mesh/mesh_writer.h"

namespace {

using MeshWriter::Form;

// Records the element each draw was given.
class ElementDevice : public GDI_RecordingDevice {
public:
    // The buffer and the flags are noted at the moment of the draw, because the mesh code clears
    // the current buffer and restores the flags afterwards.
    void DrawTriangles() override {
        GDI_RecordingDevice::DrawTriangles();
        drawn.push_back(po_CurrentIndexBuffer);
        flags.push_back(ul_CurrentObjectFlags);
    }
    // Both vectors gain one entry per draw, so equal positions describe the same draw as long as
    // they are cleared together. The pointers are borrowed from the meshes and compared only by
    // address.
    std::vector<const GEO_IndexBuffer*> drawn;
    std::vector<uint32_t> flags;
};

// One bone group serves every object that asks. A skinning test fills it in, and TearDown frees
// its stitches and resets it so that the next test starts without old matrices.
GEO_tdst_BoneGroup_ g_group;
GEO_tdst_BoneGroup_* BoneGroup(OBJ_tdst_GameObject_*) { return &g_group; }

// Meshes are loaded through the real reader and drawn on a device that notes which element each
// draw used. The fixture owns the meshes, and the objects only borrow them.
class GeoRender : public rmtest::RenderModelTest {
protected:
    void SetUp() override {
        rmtest::RenderModelTest::SetUp();
        LOA_SetIsSwapperActive(1);
        GEO_Init();
        // The base class's device is remembered and put back at the end, so the base TearDown
        // finds the one it set up.
        m_saved = GDInterface::GetCurrent();
        GDInterface::SetCurrent(&m_elements);
        m_elements.ul_CurrentDrawMask = m_elements.ul_DrawMask = 0xFFFFFFFFu & ~0x02000000u;
    }
    // The order matters: the borrowed mesh pointers are taken out of the visuals and the earlier
    // device is restored before the base class dismantles the objects.
    void TearDown() override {
        for (GEO_tdst_Object_* mesh : m_meshes) GEO_Free(&mesh->st_Id);
        for (rmtest::FakeObject* o : m_meshObjects) o->visu->pst_Object = nullptr;
        // Has to come before the reset on the next line, which would lose the pointer to the
        // stitch matrices.
        GEO_BoneGroup_FreeStitches(&g_group);
        g_group = GEO_tdst_BoneGroup_{};
        GDInterface::SetCurrent(m_saved);
        rmtest::RenderModelTest::TearDown();
    }
    GEO_tdst_Object_* Load(const MeshWriter::Mesh& mesh) {
        m_file = MeshWriter::WriteMesh(mesh, Form::Binary);
        // Skips the 8-byte header. The version is passed from the mesh description instead of
        // being read from the bytes.
        char* cursor = reinterpret_cast<char*>(m_file.data()) + 8;
        GEO_tdst_Object_* read = GEO_p_ReadObject(&cursor, reinterpret_cast<char*>(m_file.data()) + m_file.size(),
                                                  mesh.version, true, nullptr);
        // Only a successful read is kept for TearDown to free. A failed one returns null, which
        // the calling test asserts on.
        if (read != nullptr) m_meshes.push_back(read);
        return read;
    }
    rmtest::FakeObject& MeshObject(GEO_tdst_Object_* mesh, const MATH_tdst_Vector_& at) {
        rmtest::FakeObject& o = MakeObject(at);
        // The render object that MakeObject supplied is released before its pointer is
        // overwritten, or nothing would hold it any more.
        GRO_UnknownRelease(o.visu->pst_Object);
        // No reference is added, so one mesh can stand behind several objects. TearDown must clear
        // this pointer because the mesh is freed through m_meshes.
        o.visu->pst_Object = &mesh->st_Id;
        o.visu->ul_DrawMask = 0x8;  // meshes drawn, unlit, not mirrored
        m_meshObjects.push_back(&o);
        return o;
    }
    ElementDevice m_elements;
    GDInterface* m_saved = nullptr;
    MeshWriter::Bytes m_file;
    std::vector<GEO_tdst_Object_*> m_meshes;
    std::vector<rmtest::FakeObject*> m_meshObjects;
};

MeshWriter::Mesh ThreeElements() {
    MeshWriter::Mesh mesh = MeshWriter::Box({1, 1, 1}, {1, 2, 3, 4, 5, 6});
    mesh.elements.clear();
    // All three elements draw the same triangle of the box and differ only in sub-material number,
    // so a test tells them apart by the address of their index buffers.
    for (int32_t m = 0; m < 3; ++m) mesh.elements.push_back({m, {0, 1, 2}, {}});
    return mesh;
}

TEST_F(GeoRender, ATransparentMeshWaitsForTheTransparentListAndIsDrawnAfterTheOpaqueOnes) {
    GEO_tdst_Object_* mesh = Load(MeshWriter::Box({1, 1, 1}, {1, 2, 3, 4, 5, 6}));
    ASSERT_NE(mesh, nullptr);
    rmtest::FakeObject& glass = MeshObject(mesh, {0, 10, 0});
    glass.status = 0x10;  // forced transparent
    // Shares the mesh with the glass and lacks only its status bit, so the difference between the
    // two renders comes from the object and not from the mesh.
    rmtest::FakeObject& wall = MeshObject(mesh, {0, 20, 0});
    GRO_Render(glass.Object());
    EXPECT_EQ(m_elements.Count("DrawTriangles"), 0u) << "deferred, not drawn";
    ASSERT_EQ(DrawListManager::s_Instance->Transparent().Size(), 1u);
    GRO_Render(wall.Object());
    EXPECT_EQ(m_elements.Count("DrawTriangles"), 1u);
    EXPECT_EQ(DrawListManager::s_Instance->FlushTransparent(), 1);
    EXPECT_EQ(m_elements.Count("DrawTriangles"), 2u) << "drawn from the list, after the opaque one";

    // Kept out of the list by its render type, or drawn in the projection pass.
    glass.visu->uc_DrawByte = 2;
    GRO_Render(glass.Object());
    EXPECT_EQ(m_elements.Count("DrawTriangles"), 3u);
    EXPECT_EQ(DrawListManager::s_Instance->Transparent().Size(), 0u);
}

TEST_F(GeoRender, ForcedTransparentObjectDrawsOpaqueElementsFirst) {
    GEO_tdst_Object_* mesh = Load(ThreeElements());
    ASSERT_NE(mesh, nullptr);
    // A material whose sub-material 1 is transparent (its layer blends).
    MAT_tdst_Multi_* multi = MAT_pst_CreateMulti(nullptr);
    // Room for three sub-materials, one for each number that ThreeElements gives its elements.
    MAT_AllocMultiMaterial(reinterpret_cast<MAT_tdst_Material_*>(multi), 3);
    for (int32_t i = 0; i < 3; ++i) {
        MAT_tdst_MultiTexture_* sub = MAT_pst_CreateMultiTexture(nullptr);
        sub->pst_FirstLevel = MAT_pst_CreateLevel();
        // Only the middle sub-material blends. Placing it in the middle makes the reordering
        // visible, since a last or uniform one would leave the elements in file order.
        sub->pst_FirstLevel->ul_LayerFlags = MAT_ul_LayerFlags(i == 1 ? 1 : 0, 0, 0, 0);
        MAT_Validate_Multitexture(sub);
        // The count is set by hand because the sub-material is put into its slot by plain
        // assignment.
        sub->st_Id.ul_NbReferences = 1;
        multi->dpst_SubMaterial[i] = reinterpret_cast<MAT_tdst_Material_*>(sub);
    }
    multi->st_Id.ul_NbReferences = 1;
    GRO_tdst_Struct_* material = &multi->st_Id;
    rmtest::FakeObject& object = MeshObject(mesh, {0, 10, 0});
    object.visu->pst_Material = material;
    object.status = 0x10;
    // The elements are processed directly here and not through GRO_Render, so the test itself has
    // to name the object whose status is consulted.
    m_elements.pst_CurrentGameObject = object.Object();
    GEO_ProcessObjectElements(mesh, material, GEO_Cul_AllElements);
    // Opaque elements 0 and 2 keep their order, and the blending element 1 moves to the end.
    const std::vector<const GEO_IndexBuffer*> expected = {&mesh->dst_Element[0].o_IndexBuffer,
                                                          &mesh->dst_Element[2].o_IndexBuffer,
                                                          &mesh->dst_Element[1].o_IndexBuffer};
    EXPECT_EQ(m_elements.drawn, expected);
    EXPECT_EQ(m_elements.po_CurrentIndexBuffer, nullptr) << "cleared after the draw";

    // Not forced: in order; an element index past the count draws all.
    object.status = 0;
    m_elements.drawn.clear();
    // The mesh has elements 0 to 2, so 5 names none of them and is taken as a request for all. The
    // call with 2 further down draws just that one.
    GEO_ProcessObjectElements(mesh, material, 5);
    EXPECT_EQ(m_elements.drawn.size(), 3u);
    EXPECT_EQ(m_elements.drawn[1], &mesh->dst_Element[1].o_IndexBuffer);
    m_elements.drawn.clear();
    GEO_ProcessObjectElements(mesh, material, 2);
    EXPECT_EQ(m_elements.drawn, std::vector<const GEO_IndexBuffer*>{&mesh->dst_Element[2].o_IndexBuffer});
    // The visual only borrowed the material, so its pointer is cleared before the test gives up
    // its reference.
    object.visu->pst_Material = nullptr;
    GRO_Release(material);
}

// The device's overlay material goes over every element of the mesh after
// the asked ones, drawn as transparent exactly when the overlay is.
TEST_F(GeoRender, AnOverlayMaterialIsDrawnOverEveryElementAfterTheMesh) {
    GEO_tdst_Object_* mesh = Load(ThreeElements());
    ASSERT_NE(mesh, nullptr);
    rmtest::FakeObject& object = MeshObject(mesh, {0, 10, 0});
    m_elements.pst_CurrentGameObject = object.Object();
    // Builds a one-layer material: blend 0 makes it opaque and 1 transparent. The caller holds the
    // single reference and releases it at the end.
    const auto overlayOf = [](uint32_t blend) {
        MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture(nullptr);
        m->pst_FirstLevel = MAT_pst_CreateLevel();
        m->pst_FirstLevel->ul_LayerFlags = MAT_ul_LayerFlags(blend, 0, 0, 0);
        MAT_Validate_Multitexture(m);
        m->st_Id.ul_NbReferences = 1;
        return m;
    };
    MAT_tdst_MultiTexture_* opaque = overlayOf(0);
    MAT_tdst_MultiTexture_* blended = overlayOf(1);
    MAT_tdst_MultiTexture_* own = overlayOf(0);
    object.visu->pst_Material = &own->st_Id;
    const GEO_IndexBuffer* e[3] = {&mesh->dst_Element[0].o_IndexBuffer, &mesh->dst_Element[1].o_IndexBuffer,
                                   &mesh->dst_Element[2].o_IndexBuffer};
    const uint32_t kAll = m_elements.ul_DrawMask;  // as the fixture draws
    // Element 2 is always the one asked for, so it is the first draw, and an overlay then adds
    // elements 0, 1 and 2. With the opaque overlay and object flags 0x4, the mesh draws with 4 and
    // the three overlay draws with 0. The last row removes only 0x20 from the mask, and the
    // overlay disappears.
    struct Case {
        const char* why;
        MAT_tdst_MultiTexture_* overlay;
        uint32_t drawMask;
        uint32_t objectFlags;
        std::vector<const GEO_IndexBuffer*> drawn;
        std::vector<uint32_t> flags;
    } cases[] = {
        {"no overlay", nullptr, kAll, 0, {e[2]}, {0}},
        {"an opaque overlay clears the transparent bit", opaque, kAll, 0x4, {e[2], e[0], e[1], e[2]}, {4, 0, 0, 0}},
        {"a blended overlay sets it", blended, kAll, 0, {e[2], e[0], e[1], e[2]}, {0, 4, 4, 4}},
        {"the overlay pass is off in the draw mask", blended, kAll & ~0x20u, 0, {e[2]}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        m_elements.drawn.clear();
        m_elements.flags.clear();
        m_elements.pst_OverlayMaterial = c.overlay != nullptr ? &c.overlay->st_Id : nullptr;
        // Mask and flags are written anew for each row, because the checks at the end of the row
        // compare the device with exactly these values.
        m_elements.ul_CurrentDrawMask = c.drawMask;
        m_elements.ul_CurrentObjectFlags = c.objectFlags;
        GEO_ProcessObjectElements(mesh, &own->st_Id, 2);
        EXPECT_EQ(m_elements.drawn, c.drawn);
        std::vector<uint32_t> transparent;
        // Keeps only the transparent bit, so other flags the draw may carry do not affect the
        // comparison.
        for (uint32_t f : m_elements.flags) transparent.push_back(f & 0x4u);
        EXPECT_EQ(transparent, c.flags);
        EXPECT_EQ(m_elements.ul_CurrentObjectFlags, c.objectFlags) << "restored after the pass";
        EXPECT_EQ(m_elements.ul_CurrentDrawMask, c.drawMask);
    }
    // The device and the visual both borrow these materials, so both pointers go before the
    // references do.
    m_elements.pst_OverlayMaterial = nullptr;
    object.visu->pst_Material = nullptr;
    GRO_Release(&opaque->st_Id);
    GRO_Release(&blended->st_Id);
    GRO_Release(&own->st_Id);
}

// A projection draw (an override material on the device) that set its own
// triangles beforehand draws them once, with that material, in place of the
// mesh's elements, whatever element was asked for; either one alone leaves
// the elements drawn as usual. The triangles are forgotten after the draw.
TEST_F(GeoRender, AProjectionDrawWithItsOwnTrianglesDrawsThemOnce) {
    GEO_tdst_Object_* mesh = Load(ThreeElements());
    ASSERT_NE(mesh, nullptr);
    // A second mesh lends its index buffer as the preset triangles. It belongs to no element of
    // the first mesh, so its address in the drawn list can mean only the preset.
    GEO_tdst_Object_* receiverList = Load(MeshWriter::Box({1, 1, 1}, {1, 2, 3, 4, 5, 6}));
    ASSERT_NE(receiverList, nullptr);
    GEO_IndexBuffer* own = &receiverList->dst_Element[0].o_IndexBuffer;
    rmtest::FakeObject& object = MeshObject(mesh, {0, 10, 0});
    m_elements.pst_CurrentGameObject = object.Object();
    const auto material = [] {
        MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture(nullptr);
        m->pst_FirstLevel = MAT_pst_CreateLevel();
        MAT_Validate_Multitexture(m);
        m->st_Id.ul_NbReferences = 1;
        return m;
    };
    MAT_tdst_MultiTexture_* projection = material();
    MAT_tdst_MultiTexture_* receiver = material();
    receiver->ul_Flags |= MAT_Cul_Flag_UnderOverride;
    object.visu->pst_Material = &receiver->st_Id;
    const GEO_IndexBuffer* e[3] = {&mesh->dst_Element[0].o_IndexBuffer, &mesh->dst_Element[1].o_IndexBuffer,
                                   &mesh->dst_Element[2].o_IndexBuffer};
    // The first two rows have both a projection and a preset and give one draw, even when element
    // 2 is asked for. The other two have only one of the pair and give the three elements in
    // order.
    struct Case {
        const char* why;
        bool override;
        GEO_IndexBuffer* preset;
        uint32_t element;
        std::vector<const GEO_IndexBuffer*> drawn;
    } cases[] = {
        {"the whole mesh", true, own, GEO_Cul_AllElements, {own}},
        {"one element asked for", true, own, 2, {own}},
        {"no triangles of its own", true, nullptr, GEO_Cul_AllElements, {e[0], e[1], e[2]}},
        {"triangles without a projection", false, own, GEO_Cul_AllElements, {e[0], e[1], e[2]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        m_elements.drawn.clear();
        m_elements.pst_OverrideMaterial = c.override ? &projection->st_Id : nullptr;
        // Set again for each row, since every draw leaves it null. A preset that survived would
        // replace the elements of the next projection draw.
        m_elements.po_CurrentIndexBuffer = c.preset;
        GEO_ProcessObjectElements(mesh, nullptr, c.element);
        EXPECT_EQ(m_elements.drawn, c.drawn);
        EXPECT_EQ(m_elements.po_CurrentIndexBuffer, nullptr);
        // The material is checked only with a projection, including the row where the mesh's own
        // elements are drawn under it.
        if (c.override) {
            EXPECT_EQ(m_elements.pst_CurrentMaterial, &projection->st_Id) << "drawn with the projection";
        }
    }
    m_elements.pst_OverrideMaterial = nullptr;
    object.visu->pst_Material = nullptr;
    GRO_Release(&projection->st_Id);
    GRO_Release(&receiver->st_Id);
}

TEST_F(GeoRender, AGlowingMeshIsDrawnAndQueuedOnce) {
    GEO_tdst_Object_* mesh = Load(MeshWriter::Box({1, 1, 1}, {1, 2, 3, 4, 5, 6}));
    ASSERT_NE(mesh, nullptr);
    rmtest::FakeObject& object = MeshObject(mesh, {0, 10, 0});
    // This draw byte does not hold the mesh back as transparency does: it is drawn at once and
    // also entered in the glow list, once.
    object.visu->uc_DrawByte = 8;
    GRO_Render(object.Object());
    EXPECT_EQ(m_elements.Count("DrawTriangles"), 1u);
    EXPECT_EQ(DrawListManager::s_Instance->Glow().Size(), 1u);

    // Without the mesh bit of the draw mask nothing is drawn.
    object.visu->uc_DrawByte = 0;
    // The bit is cleared both in the visual and on the device, and the draw count staying at 1
    // shows that the second render drew nothing.
    object.visu->ul_DrawMask &= ~0x8u;
    m_elements.ul_DrawMask &= ~0x8u;
    GRO_Render(object.Object());
    EXPECT_EQ(m_elements.Count("DrawTriangles"), 1u);
}

TEST_F(GeoRender, LevelOfDetailFollowsTheDetailValue) {
    GEO_tdst_StaticLOD_ lod{};
    lod.uc_NbLOD = 4;
    // Four levels need three thresholds, in falling order. The choice is the first level whose
    // threshold lies below the detail value: 255 is above 200 and gives 0, while 200 is not above
    // itself and gives 1. Values of 50 or less pass all three and give the last level, 3.
    lod.auc_EndDistance[0] = 200;
    lod.auc_EndDistance[1] = 100;
    lod.auc_EndDistance[2] = 50;
    const struct {
        uint8_t detail;
        uint32_t level;
    } cases[] = {{255, 0}, {200, 1}, {150, 1}, {60, 2}, {50, 3}, {10, 3}, {0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(GEO_ul_StaticLOD_Choose(&lod, c.detail), c.level);
    }
    lod.uc_NbLOD = 1;
    // A single level has no threshold to compare, so even detail 0 stays at level 0 although the
    // distances are still filled in.
    EXPECT_EQ(GEO_ul_StaticLOD_Choose(&lod, 0), 0u) << "one level always";

    // A record of 9 levels keeps 6 and files 6 keys.
    LOA_InitModule();
    // The count byte says 9, followed by one more byte, six distances and then six keys. The
    // record is 8 + 6 * 4 = 32 bytes long, so trusting the 9 would run past its end.
    std::vector<uint8_t> record = {9, 0, 1, 2, 3, 4, 5, 6};
    // Keys are written lowest byte first, four bytes each.
    for (uint32_t key = 1; key <= 6; ++key)
        for (int b = 0; b < 4; ++b) record.push_back(static_cast<uint8_t>((0x40000000u + key) >> (8 * b)));
    char* cursor = reinterpret_cast<char*>(record.data());
    // The limit for the reader is set outside the call, so it has to be cleared right after.
    // Otherwise it would keep pointing into this vector.
    GEO_SetRecordEnd(cursor + record.size());
    GRO_tdst_Struct_* read = GEO_p_StaticLOD_CreateFromBuffer(nullptr, &cursor, nullptr, 0);
    GEO_SetRecordEnd(nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(reinterpret_cast<GEO_tdst_StaticLOD_*>(read)->uc_NbLOD, 6u);
    EXPECT_EQ(cursor, reinterpret_cast<char*>(record.data()) + record.size());
    // Each key read files one request. They are never resolved here, so the ring is emptied before
    // the module closes.
    EXPECT_EQ(LOA_i_PendingCount(), 6);
    LOA_ResetRing();
    LOA_CloseModule();
    GEO_StaticLOD_Free(read);
}

TEST_F(GeoRender, StitchesBlendOncePerFrameAndStopAtTheFirstEmptyWeight) {
    MeshWriter::Mesh figure = MeshWriter::Figure(2, 2.0f, 0.5f, 0xFFFFFFFF);
    // The zero second weight of stitch 0 ends its blend, so the 0.5 behind it must have no effect.
    // Stitch 1 shares its weight equally between lists 1 and 0.
    figure.skin->stitches = {{{0, 1, 0}, {1.0f, 0.0f, 0.5f}}, {{1, 0, 0}, {0.5f, 0.5f, 0}}, {{0, 0, 0}, {1, 0, 0}}};
    figure.skin->lists[1].bone = 9;  // past the bone group: identity
    figure.elements[0].buckets[0].stitches = {0, 1, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    GEO_tdst_Object_* mesh = Load(figure);
    ASSERT_NE(mesh, nullptr);
    rmtest::FakeObject& object = MeshObject(mesh, {0, 0, 0});
    std::vector<MATH_tdst_Matrix_> bones = {rmtest::Translation(0, 0, 1), rmtest::Translation(0, 0, 5)};
    g_group.l_NbBones = 2;
    g_group.p_Bones = bones.data();
    // A frame number the counter is not at, so the first call has to blend.
    g_group.ul_LastBlendFrame = 0xFFFFFFFFu;
    GRO_g_ObjectAccess.pfn_GetBoneGroup = &BoneGroup;

    // Calls with the same frame number reuse the matrices of the first one. From here on, each
    // change to a bone or to the visual needs a step of the frame counter before it shows.
    GEO_SKN_Compute4Display(object.Object(), mesh);
    ASSERT_EQ(g_group.uw_StitchCapacity, 3u);
    // Stitch 0: list 0 alone (its second weight is 0): bind (z - 0) then bone (z + 1).
    EXPECT_NEAR(g_group.dst_StitchMatrices[0].T.z, 1.0f, 1e-5f);
    // Stitch 1: half of list 1 (identity, its bone is past the group) and half of list 0.
    EXPECT_NEAR(g_group.dst_StitchMatrices[1].T.z, 0.5f, 1e-5f);
    EXPECT_NEAR(g_group.dst_StitchMatrices[1].Ix, 1.0f, 1e-5f);

    // A mirrored visual negates the bind pose's x column.
    object.visu->ul_DrawMask |= 0x8000;
    ++m_elements.ul_FrameCounter;
    GEO_SKN_Compute4Display(object.Object(), mesh);
    EXPECT_NEAR(g_group.dst_StitchMatrices[0].Ix, -1.0f, 1e-5f);
    // Mirroring is switched off and the frame advanced, so this call blends the plain matrices
    // again with z at 1. The bone then moves within the same frame, which sets up the check for
    // reuse.
    object.visu->ul_DrawMask &= ~0x8000u;
    ++m_elements.ul_FrameCounter;
    GEO_SKN_Compute4Display(object.Object(), mesh);
    bones[0] = rmtest::Translation(0, 0, 3);
    GEO_SKN_Compute4Display(object.Object(), mesh);
    EXPECT_NEAR(g_group.dst_StitchMatrices[0].T.z, 1.0f, 1e-5f) << "same frame: not blended again";
    // Four computations so far: the first, the mirrored one, the plain one and the repeat in the
    // same frame, which told the device but did not blend.
    EXPECT_EQ(m_elements.Count("BeforeStitching"), 4u) << "but the device hears of every mesh";
    ++m_elements.ul_FrameCounter;
    GEO_SKN_Compute4Display(object.Object(), mesh);
    // With the next frame the bone's move to z 3 arrives at last.
    EXPECT_NEAR(g_group.dst_StitchMatrices[0].T.z, 3.0f, 1e-5f);
    // The hook is global, so it is removed before another test asks for a bone group.
    GRO_g_ObjectAccess.pfn_GetBoneGroup = nullptr;
}

// A body's limb follows its own bone; the ring at its joint follows it and
// its father bone half each. At rest every stitch is the identity (the bind
// pose undoes the bone's rest place).
TEST_F(GeoRender, ABodysLimbsFollowTheirBonesAndItsJointsBothBones) {
    MeshWriter::Limb trunk, arm;
    trunk.bone = 0;
    trunk.joint = trunk.from = {0, 0, 1};
    trunk.to = {0, 0, 1.5f};
    arm.bone = 1;
    // Names the trunk's bone, which is what makes a blended joint between the two limbs.
    arm.parent = 0;
    arm.joint = arm.from = {0.2f, 0, 1.4f};
    arm.to = {0.2f, 0, 1.0f};
    std::string why;
    const std::optional<MeshWriter::Mesh> body = MeshWriter::Body({trunk, arm}, &why);
    ASSERT_TRUE(body.has_value()) << why;
    GEO_tdst_Object_* mesh = Load(*body);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->dst_Element[0].uc_NbStitchBuckets, 2u) << "a bucket per limb";
    rmtest::FakeObject& object = MeshObject(mesh, {0, 0, 0});
    // Each bone stands exactly at the joint of its limb, so it cancels the bind pose and all three
    // stitches come out as the identity.
    std::vector<MATH_tdst_Matrix_> bones = {rmtest::Translation(0, 0, 1), rmtest::Translation(0.2f, 0, 1.4f)};
    g_group.l_NbBones = 2;
    g_group.p_Bones = bones.data();
    g_group.ul_LastBlendFrame = 0xFFFFFFFFu;
    GRO_g_ObjectAccess.pfn_GetBoneGroup = &BoneGroup;
    GEO_SKN_Compute4Display(object.Object(), mesh);
    ASSERT_EQ(g_group.uw_StitchCapacity, 3u) << "the trunk's own, the arm's own and the shoulder's";
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        const MATH_tdst_Matrix_& m = g_group.dst_StitchMatrices[s];
        EXPECT_NEAR(m.T.x, 0.0f, 1e-5f);
        EXPECT_NEAR(m.T.z, 0.0f, 1e-5f);
        EXPECT_NEAR(m.Ix, 1.0f, 1e-5f);
    }
    // The arm's bone moves out by 0.4: the arm follows it whole, its
    // shoulder ring half of it; the trunk stays.
    bones[1] = rmtest::Translation(0.6f, 0, 1.4f);
    ++m_elements.ul_FrameCounter;
    GEO_SKN_Compute4Display(object.Object(), mesh);
    EXPECT_NEAR(g_group.dst_StitchMatrices[0].T.x, 0.0f, 1e-5f);
    EXPECT_NEAR(g_group.dst_StitchMatrices[1].T.x, 0.4f, 1e-5f);
    EXPECT_NEAR(g_group.dst_StitchMatrices[2].T.x, 0.2f, 1e-5f);
    GRO_g_ObjectAccess.pfn_GetBoneGroup = nullptr;
}

TEST_F(GeoRender, RecomputedNormalsOfAFlatQuadAllPointOneWay) {
    MeshWriter::Mesh quad = MeshWriter::GridFloor(1, 2.0f, 1, 2);
    // The loaded normals lie along x, at right angles to the right answer, so the test can pass
    // only if they were really recomputed.
    quad.normals.assign(4, {1, 0, 0});
    GEO_tdst_Object_* mesh = Load(quad);
    ASSERT_NE(mesh, nullptr);
    GEO_SKN_ComputeNormals(mesh);
    for (uint32_t i = 0; i < 4; ++i) {
        float n[3];
        mesh->o_VertexBuffer.GetNormalCmpr(i, n);
        EXPECT_NEAR(n[0], 0.0f, 1e-6f) << i;
        // The sign is left open because it depends on the winding of the triangles. The comparison
        // with the first normal then requires all four to agree.
        EXPECT_NEAR(std::fabs(n[2]), 1.0f, 1e-6f) << i;
        float first[3];
        mesh->o_VertexBuffer.GetNormalCmpr(0, first);
        EXPECT_EQ(n[2], first[2]);
    }
}

TEST_F(GeoRender, InstanceStreamsSizeTheirDataByUsage) {
    // Dynamic streams take identifiers from a running count, so two made in a row are one apart. A
    // static stream reads 0 and an external one has all bits set.
    GEO_cl_InstanceStream a(GEO_Stream_Dynamic, GEO_Instance_Grass), b(GEO_Stream_Dynamic, GEO_Instance_Grass);
    EXPECT_EQ(b.mull_Id, a.mull_Id + 1) << "consecutive identifiers";
    GEO_cl_InstanceStream grass(GEO_Stream_Static, GEO_Instance_Grass);
    EXPECT_EQ(grass.mull_Id, 0u);
    EXPECT_EQ(grass.BeginFastUpdate(0, 56), nullptr);
    // An update of zero instances returns no memory but still counts as open, with size 0. A
    // closed stream shows -1, as after EndUpdate.
    EXPECT_EQ(grass.ml_OpenSize, 0);
    EXPECT_NE(grass.BeginFastUpdate(10, 56), nullptr);
    // Ten instances of 56 bytes make 560. The update count is already 2 because the empty update
    // before it was counted too.
    EXPECT_EQ(grass.mul_Size, 560u);
    EXPECT_EQ(grass.mul_UpdateCount, 2u);
    grass.EndUpdate();
    EXPECT_EQ(grass.ml_OpenSize, -1);
    GEO_cl_InstanceStream external(GEO_Stream_External, GEO_Instance_Grass);
    EXPECT_EQ(external.mull_Id, ~0ull);
    EXPECT_EQ(external.BeginFastUpdate(10, 56), nullptr) << "an external stream has no memory of its own";
}

}  // namespace

namespace {

// A lit device that counts the lights it is sent, by kind.
class LitElementDevice : public ElementDevice {
public:
    int IsLightingEnable() override { return 1; }
    void SetLight(LIGHT_tdst_Light_*, GDI_LightType type) override { kinds.push_back(static_cast<int32_t>(type)); }
    std::vector<int32_t> kinds;
};

// The access hooks are plain function pointers and their lambdas cannot capture, so the objects
// they answer for are kept at file level.
LIGHT_tdst_Light_* g_omni = nullptr;
OBJ_tdst_GameObject_* g_omniObject = nullptr;
ANI_st_GameObjectAnim g_record{};
OBJ_tdst_GameObject_* g_animated = nullptr;

// A lit, animated object carrying a light selection is drawn under its
// fading mix, with the default fill light; without the selection it takes
// its own lights from the world's list.
TEST_F(GeoRender, AnAnimatedObjectIsLitThroughItsLightSelection) {
    CriticalSections::Initialize();  // the mix holds its lights by handles
    // Taken before anything is lit, as the level the handle count must come back to once the
    // animation's lighting is freed.
    const int32_t handlesAtStart = LOA_g_HandleManager.GetUsedCount();
    GEO_tdst_Object_* mesh = Load(MeshWriter::Box({1, 1, 1}, {1, 2, 3, 4, 5, 6}));
    ASSERT_NE(mesh, nullptr);
    LitElementDevice device;
    device.ul_CurrentDrawMask = device.ul_DrawMask = 0xFFFFFFFFu & ~0x02000000u;
    // This device is local to the test and replaces the fixture's, so it has to be swapped out
    // again before the function returns.
    GDInterface::SetCurrent(&device);
    rmtest::FakeObject& dancer = MeshObject(mesh, {0, 0, 0});
    dancer.visu->ul_DrawMask = 0x8 | 0x20;  // lit by lights
    g_animated = dancer.Object();
    g_record = ANI_st_GameObjectAnim{};
    g_record.uc_LightSelection = LIGHT_Cuc_SelectionOn;
    // Only the dancer has an animation record. The lamp gets null and so counts as an object
    // without one.
    GRO_g_ObjectAccess.pfn_GetAnimRecord = [](OBJ_tdst_GameObject_* o) { return o == g_animated ? &g_record : nullptr; };
    rmtest::FakeObject& lamp = MakeObject({1, 0, 0});
    g_omniObject = lamp.Object();
    g_omni = LIGHT_pst_Create();
    // The lamp has to be switched on and marked as lighting objects to count for the dancer.
    g_omni->ul_Flags = LIGHT_Cul_On | LIGHT_Cul_LightsObjects;
    GRO_g_ObjectAccess.pfn_GetLight = [](OBJ_tdst_GameObject_* o) {
        return o == g_omniObject ? &g_omni->st_Id : static_cast<GRO_tdst_Struct_*>(nullptr);
    };
    LIGHT_List_AddLight(&device.st_LightList, lamp.Object());

    GRO_Render(dancer.Object());
    // The order is part of the check: the lamp from the mix goes first and the fill light second.
    EXPECT_EQ(device.kinds, (std::vector<int32_t>{LIGHT_Cl_SendOmni, LIGHT_Cl_SendDirect})) << "the lamp and the fill light";
    ASSERT_NE(g_record.pst_LightMix, nullptr);
    // The record is stamped with the frame in which its selection was used.
    EXPECT_EQ(g_record.ul_LightSelectionFrame, device.ul_FrameCounter);
    EXPECT_EQ(device.pst_SharedLightingObject, nullptr) << "shared for the draw only";

    device.kinds.clear();
    // The record itself stays, and only its selection is turned off, so the missing fill light is
    // due to that alone.
    g_record.uc_LightSelection = 0;
    GRO_Render(dancer.Object());
    EXPECT_EQ(device.kinds, (std::vector<int32_t>{LIGHT_Cl_SendOmni})) << "its own list: no fill light";

    // The world's ambient light brings its visual's fog zone: the animated
    // object holds it by a handle, given back with its lighting.
    rmtest::FakeObject& ambient = MakeObject({0, 0, 0});
    rmtest::FakeObject& zone = MakeObject({0, 0, 0});
    ambient.visu->pst_FogZone = zone.Object();
    // Static for the same reason as the file-level pointers: the lambda below replaces the light
    // hook and must answer for the ambient object as well as the lamp.
    static OBJ_tdst_GameObject_* s_ambient;
    static LIGHT_tdst_Light_* s_ambientLight;
    s_ambient = ambient.Object();
    s_ambientLight = LIGHT_pst_Create();
    GRO_g_ObjectAccess.pfn_GetLight = [](OBJ_tdst_GameObject_* o) {
        return o == g_omniObject ? &g_omni->st_Id : o == s_ambient ? &s_ambientLight->st_Id : nullptr;
    };
    // Everything in the world is zero except its main light, so the fog zone can come only from
    // the visual of that light's object.
    WOR_tdst_World_ world{};
    world.pst_MainLight = ambient.Object();
    device.pst_World = &world;
    dancer.visu->ul_DrawMask |= 0x100;  // its ambient computed per object
    // The mix already holds handles at this point, so the zone's handle is counted from here and
    // not from the start.
    const int32_t handles = LOA_g_HandleManager.GetUsedCount();
    GRO_Render(dancer.Object());
    ASSERT_NE(g_record.pst_FogZoneHandle, nullptr);
    EXPECT_EQ(LOA_g_HandleManager.GetGameObjectPtrFromHandle(g_record.pst_FogZoneHandle, nullptr), zone.Object());
    // Draws a second time with the same zone. A new handle on each draw would raise the count to
    // two above the level noted before.
    GRO_Render(dancer.Object());
    EXPECT_EQ(LOA_g_HandleManager.GetUsedCount(), handles + 1) << "one handle, kept while the zone stays";
    // The world is a local variable, so the device must not keep pointing at it.
    device.pst_World = nullptr;

    // Gives back the handles of both the mix and the fog zone, which brings the count down to
    // where it was before the first draw.
    LIGHT_FreeAnimLighting(&g_record);
    EXPECT_EQ(LOA_g_HandleManager.GetUsedCount(), handlesAtStart) << "the mix's and the zone's";
    GRO_Release(&s_ambientLight->st_Id);
    g_animated = nullptr;
    GRO_Release(&g_omni->st_Id);
    // Must happen while the local device still exists, because TearDown goes on to use whatever
    // device is current.
    GDInterface::SetCurrent(m_saved);
    // The manager is reset only after its count has been checked, and before the critical sections
    // opened at the start are shut down.
    LOA_g_HandleManager.Reset();
    CriticalSections::Shutdown();
}

}  // namespace
