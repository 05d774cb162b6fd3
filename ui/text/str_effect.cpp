// Letter effects of a text visual, run by the draw after every quad is built:
// fade out, blink, gradient, colour change, wave and shake over a string's
// letter range, changing the colours and corners of the letters' quads. An
// effect keeps its elapsed time in its record between frames; timed kinds
// end when it reaches their duration, and an ended effect leaves the table
// (the last one takes its slot). Main thread.
#include <cmath>

#include "engine/base/math/mth_module.h"
#include "engine/base/timemanager.h"
#include "render/model/geo.h"
#include "render/model/soft.h"
#include "ui/text/str.h"
#include "ui/text/str_local.h"

namespace {

constexpr float kTwoPi = 6.283185307179586f;
constexpr uint32_t kRandomMax = 32767;
constexpr uint32_t kSinEntries = 1024;

// One state serves every text object, so the numbers an effect gets depend on all the draws made
// before it.
uint32_t s_seed = 1;

float DeltaTime() {
    const CTimeManager* time = CTimeManager::GetInstance();
    // Without a time manager no time passes: effects are still applied but their elapsed time
    // stands still.
    return time != nullptr ? time->GetDT() : 0.0f;
}

// Every sprite of the range's letters that was drawn this frame.
template <typename Fn>
void ForEachSprite(STR_tdst_Struct_* text, const STR_tdst_String_* string, int32_t position, int32_t number, Fn fn) {
    for (int32_t i = 0; i < number; ++i) {
        // The sprite table is indexed by pool position, as the letters are, so the string's first
        // letter has to be added.
        const uint32_t sprite = text->pul_SpriteIndex[string->uw_First + position + i];
        // Letters the last draw made no quad for are passed over.
        if (sprite != STR_Cul_NoSprite) fn(sprite);
    }
}

void SetSpriteColor(GEO_VertexBuffer& vertices, uint32_t sprite, uint32_t color) {
    for (uint32_t k = 0; k < 4; ++k) vertices.SetColor(4 * sprite + k, color);
}

// Advances a timed effect; true when it has ended.
bool Advance(STR_tdst_EffectParam_& elapsed, float duration) {
    // Time is added after the frame's change has been applied, so even an effect with duration 0
    // acts on one frame before it ends.
    elapsed.f += DeltaTime();
    return elapsed.f >= duration;
}

}  // namespace

// A linear congruential generator that relies on unsigned wraparound and returns bits 16 to 30 of
// the state. From seed 1 the state becomes 1103527590 and the result 16838.
uint32_t STR_ul_Random() {
    s_seed = s_seed * 1103515245u + 12345u;
    return (s_seed >> 16) & kRandomMax;
}

void STR_Random_Seed(uint32_t seed) { s_seed = seed; }

// The cleared record starts with no elapsed time. The kind is masked to its low byte, so the
// smooth and phase bits must be set through the returned pointer. That pointer is good only until
// STR_Effect_TreatAll moves records between slots.
STR_tdst_Effect_* STR_pst_AddEffect(STR_tdst_Struct_* text, uint32_t kind, uint32_t string, int32_t position,
                                    int32_t number) {
    // The object's limit must stay within STR_Cul_NbEffects, the size of the array; nothing here
    // checks that.
    if (text == nullptr || text->uc_NbEffects >= text->uc_NbMaxEffects) return nullptr;
    STR_tdst_Effect_& effect = text->ast_Effect[text->uc_NbEffects++];
    effect = STR_tdst_Effect_{};
    effect.ul_Flags = kind & STR_Cul_EF_KindMask;
    effect.ul_String = string;
    effect.l_Position = position;
    effect.l_Number = number;
    return &effect;
}

// Applies one effect to this frame's quads and returns true when its record should be removed. The
// letters' own colours and positions are not written, so an effect has to be applied again after
// each draw.
bool STR_l_Effect_Treat(STR_tdst_Struct_* text, STR_tdst_Effect_* effect) {
    STR_tdst_String_* string = STR_pst_GetString(text, static_cast<int32_t>(effect->ul_String));
    if (string == nullptr) return true;
    // Hiding a string or switching its effects off pauses them: the record stays and its clock
    // does not advance.
    if ((string->uw_Flags & (STR_Cuw_SF_Hidden | STR_Cuw_SF_NoEffect)) != 0) return false;
    // The range is resolved on every call, so it follows changes to the string's length.
    const int32_t position = STR_l_GetValidIndex(text, string, effect->l_Position);
    const int32_t number = STR_l_GetValidNumber(text, string, position, effect->l_Number);
    GEO_tdst_Object_* geo = STR_pst_DrawGeometry();
    const STR_tdst_SpriteRect_* rects = STR_pst_SpriteRects();
    if (number <= 0 || geo == nullptr || rects == nullptr) return false;
    GEO_VertexBuffer& vertices = geo->o_VertexBuffer;
    STR_tdst_EffectParam_* p = effect->ast_P;

    switch (effect->ul_Flags & STR_Cul_EF_KindMask) {
        case STR_Cul_Effect_Fade: {
            // After 0.5 of a 2 second fade t is 0.25. Each corner blends from the colour it has
            // now, so a gradient applied earlier in the table fades along with the text.
            const float t = p[0].f != 0.0f ? p[1].f / p[0].f : 1.0f;
            ForEachSprite(text, string, position, number, [&](uint32_t s) {
                for (uint32_t k = 0; k < 4; ++k)
                    vertices.SetColor(4 * s + k, COLOR_ul_Blend(vertices.GetColorCmpr(4 * s + k), 0, t));
            });
            return Advance(p[1], p[0].f);
        }
        case STR_Cul_Effect_Blink: {
            const bool phase = (effect->ul_Flags & STR_Cul_EF_Phase) != 0;
            uint32_t color;
            if (effect->ul_Flags & STR_Cul_EF_Smooth) {
                // Here g runs from -0.5 to 0.5 over the period. Without the phase bit f goes 0.5,
                // 0, 0.5; with it 0.5, 1, 0.5. Both curves meet at 0.5, so the colour does not
                // jump when the phase flips, and a full cycle takes two periods.
                const float g = (p[0].f != 0.0f ? p[1].f / p[0].f : 0.0f) - 0.5f;
                const float f = phase ? 1.0f - 2.0f * g * g : 2.0f * g * g;
                color = COLOR_ul_Blend(p[2].ul, p[3].ul, f);
            } else {
                color = phase ? p[2].ul : p[3].ul;
            }
            ForEachSprite(text, string, position, number, [&](uint32_t s) { SetSpriteColor(vertices, s, color); });
            p[1].f += DeltaTime();
            if (p[1].f >= p[0].f) {
                // Time beyond the period is dropped, so each phase lasts a whole number of frames.
                p[1].f = 0.0f;
                effect->ul_Flags ^= STR_Cul_EF_Phase;
            }
            // Blinking has no duration and goes on until the string is gone.
            return false;
        }
        case STR_Cul_Effect_Gradient: {
            uint32_t first = STR_Cul_NoSprite, last = STR_Cul_NoSprite;
            ForEachSprite(text, string, position, number, [&](uint32_t s) {
                if (first == STR_Cul_NoSprite) first = s;
                last = s;
            });
            if (first == STR_Cul_NoSprite) return false;
            // Upper-left corner of the first quad to the lower-right one of the last.
            const float x0 = rects[first].x0, y0 = rects[first].y0, x1 = rects[last].x1, y1 = rects[last].y1;
            // A flat or empty span would make the divisions below divide by zero.
            if (x1 == x0 || y1 == y0) return false;
            ForEachSprite(text, string, position, number, [&](uint32_t s) {
                const STR_tdst_SpriteRect_& r = rects[s];
                // The corners run upper left, lower left, lower right, upper right, and must match
                // the vertex order of the quad.
                const float xs[4] = {r.x0, r.x0, r.x1, r.x1}, ys[4] = {r.y0, r.y1, r.y1, r.y0};
                for (uint32_t k = 0; k < 4; ++k) {
                    const float u = (xs[k] - x0) / (x1 - x0), t = (ys[k] - y0) / (y1 - y0);
                    // The upper edge is blended first, then the lower one, then the two by height.
                    // The lower pair is swapped because its parameters are stored lower right
                    // before lower left.
                    vertices.SetColor(4 * s + k, COLOR_ul_Blend(COLOR_ul_Blend(p[0].ul, p[1].ul, u),
                                                                COLOR_ul_Blend(p[3].ul, p[2].ul, u), t));
                }
            });
            return false;
        }
        case STR_Cul_Effect_ColorChange: {
            // One colour goes to all four corners, replacing whatever effects earlier in the table
            // gave them.
            const uint32_t color = COLOR_ul_Blend(p[2].ul, p[3].ul, p[0].f != 0.0f ? p[1].f / p[0].f : 1.0f);
            ForEachSprite(text, string, position, number, [&](uint32_t s) { SetSpriteColor(vertices, s, color); });
            return Advance(p[1], p[0].f);
        }
        case STR_Cul_Effect_Wave: {
            // Both the phase and the amplitude use the time remaining. The amplitude goes with its
            // square: halfway through a 2 second wave the factor is 1, against 4 at the start.
            const float left = p[3].f - p[4].f;
            ForEachSprite(text, string, position, number, [&](uint32_t s) {
                const float c = (rects[s].x0 + rects[s].x1) / 2.0f;
                const float angle = p[2].f * c + left * p[1].f;
                const long index = std::lround(angle * static_cast<float>(kSinEntries) / kTwoPi);
                // The remainder of a negative index is negative in C++, so a turn is added before
                // the second one: an angle of -0.1 gives index -16, which becomes 1008.
                const uint32_t wrapped = static_cast<uint32_t>(((index % 1024) + 1024) % 1024);
                // The absolute value keeps the movement to one side of the resting line, so
                // letters bounce rather than swing.
                const float down = p[0].f * left * left * std::fabs(MATH_gf_TableSin[wrapped]);
                for (uint32_t k = 0; k < 4; ++k) STR_MoveCorner(4 * s + k, 0.0f, down);
            });
            return Advance(p[4], p[3].f);
        }
        case STR_Cul_Effect_Shake: {
            // The strength falls from 1 to 0 and is then squared: halfway through, k2 is 0.5 and
            // the shake is down to a quarter.
            const float k2 = p[2].f != 0.0f ? (1.0f - p[3].f / p[2].f) : 0.0f;
            const float k = k2 * k2;
            ForEachSprite(text, string, position, number, [&](uint32_t s) {
                const float r1 = static_cast<float>(STR_ul_Random()), r2 = static_cast<float>(STR_ul_Random());
                // Maps 0 to -amplitude and 32767 to +amplitude. All four corners get the same
                // offset, so the letter moves without being distorted.
                const float right = k * (r1 / kRandomMax * 2.0f * p[0].f - p[0].f);
                const float down = k * (r2 / kRandomMax * 2.0f * p[1].f - p[1].f);
                for (uint32_t c = 0; c < 4; ++c) STR_MoveCorner(4 * s + c, right, down);
            });
            return Advance(p[3], p[2].f);
        }
        // A record of an unknown kind does nothing and keeps its slot.
        default: return false;
    }
}

// Runs the effects in table order, which matters where several change the same quads. When one
// ends, the index stays put: with A, B, C and A ending, C moves to slot 0 and is treated before B,
// so none is skipped or run twice.
void STR_Effect_TreatAll(STR_tdst_Struct_* text) {
    if (text == nullptr) return;
    uint32_t i = 0;
    while (i < text->uc_NbEffects) {
        if (!STR_l_Effect_Treat(text, &text->ast_Effect[i])) {
            ++i;
            continue;
        }
        // The last effect takes the slot and is treated next.
        --text->uc_NbEffects;
        text->ast_Effect[i] = text->ast_Effect[text->uc_NbEffects];
    }
}
