// A world-list reload gives the objects that stay their light links back by
// key: a key names its object only when its file was loaded as a game
// object, never a file of another kind loaded under it since.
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

}  // namespace
