// Ambiance zones (mdf_ambiance.h): the zone record, the filters' parameter
// tables shared with pockets and linkers, the blend family and the zone
// manager. One scale serves zones and pockets alike: colorize bytes reach
// the after-effects divided by 255 and the smart-blur percent divided by
// 100.
//
// Zone record (loader's byte order; v the version, 0 to 8):
//   version  flags (u8 for v = 0, else u16)
//   [0x1 colour burn] [0x2 highlight] [0x8 smart blur] [0x4 glow: 6 words]
//   [0x10 monochrome: f32 u32 u32 f32 u32 u32] [0x20 colorize]
//   [0x40 overlay colour 1 (v >= 5: colour 2)] [0x80 contrast]
//   [0x400, v >= 4: colour balance 2 f32] [0x100 brightness]
//   [0x200, v >= 3: spiral blur 9 f32 as parameters 3 7 8 2 5 4 6 0 1]
//   [0x800, v >= 6: 3 f32] [0x1000, v >= 7: 8 f32, texture key, f32, u32,
//   3 f32] [0x2000, v >= 8: 5 f32] [v <= 1: old colour]
//   link count  link keys (0 or 0xFFFFFFFF: none)
#include "engine/modifiers/mdf_ambiance.h"

#include <cmath>
#include <new>

#include "engine/base/keyref/loa.h"
#include "engine/modifiers/mdf_ambiance_local.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/physics/col_int.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"
#include "engine/world/wor.h"
#include "render/model/gdi.h"
#include "render/model/gdi_aftereffects.h"
#include "render/model/tex_list.h"

using AE = GDI_AfterEffects;

namespace {

// Turns the view angle into a blend weight. The angle comes from an absolute cosine, so it runs
// from 0 to pi/2 and contributes about 0 to 0.5.
constexpr float kPiApprox = 3.1415f;
// Marks an empty link slot in a record, and is also the texture key used when the record has no
// 0x1000 block.
constexpr uint32_t kNoKey = 0xFFFFFFFFu;

// The factory the registration hands out. The data pointer may be a modifier of another kind, so
// its type is checked before the cast and a mismatch gives a default zone rather than a copy.
// Returns null when memory runs out.
MDF_Modifier* CreateAmbiance(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    const MDF_Ambiance* source =
        from != nullptr && from->i_Type == MDF_C_Modifier_Ambiance ? static_cast<const MDF_Ambiance*>(from) : nullptr;
    return new (std::nothrow) MDF_Ambiance(owner, source);
}

// Makes the manager's next run clear the frozen and in-game-edit masks;
// Ambiance_Modifier_ResetManager arms it again.
bool g_bAmbianceFirstTimeInit = true;
// Lets the manager clear the filters once, on the first run after the camera leaves the zones,
// instead of on each run spent outside them.
bool g_bWasInALastFrame = false;

// Byte 0 is the lowest: for 0x00FF8040 the indices 0, 1 and 2 give 64, 128 and 255.
float ByteOf(uint32_t colour, int i) { return static_cast<float>((colour >> (8 * i)) & 0xFFu); }

// The rounding clamps to 0..255, so a large or negative value cannot spill into the neighbouring
// bytes, which are kept as they were.
uint32_t WithByte(uint32_t colour, int i, float value) {
    const uint32_t b = MDF_ul_AmbianceRound(value);
    return (colour & ~(0xFFu << (8 * i))) | (b << (8 * i));
}

// A frozen filter is left as it stands by the zones, by the blends and by the clearing done on
// leaving a zone.
bool Frozen(uint32_t bit) { return (static_cast<uint32_t>(AE::m_ambianceFrozen) & bit) != 0; }

void SwitchOff(uint32_t bit) { AE::m_status &= ~bit; }

// Only the object's position is taken off the point; its rotation is not undone, so the box stays
// aligned with the world axes. The box is stored as three minimums, then three maximums. An object
// without a matrix or a box contains nothing.
bool InBox(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& point) {
    if (object == nullptr || object->pst_GlobalMatrix == nullptr || object->pst_BV == nullptr) return false;
    MATH_tdst_Vector_ local;
    MATH_SubVector(&local, &point, OBJ_pst_GetAbsolutePosition(object));
    const MATH_tdst_Vector_ lo = {object->pst_BV[0], object->pst_BV[1], object->pst_BV[2]};
    const MATH_tdst_Vector_ hi = {object->pst_BV[3], object->pst_BV[4], object->pst_BV[5]};
    return INT_LocalPointAABBox(&lo, &hi, &local);
}

float Axis(const MATH_tdst_Vector_& v, uint8_t k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

}  // namespace

// ---------------------------------------------------------------------------
// The filters' parameters, in the after-effects' index order
// ---------------------------------------------------------------------------

uint32_t MDF_ul_AmbianceRound(float v) {
    // The negated test also catches NaN, which must not reach the integer cast. Halves round up
    // (127.5 gives 128) and anything from 254.5 upwards gives 255.
    if (!(v > 0.0f)) return 0;
    const float r = v + 0.5f;
    return r >= 255.0f ? 255u : static_cast<uint32_t>(r);
}

// Describes one filter: its after-effects bit, its record flag, its parameter count, two masks of
// the parameters rounded to whole bytes, and the factor from stored units to after-effects units.
// Glow's mask 0xBC covers parameters 2, 3, 4, 5 and 7, leaving out its on/off parameters 0, 1 and
// 6.
const MDF_tdst_AmbianceFilter_& MDF_AmbianceFilter(MDF_tden_AmbianceFilter_ f) {
    // With kTop, a highlight top byte of 128 becomes 1.0.
    static constexpr float k255 = 1.0f / 255.0f, kTop = 0.0078125f;
    // The rows are indexed directly by the filter's enum value, so their order must follow
    // MDF_tden_AmbianceFilter_. The scales must stay non-zero, because Blend divides by them.
    static const MDF_tdst_AmbianceFilter_ filters[] = {
        {AE::ColorBurn, MDF_C_Amb_ColorBurn, 3, 0x7, 0x7, {1, 1, 1}},
        {AE::Highlight, MDF_C_Amb_Highlight, 4, 0xF, 0xF, {1, 1, 1, kTop}},
        {AE::Monochromatic, MDF_C_Amb_Monochrome, 3, 0x0, 0x0, {1, 1, 1}},
        {AE::Colorize, MDF_C_Amb_Colorize, 3, 0x0, 0x7, {k255, k255, k255}},
        {AE::Overlay, MDF_C_Amb_Overlay, 6, 0x3F, 0x3F, {1, 1, 1, 1, 1, 1}},
        {AE::Contrast, MDF_C_Amb_Contrast, 1, 0x0, 0x0, {1}},
        {AE::ColorBalance, MDF_C_Amb_ColorBalance, 2, 0x0, 0x0, {1, 1}},
        {AE::Brightness, MDF_C_Amb_Brightness, 1, 0x0, 0x0, {1}},
        {AE::SmartBlur, MDF_C_Amb_SmartBlur, 1, 0x1, 0x1, {0.01f}},
        {AE::ColorDiffusion, MDF_C_Amb_Glow, 8, 0xBC, 0xBC, {1, 1, 1, 1, 1, 1, 1, 1}},
        {AE::SpiralBlur, MDF_C_Amb_SpiralBlur, 9, 0x0, 0x0, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    return filters[f];
}

// Unpacks one filter's stored fields into floats, still in stored units; the caller applies
// af_Scale. The array needs room for nine values, the spiral blur's count. An unknown filter
// leaves it untouched.
void MDF_AmbianceExtract(MDF_tden_AmbianceFilter_ f, const MDF_tdst_AmbianceSet_& s, float* v) {
    switch (f) {
    case MDF_e_AmbColorBurn:
        for (int i = 0; i < 3; ++i) v[i] = ByteOf(s.ul_ColorBurn, i);
        break;
    case MDF_e_AmbHighlight:
        for (int i = 0; i < 4; ++i) v[i] = ByteOf(s.ul_Highlight, i);
        break;
    case MDF_e_AmbMonochrome:
        // Three of the six monochrome words are parameters; words 2, 3 and 4 are carried in the
        // set but do not take part in the blend.
        v[0] = s.f_MonoStrength, v[1] = static_cast<float>(s.ul_MonoWord5), v[2] = static_cast<float>(s.ul_MonoWord6);
        break;
    case MDF_e_AmbColorize:
        for (int i = 0; i < 3; ++i) v[i] = ByteOf(s.ul_Colorize, i);
        break;
    case MDF_e_AmbOverlay:
        for (int i = 0; i < 3; ++i) v[i] = ByteOf(s.aul_Overlay[0], i), v[3 + i] = ByteOf(s.aul_Overlay[1], i);
        break;
    case MDF_e_AmbContrast: v[0] = s.f_Contrast; break;
    case MDF_e_AmbColorBalance: v[0] = s.af_ColorBalance[0], v[1] = s.af_ColorBalance[1]; break;
    case MDF_e_AmbBrightness: v[0] = s.f_Brightness; break;
    case MDF_e_AmbSmartBlur: v[0] = static_cast<float>(s.ul_SmartBlur); break;
    case MDF_e_AmbGlow: {
        // Parameters 0, 1 and 6 are single bits of the first word; the others are the low bytes of
        // the remaining words, in an order that differs from the record's. MDF_AmbianceStore must
        // mirror this mapping exactly.
        const uint32_t w1 = s.aul_Glow[0];
        v[0] = float(w1 & 1u), v[1] = float((w1 >> 1) & 1u), v[6] = float((w1 >> 2) & 1u);
        v[2] = float(s.aul_Glow[4] & 0xFFu), v[3] = float(s.aul_Glow[1] & 0xFFu);
        v[4] = float(s.aul_Glow[3] & 0xFFu), v[5] = float(s.aul_Glow[2] & 0xFFu);
        v[7] = float(s.aul_Glow[5] & 0xFFu);
        break;
    }
    case MDF_e_AmbSpiralBlur:
        for (int i = 0; i < 9; ++i) v[i] = s.af_SpiralBlur[i];
        break;
    default: break;
    }
}

// The inverse of MDF_AmbianceExtract, used by Blend to write the live picture back into a set.
// Bits and bytes that are not parameters, such as the top byte of the colour burn, keep their old
// value.
void MDF_AmbianceStore(MDF_tden_AmbianceFilter_ f, const float* v, MDF_tdst_AmbianceSet_* s) {
    switch (f) {
    case MDF_e_AmbColorBurn:
        for (int i = 0; i < 3; ++i) s->ul_ColorBurn = WithByte(s->ul_ColorBurn, i, v[i]);
        break;
    case MDF_e_AmbHighlight:
        for (int i = 0; i < 4; ++i) s->ul_Highlight = WithByte(s->ul_Highlight, i, v[i]);
        break;
    case MDF_e_AmbMonochrome:
        s->f_MonoStrength = v[0];
        // These words are cut, not rounded (2.9 gives 2), and the test keeps negative values away
        // from the unsigned cast.
        s->ul_MonoWord5 = v[1] > 0.0f ? static_cast<uint32_t>(v[1]) : 0u;
        s->ul_MonoWord6 = v[2] > 0.0f ? static_cast<uint32_t>(v[2]) : 0u;
        break;
    case MDF_e_AmbColorize:
        for (int i = 0; i < 3; ++i) s->ul_Colorize = WithByte(s->ul_Colorize, i, v[i]);
        break;
    case MDF_e_AmbOverlay:
        for (int i = 0; i < 3; ++i) {
            s->aul_Overlay[0] = WithByte(s->aul_Overlay[0], i, v[i]);
            s->aul_Overlay[1] = WithByte(s->aul_Overlay[1], i, v[3 + i]);
        }
        break;
    case MDF_e_AmbContrast: s->f_Contrast = v[0]; break;
    case MDF_e_AmbColorBalance: s->af_ColorBalance[0] = v[0], s->af_ColorBalance[1] = v[1]; break;
    case MDF_e_AmbBrightness: s->f_Brightness = v[0]; break;
    case MDF_e_AmbSmartBlur: s->ul_SmartBlur = MDF_ul_AmbianceRound(v[0]); break;
    case MDF_e_AmbGlow:
        // Replaces the three parameter bits and keeps the rest of the word.
        s->aul_Glow[0] = (s->aul_Glow[0] & ~7u) | (v[0] != 0.0f ? 1u : 0u) | (v[1] != 0.0f ? 2u : 0u) |
                         (v[6] != 0.0f ? 4u : 0u);
        s->aul_Glow[4] = MDF_ul_AmbianceRound(v[2]), s->aul_Glow[1] = MDF_ul_AmbianceRound(v[3]);
        s->aul_Glow[3] = MDF_ul_AmbianceRound(v[4]), s->aul_Glow[2] = MDF_ul_AmbianceRound(v[5]);
        s->aul_Glow[5] = MDF_ul_AmbianceRound(v[7]);
        break;
    case MDF_e_AmbSpiralBlur:
        for (int i = 0; i < 9; ++i) s->af_SpiralBlur[i] = v[i];
        break;
    default: break;
    }
}

// Gives a side that lacks the filter the values that show no effect, so that a blend fades the
// filter in or out. Parameters that shape the effect without setting its strength are copied from
// the other side, which keeps them from drifting during the fade.
void MDF_AmbianceNeutral(MDF_tden_AmbianceFilter_ f, const MDF_tdst_AmbianceSet_& other, MDF_tdst_AmbianceSet_* s) {
    switch (f) {
    case MDF_e_AmbColorBurn: s->ul_ColorBurn = 0xFFFFFFFFu; break;
    // Same colour with a zero top byte: fading towards a top byte of 128 at weight 0.25 gives 32
    // while the hue stays put.
    case MDF_e_AmbHighlight: s->ul_Highlight = other.ul_Highlight & 0x00FFFFFFu; break;
    case MDF_e_AmbMonochrome:
        s->f_MonoStrength = 0.0f;
        s->ul_MonoWord5 = other.ul_MonoWord5, s->ul_MonoWord6 = other.ul_MonoWord6;
        s->f_MonoWord4 = other.f_MonoWord4, s->ul_MonoWord3 = other.ul_MonoWord3, s->ul_MonoWord2 = other.ul_MonoWord2;
        break;
    case MDF_e_AmbColorize: s->ul_Colorize = 0xFFFFFFFFu; break;
    // 0x80 is 128, the value Blend compares with to switch the overlay off.
    case MDF_e_AmbOverlay: s->aul_Overlay[0] = s->aul_Overlay[1] = 0x80808080u; break;
    case MDF_e_AmbContrast: s->f_Contrast = 0.5f; break;
    case MDF_e_AmbColorBalance: s->af_ColorBalance[0] = 0.0f, s->af_ColorBalance[1] = other.af_ColorBalance[1]; break;
    // 0.5 is the brightness pass's no-change value, as for contrast; 0.0
    // would fade the picture to black on the side without the filter.
    case MDF_e_AmbBrightness: s->f_Brightness = 0.5f; break;
    case MDF_e_AmbSmartBlur: s->ul_SmartBlur = 0; break;
    case MDF_e_AmbGlow:
        // Copies bits 0 to 2 of word 1 and words 2 to 6, then word 3 = 0.
        s->aul_Glow[0] = (s->aul_Glow[0] & ~7u) | (other.aul_Glow[0] & 7u);
        for (int i = 1; i < 6; ++i) s->aul_Glow[i] = other.aul_Glow[i];
        // This word is parameter 5, the one Blend tests to decide whether the glow is on, so the
        // glow fades from nothing with its other settings already in place.
        s->aul_Glow[2] = 0;
        break;
    default: break;  // the spiral blur keeps the side's own values
    }
}

// ---------------------------------------------------------------------------
// The blend family
// ---------------------------------------------------------------------------

namespace {

void Blend(MDF_tden_AmbianceFilter_ f, MDF_tdst_AmbianceSet_* set, float w) {
    const MDF_tdst_AmbianceFilter_& d = MDF_AmbianceFilter(f);
    if (set == nullptr || Frozen(d.ul_Bit)) return;
    // These two return below before SetState, so their status bit says nothing about an earlier
    // blend. Starting from the neutral value because the bit is clear would throw that blend away.
    const bool alwaysLive = f == MDF_e_AmbContrast || f == MDF_e_AmbBrightness;
    float live[9] = {}, mine[9] = {};
    if (alwaysLive || (AE::m_status & d.ul_Bit) != 0) {
        // Dividing by the scale brings the live value back to stored units, so it can be mixed
        // with the set's own numbers.
        for (uint32_t i = 0; i < d.ul_Count; ++i) live[i] = AE::GetParameter(d.ul_Bit, i) / d.af_Scale[i];
    } else {
        // With the filter off, its old parameters mean nothing, so the blend starts from neutral.
        // The set serves as its own other side, which leaves the shaping parameters at their
        // target.
        MDF_tdst_AmbianceSet_ neutral = *set;
        MDF_AmbianceNeutral(f, *set, &neutral);
        MDF_AmbianceExtract(f, neutral, live);
    }
    // An edit request runs the other way: the current values are stored in the set and the bit is
    // cleared, so the request is served once. No parameter is written in this call.
    if ((static_cast<uint32_t>(AE::m_ambianceInGameEdit) & d.ul_Bit) != 0) {
        MDF_AmbianceStore(f, live, set);
        AE::m_ambianceInGameEdit &= ~static_cast<int32_t>(d.ul_Bit);
        return;
    }
    MDF_AmbianceExtract(f, *set, mine);
    float out[9] = {};
    for (uint32_t i = 0; i < d.ul_Count; ++i) {
        // The spiral blur takes the set's values whole and ignores w.
        out[i] = f == MDF_e_AmbSpiralBlur ? mine[i] : live[i] * (1.0f - w) + mine[i] * w;
        // Whole numbers let the exact comparisons below work, such as 255 for the colour burn and
        // 128 for the overlay.
        if ((d.ul_PocketRound >> i) & 1u) out[i] = static_cast<float>(MDF_ul_AmbianceRound(out[i]));
    }
    // On/off parameters cannot be mixed, so the heavier side supplies them; at exactly 0.5 the
    // live side wins.
    if (f == MDF_e_AmbGlow) {
        const float* bits = w > 0.5f ? mine : live;
        out[0] = bits[0], out[1] = bits[1], out[6] = bits[6];
    }
    // Parameter 3 reaches the after-effects ahead of parameters 0 to 2; the loop then writes it
    // again with the same value.
    if (f == MDF_e_AmbSpiralBlur) AE::SetParameter(d.ul_Bit, 3, out[3] * d.af_Scale[3]);
    for (uint32_t i = 0; i < d.ul_Count; ++i) AE::SetParameter(d.ul_Bit, i, out[i] * d.af_Scale[i]);

    // A result equal to the neutral value would draw nothing, so the filter is switched off
    // instead: white for the colour burn and colorize, 128 throughout for the overlay, a zero
    // strength for glow, highlight and smart blur.
    bool on = true;
    switch (f) {
    case MDF_e_AmbGlow: on = out[5] != 0.0f; break;
    case MDF_e_AmbColorBurn:
    case MDF_e_AmbColorize: on = !(out[0] == 255.0f && out[1] == 255.0f && out[2] == 255.0f); break;
    case MDF_e_AmbHighlight: on = out[3] != 0.0f && (out[0] != 0.0f || out[1] != 0.0f || out[2] != 0.0f); break;
    case MDF_e_AmbMonochrome: on = w > 0.0f; break;
    case MDF_e_AmbOverlay:
        on = false;
        for (int i = 0; i < 6; ++i) on = on || out[i] != 128.0f;
        break;
    case MDF_e_AmbSmartBlur: on = out[0] != 0.0f; break;
    default: return;  // contrast, brightness and spiral blur keep their state
    }
    AE::SetState(d.ul_Bit, on);
}

}  // namespace

// These entry points bind one filter each to Blend, where w is the set's weight against the live
// picture. A null set or a frozen filter makes the call do nothing. Colour balance has no entry
// here.
void Ambiance_Modifier_Blend_Glow(MDF_tdst_AmbianceSet_* s, float w) { Blend(MDF_e_AmbGlow, s, w); }
void Ambiance_Modifier_Blend_ColorBurn(MDF_tdst_AmbianceSet_* s, float w) { Blend(MDF_e_AmbColorBurn, s, w); }
void Ambiance_Modifier_Blend_Highlight(MDF_tdst_AmbianceSet_* s, float w) { Blend(MDF_e_AmbHighlight, s, w); }
void Ambiance_Modifier_Blend_Monochromatic(MDF_tdst_AmbianceSet_* s, float w) { Blend(MDF_e_AmbMonochrome, s, w); }
void Ambiance_Modifier_Blend_Colorize(MDF_tdst_AmbianceSet_* s, float w) { Blend(MDF_e_AmbColorize, s, w); }
void Ambiance_Modifier_Blend_Overlay(MDF_tdst_AmbianceSet_* s, float w) { Blend(MDF_e_AmbOverlay, s, w); }
void Ambiance_Modifier_Blend_Contrast(MDF_tdst_AmbianceSet_* s, float w) { Blend(MDF_e_AmbContrast, s, w); }
void Ambiance_Modifier_Blend_Brightness(MDF_tdst_AmbianceSet_* s, float w) { Blend(MDF_e_AmbBrightness, s, w); }
void Ambiance_Modifier_Blend_SmartBlur(MDF_tdst_AmbianceSet_* s, float w) { Blend(MDF_e_AmbSmartBlur, s, w); }
void Ambiance_Modifier_Blend_SpiralBlur(MDF_tdst_AmbianceSet_* s, float w) { Blend(MDF_e_AmbSpiralBlur, s, w); }

// ---------------------------------------------------------------------------
// Reading a set (zones and pockets share the groups' order)
// ---------------------------------------------------------------------------

void MDF_AmbianceReadSet(OBJ_cl_Reader& r, const MDF_tdst_AmbianceSetVersions_& since, MDF_tdst_AmbianceSet_* s) {
    // The caller must have filled uw_Flags first, since the flags decide which groups are present.
    // Groups have no length or tag, so the order of these reads is the format: one read too many
    // shifts everything after it. Fields of absent groups keep their present values.
    const uint16_t f = s->uw_Flags;
    if (f & MDF_C_Amb_ColorBurn) s->ul_ColorBurn = r.U32();
    if (f & MDF_C_Amb_Highlight) s->ul_Highlight = r.U32();
    if (f & MDF_C_Amb_SmartBlur) s->ul_SmartBlur = r.U32();
    if (f & MDF_C_Amb_Glow)
        for (uint32_t& w : s->aul_Glow) w = r.U32();
    if (f & MDF_C_Amb_Monochrome) {
        // The words are not stored in the order of their numbers: after the strength come 5, 6, 4,
        // 3 and 2.
        s->f_MonoStrength = r.F32();
        s->ul_MonoWord5 = r.U32();
        s->ul_MonoWord6 = r.U32();
        s->f_MonoWord4 = r.F32();
        s->ul_MonoWord3 = r.U32();
        s->ul_MonoWord2 = r.U32();
    }
    if (f & MDF_C_Amb_Colorize) s->ul_Colorize = r.U32();
    if (f & MDF_C_Amb_Overlay) {
        s->aul_Overlay[0] = r.U32();
        // Older records hold one colour, which then serves both halves of the overlay.
        s->aul_Overlay[1] = since.b_SecondOverlay ? r.U32() : s->aul_Overlay[0];
    }
    if (f & MDF_C_Amb_Contrast) s->f_Contrast = r.F32();
    // A flag set in a record too old for the group has no bytes behind it, so the version is
    // tested as well as the flag.
    if ((f & MDF_C_Amb_ColorBalance) && since.b_ColorBalance)
        for (float& v : s->af_ColorBalance) v = r.F32();
    if (f & MDF_C_Amb_Brightness) s->f_Brightness = r.F32();
    if ((f & MDF_C_Amb_SpiralBlur) && since.b_SpiralBlur) {
        static constexpr int order[9] = {3, 7, 8, 2, 5, 4, 6, 0, 1};
        for (int i : order) s->af_SpiralBlur[i] = r.F32();
    }
    if ((f & MDF_C_Amb_Kept800) && since.b_Kept800)
        for (float& v : s->af_Kept800) v = r.F32();
}

// ---------------------------------------------------------------------------
// The zone
// ---------------------------------------------------------------------------

MDF_Ambiance::MDF_Ambiance(OBJ_tdst_GameObject_* owner, const MDF_Ambiance* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_Ambiance;
    ul_Flags = MDF_C_Modifier_ApplyGao;
    // A copy shares the source's link pointers but takes its own reference on the texture, because
    // each zone's destructor releases one.
    if (from != nullptr) {
        st_Set = from->st_Set;
        ul_LinkCount = from->ul_LinkCount;
        for (uint32_t i = 0; i < MDF_C_AmbianceMaxLinks; ++i) apst_Links[i] = from->apst_Links[i];
        for (int i = 0; i < 13; ++i) af_Kept1000[i] = from->af_Kept1000[i];
        ul_Kept1000Word = from->ul_Kept1000Word;
        for (int i = 0; i < 5; ++i) af_Kept2000[i] = from->af_Kept2000[i];
        ul_OldColour = from->ul_OldColour;
        ul_TextureKey = from->ul_TextureKey;
        l_TextureIndex = from->l_TextureIndex;
        if (l_TextureIndex >= 0) TEX_List_AddRefTexture(static_cast<int16_t>(l_TextureIndex));
    }
    // A zone without an owner is not listed in the world, so the manager does not find it.
    if (owner == nullptr) return;
    owner->uw_RuntimeFlags |= OBJ_C_Runtime_Ambiance;
    WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
    if (world != nullptr && world->st_AmbianceDisplay.p_Table != nullptr)
        TAB_PFtable_AddElemWithDataAndResize(&world->st_AmbianceDisplay, owner, 0);
}

MDF_Ambiance::~MDF_Ambiance() {
    // Gives back the reference taken by the copy or by Load; a negative index means none is held.
    if (l_TextureIndex >= 0) TEX_List_DestroyTexture(static_cast<int16_t>(l_TextureIndex));
    if (pst_GO == nullptr) return;
    pst_GO->uw_RuntimeFlags &= static_cast<uint16_t>(~OBJ_C_Runtime_Ambiance);
    WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
    if (world != nullptr && world->st_AmbianceDisplay.p_Table != nullptr)
        TAB_PFtable_RemoveElemWithPointer(&world->st_AmbianceDisplay, pst_GO);
}

// Reads the whole record into locals before touching the zone, so a record that fails leaves the
// zone as it was. Failure is reported as available + 1, a size no good record can have; success
// returns the bytes consumed.
uint32_t MDF_Ambiance::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t v = r.U32();
    MDF_tdst_AmbianceSet_ set;
    set.uw_Flags = v == 0 ? r.U8() : r.U16();
    // The gates are, in order, second overlay colour, colour balance, spiral blur and the 0x800
    // group: a version 3 record has the spiral blur but none of the other three.
    MDF_AmbianceReadSet(r, {v >= 5, v >= 4, v >= 3, v >= 6}, &set);
    float kept1000[13];
    // Without the 0x1000 block the zone keeps its present values here, while the texture key falls
    // back to none. Element 12 has no place in the record and is carried over.
    for (int i = 0; i < 13; ++i) kept1000[i] = af_Kept1000[i];
    uint32_t kept1000Word = ul_Kept1000Word, textureKey = kNoKey;
    if ((set.uw_Flags & MDF_C_Amb_Kept1000) && v >= 7) {
        for (int i = 0; i < 8; ++i) kept1000[i] = r.F32();
        textureKey = r.U32();
        kept1000[8] = r.F32();
        kept1000Word = r.U32();
        for (int i = 9; i < 12; ++i) kept1000[i] = r.F32();
    }
    float kept2000[5] = {};
    if ((set.uw_Flags & MDF_C_Amb_Kept2000) && v >= 8)
        for (float& f : kept2000) f = r.F32();
    const uint32_t oldColour = v <= 1 ? r.U32() : 0;
    const uint32_t links = r.U32();
    // Counts past the cap are read and dropped.
    if (r.Failed() || !r.NeedCount(links, 4)) return available + 1;
    uint32_t keys[MDF_C_AmbianceMaxLinks] = {};
    for (uint32_t i = 0; i < links; ++i) {
        const uint32_t key = r.U32();
        // Surplus keys still have to be read, because the returned offset must cover the whole
        // record.
        if (i < MDF_C_AmbianceMaxLinks) keys[i] = key;
    }
    if (r.Failed()) return available + 1;

    // Nothing below can reject the record any more; from here on the zone is changed.
    st_Set = set;
    for (int i = 0; i < 13; ++i) af_Kept1000[i] = kept1000[i];
    ul_Kept1000Word = kept1000Word;
    for (int i = 0; i < 5; ++i) af_Kept2000[i] = kept2000[i];
    ul_OldColour = oldColour;
    ul_LinkCount = links;
    // Must run before the loop: it cuts the count to the capacity of both keys and apst_Links,
    // which the loop indexes without a check.
    Ambiance_Modifier_Refresh(this);
    for (uint32_t i = 0; i < ul_LinkCount; ++i) {
        // The slot is emptied first so that a missing key leaves null, not the link of an earlier
        // load. The loader gets the slot's address, so the code that walks the links tests for
        // null.
        apst_Links[i] = nullptr;
        if (keys[i] != 0 && keys[i] != kNoKey)
            (void)_LOA_MakeFileRef(keys[i], &apst_Links[i], &OBJ_ul_GameObjectCallback, 1, nullptr);
    }
    // The old reference has to go before the index is overwritten, or it could no longer be
    // released.
    if (l_TextureIndex >= 0) TEX_List_DestroyTexture(static_cast<int16_t>(l_TextureIndex));
    ul_TextureKey = textureKey;
    l_TextureIndex = MDF_w_AddRefTextureByKey(textureKey);
    if (pst_GO != nullptr) pst_GO->uw_RuntimeFlags |= OBJ_C_Runtime_Ambiance;
    return r.Offset();
}

void MDF_Ambiance::GetUsedTextures(char* buffer) {
    // The buffer is indexed by texture number and must be large enough for it. A texture whose
    // 0x1000 flag is off is not reported as used.
    if ((st_Set.uw_Flags & MDF_C_Amb_Kept1000) != 0 && l_TextureIndex >= 0 && buffer != nullptr)
        buffer[l_TextureIndex] = 1;
}

// Restores the rule the link loops rely on: the count stays within the array and the slots past it
// are null. Call it after changing ul_LinkCount.
void Ambiance_Modifier_Refresh(MDF_Ambiance* ambiance) {
    if (ambiance == nullptr) return;
    if (ambiance->ul_LinkCount > MDF_C_AmbianceMaxLinks) ambiance->ul_LinkCount = MDF_C_AmbianceMaxLinks;
    for (uint32_t i = ambiance->ul_LinkCount; i < MDF_C_AmbianceMaxLinks; ++i) ambiance->apst_Links[i] = nullptr;
}

// ---------------------------------------------------------------------------
// The zone manager
// ---------------------------------------------------------------------------

namespace {

// May give null, since an object in the display table need not carry the modifier at that moment;
// the callers test for it.
MDF_Ambiance* AmbianceOf(OBJ_tdst_GameObject_* o) {
    return static_cast<MDF_Ambiance*>(MDF_pst_GetByType(o, MDF_C_Modifier_Ambiance, 1, 0));
}

// Visits the world's zone owners in table order, skipping the table's holes and objects without a
// matrix. The callback returns true to stop the walk.
template <typename Fn>
void ForEachZone(WOR_tdst_World_* world, Fn fn) {
    TAB_tdst_PFtable_* table = &world->st_AmbianceDisplay;
    if (table->p_Table == nullptr) return;
    for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        auto* o = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        if (o->pst_GlobalMatrix == nullptr) continue;
        if (fn(o)) return;
    }
}

// Writes the mix a * t + b * (1 - t) of two zones to one filter. The sets are passed by value
// because the missing side is filled in here, which must not alter the zones. If a burns with byte
// 100, b has no burn (255) and t = 0.25, the result is 216.25, rounded to 216.
void ZoneFilter(MDF_tden_AmbianceFilter_ f, MDF_tdst_AmbianceSet_ a, MDF_tdst_AmbianceSet_ b, float t) {
    const MDF_tdst_AmbianceFilter_& d = MDF_AmbianceFilter(f);
    if (Frozen(d.ul_Bit)) return;
    const bool hasA = (a.uw_Flags & d.uw_Flag) != 0, hasB = (b.uw_Flags & d.uw_Flag) != 0;
    // Colour balance is neutralised through its first parameter and its status bit is left alone;
    // the other filters lose their bit.
    if (!hasA && !hasB) {
        if (f == MDF_e_AmbColorBalance) AE::SetParameter(d.ul_Bit, 0, 0.0f);
        else SwitchOff(d.ul_Bit);
        return;
    }
    // At least one side has the filter at this point, so at most one of these two lines runs, and
    // it copies from the side with real values.
    if (!hasA) MDF_AmbianceNeutral(f, b, &a);
    if (!hasB) MDF_AmbianceNeutral(f, a, &b);
    float va[9] = {}, vb[9] = {}, out[9] = {};
    MDF_AmbianceExtract(f, a, va);
    MDF_AmbianceExtract(f, b, vb);
    for (uint32_t i = 0; i < d.ul_Count; ++i) {
        out[i] = va[i] * t + vb[i] * (1.0f - t);
        if ((d.ul_ZoneRound >> i) & 1u) out[i] = static_cast<float>(MDF_ul_AmbianceRound(out[i]));
    }
    if (f == MDF_e_AmbSmartBlur) {
        // The percent is capped at 100, which the scale turns into 1.0; zero switches the pass off
        // without writing the parameter.
        const float v = out[0] > 100.0f ? 100.0f : out[0];
        if (v == 0.0f) {
            SwitchOff(d.ul_Bit);
            return;
        }
        out[0] = v;
    }
    if (f == MDF_e_AmbGlow) {
        // As in Blend, the on/off parameters come whole from the heavier side; at t = 0.5 that is
        // b.
        const float* bits = t > 0.5f ? va : vb;
        out[0] = bits[0], out[1] = bits[1], out[6] = bits[6];
    }
    if (f != MDF_e_AmbColorBalance) AE::m_status |= d.ul_Bit;
    for (uint32_t i = 0; i < d.ul_Count; ++i) {
        // A non-zero parameter 8 suppresses parameter 7, which then keeps its live value.
        if (f == MDF_e_AmbSpiralBlur && i == 7 && out[8] != 0.0f) continue;
        AE::SetParameter(d.ul_Bit, i, out[i] * d.af_Scale[i]);
    }
}

}  // namespace

// Also forgets that the camera was in a zone, so the next run outside the zones clears no filters.
void Ambiance_Modifier_ResetManager() {
    g_bAmbianceFirstTimeInit = true;
    g_bWasInALastFrame = false;
}

// Finds the zone around the camera and, inside a link shared with another zone, a weight between
// the two, then sends both sets through ZoneFilter. Outside the zones it clears the filters once.
// The pockets follow last. Without a world or a device neither zones nor pockets are handled,
// though the first-run clearing has already happened.
void Ambiance_Modifier_Manager(WOR_tdst_World_* world) {
    if (g_bAmbianceFirstTimeInit) {
        AE::m_ambianceFrozen = 0;
        AE::m_ambianceInGameEdit = 0;
        g_bAmbianceFirstTimeInit = false;
    }
    GDInterface* device = GDInterface::GetCurrent();
    if (world == nullptr || device == nullptr) return;
    const MATH_tdst_Vector_ camera = device->st_Camera.st_Matrix.T;

    OBJ_tdst_GameObject_* zone = nullptr;
    // Where zones overlap, the first one in table order wins.
    ForEachZone(world, [&](OBJ_tdst_GameObject_* o) {
        if (!InBox(o, camera)) return false;
        zone = o;
        return true;
    });
    MDF_Ambiance* a = zone != nullptr ? AmbianceOf(zone) : nullptr;
    if (a != nullptr) {
        // With no neighbour both sides are the same zone and t is 1, so the zone's own values pass
        // through unchanged.
        MDF_Ambiance* b = a;
        OBJ_tdst_GameObject_* neighbour = nullptr;
        OBJ_tdst_GameObject_* link = nullptr;
        MDF_AmbianceLinker* linker = nullptr;
        // Stops at the first link that contains the camera and carries a linker; a link object
        // without one is passed over.
        for (uint32_t i = 0; i < a->ul_LinkCount && link == nullptr; ++i) {
            OBJ_tdst_GameObject_* l = a->apst_Links[i];
            if (l == nullptr || l->pst_GlobalMatrix == nullptr || !InBox(l, camera)) continue;
            linker = static_cast<MDF_AmbianceLinker*>(MDF_pst_GetByType(l, MDF_C_Modifier_AmbianceLinker, 1, 0));
            if (linker == nullptr) continue;
            link = l;
            // The neighbour is another zone that lists the same link object. The camera need not
            // be inside it, and if none is found t stays 1.
            ForEachZone(world, [&](OBJ_tdst_GameObject_* w) {
                if (w == zone) return false;
                MDF_Ambiance* other = AmbianceOf(w);
                if (other == nullptr || other == a) return false;
                for (uint32_t k = 0; k < other->ul_LinkCount; ++k) {
                    if (other->apst_Links[k] != l) continue;
                    neighbour = w;
                    b = other;
                    return true;
                }
                return false;
            });
        }
        float t = 1.0f;
        if (neighbour != nullptr) {
            const uint8_t k = linker->uc_Axis;
            // Puts the zone lower on the axis in a. The weight then means the same whichever zone
            // the camera is found in, so crossing from one to the other does not flip the mix.
            if (Axis(*OBJ_pst_GetAbsolutePosition(zone), k) > Axis(*OBJ_pst_GetAbsolutePosition(neighbour), k)) {
                MDF_Ambiance* swap = a;
                a = b;
                b = swap;
            }
            const MATH_tdst_Matrix_& cm = device->st_Camera.st_Matrix;
            const MATH_tdst_Vector_ sight = {cm.Kx, cm.Ky, cm.Kz};
            const float length = MATH_f_NormVector(&sight), sk = Axis(sight, k);
            // 0 when the camera looks along the axis, pi/2 when it looks across it. A zero sight
            // vector counts as looking across, which also avoids dividing by zero.
            const float angle = length > 0.0f ? std::acos(std::fabs(sk) / length) : kPiApprox / 2.0f;
            // The view alone gives 0 (the upper zone, b) when the camera's K vector points up the
            // axis, 1 (the lower zone, a) when it points down, and about 0.5 across.
            t = sk > 0.0f ? angle / kPiApprox : 1.0f - angle / kPiApprox;
            MATH_tdst_Vector_ p;
            MATH_SubVector(&p, &camera, OBJ_pst_GetAbsolutePosition(link));
            const float pk = Axis(p, k);
            const float lo = link->pst_BV[k], hi = link->pst_BV[3 + k];
            // The position shifts the weight by up to 1, so at the link's upper face t clamps to 0
            // and at its lower face to 1, whatever the view, and the mix meets the pure zones at
            // both ends. Looking across with pk = 1 and hi = 4 gives 0.5 - 0.25 = 0.25, which is
            // three quarters b.
            if (pk > 0.0f && hi != 0.0f) t -= pk / hi;
            else if (pk <= 0.0f && lo != 0.0f) t += pk / lo;
            // The negated comparison sends NaN to 0 as well.
            t = !(t >= 0.0f) ? 0.0f : (t > 1.0f ? 1.0f : t);
        }
        for (MDF_tden_AmbianceFilter_ f :
             {MDF_e_AmbColorBurn, MDF_e_AmbHighlight, MDF_e_AmbMonochrome, MDF_e_AmbColorize, MDF_e_AmbOverlay,
              MDF_e_AmbContrast, MDF_e_AmbColorBalance, MDF_e_AmbBrightness, MDF_e_AmbSmartBlur, MDF_e_AmbGlow,
              MDF_e_AmbSpiralBlur})
            ZoneFilter(f, a->st_Set, b->st_Set, t);
    } else if (zone == nullptr && g_bWasInALastFrame) {
        // Reached on the first run after the camera leaves the zones. Frozen filters keep their
        // state.
        for (uint32_t bit : {AE::ColorBurn, AE::Highlight, AE::Monochromatic, AE::Brightness, AE::Colorize,
                             AE::Overlay, AE::Contrast}) {
            if (!Frozen(bit)) SwitchOff(bit);
        }
        // Colour balance is neutralised by value here too, matching ZoneFilter.
        if (!Frozen(AE::ColorBalance)) AE::SetParameter(AE::ColorBalance, 0, 0.0f);
        for (uint32_t bit : {AE::SmartBlur, AE::ColorDiffusion})
            if (!Frozen(bit)) SwitchOff(bit);
    }
    g_bWasInALastFrame = zone != nullptr;
    // Runs after the zones have written their values, so that the pockets find this run's zone
    // result in the live parameters.
    AmbiancePocket_Modifier_Manager();
}

// Handles the linker and pocket kinds together with the zone, since the manager needs the linkers
// and runs the pockets. Removing passes a null factory for the zone kind.
void MDF_Ambiance_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_Ambiance, remove ? nullptr : &CreateAmbiance);
    MDF_AmbianceLinker_Register(remove);
    MDF_AmbiancePocket_Register(remove);
}
