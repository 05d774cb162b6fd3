// A world-list reload gives the objects that stay their light links back by
// key: a key names its object only when its file was loaded as a game
// object, never a file of another kind loaded under it since. Every object
// still there gets them back, whatever made it; a new object that the load
// made at a deleted one's address keeps its own.
#include "engine/world/object/obj_hie.h"
#include "engine/world/tests/world_scene_support.h"

namespace {

using worldtest::KeyAsLoaded;
using worldtest::KeysOfEachKind;
using worldtest::WorldTest;

TEST_F(WorldTest, ARelinkedLightLinkNamesOnlyAKeyLoadedAsAGameObject) {
    Start();
    OBJ_tdst_GameObject_* light = Owned(OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject));
    KeysOfEachKind keys(light, 0x01000071);
    // Objects made at run time, which stay through the reload, each with
    // its visual's two light links kept as keys only.
    std::vector<GRO_tdst_Visu_*> visuals;
    for (const KeyAsLoaded& c : keys.Cases()) {
        OBJ_tdst_GameObject_* o = Owned(OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject |
                                                              OBJ_C_IdentityFlag_Visu |
                                                              OBJ_C_IdentityFlag_Generated));
        ASSERT_NE(o->pst_Base, nullptr);
        GRO_tdst_Visu_* visual = o->pst_Base->pst_Visu;
        ASSERT_NE(visual, nullptr);
        visual->pst_Ambient = nullptr;
        visual->pst_FogZone = nullptr;
        visual->ul_AmbientKey = c.key;
        visual->ul_FogZoneKey = c.key;
        WOR_World_AddLoadedObject(m_world, o, 0);
        visuals.push_back(visual);
    }
    WOR_UnlinkObjectsBeforeLoad(m_world);
    WOR_RelinkObjectsAfterLoad(m_world);
    for (size_t i = 0; i < keys.Cases().size(); ++i) {
        SCOPED_TRACE(keys.Cases()[i].what);
        EXPECT_EQ(visuals[i]->pst_Ambient, keys.Cases()[i].names);
        EXPECT_EQ(visuals[i]->pst_FogZone, keys.Cases()[i].names);
    }
    keys.Forget();
}

// An object of the world with its visual's ambient link named by key only,
// as an unlink leaves it.
GRO_tdst_Visu_* LitBy(OBJ_tdst_GameObject_* o, uint32_t key) {
    GRO_tdst_Visu_* visual = o != nullptr && o->pst_Base != nullptr ? o->pst_Base->pst_Visu : nullptr;
    if (visual == nullptr) return nullptr;
    visual->pst_Ambient = nullptr;
    visual->ul_AmbientKey = key;
    return visual;
}

TEST_F(WorldTest, ARelinkFindsEveryObjectStillThereButNoNewOneAtAGoneOnesAddress) {
    Start();
    constexpr uint32_t kIdentity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu;
    OBJ_tdst_GameObject_* light = Owned(OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject));
    KeysOfEachKind keys(light, 0x01000081);
    const uint32_t lightKey = keys.Cases()[0].key;
    // A copy of a group's object, as a skeleton's bones are made: no file
    // names it, and it is not marked as made at run time.
    OBJ_tdst_Group_* model = GRP_pst_CreateNewGroup();
    OBJ_tdst_Group_* copies = GRP_pst_CreateNewGroup();
    ASSERT_NE(model, nullptr);
    ASSERT_NE(copies, nullptr);
    OBJ_tdst_GameObject_* original = OBJ_GameObject_Create(kIdentity);
    ASSERT_NE(original, nullptr);
    OBJ_AddInGroup(model, original);
    GRP_DuplicateGroupObjects(m_world, model, copies);
    ASSERT_EQ(copies->pst_AllObjects->ul_NbElems, 1u);
    OBJ_tdst_GameObject_* copy = Owned(static_cast<OBJ_tdst_GameObject_*>(copies->pst_AllObjects->p_Table[0].p_Pointer));
    ASSERT_EQ(copy->ul_IdentityFlags & OBJ_C_IdentityFlag_Generated, 0u);
    // One made at run time, and one the load deletes.
    OBJ_tdst_GameObject_* made = Owned(OBJ_GameObject_Create(kIdentity | OBJ_C_IdentityFlag_Generated));
    OBJ_tdst_GameObject_* gone = OBJ_GameObject_Create(kIdentity | OBJ_C_IdentityFlag_Generated);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(gone, nullptr);
    WOR_World_AddLoadedObject(m_world, made, 0);
    WOR_World_AddLoadedObject(m_world, gone, 0);
    GRO_tdst_Visu_* copyVisual = LitBy(copy, lightKey);
    GRO_tdst_Visu_* madeVisual = LitBy(made, lightKey);
    ASSERT_NE(LitBy(gone, lightKey), nullptr);
    WOR_UnlinkObjectsBeforeLoad(m_world);
    // The load deletes an object, and makes one with a link of its own; the
    // engine heap gives it the deleted record.
    WOR_DeactivateObject(gone, m_world);
    WOR_World_DetachObject(m_world, gone);
    OBJ_GameObject_Delete(gone, 0);
    OBJ_tdst_GameObject_* fresh = Owned(OBJ_GameObject_Create(kIdentity | OBJ_C_IdentityFlag_Generated));
    ASSERT_EQ(fresh, gone) << "the heap gave the new object another address: nothing to show";
    GRO_tdst_Visu_* freshVisual = LitBy(fresh, 0);
    ASSERT_NE(freshVisual, nullptr);
    OBJ_tdst_GameObject_* own = Owned(OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject));
    freshVisual->pst_Ambient = own;
    WOR_World_AddLoadedObject(m_world, fresh, 0);
    WOR_RelinkObjectsAfterLoad(m_world);
    EXPECT_EQ(copyVisual->pst_Ambient, light) << "a group's copy";
    EXPECT_EQ(madeVisual->pst_Ambient, light) << "an object made at run time";
    EXPECT_EQ(freshVisual->pst_Ambient, own) << "a new object at a deleted one's address";
    keys.Forget();
    OBJ_GameObject_Delete(original, 0);
    OBJ_FreeGroup(model);
    OBJ_FreeGroup(copies);
}

}  // namespace
