// The script dynamics, light and material functions: dynamics flags,
// light colour and range by light type, the sub-material selection, the
// reference counts of replaced materials and the layer words each setter
// writes.
#include "engine/base/bigfile/big.h"
#include "engine/physics/dyn_col.h"
#include "script/library/ai_material.h"
#include "script/library/tests/ai_scene_rig.h"

namespace libtest {
namespace {

// Calls the script's dynamics, light and material functions on objects of the scene rig and reads
// the engine records back. Textured builds a material with a chain of layers and Wear puts it on
// an object with one counted reference, so the tests can state exact reference counts. The tests
// that pass materials by key first register addresses with BFManager and withdraw them before
// ending, since the materials and lights behind them do not last. Records that live on the stack
// are unhooked from their object before the test or loop pass ends.
constexpr uint32_t kMaterialKey = 0x26000090;
constexpr uint32_t kOtherKey = 0x26000091;

class MaterialTest : public SceneTest {
protected:
    // A multi-texture material with `layers` layers (none held).
    static MAT_tdst_MultiTexture_* Textured(int layers) {
        MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture(nullptr);
        // Points at the link to fill next, first the material's own and then that of each new
        // level, so layers are appended in order and a count of 0 adds none.
        MAT_tdst_MTLevel_** next = &m->pst_FirstLevel;
        for (int i = 0; i < layers; ++i) {
            *next = MAT_pst_CreateLevel();
            next = &(*next)->pst_NextLevel;
        }
        return m;
    }
    // The object shows the material (one reference taken).
    static void Wear(OBJ_tdst_GameObject_* o, GRO_tdst_Struct_* material) {
        // Overwrites the pointer without releasing what was there, so use it on a visual that
        // holds no counted material yet.
        o->pst_Base->pst_Visu->pst_Material = material;
        GRO_AddRef(material);
    }
};

TEST_F(MaterialTest, DynamicsSwitchAndFlagsNeedADynamicsRecord) {
    OBJ_tdst_GameObject_* still = Make(OBJ_C_IdentityFlag_BaseObject);
    // Without a dynamics record, switching off counts as done and gives 1, while switching on
    // fails with 0. Setting flags gives 0 here and -1 for a null object.
    EXPECT_EQ(AI_EvalFunc_DYNOff_C(still), 1);
    EXPECT_EQ(AI_EvalFunc_DYNOn_C(still), 0);
    EXPECT_EQ(AI_EvalFunc_DYNFlagsSet_C(still, 1, 0), 0);
    EXPECT_EQ(AI_EvalFunc_DYNFlagsSet_C(nullptr, 1, 0), -1);

    OBJ_tdst_GameObject_* moving = Make(OBJ_C_IdentityFlag_BaseObject);
    DYN_tdst_Dyna_ dyna{0x5};
    moving->ul_IdentityFlags |= OBJ_C_IdentityFlag_Dyna;
    moving->pst_Base->pst_Dyna = &dyna;
    EXPECT_EQ(AI_EvalFunc_DYNOn_C(moving), 1);
    // On adds only the top bit, so 0x5 becomes 0x80000005, and off takes it away again without
    // touching the lower flags.
    EXPECT_EQ(dyna.ul_DynFlags, 0x80000005u);
    EXPECT_EQ(AI_EvalFunc_DYNOff_C(moving), 1);
    EXPECT_EQ(dyna.ul_DynFlags, 0x5u);
    // The second argument is set and the third cleared: 0x5 with 0x30 is 0x35, and without 0x4 it
    // is 0x31, which is also the returned value.
    EXPECT_EQ(AI_EvalFunc_DYNFlagsSet_C(moving, 0x30, 0x4), 0x31);
    // The record is a local, so the object must lose both the pointer and the flag before
    // tear-down deletes it.
    moving->pst_Base->pst_Dyna = nullptr;
    moving->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Dyna;
}

TEST_F(MaterialTest, LightRangeChangesOnlyForOmniSpotAndFogLights) {
    // Near and far are judged separately: with the spot light, near becomes 3 although the far of
    // -2 is refused and stays 10. The colour, in contrast, is written for all four types.
    struct Case {
        uint32_t type;
        float nearDistance, farDistance;
        float expectNear, expectFar;
        const char* why;
    } cases[] = {
        {LIGHT_Cul_Omni, -1.0f, 50.0f, 1.0f, 50.0f, "a negative near is left"},
        {LIGHT_Cul_Spot, 3.0f, -2.0f, 3.0f, 10.0f, "a negative far is left"},
        {LIGHT_Cul_Fog, 4.0f, 40.0f, 4.0f, 40.0f, "fog"},
        {LIGHT_Cul_Direct, 4.0f, 40.0f, 1.0f, 10.0f, "a direct light keeps its range"},
    };
    OBJ_tdst_GameObject_* o = Make(OBJ_C_IdentityFlag_Lights | OBJ_C_IdentityFlag_ExtendedObject);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        LIGHT_tdst_Light_ light{};
        GRO_Struct_Init(&light.st_Id, GRO_Cul_Light);
        light.ul_Flags = c.type | LIGHT_Cul_On;
        light.f_Near = 1.0f;
        light.f_Far = 10.0f;
        o->pst_Extended->pst_Light = &light.st_Id;
        AI_EvalFunc_LightSetNearFar_C(o, c.nearDistance, c.farDistance);
        AI_EvalFunc_LightSetColor_C(o, int(0xFF3366CCu));
        EXPECT_EQ(light.f_Near, c.expectNear);
        EXPECT_EQ(light.f_Far, c.expectFar);
        EXPECT_EQ(light.ul_Color, 0xFF3366CCu);
        // The light ends with this loop pass, so the object must not keep its address.
        o->pst_Extended->pst_Light = nullptr;
    }
    // Neither a null object nor an extended part without a light has anything to change; the calls
    // only have to return.
    AI_EvalFunc_LightSetColor_C(nullptr, 0);
    AI_EvalFunc_LightSetNearFar_C(Make(OBJ_C_IdentityFlag_ExtendedObject), 1.0f, 1.0f);
}

TEST_F(MaterialTest, SubMaterialsAreChosenByKeyOrByNumberModuloTheCount) {
    OBJ_tdst_GameObject_* o = MakeVisual();
    MAT_tdst_Multi_* multi = MAT_pst_CreateMulti(nullptr);
    MAT_AllocMultiMaterial(reinterpret_cast<MAT_tdst_Material_*>(multi), 3);
    for (int i = 0; i < 3; ++i) multi->dpst_SubMaterial[i] = reinterpret_cast<MAT_tdst_Material_*>(Textured(1));
    Wear(o, &multi->st_Id);
    MAT_tdst_MultiTexture_* resident = Textured(2);
    BFManager::GetInstance()->AddAddressWithKey(kMaterialKey, reinterpret_cast<uintptr_t>(resident));
    // A light comes by the materials' loader too: it is no material.
    LIGHT_tdst_Light_ light{};
    // The record carries a valid header of the light type, so the lookup by key succeeds and only
    // the type can rule it out.
    GRO_Struct_Init(&light.st_Id, GRO_Cul_Light);
    constexpr uint32_t kLightKey = 0x26000093;
    BFManager::GetInstance()->AddAddressWithKey(kLightKey, reinterpret_cast<uintptr_t>(&light));

    struct Case {
        int32_t value;
        GRO_tdst_Struct_* expected;
        const char* why;
    } cases[] = {
        {5, &multi->dpst_SubMaterial[2]->st_Id, "5 of 3: the third"},
        {1, &multi->dpst_SubMaterial[1]->st_Id, "within the count"},
        {-1, nullptr, "a negative number names none"},
        {int32_t(kMaterialKey), &resident->st_Id, "a key: the resident material"},
        {int32_t(kOtherKey), nullptr, "a key not loaded"},
        {int32_t(kLightKey), nullptr, "a key of a light: no material"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(MAT_ValidateSUBMAT_C(o, c.value), c.expected);
    }

    // The number is reduced as in the table above, 5 modulo 3 being 2, so the colour lands in the
    // last sub-material.
    AI_EvalFunc_MATSetConstant_C(o, int(0xFF00FF00u), 5);
    EXPECT_EQ(reinterpret_cast<MAT_tdst_MultiTexture_*>(multi->dpst_SubMaterial[2])->ul_Diffuse, 0xFF00FF00u);
    EXPECT_EQ(o->l_ConstantColorSet, 1);
    // Overwriting the address with the not-found value withdraws the key before the material is
    // released.
    BFManager::GetInstance()->AddAddressWithKey(kMaterialKey, BAS_Cul_NotFound);
    BFManager::GetInstance()->DeleteAddress(reinterpret_cast<uintptr_t>(&light));
    GRO_Release(&resident->st_Id);
}

TEST_F(MaterialTest, ReplacingAMaterialMovesTheReferences) {
    OBJ_tdst_GameObject_* o = MakeVisual();
    OBJ_tdst_GameObject_* source = MakeVisual();
    MAT_tdst_MultiTexture_* first = Textured(1);
    MAT_tdst_MultiTexture_* second = Textured(1);
    // With these, no count reaches zero during the test, so the counts can still be read after an
    // object drops a material.
    GRO_AddRef(&first->st_Id);  // the test's own references
    GRO_AddRef(&second->st_Id);
    Wear(o, &first->st_Id);
    Wear(source, &second->st_Id);
    BFManager::GetInstance()->AddAddressWithKey(kMaterialKey, reinterpret_cast<uintptr_t>(first));
    BFManager::GetInstance()->AddAddressWithKey(kOtherKey, reinterpret_cast<uintptr_t>(second));

    AI_EvalFunc_MATSetMat_C(o, kMaterialKey);
    // Two references: the test's own and the one from Wear.
    EXPECT_EQ(first->st_Id.ul_NbReferences, 2u) << "the material already shown keeps its count";
    AI_EvalFunc_MATSetMat_C(o, kOtherKey);
    EXPECT_EQ(o->pst_Base->pst_Visu->pst_Material, &second->st_Id);
    EXPECT_EQ(first->st_Id.ul_NbReferences, 1u);
    // Three holders now: the test, source and o. The first material is down to the test's own
    // reference.
    EXPECT_EQ(second->st_Id.ul_NbReferences, 3u);
    AI_EvalFunc_MATSetMat_C(o, 0x26000092);  // not resident: nothing
    EXPECT_EQ(o->pst_Base->pst_Visu->pst_Material, &second->st_Id);

    // The first argument receives the material and the second gives it.
    AI_EvalFunc_MATCopyMATFromGAO_C(source, o);
    EXPECT_EQ(second->st_Id.ul_NbReferences, 3u) << "copying the same material changes no count";
    AI_EvalFunc_OBJ_DuplicateMaterial_C(o);
    GRO_tdst_Struct_* copy = o->pst_Base->pst_Visu->pst_Material;
    EXPECT_NE(copy, &second->st_Id);
    // Object o now wears its private copy, which leaves the test and source holding the second
    // material.
    EXPECT_EQ(second->st_Id.ul_NbReferences, 2u);
    AI_EvalFunc_MATCopyMATFromGAO_C(source, o);
    EXPECT_EQ(source->pst_Base->pst_Visu->pst_Material, copy);
    EXPECT_EQ(second->st_Id.ul_NbReferences, 1u);

    BFManager::GetInstance()->AddAddressWithKey(kMaterialKey, BAS_Cul_NotFound);
    BFManager::GetInstance()->AddAddressWithKey(kOtherKey, BAS_Cul_NotFound);
    // The keys are withdrawn first, so none of them leads to a material whose last reference is
    // given up here.
    GRO_Release(&first->st_Id);
    GRO_Release(&second->st_Id);
}

TEST_F(MaterialTest, LayerSettersWriteTheirBitsOfTheChosenLayer) {
    OBJ_tdst_GameObject_* o = MakeVisual();
    MAT_tdst_MultiTexture_* m = Textured(2);
    Wear(o, &m->st_Id);
    MAT_tdst_MTLevel_* second = m->pst_FirstLevel->pst_NextLevel;

    // The arguments after the object are the sub-material, the layer and the value. The value
    // takes five bits from bit 11 up: 33 is 0x21, its low five bits are 1, and the word becomes
    // 0x800.
    AI_EvalFunc_SetLocalAlpha_C(o, 0, 1, 33);
    EXPECT_EQ(second->ul_Flags, 1u << 11) << "33 & 0x1F is 1";
    AI_EvalFunc_SetLocalAlpha_C(o, 0, 1, 0x1F);
    EXPECT_EQ(second->ul_Flags, 0x1Fu << 11);
    AI_EvalFunc_MATEnableMltxtLvl_C(o, 0, 1, 0);
    EXPECT_TRUE(second->ul_LayerFlags & MAT_Cul_LF_Off);
    AI_EvalFunc_MATEnableMltxtLvlMT_C(o, 0, 1, 0, 1);
    EXPECT_FALSE(second->ul_LayerFlags & MAT_Cul_LF_Off);
    AI_EvalFunc_MATEnableMltxtLvl_C(o, 0, 2, 0);  // no third layer: nothing
    second->ul_MotionWord = 0x12345678;
    AI_EvalFunc_SetALPHATRESH_C(o, 0, 1, 0x1AB);
    // Only the low eight bits of 0x1AB are kept and they replace the top byte; the lower 24 bits
    // of the word must survive.
    EXPECT_EQ(second->ul_MotionWord, 0xAB345678u);

    // The fourth argument picks what is written. Modes 4 and 5 start a scroll along U and V, mode
    // 2 sets a position and so clears the U scroll, and mode 0 sets the scale.
    AI_EvalFunc_MAT_MT_MovementSet_C(o, 0, 1, 4, 0.5f);
    EXPECT_TRUE(second->ul_LayerFlags & MAT_Cul_LF_ScrollU);
    AI_EvalFunc_MAT_MT_MovementSet_C(o, 0, 1, 2, 0.25f);
    EXPECT_FALSE(second->ul_LayerFlags & MAT_Cul_LF_ScrollU) << "a position ends the scroll";
    AI_EvalFunc_MAT_MT_MovementSet_C(o, 0, 1, 5, 1.0f);
    EXPECT_TRUE(second->ul_LayerFlags & MAT_Cul_LF_ScrollV);
    AI_EvalFunc_MAT_MT_MovementSet_C(o, 0, 1, 0, 2.0f);
    EXPECT_EQ(MAT_GetScale(second->ScaleSPeedPosU), 2.0f);
    AI_EvalFunc_MAT_MT_MovementSet_C(o, 0, 1, 7, 300.0f);
    // The low half of the word holds the rotate flag together with the speed, here 300 as a whole
    // number; mode 6 afterwards clears the flag.
    EXPECT_EQ(second->ul_MotionWord & 0xFFFF, MAT_Cul_MW_Rotate | 300u);
    AI_EvalFunc_MAT_MT_MovementSet_C(o, 0, 1, 6, 0.25f);
    EXPECT_FALSE(second->ul_MotionWord & MAT_Cul_MW_Rotate);
    // Compared after both calls below, so it shows that neither the unknown mode nor the refused
    // rotation touches the layer flags.
    const MAT_tdst_MTLevel_ before = *second;
    AI_EvalFunc_MAT_MT_MovementSet_C(o, 0, 1, 8, 1.0f);
    AI_EvalFunc_MAT_MT_MovementSet_C(o, 0, 1, 7, -5.0f);
    EXPECT_EQ(second->ul_LayerFlags, before.ul_LayerFlags) << "mode 8 does nothing";
    EXPECT_EQ(second->ul_MotionWord & MAT_Cul_MW_SpeedMask, 0u) << "a negative rotation is no rotation";
}

TEST_F(MaterialTest, AnAnimatedObjectsMaterialIsItsSkins) {
    Character c = MakeCharacter();
    ASSERT_NE(c.owner, nullptr);
    MAT_tdst_MultiTexture_* m = Textured(1);
    // Only the skin wears the material, while the calls below name the owner, so each of them has
    // to find its way from the owner to the skin.
    Wear(c.skin, &m->st_Id);
    AI_EvalFunc_SetLocalAlpha_C(c.owner, 0, 0, 3);
    EXPECT_EQ(m->pst_FirstLevel->ul_Flags, 3u << 11);
    AI_EvalFunc_MATEnableMltxtLvl_C(c.owner, 0, 0, 0);
    EXPECT_TRUE(m->pst_FirstLevel->ul_LayerFlags & MAT_Cul_LF_Off);
    AI_EvalFunc_OBJ_DuplicateMaterial_C(c.owner);
    // Only the address of the old material is compared: the skin held its one counted reference,
    // so its content must not be read after the duplication.
    EXPECT_NE(c.skin->pst_Base->pst_Visu->pst_Material, &m->st_Id) << "the skin wears its own copy";
}

}  // namespace
}  // namespace libtest
