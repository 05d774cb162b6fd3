// The bone-trail ribbon modifier (type 9): every frame its owner is drawn it
// samples, per configured gizmo, a pair of edge points into a ring of 2^s
// samples; the draw-all pass at the end of the world render draws one ribbon
// per gizmo through the owner's material, optionally subdivided four times
// and smoothed. Main thread; the shared stack and scratch make the draw
// non-reentrant.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/modifiers/mdf_meshdraw.h"
#include "engine/world/object/mdf.h"
#include "render/model/geo.h"

constexpr int32_t MDF_C_Modifier_KROV = 9;
constexpr uint32_t MDF_C_KROVRecordVersion = 6;
constexpr uint32_t MDF_C_KROVMaxExponent = 5;  // the scratch holds 2^(5+3) records
constexpr uint32_t MDF_C_KROVStack = 128;
constexpr uint32_t MDF_C_KROVScratch = 256;

// Trail flags.
constexpr uint32_t MDF_C_KROV_Smooth = 0x01;
constexpr uint32_t MDF_C_KROV_Identity = 0x02;
constexpr uint32_t MDF_C_KROV_Loaded = 0x08;
constexpr uint32_t MDF_C_KROV_Centred = 0x10;
constexpr uint32_t MDF_C_KROV_AlongU = 0x20;
constexpr uint32_t MDF_C_KROV_KeepHalfAlpha = 0x40;
constexpr uint32_t MDF_C_KROV_Scroll = 0x80;

struct GAO_tdst_KROV_Chhlaahhh_Memory_ {
    MATH_tdst_Vector_ st_Edge[2];
};

struct MDF_tdst_KROVEntry_ {
    uint32_t ul_Gizmo;
    float f_Width;
};

class MDF_KROV : public MDF_Modifier {
public:
    // With a source of the same kind the settings, rings and head are copied.
    MDF_KROV(OBJ_tdst_GameObject_* owner, const MDF_KROV* source);
    ~MDF_KROV() override;
    void Apply(GRO_tdst_Struct_* object) override;
    // Refuses an exponent above 5 (the shared scratch would overflow) and a
    // scrolled texture (flag 0x80) with fewer than 4 samples (its step
    // divides by 2^s - 2).
    uint32_t Load(char* cursor, uint32_t available) override;
    void GetUsedTextures(char* buffer) override;

    uint32_t ul_TrailFlags = 0;
    uint32_t ul_NbGizmos = 0;
    uint32_t ul_Head = 0;
    uint32_t ul_AxisMode = 0;
    uint32_t ul_MaterialElement = 0;
    GRO_tdst_Struct_* pst_Material = nullptr;
    MDF_tdst_KROVEntry_* pst_Entries = nullptr;
    GAO_tdst_KROV_Chhlaahhh_Memory_* pst_Memory = nullptr;
    float f_Period = 0.0f;
    float f_Accumulator = 0.0f;
    uint32_t ul_KeptA = 0;
    uint32_t ul_LastDrawnFrame = 0;
    MATH_tdst_Vector_ st_Offset{};
    uint32_t ul_Exponent = 0;
    uint32_t ul_KeptB = 0;
    GEO_tdst_Object_ st_DrawObject{};
    GEO_tdst_ElementIndexedTriangles_ st_DrawElement{};
};

extern MDF_KROV* p_KROV_STACK[MDF_C_KROVStack];
extern uint32_t KROV_STACK_PTR;
extern uint32_t g_ulFrameCounter;
extern float LastSmooth;

// Draws every trail applied since the last call once; returns how many.
int GAO_ModifierKROV_DRAW_ALL();
void GAO_ModifierKROV_DRAW(MDF_KROV* modifier, bool unused);
// Samples one gizmo in camera space: position and width direction.
void GAO_ModifierKROV_GetBonePosFromNum(OBJ_tdst_GameObject_* owner, unsigned long gizmo, MATH_tdst_Vector_* position,
                                        MATH_tdst_Vector_* direction, unsigned long axisMode,
                                        MATH_tdst_Vector_* previous, MATH_tdst_Vector_* offset);
void GAO_ModifierKROV_SMOOTH_BUFFER(MDF_KROV* modifier, GAO_tdst_KROV_Chhlaahhh_Memory_* scratch, unsigned long step);
void GAO_ModifierKROV_SMOOTH3COORDS(MATH_tdst_Vector_* p, const MATH_tdst_Vector_* previous,
                                    const MATH_tdst_Vector_* next);
// Builds entry k's ribbon into the shared scratch (vertices, texture
// coordinates, triangles) from its ring as it stands.
MDF_tdst_MeshSource_ GAO_ModifierKROV_BuildRibbon(MDF_KROV* modifier, uint32_t entry);

void MDF_KROV_Register(bool remove);
