// What the bone and soft-body modifier tests share on top of the effects
// rig: the kinds registered, hierarchy links, a group over objects and a
// record loaded into a modifier made by the framework.
#pragma once

#include <vector>

#include "engine/modifiers/mdf_bonekinds.h"
#include "engine/modifiers/tests/effects_rig.h"

namespace fxtest {

class BoneRig : public EffectsRig {
protected:
    void SetUp() override {
        EffectsRig::SetUp();
        MDF_BoneKinds_Register(false);
        TAB_PFtable_Init(&m_table, 32, 0.0f);
        m_group.pst_AllObjects = &m_table;
    }
    void TearDown() override {
        for (MDF_Modifier* m : m_modifiers) MDF_Modifier_Destroy(m);
        TAB_PFtable_Close(&m_table);
        MDF_BoneKinds_Register(true);
        EffectsRig::TearDown();
    }

    // The object's father and its local matrix from the two globals.
    void Hang(OBJ_tdst_GameObject_* child, OBJ_tdst_GameObject_* father) {
        OBJ_ChangeIdentityFlags(child, child->ul_IdentityFlags | OBJ_C_IdentityFlag_Hierarchy, child->ul_IdentityFlags);
        OBJ_tdst_Hierarchy_* hie = child->pst_Base->pst_Hierarchy;
        hie->pst_Father = father;
        hie->pst_FatherInit = father;
        OBJ_ComputeLocalWhenHie(child);
    }
    uint32_t AddToGroup(OBJ_tdst_GameObject_* o) {
        TAB_PFtable_AddElemWithDataAndResize(&m_table, o, 0);
        return m_table.ul_NbElems - 1;
    }
    // A modifier of the kind with the record read; null when refused.
    template <class T>
    T* Loaded(int32_t type, OBJ_tdst_GameObject_* owner, std::vector<uint8_t> record) {
        MDF_Modifier* m = MDF_pst_Modifier_Create(owner, type, nullptr);
        if (m == nullptr) return nullptr;
        m->pst_Group = &m_group;
        const auto size = static_cast<uint32_t>(record.size());
        if (m->Load(reinterpret_cast<char*>(record.data()), size) > size) {
            MDF_Modifier_Destroy(m);
            return nullptr;
        }
        m_modifiers.push_back(m);
        return static_cast<T*>(m);
    }
    void Step(MDF_Modifier* m, int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            m_clock->Update();
            m->Apply(nullptr);
            m->Unapply(nullptr);
        }
    }

    TAB_tdst_PFtable_ m_table{};
    OBJ_tdst_Group_ m_group{};
    std::vector<MDF_Modifier*> m_modifiers;
};

}  // namespace fxtest
