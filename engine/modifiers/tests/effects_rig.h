// What the effect-modifier tests share: memory, the bigfile buffers (the
// particle pool lives there), the math tables, a recording display device,
// a clock stepping a 64th of a second, a world with its tables as the
// current world, objects made with the engine's creation, particle objects
// from the particle writer's records, and the kinds registered. Main thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_fx.h"
#include "engine/modifiers/mdf_wind.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "render/effects/pag.h"
#include "render/model/gdi_recording.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/soft.h"
#include "tools/particles/pag_writer.h"

namespace fxtest {

constexpr uint64_t kStepMicroseconds = 15625;  // a 64th: every step is exact in binary
constexpr float kStep = 1.0f / 64.0f;

// A test builds its objects with Make or MakeParticles, puts modifiers on them with Load and steps
// them with Frame. Objects and particle resources are kept in two lists because TearDown must
// remove the objects first: their visuals point at the resources.
class EffectsRig : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.Start(nullptr));
        // The flag is global, so its old value is kept here and put back in TearDown.
        m_swapper = LOA_IsSwapperActive();
        LOA_SetIsSwapperActive(1);
        MATH_InitModule();
        GRO_Struct_InitInterfaces();
        ASSERT_TRUE(BIG_InitBuffers());
        PAG_InstallHooks();
        PAG_Init();
        // The step is fixed before the clock is made, and goes back to 0 only after the clock is
        // deleted.
        CTimeManager::SetFixedStep(kStepMicroseconds);
        m_clock = new CTimeManager();
        m_running = 1;
        // The global points into this fixture, so TearDown must clear it before the fixture is
        // destroyed.
        MDF_gpi_EngineRunning = &m_running;
        m_device = new GDI_RecordingDevice();
        // With identity matrices the camera sits at the origin, and camera space equals world
        // space.
        MATH_SetIdentityMatrix(&m_device->st_Camera.st_Matrix);
        MATH_SetIdentityMatrix(&m_device->st_Camera.st_InverseMatrix);
        SOFT_l_MatrixStack_Init(&m_device->st_MatrixStack);
        GDInterface::SetCurrent(m_device);
        m_world = WOR_pst_World_Create();
        ASSERT_NE(m_world, nullptr);
        WOR_World_InitTables(m_world, 64);
        WOR_gpst_CurrentWorld = m_world;
        MDF_EffectKinds_Register(false);
        s_sounds.clear();
        MDF_g_CFXAudio = {};
        // The lambda captures nothing and can reach only static storage, which is why s_sounds is
        // static and is cleared for each test. It returns the object as the handle, so the result
        // is null only when the object is.
        MDF_g_CFXAudio.SendEvent = [](uint32_t event, uint32_t, OBJ_tdst_GameObject_* object, int32_t) -> void* {
            s_sounds.push_back(event);
            return object;
        };
    }
    void TearDown() override {
        MDF_g_CFXAudio = {};
        // Objects go in the reverse order of their creation.
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
            OBJ_tdst_GameObject_* o = *it;
            if (o->pst_Base != nullptr && (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) != 0 &&
                o->pst_Base->pst_Visu != nullptr && o->pst_Base->pst_Visu->pst_ParticleBuffers != nullptr) {
                GRO_tdst_Visu_* visual = o->pst_Base->pst_Visu;
                // The particle buffers were allocated by MakeParticles and are freed here by hand,
                // contents first and then the struct. Both pointers are cleared so that the
                // removal below finds neither the freed buffers nor the resource, which
                // m_resources still owns.
                PAG_FreeBuffers(visual->pst_ParticleBuffers);
                _MEM_Free(visual->pst_ParticleBuffers);
                visual->pst_ParticleBuffers = nullptr;
                visual->pst_Object = nullptr;
            }
            OBJ_GameObject_Remove(o, 0);
        }
        for (PAG_tdst_Struct_* resource : m_resources) PAG_Free(&resource->st_Id);
        MDF_EffectKinds_Register(true);
        WOR_World_CloseTables(m_world);
        _MEM_Free(m_world);
        WOR_gpst_CurrentWorld = nullptr;
        GDInterface::SetCurrent(nullptr);
        delete m_device;
        delete m_clock;
        CTimeManager::SetFixedStep(0);
        MDF_gpi_EngineRunning = nullptr;
        OBJ_g_Services.PAG_FreeBuffers = nullptr;
        OBJ_g_Services.PAG_AllocateBufferStruct = nullptr;
        PAG_g_Services = {};
        // The pool lies inside the bigfile buffers, so its pointer is dropped before they are
        // freed.
        PAG_g_GlobalParticlePool = nullptr;
        BIG_FreeBuffers();
        LOA_SetIsSwapperActive(m_swapper);
        m_session.Stop();
    }

    // The identity bits are added to the base and extended ones, which each object gets. The
    // position is written to the global matrix only, and the object is removed in TearDown.
    OBJ_tdst_GameObject_* Make(uint32_t identity = 0, MATH_tdst_Vector_ at = {0, 0, 0}) {
        OBJ_tdst_GameObject_* o =
            OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject | identity);
        EXPECT_NE(o, nullptr);
        if (o == nullptr) return nullptr;
        MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
        MATH_SetTranslation(o->pst_GlobalMatrix, &at);
        m_objects.push_back(o);
        return o;
    }

    // A particle object showing a still emitter, its runtime record made as
    // a world's attach makes it.
    OBJ_tdst_GameObject_* MakeParticles() {
        PagWriter::Generator g;
        g.maximum = 8;
        g.speed[0] = g.speed[1] = 0.0f;
        g.life[0] = g.life[1] = 100.0f;
        std::vector<uint8_t> record = PagWriter::WriteRecord(g, PagWriter::kLatestVersion);
        std::vector<char> bytes(record.begin(), record.end());
        char* cursor = bytes.data();
        // The record end is set just for this read and cleared after it, since the bytes are local
        // and would leave it dangling.
        GEO_SetRecordEnd(bytes.data() + bytes.size());
        // The header only supplies the interface for the particle type; the resource that is kept
        // is the separate one returned by the read.
        GRO_tdst_Struct_ header;
        GRO_Struct_Init(&header, static_cast<int32_t>(GRO_Cul_ParticleGenerator));
        GRO_tdst_Struct_* read = header.i->CreateFromBuffer(&header, &cursor, nullptr, PagWriter::kLatestVersion);
        GEO_SetRecordEnd(nullptr);
        LOA_ResetRing();
        EXPECT_NE(read, nullptr);
        if (read == nullptr) return nullptr;
        m_resources.push_back(reinterpret_cast<PAG_tdst_Struct_*>(read));
        OBJ_tdst_GameObject_* o = Make(OBJ_C_IdentityFlag_Visu);
        o->pst_Base->pst_Visu->pst_Object = read;
        PAG_AllocateBufferStruct(o->pst_Base->pst_Visu);
        return o;
    }

    // The modifier read from a record, on the owner's list.
    template <typename T>
    T* Load(OBJ_tdst_GameObject_* owner, int32_t type, const std::vector<uint8_t>& record) {
        auto* m = static_cast<T*>(MDF_pst_Modifier_Create(owner, type, nullptr));
        EXPECT_NE(m, nullptr);
        std::vector<char> bytes(record.begin(), record.end());
        const uint32_t used = m->Load(bytes.data(), static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(used, bytes.size());
        MDF_Modifier_AddToGameObject(owner, m);
        return m;
    }

    // One frame: the clock moves on and the modifier runs.
    void Frame(MDF_Modifier* m) {
        // The clock moves first, so that Apply works with this frame's step and not the one
        // before.
        m_clock->Update();
        m->Apply(nullptr);
    }

    static inline std::vector<uint32_t> s_sounds;
    BigfileSession m_session;
    CTimeManager* m_clock = nullptr;
    GDI_RecordingDevice* m_device = nullptr;
    WOR_tdst_World_* m_world = nullptr;
    int32_t m_running = 1;
    int32_t m_swapper = 0;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
    std::vector<PAG_tdst_Struct_*> m_resources;
};

}  // namespace fxtest
