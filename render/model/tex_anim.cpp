// Animated textures (the records, their once-a-frame step) and the registry
// of procedural textures with the water and fire generators' states.
#include "render/model/tex_anim.h"

#include <cmath>
#include <cstring>

#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/tex_list.h"

// Steps animated textures on a 60-per-second clock and keeps the list of generated textures with
// the memory behind them. Each half is a flat array with a count: the animated one reuses freed
// slots and grows in blocks, the procedural one grows by one record per add. An animation shows
// through its texture list entry, whose w_Index2 receives the current frame's texture, and through
// a device hook. Generated textures go from TEX_Procedural_Init through the adds to
// TEX_Procedural_AfterLoad, which supplies pixel buffers, and end in TEX_Procedural_Reinit. Growth
// may move either array, so a record pointer must not be kept across an add.
TEX_tdst_Animated_* TEX_gdst_Animated = nullptr;
int32_t TEX_gi_NbAnimated = 0;
int32_t TEX_gi_NbAnimatedMax = 0;

namespace {
constexpr int32_t kAnimatedGrowth = 16;
// The fraction of a tick carried from one step to the next, in seconds.
float s_carriedTime = 0.0f;
}  // namespace

// On success the record owns the frame array, which TEX_pst_Anim_Remove or TEX_Anim_Close frees
// later. On a null return nothing was stored and the caller still holds the frames.
TEX_tdst_Animated_* TEX_pst_Anim_Add(int16_t texture, uint8_t frameCount, uint16_t flags, TEX_tdst_AnimFrame_* frames) {
    TEX_tdst_Animated_* record = nullptr;
    for (int32_t i = 0; i < TEX_gi_NbAnimated && record == nullptr; ++i)
        if (TEX_gdst_Animated[i].w_Texture == -1) record = &TEX_gdst_Animated[i];
    if (record == nullptr) {
        if (TEX_gi_NbAnimated == TEX_gi_NbAnimatedMax) {
            const int32_t grown = TEX_gi_NbAnimatedMax + kAnimatedGrowth;
            const auto bytes = static_cast<uint32_t>(grown * sizeof(TEX_tdst_Animated_));
            auto* array = static_cast<TEX_tdst_Animated_*>(
                TEX_gdst_Animated == nullptr ? _MEM_p_Alloc(bytes, "TEX animated")
                                             : _MEM_p_Realloc(TEX_gdst_Animated, bytes));
            // The pointer and the limit change only after the block is there, so a failed growth
            // leaves both globals as they were.
            if (array == nullptr) return nullptr;
            TEX_gdst_Animated = array;
            TEX_gi_NbAnimatedMax = grown;
        }
        record = &TEX_gdst_Animated[TEX_gi_NbAnimated++];
    }
    record->w_Texture = texture;
    record->uw_Flags = flags;
    record->uc_NbFrames = frameCount;
    record->dst_Frames = frames;
    TEX_tdst_Data_* entry = TEX_List_GetTexture(texture);
    // A null list or a zero count becomes a record without frames: the count is forced to 0, which
    // makes TEX_Anim_Update pass over it.
    if (frames != nullptr && frameCount != 0) {
        record->uc_Current = 0;
        record->w_TicksLeft = frames[0].w_Duration;
        if (entry != nullptr) entry->w_Index2 = frames[0].w_Texture;
    } else {
        record->uc_NbFrames = 0;
        record->uc_Current = 255;
        record->w_TicksLeft = 0;
        if (entry != nullptr) entry->w_Index2 = -1;
    }
    return record;
}

void TEX_pst_Anim_Remove(int16_t texture) {
    if (texture == -1) return;
    for (int32_t i = 0; i < TEX_gi_NbAnimated; ++i) {
        TEX_tdst_Animated_& record = TEX_gdst_Animated[i];
        if (record.w_Texture != texture) continue;
        // The record is emptied before the frames' textures are destroyed, so the array already
        // shows a free slot during those calls. The slot stays inside TEX_gi_NbAnimated for a
        // later add to reuse.
        record.w_Texture = -1;
        TEX_tdst_AnimFrame_* frames = record.dst_Frames;
        const uint8_t count = record.uc_NbFrames;
        record.dst_Frames = nullptr;
        record.uc_NbFrames = 0;
        for (uint8_t f = 0; frames != nullptr && f < count; ++f) TEX_List_DestroyTexture(frames[f].w_Texture);
        _MEM_Free(frames);
        return;
    }
}

void TEX_Anim_Update(GDInterface*) {
    const CTimeManager* clock = CTimeManager::GetInstance();
    // Whole ticks are taken out and the rest is carried. A step of 0.04 s is 2.4 ticks: 2 are
    // spent and about 0.0067 s waits for the next call, so rounding does not slow the animation.
    const float t = s_carriedTime + (clock != nullptr ? clock->GetDT() : 0.0f);
    const auto elapsed = static_cast<int32_t>(std::floor(60.0f * t));
    s_carriedTime = t - static_cast<float>(elapsed) / 60.0f;
    for (int32_t i = 0; i < TEX_gi_NbAnimated; ++i) {
        TEX_tdst_Animated_& record = TEX_gdst_Animated[i];
        if (record.uc_NbFrames == 0 || record.dst_Frames == nullptr) continue;
        record.w_TicksLeft = static_cast<int16_t>(record.w_TicksLeft - elapsed);
        // A count of exactly zero still shows the current frame; the change comes once the count
        // is negative.
        if (record.w_TicksLeft >= 0) continue;
        // One call moves a record by at most one frame, however many ticks went by, and the new
        // frame starts with its full duration. With 4 frames, frame 3 is followed by 0.
        record.uc_Current = static_cast<uint8_t>((record.uc_Current + 1) % record.uc_NbFrames);
        const TEX_tdst_AnimFrame_& frame = record.dst_Frames[record.uc_Current];
        record.w_TicksLeft = frame.w_Duration;
        if (TEX_tdst_Data_* entry = TEX_List_GetTexture(record.w_Texture)) entry->w_Index2 = frame.w_Texture;
        // A frame without a texture has a negative index, which the unsigned cast would turn into
        // a huge number, so the hook is not called for it.
        if (GDI_g_Hooks.pfn_SetAnimatedTexture != nullptr && frame.w_Texture >= 0)
            GDI_g_Hooks.pfn_SetAnimatedTexture(static_cast<uint32_t>(record.w_Texture),
                                               static_cast<uint32_t>(frame.w_Texture));
    }
}

// Frees the frame arrays but, unlike TEX_pst_Anim_Remove, leaves the textures of the frames in the
// list. The carried time is cleared so a restart begins on a whole tick.
void TEX_Anim_Close() {
    for (int32_t i = 0; i < TEX_gi_NbAnimated; ++i) _MEM_Free(TEX_gdst_Animated[i].dst_Frames);
    _MEM_Free(TEX_gdst_Animated);
    TEX_gdst_Animated = nullptr;
    TEX_gi_NbAnimated = TEX_gi_NbAnimatedMax = 0;
    s_carriedTime = 0.0f;
}

// ---------------------------------------------------------------------------
// Procedural textures
// ---------------------------------------------------------------------------

TEX_tdst_ProceduralInterface_ TEX_gast_ProceduralInterface[TEX_Cul_ProceduralTypes];
TEX_tdst_Procedural_* TEX_gdst_Procedural = nullptr;
int32_t TEX_gi_NbProcedural = 0;

namespace {

void* NoLoad(const char*, uint32_t, uint16_t, uint16_t) { return nullptr; }
void NoOp(TEX_tdst_Procedural_*) {}
int32_t NoUpdate(TEX_tdst_Procedural_*) { return 0; }

template <typename T>
T* AllocZero(uint32_t count, const char* tag) {
    const auto bytes = static_cast<uint32_t>(count * sizeof(T));
    // A zero count still asks for one byte, so an empty plane does not request a block of size
    // zero.
    auto* p = static_cast<T*>(_MEM_p_Alloc(bytes != 0 ? bytes : 1, tag));
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

// The file's data is not used: the state is two zeroed planes of width x height cells and a
// computed colour table.
void* WaterLoad(const char*, uint32_t, uint16_t width, uint16_t height) {
    auto* water = AllocZero<TEXPRO_tdst_Water_>(1, "TEXPRO water");
    const uint32_t cells = uint32_t{width} * height;
    water->pw_Planes[0] = AllocZero<int16_t>(cells, "TEXPRO water plane");
    water->pw_Planes[1] = AllocZero<int16_t>(cells, "TEXPRO water plane");
    // The top byte follows a rectified sine with four humps over 256 entries; the other three stay
    // 0 up to entry 128 and then follow its fourth power. Entry 32 is 0xFF000000, entry 160 is
    // 0xFF808080.
    for (uint32_t n = 0; n < 256; ++n) {
        const double s = std::fabs(std::sin(n * 4.0 * 3.14159265358979323846 / 256.0));
        const auto top = static_cast<uint32_t>(s * 255.0);
        const uint32_t low = n <= 128 ? 0 : static_cast<uint32_t>(s * s * s * s * 128.0);
        water->aul_Colours[n] = top << 24 | low << 16 | low << 8 | low;
    }
    return water;
}
void WaterFree(TEX_tdst_Procedural_* procedural) {
    auto* water = static_cast<TEXPRO_tdst_Water_*>(procedural->p_Data);
    if (water == nullptr) return;
    _MEM_Free(water->pw_Planes[0]);
    _MEM_Free(water->pw_Planes[1]);
    _MEM_Free(water);
    // Clearing the pointer makes a second call return at the null test instead of freeing the
    // planes twice.
    procedural->p_Data = nullptr;
}

void* FireLoad(const char*, uint32_t, uint16_t width, uint16_t height) {
    auto* fire = AllocZero<TEXPRO_tdst_Fire_>(1, "TEXPRO fire");
    const uint32_t cells = uint32_t{width} * height;
    fire->puc_Planes[0] = AllocZero<uint8_t>(cells, "TEXPRO fire plane");
    fire->puc_Planes[1] = AllocZero<uint8_t>(cells, "TEXPRO fire plane");
    // Four runs of 64 entries are filled together: three bytes rise, then the lowest one rises,
    // then all stay full, then all fade. For j = 10 they are 0x28282800, 0xFFFFFF28, 0xFFFFFFFF
    // and 0xD4D4D4D4.
    for (uint32_t j = 0; j < 64; ++j) {
        fire->aul_Colours[j] = (4 * j) << 24 | (4 * j) << 16 | (4 * j) << 8;
        fire->aul_Colours[64 + j] = 0xFFFFFF00u | (4 * j);
        fire->aul_Colours[128 + j] = 0xFFFFFFFFu;
        const uint32_t fade = 4 * (63 - j);
        fire->aul_Colours[192 + j] = fade << 24 | fade << 16 | fade << 8 | fade;
    }
    return fire;
}
void FireFree(TEX_tdst_Procedural_* procedural) {
    auto* fire = static_cast<TEXPRO_tdst_Fire_*>(procedural->p_Data);
    if (fire == nullptr) return;
    _MEM_Free(fire->puc_Planes[0]);
    _MEM_Free(fire->puc_Planes[1]);
    _MEM_Free(fire);
    procedural->p_Data = nullptr;
}

}  // namespace

// Must run before procedural textures are loaded or added, since both index this table by type.
// The last slot behaves like type 0.
void TEX_Procedural_Init() {
    TEX_gast_ProceduralInterface[0] = {0, &NoLoad, &NoOp, &NoOp, &NoUpdate};
    // The generators' update and disruption are not driven by this system:
    // a procedural texture shows the content its load gave it.
    TEX_gast_ProceduralInterface[1] = {1, &WaterLoad, &WaterFree, &NoOp, &NoUpdate};
    TEX_gast_ProceduralInterface[2] = {2, &FireLoad, &FireFree, &NoOp, &NoUpdate};
    TEX_gast_ProceduralInterface[3] = {0, &NoLoad, &NoOp, &NoOp, &NoUpdate};
}

void TEX_Procedural_Add(int16_t texture, uint32_t type, uint16_t flags, void* typeData) {
    const auto bytes = static_cast<uint32_t>((TEX_gi_NbProcedural + 1) * sizeof(TEX_tdst_Procedural_));
    auto* array = static_cast<TEX_tdst_Procedural_*>(
        TEX_gdst_Procedural == nullptr ? _MEM_p_Alloc(bytes, "TEX procedural") : _MEM_p_Realloc(TEX_gdst_Procedural, bytes));
    if (array == nullptr) return;
    TEX_gdst_Procedural = array;
    TEX_tdst_Procedural_& record = array[TEX_gi_NbProcedural++];
    // The new memory has no defined content. The null pixel pointer set here is what tells
    // TEX_Procedural_AfterLoad to supply a buffer.
    record = TEX_tdst_Procedural_{};
    record.w_Texture = texture;
    record.uw_Flags = flags;
    // For a procedural texture the list entry's two index fields carry the width and height.
    if (const TEX_tdst_Data_* entry = TEX_List_GetTexture(texture)) {
        record.uw_Width = static_cast<uint16_t>(entry->w_Index);
        record.uw_Height = static_cast<uint16_t>(entry->w_Index2);
    }
    // An unknown type falls back to slot 0, whose functions do nothing.
    record.pst_Interface = &TEX_gast_ProceduralInterface[type < TEX_Cul_ProceduralTypes ? type : 0];
    record.p_Data = typeData;
}

void TEX_Procedural_AfterLoad(GDInterface* device) {
    for (int32_t i = 0; i < TEX_gi_NbProcedural; ++i) {
        TEX_tdst_Procedural_& record = TEX_gdst_Procedural[i];
        const TEX_tdst_Data_* entry = TEX_List_GetTexture(record.w_Texture);
        if (entry != nullptr) {
            record.uw_Width = static_cast<uint16_t>(entry->w_Index);
            record.uw_Height = static_cast<uint16_t>(entry->w_Index2);
        }
        // The device's buffer is asked for only when both the device and the record carry the
        // store flag. A null answer falls through to a buffer allocated here.
        if (device != nullptr && entry != nullptr && (device->st_TexManager.ul_Flags & TEX_Cul_MF_DeviceStore) &&
            (record.uw_Flags & TEX_Cuw_PrF_DeviceStore))
            record.pul_Pixels = reinterpret_cast<uint32_t*>(device->Request(GDI_Cul_Request_ProceduralBuffer, entry->ul_Key));
        if (record.pul_Pixels == nullptr) {
            // Four bytes per pixel: 128 x 128 takes 65536 bytes. A zero size still gets 16 bytes,
            // so the pointer can be set.
            const uint32_t bytes = uint32_t{record.uw_Width} * record.uw_Height * 4;
            record.pul_Pixels = static_cast<uint32_t*>(_MEM_p_AllocAlign(bytes != 0 ? bytes : 16, 16, "TEX procedural pixels"));
            record.b_OwnPixels = true;
        }
    }
}

void TEX_Procedural_Reinit(GDInterface*) {
    for (int32_t i = 0; i < TEX_gi_NbProcedural; ++i) {
        TEX_tdst_Procedural_& record = TEX_gdst_Procedural[i];
        // The type's own state goes first, because its free function reads p_Data from the record,
        // and the array goes last. Pixels from the device's store are left to the device.
        if (record.pst_Interface != nullptr && record.pst_Interface->pfn_Free != nullptr) record.pst_Interface->pfn_Free(&record);
        if (record.b_OwnPixels) _MEM_Free(record.pul_Pixels);
    }
    _MEM_Free(TEX_gdst_Procedural);
    TEX_gdst_Procedural = nullptr;
    TEX_gi_NbProcedural = 0;
}

// The torch-light pass's module switch is never set in this system.
void AE_DrawTorchLight() {}
