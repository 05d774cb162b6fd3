// The animated-material modifier (mdf_animated_material.h). Apply and
// Unapply bracket one draw of the owner's visual on the main thread.
#include "engine/modifiers/mdf_animated_material.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/log.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/modifiers/mdf_transform.h"
#include "engine/world/object/obj_reader.h"
#include "render/model/gdi.h"

namespace {

// Turns a kind number and ten float parameters into overrides on the display device for one draw.
// Apply raises the override flags, stores a layer byte for kinds 2 and 3 and steps the clock of
// the kinds it times, and Unapply resets the device. That clock sits among the parameters at an
// index that depends on the kind, so Load, Reinit and Apply have to agree on the layout. Each
// Apply needs an Unapply after the draw, or the overrides stay on the device.
constexpr uint32_t kOffsetsPresent = 0x1;
constexpr uint32_t kBytesPresent = 0x2;
constexpr uint16_t kNoOverride = 0xFFFF;
constexpr uint32_t kMaxKeys = 4096;

MDF_Modifier* CreateAnimatedMaterial(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    // The source may be a modifier of another type, so its type number is checked before the cast;
    // without a match the new modifier keeps its default settings.
    const MDF_AnimatedMaterial* source = from != nullptr && from->i_Type == MDF_C_Modifier_AnimatedMaterial
                                             ? static_cast<const MDF_AnimatedMaterial*>(from)
                                             : nullptr;
    return new (std::nothrow) MDF_AnimatedMaterial(owner, source);
}

// Keeps the sign of x: 7.5 over 2 gives 1.5, and -0.5 stays -0.5. The divisor must not be zero.
float Mod(float x, float p) { return x - p * std::trunc(x / p); }

// Kinds 0, 2 and 4: the time in cycle, wrapped into the period.
void Wrap(float* time, float period, uint32_t flags) {
    if (period == 0.0f) return;
    // At 0 (a fresh start) or past the period, a clock-synced modifier takes its phase from the
    // frame clock: with period 2 and a clock of 7.5 it goes on at 1.5. Without the flag, 2.5
    // becomes 0.5.
    if (*time == 0.0f || *time > period) {
        const CTimeManager* clock = CTimeManager::GetInstance();
        *time = (flags & MDF_C_AnimatedMaterial_ClockSynced) != 0 && clock != nullptr
                    ? Mod(clock->GetUnpausedFrameTime(), period)
                    : Mod(*time, period);
    } else {
        *time = Mod(*time, period);
    }
}

void StoreByte(GDInterface* device, uint32_t slot, float value) {
    // Only the low eight bits are kept, so 256 wraps to 0 and a stored value can never equal
    // kNoOverride. The caller must have checked the slot.
    device->auw_LayerAlpha[slot] = static_cast<uint16_t>(static_cast<uint32_t>(MDF_l_FloatToInt(value)) & 0xFF);
    device->ul_LayerOverrideFlags |= kBytesPresent;
}

}  // namespace

// Rises from 0 to v0 at k0, goes on to v1 at k1 and v2 at k2, then holds v2. With values 100, 200,
// 50 and keys 1, 2, 4, time 0.5 gives 50, 1.5 gives 150 and 3 gives 125. A key of 0 skips its
// segment, which avoids a division by zero.
float MDF_AnimatedMaterial_KeyRampValue(const float* p, float t) {
    const float v0 = p[0], v1 = p[1], v2 = p[2], k0 = p[3], k1 = p[4], k2 = p[5];
    if (t < k0 && k0 > 0.0f) return v0 * t / k0;
    if (t < k1 && k1 > 0.0f) return v0 + (v1 - v0) * (t - k0) / (k1 - k0);
    if (t < k2 && k2 > 0.0f) return v1 + (v2 - v1) * (t - k1) / (k2 - k1);
    return v2;
}

MDF_AnimatedMaterial::MDF_AnimatedMaterial(OBJ_tdst_GameObject_* owner, const MDF_AnimatedMaterial* from)
    : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_AnimatedMaterial;
    ul_Flags &= ~MDF_C_Modifier_NotGeometry;
    if (from == nullptr) return;
    ul_AnimFlags = from->ul_AnimFlags;
    ul_Kind = from->ul_Kind;
    ul_Slot = from->ul_Slot;
    ul_Kept1 = from->ul_Kept1;
    ul_Kept2 = from->ul_Kept2;
    std::memcpy(af_Params, from->af_Params, sizeof af_Params);
    if (from->pst_Keys != nullptr && from->ul_KeyCount != 0) {
        // The copy needs a key block of its own because each destructor frees its pointer. If the
        // allocation fails the count stays 0, so pointer and count still agree.
        const size_t bytes = sizeof(MDF_tdst_AnimatedMaterialKey_) * from->ul_KeyCount;
        pst_Keys = static_cast<MDF_tdst_AnimatedMaterialKey_*>(_MEM_p_Alloc(static_cast<uint32_t>(bytes), "MDF keys"));
        if (pst_Keys != nullptr) {
            std::memcpy(pst_Keys, from->pst_Keys, bytes);
            ul_KeyCount = from->ul_KeyCount;
        }
    }
}

MDF_AnimatedMaterial::~MDF_AnimatedMaterial() {
    if (pst_Keys != nullptr) _MEM_Free(pst_Keys);
}

uint32_t MDF_AnimatedMaterial::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32();
    const uint32_t flags = r.U32();
    const uint32_t kind = r.U32();
    const uint32_t slot = r.U32();
    const uint32_t kept1 = version >= 2 ? r.U32() : 0;
    const uint32_t kept2 = version >= 3 ? r.U32() : 0;
    // The record is read into locals and reaches the members only after the last check, so a
    // refused record leaves the modifier as it was. The zeroed array also starts the kind's clock
    // at 0.
    float p[10] = {};
    auto floats = [&](std::initializer_list<int> order) {
        for (int i : order) p[i] = r.F32();
    };
    auto byte = [&](int i) { p[i] = static_cast<float>(r.U8()); };
    MDF_tdst_AnimatedMaterialKey_* keys = nullptr;
    uint32_t keyCount = 0;
    switch (kind) {
    case MDF_e_AnimMat_Oscillation:
        // The record's order is not the parameter order: the seventh float lands in p3. p6 is the
        // period Apply wraps by, and p7 is left for the clock.
        floats({0, 1, 2, 4, 5, 6, 3});
        if (version >= 4) floats({8, 9});
        break;
    case MDF_e_AnimMat_Noise:
        floats({0, 1, 2});
        if (version >= 1) {
            byte(3);
            floats({4, 5, 6});
            byte(7);
        }
        if (version >= 4) floats({8, 9});
        break;
    case MDF_e_AnimMat_KeyRamp: floats({0, 1, 2, 3, 4, 5, 6}); break;
    case MDF_e_AnimMat_NoiseByte: floats({0, 1, 4, 2, 3}); break;
    case MDF_e_AnimMat_Window:
        floats({0, 1, 2, 3});
        if (version >= 4) floats({5, 6});
        break;
    case MDF_e_AnimMat_KeyTable: {
        const uint32_t kept = r.U32();
        // Copied bit for bit, because converting a large integer to float would lose its low bits.
        std::memcpy(&p[0], &kept, 4);
        p[1] = r.F32();
        keyCount = r.U32();
        if (r.Failed()) break;
        // Each key is five floats: a count the record cannot hold is refused
        // before anything is allocated.
        if (keyCount > kMaxKeys || !r.NeedCount(keyCount, 20)) {
            r.Fail();
            break;
        }
        if (keyCount != 0) {
            keys = static_cast<MDF_tdst_AnimatedMaterialKey_*>(
                _MEM_p_Alloc(static_cast<uint32_t>(sizeof(MDF_tdst_AnimatedMaterialKey_) * keyCount), "MDF keys"));
            if (keys == nullptr) {
                r.Fail();
                break;
            }
        }
        float total = 0.0f;
        for (uint32_t k = 0; k < keyCount; ++k) {
            keys[k].f_Duration = r.F32();
            for (float& v : keys[k].af_Values) v = r.F32();
            total += keys[k].f_Duration;
        }
        p[5] = total;
        break;
    }
    default: break;
    }
    if (r.Failed()) {
        if (keys != nullptr) _MEM_Free(keys);
        LOG_Msg(0, 2, "MDF_AnimatedMaterial: record of kind %u is cut short; the object is refused", kind);
        return available + 1;
    }
    if (pst_Keys != nullptr) _MEM_Free(pst_Keys);
    pst_Keys = keys;
    ul_KeyCount = keyCount;
    ul_AnimFlags = flags;
    ul_Kind = kind;
    ul_Slot = slot;
    ul_Kept1 = kept1;
    ul_Kept2 = kept2;
    std::memcpy(af_Params, p, sizeof af_Params);
    return r.Offset();
}

void MDF_AnimatedMaterial::Reinit() {
    // A clock of 0 also lets the next Wrap take its phase from the frame clock when the modifier
    // is synced. Kind 1 must stay out of this: its p7 is a loaded parameter.
    switch (ul_Kind) {
    case MDF_e_AnimMat_Oscillation:
    case MDF_e_AnimMat_KeyRamp: af_Params[7] = 0.0f; break;
    case MDF_e_AnimMat_Window: af_Params[4] = 0.0f; break;
    case MDF_e_AnimMat_KeyTable:
        af_Params[4] = 0.0f;
        af_Params[6] = 0.0f;
        break;
    default: break;
    }
}

void MDF_AnimatedMaterial::Apply(GRO_tdst_Struct_*) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr || (ul_Flags & MDF_C_Modifier_Paused) != 0) return;
    const CTimeManager* clock = CTimeManager::GetInstance();
    const float dt = clock != nullptr ? clock->GetDT() : 0.0f;
    const float now = clock != nullptr ? clock->GetUnpausedFrameTime() : 0.0f;
    float* p = af_Params;
    switch (ul_Kind) {
    case MDF_e_AnimMat_Oscillation:
        Wrap(&p[7], p[6], ul_AnimFlags);
        device->ul_LayerOverrideFlags |= kOffsetsPresent;
        p[7] += dt;
        break;
    case MDF_e_AnimMat_Noise: device->ul_LayerOverrideFlags |= kOffsetsPresent; break;
    case MDF_e_AnimMat_KeyRamp:
        // With a period shorter than the time step nothing is written and the clock stands still.
        if (ul_Slot >= MDF_C_AnimatedMaterial_Slots || p[6] < dt) break;
        Wrap(&p[7], p[6], ul_AnimFlags);
        StoreByte(device, ul_Slot, MDF_AnimatedMaterial_KeyRampValue(p, p[7]));
        p[7] += dt;
        break;
    case MDF_e_AnimMat_NoiseByte: {
        // The device holds ten slots: a slot past them is left alone.
        if (ul_Slot >= MDF_C_AnimatedMaterial_Slots) break;
        const float f = p[4] * (0.5f + 0.5f * MDF_f_Noise1(now * p[3] + p[2]));
        const auto low = static_cast<float>(static_cast<uint32_t>(MDF_l_FloatToInt(p[0])) & 0xFF);
        // Only the fraction of f moves the byte from p0 towards p1. With p0 = 50, p1 = 200 and f =
        // 1.5 the result is 50 + 0.5 * 150 = 125.
        StoreByte(device, ul_Slot, low + (f - std::trunc(f)) * (p[1] - p[0]));
        break;
    }
    case MDF_e_AnimMat_Window:
        Wrap(&p[4], p[3], ul_AnimFlags);
        device->ul_LayerOverrideFlags |= kOffsetsPresent;
        p[4] += dt;
        break;
    default: break;
    }
}

void MDF_AnimatedMaterial::Unapply(GRO_tdst_Struct_*) {
    GDInterface* device = GDInterface::GetCurrent();
    // A paused modifier is cleared too, and the reset covers overrides set by other modifiers as
    // well.
    if (device == nullptr) return;
    for (uint16_t& slot : device->auw_LayerAlpha) slot = kNoOverride;
    for (auto& offset : device->af_LayerUVOffset) offset[0] = offset[1] = 0.0f;
    device->ul_LayerOverrideFlags = 0;
}

void MDF_AnimatedMaterial_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_AnimatedMaterial, remove ? nullptr : &CreateAnimatedMaterial);
}
