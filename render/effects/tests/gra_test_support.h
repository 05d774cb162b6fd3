// What the grass tests share: the effects fixture with the grass type
// registered, records read back from the grass writer in either form, grass
// objects showing a field, and blade objects with a one-triangle mesh.
// Every test ends with the fields freed, which must leave no stream waiting
// for a drawing (none comes after the last field), and the disturber lists
// cleared. Main thread.
#pragma once

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_hie.h"
#include "render/effects/gra.h"
#include "render/effects/tests/gfx_test_support.h"
#include "render/model/geo.h"
#include "render/model/mat.h"
#include "tools/grass/gra_writer.h"

namespace gfxtest {

class GrassTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        m_swapper = LOA_IsSwapperActive();
        LOA_SetIsSwapperActive(1);  // the program's data is little-endian
        GRO_Struct_InitInterfaces();
        MAT_Init();
        GRA_GrassField_Init();
        GRA_GrassField_Reset();
        g_GRA_Disturbers.current = 0;
        m_culling = g_stCullingVars;
        // Nothing is culled unless a test sets planes.
        g_stCullingVars = CullingVars{};
        g_stCullingVars.f_Margin = -std::numeric_limits<float>::max();
    }
    void TearDown() override {
        for (OBJ_tdst_GameObject_* object : m_objects) {
            if (object->pst_Base != nullptr && object->pst_Base->pst_Visu != nullptr)
                object->pst_Base->pst_Visu->pst_Object = nullptr;
            OBJ_GameObject_Remove(object, 0);
        }
        for (GRA_tdst_GrassField* field : m_fields) GRA_GrassField_Free(&field->st_Id);
        EXPECT_EQ(GRA_PatchCache::sm_pFirstCache, nullptr) << "a field's cache outlived it";
        EXPECT_EQ(WaitingStreams(), 0u) << "streams outlived the last field";
        // Whatever a failing test left must not be deleted into the next
        // test's memory.
        GRA_PatchCache::PurgeDeleteStreams();
        GRA_PatchCache::PurgeDeleteStreams();
        GRA_GrassField_Reset();
        for (GEO_tdst_Object_* mesh : m_meshes) GEO_Free(&mesh->st_Id);
        g_stCullingVars = m_culling;
        BIG_gi_ReadMode = BIG_C_ReadModeDirect;
        LOA_SetIsSwapperActive(m_swapper);
        EffectsTest::TearDown();
    }

    // The record read through the type's entry, or null when refused.
    static GRA_tdst_GrassField* Read(const std::vector<uint8_t>& record, uint32_t version, bool binary,
                                     size_t* consumed = nullptr) {
        std::vector<char> bytes(record.begin(), record.end());
        char* cursor = bytes.data();
        BIG_gi_ReadMode = binary ? BIG_C_ReadModeBinary : BIG_C_ReadModeDirect;
        LOA_gb_SpeedMode = 1;
        GEO_SetRecordEnd(bytes.data() + bytes.size());
        GRO_tdst_Struct_ header;
        GRO_Struct_Init(&header, static_cast<int32_t>(GRO_Cul_GrassField));
        GRO_tdst_Struct_* read = header.i->CreateFromBuffer(&header, &cursor, nullptr, version);
        GEO_SetRecordEnd(nullptr);
        BIG_gi_ReadMode = BIG_C_ReadModeDirect;
        LOA_ResetRing();
        if (consumed != nullptr) *consumed = static_cast<size_t>(cursor - bytes.data());
        return reinterpret_cast<GRA_tdst_GrassField*>(read);
    }
    GRA_tdst_GrassField* Load(const GraWriter::Field& f, uint32_t version = GraWriter::kLatestVersion) {
        GRA_tdst_GrassField* field = Read(GraWriter::WriteRecord(f, version, GraWriter::Form::Binary), version, true);
        if (field != nullptr) m_fields.push_back(field);
        return field;
    }
    // A patch model: ground height byte 255, every cell dense and allowing
    // the given kinds.
    static GraWriter::Patch Model(uint32_t kinds = 1) {
        GraWriter::Patch p;
        p.SetSamples(8, 40, 16, 63, 255);
        p.SetCells(15, kinds);
        return p;
    }
    // A blade: a game object showing a mesh of one empty element (what the
    // recording device sees is the draw, not the triangles).
    OBJ_tdst_GameObject_* Blade() {
        GEO_tdst_Object_* mesh = GEO_pst_Create(0, 0, 1, 0, 0, 0, 1);
        EXPECT_NE(mesh, nullptr);
        m_meshes.push_back(mesh);
        OBJ_tdst_GameObject_* object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        EXPECT_NE(object, nullptr);
        m_objects.push_back(object);
        object->pst_Base->pst_Visu->pst_Object = &mesh->st_Id;
        return object;
    }
    // A grass object at `at` showing the field.
    OBJ_tdst_GameObject_* Show(GRA_tdst_GrassField* field, MATH_tdst_Vector_ at = {0, 0, 0}) {
        OBJ_tdst_GameObject_* object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        EXPECT_NE(object, nullptr);
        m_objects.push_back(object);
        object->pst_Base->pst_Visu->pst_Object = &field->st_Id;
        object->pst_GlobalMatrix->T = at;
        return object;
    }
    // Frees the field before the test's end.
    void Drop(GRA_tdst_GrassField* field) {
        std::erase(m_fields, field);
        GRA_GrassField_Free(&field->st_Id);
    }
    // Released streams not deleted yet (the lists hold null ones too).
    static size_t WaitingStreams() {
        size_t n = 0;
        for (const std::vector<GEO_cl_InstanceStream*>& list : GRA_PatchCache::sm_StreamsToDelete)
            n += static_cast<size_t>(std::count_if(list.begin(), list.end(), [](const GEO_cl_InstanceStream* s) { return s != nullptr; }));
        return n;
    }
    static uint32_t Instances(const GRA_PatchStreams& s, int kind) {
        return s.streams[kind] != nullptr ? s.streams[kind]->mul_InstanceCount : 0;
    }
    static const GRA_Instance* Records(const GRA_PatchStreams& s, int kind) {
        return static_cast<const GRA_Instance*>(s.streams[kind]->mp_Data);
    }

    int32_t m_swapper = 0;
    CullingVars m_culling{};
    std::vector<GRA_tdst_GrassField*> m_fields;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
    std::vector<GEO_tdst_Object_*> m_meshes;
};

}  // namespace gfxtest
