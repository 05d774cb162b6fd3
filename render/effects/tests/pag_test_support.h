// What the particle tests share: the effects fixture with the bigfile's
// shared buffer (the pool lives there), the particle type registered, the
// random sequence seeded, and particle objects made from records the
// writer builds. Frames run PAG_Render with a fixed object time. Main thread.
#pragma once

#include <cstring>
#include <vector>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "platform/os/crt.h"
#include "render/effects/pag.h"
#include "render/effects/pag_local.h"
#include "render/effects/tests/gfx_test_support.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "tools/particles/pag_writer.h"

namespace gfxtest {

inline float g_pagObjectDt = 1.0f / 60.0f;

class ParticleTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        m_swapper = LOA_IsSwapperActive();
        LOA_SetIsSwapperActive(1);  // the program's data is little-endian
        ASSERT_TRUE(BIG_InitBuffers());
        GRO_Struct_InitInterfaces();
        PAG_InstallHooks();
        PAG_Init();
        PAG_sgi_GenId = PAG_C_GenIdFirst;
        PAG_g_Services = {};
        g_pagObjectDt = 1.0f / 60.0f;
        PAG_g_Services.pfn_GetDT = [](OBJ_tdst_GameObject_*) { return g_pagObjectDt; };
        crt::srand(1);
    }
    void TearDown() override {
        for (OBJ_tdst_GameObject_* object : m_objects) {
            GRO_tdst_Visu_* visual = object->pst_Base->pst_Visu;
            PAG_FreeBuffers(visual->pst_ParticleBuffers);
            _MEM_Free(visual->pst_ParticleBuffers);
            visual->pst_ParticleBuffers = nullptr;
            visual->pst_Object = nullptr;
            OBJ_GameObject_Remove(object, 0);
        }
        for (PAG_tdst_Struct_* resource : m_resources) PAG_Free(&resource->st_Id);
        for (uint32_t word : PAG_g_SectionMaps) EXPECT_EQ(word, 0u) << "a pool run was not given back";
        GDI_g_Hooks.pfn_ParticleInit = GDI_g_Hooks.pfn_ParticleClose = nullptr;
        GDI_g_Hooks.pfn_GetParticleSort = nullptr;
        OBJ_g_Services.PAG_FreeBuffers = nullptr;
        OBJ_g_Services.PAG_AllocateBufferStruct = nullptr;
        PAG_g_Services = {};
        PAG_g_GlobalParticlePool = nullptr;
        BIG_FreeBuffers();
        LOA_SetIsSwapperActive(m_swapper);
        EffectsTest::TearDown();
    }

    // The record read back through the type's entry, or null when refused.
    static PAG_tdst_Struct_* Read(const std::vector<uint8_t>& record, uint32_t passed) {
        std::vector<char> bytes(record.begin(), record.end());
        char* cursor = bytes.data();
        GEO_SetRecordEnd(bytes.data() + bytes.size());
        GRO_tdst_Struct_ header;
        GRO_Struct_Init(&header, static_cast<int32_t>(GRO_Cul_ParticleGenerator));
        GRO_tdst_Struct_* read = header.i->CreateFromBuffer(&header, &cursor, nullptr, passed);
        GEO_SetRecordEnd(nullptr);
        LOA_ResetRing();
        return reinterpret_cast<PAG_tdst_Struct_*>(read);
    }
    PAG_tdst_Struct_* Load(const PagWriter::Generator& g, uint32_t passed = PagWriter::kLatestVersion) {
        PAG_tdst_Struct_* resource = Read(PagWriter::WriteRecord(g, passed), passed);
        if (resource != nullptr) m_resources.push_back(resource);
        return resource;
    }
    // A particle object at the origin showing the generator, which its
    // visual holds one count of, its runtime record made as a world's attach
    // makes them.
    OBJ_tdst_GameObject_* Make(const PagWriter::Generator& g) {
        PAG_tdst_Struct_* resource = Load(g);
        if (resource == nullptr) return nullptr;
        OBJ_tdst_GameObject_* object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        if (object == nullptr) return nullptr;
        m_objects.push_back(object);
        object->pst_Base->pst_Visu->pst_Object = &resource->st_Id;
        GRO_AddRef(&resource->st_Id);
        PAG_AllocateBufferStruct(object->pst_Base->pst_Visu);
        return object;
    }
    static PAG_tdst_Buffers_* Buffers(OBJ_tdst_GameObject_* object) { return PAG_pst_GetBuffers(object); }
    static PAG_tdst_Generator_& Slot(OBJ_tdst_GameObject_* object, int s = 0) { return Buffers(object)->dst_Generators[s]; }
    // One display frame: the device's frame counter moves on and the object
    // is drawn (updated, emitting, drawn).
    void Frame(OBJ_tdst_GameObject_* object, float dt = 1.0f / 60.0f) {
        g_pagObjectDt = dt;
        ++m_device->ul_FrameCounter;
        PAG_Render(object);
    }
    // An emitter at rest: particles appear at the origin and never move.
    static PagWriter::Generator Still(int32_t maximum, float rate) {
        PagWriter::Generator g;
        g.maximum = maximum;
        g.frequency[0] = g.frequency[1] = rate;
        g.speed[0] = g.speed[1] = 0.0f;
        g.life[0] = g.life[1] = 100.0f;
        return g;
    }

    int32_t m_swapper = 0;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
    std::vector<PAG_tdst_Struct_*> m_resources;
};

}  // namespace gfxtest
