// The animated-material modifier (type 37): for the length of one draw of
// its owner it writes a byte into one of the display device's ten per-draw
// layer slots (or asks for the slots' texture-coordinate offsets), and
// clears them all again right after. Main thread, inside the draw.
#pragma once

#include <cstdint>

#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_AnimatedMaterial = 37;
constexpr uint32_t MDF_C_AnimatedMaterial_Slots = 10;
constexpr uint32_t MDF_C_AnimatedMaterial_ClockSynced = 0x8;

enum MDF_tden_AnimatedMaterialKind_ : uint32_t {
    MDF_e_AnimMat_Oscillation = 0,
    MDF_e_AnimMat_Noise = 1,
    MDF_e_AnimMat_KeyRamp = 2,
    MDF_e_AnimMat_NoiseByte = 3,
    MDF_e_AnimMat_Window = 4,
    MDF_e_AnimMat_KeyTable = 5,
};

// One key of the key table (kind 5).
struct MDF_tdst_AnimatedMaterialKey_ {
    float f_Duration;
    float af_Values[4];
};

class MDF_AnimatedMaterial : public MDF_Modifier {
public:
    MDF_AnimatedMaterial(OBJ_tdst_GameObject_* owner, const MDF_AnimatedMaterial* from);
    ~MDF_AnimatedMaterial() override;
    MDF_AnimatedMaterial(const MDF_AnimatedMaterial&) = delete;
    MDF_AnimatedMaterial& operator=(const MDF_AnimatedMaterial&) = delete;

    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    // Version, flags, kind, slot, kept words (versions 2 and 3), then the
    // kind's parameters in its own order (mdf_animated_material.cpp).
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    uint32_t ul_AnimFlags = 0;
    uint32_t ul_Kind = 0;
    uint32_t ul_Slot = 0;
    uint32_t ul_Kept1 = 0;
    uint32_t ul_Kept2 = 0;
    // p0 .. p9; the key table's count, position index and kept words are
    // stored as their bits.
    float af_Params[10] = {};
    MDF_tdst_AnimatedMaterialKey_* pst_Keys = nullptr;  // kind 5, owned
    uint32_t ul_KeyCount = 0;
};

// The byte kind 2 gives at time t in its cycle (before truncation).
float MDF_AnimatedMaterial_KeyRampValue(const float* params, float t);

void MDF_AnimatedMaterial_Register(bool remove);
