// The animation record's own fields through creation, copy,
// re-initialisation and release; a skeleton put aside for a temporary one;
// stored bone visuals handed to their bones after loading; a bone's own
// visual words across a change of visual.
#include <cstring>

#include "engine/anim/tests/ani_test_support.h"
#include "engine/world/object/tests/resource_counts.h"
#include "engine/base/keyref/loa.h"
#include "render/model/gro.h"
#include "render/model/light.h"

namespace anitest {
namespace {

// A group of n fresh bone objects set up for the owner, held once.
OBJ_tdst_Group_* MakeSkeleton(uint32_t n, OBJ_tdst_GameObject_* owner) {
    OBJ_tdst_Group_* group = GRP_pst_CreateNewGroup();
    for (uint32_t i = 0; i < n; ++i) {
        OBJ_tdst_GameObject_* bone = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Hierarchy);
        MATH_SetIdentityMatrix(bone->pst_GlobalMatrix);
        OBJ_AddInGroup(group, bone);
    }
    group->l_NbUsers = 1;
    ANI_InitSkeleton(group, owner);
    return group;
}

ANI_tdst_SkeletonInfo_* MakeInfo(uint32_t users) {
    auto* info = static_cast<ANI_tdst_SkeletonInfoRecord_*>(_MEM_p_Alloc(sizeof(ANI_tdst_SkeletonInfoRecord_), "test"));
    std::memset(info, 0, sizeof *info);
    info->ul_RefCount = users;
    return &info->st_Info;
}

uint32_t Users(ANI_tdst_SkeletonInfo_* info) { return reinterpret_cast<ANI_tdst_SkeletonInfoRecord_*>(info)->ul_RefCount; }

TEST_F(AniTest, TheRecordsOwnFieldsThroughCopyReinitialisationAndRelease) {
    Rig rig = MakeRig(1);
    ANI_st_GameObjectAnim* rec = rig.record;
    EXPECT_EQ(rec->uc_VisuFlags, ANI_C_VisuFresh);
    EXPECT_EQ(rec->uc_Canal, 0);
    EXPECT_EQ(rec->pst_LightMix, nullptr);

    int word1 = 0, word2 = 0;
    const int32_t handlesBefore = LOA_g_HandleManager.GetUsedCount();
    rec->uc_Canal = 7;
    rec->p_VisuData1 = &word1;
    rec->p_VisuData2 = &word2;
    rec->h_Handle1 = LOA_g_HandleManager.GetHandleForPtr(rig.owner, 0);
    rec->h_Handle2 = LOA_g_HandleManager.GetHandleForPtr(rig.bones[0], 0);
    ASSERT_EQ(LOA_g_HandleManager.GetUsedCount(), handlesBefore + 2);
    // Released with the record (a mix left behind shows as a leak).
    rec->pst_LightMix = static_cast<LIGHT_tdst_LightMixInfo_*>(_MEM_p_Alloc(sizeof(LIGHT_tdst_LightMixInfo_), "test"));
    ASSERT_NE(rec->pst_LightMix, nullptr);
    *rec->pst_LightMix = LIGHT_tdst_LightMixInfo_{};  // an empty mix: releasing it releases no light

    Rig other = MakeRig(1);
    ANI_st_GameObjectAnim* copy = ANI_pst_DuplicateGameObjectAnim(nullptr, other.owner, rig.owner);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->uc_Canal, 255);
    EXPECT_EQ(copy->pst_LightMix, nullptr) << "the mix is the source's alone";
    EXPECT_EQ(copy->p_VisuData1, nullptr);
    EXPECT_EQ(copy->p_VisuData2, &word2);
    EXPECT_EQ(copy->h_Handle1, nullptr);
    EXPECT_EQ(copy->h_Handle2, nullptr);
    _MEM_Free(copy);

    struct Case {
        const char* why;
        uint8_t visuFlags;
        uint8_t flagsAfter;
        bool firstWordKept;
    } const cases[] = {
        {"without 0x08 the words stay", 0x00, 0x00, true},
        {"0x08 forgets the first word and marks the visual fresh", ANI_C_VisuResetData,
         ANI_C_VisuResetData | ANI_C_VisuFresh, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        rec->uc_Canal = 7;
        rec->uc_VisuFlags = c.visuFlags;
        rec->p_VisuData1 = &word1;
        ANI_Reinit(rig.owner);
        EXPECT_EQ(rec->uc_Canal, 255);
        EXPECT_EQ(rec->uc_VisuFlags, c.flagsAfter);
        EXPECT_EQ(rec->p_VisuData1, c.firstWordKept ? &word1 : nullptr);
        EXPECT_EQ(rec->p_VisuData2, &word2);
    }

    OBJ_GameObject_Delete(rig.owner, 0);
    m_rigs.erase(std::find(m_rigs.begin(), m_rigs.end(), rig.owner));
    EXPECT_EQ(LOA_g_HandleManager.GetUsedCount(), handlesBefore);
}

// A temporary skeleton and skeleton information stand in the record's own,
// each holding the count the record held; re-initialisation gives the own
// back and drops the temporary; a release drops both.
TEST_F(AniTest, ASkeletonPutAsideComesBackAtReinitialisationAndBothGoAtRelease) {
    Rig rig = MakeRig(2);
    ANI_st_GameObjectAnim* rec = rig.record;
    OBJ_tdst_Group_* own = rec->pst_SkeletonGroup;
    ANI_tdst_SkeletonInfo_* ownInfo = MakeInfo(1);
    rec->pst_SkeletonInfo = ownInfo;

    OBJ_tdst_Group_* temporary = MakeSkeleton(3, rig.owner);
    ++temporary->l_NbUsers;  // shared with someone else: it must survive
    ANI_tdst_SkeletonInfo_* temporaryInfo = MakeInfo(2);
    auto swap = [&] {
        rec->pst_SavedSkeletonGroup = rec->pst_SkeletonGroup;
        rec->pst_SavedSkeletonInfo = rec->pst_SkeletonInfo;
        rec->pst_SkeletonGroup = temporary;
        rec->pst_Skeleton = temporary->pst_AllObjects;
        rec->pst_SkeletonInfo = temporaryInfo;
    };
    swap();
    rig.bones[0]->pst_Base->pst_Hierarchy->pst_Father = nullptr;
    ANI_Reinit(rig.owner);
    EXPECT_EQ(rec->pst_SkeletonGroup, own);
    EXPECT_EQ(rec->pst_Skeleton, own->pst_AllObjects);
    EXPECT_EQ(rec->pst_SkeletonInfo, ownInfo);
    EXPECT_EQ(rec->pst_SavedSkeletonGroup, nullptr);
    EXPECT_EQ(rec->pst_SavedSkeletonInfo, nullptr);
    EXPECT_EQ(temporary->l_NbUsers, 1) << "the record's count on the temporary skeleton is dropped";
    EXPECT_EQ(Users(temporaryInfo), 1u);
    EXPECT_EQ(rig.bones[0]->pst_Base->pst_Hierarchy->pst_Father, rig.owner) << "the own bones are set up again";

    ++temporary->l_NbUsers;
    ++reinterpret_cast<ANI_tdst_SkeletonInfoRecord_*>(temporaryInfo)->ul_RefCount;
    swap();
    OBJ_GameObject_Delete(rig.owner, 0);
    m_rigs.erase(std::find(m_rigs.begin(), m_rigs.end(), rig.owner));
    EXPECT_EQ(temporary->l_NbUsers, 1);
    EXPECT_EQ(Users(temporaryInfo), 1u);
    ANI_DestroySkeleton(&temporary, 0);
    ANI_FreeSkeletonInfo(&temporaryInfo);
}

// The render model's visual records (with their vertex buffers), a kind and
// a vertex count for the test's stand-in meshes, and the texture uses given
// back.
std::vector<int16_t> s_texturesDropped;
int32_t s_fakeMeshVertices = 0;
class StoredVisuTest : public AniTest {
protected:
    void SetUp() override {
        AniTest::SetUp();
        s_texturesDropped.clear();
        OBJ_g_Services._GRO_AllocVisu = &_GRO_AllocVisu;
        OBJ_g_Services.GRO_FreeVisu = &GRO_FreeVisu;
        OBJ_g_Services.GRO_FreeVisuContent = &GRO_FreeVisuContent;
        OBJ_g_Services.GRO_l_GetKind = [](const GRO_tdst_Struct_*) { return GRO_C_Geometry; };
        OBJ_g_Services.GEO_ul_GetVertexCount = [](GRO_tdst_Struct_*) { return static_cast<uint32_t>(s_fakeMeshVertices); };
        OBJ_g_Services.TEX_List_DestroyTexture = [](int16_t index) { s_texturesDropped.push_back(index); };
    }
    // A visual naming mesh and material (not counted: nothing here releases
    // them), with its texture and colours.
    static void Fill(GRO_tdst_Visu_* v, GRO_tdst_Struct_* mesh, GRO_tdst_Struct_* material, int16_t texture,
                     std::vector<uint32_t> colours) {
        v->pst_Object = mesh;
        v->pst_Material = material;
        v->w_TextureIndex = texture;
        if (colours.empty()) return;
        v->p_Content = _MEM_p_Alloc(static_cast<uint32_t>(colours.size() * 4), "test");
        std::memcpy(v->p_Content, colours.data(), colours.size() * 4);
        v->ul_NbColors = static_cast<uint32_t>(colours.size());
    }
    static void GiveVisual(OBJ_tdst_GameObject_* bone) {
        OBJ_ChangeIdentityFlags(bone, bone->ul_IdentityFlags | OBJ_C_IdentityFlag_Visu, bone->ul_IdentityFlags);
    }

    alignas(8) unsigned char m_meshA[64] = {}, m_meshB[64] = {}, m_material[64] = {};
    GRO_tdst_Struct_* MeshA() { return reinterpret_cast<GRO_tdst_Struct_*>(m_meshA); }
    GRO_tdst_Struct_* MeshB() { return reinterpret_cast<GRO_tdst_Struct_*>(m_meshB); }
    GRO_tdst_Struct_* Material() { return reinterpret_cast<GRO_tdst_Struct_*>(m_material); }
};

TEST_F(StoredVisuTest, StoredVisualsGoToBonesStillShowingTheirData) {
    Rig rig = MakeRig(3);
    for (OBJ_tdst_GameObject_* bone : rig.bones) GiveVisual(bone);
    Fill(rig.bones[0]->pst_Base->pst_Visu, MeshA(), Material(), 5, {1, 2});
    Fill(rig.bones[1]->pst_Base->pst_Visu, MeshB(), Material(), -1, {});
    Fill(rig.bones[2]->pst_Base->pst_Visu, MeshA(), Material(), -1, {});
    s_fakeMeshVertices = 2;

    int word1 = 0, word2 = 0;
    ANI_st_GameObjectAnim* rec = rig.record;
    rec->ul_NbCanalVisu = 5;
    rec->dpst_CanalVisu = static_cast<GRO_tdst_Visu_**>(_MEM_p_Alloc(5 * sizeof(GRO_tdst_Visu_*), "test"));
    std::memset(rec->dpst_CanalVisu, 0, 5 * sizeof(GRO_tdst_Visu_*));
    GRO_tdst_Visu_** stored = rec->dpst_CanalVisu;
    for (uint32_t j : {0u, 1u, 3u}) stored[j] = OBJ_pst_CreateVisu();
    Fill(stored[0], MeshA(), Material(), 6, {0xAA, 0xBB});
    stored[0]->p_Data1 = &word1;
    stored[0]->p_Data2 = &word2;
    Fill(stored[1], MeshA(), Material(), 7, {0xCC});  // bone 1 now shows mesh B
    Fill(stored[3], MeshA(), Material(), 8, {});      // no bone 3
    GRO_tdst_Visu_* const kept = stored[0];
    rec->uc_StoredVisuFlags = ANI_C_StoredVisuPending;

    ANI_UpdateBonesFromStoredVisu(rec);
    EXPECT_EQ(rig.bones[0]->pst_Base->pst_Visu, kept);
    EXPECT_EQ(GRO_pul_VisuColors(kept)[1], 0xBBu);
    EXPECT_EQ(rec->p_VisuData1, &word1);
    EXPECT_EQ(rec->p_VisuData2, &word2);
    EXPECT_EQ(rig.bones[1]->pst_Base->pst_Visu->pst_Object, MeshB()) << "a bone showing other data keeps its own";
    EXPECT_EQ(rig.bones[2]->pst_Base->pst_Visu->ul_NbColors, 0u) << "no stored visual: unchanged";
    EXPECT_EQ(s_texturesDropped, (std::vector<int16_t>{5, 7, 8}))
        << "the replaced visual's and the refused stored visuals' texture uses";
    EXPECT_EQ(rec->dpst_CanalVisu, nullptr);
    EXPECT_EQ(rec->ul_NbCanalVisu, 0u);
    EXPECT_EQ(rec->uc_StoredVisuFlags & ANI_C_StoredVisuPending, 0);
}

// The bones' own visuals and the stored ones each hold a count of the mesh
// and material they name (a stored visual takes its counts as its load
// finds them): a stored visual a bone takes keeps its counts, and the
// bone's visual it replaces and the stored visual no bone takes give theirs
// back.
TEST_F(StoredVisuTest, EveryVisualLeftOverGivesBackWhatItCounted) {
    worldtest::ResourceCounts counts;
    constexpr int kMeshA = 0, kMeshB = 1, kMaterial = 2;
    Rig rig = MakeRig(2);
    for (OBJ_tdst_GameObject_* bone : rig.bones) GiveVisual(bone);
    Fill(rig.bones[0]->pst_Base->pst_Visu, counts.Resource(kMeshA), counts.Resource(kMaterial), -1, {});
    Fill(rig.bones[1]->pst_Base->pst_Visu, counts.Resource(kMeshB), counts.Resource(kMaterial), -1, {});
    ANI_st_GameObjectAnim* rec = rig.record;
    rec->ul_NbCanalVisu = 2;
    rec->dpst_CanalVisu = static_cast<GRO_tdst_Visu_**>(_MEM_p_Alloc(2 * sizeof(GRO_tdst_Visu_*), "test"));
    for (uint32_t j = 0; j < 2; ++j) {
        rec->dpst_CanalVisu[j] = OBJ_pst_CreateVisu();
        Fill(rec->dpst_CanalVisu[j], counts.Resource(kMeshA), counts.Resource(kMaterial), -1, {});
    }
    GRO_tdst_Visu_* const taken = rec->dpst_CanalVisu[0];
    for (GRO_tdst_Visu_* v : {rig.bones[0]->pst_Base->pst_Visu, rig.bones[1]->pst_Base->pst_Visu,
                              rec->dpst_CanalVisu[0], rec->dpst_CanalVisu[1]}) {
        OBJ_g_Services.GRO_AddRef(v->pst_Object);
        OBJ_g_Services.GRO_AddRef(v->pst_Material);
    }
    ANI_UpdateBonesFromStoredVisu(rec);
    EXPECT_EQ(rig.bones[0]->pst_Base->pst_Visu, taken);
    EXPECT_EQ(counts.Count(kMeshA), 1) << "the stored visual bone 0 took";
    EXPECT_EQ(counts.Count(kMeshB), 1) << "bone 1's own visual";
    EXPECT_EQ(counts.Count(kMaterial), 2);
    EXPECT_EQ(counts.Below(), 0);
}

// Colours stored for another vertex count are fitted to the mesh, with a
// vertex buffer of one colour per vertex.
TEST_F(StoredVisuTest, AStoredVisualOfAnotherVertexCountFitsItsMesh) {
    struct Case {
        const char* why;
        int32_t vertices;
        std::vector<uint32_t> expected;
    } const cases[] = {
        {"more vertices: the new ones start at zero", 4, {0x11, 0x22, 0x33, 0}},
        {"fewer vertices: the first colours are kept", 2, {0x11, 0x22}},
        {"the same count: unchanged", 3, {0x11, 0x22, 0x33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Rig rig = MakeRig(1);
        GiveVisual(rig.bones[0]);
        Fill(rig.bones[0]->pst_Base->pst_Visu, MeshA(), Material(), -1, {});
        s_fakeMeshVertices = c.vertices;
        ANI_st_GameObjectAnim* rec = rig.record;
        rec->ul_NbCanalVisu = 1;
        rec->dpst_CanalVisu = static_cast<GRO_tdst_Visu_**>(_MEM_p_Alloc(sizeof(GRO_tdst_Visu_*), "test"));
        rec->dpst_CanalVisu[0] = OBJ_pst_CreateVisu();
        Fill(rec->dpst_CanalVisu[0], MeshA(), Material(), -1, {0x11, 0x22, 0x33});
        ANI_UpdateBonesFromStoredVisu(rec);
        const GRO_tdst_Visu_* v = rig.bones[0]->pst_Base->pst_Visu;
        ASSERT_EQ(v->ul_NbColors, c.expected.size());
        EXPECT_EQ(std::vector<uint32_t>(GRO_pul_VisuColors(v), GRO_pul_VisuColors(v) + v->ul_NbColors), c.expected);
        if (c.vertices != 3) {
            EXPECT_EQ(GRO_VisuVertexBuffer(v).GetNumColor(), c.expected.size());
        }
    }
}

// A bone changing visual keeps its own words and state block where the new
// visual brings none, and takes the new visual's where it does.
TEST_F(AniTest, ABoneKeepsItsOwnVisualWordsWhereTheNewVisualHasNone) {
    Rig rig = MakeRig(2);
    GiveShape(rig);
    OBJ_tdst_GameObject_* bone = rig.bones[1];
    OBJ_ChangeIdentityFlags(bone, bone->ul_IdentityFlags | OBJ_C_IdentityFlag_Visu, bone->ul_IdentityFlags);
    int mine = 0, theirs = 0;
    GRO_tdst_Visu_* own = bone->pst_Base->pst_Visu;
    own->p_Data1 = &mine;
    std::memset(own->ac_State, 0x5A, sizeof own->ac_State);

    OBJ_tdst_Group_* group = GRP_pst_CreateNewGroup();
    OBJ_tdst_GameObject_* bare = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
    bare->pst_Base->pst_Visu->p_Data2 = &theirs;
    OBJ_tdst_GameObject_* full = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
    full->pst_Base->pst_Visu->p_Data1 = &theirs;
    std::memset(full->pst_Base->pst_Visu->ac_State, 0x33, sizeof own->ac_State);
    OBJ_AddInGroup(group, bare);
    OBJ_AddInGroup(group, full);
    GiveAlternatives(bone, group);

    ANI_ChangeBoneShape(rig.owner, 1, 0, 0);
    EXPECT_EQ(own->p_Data1, &mine) << "kept: the new visual has none";
    EXPECT_EQ(own->p_Data2, &theirs);
    EXPECT_EQ(own->ac_State[0], 0x5A);
    EXPECT_EQ(own->ac_State[31], 0x5A);

    ANI_ChangeBoneShape(rig.owner, 1, 1, 0);
    EXPECT_EQ(own->p_Data1, &theirs);
    EXPECT_EQ(own->ac_State[31], 0x33);

    OBJ_GameObject_Delete(bare, 0);
    OBJ_GameObject_Delete(full, 0);
    DropShapeAndAlternatives(rig, bone, group);
}

}  // namespace
}  // namespace anitest
