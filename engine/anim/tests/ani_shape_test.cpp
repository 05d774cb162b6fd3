// A bone changing to another visual of its group, on the render model's own
// meshes and materials (started and connected to the world as a run does):
// what it shows and drops is counted, a private material stays private, a
// pre-lit bone keeps its colours, and a bone hidden and shown again records
// the number of the visual it shows.
#include "engine/anim/tests/ani_test_support.h"
#include "engine/base/math/mth_module.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/gro_world.h"
#include "render/model/mat.h"

namespace anitest {
namespace {

class AniShapeTest : public AniTest {
protected:
    void SetUp() override {
        AniTest::SetUp();
        MATH_InitModule();
        GDInterface::InitModule();
        GRO_ConnectToWorld();
    }
    void TearDown() override {
        // Characters and looks hold the render model's resources: they go
        // while it still releases them.
        for (OBJ_tdst_GameObject_* o : m_rigs) OBJ_GameObject_Delete(o, 0);
        m_rigs.clear();
        for (OBJ_tdst_GameObject_* o : m_looks) OBJ_GameObject_Delete(o, 0);
        m_looks.clear();
        GRO_DisconnectFromWorld();
        GDInterface::CloseModule();
        AniTest::TearDown();
    }

    // An object showing the mesh with the material, holding one reference
    // on each as a loaded object does.
    OBJ_tdst_GameObject_* Look(GRO_tdst_Struct_* mesh, GRO_tdst_Struct_* material) {
        OBJ_tdst_GameObject_* look = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        GRO_tdst_Visu_* visual = look->pst_Base->pst_Visu;
        visual->pst_Object = mesh;
        visual->pst_Material = material;
        GRO_AddRef(mesh);
        GRO_AddRef(material);
        m_looks.push_back(look);
        return look;
    }
    static GRO_tdst_Struct_* Mesh() { return &GEO_pst_Create(0, 0, 0, 0, 0, 0, 0)->st_Id; }
    static GRO_tdst_Struct_* Material(uint32_t constant) {
        MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture(nullptr);
        m->ul_Diffuse = constant;
        return &m->st_Id;
    }
    static uint32_t Constant(GRO_tdst_Struct_* material) {
        uint32_t* colour = nullptr;
        MAT_GetColorPtr(material, &colour, 0, 1);
        return colour != nullptr ? *colour : 0;
    }
    // The bone's group of alternative visuals: the looks, in order.
    static OBJ_tdst_Group_* Alternatives(OBJ_tdst_GameObject_* bone, std::initializer_list<OBJ_tdst_GameObject_*> looks) {
        OBJ_tdst_Group_* group = GRP_pst_CreateNewGroup();
        for (OBJ_tdst_GameObject_* look : looks) OBJ_AddInGroup(group, look);
        GiveAlternatives(bone, group);
        return group;
    }
    static GRO_tdst_Visu_* VisualOf(OBJ_tdst_GameObject_* o) { return o->pst_Base->pst_Visu; }

    std::vector<OBJ_tdst_GameObject_*> m_looks;
};

// It holds one reference on what the group's entry n shows and gives back
// what it showed before; hidden and shown, it records the number of the
// visual it shows in the current shape.
TEST_F(AniShapeTest, ABoneChangesToAVisualOfItsGroupAndRecordsItWhenShown) {
    Rig rig = MakeRig(2);
    ANI_tdst_Shape_* shape = GiveShape(rig);
    GRO_tdst_Struct_* meshA = Mesh();
    GRO_tdst_Struct_* meshB = Mesh();
    GRO_tdst_Struct_* material = Material(0);
    // The group's last entry is never compared when a bone is shown.
    OBJ_tdst_GameObject_* bone = rig.bones[1];
    OBJ_tdst_Group_* group =
        Alternatives(bone, {Look(meshA, material), Look(meshB, material), Look(meshA, material)});

    ANI_ChangeBoneShape(rig.owner, 1, 1, 0);
    ASSERT_TRUE(bone->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu);
    EXPECT_EQ(VisualOf(bone)->pst_Object, meshB);
    EXPECT_EQ(meshB->ul_NbReferences, 2u);
    EXPECT_EQ(material->ul_NbReferences, 4u);
    EXPECT_EQ(shape->auc_Visu[1], 1);
    ANI_ChangeBoneShape(rig.owner, 1, 0, 0);
    EXPECT_EQ(VisualOf(bone)->pst_Object, meshA);
    EXPECT_EQ(meshA->ul_NbReferences, 3u);
    EXPECT_EQ(meshB->ul_NbReferences, 1u) << "the visual shown before is released";
    EXPECT_EQ(material->ul_NbReferences, 4u);

    ANI_ChangeBoneShape(rig.owner, 1, 253, 0);
    EXPECT_TRUE(bone->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInvisible);
    ANI_ChangeBoneShape(rig.owner, 1, 254, 0);
    EXPECT_FALSE(bone->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInvisible);
    EXPECT_EQ(shape->auc_Visu[1], 0) << "the number of the visual shown";

    ANI_ChangeBoneShape(rig.owner, 1, 7, 0);
    EXPECT_EQ(VisualOf(bone)->pst_Object, nullptr) << "no such entry: the old visual goes";
    EXPECT_EQ(meshA->ul_NbReferences, 2u);
    EXPECT_EQ(material->ul_NbReferences, 3u);
    DropShapeAndAlternatives(rig, bone, group);
}

// A bone that wore a private copy of its material wears a private copy of
// the new visual's: changing its colour afterwards leaves every other
// object showing that material as it was. A bone that shared its material
// shares the new one.
TEST_F(AniShapeTest, ABonesPrivateMaterialStaysPrivateThroughAChangeOfVisual) {
    for (const bool wasPrivate : {true, false}) {
        SCOPED_TRACE(wasPrivate ? "a private material" : "a shared material");
        Rig rig = MakeRig(1);
        ANI_tdst_Shape_* shape = GiveShape(rig);
        shape->auc_AICanal[0] = 0;
        GRO_tdst_Struct_* mesh = Mesh();
        GRO_tdst_Struct_* first = Material(0x00000011);
        GRO_tdst_Struct_* shared = Material(0x00000022);
        OBJ_tdst_GameObject_* bone = rig.bones[0];
        OBJ_tdst_Group_* group = Alternatives(bone, {Look(mesh, first), Look(mesh, shared)});
        // Another object of the scene wears the shared material too.
        OBJ_tdst_GameObject_* prop = Look(mesh, shared);
        ANI_ChangeBoneShape(rig.owner, 0, 0, 1);
        ASSERT_EQ(VisualOf(bone)->pst_Material, first);
        if (wasPrivate) {
            // As the script's private-material call leaves it.
            GRO_tdst_Struct_* copy = MAT_DuplicateMaterial(first);
            GRO_Release(first);
            VisualOf(bone)->pst_Material = copy;
        }
        const uint32_t sharedUsers = shared->ul_NbReferences;

        ANI_ChangeBoneShape(rig.owner, 0, 1, 1);
        GRO_tdst_Struct_* worn = VisualOf(bone)->pst_Material;
        ASSERT_NE(worn, nullptr);
        EXPECT_EQ(worn == shared, !wasPrivate);
        EXPECT_EQ(MAT_IsMaterialDuplicated(worn), wasPrivate ? 1 : 0);
        EXPECT_EQ(shared->ul_NbReferences, sharedUsers + (wasPrivate ? 0 : 1));
        EXPECT_EQ(Constant(worn), 0x22u) << "the new visual's colours";

        uint32_t* colour = nullptr;
        MAT_GetColorPtr(worn, &colour, 0, 1);
        ASSERT_NE(colour, nullptr);
        *colour = 0x00FF0000;
        EXPECT_EQ(Constant(VisualOf(prop)->pst_Material), wasPrivate ? 0x22u : 0x00FF0000u)
            << "the other object's material";
        DropShapeAndAlternatives(rig, bone, group);
    }
}

// A pre-lit bone (display flag 0x40) keeps its own vertex colours when the
// visual it changes to brings none; otherwise it takes the new visual's
// vertex buffer.
TEST_F(AniShapeTest, APreLitBoneKeepsItsColoursWhereTheNewVisualHasNone) {
    struct Case {
        const char* why;
        uint32_t boneFlags;
        uint32_t sourceColours;
        uint32_t expected;
    } const cases[] = {
        {"pre-lit, the new visual without colours: kept", 0x40, 0, 3},
        {"not pre-lit: the new visual's (none)", 0, 0, 0},
        {"pre-lit, the new visual with colours: the new visual's", 0x40, 2, 2},
    };
    const uint32_t colours[] = {0xFF102030, 0xFF405060, 0xFF708090};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Rig rig = MakeRig(1);
        GiveShape(rig);
        GRO_tdst_Struct_* mesh = Mesh();
        GRO_tdst_Struct_* material = Material(0);
        OBJ_tdst_GameObject_* bone = rig.bones[0];
        OBJ_tdst_GameObject_* look = Look(mesh, material);
        OBJ_tdst_Group_* group = Alternatives(bone, {Look(mesh, material), look});
        ANI_ChangeBoneShape(rig.owner, 0, 0, 0);
        GRO_tdst_Visu_* own = VisualOf(bone);
        ASSERT_TRUE(GRO_CreateVisuColors(own, colours, 3));
        own->ul_DrawMask |= c.boneFlags;
        if (c.sourceColours != 0) {
            ASSERT_TRUE(GRO_CreateVisuColors(VisualOf(look), colours, c.sourceColours));
        }

        ANI_ChangeBoneShape(rig.owner, 0, 1, 0);
        EXPECT_EQ(GRO_VisuVertexBuffer(own).GetNumColor(), c.expected);
        DropShapeAndAlternatives(rig, bone, group);
    }
}

}  // namespace
}  // namespace anitest
