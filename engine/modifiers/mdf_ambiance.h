// Ambiances: zone sets (type 39) blended into the full-screen after-effects
// by the camera's place, linkers (type 40) marking the transition boxes
// between zones and playing a timed glow when the camera crosses them, and
// pockets (type 41) fading their set in as a reference object comes near.
// The zone manager runs once per world render, first; it runs the pocket
// manager at its end. Main thread only.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_Ambiance = 39;
constexpr int32_t MDF_C_Modifier_AmbianceLinker = 40;
constexpr int32_t MDF_C_Modifier_AmbiancePocket = 41;
constexpr uint32_t MDF_C_AmbianceMaxLinks = 10;

// Filter groups of a set (record flags).
constexpr uint16_t MDF_C_Amb_ColorBurn = 0x1;
constexpr uint16_t MDF_C_Amb_Highlight = 0x2;
constexpr uint16_t MDF_C_Amb_Glow = 0x4;
constexpr uint16_t MDF_C_Amb_SmartBlur = 0x8;
constexpr uint16_t MDF_C_Amb_Monochrome = 0x10;
constexpr uint16_t MDF_C_Amb_Colorize = 0x20;
constexpr uint16_t MDF_C_Amb_Overlay = 0x40;
constexpr uint16_t MDF_C_Amb_Contrast = 0x80;
constexpr uint16_t MDF_C_Amb_Brightness = 0x100;
constexpr uint16_t MDF_C_Amb_SpiralBlur = 0x200;
constexpr uint16_t MDF_C_Amb_ColorBalance = 0x400;
constexpr uint16_t MDF_C_Amb_Kept800 = 0x800;
constexpr uint16_t MDF_C_Amb_Kept1000 = 0x1000;
constexpr uint16_t MDF_C_Amb_Kept2000 = 0x2000;

// One parameter set. Colours are packed words: bytes 0, 1, 2 are the
// effect's parameters 0, 1, 2, the top byte a fourth value.
struct MDF_tdst_AmbianceSet_ {
    uint16_t uw_Flags = 0;
    uint32_t ul_ColorBurn = 0;
    uint32_t ul_Highlight = 0;
    uint32_t aul_Glow[6] = {1, 0, 128, 0, 0, 0};  // words 1 to 6
    uint32_t ul_SmartBlur = 0;                    // percent
    float f_MonoStrength = 0.0f;                  // monochrome word 1
    uint32_t ul_MonoWord5 = 0, ul_MonoWord6 = 0;
    float f_MonoWord4 = 0.0f;
    uint32_t ul_MonoWord3 = 0, ul_MonoWord2 = 0;
    uint32_t ul_Colorize = 0;
    uint32_t aul_Overlay[2] = {0, 0};
    float f_Contrast = 0.0f;
    float f_Brightness = 0.0f;
    float af_SpiralBlur[9] = {};  // by parameter index
    float af_ColorBalance[2] = {};
    float af_Kept800[3] = {};
};

class MDF_Ambiance : public MDF_Modifier {
public:
    MDF_Ambiance(OBJ_tdst_GameObject_* owner, const MDF_Ambiance* from);
    ~MDF_Ambiance() override;
    // Versions 0 to 8 (mdf_ambiance.cpp); the linked objects become file
    // references, capped at ten.
    uint32_t Load(char* cursor, uint32_t available) override;
    void GetUsedTextures(char* buffer) override;

    MDF_tdst_AmbianceSet_ st_Set;
    uint32_t ul_LinkCount = 0;
    float af_Kept1000[13] = {1.0f, 0, 0, 10.0f, 1.0f, 0, 0, 0.95f, 0.5f, 0, 10.0f, 1.0f, 2.0f};
    uint32_t ul_Kept1000Word = 0;
    uint32_t ul_TextureKey = 0xFFFFFFFFu;
    int32_t l_TextureIndex = -1;
    float af_Kept2000[5] = {};
    uint32_t ul_OldColour = 0;
    OBJ_tdst_GameObject_* apst_Links[MDF_C_AmbianceMaxLinks] = {};
};

class MDF_AmbianceLinker : public MDF_Modifier {
public:
    MDF_AmbianceLinker(OBJ_tdst_GameObject_* owner, const MDF_AmbianceLinker* from);
    void Apply(GRO_tdst_Struct_* object) override;
    // Versions 0 to 5 (mdf_ambiance_pocket.cpp).
    uint32_t Load(char* cursor, uint32_t available) override;
    // Plays the active side's glow at its weight for the timer.
    void Update(const MATH_tdst_Vector_* offset, const MATH_tdst_Vector_* sight);
    // The active side's weight for the timer, before the view direction.
    float Weight(int side) const;

    struct Side {
        uint16_t uw_Flags = 0;
        float f_Threshold = 0.0f, f_FadeIn = 0.0f, f_FadeOut = 0.0f, f_Hold = 0.0f;
        MDF_tdst_AmbianceSet_ st_Values;  // only the glow words are applied
    };
    uint32_t ul_Enabled = 1;
    uint8_t uc_Axis = 0;
    uint8_t uc_DirectionMode = 0;
    Side ast_Sides[2];
    float f_ExtraTime = 0.0f;
    uint32_t aul_Active[2] = {0, 0};
    uint32_t aul_Requested[2] = {0, 0};
    float f_Timer = 0.0f;
    float f_Duration = 0.0f;
    MATH_tdst_Vector_ st_Entry = {0.0f, 0.0f, 0.0f};
    uint32_t ul_Armed = 0;
    uint32_t ul_Inside = 0;
};

class MDF_AmbiancePocket : public MDF_Modifier {
public:
    MDF_AmbiancePocket(OBJ_tdst_GameObject_* owner, const MDF_AmbiancePocket* from);
    ~MDF_AmbiancePocket() override;
    void Apply(GRO_tdst_Struct_* object) override;
    // Versions 0 to 4 (mdf_ambiance_pocket.cpp).
    uint32_t Load(char* cursor, uint32_t available) override;

    uint32_t ul_Linked = 0;
    MDF_tdst_AmbianceSet_ st_Set;
    float f_Near = 0.0f, f_Far = 0.0f;
    OBJ_tdst_GameObject_* pst_Reference = nullptr;
    MDF_AmbiancePocket* pst_NextActive = nullptr;
};
extern MDF_AmbiancePocket* p_FirstActiveAmbiancePocket;

// Once per world render, before anything is drawn.
void Ambiance_Modifier_Manager(WOR_tdst_World_* world);
void AmbiancePocket_Modifier_Manager();
// Caps the link count at ten.
void Ambiance_Modifier_Refresh(MDF_Ambiance* ambiance);
// Back to the first frame's state (the masks are cleared again).
void Ambiance_Modifier_ResetManager();

// The blend family: mixes a set into the live after-effects with weight w
// (live x (1 - w) + set x w), or, while the effect's in-game edit bit is
// set, copies the live values into the set instead.
void Ambiance_Modifier_Blend_Glow(MDF_tdst_AmbianceSet_* set, float w);
void Ambiance_Modifier_Blend_ColorBurn(MDF_tdst_AmbianceSet_* set, float w);
void Ambiance_Modifier_Blend_Highlight(MDF_tdst_AmbianceSet_* set, float w);
void Ambiance_Modifier_Blend_Monochromatic(MDF_tdst_AmbianceSet_* set, float w);
void Ambiance_Modifier_Blend_Colorize(MDF_tdst_AmbianceSet_* set, float w);
void Ambiance_Modifier_Blend_Overlay(MDF_tdst_AmbianceSet_* set, float w);
void Ambiance_Modifier_Blend_Contrast(MDF_tdst_AmbianceSet_* set, float w);
void Ambiance_Modifier_Blend_Brightness(MDF_tdst_AmbianceSet_* set, float w);
void Ambiance_Modifier_Blend_SmartBlur(MDF_tdst_AmbianceSet_* set, float w);
void Ambiance_Modifier_Blend_SpiralBlur(MDF_tdst_AmbianceSet_* set, float w);

void MDF_Ambiance_Register(bool remove);
