// Test support of the world's tests: a temporary disc folder that tests
// fill with archives made by the writers, the bigfile road started over it,
// a world with its tables as the current world, the service table emptied
// again afterwards, and the engine heaps' bytes in use for footprint checks.
// The engine's start-up helpers are included from here only.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/math/mth_module.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "foundation/memory/mem_allocators.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/base/cs.h"
#include "engine/testing/bigfile_session.h"
#include "tools/bigfile/bigfile_writer.h"
#include "tools/object/object_writer.h"

namespace worldtest {

using Bytes = std::vector<uint8_t>;

class WorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/world_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        OBJ_g_Services = OBJ_tdst_Services_{};
        OBJ_ResetDelayedVisualFree();
        OBJ_gul_DisplayFrameCounter = 0;
    }
    void TearDown() override {
        for (OBJ_tdst_GameObject_* o : m_objects) OBJ_GameObject_Delete(o, 0);
        m_objects.clear();
        CloseWorld();
        OBJ_g_Services = OBJ_tdst_Services_{};
        LOA_gb_SpeedMode = 1;
        m_session.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // Writes the archive, starts the road and opens the archive (null when
    // no archive is wanted), then makes the current world.
    void Start(const BigWriter::ArchiveWriter* archive = nullptr) {
        if (archive != nullptr) {
            Bytes bytes;
            std::string error;
            ASSERT_TRUE(archive->Build(&bytes, &error)) << error;
            std::ofstream out(std::filesystem::path(m_root) / "world.bf", std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        ASSERT_TRUE(m_session.Start(m_root.c_str()));
        MATH_CreateSqrtTable();
        if (archive != nullptr) {
            ASSERT_NE(m_session.Manager().OpenArchive("world.bf", 1), nullptr);
        }
        m_world = WOR_pst_World_Create();
        ASSERT_NE(m_world, nullptr);
        WOR_World_InitTables(m_world, 64);
        WOR_gpst_CurrentWorld = m_world;
        m_startBytes = BytesInUse();
    }
    void CloseWorld() {
        if (m_world == nullptr) return;
        WOR_World_CloseTables(m_world);
        _MEM_Free(m_world);
        m_world = nullptr;
        WOR_gpst_CurrentWorld = nullptr;
        WOR_gpst_WorldToLoadIn = nullptr;
    }
    // An object the test hands over: deleted at tear-down, before the world
    // closes.
    OBJ_tdst_GameObject_* Owned(OBJ_tdst_GameObject_* o) {
        m_objects.push_back(o);
        return o;
    }
    // Loads one key through the key references, as the world loader does.
    uintptr_t Resolve(uint32_t key, LOA_tdpfnul_Callback callback) {
        m_session.Manager().BeforeLoading();
        uintptr_t slot = 0;
        _LOA_MakeFileRef(key, &slot, callback, LOA_C_ReportMissing, nullptr);
        LOA_Resolve();
        return slot;
    }
    // Engine heap bytes in use (both heaps).
    static uint32_t BytesInUse() {
        uint32_t total = Vorn::MemDefaultAllocator::Instance().Walk().inUseBytes;
        if (auto* mem2 = static_cast<Vorn::MemAllocDl283*>(GetMEM2Allocator())) total += mem2->Walk().inUseBytes;
        return total;
    }

    std::string m_root;
    BigfileSession m_session;
    WOR_tdst_World_* m_world = nullptr;
    uint32_t m_startBytes = 0;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
};

// A file of a kind no game-object link asks for (a world, a mesh...).
inline uintptr_t LoadSomethingElse(uint32_t) { return 0; }

// A key a game object's link may name, as the loads left it, and the object
// the link must find under it.
struct KeyAsLoaded {
    const char* what;
    uint32_t key;
    OBJ_tdst_GameObject_* names;
};

// Three keys from `first` on, recorded as loads would leave them: one loaded
// as the game object `object`, one as a file of another kind, one not
// loaded. A key names a game object only in the first case. Forget() takes
// the records away again, before `object` goes.
class KeysOfEachKind {
public:
    KeysOfEachKind(OBJ_tdst_GameObject_* object, uint32_t first)
        : m_object(object),
          m_cases{{{"a key loaded as a game object", first, object},
                   {"a key loaded as another kind", first + 1, nullptr},
                   {"a key not loaded", first + 2, nullptr}}} {
        LOA_RecordAddressOfKind(first, reinterpret_cast<uintptr_t>(object), &OBJ_ul_GameObjectCallback);
        LOA_RecordAddressOfKind(first + 1, reinterpret_cast<uintptr_t>(s_elsewhere), &LoadSomethingElse);
    }
    const std::array<KeyAsLoaded, 3>& Cases() const { return m_cases; }
    void Forget() {
        BFManager::GetInstance()->DeleteAddress(reinterpret_cast<uintptr_t>(m_object));
        BFManager::GetInstance()->DeleteAddress(reinterpret_cast<uintptr_t>(s_elsewhere));
    }

private:
    alignas(16) static inline uint8_t s_elsewhere[512];
    OBJ_tdst_GameObject_* m_object;
    std::array<KeyAsLoaded, 3> m_cases;
};

// Matrices compared word by word.
inline void ExpectMatrix(const MATH_tdst_Matrix_& m, const ObjWriter::Matrix& w) {
    const float got[12] = {m.Ix, m.Iy, m.Iz, m.Sx, m.Jx, m.Jy, m.Jz, m.Sy, m.Kx, m.Ky, m.Kz, m.Sz};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], w.rows[i]) << "row word " << i;
    EXPECT_EQ(m.T.x, w.t[0]);
    EXPECT_EQ(m.T.y, w.t[1]);
    EXPECT_EQ(m.T.z, w.t[2]);
    EXPECT_EQ(m.w, w.w);
    EXPECT_EQ(m.lType, w.type);
}

inline ObjWriter::Matrix WriterMatrix(float seed) {
    ObjWriter::Matrix m;
    for (int i = 0; i < 12; ++i) m.rows[i] = seed + static_cast<float>(i) * 0.25f;
    m.t = {seed * 2.0f, -seed, seed + 7.0f};
    m.w = 1.0f;
    m.type = 0x0E;
    return m;
}

}  // namespace worldtest
