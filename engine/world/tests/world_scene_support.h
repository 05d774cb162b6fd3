// Test support of the world-loading tests: the two-level scene of
// tools/world/sample (two lists, three worlds, one shared, 200 objects)
// written by the world writer into an archive (ordinary or speed-mode form),
// the bigfile road over it, the universe opened with or without the loader
// thread, and the heap bytes in use for footprint checks.
#pragma once

#include <set>

#include "engine/world/dynload.h"
#include "engine/world/loader.h"
#include "engine/world/object/tests/world_test_support.h"
#include "engine/world/wor_load.h"
#include "platform/os/os.h"
#include "platform/vi/vi.h"
#include "tools/world/world_writer.h"

extern int WOR_gb_StartLoaderWithSuperWorld;

namespace worldtest {

constexpr uint32_t kListA = 0x20000001;    // stage + hall
constexpr uint32_t kListB = 0x20000002;    // (stage) + garden
constexpr uint32_t kStage = 0x21000001;
constexpr uint32_t kHall = 0x21000002;
constexpr uint32_t kGarden = 0x21000003;

class SceneTest : public WorldTest {
protected:
    void TearDown() override {
        WOR_Universe_Destroy();
        DynamicLoading::Manager::ShutdownInstance();
        WOR_g_Services = WOR_tdst_Services_{};
        WOR_gb_StartLoaderWithSuperWorld = 1;
        WOR_ResetLoading();
        VIHostShutdown();
        OSSetClockMode(OSClockMode::Real);
        WorldTest::TearDown();
    }

    static WorldWriter::Scene SampleScene() {
        WorldWriter::Scene scene;
        std::string error;
        EXPECT_TRUE(WorldWriter::BuildFromManifest(WORLD_SAMPLE_MANIFEST, &scene, &error)) << error;
        return scene;
    }

    // Writes the scene, starts the road over it and opens the universe (no
    // script key). speed: the speed-mode form and read mode; loader: the
    // super world starts the loader thread (speed mode only). extraFiles
    // join the archive under their keys as they are (ordinary form only:
    // the speed-mode bins hold the scene's own records).
    void OpenScene(const WorldWriter::Scene& scene, bool speed, bool loader,
                   const std::vector<BigWriter::WorldList>& wolInfo = {},
                   const std::vector<std::pair<uint32_t, Bytes>>& extraFiles = {}) {
        BigWriter::ArchiveWriter archive;
        for (const BigWriter::WorldList& list : wolInfo) archive.AddWorldList(list);
        for (const auto& [key, bytes] : extraFiles) archive.AddFile(key, bytes);
        std::string error;
        ASSERT_TRUE(WorldWriter::AddScene(scene, speed ? WorldWriter::Form::Binary : WorldWriter::Form::Ordinary,
                                          &archive, &error))
            << error;
        Start(&archive);
        CloseWorld();
        LOA_gb_SpeedMode = speed ? 1 : 0;
        m_session.Manager().BeforeLoading();
        WOR_gb_StartLoaderWithSuperWorld = loader ? 1 : 0;
        WOR_InitModule();
        m_openBytes = BytesInUse();
        WOR_Universe_Open(0xFFFFFFFFu);
        ASSERT_NE(WOR_GetSuperWorld(), nullptr);
        ASSERT_EQ(gpLoader != nullptr, speed && loader);
    }

    // The objects of a scene world by key, as the key record has them.
    OBJ_tdst_GameObject_* Object(uint32_t key) {
        const uintptr_t a = m_session.Manager().SearchAddressWithKey(key);
        return a == BAS_Cul_NotFound ? nullptr : reinterpret_cast<OBJ_tdst_GameObject_*>(a);
    }

    static std::set<void*> Members(const TAB_tdst_PFtable_& t) {
        std::set<void*> out;
        for (const TAB_tdst_PFelem_* e = t.p_Table; e != nullptr && e < t.p_NextElem; ++e) {
            if (!TAB_b_IsAHole(e->p_Pointer)) out.insert(e->p_Pointer);
        }
        return out;
    }

    // Every object of the world is in the super world, active, in its world.
    void ExpectWorldMerged(const WorldWriter::Scene& scene, uint32_t worldKey) {
        SCOPED_TRACE(::testing::Message() << "world " << std::hex << worldKey);
        WOR_tdst_World_* world = WOR_pst_LoadedWorld(worldKey);
        ASSERT_NE(world, nullptr);
        WOR_tdst_World_* super = WOR_GetSuperWorld();
        const std::set<void*> all = Members(super->st_AllWorldObjects);
        const std::set<void*> active = Members(super->st_ActivObjects);
        for (const WorldWriter::SceneObject& o : scene.worlds.at(worldKey).objects) {
            OBJ_tdst_GameObject_* object = Object(o.key);
            ASSERT_NE(object, nullptr) << std::hex << o.key;
            EXPECT_EQ(object->pst_World, world);
            EXPECT_EQ(all.count(object), 1u);
            EXPECT_EQ(active.count(object), 1u);
            EXPECT_TRUE(object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_InEngine);
        }
    }

    void ExpectWorldGone(const WorldWriter::Scene& scene, uint32_t worldKey) {
        SCOPED_TRACE(::testing::Message() << "world " << std::hex << worldKey);
        EXPECT_EQ(WOR_pst_LoadedWorld(worldKey), nullptr);
        for (const WorldWriter::SceneObject& o : scene.worlds.at(worldKey).objects) EXPECT_EQ(Object(o.key), nullptr);
    }

    uint32_t m_openBytes = 0;
};

}  // namespace worldtest
