// Test support of the scene functions' tests: the library fixture with the
// animation started and the graphic-resource table filled (materials,
// lights), objects with a visual, and animated characters whose skeleton
// holds a skin bone (the canal-255 object) with its own visual. Main thread.
#pragma once

#include <vector>

#include "engine/anim/ani.h"
#include "engine/world/object/obj_hie.h"
#include "render/model/gro.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "script/library/tests/ai_library_rig.h"

namespace libtest {

struct Character {
    OBJ_tdst_GameObject_* owner = nullptr;
    OBJ_tdst_GameObject_* skin = nullptr;  // canal 255: the first visible bone with a visual
    OBJ_tdst_GameObject_* hand = nullptr;  // AI canal 7
};

class SceneTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ANI_InitModule();
        GRO_Struct_InitInterfaces();
        MAT_Init();
        LIGHT_Init();
    }
    void TearDown() override {
        for (OBJ_tdst_GameObject_* o : m_visuals) DetachVisual(o);
        for (OBJ_tdst_GameObject_* o : m_characters) OBJ_GameObject_Delete(o, 0);
        m_characters.clear();
        ANI_CloseModule();
        LibraryTest::TearDown();
    }

    // An active object with a visual whose graphic object and material the
    // test sets (and the fixture takes off again before the object goes).
    OBJ_tdst_GameObject_* MakeVisual(float x = 0.0f) {
        OBJ_tdst_GameObject_* o = Make(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu |
                                           OBJ_C_IdentityFlag_ExtendedObject,
                                       x);
        m_visuals.push_back(o);
        return o;
    }
    static void DetachVisual(OBJ_tdst_GameObject_* o) {
        if (o->pst_Base == nullptr || o->pst_Base->pst_Visu == nullptr) return;
        o->pst_Base->pst_Visu->pst_Object = nullptr;
        GRO_tdst_Struct_*& material = o->pst_Base->pst_Visu->pst_Material;
        if (material != nullptr) GRO_Release(material);
        material = nullptr;
    }

    // An animated owner, a root bone, a hand bone on AI canal 7 and a skin
    // bone with a visual.
    Character MakeCharacter() {
        Character c;
        c.owner = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject |
                                        OBJ_C_IdentityFlag_Anims);
        EXPECT_NE(c.owner, nullptr);
        if (c.owner == nullptr) return c;
        m_characters.push_back(c.owner);
        ANI_st_GameObjectAnim* record = c.owner->pst_Base->pst_GameObjectAnim;
        OBJ_tdst_Group_* group = GRP_pst_CreateNewGroup();
        OBJ_tdst_GameObject_* root = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
        c.hand = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
        c.skin = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        for (OBJ_tdst_GameObject_* bone : {root, c.hand, c.skin}) {
            bone->ul_IdentityFlags |= OBJ_C_IdentityFlag_Bone;  // the skeleton's release frees it
            OBJ_AddInGroup(group, bone);
        }
        group->l_NbUsers = 1;
        record->pst_SkeletonGroup = group;
        record->pst_Skeleton = group->pst_AllObjects;
        m_shape = ANI_tdst_Shape_{};
        for (auto& canal : m_shape.auc_AICanal) canal = 0xFF;
        for (auto& visual : m_shape.auc_Visu) visual = 0xFF;
        m_shape.uw_Count = 3;
        m_shape.auc_AICanal[0] = 0;
        m_shape.auc_AICanal[1] = 7;
        m_shape.auc_AICanal[2] = 9;
        record->pst_CurrentShape = &m_shape;
        m_visuals.push_back(c.skin);
        return c;
    }

    ANI_tdst_Shape_ m_shape{};

private:
    std::vector<OBJ_tdst_GameObject_*> m_visuals;
    std::vector<OBJ_tdst_GameObject_*> m_characters;
};

}  // namespace libtest
