// The wave modifier (mdf_wave.h). Apply runs between MDF_ApplyAll and the
// mesh draw: it fills the device's own position stream, which the draw
// then reads in place of the mesh's positions.
//
// Record (loader's byte order; v the version):
//   version  flags (0x400 added for v <= 31)  phase
//   amplitude min  [v >= 26: max, noise scale, noise rate]
//   frequency min  [v >= 26: max, noise scale, noise rate]
//   speed min      [v >= 26: max, noise scale, noise rate]
//   [v >= 25: element id]  [v >= 27: calm speed]  [v >= 28: smoothing]
//   [v >= 29: kept word, ripple height, pulse period, ripple centre x, y,
//             ripple radius, ring width, ripple wave number]
//   [v >= 30: phase base]  [v >= 31: kept word]
#include "engine/modifiers/mdf_wave.h"

#include <cmath>
#include <new>

#include "engine/base/math/mth_module.h"
#include "engine/base/random_manager.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/modifiers/mdf_transform.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/gro.h"

namespace {

// Builds a displaced copy of a mesh's positions each time its owner is drawn. Load turns a
// versioned record into settings, Reinit starts the clock and the running values from them, and
// Apply works out this frame's amplitude, frequency and phase, passes the vertices of the chosen
// range through Displace and then adds the ripple. Start time, smoothed amplitude, previous
// position and the first-pulse mark carry over from one draw to the next. Load does not touch
// f_Frequency or f_Speed, and without the noise flag Apply reads them as they stand, so loaded
// minimums for those two take effect through Reinit.
constexpr float kTwoPi = 6.2831853f;
// Stands in for a missing or zero time step, because Apply divides the owner's movement by the
// step.
constexpr float kFrameFallback = 1.0f / 30.0f;
// Leaves the top byte of a packed colour, 0 to 255, as the vertex weight.
constexpr uint32_t kColourWeightShift = 24;

// The template may be a modifier of another kind, so its type is checked before the downcast; on a
// mismatch the new wave starts from the defaults. Returns null when memory runs out.
MDF_Modifier* CreateWave(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    const MDF_WaveYourBody* source = from != nullptr && from->i_Type == MDF_C_Modifier_WaveYourBody
                                         ? static_cast<const MDF_WaveYourBody*>(from)
                                         : nullptr;
    return new (std::nothrow) MDF_WaveYourBody(owner, source);
}

// NaN from a record falls to the low end.
float Clamp(float v, float lo, float hi) { return !(v >= lo) ? lo : (v > hi ? hi : v); }

// Scales the clock's microseconds in double and narrows last, so the conversion itself costs no
// precision: 2500000 gives 2.5. Without a clock, time stands at 0.
float TotalSeconds() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? static_cast<float>(static_cast<double>(clock->GetTotalScaledTime()) * 1e-6) : 0.0f;
}

float CalmStepSeconds() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    const float dt = clock != nullptr ? clock->GetDT() : 0.0f;
    return dt != 0.0f ? dt : kFrameFallback;
}

// Maps noise around 0 to the middle of the range. With lo 1, hi 3 and scale 1, noise of 0 gives 1
// + 2 * 0.5 = 2. A larger scale pushes the value against hi, where the clamp holds it.
float Driven(float lo, float hi, float scale, float rate, float u, float offset) {
    return Clamp(lo + (hi - lo) * scale * (0.5f + 0.5f * MDF_f_Noise1(u * rate + offset)), lo, hi);
}

// Takes the first index the element refers to, which need not be its lowest; the range is right
// only where an element's first triangle starts at its first position. The index buffer is
// preferred to the triangle list, and an element with neither gives 0.
uint32_t FirstPositionIndex(const GEO_tdst_ElementIndexedTriangles_& e) {
    if (e.o_IndexBuffer.HasSlot(GEO_IndexBuffer::Slot_Position) && e.o_IndexBuffer.mul_VertexCount != 0)
        return e.o_IndexBuffer.GetPositionIndex(0);
    if (e.dst_Triangle != nullptr && e.l_NbTriangles > 0) return e.dst_Triangle[0].auw_Index[0];
    return 0;
}

// A weight of 1 where the mesh has no colour for the vertex.
float ColourWeight(const GEO_VertexBuffer& mesh, uint32_t i, bool inverse) {
    // The second test covers a colour stream shorter than the position stream.
    if (!mesh.HasStream(GEO_VertexBuffer::Stream_Colors) || i >= mesh.GetNumColor()) return 1.0f;
    const float c = static_cast<float>(mesh.GetColorCmpr(i) >> kColourWeightShift);
    // Dividing by 256 keeps the plain weight just below 1: a byte of 255 gives 0.996, 128 gives
    // 0.5. Inverted, 0 gives exactly 1 and 255 still leaves 0.004.
    return inverse ? 1.0f - c / 256.0f : c / 256.0f;
}

}  // namespace

// Matches the id against each element's material id and stops at the first hit. The range runs
// from that element's first position to the next element's. With elements starting at 0, 40 and
// 100 in a mesh of 150 positions, the second gives 40 to 100 and the third 100 to 150.
void MDF_Wave_ElementRange(const GEO_tdst_Object_* mesh, int32_t elementId, uint32_t* begin, uint32_t* end) {
    const uint32_t count = mesh->o_VertexBuffer.GetNumPosition();
    *begin = 0;
    *end = count;
    if (elementId == -1 || mesh->dst_Element == nullptr) return;
    for (int32_t e = 0; e < mesh->l_NbElements; ++e) {
        if (mesh->dst_Element[e].l_MaterialId != elementId) continue;
        const uint32_t first = FirstPositionIndex(mesh->dst_Element[e]);
        const uint32_t next = e + 1 < mesh->l_NbElements ? FirstPositionIndex(mesh->dst_Element[e + 1]) : count;
        // Elements whose positions are not laid out in order keep the
        // rest of the mesh rather than an empty or reversed range.
        *begin = first < count ? first : count;
        *end = next > *begin && next <= count ? next : count;
        return;
    }
}

// Copies the template's running state along with its settings. Start time and random phase come
// too, so until a Reinit the copy moves in step with its template.
MDF_WaveYourBody::MDF_WaveYourBody(OBJ_tdst_GameObject_* owner, const MDF_WaveYourBody* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_WaveYourBody;
    // Apply works on the mesh handed to it, so the modifier must not be marked as one without
    // geometry.
    ul_Flags &= ~MDF_C_Modifier_NotGeometry;
    if (from == nullptr) return;
    ul_WaveFlags = from->ul_WaveFlags;
    f_Phase = from->f_Phase;
    f_AmplitudeMin = from->f_AmplitudeMin;
    f_AmplitudeMax = from->f_AmplitudeMax;
    f_AmplitudeNoiseScale = from->f_AmplitudeNoiseScale;
    f_AmplitudeNoiseRate = from->f_AmplitudeNoiseRate;
    f_FrequencyMin = from->f_FrequencyMin;
    f_FrequencyMax = from->f_FrequencyMax;
    f_FrequencyNoiseScale = from->f_FrequencyNoiseScale;
    f_FrequencyNoiseRate = from->f_FrequencyNoiseRate;
    f_SpeedMin = from->f_SpeedMin;
    f_SpeedMax = from->f_SpeedMax;
    f_SpeedNoiseScale = from->f_SpeedNoiseScale;
    f_SpeedNoiseRate = from->f_SpeedNoiseRate;
    l_ElementId = from->l_ElementId;
    l_Kept = from->l_Kept;
    f_Amplitude = from->f_Amplitude;
    f_Frequency = from->f_Frequency;
    f_Speed = from->f_Speed;
    f_CalmSpeed = from->f_CalmSpeed;
    st_PreviousPosition = from->st_PreviousPosition;
    f_SmoothedAmplitude = from->f_SmoothedAmplitude;
    f_Smoothing = from->f_Smoothing;
    f_StartTime = from->f_StartTime;
    ul_Kept2 = from->ul_Kept2;
    f_RippleHeight = from->f_RippleHeight;
    f_PulsePeriod = from->f_PulsePeriod;
    f_RippleCentreX = from->f_RippleCentreX;
    f_RippleCentreY = from->f_RippleCentreY;
    f_RippleRadius = from->f_RippleRadius;
    f_RingWidth = from->f_RingWidth;
    f_RippleWaveNumber = from->f_RippleWaveNumber;
    ul_FirstPulse = from->ul_FirstPulse;
    f_PulseRatio = from->f_PulseRatio;
    f_PhaseBase = from->f_PhaseBase;
    f_RandomPhase = from->f_RandomPhase;
}

// Reads the whole record into locals and assigns the members only once the reader has not failed,
// so a truncated record leaves the modifier as it was. Failure returns available + 1, a length
// that no complete read can have.
uint32_t MDF_WaveYourBody::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32();
    uint32_t flags = r.U32();
    if (version <= 31) flags |= MDF_C_Wave_DistanceFade;
    const float phase = r.F32();
    // Rows are amplitude, frequency and speed; columns are minimum, maximum, noise scale and noise
    // rate.
    float range[3][4];
    for (auto& v : range) {
        v[0] = r.F32();
        if (version >= 26) {
            v[1] = r.F32();
            v[2] = r.F32();
            v[3] = r.F32();
        } else {
            // With the maximum equal to the minimum the span in Driven is 0, so noise has no
            // effect on such a record: a minimum of 0.3 stays 0.3.
            v[1] = v[0];
            v[2] = v[3] = 1.0f;
        }
    }
    const int32_t element = version >= 25 ? static_cast<int32_t>(r.U32()) : -1;
    // From here on, most values the version lacks keep what the constructor or template gave them;
    // the element id above and the last kept word fall back to -1 instead.
    const float calm = version >= 27 ? r.F32() : f_CalmSpeed;
    const float smoothing = version >= 28 ? r.F32() : f_Smoothing;
    uint32_t kept2 = ul_Kept2;
    // The order is that of the record and must match the assignments from ripple[0] to ripple[6]
    // below.
    float ripple[7] = {f_RippleHeight, f_PulsePeriod, f_RippleCentreX, f_RippleCentreY,
                       f_RippleRadius, f_RingWidth,   f_RippleWaveNumber};
    if (version >= 29) {
        kept2 = r.U32();
        for (float& v : ripple) v = r.F32();
    }
    const float phaseBase = version >= 30 ? r.F32() : f_PhaseBase;
    const int32_t kept = version >= 31 ? static_cast<int32_t>(r.U32()) : -1;
    if (r.Failed()) return available + 1;

    ul_WaveFlags = flags;
    f_Phase = phase;
    f_AmplitudeMin = range[0][0], f_AmplitudeMax = range[0][1];
    f_AmplitudeNoiseScale = range[0][2], f_AmplitudeNoiseRate = range[0][3];
    f_FrequencyMin = range[1][0], f_FrequencyMax = range[1][1];
    f_FrequencyNoiseScale = range[1][2], f_FrequencyNoiseRate = range[1][3];
    f_SpeedMin = range[2][0], f_SpeedMax = range[2][1];
    f_SpeedNoiseScale = range[2][2], f_SpeedNoiseRate = range[2][3];
    l_ElementId = element;
    if (version >= 27) {
        f_CalmSpeed = calm;
        st_PreviousPosition = {0.0f, 0.0f, 0.0f};
    }
    if (version >= 28) {
        f_Smoothing = smoothing;
        // The smoothing starts from the loaded minimum, so f_AmplitudeMin has to be assigned
        // before this.
        f_SmoothedAmplitude = f_AmplitudeMin;
    }
    ul_Kept2 = kept2;
    f_RippleHeight = ripple[0], f_PulsePeriod = ripple[1];
    f_RippleCentreX = ripple[2], f_RippleCentreY = ripple[3];
    f_RippleRadius = ripple[4], f_RingWidth = ripple[5], f_RippleWaveNumber = ripple[6];
    f_PhaseBase = phaseBase;
    l_Kept = kept;
    ul_FirstPulse = 1;
    return r.Offset();
}

// Makes now the zero of the phase and returns the running values to their minimums. The random
// phase is drawn whether or not its flag is set, so the shared generator advances on each call.
void MDF_WaveYourBody::Reinit() {
    f_StartTime = TotalSeconds();
    f_Amplitude = f_SmoothedAmplitude = f_AmplitudeMin;
    f_Frequency = f_FrequencyMin;
    f_Speed = f_SpeedMin;
    st_PreviousPosition = {0.0f, 0.0f, 0.0f};
    ul_FirstPulse = 1;
    f_RandomPhase = RandomManager::Instance().RandFloat(RandomManager::CLibrary, 0.0f, kTwoPi);
}

// The first axis flag found wins, X before Y before Z, and with none the position stays put. With
// a single sine the axis is the direction the wave runs along, and the vertex circles in the other
// two; with the double sine it is the direction the vertex moves in.
void MDF_WaveYourBody::Displace(float p[3], float w) const {
    // The coordinates are copied first so that writing one component of p cannot feed into the
    // sine of the next.
    const float x = p[0], y = p[1], z = p[2], f = f_Frequency, ph = f_Phase;
    const bool twice = (ul_WaveFlags & MDF_C_Wave_DoubleSine) != 0;
    if (ul_WaveFlags & MDF_C_Wave_AxisX) {
        if (twice) {
            p[0] += w * fOptSin(y * f + ph) + w * fOptSin(z * f + ph);
        } else {
            // Sine and cosine of one angle give a circle of radius w: at angle 0 the vertex is
            // moved by w along z and not along y.
            p[1] += w * fOptSin(x * f + ph);
            p[2] += w * fOptCos(x * f + ph);
        }
    } else if (ul_WaveFlags & MDF_C_Wave_AxisY) {
        if (twice) {
            p[1] += w * fOptSin(x * f + ph) + w * fOptSin(z * f + ph);
        } else {
            p[0] += w * fOptSin(y * f + ph);
            p[2] += w * fOptCos(y * f + ph);
        }
    } else if (ul_WaveFlags & MDF_C_Wave_AxisZ) {
        if (!twice) {
            p[0] += w * fOptSin(z * f + ph);
            p[1] += w * fOptCos(z * f + ph);
        } else if (ul_WaveFlags & MDF_C_Wave_ColourWeight) {
            p[2] += w * fOptSin(x * f + ph) + w * fOptSin(y * f + ph);
        } else {
            // A standing wave: phase and position sit in separate factors, so the pattern stays in
            // place while its height swings, and the surface is flat when the sine of the phase is
            // 0. f_Amplitude equals w here, since Apply passes a different weight only with the
            // colour flag.
            p[2] += 2.0f * f_Amplitude * fOptSin(ph) * (fOptSin(y * f) + fOptSin(x * f));
        }
    }
}

void MDF_WaveYourBody::Apply(GRO_tdst_Struct_* object) {
    if ((ul_Flags & MDF_C_Modifier_Paused) != 0 || object == nullptr || GRO_ul_Struct_GetType(object) != GRO_Cul_Geometric)
        return;
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr) return;
    // The cast relies on the type check above, which lets only geometric objects through.
    auto* mesh = reinterpret_cast<GEO_tdst_Object_*>(object);
    const GEO_VertexBuffer& source = mesh->o_VertexBuffer;
    const uint32_t count = source.GetNumPosition();
    if (count == 0) return;

    const MATH_tdst_Vector_ origin = {0.0f, 0.0f, 0.0f};
    const MATH_tdst_Vector_ owner = pst_GO != nullptr ? *OBJ_pst_GetAbsolutePosition(pst_GO) : origin;
    float fade = 1.0f;
    if (ul_WaveFlags & MDF_C_Wave_DistanceFade) {
        MATH_tdst_Vector_ d;
        MATH_SubVector(&d, &device->st_Camera.st_Matrix.T, &owner);
        // Works on squared distances, so no root is needed. At 40 units the fade is (3025 - 1600)
        // / 2125, about 0.67.
        fade = Clamp((MDF_C_Wave_FadeEnd2 - MATH_f_SqrNormVector(&d)) / MDF_C_Wave_FadeSpan2, 0.0f, 1.0f);
    }
    // Leaving here, before the state below is touched, freezes the noise values, the pulse and the
    // smoothing while the object is faded out.
    if (!(fade > 0.0f)) return;

    const float t = TotalSeconds();
    if (ul_WaveFlags & MDF_C_Wave_Noise) {
        const float u = MDF_f_UnpausedSeconds();
        f_Amplitude = Driven(f_AmplitudeMin, f_AmplitudeMax, f_AmplitudeNoiseScale, f_AmplitudeNoiseRate, u, 0.0f);
        // The offsets read the same noise curve at distant places, so equal rates do not make
        // amplitude, frequency and speed rise and fall together.
        f_Frequency = Driven(f_FrequencyMin, f_FrequencyMax, f_FrequencyNoiseScale, f_FrequencyNoiseRate, u, 77.33f);
        f_Speed = Driven(f_SpeedMin, f_SpeedMax, f_SpeedNoiseScale, f_SpeedNoiseRate, u, 177.66f);
    } else {
        // Must be set afresh on each draw, because the fade and the calming below change
        // f_Amplitude in place.
        f_Amplitude = f_AmplitudeMin;
    }
    f_Amplitude *= fade;
    // Speed counts radians per thirtieth of a second: 0.1 gives 3 radians a second, a cycle in
    // about 2.1 seconds.
    f_Phase = 30.0f * f_Speed * (t - f_StartTime) +
              ((ul_WaveFlags & MDF_C_Wave_RandomPhase) != 0 ? f_RandomPhase : f_PhaseBase);
    f_PulseRatio = 0.0f;
    // The pulse shares f_StartTime with the phase above, so each new pulse also restarts the phase
    // from its base, beginning with the next draw.
    if (ul_WaveFlags & MDF_C_Wave_Pulse) {
        if (ul_FirstPulse != 0) {
            f_StartTime = t;
            ul_FirstPulse = 0;
        }
        const float k = t - f_StartTime;
        // With a period of 2, half a second in gives a ratio of 0.25. A period of 0 fails this
        // test and so never reaches the division; the ratio is then 1.
        if (k < f_PulsePeriod) {
            f_PulseRatio = k / f_PulsePeriod;
        } else {
            f_PulseRatio = 1.0f;
            f_StartTime = t;
        }
    }

    // A device without frame memory (the host's recording device) lends
    // the stream from the heap; the next frame's Create frees it.
    GEO_VertexBuffer& out = device->o_OwnVertexBuffer;
    if (!out.CreateWithoutConstColor(GEO_VertexBuffer::Usage_FrameMemory, count, 0, 0, 0, 0, source.me_Compression) &&
        !out.CreateWithoutConstColor(GEO_VertexBuffer::Usage_Default, count, 0, 0, 0, 0, source.me_Compression))
        return;
    out.Lock();
    uint32_t begin = 0, end = count;
    MDF_Wave_ElementRange(mesh, l_ElementId, &begin, &end);

    // Above the calm speed the target amplitude is 0, at rest it is the full one, and f_Smoothing
    // is the share the target takes against the last result. With calm speed 4, owner speed 1,
    // smoothing 0.5, amplitude 1 and a last result of 0.5, this gives 0.5 * 0.75 + 0.5 * 0.5 =
    // 0.625.
    if (f_CalmSpeed > 0.0f) {
        MATH_tdst_Vector_ moved;
        MATH_SubVector(&moved, &owner, &st_PreviousPosition);
        const float v = Clamp(MATH_f_NormVector(&moved) / CalmStepSeconds(), 0.0f, f_CalmSpeed);
        f_Amplitude = f_Smoothing * f_Amplitude * (f_CalmSpeed - v) / f_CalmSpeed +
                      (1.0f - f_Smoothing) * f_SmoothedAmplitude;
        f_SmoothedAmplitude = f_Amplitude;
        st_PreviousPosition = owner;
    }

    const bool weighted = (ul_WaveFlags & MDF_C_Wave_ColourWeight) != 0;
    const bool inverse = (ul_WaveFlags & MDF_C_Wave_ColourInverse) != 0;
    // Positions outside the range are copied too, since the stream replaces the mesh's positions
    // as a whole.
    for (uint32_t i = 0; i < count; ++i) {
        float p[3];
        source.GetPositionCmpr(i, p);
        if (i >= begin && i < end) Displace(p, weighted ? f_Amplitude * ColourWeight(source, i, inverse) : f_Amplitude);
        out.SetPosition(i, p);
    }
    device->l_OwnBufferFilled = 1;

    // Reads back the positions just written, so the ripple adds to the wave. Its height does not
    // pass through f_Amplitude, so fade, colour weight and calming do not reduce it.
    if (ul_WaveFlags & MDF_C_Wave_Pulse) {
        const float radius = f_PulseRatio * f_RippleRadius, width = f_RingWidth;
        for (uint32_t i = begin; i < end; ++i) {
            float p[3];
            out.GetPositionCmpr(i, p);
            const float dx = p[0] - f_RippleCentreX, dy = p[1] - f_RippleCentreY;
            const float distance = std::sqrt(dx * dx + dy * dy);
            const float e = std::fabs(distance - radius);
            // The weight is 0 within one width of the moving radius, 1 beyond one and a half, and
            // linear between: with width 1, an offset of 1.25 gives 0.5.
            const float k = e < width ? 0.0f : (e > 1.5f * width ? 1.0f : 2.0f * e / width - 2.0f);
            p[2] += k * f_RippleHeight * fOptCos(f_RippleWaveNumber * (radius - distance));
            out.SetPosition(i, p);
        }
    }
    out.Unlock();
}

void MDF_WaveYourBody_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_WaveYourBody, remove ? nullptr : &CreateWave);
}
