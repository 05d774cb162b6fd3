// Materials: the file forms across versions (the old blend and colour-source
// fields, the old alpha threshold, the halved constant colour), refusal of
// a cut record, the validated mask, sub-material choice, the layer loop on
// the recording device (two-pass layers, layers switched off, overrides),
// and the UV animation that steps at most once per device frame.
#include <cmath>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/base/cs.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/timemanager.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gdi_modules.h"
#include "render/model/geo.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "render/model/sprite.h"
#include "render/model/tex_list.h"
#include "render/model/tests/render_model_test_support.h"
#include "tools/material/material_writer.h"
#include "tools/mesh/mesh_writer.h"

namespace {

using MatWriter::Form;

// The device's SetTexGen matrices, with the recorded calls.
class TexGenDevice : public GDI_RecordingDevice {
public:
    // Forwards to the base first, so the call still lands in Calls(), then keeps a copy of the
    // matrix. A null matrix is stored as all zeros rather than skipped, so matrices has one entry
    // per call and its size can be used as a call count.
    void SetTexGen(GDI_TexGenSource source, MATH_tdst_Matrix_* matrix) override {
        GDI_RecordingDevice::SetTexGen(source, matrix);
        matrices.push_back(matrix != nullptr ? *matrix : MATH_tdst_Matrix_{});
    }
    std::vector<MATH_tdst_Matrix_> matrices;
};

// The fixture puts its own recording device in place of the current one, after the base set-up,
// and gives the old one back before the base tear-down. The tests set the device's fields
// directly, call the material code, then check what was recorded.
class Materials : public rmtest::RenderModelTest {
protected:
    void SetUp() override {
        rmtest::RenderModelTest::SetUp();
        LOA_SetIsSwapperActive(1);
        m_saved = GDInterface::GetCurrent();
        GDInterface::SetCurrent(&m_device2);
        // The layer loop depends on this mask: with bit 0x1 cleared, the layered material draws
        // with no texture at all, as the last part of the layer loop test shows.
        m_device2.ul_CurrentDrawMask = GDI_Cul_InitialDrawMask;
    }
    void TearDown() override {
        GDInterface::SetCurrent(m_saved);
        rmtest::RenderModelTest::TearDown();
    }
    // A file read as its type reads it, or null when refused.
    GRO_tdst_Struct_* Read(const MatWriter::Bytes& file) {
        // The bytes are kept in a member, so the last file read stays available after the call;
        // the cut multi-material check builds its shortened copy from it.
        m_file = file;
        char* begin = reinterpret_cast<char*>(m_file.data());
        // Tells the readers where the record stops, which is how a cut file can be refused instead
        // of being read past its end. It is set back to null after the read, so that no later read
        // is bounded by this buffer.
        GEO_SetRecordEnd(begin + m_file.size());
        // The first eight bytes are the header: the type in byte 0 and the version in bytes 4 to
        // 7. The type's own reader starts after them, so a file passed here must hold at least
        // eight bytes.
        char* cursor = begin + 8;
        uint32_t version = 0;
        std::memcpy(&version, begin + 4, 4);
        GRO_tdst_Struct_ header;
        // The header exists only to find the reader: initialising it with the type byte fills
        // header.i, and CreateFromBuffer is then called through that interface.
        GRO_Struct_Init(&header, static_cast<int32_t>(begin[0]));
        GRO_tdst_Struct_* read = header.i->CreateFromBuffer(&header, &cursor, nullptr, version);
        GEO_SetRecordEnd(nullptr);
        return read;
    }
    // Picks the arguments of the SetTextureBlending calls out of the recording, in call order.
    // Each string holds the texture, the layer flags, the motion word and one last value,
    // separated by commas.
    std::vector<std::string> Blendings() const {
        std::vector<std::string> out;
        for (const auto& c : m_device2.Calls())
            if (c.name == "SetTextureBlending") out.push_back(c.args);
        return out;
    }
    TexGenDevice m_device2;
    GDInterface* m_saved = nullptr;
    MatWriter::Bytes m_file;
};

// A plain cast without a type check, so it holds only for a struct already known to be a
// multi-texture material.
MAT_tdst_MultiTexture_* MT(GRO_tdst_Struct_* m) { return reinterpret_cast<MAT_tdst_MultiTexture_*>(m); }

TEST_F(Materials, OldFileFormsReadAsTheNewOnes) {
    struct Case {
        uint32_t version;
        uint32_t layerFlags;
        uint32_t blend, source, threshold;
        uint32_t constant;
    };
    // Version 4: old blend 3 reads 2 and the old colour-source field 9 reads
    // 7; version 5: the 6-bit threshold 63 reads 254 and 31 reads 125;
    // version 3 halves the constant colour.
    const Case cases[] = {
        {4, (3u << 16) | (9u << 12), 2, 7, 0, 0x00FFFFFFu},
        {5, (63u << 24) | (1u << 16), 1, 0, 254, 0x00FFFFFFu},
        {5, 31u << 24, 0, 0, 125, 0x00FFFFFFu},
        {3, 0, 0, 0, 0, 0x007F7F7Fu},
        {11, MatWriter::LayerFlags(9, 3, 1, 0x3), 9, 3, 0, 0x00FFFFFFu},
    };
    // Each case is written with one layer and a white constant colour. Only version 3 halves that
    // colour, each 0xFF channel giving 0x7F; the version 4 and 5 cases expect it back whole.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " flags 0x" << std::hex << c.layerFlags);
        MatWriter::MultiTexture m;
        m.version = c.version;
        m.constantColour = 0x00FFFFFF;
        MatWriter::Layer layer;
        layer.flags = c.layerFlags;
        layer.textureKey = 0x25000001;
        m.layers = {layer};
        // Both file forms must give the same material, so each case runs twice, with the same
        // expected values.
        for (Form form : {Form::Ordinary, Form::Binary}) {
            // The two globals choose how the readers take the bytes, so both must match the form
            // before Read is called.
            LOA_gb_SpeedMode = form == Form::Binary ? 1 : 0;
            BIG_gi_ReadMode = form == Form::Binary ? BIG_C_ReadModeBinary : 0;
            GRO_tdst_Struct_* read = Read(MatWriter::WriteMultiTexture(m, form));
            ASSERT_NE(read, nullptr);
            const MAT_tdst_MTLevel_* l = MT(read)->pst_FirstLevel;
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(MAT_ul_BlendMode(l->ul_LayerFlags), c.blend);
            EXPECT_EQ(MAT_ul_ColorSource(l->ul_LayerFlags), c.source);
            // The alpha threshold sits in the top byte of the motion word, whatever field the old
            // file kept it in: the old flags value 63 << 24 ends as 254 here.
            EXPECT_EQ(l->ul_MotionWord >> 24, c.threshold);
            EXPECT_EQ(MT(read)->ul_Diffuse, c.constant);
            const TEX_tdst_Data_* texture = TEX_pst_List_FindTexture(0x25000001);
            ASSERT_NE(texture, nullptr);
            // The file holds a key, but the layer keeps an index. Looking the key up in the list
            // and comparing with the entry's own index proves that the two name the same texture.
            EXPECT_EQ(l->s_TextureId, texture->w_Self) << "the key became the texture's list index";
            GRO_Release(read);
        }
    }
    // Both globals outlive the test, so they go back to the ordinary form for the tests that
    // follow.
    LOA_gb_SpeedMode = 0;
    BIG_gi_ReadMode = 0;
}

TEST_F(Materials, ACutRecordIsRefusedAndLeavesNothing) {
    MatWriter::MultiTexture m;
    m.layers.resize(2);
    const MatWriter::Bytes whole = MatWriter::WriteMultiTexture(m, Form::Ordinary);
    // Taken after the file is built and before any read, so the comparison below shows memory left
    // behind by the refused reads.
    const uint32_t before = BytesInUse();
    // The cuts fall four bytes after the eight-byte header, further in at byte 40, and one byte
    // before the end. The last one shows that even a record missing a single byte is refused, not
    // accepted with a partial layer.
    for (size_t cut : {size_t{12}, size_t{40}, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(Read(MatWriter::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut))), nullptr);
    }
    EXPECT_EQ(BytesInUse(), before);
    // A multi-material's keys wait in the reference ring; without one (as
    // here) every entry stays empty.
    GRO_tdst_Struct_* multi = Read(MatWriter::WriteMulti({1, 2, 3}));
    ASSERT_NE(multi, nullptr);
    // The count comes from the file and stays 3 although no entry was filled, so code walking the
    // sub-materials must expect null entries within the count.
    EXPECT_EQ(reinterpret_cast<MAT_tdst_Multi_*>(multi)->l_NumberOfSubMaterials, 3);
    EXPECT_EQ(MAT_pst_SubMaterial(multi, 1), nullptr);
    // m_file still holds the multi-material just read. The shortened copy is a separate temporary,
    // made before Read replaces m_file.
    EXPECT_EQ(Read(MatWriter::Bytes(m_file.begin(), m_file.end() - 1)), nullptr) << "a key cut short";
    GRO_Release(multi);
}

TEST_F(Materials, ValidatedMaskAndSubMaterialChoice) {
    // A null material has a mask value of its own, distinct from the one for a material that
    // exists but has no layers.
    EXPECT_EQ(MAT_GetValidityMASK(nullptr, -1, nullptr), MAT_Cul_VM_Null);
    MAT_tdst_MultiTexture_* plain = MAT_pst_CreateMultiTexture(nullptr);
    EXPECT_EQ(MAT_GetValidityMASK(&plain->st_Id, 0, nullptr), MAT_Cul_VM_NoLayer);

    MAT_tdst_MultiTexture_* blended = MAT_pst_CreateMultiTexture(nullptr);
    blended->pst_FirstLevel = MAT_pst_CreateLevel();
    // The arguments are the blend mode, the colour source, the texture coordinate source and the
    // low flag bits. Here that means blend 1, source 3 and coordinate source 3, the ramp, with no
    // low bits set.
    blended->pst_FirstLevel->ul_LayerFlags = MAT_ul_LayerFlags(1, 3, 3, 0);
    blended->pst_FirstLevel->ScaleSPeedPosU = blended->pst_FirstLevel->ScaleSPeedPosV = MAT_Cul_ScaleOne;
    MAT_Validate_Multitexture(blended);
    // The bit 0x10 is written twice because two causes set it, the vertex colours and blend 1. The
    // whole mask is therefore 0xF0, and removing only one of the two causes would not clear that
    // bit.
    EXPECT_EQ(blended->ul_ValidateMask, 0xC0u | 0x10u | 0x10u | 0x20u) << "transparent, vertex colours, blend 1, ramp";
    // Validation rewrites the layer: a U word holding scale 1 and nothing else becomes 0, which
    // marks the layer as having no UV animation. Code that reads the scale after validation has to
    // allow for that zero.
    EXPECT_EQ(blended->pst_FirstLevel->ScaleSPeedPosU, 0u) << "scale 1 and nothing else: no UV animation";
    EXPECT_EQ(MAT_IsMaterialTransparent(&blended->st_Id, 0, 0, nullptr), 1);

    MAT_tdst_Multi_* multi = MAT_pst_CreateMulti(nullptr);
    MAT_AllocMultiMaterial(reinterpret_cast<MAT_tdst_Material_*>(multi), 2);
    multi->dpst_SubMaterial[0] = reinterpret_cast<MAT_tdst_Material_*>(plain);
    multi->dpst_SubMaterial[1] = reinterpret_cast<MAT_tdst_Material_*>(blended);
    EXPECT_EQ(MAT_pst_SubMaterial(&multi->st_Id, 0), &plain->st_Id);
    // With two entries, index 7 is brought down to 1. This differs from the texture marking for a
    // mesh, tested further down, where an index out of range counts as the first sub-material.
    EXPECT_EQ(MAT_pst_SubMaterial(&multi->st_Id, 7), &blended->st_Id) << "past the count: the last";
    EXPECT_EQ(MAT_GetValidatedMask_MSM(&multi->st_Id, 5), blended->ul_ValidateMask);
    // The entries were assigned by hand, which counts no reference, so the counts are set here.
    // The test never releases the two sub-materials itself: it relies on the release of the
    // multi-material to drop them.
    plain->st_Id.ul_NbReferences = blended->st_Id.ul_NbReferences = 1;
    multi->st_Id.ul_NbReferences = 1;
    // Duplication copies every layer and marks the copies.
    GRO_tdst_Struct_* copy = MAT_DuplicateMaterial(&multi->st_Id);
    EXPECT_EQ(MAT_IsMaterialDuplicated(copy), 1);
    EXPECT_EQ(MAT_IsMaterialDuplicated(&multi->st_Id), 0);
    GRO_Release(copy);
    GRO_Release(&multi->st_Id);

    MAT_tdst_Multi_* empty = MAT_pst_CreateMulti(nullptr);
    // The rule of taking the last entry has none to take when the count is 0, so an empty
    // multi-material needs its own answer.
    EXPECT_EQ(MAT_pst_SubMaterial(&empty->st_Id, 0), nullptr) << "count 0 selects nothing";
    empty->st_Id.ul_NbReferences = 1;
    GRO_Release(&empty->st_Id);
}

// Three layers cover three cases: an ordinary texture, a texture with a sprite generator behind
// it, and a render target. The first is marked, the second is marked along with the generator's
// own texture, and the third marks nothing.
TEST_F(Materials, UsedTexturesIncludeASpriteGeneratorsOwn) {
    const int16_t plain = MAT_w_TakeTexture(0x25000011);
    auto* generator = static_cast<MAT_tdst_SpriteGen_*>(MAT_pst_SpriteGen_Load(0x25000012, nullptr, 0));
    generator->w_TextureIndex = MAT_w_TakeTexture(0x25000013);
    const int16_t sprites = MAT_w_TakeTexture(0x25000012);
    TEX_List_GetTexture(sprites)->uw_Flags |= TEX_Cuw_Flag_SpriteGen;
    TEX_List_GetTexture(sprites)->p_SpriteGen = generator;
    EXPECT_EQ(MAT_w_TakeTexture(0xFFFFFFFFu), -1) << "no texture: no entry";
    EXPECT_EQ(MAT_w_TakeTexture(0), -1);

    MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture(nullptr);
    MAT_tdst_MTLevel_* layers[3] = {MAT_pst_CreateLevel(), MAT_pst_CreateLevel(), MAT_pst_CreateLevel()};
    m->pst_FirstLevel = layers[0];
    layers[0]->pst_NextLevel = layers[1];
    layers[1]->pst_NextLevel = layers[2];
    layers[0]->s_TextureId = plain;
    layers[1]->s_TextureId = sprites;
    layers[2]->s_TextureId = 7;  // a render target's word: not a list index
    // This flag alone tells the marking that the 7 above is not a list index. Without it, entry 7
    // of the texture list would be marked as used.
    layers[2]->ul_Flags = MAT_Cul_XFlag_RenderTarget;
    MAT_tdst_Multi_* multi = MAT_pst_CreateMulti(nullptr);
    MAT_AllocMultiMaterial(reinterpret_cast<MAT_tdst_Material_*>(multi), 1);
    multi->dpst_SubMaterial[0] = reinterpret_cast<MAT_tdst_Material_*>(m);
    std::vector<char> used(TEX_Cul_MaxTextures, 0);
    // With no mesh there are no elements to narrow the choice, so the multi-material's
    // sub-materials are searched as a whole.
    GEO_GetTexturesUsed(nullptr, used.data(), &multi->st_Id);
    std::vector<int> marked;
    for (size_t i = 0; i < used.size(); ++i)
        if (used[i] != 0) marked.push_back(static_cast<int>(i));
    std::vector<int> expected = {plain, sprites, generator->w_TextureIndex};
    // The marks are gathered by rising index, while the list may hand out indexes in a different
    // order, so the expected ones are sorted before comparing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(marked, expected);
    // The layers hold the references of the first two: released with them.
    TEX_List_GetTexture(sprites)->p_SpriteGen = nullptr;
    m->st_Id.ul_NbReferences = multi->st_Id.ul_NbReferences = 1;
    GRO_Release(&multi->st_Id);
}

// A mesh marks only the sub-materials its elements draw with; an index out
// of the multi-material's range draws with the first.
TEST_F(Materials, AMeshMarksTheSubMaterialsItsElementsUse) {
    const int16_t textures[3] = {MAT_w_TakeTexture(0x25000031), MAT_w_TakeTexture(0x25000032),
                                 MAT_w_TakeTexture(0x25000033)};
    MAT_tdst_Multi_* multi = MAT_pst_CreateMulti(nullptr);
    MAT_AllocMultiMaterial(reinterpret_cast<MAT_tdst_Material_*>(multi), 3);
    for (int i = 0; i < 3; ++i) {
        MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture(nullptr);
        m->pst_FirstLevel = MAT_pst_CreateLevel();
        m->pst_FirstLevel->s_TextureId = textures[i];
        m->st_Id.ul_NbReferences = 1;
        multi->dpst_SubMaterial[i] = reinterpret_cast<MAT_tdst_Material_*>(m);
    }
    GEO_tdst_Object_* mesh = GEO_pst_Create(0, 0, 3, 0, 0, 0, 1);
    // Three elements against three sub-materials: 2 is in range, while 7 and -1 lie past either
    // end and both fall back to 0. Textures 0 and 2 are marked, and texture 1 stays clear.
    const int16_t ids[3] = {2, 7, -1};
    for (int e = 0; e < 3; ++e) mesh->dst_Element[e].l_MaterialId = ids[e];

    // The marked list holds positions in the local textures array, not list indexes; the loop
    // translates them. A null mesh means that no elements are known, and a single material ignores
    // the element ids because there is nothing to choose between.
    struct Case {
        const char* why;
        GRO_tdst_Struct_* mesh;
        uint32_t flags;
        GRO_tdst_Struct_* material;
        std::vector<int> marked;  // indexes into textures
    } cases[] = {
        {"the elements' sub-materials, 7 and -1 giving the first", &mesh->st_Id, 0, &multi->st_Id, {0, 2}},
        {"a mesh asking for all of them", &mesh->st_Id, GEO_Cul_Flag_AllSubMaterials, &multi->st_Id, {0, 1, 2}},
        {"no mesh", nullptr, 0, &multi->st_Id, {0, 1, 2}},
        {"a single material as a whole", &mesh->st_Id, 0, &multi->dpst_SubMaterial[1]->st_Id, {1}},
        {"no material", &mesh->st_Id, 0, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        mesh->ul_Flags = c.flags;
        // A fresh zeroed array for each case, because marks left by an earlier case would
        // otherwise be counted in the next one.
        std::vector<char> used(TEX_Cul_MaxTextures, 0);
        GEO_GetTexturesUsed(c.mesh, used.data(), c.material);
        std::vector<int> expected, marked;
        for (int i : c.marked) expected.push_back(textures[i]);
        std::sort(expected.begin(), expected.end());
        for (size_t i = 0; i < used.size(); ++i)
            if (used[i] != 0) marked.push_back(static_cast<int>(i));
        EXPECT_EQ(marked, expected);
    }
    mesh->ul_Flags = 0;
    GEO_Free(&mesh->st_Id);
    multi->st_Id.ul_NbReferences = 1;
    GRO_Release(&multi->st_Id);
}

// A character's bones are not in its world's table: the world's used
// textures reach them through the character's skeleton, and the
// alternative visuals of each bone's group too.
TEST_F(Materials, UsedTexturesReachACharactersBonesAndTheirAlternativeVisuals) {
    // The critical sections are shared by the process. The test starts them only if nobody has,
    // and shuts down only what it started.
    const bool ownSections = !CriticalSections::IsInitialized();
    if (ownSections) CriticalSections::Initialize();
    WOR_tdst_World_* world = WOR_pst_World_Create();
    WOR_World_InitTables(world, 16);
    GEO_tdst_Object_* mesh = GEO_pst_Create(0, 0, 1, 0, 0, 0, 1);
    const int16_t skin = MAT_w_TakeTexture(0x25000021), spare = MAT_w_TakeTexture(0x25000022);
    std::vector<MAT_tdst_MultiTexture_*> materials;
    std::vector<OBJ_tdst_GameObject_*> objects;
    // Makes an object with a visual whose material has one layer with the given texture. The mesh
    // is shared by the objects, and both the object and its material are noted for the clean-up at
    // the end.
    const auto wearing = [&](int16_t texture) {
        MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture(nullptr);
        m->pst_FirstLevel = MAT_pst_CreateLevel();
        m->pst_FirstLevel->s_TextureId = texture;
        materials.push_back(m);
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        o->pst_Base->pst_Visu->pst_Object = &mesh->st_Id;
        o->pst_Base->pst_Visu->pst_Material = &m->st_Id;
        objects.push_back(o);
        return o;
    };
    // The character has animation data but no visual, so it contributes no texture of its own. Any
    // mark found must have come through its skeleton.
    OBJ_tdst_GameObject_* character = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Anims);
    OBJ_tdst_GameObject_* bone = wearing(skin);
    OBJ_tdst_Group_* skeleton = GRP_pst_CreateNewGroup();
    OBJ_AddInGroup(skeleton, bone);
    character->pst_Base->pst_GameObjectAnim->pst_SkeletonGroup = skeleton;
    OBJ_tdst_Group_* alternatives = GRP_pst_CreateNewGroup();
    OBJ_AddInGroup(alternatives, wearing(spare));
    // The extended part has to exist before its group can be set on the next line, so the identity
    // flags are changed through this call. The group flag is raised only once the pointer is in
    // place.
    OBJ_ChangeIdentityFlags(bone, bone->ul_IdentityFlags | OBJ_C_IdentityFlag_ExtendedObject, bone->ul_IdentityFlags);
    bone->pst_Extended->pst_Group = alternatives;
    bone->ul_IdentityFlags |= OBJ_C_IdentityFlag_Group;
    // The character is the only object entered in the world's table. The bone and the alternative
    // visual are reached by following pointers: character, skeleton group, bone, then the bone's
    // own group.
    TAB_PFtable_AddElemWithDataAndResize(&world->st_AllWorldObjects, character, character->ul_IdentityFlags);

    // No buffer is passed in, so the one returned belongs to the caller and is freed below.
    char* used = MAT_pc_GetAllUsedTextureIndex(nullptr, TEX_Cul_MaxTextures, world);
    EXPECT_EQ(used[skin], 1);
    EXPECT_EQ(used[spare], 1);
    _MEM_Free(used);

    // The test frees the groups, the mesh and the materials itself, so the objects let go of them
    // first. Deleting the objects then cannot reach them through these pointers.
    character->pst_Base->pst_GameObjectAnim->pst_SkeletonGroup = nullptr;
    bone->pst_Extended->pst_Group = nullptr;
    bone->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Group;
    for (OBJ_tdst_GameObject_* o : objects) {
        o->pst_Base->pst_Visu->pst_Object = nullptr;
        o->pst_Base->pst_Visu->pst_Material = nullptr;
    }
    // The world's table is closed while the objects it lists are still alive; they are deleted
    // only afterwards.
    WOR_World_CloseTables(world);
    _MEM_Free(world);
    for (OBJ_tdst_GameObject_* o : objects) OBJ_GameObject_Delete(o, 0);
    OBJ_GameObject_Delete(character, 0);
    OBJ_FreeGroup(skeleton);
    OBJ_FreeGroup(alternatives);
    for (MAT_tdst_MultiTexture_* m : materials) GRO_Release(&m->st_Id);
    GRO_Release(&mesh->st_Id);
    if (ownSections) CriticalSections::Shutdown();
}

// A texture no world of a reclaim uses leaves the device; one a world
// wears, one marked never to be reclaimed and the raw texture a worn
// palette-bound texture draws through stay. A purge over two worlds keeps
// what either wears.
TEST_F(Materials, ReclaimUnloadsTheTexturesNoWorldUses) {
    const bool ownSections = !CriticalSections::IsInitialized();
    if (ownSections) CriticalSections::Initialize();
    GEO_tdst_Object_* mesh = GEO_pst_Create(0, 0, 1, 0, 0, 0, 1);
    const int16_t worn = MAT_w_TakeTexture(0x25000031), other = MAT_w_TakeTexture(0x25000032),
                  unused = MAT_w_TakeTexture(0x25000033), pinned = MAT_w_TakeTexture(0x25000034),
                  raw = MAT_w_TakeTexture(0x25000035);
    TEX_tdst_Data_* wornEntry = TEX_List_GetTexture(worn);
    // The flag and the second index form the only link to the raw texture: no layer names it. It
    // can stay loaded only if the reclaim follows this index from the worn texture.
    wornEntry->uw_Flags |= TEX_Cuw_Flag_PaletteBound;
    wornEntry->w_Index2 = raw;
    TEX_List_GetTexture(pinned)->ul_State |= TEX_Cul_State_NeverReclaimed;
    std::vector<MAT_tdst_MultiTexture_*> materials;
    std::vector<OBJ_tdst_GameObject_*> objects;
    std::vector<WOR_tdst_World_*> worlds;
    // Builds a world with a single object wearing the given texture. The worlds are stored in call
    // order, so the first one wears worn and the second wears other.
    const auto worldWearing = [&](int16_t texture) {
        WOR_tdst_World_* world = WOR_pst_World_Create();
        WOR_World_InitTables(world, 16);
        MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture(nullptr);
        m->pst_FirstLevel = MAT_pst_CreateLevel();
        m->pst_FirstLevel->s_TextureId = texture;
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        o->pst_Base->pst_Visu->pst_Object = &mesh->st_Id;
        o->pst_Base->pst_Visu->pst_Material = &m->st_Id;
        TAB_PFtable_AddElemWithDataAndResize(&world->st_AllWorldObjects, o, o->ul_IdentityFlags);
        materials.push_back(m);
        objects.push_back(o);
        worlds.push_back(world);
    };
    worldWearing(worn);
    worldWearing(other);
    // A reclaim takes textures off the device, so all five are marked as loaded again before each
    // case. Otherwise the second case would begin with what the first had already removed.
    const auto loadAll = [&] {
        for (int16_t t : {worn, other, unused, pinned, raw}) TEX_List_SetTextureHWLoaded(t);
    };
    const auto loaded = [](int16_t t) { return (TEX_List_GetTexture(t)->ul_State & TEX_Cul_State_HWLoaded) != 0; };
    // The worlds field says how many worlds are passed, counted from the front of the list. With
    // 1, other is worn only by a world left out of the call, so it goes; with 2 it stays.
    struct Case {
        const char* what;
        uint32_t worlds;
        bool worn, other, unused, pinned, raw;
    };
    const Case cases[] = {
        {"the reclaim after a load: one world", 1, true, false, false, true, true},
        {"the purge after a switch: every world held", 2, true, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loadAll();
        GDI_ReclaimUnusedTextures(worlds.data(), c.worlds);
        EXPECT_EQ(loaded(worn), c.worn);
        EXPECT_EQ(loaded(other), c.other);
        EXPECT_EQ(loaded(unused), c.unused);
        EXPECT_EQ(loaded(pinned), c.pinned);
        EXPECT_EQ(loaded(raw), c.raw);
    }

    // The entry is turned back into a plain texture before its material is released, so the link
    // to the raw texture does not outlive the test.
    wornEntry->uw_Flags &= static_cast<uint16_t>(~TEX_Cuw_Flag_PaletteBound);
    wornEntry->w_Index2 = TEX_Cw_None;
    for (OBJ_tdst_GameObject_* o : objects) {
        o->pst_Base->pst_Visu->pst_Object = nullptr;
        o->pst_Base->pst_Visu->pst_Material = nullptr;
    }
    for (WOR_tdst_World_* world : worlds) {
        WOR_World_CloseTables(world);
        _MEM_Free(world);
    }
    for (OBJ_tdst_GameObject_* o : objects) OBJ_GameObject_Delete(o, 0);
    for (MAT_tdst_MultiTexture_* m : materials) GRO_Release(&m->st_Id);
    GRO_Release(&mesh->st_Id);
    if (ownSections) CriticalSections::Shutdown();
}

TEST_F(Materials, LayerLoopTwoPassesOffLayersAndOverrides) {
    GEO_tdst_Object_* mesh = GEO_pst_Create(0, 0, 1, 0, 0, 0, 1);
    GEO_tdst_ElementIndexedTriangles_& element = mesh->dst_Element[0];
    MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture(nullptr);
    MAT_tdst_MTLevel_* a = MAT_pst_CreateLevel();
    MAT_tdst_MTLevel_* off = MAT_pst_CreateLevel();
    MAT_tdst_MTLevel_* c = MAT_pst_CreateLevel();
    m->pst_FirstLevel = a;
    a->pst_NextLevel = off;
    off->pst_NextLevel = c;
    // The index 3 is only a number to recognise in the recorded calls. No texture was taken for
    // it, which is why it is set to -1 before the release at the end.
    a->s_TextureId = 3;
    a->ul_LayerFlags = MAT_ul_LayerFlags(1, 4, 0, MAT_Cul_LF_TwoPass | MAT_Cul_LF_AlphaTest | 0x3);
    // The top byte is the alpha threshold, 0x40 or 64. The other layer leaves its word at zero, so
    // the recorded third value also shows which layer a call came from.
    a->ul_MotionWord = 0x40000000;
    off->ul_LayerFlags = MAT_Cul_LF_Off;
    c->ul_LayerFlags = MAT_ul_LayerFlags(4, 4, 0, 0x3);
    c->ScaleSPeedPosU = 0x3F800002;  // scale 1 with a position: animated
    c->ScaleSPeedPosV = MAT_Cul_ScaleOne;
    m->st_Id.ul_NbReferences = 1;
    m_device2.ul_LayerOverrideFlags = 0x1;
    m_device2.af_LayerUVOffset[2][0] = 0.25f;  // the third layer: the one off still counts
    // This offset belongs to the switched-off layer. If layers were counted only when drawn, the
    // last layer would take this 0.5 instead of its own 0.25.
    m_device2.af_LayerUVOffset[1][0] = 0.5f;

    MAT_DrawIndexedTriangle(mesh, &m->st_Id, &element);
    const std::vector<std::string> expected = {
        "3,0x00018153,0x40000000,0",   // first pass: no colour write
        "3,0x00018303,0x40000000,0",   // second: colour, no depth write, no alpha test
        "4294967295,0x00048003,0x00000000,0",
        "4294967295,0x00000007,0x00000000,0",  // back to no texture, opaque
    };
    // Between the two passes the low flags go from 0x153 to 0x303: bits 0x10 and 0x40 are dropped
    // and 0x200, no depth write, is added. The value 4294967295 is texture index -1 printed as an
    // unsigned number.
    EXPECT_EQ(Blendings(), expected);
    // Two draws for the two-pass layer, none for the one switched off and one for the last. The
    // fourth blending call only restores the state, so no draw follows it.
    EXPECT_EQ(m_device2.Count("DrawIndexedTriangles"), 3u);
    ASSERT_EQ(m_device2.matrices.size(), 2u);
    EXPECT_NEAR(m_device2.matrices[1].T.x, 0.25f, 1e-6f) << "the override of layer index 2";
    EXPECT_EQ(m_device2.w_CurrentLayer, 0);

    // An override material other than the shadow's: only materials with
    // flag 0x80 draw, and with the override's layers.
    MAT_tdst_MultiTexture_* override = MAT_pst_CreateMultiTexture(nullptr);
    override->pst_FirstLevel = MAT_pst_CreateLevel();
    override->pst_FirstLevel->s_TextureId = 9;
    override->st_Id.ul_NbReferences = 1;
    m_device2.pst_OverrideMaterial = &override->st_Id;
    m_device2.ClearCalls();
    MAT_DrawIndexedTriangle(mesh, &m->st_Id, &element);
    // The material does not carry the flag yet, so with an override in place it draws nothing at
    // all, rather than falling back to its own layers.
    EXPECT_EQ(m_device2.Count("DrawIndexedTriangles"), 0u);
    m->ul_Flags |= MAT_Cul_Flag_UnderOverride;
    MAT_DrawIndexedTriangle(mesh, &m->st_Id, &element);
    // One draw, because the override has a single layer; the material's own layers would have
    // given three. The texture index 9 in the first blending call confirms whose layer it was.
    ASSERT_EQ(m_device2.Count("DrawIndexedTriangles"), 1u);
    EXPECT_EQ(Blendings().front(), "9,0x00000000,0x00000000,0");
    m_device2.pst_OverrideMaterial = nullptr;

    // The draw mask without 0x1: the plain road, one draw.
    m_device2.ClearCalls();
    m_device2.ul_CurrentDrawMask &= ~1u;
    MAT_DrawIndexedTriangle(mesh, &m->st_Id, &element);
    // Both strings are the untextured opaque state, once before the draw and once as the restore
    // after it. Texture 3 appears nowhere, so the material's layers are not consulted on this
    // road.
    EXPECT_EQ(Blendings(), (std::vector<std::string>{"4294967295,0x00000007,0x00000000,0",
                                                     "4294967295,0x00000007,0x00000000,0"}));
    // The layers name no real texture: nothing to release.
    a->s_TextureId = -1;
    override->pst_FirstLevel->s_TextureId = -1;
    GRO_Release(&override->st_Id);
    GRO_Release(&m->st_Id);
    GEO_Free(&mesh->st_Id);
}

TEST_F(Materials, UVAnimationStepsOncePerDeviceFrame) {
    CriticalSections::Initialize();
    // The clock is never handed to the UV code, which has to find the frame time by itself. It is
    // created after the critical sections and deleted before they are shut down.
    auto* clock = new CTimeManager();
    clock->SetDT(0.25f);
    rmtest::FakeObject& object = MakeObject({0, 0, 0});
    m_device2.pst_CurrentGameObject = object.Object();
    MAT_tdst_MTLevel_ strip{};
    strip.ul_LayerFlags = MAT_Cul_LF_Strip;
    MAT_SetPos(&strip.ScaleSPeedPosU, 0.04f);  // four frames along U
    strip.ul_MotionWord = 4;                   // a 0.4 s cycle: 0.1 s a frame
    MAT_tdst_MTLevel_ scroll{};
    scroll.ul_LayerFlags = MAT_Cul_LF_ScrollU;
    scroll.ScaleSPeedPosU = MAT_Cul_ScaleOne;
    MAT_SetSpeed(&scroll.ScaleSPeedPosU, 0.5f);  // half a texture a second
    scroll.ScaleSPeedPosV = MAT_Cul_ScaleOne;
    // The values are the U offsets expected after each draw. The strip moves 0.25 / 0.1 = 2.5
    // frames, of which two whole ones count: 0 to 2 gives 0.5, then 4 wraps to 0, then 2 again.
    // The lost half frame is not carried over. The scroll adds 0.5 * 0.25 = 0.125 each time.
    struct Step {
        uint32_t frame;
        float stripU, scrollU;
    };
    // Frame 1 twice: the second draw in a frame moves nothing.
    const Step steps[] = {{1, 0.5f, 0.125f}, {1, 0.5f, 0.125f}, {2, 0.0f, 0.25f}, {3, 0.5f, 0.375f}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.frame);
        // Both layers are drawn under the same frame number and both must move, so having stepped
        // is remembered for each layer, not once for the device. The two layers live outside the
        // loop because their words carry the position from one step to the next.
        m_device2.ul_FrameCounter = s.frame;
        MAT_tdst_Decompressed_UVMatrix_ out{};
        MAT_VUDecompress(&strip, &out, 1);
        EXPECT_FLOAT_EQ(out.AddU, s.stripU);
        MAT_VUDecompress(&scroll, &out, 1);
        EXPECT_FLOAT_EQ(out.AddU, s.scrollU);
    }

    // Stepped rotation k = 4: a quarter turn.
    MAT_tdst_MTLevel_ turned{};
    turned.ScaleSPeedPosU = MAT_Cul_ScaleOne;
    turned.ScaleSPeedPosV = MAT_Cul_ScaleOne;
    MAT_SetRotation(&turned.ScaleSPeedPosU, &turned.ScaleSPeedPosV, 0.25f);
    // Starting from the identity leaves the rotation alone in the result: cosine on UU and VV,
    // minus sine on UV, sine on VU. A quarter turn gives 0, -1, 1 and 0.
    MAT_tdst_Decompressed_UVMatrix_ out{1, 0, 0, 1, 0, 0};
    MAT_ComputeRotationMatrix(&turned, &out);
    EXPECT_NEAR(out.UU, 0.0f, 1e-6f);
    EXPECT_NEAR(out.UV, -1.0f, 1e-6f);
    EXPECT_NEAR(out.VU, 1.0f, 1e-6f);
    EXPECT_NEAR(out.VV, 0.0f, 1e-6f);
    // k = 2, an eighth turn: the step's bits are not all in one word.
    MAT_SetRotation(&turned.ScaleSPeedPosU, &turned.ScaleSPeedPosV, 0.125f);
    // Back to the identity, so that the eighth turn is not measured on top of the quarter turn
    // before it. Sine and cosine are then both the square root of one half, about 0.707.
    out = {1, 0, 0, 1, 0, 0};
    MAT_ComputeRotationMatrix(&turned, &out);
    const float half = std::sqrt(0.5f);
    EXPECT_NEAR(out.UU, half, 1e-6f);
    EXPECT_NEAR(out.UV, -half, 1e-6f);
    EXPECT_NEAR(out.VU, half, 1e-6f);
    EXPECT_NEAR(out.VV, half, 1e-6f);
    m_device2.pst_CurrentGameObject = nullptr;
    delete clock;
    CriticalSections::Shutdown();
}

}  // namespace

namespace {

float g_bv[12];
// Stands in for the object access hook and returns the same array whatever object is asked about,
// so a test chooses the volume's vector by filling g_bv.
const float* BV(const OBJ_tdst_GameObject_*) { return g_bv; }
// A quarter turn about z: x goes to y, y to -x.
void QuarterTurn(MATH_tdst_Matrix_* m) {
    // Only the three axis rows are written. The translation is left as it was, so an object turned
    // this way keeps its place.
    m->Ix = 0, m->Iy = 1, m->Iz = 0;
    m->Jx = -1, m->Jy = 0, m->Jz = 0;
    m->Kx = 0, m->Ky = 0, m->Kz = 1;
}

// The cartoon ramp: the bounding-volume vector seen from the camera sets the
// ramp's column; under a light (mode 13) the first column follows the
// direction toward the light, turned with the object, and the light's colour
// goes to the constant colour; without a light the mesh's UVs are used.
TEST_F(Materials, CartoonRampFollowsTheVolumeAndTheFirstLight) {
    GRO_g_ObjectAccess.pfn_GetBV = &BV;
    // The vector is two units long on purpose: the expected ramp below holds -1, not -2, so only
    // its direction may count.
    g_bv[0] = 2, g_bv[1] = 0, g_bv[2] = 0;
    QuarterTurn(&m_device2.st_Camera.st_Matrix);  // the volume's x becomes +y seen from the camera
    rmtest::FakeObject& dancer = MakeObject({1, 0, 0});
    QuarterTurn(&dancer.global);
    m_device2.pst_CurrentGameObject = dancer.Object();

    MAT_ComputeTexGen(3, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(m_device2.matrices.size(), 1u);
    MATH_tdst_Matrix_ ramp{};
    ramp.Iy = 0, ramp.Jy = -1, ramp.Ky = 0;  // (0, -d, 0) columns with d = (0, 1, 0)
    ramp.T = {0, 1, 1};
    EXPECT_TRUE(rmtest::MatrixNear(m_device2.matrices[0], ramp));
    // The first recorded argument is the coordinate source, 2 for the normals and 0 for the mesh's
    // UVs. The comma is part of the comparison, so a longer number starting with the same digit
    // would not pass.
    EXPECT_EQ(m_device2.Calls().back().args.substr(0, 2), "2,") << "shaded from the normals";

    // Without a light, mode 13 takes the mesh's UVs.
    MAT_ComputeTexGen(13, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(m_device2.Calls().back().args.substr(0, 2), "0,");

    // The second row is the lamp's J axis, along which a directional light shines; the direction
    // toward it is the opposite, and its position of 9, 9, 9 must not matter. For an omni light
    // the position decides: 1, 0, 3 less the dancer's 1, 0, 0 is 0, 0, 3, which has the unit
    // direction 0, 0, 1.
    struct Case {
        const char* name;
        uint32_t type;
        MATH_tdst_Vector_ lightAt;
        MATH_tdst_Vector_ secondRow;
        MATH_tdst_Vector_ towardLight;  // l, worked out by hand
    };
    const Case cases[] = {
        {"directional along -z: toward it is +z", LIGHT_Cul_Direct, {9, 9, 9}, {0, 0, -1}, {0, 0, 1}},
        {"omni three above the dancer", LIGHT_Cul_Omni, {1, 0, 3}, {0, 1, 0}, {0, 0, 1}},
        {"omni along +x of the dancer", LIGHT_Cul_Omni, {5, 0, 0}, {0, 1, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rmtest::FakeObject& lamp = MakeObject(c.lightAt);
        lamp.global.Jx = c.secondRow.x, lamp.global.Jy = c.secondRow.y, lamp.global.Jz = c.secondRow.z;
        LIGHT_tdst_Light_* light = LIGHT_pst_Create();
        // Only the type bits are replaced; the other flags keep the values the light was created
        // with.
        light->ul_Flags = (light->ul_Flags & ~LIGHT_Cul_TypeMask) | c.type;
        light->st_Id.ul_NbReferences = 1;
        m_device2.pst_FirstLight = light;
        m_device2.pst_FirstLightObject = lamp.Object();
        // The recording and the matrices are emptied together, so the counts and the last call
        // below belong to this case alone.
        m_device2.ClearCalls();
        m_device2.matrices.clear();
        MAT_ComputeTexGen(13, nullptr, nullptr, 0, nullptr);
        ASSERT_EQ(m_device2.matrices.size(), 1u);
        // C = the ramp with its first column -l; A = (quarter turn) x C:
        // row I of A is C's row J, row J is minus C's row I, row K is C's K.
        const MATH_tdst_Vector_& l = c.towardLight;
        MATH_tdst_Matrix_ expected{};
        // For the lamp along +x, l is 1, 0, 0: the first column of C is -1, 0, 0, and the quarter
        // turn moves that entry into row J with its sign changed, so Jx is 1. For the two cases
        // with l along +z, the only entry in the first column is Kx, at -1.
        expected.Ix = -l.y, expected.Iy = -1, expected.Iz = 0;
        expected.Jx = l.x, expected.Jy = 0, expected.Jz = 0;
        expected.Kx = -l.z, expected.Ky = 0, expected.Kz = 0;
        expected.T = {0, 1, 1};
        EXPECT_TRUE(rmtest::MatrixNear(m_device2.matrices[0], expected));
        const auto& calls = m_device2.Calls();
        // The colour change may come anywhere among the calls, so only its presence is checked.
        // The texture coordinate call, on the other hand, must be the last one.
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& call) {
            return call.name == "ChangeLightColorForCartoon";
        }));
        EXPECT_EQ(calls.back().args.substr(0, 2), "2,");
        // The device's pointer is cleared before the light is released, so the device never points
        // at a freed light.
        m_device2.pst_FirstLight = nullptr;
        GRO_Release(&light->st_Id);
    }
}

// The manifest's layer words: the low bits keep no depth write (0x200) and
// the layer's own alpha (0x400) but never the engine's off bit (0x800);
// alpha= is the byte the draw reads as the layer alpha; faulty values are
// refused.
TEST(MaterialManifest, ALayersAlphaByteAndBitsAreWritten) {
    MatWriter::Look look;
    std::string error;
    ASSERT_TRUE(MatWriter::ParseLooks("material 0x26000002\n"
                                      "layer 0x26000002 blend=6 source=4 bits=0xE03 alpha=70\n",
                                      &look, &error))
        << error;
    // The sizes are asserted, not just expected, because the lines that follow index into both
    // lists.
    ASSERT_EQ(look.materials.size(), 1u);
    ASSERT_EQ(look.materials[0].second.layers.size(), 1u);
    const MatWriter::Layer& layer = look.materials[0].second.layers[0];
    // The manifest asks for 0xE03, which is 0x800, 0x400, 0x200 and 0x3 together. Dropping 0x800
    // leaves 0x603. The mask keeps the comparison to the low twelve bits, since the colour source
    // and the blend mode sit above them.
    EXPECT_EQ(layer.flags & 0xFFFu, 0x603u);
    EXPECT_EQ(MAT_ul_BlendMode(layer.flags), 6u);
    EXPECT_EQ(MAT_ul_ColorSource(layer.flags), 4u);
    // The alpha goes into the second byte of the extended flags, so 70 becomes 0x4600, with the
    // byte below it left at zero.
    EXPECT_EQ(layer.extendedFlags, 70u << 8);
    // The value 256 is the first that no longer fits in a byte, and x is not a number. Both must
    // fail the parse rather than be wrapped or read as zero.
    for (const char* bad : {"layer 0x1 alpha=256\n", "layer 0x1 alpha=x\n"}) {
        SCOPED_TRACE(bad);
        MatWriter::Look other;
        // The material line comes first so that the layer has a material to belong to, which
        // leaves the alpha value as the thing being tested.
        EXPECT_FALSE(MatWriter::ParseLooks(std::string("material 0x1\n") + bad, &other, &error));
    }
}

}  // namespace
