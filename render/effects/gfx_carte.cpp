// The map: the quad, its zoom in and out, the icons placed on the layers
// after the map layer, and the palette blocks copied per zone. What it
// changes in the shared material and palette is saved once and restored
// at destroy. Main thread.
#include "render/effects/gfx_carte.h"

#include <cmath>
#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "render/effects/gfx_local.h"
#include "render/gx/gxi_request.h"
#include "render/model/gdi.h"
#include "render/model/mat.h"
#include "render/model/soft.h"
#include "render/model/tex_list.h"

namespace {

constexpr uint8_t kCarteNoZone = 255;
constexpr float kCartePhase = 2.0f;
constexpr float kCartePi = 3.14159265f;
// Each zone owns eight colours, and the first eight belong to none: 8 + 31 * 8 = 256.
constexpr uint32_t kCarteZones = 31;
constexpr uint32_t kCarteColourBits = 0xE000;
constexpr uint32_t kCarteColourStuck = 0xE000;
constexpr uint32_t kCarteColourWritten = 0x8000;
constexpr uint32_t kCarteBlendBits = 0xF0000;
constexpr uint32_t kCarteBlendFull = 0x40000;
constexpr uint32_t kCarteIconBits = 0x0F;
constexpr uint32_t kCarteIconBlinks = 0x10;

// Any other kind of material gives null, on which both the render and the destroy return early.
MAT_tdst_MultiTexture_* MultiTexture(GRO_tdst_Struct_* material) {
    return material != nullptr && material->i != nullptr && MAT_ul_Type(material) == GRO_Cul_MaterialMultiTexture
               ? reinterpret_cast<MAT_tdst_MultiTexture_*>(material)
               : nullptr;
}

// SaveFirstValues keeps calling this after the chain has run out, so it depends on MAT_b_LayerEnd
// counting a null layer as an end.
MAT_tdst_MTLevel_* Next(MAT_tdst_MTLevel_* layer) { return MAT_b_LayerEnd(layer) ? nullptr : layer->pst_NextLevel; }

// The map is the second layer of the chain; a chain too short to have one gives null.
MAT_tdst_MTLevel_* MapLayer(MAT_tdst_MultiTexture_* m) {
    MAT_tdst_MTLevel_* first = m->pst_FirstLevel;
    MAT_tdst_MTLevel_* map = Next(first);
    return MAT_b_LayerEnd(first) || MAT_b_LayerEnd(map) ? nullptr : map;
}

// The palette a paletted texture reads; null for any other texture.
TEX_tdst_Palette_* PaletteOf(int32_t texture) {
    if (texture < 0) return nullptr;
    TEX_tdst_Data_* data = TEX_List_GetTexture(static_cast<int16_t>(texture));
    if (data == nullptr || (data->uw_Flags & TEX_Cuw_Flag_PaletteBound) == 0 || data->w_Index < 0) return nullptr;
    TEX_tdst_Palette_* palette = TEX_List_GetPalette(data->w_Index);
    return palette != nullptr && palette->puc_Colours != nullptr ? palette : nullptr;
}

uint32_t* Colours(TEX_tdst_Palette_* palette) { return reinterpret_cast<uint32_t*>(palette->puc_Colours); }

void SetColourSource(MAT_tdst_MTLevel_* layer, uint32_t bits) {
    layer->ul_LayerFlags = (layer->ul_LayerFlags & ~kCarteColourBits) | bits;
}

void Show(MAT_tdst_MTLevel_* layer, bool shown) {
    layer->ul_LayerFlags = shown ? layer->ul_LayerFlags & ~MAT_Cul_LF_Off : layer->ul_LayerFlags | MAT_Cul_LF_Off;
}

void Place(MAT_tdst_MTLevel_* layer, float u, float v) {
    MAT_SetPos(&layer->ScaleSPeedPosU, u);
    MAT_SetPos(&layer->ScaleSPeedPosV, v);
}

// Where an object lies on the map texture, 0 to 1 from its far corner.
void OnMap(const GFX_tdst_Carte_* r, const OBJ_tdst_GameObject_* o, float* u, float* v) {
    // An object without a matrix counts as standing at the world origin. Both axes are flipped: at
    // x 50, with the map's corner at 0 and a size of 200, u is 0.75. A size of zero gives 0
    // instead of a division by zero.
    const MATH_tdst_Vector_ p = o->pst_GlobalMatrix != nullptr ? o->pst_GlobalMatrix->T : MATH_tdst_Vector_{0, 0, 0};
    *u = r->f_WorldSizeX != 0.0f ? 1.0f - (p.x - r->f_WorldX) / r->f_WorldSizeX : 0.0f;
    *v = r->f_WorldSizeY != 0.0f ? 1.0f - (p.y - r->f_WorldY) / r->f_WorldSizeY : 0.0f;
}

// Must run before the first write to the palette or the icon layers, or it would save the map's
// own changes. The copies are more than a backup: the palette part supplies the zone colours, and
// the textures are the set the icon options choose from.
void SaveFirstValues(GFX_tdst_Carte_* r, MAT_tdst_MTLevel_* map) {
    if (TEX_tdst_Palette_* palette = PaletteOf(map->s_TextureId))
        std::memcpy(r->aul_SavedPalette, Colours(palette), sizeof r->aul_SavedPalette);
    MAT_tdst_MTLevel_* layer = Next(map);
    // Goes through all the slots even when the chain is shorter, and marks those without a layer
    // with -1.
    for (int i = 0; i < GFX_Ci_CarteTracked; ++i, layer = Next(layer))
        r->al_SavedTextures[i] = layer != nullptr ? layer->s_TextureId : -1;
    r->ul_Flags |= GFX_Cul_Carte_Saved;
}

// Slot 0 always uses the layer right after the map. On the full map the map stays still and this
// icon moves; on the minimap the icon stays in the middle and the map slides below it.
void PlaceIcons(GFX_tdst_Carte_* r, MAT_tdst_MTLevel_* map, bool full) {
    MAT_tdst_MTLevel_* third = Next(map);
    if (third == nullptr) return;
    float u, v;
    OnMap(r, r->apst_Tracked[0], &u, &v);
    third->s_TextureId = r->al_SavedTextures[r->aul_TrackedOptions[0] & kCarteIconBits];
    Show(third, true);
    if (full) {
        Place(map, 0.0f, 0.0f);
        Place(third, r->f_OffsetX - u, r->f_OffsetY - v);
        // The full map shows only the first tracked object, so the icons of the others are
        // switched off.
        for (MAT_tdst_MTLevel_* layer = Next(third); layer != nullptr; layer = Next(layer)) Show(layer, false);
        return;
    }
    const float zoom = r->f_Zoom != 0.0f ? r->f_Zoom : 1.0f;
    // Puts the first object in the middle: with u 0.75 and zoom 1, mapU is 0.25, and adding the
    // quad's own middle of 0.5 gives 0.75 again.
    const float mapU = u / zoom - 0.5f, mapV = v / zoom - 0.5f;
    Place(map, mapU, mapV);
    Place(third, r->f_OffsetX - 0.5f, r->f_OffsetY - 0.5f);
    MAT_tdst_MTLevel_* layer = Next(third);
    for (uint32_t i = 1; i < r->ul_TrackedCount; ++i, layer = Next(layer)) {
        // A missing object or layer leaves the rest as they were.
        if (layer == nullptr || r->apst_Tracked[i] == nullptr) return;
        const uint32_t options = r->aul_TrackedOptions[i];
        layer->s_TextureId = r->al_SavedTextures[options & kCarteIconBits];
        // The texture is set before this test, so a blinking icon is already right when its next
        // visible phase comes.
        if ((r->ul_Flags & GFX_Cul_Carte_BlinkPhase) == 0 && (options & kCarteIconBlinks)) {
            Show(layer, false);
            continue;
        }
        Show(layer, true);
        float ui, vi;
        OnMap(r, r->apst_Tracked[i], &ui, &vi);
        // This equals the offset plus (u - ui) / zoom - 0.5, so an object standing where the first
        // one stands lands exactly on the centre icon.
        Place(layer, r->f_OffsetX + mapU - ui / zoom, r->f_OffsetY + mapV - vi / zoom);
    }
    // Layers beyond the tracked count are hidden so that no leftover icon stays visible.
    for (; layer != nullptr; layer = Next(layer)) Show(layer, false);
}

}  // namespace

void* GFX_Carte_Create(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_Carte_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Carte_), "GFX map"));
    if (r == nullptr) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->f_FadeTime = 0.2f;
    r->uc_BlinkZone = kCarteNoZone;
    // Equal masks mean there is nothing to apply, so the palette stays untouched until a zone
    // mask, block order or blink zone is set.
    r->ul_ZoneMask = r->ul_AppliedMask = 0xFFFFFFFFu;
    r->f_PhaseTimer = kCartePhase;
    r->ul_Flags = GFX_Cul_Carte_BlockOrder | GFX_Cul_Carte_Hidden;
    return r;
}

void GFX_Carte_Seti(void* record, int index, int, int value) {
    auto* r = static_cast<GFX_tdst_Carte_*>(record);
    uint32_t& f = r->ul_Flags;
    // Turning round a running zoom mirrors the timer so the size does not jump. With a fade time
    // of 0.2 and 0.15 left while closing, the factor is 0.75; the timer becomes 0.05, and opening
    // starts at 1 - 0.25 = 0.75. A map already open or opening is left alone.
    const auto show = [r, &f] {
        if (f & GFX_Cul_Carte_Hidden) {
            r->f_FadeTimer = r->f_FadeTime;
            f = (f & ~GFX_Cul_Carte_Hidden) | GFX_Cul_Carte_ZoomingIn;
        } else if (f & GFX_Cul_Carte_ZoomingOut) {
            r->f_FadeTimer = r->f_FadeTime - r->f_FadeTimer;
            f = (f & ~GFX_Cul_Carte_ZoomingOut) | GFX_Cul_Carte_ZoomingIn;
        }
    };
    switch (index) {
    case 16100:
        if (value == 1) {
            show();
        } else if (value == 0 && (f & GFX_Cul_Carte_Hidden) == 0) {
            if (f & GFX_Cul_Carte_ZoomingIn) {
                r->f_FadeTimer = r->f_FadeTime - r->f_FadeTimer;
                f = (f & ~GFX_Cul_Carte_ZoomingIn) | GFX_Cul_Carte_ZoomingOut;
            } else if ((f & GFX_Cul_Carte_ZoomingOut) == 0) {
                r->f_FadeTimer = r->f_FadeTime;
                f |= GFX_Cul_Carte_ZoomingOut;
            }
        }
        return;
    case 16101:
        if (value == 1 || value == 0) {
            const uint32_t wanted = value == 1 ? f & ~GFX_Cul_Carte_BlockOrder : f | GFX_Cul_Carte_BlockOrder;
            // Makes the masks differ, so the next drawn frame rewrites the palette. If the zone
            // mask is all ones they stay equal, but then every zone uses block 2, which the order
            // does not affect.
            if (wanted != f) r->ul_AppliedMask = 0xFFFFFFFFu;
            f = wanted;
        }
        return;
    case 16102:
        if (value == 1 && (f & GFX_Cul_Carte_FullMap)) {
            // Leaving the full map hides it at once, dropping any running zoom, while entering it
            // goes through the normal opening.
            f = (f & ~(GFX_Cul_Carte_FullMap | GFX_Cul_Carte_ZoomingIn | GFX_Cul_Carte_ZoomingOut)) | GFX_Cul_Carte_Hidden;
        } else if (value == 0 && (f & GFX_Cul_Carte_FullMap) == 0) {
            f |= GFX_Cul_Carte_FullMap;
            show();
        }
        return;
    case 16103: r->ul_ZoneMask = static_cast<uint32_t>(value); return;
    case 16104: r->uc_CornerRotation = static_cast<uint8_t>(value); return;
    // The cast keeps the low byte, so -1 becomes 255 and also means no zone.
    case 16105: r->uc_BlinkZone = static_cast<uint8_t>(value); return;
    default: return;
    }
}

void GFX_Carte_Setv(void* record, int index, int, const MATH_tdst_Vector_& value) {
    auto* r = static_cast<GFX_tdst_Carte_*>(record);
    if (index == 16200) {
        r->f_MiniLeft = value.x;
        r->f_MiniTop = value.y;
        r->f_Depth = value.z;
        return;
    }
    // Each entry points at the first of two neighbouring floats, and the y value goes into the one
    // after it. The order here must match the indices from 16201 up, and each pair must stay
    // adjacent in the struct.
    float* const pairs[] = {&r->f_MiniRight, &r->f_WorldX, &r->f_WorldSizeX, &r->f_OffsetX, &r->f_FullLeft, &r->f_FullRight};
    if (index < 16201 || index > 16206) return;
    pairs[index - 16201][0] = value.x;
    pairs[index - 16201][1] = value.y;
}

void GFX_Carte_Track(GFX_tdst_Carte_* record, uint32_t slot, OBJ_tdst_GameObject_* object, uint32_t options) {
    if (record == nullptr || slot >= GFX_Ci_CarteTracked) return;
    record->apst_Tracked[slot] = object;
    record->aul_TrackedOptions[slot] = options;
    // The count never shrinks. Filling slot 3 first makes it 4 with empty slots before it, and the
    // render draws nothing until slot 0 has an object.
    if (record->ul_TrackedCount <= slot) record->ul_TrackedCount = slot + 1;
}

void GFX_Carte_UpdatePalette(GFX_tdst_Carte_* r, int32_t texture) {
    TEX_tdst_Palette_* palette = PaletteOf(texture);
    // Returning here leaves the applied mask as it was; if it differs from the zone mask, the
    // render sees that and tries again next frame.
    if (palette == nullptr || (palette->uw_Flags & TEX_Cuw_PF_Loaded) == 0 || (palette->uw_Flags & TEX_Cuw_PF_16) != 0)
        return;
    uint32_t* colours = Colours(palette);
    const bool order = (r->ul_Flags & GFX_Cul_Carte_BlockOrder) != 0;
    r->ul_AppliedMask = r->ul_ZoneMask;
    for (uint32_t j = 0; j < kCarteZones; ++j) {
        // A set bit takes saved block 2, a clear one block 0 or 1 depending on the order. Mask 0x5
        // gives block 2 to zones 0 and 2 and the other block to zone 1.
        const uint32_t block = (r->ul_ZoneMask >> j) & 1 ? 2 : (order ? 0 : 1);
        // Copies eight 32-bit colours. The source must be the saved copy, because zones 0 and 1
        // overwrite blocks 1 and 2 of the live palette.
        std::memcpy(&colours[8 * (j + 1)], &r->aul_SavedPalette[8 * block], 32);
    }
    // Runs after the plain colours are written, so when the time is up the zone is already back in
    // its steady state.
    if (r->uc_BlinkZone != kCarteNoZone) {
        r->f_PhaseTimer -= GFX_f_DT();
        if (r->f_PhaseTimer < 0.0f) {
            r->f_PhaseTimer = kCartePhase;
            r->uc_BlinkZone = kCarteNoZone;
        } else if (r->uc_BlinkZone < kCarteZones) {
            const float s = std::fabs(GFX_f_TableSin(4.0f * kCartePi * r->f_PhaseTimer));
            // The weight is 0 or 1, a hard switch without a fade. The threshold is 0 when the
            // timer stands at 2, 0.5 at 1 and close to 1 at the end, so the switched share of each
            // beat shrinks until the blinking dies out.
            const float w = s > 1.0f - r->f_PhaseTimer / 2.0f ? 1.0f : 0.0f;
            const uint32_t* saved = &r->aul_SavedPalette[order ? 0 : 8];
            uint32_t* zone = &colours[8 * (r->uc_BlinkZone + 1)];
            for (int k = 0; k < 8; ++k) zone[k] = COLOR_ul_Blend(zone[k], saved[k], w);
        }
    }
    if (GDInterface* device = GFX_pst_Device()) (void)device->Request(GXI_Cul_Request_ReloadPalette, static_cast<uint32_t>(palette->w_Self));
}

int GFX_i_Carte_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Carte_*>(node->p_Data);
    MAT_tdst_MultiTexture_* material = MultiTexture(node->pst_Material);
    if (material == nullptr || node->pst_Owner == nullptr || r->ul_TrackedCount == 0 || r->apst_Tracked[0] == nullptr)
        return 1;
    MAT_tdst_MTLevel_* map = MapLayer(material);
    const float dt = GFX_f_DT();
    if (map == nullptr) {
        // Without a map layer nothing is drawn, but the zoom and blink timers go on counting.
        if (r->ul_Flags & GFX_Cul_Carte_Saved) {
            if (r->ul_Flags & (GFX_Cul_Carte_ZoomingIn | GFX_Cul_Carte_ZoomingOut)) r->f_FadeTimer -= dt;
            r->f_BlinkTimer -= dt;
        }
        return 1;
    }
    // Comes before the hidden test, so the first values are saved even if the map has not been
    // shown yet.
    if ((r->ul_Flags & GFX_Cul_Carte_Saved) == 0) SaveFirstValues(r, map);
    if (r->ul_Flags & GFX_Cul_Carte_Hidden) return 1;
    if (!GFX_NeedGeom(4, 4, 2, 0)) return 1;
    static constexpr float kUV[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
    GFX_SetUVs(kUV, 4);

    const GFX_tdst_Viewport_ vp = GFX_st_Viewport();
    const bool full = (r->ul_Flags & GFX_Cul_Carte_FullMap) != 0;
    float corner[4][2];
    if (full) {
        const float l = vp.x + r->f_FullLeft * vp.w, t = vp.y + r->f_FullTop * vp.h;
        const float ri = vp.x + r->f_FullRight * vp.w, b = vp.y + r->f_FullBottom * vp.h;
        const float rect[4][2] = {{l, t}, {ri, t}, {ri, b}, {l, b}};
        // The UVs stay with their corner numbers while the rectangle moves round them, which turns
        // the picture by quarter turns; only the low two bits of the rotation count.
        for (int k = 0; k < 4; ++k) std::memcpy(corner[(k + r->uc_CornerRotation) & 3], rect[k], sizeof rect[k]);
    } else {
        // The camera's up vector, negated and flattened, serves as the sine and cosine of the
        // turn; h of (0, 1) leaves the rectangle as it is. If nothing horizontal remains there is
        // no direction to turn to, and the frame is skipped.
        MATH_tdst_Vector_ h = GFX_Scale(GFX_st_CameraUp(), -1.0f);
        h.z = 0;
        if (MATH_b_IsExactlyNulVector(&h)) return 1;
        h = GFX_Unit(h);
        const float l = vp.x + r->f_MiniLeft * vp.w, t = vp.y + r->f_MiniTop * vp.h;
        const float ri = vp.x + r->f_MiniRight * vp.w, b = vp.y + r->f_MiniBottom * vp.h;
        const float cx = (l + ri) / 2, cy = (t + b) / 2;
        const float rect[4][2] = {{l, t}, {ri, t}, {ri, b}, {l, b}};
        for (int k = 0; k < 4; ++k) {
            const float dx = rect[k][0] - cx, dy = rect[k][1] - cy;
            // Turning in pixels rather than viewport fractions keeps the shape on a viewport that
            // is not square.
            corner[k][0] = cx + dx * h.y - dy * h.x;
            corner[k][1] = cy + dx * h.x + dy * h.y;
        }
    }
    if (r->ul_Flags & (GFX_Cul_Carte_ZoomingIn | GFX_Cul_Carte_ZoomingOut)) {
        r->f_FadeTimer -= dt;
        // The ratio runs from 1 down to 0 and is the size while closing; opening uses 1 minus it.
        // A fade time of zero gives -1, which ends a closing zoom at once.
        const float ratio = r->f_FadeTime != 0.0f ? r->f_FadeTimer / r->f_FadeTime : -1.0f;
        float factor;
        if (r->ul_Flags & GFX_Cul_Carte_ZoomingOut) {
            factor = ratio < 0.0f ? 0.0f : ratio;
            if (ratio < 0.0f) r->ul_Flags = (r->ul_Flags & ~GFX_Cul_Carte_ZoomingOut) | GFX_Cul_Carte_Hidden;
        } else {
            factor = r->f_FadeTimer < 0.0f ? 1.0f : 1.0f - ratio;
            if (r->f_FadeTimer < 0.0f) r->ul_Flags &= ~GFX_Cul_Carte_ZoomingIn;
        }
        // Corners 0 and 2 are opposite, so their midpoint is the centre even when the quad is
        // turned.
        const float cx = (corner[0][0] + corner[2][0]) / 2, cy = (corner[0][1] + corner[2][1]) / 2;
        for (auto& c : corner) {
            c[0] = cx + (c[0] - cx) * factor;
            c[1] = cy + (c[1] - cy) * factor;
        }
    }
    MATH_tdst_Vector_* p = GFX_pst_Points();
    for (int k = 0; k < 4; ++k) GFX_ScreenTo3D(&p[k], corner[k][0], corner[k][1], r->f_Depth);
    GFX_SetSquares(1, false);

    r->f_BlinkTimer -= dt;
    if (r->f_BlinkTimer < 0.0f) {
        // The blink period starts anew here, without carrying over the time overshot.
        r->f_BlinkTimer = r->f_BlinkPeriod;
        r->ul_Flags ^= GFX_Cul_Carte_BlinkPhase;
    }
    if (r->ul_ZoneMask != r->ul_AppliedMask || r->uc_BlinkZone != kCarteNoZone) {
        GFX_Carte_UpdatePalette(r, map->s_TextureId);
        // A successful update makes the two masks equal, so a difference at this point means the
        // palette could not be written.
        const bool stuck = r->ul_ZoneMask != r->ul_AppliedMask && (r->ul_Flags & GFX_Cul_Carte_BlockOrder) != 0;
        SetColourSource(map, stuck ? kCarteColourStuck : kCarteColourWritten);
    } else {
        // With no blink pending the timer is kept full, so the next zone gets its whole blinking
        // time.
        r->f_PhaseTimer = kCartePhase;
    }
    if (full) {
        map->ul_LayerFlags = (map->ul_LayerFlags & ~kCarteBlendBits) | kCarteBlendFull;
        MAT_SetScale(&map->ScaleSPeedPosU, 1.0f);
        MAT_SetScale(&map->ScaleSPeedPosV, 1.0f);
    }
    PlaceIcons(r, map, full);
    GFX_SetMaterialId(0, 0);
    GFX_DrawScratch(GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
    return 1;
}

void GFX_Carte_Destroy(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Carte_*>(node->p_Data);
    MAT_tdst_MultiTexture_* material = MultiTexture(node->pst_Material);
    if (material == nullptr || material->st_Id.ul_NbReferences == 0 || (r->ul_Flags & GFX_Cul_Carte_Saved) == 0) return;
    MAT_tdst_MTLevel_* map = MapLayer(material);
    if (map == nullptr) return;
    // The map layer's own texture is never replaced here, so it still leads to the palette that
    // was saved.
    if (TEX_tdst_Palette_* palette = PaletteOf(map->s_TextureId))
        std::memcpy(Colours(palette), r->aul_SavedPalette, sizeof r->aul_SavedPalette);
    MAT_tdst_MTLevel_* layer = Next(map);
    for (int i = 0; i < GFX_Ci_CarteTracked && layer != nullptr; ++i, layer = Next(layer))
        layer->s_TextureId = r->al_SavedTextures[i];
    // Clearing the saved flag makes a second call return early.
    r->ul_Flags = 0;
}
