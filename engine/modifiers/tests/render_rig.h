// What the tests of the drawn modifier kinds share: the engine's memory and
// bigfile road, the math tables, the render model's modules over the
// world's real objects, and a recording display device made current; the
// objects a test makes are removed (with their modifiers) at its end.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/math/mth.h"
#include "engine/base/math/mth_module.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/model/gdi.h"
#include "render/model/gdi_recording.h"
#include "render/model/gro_world.h"

class ModifierRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.Start(nullptr));
        MATH_InitModule();
        GDInterface::InitModule();
        GRO_ConnectToWorld();
        m_device = new GDI_RecordingDevice();
        m_device->AttachDisplay(nullptr);
    }
    void TearDown() override {
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) OBJ_GameObject_Remove(*it, 0);
        m_objects.clear();
        delete m_device;
        GDInterface::SetCurrent(nullptr);
        GRO_DisconnectFromWorld();
        GDInterface::CloseModule();
        m_session.Stop();
    }
    // A new object at `at` with the identity given, removed at the end.
    OBJ_tdst_GameObject_* NewObject(uint32_t identity, const MATH_tdst_Vector_& at) {
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(identity);
        EXPECT_NE(o, nullptr);
        if (o == nullptr) return nullptr;
        MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
        MATH_SetTranslation(o->pst_GlobalMatrix, &at);
        m_objects.push_back(o);
        return o;
    }
    void Camera(const MATH_tdst_Vector_& at) { m_device->st_Camera.st_Matrix.T = at; }
    // A modifier of the type made for the owner, its record read whole, and
    // added to the owner's list (removed with it).
    template <typename T>
    T* Modifier(OBJ_tdst_GameObject_* owner, int32_t type, const std::vector<uint8_t>& record) {
        auto* m = static_cast<T*>(MDF_pst_Modifier_Create(owner, type, nullptr));
        EXPECT_NE(m, nullptr);
        std::vector<uint8_t> bytes = record;
        EXPECT_EQ(m->Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
        MDF_Modifier_AddToGameObject(owner, m);
        return m;
    }

    BigfileSession m_session;
    GDI_RecordingDevice* m_device = nullptr;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
};
