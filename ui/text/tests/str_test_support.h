// Shared by the text visuals' tests: engine memory and math started, the
// render model's modules started with the text module's hooks (so the
// engine's text object exists), the world's game objects joined to the
// render model, a recording device attached, and game objects that show a
// text object.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/testing/engine_memory.h"
#include "render/model/gdi_recording.h"
#include "render/model/mat.h"
#include "ui/text/str.h"

namespace strtest {

// Material records: a single material whose first layer names a texture,
// and a multi-material of such.
using TestLayer = MAT_tdst_MTLevel_;
using TestSingle = MAT_tdst_MultiTexture_;
using TestMulti = MAT_tdst_Multi_;
// A multi-material of one single material per texture index (-1: no layer).
struct TestMaterials {
    explicit TestMaterials(const std::vector<int32_t>& textures);
    TestMaterials(const TestMaterials&) = delete;
    TestMaterials& operator=(const TestMaterials&) = delete;
    std::vector<TestLayer> layers;
    std::vector<TestSingle> singles;
    std::vector<MAT_tdst_Material_*> subs;
    TestMulti multi{};
};

class TextTest : public memtest::EngineMemoryTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A game object with a visual showing a new text object of `letters`
    // letters (one reference held by the object).
    OBJ_tdst_GameObject_* TextObject(uint32_t letters);
    // A registered font record for texture key `key` whose glyph of every
    // code spans u [0.1 c, 0.1 c + 0.05] and v [0.25, 0.75] (c = code % 10).
    int32_t AddFont(uint32_t key);
    // The letters of a string as (code, x, y, w, h).
    struct Letter {
        char c;
        int x, y, w, h;
    };
    std::vector<Letter> Letters(STR_tdst_Struct_* text, int32_t string);

    GDI_RecordingDevice* m_device = nullptr;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
};

}  // namespace strtest
