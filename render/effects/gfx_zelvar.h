// The time effects (kind 26): the rewind, slow-motion and haste looks that
// accompany changes of game time, staged on the full-screen after-effects
// by a small state machine per mode that scripts drive through commands.
// Draws no geometry. Main thread, inside the screen pass.
#pragma once

#include <cstdint>

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

enum GFX_eZelvarCommand : uint32_t { GFX_ZLV_None, GFX_ZLV_Start, GFX_ZLV_Release, GFX_ZLV_Flash, GFX_ZLV_ColourKick, GFX_ZLV_Pulse };
enum GFX_eZelvarMode : uint32_t { GFX_ZLV_Rewind, GFX_ZLV_SlowMotion, GFX_ZLV_Haste };
enum GFX_eZelvarPhase : int32_t { GFX_ZLV_BuildUp, GFX_ZLV_Hold, GFX_ZLV_Fade, GFX_ZLV_Pulsing };
constexpr uint32_t GFX_Cul_ZLV_Flashing = 0x1;
constexpr uint32_t GFX_Cul_ZLV_KickPending = 0x2;

struct GFX_tdst_ZelvarEffect_ {
    float f_Variation;      // 26000
    uint32_t ul_Command;    // 26100, consumed by the next render
    uint32_t ul_Mode;       // 26101
    float f_Pinch;
    float f_Diffusion;
    float f_SpiralAngle;
    uint32_t ul_SavedOverlayA;  // bit 24 Overlay was on; p0, p1, p2 as bytes
    uint32_t ul_SavedOverlayB;  // the same flag; p3, p4, p5
    float f_PhaseTime;
    int32_t l_Phase;
    uint32_t ul_HasteFlags;
    float f_FlashTime;
};

void* GFX_ZelvarEffects_Create(OBJ_tdst_GameObject_* owner);
// 1 while the effect lives, 0 once it has ended.
int GFX_i_ZelvarEffects_Render(GFX_tdst_List_* node);
// Puts the after-effects back.
void GFX_ZelvarEffects_Destroy(GFX_tdst_List_* node);
int GFX_ZLV_DoRewindEffect(GFX_tdst_ZelvarEffect_* effect);
int GFX_ZLV_DoSlowMotionEffect(GFX_tdst_ZelvarEffect_* effect);
int GFX_ZLV_DoHasteEffect(GFX_tdst_ZelvarEffect_* effect);
