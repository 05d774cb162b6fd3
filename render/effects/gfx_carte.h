// The map (kind 16): a minimap turning with the camera or a fixed full map,
// drawn with the node's multi-texture material and centred on its first
// tracked object; further tracked objects show as icons on the layers
// after the map layer, and zones are coloured (one blinking) by rewriting
// the map texture's palette. The first values of the layers and palette it
// changes are saved and put back when it is destroyed. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GFX_tdst_List_;
struct GRO_tdst_Struct_;
struct OBJ_tdst_GameObject_;

constexpr int GFX_Ci_CarteTracked = 16;
constexpr int GFX_Ci_CarteSavedColours = 24;

struct GFX_tdst_Carte_ {
    float f_MiniLeft, f_MiniTop;     // 16200 (with the depth): viewport fractions
    float f_Depth;
    float f_MiniRight, f_MiniBottom;  // 16201
    float f_WorldX, f_WorldY;         // 16202, the map texture's corner in the world
    float f_WorldSizeX, f_WorldSizeY;  // 16203
    float f_OffsetX, f_OffsetY;       // 16204
    float f_FullLeft, f_FullTop;      // 16205
    float f_FullRight, f_FullBottom;  // 16206
    float f_Zoom;                     // 16000
    float f_BlinkPeriod;              // 16001
    float f_FadeTime;                 // 16002
    float f_FadeTimer;                // 16003
    uint8_t uc_BlinkZone;             // 16105, 255 for none
    uint8_t uc_CornerRotation;        // 16104
    uint32_t ul_ZoneMask;             // 16103
    uint32_t ul_AppliedMask;
    OBJ_tdst_GameObject_* apst_Tracked[GFX_Ci_CarteTracked];
    uint32_t aul_TrackedOptions[GFX_Ci_CarteTracked];  // bits 0-3 the icon, bit 4 blinks
    int32_t al_SavedTextures[GFX_Ci_CarteTracked];
    uint32_t ul_TrackedCount;
    uint32_t aul_SavedPalette[GFX_Ci_CarteSavedColours];
    float f_BlinkTimer;
    float f_PhaseTimer;
    uint32_t ul_Flags;                // 16100 to 16102 (own)
};

constexpr uint32_t GFX_Cul_Carte_Saved = 0x01;
constexpr uint32_t GFX_Cul_Carte_BlinkPhase = 0x02;
constexpr uint32_t GFX_Cul_Carte_Hidden = 0x04;
constexpr uint32_t GFX_Cul_Carte_ZoomingIn = 0x08;
constexpr uint32_t GFX_Cul_Carte_ZoomingOut = 0x10;
constexpr uint32_t GFX_Cul_Carte_BlockOrder = 0x20;
constexpr uint32_t GFX_Cul_Carte_FullMap = 0x40;

void* GFX_Carte_Create(OBJ_tdst_GameObject_* owner);
int GFX_i_Carte_Render(GFX_tdst_List_* node);
void GFX_Carte_Destroy(GFX_tdst_List_* node);
void GFX_Carte_Seti(void* record, int index, int descriptor, int value);
void GFX_Carte_Setv(void* record, int index, int descriptor, const MATH_tdst_Vector_& value);
// Tracks an object in slot `slot` (0 to 15) with its icon options; the
// tracked count covers the slot.
void GFX_Carte_Track(GFX_tdst_Carte_* record, uint32_t slot, OBJ_tdst_GameObject_* object, uint32_t options);
// Writes the zones into the palette of the map texture (when it may be
// changed) and blinks the blink zone; `texture` is a texture-list index.
void GFX_Carte_UpdatePalette(GFX_tdst_Carte_* record, int32_t texture);
