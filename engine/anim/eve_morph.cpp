// Morph and magic keys: a morph key sets a channel of the object's morphing
// modifier to a blend of two targets and cross-fades it towards the track's
// next morph key; a magic key blends a view focal or a light's colour and
// distances towards the next magic key. Records live in the track's
// key-data block (4-byte aligned, checked at load). Main thread.
#include <cstring>

#include "engine/anim/eve_key.h"
#include "engine/base/loa/loa_read.h"
#include "engine/modifiers/mdf_morph.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"
#include "engine/world/wor.h"
#include "engine/world/wor_view.h"

// Loading copies a morph or magic record from the file into the track's block and points the event
// at it, after which the accessors and players read it in place. Playing relies on the current
// track, object and run state set by the caller: EVE_pst_NextEventOfKind searches that track for
// the key to blend towards, and EVE_f_KeyProgress turns the run state's time into a share from 0
// to 1. Morph keys write that share and their weights into four channels of the modifier, while
// magic keys pass blended values to the view or to the light hooks.
MDF_Morphing* (*EVE_gpfn_GetMorphing)(OBJ_tdst_GameObject_* object) = &MDF_Morphing::Get;

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

uint32_t EVE_Event_MorphKey_Load(EVE_tdst_Event_* event, const char* cursor, uint32_t length, char* dst,
                                 uint32_t room) {
    // One more than the bytes available can never be a real count, so the track loader's length
    // test catches it. With 28 bytes left a refusal returns 29.
    const uint32_t failed = length + 1;
    // The record is later read in place through a cast pointer, hence the demand for 4-byte
    // alignment as well as room.
    if (dst == nullptr || room < sizeof(EVE_tdst_MorphKey_) || (reinterpret_cast<uintptr_t>(dst) & 3) != 0)
        return failed;
    OBJ_cl_Reader r(cursor, length);
    EVE_tdst_MorphKey_ key;
    key.w_Size = static_cast<int16_t>(r.U16());
    key.uw_Flags = r.U16();
    key.l_Canal = static_cast<int32_t>(r.U32());
    key.l_Channel = static_cast<int32_t>(r.U32());
    key.l_TargetA = static_cast<int32_t>(r.U32());
    key.l_TargetB = static_cast<int32_t>(r.U32());
    key.f_Blend = r.F32();
    key.f_Weight = r.F32();
    if (r.Failed()) return failed;
    std::memcpy(dst, &key, sizeof(key));
    if (key.uw_Flags & EVE_C_MorphKey_TimeCurve) {
        const auto n = static_cast<int32_t>(r.U32());
        // The upper limit keeps 2 * n - 1 well inside 32 bits.
        if (r.Failed() || n < 1 || n > 0x100000) return failed;
        // The curve is stored as its count and 2 * n - 1 floats: for n = 3 that is five floats, so
        // 4 + 20 = 24 bytes follow the record.
        const uint32_t floats = 2 * static_cast<uint32_t>(n) - 1;
        if (!r.NeedCount(floats, 4) || sizeof(key) + 4 + uint64_t{floats} * 4 > room) return failed;
        char* out = dst + sizeof(key);
        std::memcpy(out, &n, 4);
        for (uint32_t i = 0; i < floats; ++i) {
            const float f = r.F32();
            std::memcpy(out + 4 + 4 * i, &f, 4);
        }
        // The size word is what the track advances by and bounds the curve.
        const uint64_t stored = sizeof(key) + 4 + uint64_t{floats} * 4;
        // Only a size that is too small is raised; a larger one stays. If the file gave just the
        // bare record's size, the next record would be written over this curve. The size is a
        // signed 16-bit word, so a curve that would need more than 0x7FFF bytes is refused.
        if (key.w_Size < 0 || static_cast<uint64_t>(key.w_Size) < stored) {
            if (stored > 0x7FFF) return failed;
            key.w_Size = static_cast<int16_t>(stored);
            std::memcpy(dst, &key.w_Size, 2);
        }
    }
    // Set last, so an event whose record or curve was refused keeps a data word of zero.
    event->p_Data = reinterpret_cast<uintptr_t>(dst);
    return r.Offset();
}

uint32_t EVE_Event_MagicKey_Load(EVE_tdst_Event_* event, const char* cursor, uint32_t length, char* dst,
                                 uint32_t room) {
    const uint32_t failed = length + 1;
    if (dst == nullptr || room < sizeof(EVE_tdst_MagicKey_) || (reinterpret_cast<uintptr_t>(dst) & 3) != 0)
        return failed;
    OBJ_cl_Reader r(cursor, length);
    EVE_tdst_MagicKey_ key{};
    // The file holds no size for a magic key. It is filled in here because the track loader finds
    // the next record's place from the first two bytes of this one.
    key.w_Size = sizeof(EVE_tdst_MagicKey_);
    key.l_Kind = static_cast<int32_t>(r.U32());
    key.ul_Value = r.U32();
    key.f_Near = r.F32();
    key.f_Far = r.F32();
    if (r.Failed()) return failed;
    std::memcpy(dst, &key, sizeof(key));
    event->p_Data = reinterpret_cast<uintptr_t>(dst);
    return r.Offset();
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

static const EVE_tdst_MorphKey_* EVE_pst_Morph(const EVE_tdst_Event_* event) {
    return reinterpret_cast<const EVE_tdst_MorphKey_*>(event->p_Data);
}

const int32_t* EVE_Event_MorphKey_GetParam(const EVE_tdst_Event_* event) {
    return event->p_Data == 0 ? nullptr : &EVE_pst_Morph(event)->l_Canal;
}
uint16_t EVE_Event_MorphKey_us_GetFlags(const EVE_tdst_Event_* event) {
    return event->p_Data == 0 ? 0 : EVE_pst_Morph(event)->uw_Flags;
}
const float* EVE_Event_MorphKey_pf_GetTimeKey(const EVE_tdst_Event_* event) {
    // An event without data reports no flags, so this test also covers a null record.
    if ((EVE_Event_MorphKey_us_GetFlags(event) & EVE_C_MorphKey_TimeCurve) == 0) return nullptr;
    // The first four bytes at this address are the curve's count as an integer, not a float; the
    // floats start after it.
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(event->p_Data) + sizeof(EVE_tdst_MorphKey_));
}
const EVE_tdst_MagicKey_* EVE_Event_MagicKey_GetParam(const EVE_tdst_Event_* event) {
    return reinterpret_cast<const EVE_tdst_MagicKey_*>(event->p_Data);
}

EVE_tdst_Event_* EVE_pst_NextEventOfKind(EVE_tdst_Event_* event) {
    EVE_tdst_Track_* track = EVE_gpst_CurrentTrack;
    // An event that lies outside the current track has no place to search from and is returned as
    // its own successor, which the players take to mean there is no next key.
    if (track == nullptr || track->pst_AllEvents == nullptr || event < track->pst_AllEvents ||
        event >= track->pst_AllEvents + track->uw_NumEvents)
        return event;
    const uint16_t kind = EVE_uw_Event_GetType(event);
    const uint32_t count = track->uw_NumEvents;
    const uint32_t index = static_cast<uint32_t>(event - track->pst_AllEvents);
    for (uint32_t step = 1; step < count; ++step) {
        // The search wraps round the end: from index 2 of 4 it looks at 3, 0 and 1, so the last
        // key of a kind blends towards the first.
        EVE_tdst_Event_* other = &track->pst_AllEvents[(index + step) % count];
        if (EVE_uw_Event_GetType(other) == kind) return other;
    }
    return event;
}

// Share of the key's event passed: the run state's time over the duration
// (low 15 bits), at most 1; a key of no duration has passed whole.
static float EVE_f_KeyProgress(const EVE_tdst_Event_* event, float time) {
    // The duration counts sixtieths: 30 frames give 0.5, so a time of 0.25 is halfway.
    const float d = (event->uw_NumFrames & 0x7FFF) / 60.0f;
    if (d <= 0.0f) return 1.0f;
    const float u = time / d;
    // Written so that a time that is not a number fails both comparisons and gives 0.
    return u > 1.0f ? 1.0f : (u >= 0.0f ? u : 0.0f);
}

// ---------------------------------------------------------------------------
// Morph keys
// ---------------------------------------------------------------------------

static bool EVE_b_SetPair(MDF_tdst_MorphChannel_* channel, int32_t a, int32_t b) {
    // A channel without a target array counts as done, so its weight and progress are still set;
    // an array of any other length than two makes the caller stop.
    if (channel->pl_Targets == nullptr) return true;
    if (channel->l_NbTargets != 2) return false;
    channel->pl_Targets[0] = a;
    channel->pl_Targets[1] = b;
    return true;
}

void EVE_Event_MorphKey_Play(EVE_tdst_Event_* event) {
    if (event->p_Data == 0 || EVE_gpst_CurrentParam == nullptr) return;
    const EVE_tdst_MorphKey_* key = EVE_pst_Morph(event);
    MDF_Morphing* morph = EVE_gpfn_GetMorphing != nullptr ? EVE_gpfn_GetMorphing(EVE_gpst_CurrentGAO) : nullptr;
    // When the object has no morphing modifier of its own, the one on the object found through the
    // key's canal is used instead.
    if (morph == nullptr && OBJ_g_Services.ANI_pst_GetObjectByAICanal != nullptr && EVE_gpst_CurrentGAO != nullptr) {
        OBJ_tdst_GameObject_* carrier =
            OBJ_g_Services.ANI_pst_GetObjectByAICanal(EVE_gpst_CurrentGAO, static_cast<uint8_t>(key->l_Canal));
        if (carrier != nullptr && EVE_gpfn_GetMorphing != nullptr) morph = EVE_gpfn_GetMorphing(carrier);
    }
    if (morph == nullptr || morph->pst_Channels == nullptr) return;
    // The primary channel and its three companions must all exist.
    const int32_t channels = morph->l_NbChannels;
    const int32_t quarter = channels / 4;
    const int64_t c = key->l_Channel;
    // The first quarter of the channels are primaries, and each has three companions in the rest.
    // With 8 channels, primary 1 uses 5, 6 and 7, while channel 2 would start at 8 and is refused.
    // The 64-bit sum keeps a large channel number from overflowing.
    const int64_t firstCompanion = quarter + 3 * c;
    if (c < 0 || c >= channels || firstCompanion < 0 || firstCompanion + 2 >= channels) return;
    MDF_tdst_MorphChannel_* primary = &morph->pst_Channels[c];
    MDF_tdst_MorphChannel_* companions = &morph->pst_Channels[firstCompanion];

    EVE_tdst_Event_* nextEvent = EVE_pst_NextEventOfKind(event);
    // With a cut, or no later key to go to, this key is held: the primary channel carries both
    // targets and the blend between them, and the companions are set to target 0 with no progress.
    if ((event->w_Flags & EVE_C_EventFlag_Cut) || nextEvent == event || nextEvent->p_Data == 0) {
        if (primary->pl_Targets != nullptr && primary->l_NbTargets >= 2) {
            primary->pl_Targets[0] = key->l_TargetA;
            primary->pl_Targets[1] = key->l_TargetB;
        }
        for (int i = 0; i < 3; ++i) {
            if (companions[i].pl_Targets != nullptr && companions[i].l_NbTargets >= 2) {
                companions[i].pl_Targets[0] = 0;
                companions[i].pl_Targets[1] = 0;
            }
        }
        primary->f_Weight = key->f_Weight;
        primary->f_Progress = 1.0f + key->f_Blend;
        for (int i = 0; i < 3; ++i) {
            companions[i].f_Weight = 1.0f;
            companions[i].f_Progress = 0.0f;
        }
        return;
    }
    const EVE_tdst_MorphKey_* next = EVE_pst_Morph(nextEvent);
    const int32_t targets = morph->l_NbTargets;
    // Zero is accepted beside the real targets because the fade below uses it as the empty end of
    // a pair.
    auto inRange = [targets](int32_t v) { return v >= 0 && v <= targets; };
    if (!inRange(key->l_TargetA) || !inRange(key->l_TargetB) || !inRange(next->l_TargetA) ||
        !inRange(next->l_TargetB))
        return;
    float u = EVE_gpst_CurrentParam->f_Time;
    // The curve bends the time before it is divided by the duration, so its result is still a time
    // and is clamped like a plain one.
    if (key->uw_Flags & EVE_C_MorphKey_TimeCurve) u = EVE_f_Event_InterpolationKey_InterpolateTime(event, u);
    u = EVE_f_KeyProgress(event, u);
    // Four channels are needed because two targets fade out while two fade in: this key's pair
    // goes from its targets to 0, the next key's pair from 0 to its targets.
    if (!EVE_b_SetPair(primary, key->l_TargetA, 0)) return;
    if (!EVE_b_SetPair(&companions[0], key->l_TargetB, 0)) return;
    if (!EVE_b_SetPair(&companions[1], 0, next->l_TargetA)) return;
    if (!EVE_b_SetPair(&companions[2], 0, next->l_TargetB)) return;
    // A key's weight is split by its blend: weight 0.8 with blend 0.25 gives 0.6 to target A and
    // 0.2 to target B.
    primary->f_Weight = key->f_Weight * (1.0f - key->f_Blend);
    companions[0].f_Weight = key->f_Weight * key->f_Blend;
    companions[1].f_Weight = next->f_Weight * (1.0f - next->f_Blend);
    companions[2].f_Weight = next->f_Weight * next->f_Blend;
    // The four channels move together, from 1 at the start of the key to 2 at its end.
    primary->f_Progress = 1.0f + u;
    for (int i = 0; i < 3; ++i) companions[i].f_Progress = 1.0f + u;
}

// ---------------------------------------------------------------------------
// Magic keys
// ---------------------------------------------------------------------------

void EVE_Event_MagicKey_Play(EVE_tdst_Event_* event) {
    if (event->p_Data == 0 || EVE_gpst_CurrentParam == nullptr) return;
    EVE_tdst_Event_* nextEvent = EVE_pst_NextEventOfKind(event);
    // Unlike a morph key, a magic key with no other of its kind in the track does nothing.
    if (nextEvent == event || nextEvent->p_Data == 0) return;
    const EVE_tdst_MagicKey_* key = EVE_Event_MagicKey_GetParam(event);
    const EVE_tdst_MagicKey_* next = EVE_Event_MagicKey_GetParam(nextEvent);
    // A cut keeps the share at 0, so this key's own values hold until the next one starts.
    const float s = (event->w_Flags & EVE_C_EventFlag_Cut) ? 0.0f : EVE_f_KeyProgress(event, EVE_gpst_CurrentParam->f_Time);
    if (key->l_Kind == EVE_C_Magic_Focal) {
        WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
        if (world == nullptr || world->pst_View == nullptr || world->ul_NbViews == 0) return;
        float a, b;
        // For a focal the value word holds the bits of a float, so they are copied and not
        // converted.
        std::memcpy(&a, &key->ul_Value, 4);
        std::memcpy(&b, &next->ul_Value, 4);
        WOR_View_SetFocale(&world->pst_View[0], (1.0f - s) * a + s * b);
    } else if (key->l_Kind == EVE_C_Magic_Light) {
        if (EVE_gpst_CurrentGAO == nullptr) return;
        uint32_t colour = 0;
        // The bytes are blended one by one so that none carries into its neighbour, and fractions
        // are cut off: 0xFF towards 0x00 at one half is 127.5 and becomes 127.
        for (int shift = 24; shift >= 0; shift -= 8) {
            const float x = static_cast<float>((key->ul_Value >> shift) & 0xFF);
            const float y = static_cast<float>((next->ul_Value >> shift) & 0xFF);
            const auto byte = static_cast<uint32_t>((1.0f - s) * x + s * y);
            colour |= (byte & 0xFF) << shift;
        }
        // The two hooks are tested separately, so colour and distances can be set independently of
        // each other.
        if (EVE_g_ScriptHooks.AI_EvalFunc_LightSetColor_C != nullptr)
            EVE_g_ScriptHooks.AI_EvalFunc_LightSetColor_C(EVE_gpst_CurrentGAO, colour);
        if (EVE_g_ScriptHooks.AI_EvalFunc_LightSetNearFar_C != nullptr)
            EVE_g_ScriptHooks.AI_EvalFunc_LightSetNearFar_C(EVE_gpst_CurrentGAO, (1.0f - s) * key->f_Near + s * next->f_Near,
                                                           (1.0f - s) * key->f_Far + s * next->f_Far);
    }
}
