// A world-list reload gives the objects that stay their light links back by
// key: a key names its object only when its file was loaded as a game
// object, never a file of another kind loaded under it since.
#include "engine/base/keyref/loa.h"
#include "engine/world/tests/world_scene_support.h"

namespace {

using worldtest::WorldTest;

// A file of a kind no link asks for (a world, a mesh...).
uintptr_t LoadSomethingElse(uint32_t) { return 0; }

TEST_F(WorldTest, ARelinkedLightLinkNamesOnlyAKeyLoadedAsAGameObject) {
    Start();
    OBJ_tdst_GameObject_* light = Owned(OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject));
    alignas(16) static uint8_t elsewhere[512];
    constexpr uint32_t kLight = 0x01000071, kNotAnObject = 0x01000072, kMissing = 0x01000073;
    LOA_RecordAddressOfKind(kLight, reinterpret_cast<uintptr_t>(light), &OBJ_ul_GameObjectCallback);
    LOA_RecordAddressOfKind(kNotAnObject, reinterpret_cast<uintptr_t>(elsewhere), &LoadSomethingElse);
    struct Case {
        const char* what;
        uint32_t key;
        OBJ_tdst_GameObject_* linked;
    };
    const Case cases[] = {
        {"a key loaded as a game object", kLight, light},
        {"a key loaded as another kind", kNotAnObject, nullptr},
        {"a key not loaded", kMissing, nullptr},
    };
    // Objects made at run time, which stay through the reload, each with
    // its visual's two light links kept as keys only.
    std::vector<GRO_tdst_Visu_*> visuals;
    for (const Case& c : cases) {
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
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(visuals[i]->pst_Ambient, cases[i].linked);
        EXPECT_EQ(visuals[i]->pst_FogZone, cases[i].linked);
    }
    m_session.Manager().DeleteAddress(reinterpret_cast<uintptr_t>(light));
    m_session.Manager().DeleteAddress(reinterpret_cast<uintptr_t>(elsewhere));
}

}  // namespace
