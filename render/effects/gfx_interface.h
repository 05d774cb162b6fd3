// The interface glow (kind 24), a holder of up to 90 interface items that
// draw themselves and glow for half a second, and the desintegrate effect
// (kind 3), a kind with no record whose add always fails. Main thread.
#pragma once

#include <cstdint>

#include "foundation/thread/system_time.h"

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;
struct GFX_tdst_Interface_;

// One item: drawn while flag 0x01 is set; its glow rises for half a second
// of its stopwatch, then falls away.
class GFX_cl_Interface_Item {
public:
    virtual ~GFX_cl_Interface_Item() = default;
    // With 1 the item deletes itself.
    virtual void Destroy(int deleting) {
        if (deleting != 0) delete this;
    }
    virtual void Draw(GFX_tdst_Interface_* record) = 0;
    void UpdateGlow(float step);

    uint32_t ul_Flags = 0;
    uint8_t uc_Glow = 0;  // 0 to 255
    Vorn::StopWatch o_GlowWatch;
};

constexpr uint32_t GFX_Cul_Item_Drawn = 0x01;
constexpr uint32_t GFX_Cul_Item_GlowRising = 0x02;
constexpr uint32_t GFX_Cul_Item_GlowFalling = 0x04;
constexpr uint32_t GFX_Cul_Item_GlowState = 0x30006;
constexpr int GFX_Ci_InterfaceItems = 90;

struct GFX_tdst_Interface_ {
    float af_Reserved[2];  // 24000, 24001, stored, not read
    GFX_cl_Interface_Item* apo_Items[GFX_Ci_InterfaceItems];
};

void* GFX_Interface_Create(OBJ_tdst_GameObject_* owner);
int GFX_i_Interface_Render(GFX_tdst_List_* node);
void GFX_Interface_Destroy(GFX_tdst_List_* node);
// The first empty slot takes the item (owned from then on); false when all
// 90 are full.
bool GFX_Interface_AddItem(GFX_tdst_Interface_* record, GFX_cl_Interface_Item* item);

void* GFX_Desintegrate_Create(OBJ_tdst_GameObject_* owner);
int GFX_i_Desintegrate_Render(GFX_tdst_List_* node);
void GFX_Desintegrate_Destroy(GFX_tdst_List_* node);
