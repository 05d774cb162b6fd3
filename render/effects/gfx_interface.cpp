// The interface glow and the desintegrate kinds. Nothing in the effects
// fills the interface's slots: GFX_Interface_AddItem is the way in. Main
// thread.
#include "render/effects/gfx_interface.h"

#include <cstring>

#include "engine/base/mem.h"
#include "render/effects/gfx_local.h"

namespace {

// Keeps one record's interface items, advances their glow and draws them. Create zeroes the
// record, AddItem fills null slots, Render runs UpdateGlow before Draw, and Destroy deletes what
// the slots hold. A running stopwatch drives an item's glow.
constexpr float kGlowSeconds = 0.5f;
constexpr int kGlowTop = 255;

uint64_t Accumulated(const Vorn::StopWatch& watch) { return watch.GetCumul(); }

}  // namespace

void GFX_cl_Interface_Item::UpdateGlow(float step) {
    if (!o_GlowWatch.m_running) {
        uc_Glow = 0;
        ul_Flags &= ~GFX_Cul_Item_GlowState;
        return;
    }
    // Rounds to the nearest level: a step of 0.02 s gives 255 * 0.02 / 0.5 = 10.2, plus 0.5, cut
    // to 10.
    const int levels = static_cast<int>(0.5f + static_cast<float>(kGlowTop) * step / kGlowSeconds);
    const uint64_t half = Vorn::Time::GetCpuFrequency() / 2;
    // Time picks the direction, not the level: after half a second the glow falls even if it has
    // not reached 255.
    if (Accumulated(o_GlowWatch) < half) {
        uc_Glow = static_cast<uint8_t>(uc_Glow < kGlowTop - levels ? uc_Glow + levels : kGlowTop);
    } else if (uc_Glow > levels) {
        uc_Glow = static_cast<uint8_t>(uc_Glow - levels);
        ul_Flags = (ul_Flags & ~GFX_Cul_Item_GlowRising) | GFX_Cul_Item_GlowFalling;
    } else {
        o_GlowWatch = Vorn::StopWatch();
        uc_Glow = 0;
        ul_Flags &= ~GFX_Cul_Item_GlowState;
    }
}

void* GFX_Interface_Create(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_Interface_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Interface_), "GFX interface"));
    // AddItem and Destroy read null as an empty slot, so the slots must start zeroed.
    if (r != nullptr) std::memset(r, 0, sizeof *r);
    return r;
}

int GFX_i_Interface_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Interface_*>(node->p_Data);
    const float step = GFX_f_DT();
    // A separate pass, so that Draw sees the glow of every item already advanced.
    for (GFX_cl_Interface_Item* item : r->apo_Items)
        if (item != nullptr) item->UpdateGlow(step);
    for (GFX_cl_Interface_Item* item : r->apo_Items)
        if (item != nullptr && (item->ul_Flags & GFX_Cul_Item_Drawn)) item->Draw(r);
    return 1;
}

void GFX_Interface_Destroy(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Interface_*>(node->p_Data);
    for (GFX_cl_Interface_Item*& item : r->apo_Items) {
        if (item == nullptr) continue;
        item->Destroy(1);
        item = nullptr;
    }
}

// On false the item stays with the caller. Add an item once, since Destroy deletes slot by slot.
bool GFX_Interface_AddItem(GFX_tdst_Interface_* record, GFX_cl_Interface_Item* item) {
    if (record == nullptr || item == nullptr) return false;
    for (GFX_cl_Interface_Item*& slot : record->apo_Items) {
        if (slot != nullptr) continue;
        slot = item;
        return true;
    }
    return false;
}

void* GFX_Desintegrate_Create(OBJ_tdst_GameObject_*) { return nullptr; }

int GFX_i_Desintegrate_Render(GFX_tdst_List_*) { return 1; }

void GFX_Desintegrate_Destroy(GFX_tdst_List_*) {}
