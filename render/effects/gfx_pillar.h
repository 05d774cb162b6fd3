// The pillar (kind 27): a tube along a path of points, round with a cap or
// made of flat faces, that can taper, wobble and grow. The path comes from
// outside the effect (GFX_Pillar_Attach); the parameters shape the tube.
// Made only by GFX_i_Add. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

struct GFX_tdst_PillarParams_ {
    uint32_t ul_Material;      // 27100
    float f_Radius;            // 27005
    float f_SectionHeight;     // 27006
    float f_TaperFraction;     // 27003
    float f_TaperStart;        // 27004
    uint32_t ul_TaperSpans;    // 27101
    float f_WobbleAmplitude;   // 27000
    float f_WobblePhase;       // 27001
    float f_Param27002;        // 27002, stored, not read
    uint32_t ul_Segments;      // 27102
    uint32_t ul_Faced;         // 27103
    float af_Profile[11];      // 27007 to 27017
    float f_GrowthTime;        // 27018
    uint32_t ul_GrowthSwitch;  // 27104
};

// Pillar flags.
constexpr uint8_t GFX_Cuc_Pillar_Shown = 0x01;
constexpr uint8_t GFX_Cuc_Pillar_Wobble = 0x02;
constexpr uint8_t GFX_Cuc_Pillar_Taper = 0x04;
constexpr uint8_t GFX_Cuc_Pillar_Growth = 0x08;

class GFX_cl_Pillar {
public:
    GFX_cl_Pillar();
    ~GFX_cl_Pillar();
    GFX_cl_Pillar(const GFX_cl_Pillar&) = delete;
    GFX_cl_Pillar& operator=(const GFX_cl_Pillar&) = delete;

    void InitVariableStruct();
    // 1 when the scratch mesh was built, 0 while busy or lacking its count
    // source, path or drawn path (or with a shape that has nothing to draw).
    int PreRender(OBJ_tdst_GameObject_* owner);

    uint32_t ul_Busy = 1;
    uint32_t ul_Grown = 0;
    uint8_t uc_Flags = GFX_Cuc_Pillar_Shown;
    const uint32_t* pul_SpanCountSource = nullptr;
    uint32_t ul_SpanCount = 0;
    uint32_t ul_Triangles = 0;
    uint32_t ul_Vertices = 0;
    uint32_t ul_UVs = 0;
    float f_GrowthStart = 0.0f;
    const MATH_tdst_Vector_* pst_Path = nullptr;   // span count + 1 points, not owned
    MATH_tdst_Vector_* pst_DrawnPath = nullptr;    // the same count, written, not owned
    GFX_tdst_PillarParams_* pst_Params = nullptr;  // owned

private:
    // Each ring's centre (from path point 0) and radius for this frame.
    void ComputeRings(float t, MATH_tdst_Vector_* centres, float* radii);
    float Profile(float r, float grow) const;
};

struct GFX_tdst_Pillar_ {
    GFX_cl_Pillar* po_Pillar;
};

void* GFX_Pillar_Create(OBJ_tdst_GameObject_* owner);
void GFX_Pillar_Destroy(GFX_tdst_List_* node);
int GFX_i_Pillar_Render(GFX_tdst_List_* node);
void GFX_Pillar_Setf(void* record, int index, int descriptor, float value);
void GFX_Pillar_Seti(void* record, int index, int descriptor, int value);
// Gives the pillar its path (count source, path, drawn path, none owned),
// its shape flags (shown, wobble, taper, growth) and lets it build; null
// pointers make it busy again.
void GFX_Pillar_Attach(GFX_tdst_Pillar_* record, const uint32_t* spanCount, const MATH_tdst_Vector_* path,
                       MATH_tdst_Vector_* drawnPath, uint8_t flags);
