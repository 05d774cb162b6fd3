// Test support of the skeletal-animation tests: the event-track fixture
// with the animation started, characters made of an owner and a skeleton
// of bone objects (a chain, each bone a quarter unit above its father),
// and action kits built in memory from writer-made track lists.
#pragma once

#include <cstring>

#include "engine/anim/ani.h"
#include "engine/anim/ani_local.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/world/wor.h"
#include "engine/anim/tests/eve_test_support.h"
#include "engine/world/object/act.h"

namespace anitest {

using namespace evetest;

struct Rig {
    OBJ_tdst_GameObject_* owner = nullptr;
    ANI_st_GameObjectAnim* record = nullptr;
    std::vector<OBJ_tdst_GameObject_*> bones;
    MATH_tdst_Matrix_* Gizmo(uint32_t i) const {
        return &static_cast<MATH_tdst_Matrix_*>(owner->pst_Base->pst_AddMatrix->dst_Gizmo)[i];
    }
};

class AniTest : public EveTest {
protected:
    void SetUp() override {
        EveTest::SetUp();
        ANI_InitModule();
        m_clock->SetDT(1.0f / 60.0f);
    }
    void TearDown() override {
        // Characters own their skeletons, animations and kits: their release
        // is the animation's, before the fixture's own objects go.
        for (OBJ_tdst_GameObject_* o : m_rigs) OBJ_GameObject_Delete(o, 0);
        m_rigs.clear();
        ANI_CloseModule();
        EveTest::TearDown();
    }

    // An owner with `extra` identity bits and a skeleton of n bones; each
    // bone's father is the one before it (the first bone's is the owner).
    Rig MakeRig(uint32_t n, uint32_t extra = 0) {
        Rig rig;
        rig.owner = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject |
                                          OBJ_C_IdentityFlag_Anims | OBJ_C_IdentityFlag_FlashMatrix | extra);
        EXPECT_NE(rig.owner, nullptr);
        if (rig.owner == nullptr) return rig;
        m_rigs.push_back(rig.owner);
        MATH_SetIdentityMatrix(rig.owner->pst_GlobalMatrix);
        OBJ_SetFlashMatrix(rig.owner, rig.owner->pst_GlobalMatrix);
        rig.owner->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Visible | OBJ_C_ControlFlag_InEngine;
        rig.record = rig.owner->pst_Base->pst_GameObjectAnim;
        OBJ_tdst_Group_* group = GRP_pst_CreateNewGroup();
        for (uint32_t i = 0; i < n; ++i) {
            OBJ_tdst_GameObject_* bone =
                OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Hierarchy);
            MATH_SetIdentityMatrix(bone->pst_GlobalMatrix);
            OBJ_tdst_Hierarchy_* hie = bone->pst_Base->pst_Hierarchy;
            MATH_SetIdentityMatrix(&hie->st_LocalMatrix);
            if (i > 0) {
                hie->pst_Father = hie->pst_FatherInit = rig.bones.back();
                const MATH_tdst_Vector_ up = {0, 0, 0.25f};
                MATH_SetTranslation(&hie->st_LocalMatrix, &up);
            }
            OBJ_AddInGroup(group, bone);
            rig.bones.push_back(bone);
        }
        group->l_NbUsers = 1;
        rig.record->pst_SkeletonGroup = group;
        rig.record->pst_Skeleton = group->pst_AllObjects;
        ANI_InitSkeleton(group, rig.owner);
        OBJ_GameObject_AllocateGizmo(rig.owner, n, false);
        return rig;
    }

    // A shape of 0xFF entries (every bone unchanged, no canal) as the rig's
    // default and current shape.
    static ANI_tdst_Shape_* GiveShape(Rig& rig) {
        auto* shape = static_cast<ANI_tdst_Shape_*>(_MEM_p_Alloc(sizeof(ANI_tdst_Shape_), "test"));
        std::memset(shape, 0xFF, sizeof(ANI_tdst_Shape_));
        shape->uw_RefCount = 1;
        rig.record->pst_CurrentShape = rig.record->pst_DefaultShape = shape;
        return shape;
    }
    // The bone's group of alternative visuals becomes `group`.
    static void GiveAlternatives(OBJ_tdst_GameObject_* bone, OBJ_tdst_Group_* group) {
        OBJ_ChangeIdentityFlags(bone, bone->ul_IdentityFlags | OBJ_C_IdentityFlag_ExtendedObject, bone->ul_IdentityFlags);
        bone->pst_Extended->pst_Group = group;
        bone->ul_IdentityFlags |= OBJ_C_IdentityFlag_Group;
        ++group->l_NbUsers;
    }
    // Undoes both: the looks are the test's to delete first, the group goes.
    static void DropShapeAndAlternatives(Rig& rig, OBJ_tdst_GameObject_* bone, OBJ_tdst_Group_* group) {
        bone->pst_Extended->pst_Group = nullptr;
        bone->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Group;
        OBJ_FreeGroup(group);
        rig.record->pst_DefaultShape = nullptr;
        ANI_FreeShape(&rig.record->pst_CurrentShape);
    }

    // Hands a loaded list to a kit or an animation, which then owns it.
    EVE_tdst_ListTracks_* Own(EVE_tdst_ListTracks_* list) {
        for (auto it = m_lists.begin(); it != m_lists.end(); ++it) {
            if (*it == list) {
                m_lists.erase(it);
                break;
            }
        }
        return list;
    }

    struct ItemSpec {
        EVE_tdst_ListTracks_* list;
        uint8_t repeat;
        float frequency;
        uint8_t flag = 0;
    };
    // A kit of one action per entry of `actions`, given to the rig.
    ACT_st_ActionKit_* GiveKit(Rig& rig, const std::vector<std::vector<ItemSpec>>& actions, uint8_t continueItem = 255) {
        const size_t kitSize = sizeof(ACT_st_ActionKit_) + actions.size() * sizeof(void*);
        auto* kit = static_cast<ACT_st_ActionKit_*>(_MEM_p_Alloc(static_cast<uint32_t>(kitSize), "test"));
        std::memset(kit, 0, kitSize);
        kit->uw_NumberOfAction = static_cast<uint16_t>(actions.size());
        kit->uw_NbUsers = 1;
        for (size_t a = 0; a < actions.size(); ++a) {
            const size_t size = sizeof(ACT_st_Action_) + actions[a].size() * sizeof(ACT_st_ActionItem_);
            auto* action = static_cast<ACT_st_Action_*>(_MEM_p_Alloc(static_cast<uint32_t>(size), "test"));
            std::memset(action, 0, size);
            action->uc_NumberOfItems = static_cast<uint8_t>(actions[a].size());
            action->uc_ActionByte = continueItem;
            action->uw_NbUsers = 1;
            for (size_t i = 0; i < actions[a].size(); ++i) {
                ACT_st_ActionItem_& item = action->ast_ActionItem[i];
                item.apst_ListTracks[0] = Own(actions[a][i].list);
                item.uc_Repeat = actions[a][i].repeat;
                item.f_Frequency = actions[a][i].frequency;
                item.uc_Flag = actions[a][i].flag;
            }
            kit->apst_Action[a] = action;
        }
        rig.record->pst_ActionKit = kit;
        return kit;
    }

    void Frame(const Rig& rig, float dt) {
        m_clock->SetDT(dt);
        ANI_OneCall(rig.owner);
        ANI_OneBlendingAndBonesHierarchyCall(rig.owner);
    }

    std::vector<OBJ_tdst_GameObject_*> m_rigs;
};

// A clip: the magic box moves by `move` over its frames and bone `bone`
// turns about z from 0 to `turn` radians.
inline tw::List Clip(uint16_t frames, tw::Vec move, uint16_t bone, float turn) {
    const float s = std::sin(turn / 2), c = std::cos(turn / 2);
    return ListOf({TrackOf({tw::PositionKey(frames, {0, 0, 0}), tw::PositionKey(0, move)}, 0x3),
                   TrackOf({tw::QuaternionKey(frames, {0, 0, 0, 1}, tw::Form::Portable),
                            tw::QuaternionKey(0, {0, 0, s, c}, tw::Form::Portable)},
                           0x3, bone)});
}

// The angle about z of a matrix's rotation.
inline float AngleZ(const MATH_tdst_Matrix_* m) { return std::atan2(m->Iy, m->Ix); }

}  // namespace anitest
