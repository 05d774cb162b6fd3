// Drawing a character (what its bones take from it, the device state it
// leaves), a bone taking the gizmos, volume and modifiers of the visual it
// changes to, and the animation driver a record owns.
#include <cstring>

#include "engine/anim/tests/ani_test_support.h"
#include "engine/world/object/mdf.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"

namespace anitest {
namespace {

constexpr int32_t kReflectionModifier = 6;

// A modifier kind that notes the character the device was drawing or
// changing when the modifier was made.
OBJ_tdst_GameObject_* s_animatedAtCreation = nullptr;
class NotingModifier : public MDF_Modifier {
public:
    explicit NotingModifier(OBJ_tdst_GameObject_* owner) : MDF_Modifier(owner) {
        const GDInterface* device = GDInterface::GetCurrent();
        s_animatedAtCreation = device != nullptr ? device->pst_CurrentAnimatedObject : nullptr;
    }
};

// A modifier kind that counts its re-initialisations.
int s_reinits = 0;
class CountingModifier : public MDF_Modifier {
public:
    explicit CountingModifier(OBJ_tdst_GameObject_* owner) : MDF_Modifier(owner) {}
    void Reinit() override { ++s_reinits; }
};
MDF_Modifier* CreateCounting(OBJ_tdst_GameObject_* owner, void*) { return new CountingModifier(owner); }

class AniRenderTest : public AniTest {
protected:
    void SetUp() override {
        AniTest::SetUp();
        GDInterface::SetCurrent(&m_device);
        MDF_RegisterModifierKind(kReflectionModifier,
                                 [](OBJ_tdst_GameObject_* owner, void*) -> MDF_Modifier* { return new NotingModifier(owner); });
        s_animatedAtCreation = nullptr;
    }
    void TearDown() override {
        AniTest::TearDown();
        MDF_RegisterModifierKind(kReflectionModifier, nullptr);
        GDI_g_Hooks.pfn_SetupReflectionPlane = nullptr;
        GDInterface::SetCurrent(nullptr);
    }
    static void AddModifier(OBJ_tdst_GameObject_* o, int32_t type = kReflectionModifier) {
        if (o->pst_Extended == nullptr)
            OBJ_ChangeIdentityFlags(o, o->ul_IdentityFlags | OBJ_C_IdentityFlag_ExtendedObject, o->ul_IdentityFlags);
        MDF_Modifier_AddToGameObject(o, MDF_pst_Modifier_Create(o, type, nullptr));
    }

    GDInterface m_device{0};
};

// What each bone takes from its owner while drawn: full detail, the owner's
// status bit 26, and its visibility sector unless the owner stays outside
// sectorisation. A reflection modifier sets the plane up while the device
// knows the character; the device is left as it was found.
TEST_F(AniRenderTest, BonesTakeTheirOwnersDrawStateAndTheDeviceIsLeftClean) {
    struct Case {
        const char* why;
        uint8_t fileByteC;
        bool reflection;
        bool storedVisuals;
        bool sector;  // the bones end in the owner's sector
    };
    const Case cases[] = {
        {"in a sector, no reflection", 0x00, false, true, true},
        {"outside sectorisation, reflected", 0x80, true, false, false},
    };
    static GDInterface* s_device;
    static int s_planes;
    static bool s_flagDuringPlane;
    static OBJ_tdst_GameObject_* s_animatedDuringPlane;
    s_device = &m_device;
    GDI_g_Hooks.pfn_SetupReflectionPlane = [] {
        ++s_planes;
        s_flagDuringPlane = s_device->l_Reflection != 0;
        s_animatedDuringPlane = s_device->pst_CurrentAnimatedObject;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        s_planes = 0;
        s_flagDuringPlane = false;
        s_animatedDuringPlane = nullptr;
        Rig rig = MakeRig(2);
        rig.owner->uw_RuntimeFlags |= 0x0800;
        rig.owner->l_SectorIndex = 5;
        rig.owner->uc_FileByteC = c.fileByteC;
        rig.owner->ul_StatusAndControlFlags |= 0x4000000u;
        if (c.reflection) AddModifier(rig.owner);
        rig.record->uc_StoredVisuFlags = c.storedVisuals ? 0x80 : 0x00;
        rig.record->ul_RenderStamp = 1;
        m_device.ul_FrameCounter = 7;

        ANI_Render(rig.owner);
        for (OBJ_tdst_GameObject_* bone : rig.bones) {
            EXPECT_EQ(bone->uc_LOD, 255);
            EXPECT_TRUE(bone->ul_StatusAndControlFlags & 0x4000000u);
            EXPECT_EQ((bone->uw_RuntimeFlags & 0x0800) != 0, c.sector);
            EXPECT_EQ(bone->l_SectorIndex, c.sector ? 5 : 0);
        }
        EXPECT_EQ(rig.record->ul_RenderStamp, c.storedVisuals ? 7u : 1u);
        EXPECT_EQ(s_planes, c.reflection ? 1 : 0);
        EXPECT_EQ(s_flagDuringPlane, c.reflection);
        EXPECT_EQ(s_animatedDuringPlane, c.reflection ? rig.owner : nullptr);
        EXPECT_EQ(m_device.l_Reflection, 0);
        EXPECT_EQ(m_device.pst_CurrentAnimatedObject, nullptr);
    }
}

// A bone changed to a skin takes its bone references, re-pointed to the
// owner's bone matrices, its volume and its modifiers (made while the
// device knows the character); changed to a plain visual it loses them.
TEST_F(AniRenderTest, ABoneSwapTakesTheSourcesGizmosVolumeAndModifiers) {
    Rig rig = MakeRig(3);
    GiveShape(rig);
    OBJ_tdst_Group_* group = GRP_pst_CreateNewGroup();
    OBJ_tdst_GameObject_* skin = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
    OBJ_GameObject_AllocateGizmo(skin, 2, true);
    auto* refs = static_cast<OBJ_tdst_GizmoPtr_*>(skin->pst_Base->pst_AddMatrix->dst_Gizmo);
    refs[0] = {nullptr, skin, 2};
    refs[1] = {nullptr, skin, 0};
    AddModifier(skin);
    OBJ_tdst_GameObject_* plain = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
    for (int i = 0; i < 12; ++i) {
        skin->pst_BV[i] = static_cast<float>(i + 1);
        plain->pst_BV[i] = -static_cast<float>(i + 1);
    }
    OBJ_AddInGroup(group, skin);
    OBJ_AddInGroup(group, plain);
    OBJ_tdst_GameObject_* bone = rig.bones[1];
    GiveAlternatives(bone, group);

    ANI_ChangeBoneShape(rig.owner, 1, 0, 0);
    constexpr uint32_t kOnBones = OBJ_C_IdentityFlag_AdditionalMatrix | OBJ_C_IdentityFlag_AddMatArePointer;
    EXPECT_EQ(bone->ul_IdentityFlags & kOnBones, kOnBones);
    ASSERT_NE(bone->pst_Base->pst_AddMatrix, nullptr);
    ASSERT_EQ(bone->pst_Base->pst_AddMatrix->l_Number, 2u);
    const auto* taken = static_cast<const OBJ_tdst_GizmoPtr_*>(bone->pst_Base->pst_AddMatrix->dst_Gizmo);
    EXPECT_EQ(taken[0].pst_GO, rig.owner);
    EXPECT_EQ(taken[0].pst_Matrix, rig.Gizmo(2));
    EXPECT_EQ(taken[1].pst_Matrix, rig.Gizmo(0));
    EXPECT_EQ(refs[0].pst_GO, skin) << "the source's own references stay as they were";
    EXPECT_EQ(std::memcmp(bone->pst_BV, skin->pst_BV, 12 * sizeof(float)), 0);
    EXPECT_TRUE(MDF_b_IsUsingModifier(bone, kReflectionModifier));
    EXPECT_EQ(s_animatedAtCreation, rig.owner);
    EXPECT_EQ(m_device.pst_CurrentAnimatedObject, nullptr);

    ANI_ChangeBoneShape(rig.owner, 1, 1, 0);
    EXPECT_EQ(bone->ul_IdentityFlags & kOnBones, 0u);
    EXPECT_EQ(bone->pst_Base->pst_AddMatrix, nullptr);
    EXPECT_EQ(std::memcmp(bone->pst_BV, plain->pst_BV, 12 * sizeof(float)), 0);
    EXPECT_FALSE(MDF_b_IsUsingModifier(bone, kReflectionModifier));

    OBJ_GameObject_Delete(skin, 0);
    OBJ_GameObject_Delete(plain, 0);
    DropShapeAndAlternatives(rig, bone, group);
}

// Re-initialisation puts each bone back in its owner's space from its
// hierarchy and resets the bone's modifiers of type 58.
TEST_F(AniRenderTest, ReinitialisingACharacterResetsItsBonesAndTheirSpecialModifiers) {
    s_reinits = 0;
    constexpr int32_t kSpecial = 58;
    MDF_RegisterModifierKind(kSpecial, &CreateCounting);
    Rig rig = MakeRig(2);
    AddModifier(rig.bones[1], kSpecial);
    AddModifier(rig.bones[1]);
    MATH_SetIdentityMatrix(rig.Gizmo(1));
    ANI_Reinit(rig.owner);
    EXPECT_EQ(s_reinits, 1) << "only the type-58 modifier";
    EXPECT_NEAR(rig.Gizmo(1)->T.z, 0.25f, 1e-5f);
    EXPECT_NEAR(rig.bones[1]->pst_GlobalMatrix->T.z, 0.25f, 1e-5f);
    EXPECT_EQ(rig.record->uc_AnimFlags & 0x01, 0x01);
    MDF_RegisterModifierKind(kSpecial, nullptr);
}

// A character's modifiers and its bones' take its skeleton as their group
// and start again.
TEST_F(AniRenderTest, ModifiersOfACharacterAndItsBonesTakeItsSkeleton) {
    s_reinits = 0;
    MDF_RegisterModifierKind(kReflectionModifier, &CreateCounting);
    Rig rig = MakeRig(3);
    for (OBJ_tdst_GameObject_* o : {rig.owner, rig.bones[0], rig.bones[2]}) AddModifier(o);
    UpdateModifiersGroup(rig.owner, rig.record->pst_SkeletonGroup);
    EXPECT_EQ(s_reinits, 3);
    for (OBJ_tdst_GameObject_* o : {rig.owner, rig.bones[0], rig.bones[2]})
        EXPECT_EQ(o->pst_Extended->pst_Modifiers->pst_Group, rig.record->pst_SkeletonGroup);
}

// The driver a record holds is the record's: a copy of the record does not
// share it, and the record's release deletes the logic driver (while it is
// still attached), detaches it and deletes the driver.
TEST_F(AniRenderTest, ARecordsDriverIsItsOwnAndGoesWithIt) {
    // One text of events, appended to: GCC 12 at -O3 warns falsely on
    // strings pushed into a vector from a destructor.
    static std::string s_events;
    s_events.clear();
    class Logic : public AGI_LogicDriver {
    public:
        void Attach(uint32_t value, AGI_Driver* driver) override {
            s_events += "attach ";
            s_events += std::to_string(value);
            s_events += driver != nullptr ? " to a driver; " : "; ";
        }
        ~Logic() override { s_events += "logic deleted; "; }
    };
    class Driver : public AGI_Driver {
    public:
        ~Driver() override {
            s_events += GetLogicDriver() == nullptr ? "driver deleted, detached; " : "driver deleted, attached; ";
        }
    };
    Rig rig = MakeRig(1);
    Rig other = MakeRig(1);
    auto* driver = new Driver;
    driver->ul_Value = 9;
    driver->SetLogicDriver(new Logic);
    rig.record->pst_AGIDriver = driver;
    EXPECT_EQ(ANI_p_GetAGIDriver(rig.owner), driver);
    EXPECT_EQ(ANI_p_GetAGIDriver(other.owner), nullptr);
    EXPECT_EQ(ANI_p_GetAGIDriver(nullptr), nullptr);

    ANI_st_GameObjectAnim* copy = ANI_pst_DuplicateGameObjectAnim(nullptr, other.owner, rig.owner);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->pst_AGIDriver, nullptr);
    _MEM_Free(copy);

    OBJ_GameObject_Delete(rig.owner, 0);
    m_rigs.erase(std::find(m_rigs.begin(), m_rigs.end(), rig.owner));
    EXPECT_EQ(s_events, "attach 9 to a driver; logic deleted; driver deleted, detached; ");
}

}  // namespace
}  // namespace anitest
