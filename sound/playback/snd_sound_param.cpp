// The conversion of a request's parameters for the outputs, and the list of
// listeners it measures from.
#include "sound/playback/snd_sound_param.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_objects.h"
#include "sound/playback/snd_play_layer.h"

namespace {

constexpr int32_t kSoundSpeed = 340;  // units per second
// Lies below the -96 dB volume floor, so a full-level sound panned hard to one side has its other
// channel caught by FloorVolume.
constexpr SndReal kPanTableFloor = -100 * 0x10000;

// A listener as a node of a doubly linked list; the handle given to callers is the node's own
// address.
struct Micro {
    _MicroParam param;
    Micro* next;
    Micro* previous;
};
// The oldest micro still in the list, and the one the conversions below measure from. Creation
// appends at the tail, so a new micro does not displace it.
Micro* g_head = nullptr;
Micro* g_tail = nullptr;
int32_t g_count = 0;

// The right channel's offset for pans 0 to 63 (the left one's for 128 - pan):
// 20 log10(pan / 64) to two decimals, and -100 dB for a pan at the side.
const std::array<SndReal, 64>& PanTable() {
    static const std::array<SndReal, 64> table = [] {
        std::array<SndReal, 64> t{};
        // Set by hand because the logarithm of zero has no finite value.
        t[0] = kPanTableFloor;
        for (int i = 1; i < 64; ++i) {
            // Rounds to hundredths of a dB before the 16.16 conversion: entry 32 is 20 log10(0.5)
            // = -6.0206, kept as -6.02 and stored as -394527.
            double dB = std::round(2000.0 * std::log10(i / 64.0)) / 100.0;
            t[i] = static_cast<SndReal>(std::lround(dB * 65536.0));
        }
        return t;
    }();
    return table;
}

SND_tdstVectorFloat Minus(const SND_tdstVectorFloat& a, const SND_tdstVectorFloat& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// Takes 64 bits so that callers can add two 16.16 volumes without overflow before the floor is
// applied.
SndReal FloorVolume(int64_t volume) {
    return volume < SND_C_VolumeFloordB ? SND_C_VolumeFloordB : static_cast<SndReal>(volume);
}

// Packs the word that _PrivateSoundParam unpacks; values the format has no room for are dropped.
// Pan 64 with surround 128 gives 0x8040, while the plain pan format keeps just the 64.
uint32_t Placement(_tdePositionFormat format, uint8_t pan, uint8_t surround, int32_t angle) {
    switch (format) {
        case SND_POSITION_PAN: return pan;
        case SND_POSITION_PAN_SURROUND: return pan | (uint32_t{surround} << 8);
        default: return static_cast<uint32_t>(angle);
    }
}

}  // namespace

// Empties the list from its head; each destroy moves g_head on, which ends the loop. Handles
// handed out earlier are dead afterwards.
int32_t SND_fn_eInitSxdMic() {
    while (g_head != nullptr) SND_fn_vDestroyMicroSxdMic(g_head);
    g_count = 0;
    return 1;
}

void* SND_fn_hCreateMicroSxdMic(const _MicroParam* param) {
    auto* micro = static_cast<Micro*>(VuskExt::Memory::Alloc(sizeof(Micro), 0, VuskExt::Memory::MEMORY_DEFAULT,
                                                              VuskExt::Memory::ALLOCATOR_DEFAULT));
    if (micro == nullptr) return nullptr;
    // Without a param the micro stays all zero: at the origin, at rest, and with null direction
    // vectors until its parameters are set.
    std::memset(micro, 0, sizeof(*micro));
    if (param != nullptr) micro->param = *param;
    micro->previous = g_tail;
    (g_tail != nullptr ? g_tail->next : g_head) = micro;
    g_tail = micro;
    ++g_count;
    return micro;
}

// Finds the micro by comparing addresses along the list, so a handle that is not there is not
// dereferenced.
void SND_fn_vSetMicroParamSxdMic(void* micro, const _MicroParam* param) {
    if (param == nullptr) return;
    for (Micro* m = g_head; m != nullptr; m = m->next) {
        if (m == micro) {
            m->param = *param;
            return;
        }
    }
}

// Unlike the setter, this does not search the list: the handle must be null or a micro still in
// it, since its links are read at once. Destroying the head makes the next oldest micro the one
// measured from.
void SND_fn_vDestroyMicroSxdMic(void* handle) {
    if (handle == nullptr) return;
    auto* micro = static_cast<Micro*>(handle);
    (micro->previous != nullptr ? micro->previous->next : g_head) = micro->next;
    (micro->next != nullptr ? micro->next->previous : g_tail) = micro->previous;
    VuskExt::Memory::Free(micro, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    --g_count;
}

int32_t SND_fn_lGetNbMicrosSxdMic() { return g_count; }

// A placement byte from the point's side along an axis of the listener:
// 64 on the listener, 0 to 128 from the axis's back to its front, or the
// other way round when mirrored.
static uint8_t PlacementAlong(const SND_tdstVectorFloat& position, const SND_tdstVectorFloat& micro,
                              const SND_tdstVectorFloat& axis, bool mirrored) {
    SND_tdstVectorFloat d = Minus(position, micro);
    float a = SND_fn_fPseudoNormeVectorSnd(d);
    float b = SND_fn_fScalaireVectorSnd(d, axis);
    // Next to the listener there is no usable direction, and the division below would be by almost
    // zero.
    if (SND_SndFloatEqual(2.0f * a, 0.0f, 1e-5f)) return SND_C_PanCentre;
    // The projection b can pass the distance a when the axis is longer than one unit; these two
    // tests pin such points to the ends.
    if (b <= -a) return mirrored ? 128 : 0;
    if (b >= a) return mirrored ? 0 : 128;
    // Scales b / a from -1..1 to -64..64. With b half of a the offset is 32, giving 96, or 32 when
    // mirrored.
    float offset = 128.0f * b / (2.0f * a);
    return static_cast<uint8_t>(std::clamp(static_cast<int32_t>(mirrored ? 64.0f - offset : 64.0f + offset), 0, 128));
}

uint8_t SND_fn_ucPositionToPan(const SND_tdstVectorFloat& position, const SND_tdstVectorFloat& micro,
                               const SND_tdstVectorFloat& tangent) {
    return PlacementAlong(position, micro, tangent, false);
}

// Measured along the front direction and mirrored, so straight ahead is 0 and straight behind 128;
// a sound on the listener gets 64.
uint8_t SND_fn_ucPositionToSurround(const SND_tdstVectorFloat& position, const SND_tdstVectorFloat& micro,
                                 const SND_tdstVectorFloat& normal) {
    return PlacementAlong(position, micro, normal, true);
}

float fn_fGetObjectAngleWithMicroNor(const SND_tdstVectorFloat& position) {
    if (g_head == nullptr) return 0.0f;
    const _MicroParam& m = g_head->param;
    SND_tdstVectorFloat d = Minus(position, m.stPosition);
    // e is the part of the offset along the listener's front, c the part along its tangent; their
    // signs choose the quadrant.
    float e = SND_fn_fScalaireVectorSnd(d, m.stNormal);
    float c = SND_fn_fScalaireVectorSnd(d, m.stTangent);
    if (e == 0.0f) return c == 0.0f ? 0.0f : (c > 0.0f ? 0.25f : 0.75f);
    // Settled apart because a zero arctangent would fall through to the last return and give a
    // full turn for a point straight ahead.
    if (c == 0.0f) return e > 0.0f ? 0.0f : 0.5f;
    // The arctangent, taken in turns, cannot tell opposite quadrants apart, so the sign of c picks
    // the half turn to add. For c = 1 and e = -1 it is -0.125, and adding 0.5 gives 0.375, or 135
    // degrees.
    float t = SND_fn_fFastAtan(c / e);
    if (t > 0.0f) return c > 0.0f ? t : t + 0.5f;
    return c > 0.0f ? t + 0.5f : t + 1.0f;
}

float SND_fn_fDopplerPitch(const SND_tdstVectorFloat& position, const SND_tdstVectorFloat& speed,
                           const SND_tdstVectorFloat& micro, const SND_tdstVectorFloat& microSpeed) {
    if (kSoundSpeed == 0) return 1.0f;
    SND_tdstVectorFloat d = Minus(position, micro);
    float r = SND_fn_fPseudoNormeVectorSnd(d);
    if (SND_SndFloatEqual(r, 0.0f, 1e-4f)) return 1.0f;
    // s and g both carry the distance as a factor, which cancels in the final quotient, so the
    // offset need not be normalised.
    float s = r * static_cast<float>(kSoundSpeed);
    float g = SND_fn_fScalaireVectorSnd(speed, d) - SND_fn_fScalaireVectorSnd(microSpeed, d);
    // Keeps the divisor below positive; at or past the speed of sound the pitch is left unchanged.
    if (g >= s) return 1.0f;
    return s / (s - g);
}

float SND_fn_fRolloffAttenuation(uint32_t rolloffId, float distance) {
    // Held to the end of the function, because the curve's points are read in place through the
    // native pointer.
    VuskDataAutoLock lock;
    const auto handle = Vusk::Private::SND_GetRolloffReference(rolloffId);
    float result = 0.0f;
    const tdstRolloff* curve = handle && handle.IsValid() ? handle.GetNativePtr() : nullptr;
    const tdstRolloffPoint* p = curve != nullptr ? SND_pGetRolloffPoints(curve) : nullptr;
    if (p != nullptr && curve->ulPointCount > 0) {
        const uint32_t n = curve->ulPointCount;
        auto dist = [&](uint32_t i) { return static_cast<float>(p[i].lDistance) / 65536.0f; };
        auto att = [&](uint32_t i) { return static_cast<float>(p[i].lVolume) / 65536.0f; };
        // With the next test this also settles a curve of a single point, so the search below has
        // at least two points and low + 1 stays in range.
        if (distance >= dist(n - 1)) {
            result = att(n - 1);
        } else if (distance < dist(0)) {
            result = att(0);  // before the curve's start: its first point
        } else {
            // The segment with dist(i) <= distance < dist(i + 1).
            uint32_t low = 0, high = n - 1;
            // Halves the range until low and high are neighbours; the points must be in ascending
            // distance. For distances 0, 10, 20, 40 and a sound at 25, low goes 0, 1, 2 and the
            // segment is 20 to 40.
            while (high - low > 1) {
                uint32_t mid = (low + high) / 2;
                (distance < dist(mid) ? high : low) = mid;
            }
            float dA = att(low + 1) - att(low), dD = dist(low + 1) - dist(low);
            // A flat segment needs no slope, and one of almost no length would divide by nearly
            // zero; both take the volume of their first point.
            if (std::fabs(dA) < 0.001f || std::fabs(dD) < 0.001f) {
                result = att(low);
            } else {
                // From -6 dB at 20 to -12 dB at 40 the slope is -0.3, so distance 25 gives -6 + 6
                // - 7.5 = -7.5 dB.
                float s = dA / dD;
                result = att(low) - s * dist(low) + s * distance;
            }
        }
    }
    // Reached on each path, as the branches above set result instead of returning; an early return
    // would leak the reference.
    if (handle) handle.ReleaseRef();
    return result;
}

float SND_GetVolumeAttenuationFromRolloff(const _SoundParam& param) {
    // Tested before the listener, so a 2-D sound keeps its volume even while no micro exists.
    if ((param.ulFlags & SND_C_SoundParamNoPosition) != 0) return 0.0f;
    if (g_head == nullptr || param.ulMicroLinked == 0) return -96.0f;
    float distance = SND_fn_fPseudoNormeVectorSnd(Minus(param.stPosition, g_head->param.stPosition));
    return SND_fn_fRolloffAttenuation(param.ulRolloff, distance);
}

_SoundParam SND_fn_stDefaultSoundParam() {
    _SoundParam param{};
    param.rPitch = SND_C_RealOne;
    param.ucPan = SND_C_PanCentre;
    // ulMicroLinked stays zero from the initialiser, so a caller that clears this flag to give a
    // position must also set that field, or the sound gets the -96 dB attenuation.
    param.ulFlags = SND_C_SoundParamNoPosition;
    param.ulStartingPart = 0xFFF;
    return param;
}

void SND_fn_vSndParToPrivSndPar(const _SoundParam* param, _PrivateSoundParam* priv, _tdePositionFormat format) {
    if (param == nullptr || priv == nullptr) return;
    priv->ePositionFormat = format;
    priv->stOccObst = param->stOccObst;
    priv->ulFurther = param->ulFurther;
    if ((param->ulFlags & SND_C_SoundParamNoPosition) != 0) {
        priv->rVolume = param->rVolume;
        priv->rPitch = param->rPitch;
        // The angle passed is 0, so in the angle format the request's pan is lost and the sound
        // stands in front; SND_fn_vBestConvertionForSndParToPrivSndPar avoids this by switching
        // 2-D sounds to pan.
        priv->ulPlacement = Placement(format, param->ucPan, 0, 0);
        return;
    }
    if (g_head == nullptr) {
        // A positioned sound with no one to hear it placed.
        priv->rVolume = 0;
        priv->rPitch = SND_C_RealOne;
        priv->ulPlacement = Placement(format, SND_C_PanCentre, 0, 0);
        return;
    }
    const _MicroParam& m = g_head->param;
    uint8_t pan = SND_C_PanCentre, surround = 0;
    int32_t angle = 0;
    float doppler = 1.0f;
    // An unlinked sound keeps the neutral values above: centred, angle 0, no Doppler. Its volume
    // still drops, through the attenuation below.
    if (param->ulMicroLinked != 0) {
        if (format == SND_POSITION_ANGLE) {
            angle = static_cast<int32_t>(360.0f * fn_fGetObjectAngleWithMicroNor(param->stPosition));
        } else {
            pan = SND_fn_ucPositionToPan(param->stPosition, m.stPosition, m.stTangent);
            if (format == SND_POSITION_PAN_SURROUND)
                surround = SND_fn_ucPositionToSurround(param->stPosition, m.stPosition, m.stNormal);
        }
        if ((param->ulFlags & SND_C_SoundParamNoDoppler) == 0)
            doppler = SND_fn_fDopplerPitch(param->stPosition, param->stSpeed, m.stPosition, m.stSpeed);
    }
    priv->rPitch = SND_fn_rMulRealRealSnd(static_cast<SndReal>(65536.0f * doppler), param->rPitch);
    float attenuation = SND_GetVolumeAttenuationFromRolloff(*param);
    // Attenuation is added because both values are in dB: -3 dB with a roll-off of -7.5 dB gives
    // -10.5 dB, or -688128 in 16.16.
    priv->rVolume = FloorVolume(int64_t{param->rVolume} + static_cast<int64_t>(65536.0f * attenuation));
    priv->ulPlacement = Placement(format, pan, surround, angle);
}

// The side the sound leans to keeps the full volume and the other one is lowered. Pan 96 leaves
// the right alone and takes 6.02 dB off the left; pan 64 changes neither.
void SND_fn_vVolPanToVolLR(SndReal volume, uint8_t pan, SndReal* left, SndReal* right) {
    if (left == nullptr || right == nullptr) return;
    int64_t r = volume, l = volume;
    if (pan < 64) r += PanTable()[pan];
    // The first test keeps the index from going negative for a pan above 128, which leaves both
    // channels at the given volume.
    if (pan <= 128 && 128 - pan < 64) l += PanTable()[128 - pan];
    *right = FloorVolume(r);
    *left = FloorVolume(l);
}

// --- the matrix-encoded surround placement ---------------------------------------------

namespace {
// Entry i: cos and sin of (45 + i/2) degrees.
struct DolbyTables {
    // Half the encoded range is enough: 360 further entries add 180 degrees of phase, which just
    // flips the sign, so the getters negate instead.
    float lt[360];
    float rt[360];
    DolbyTables() {
        for (int i = 0; i < 360; ++i) {
            const double radians = (45.0 + i / 2.0) * M_PI / 180.0;
            lt[i] = static_cast<float>(std::cos(radians));
            rt[i] = static_cast<float>(std::sin(radians));
        }
    }
};
const DolbyTables& Dolby() {
    static const DolbyTables tables;
    return tables;
}
// An angle outside the range is held at its nearer end, not wrapped round.
int32_t DolbyIndex(int32_t angle) { return std::clamp(angle, 0, 719); }
}  // namespace

float SND_fn_fGetDolbyLtCoef(int32_t angle) {
    const int32_t d = DolbyIndex(angle);
    return d < 360 ? Dolby().lt[d] : -Dolby().lt[d - 360];
}

float SND_fn_fGetDolbyRtCoef(int32_t angle) {
    const int32_t d = DolbyIndex(angle);
    return d < 360 ? Dolby().rt[d] : -Dolby().rt[d - 360];
}

// Two turns are kept apart because the gains change sign after one. Moving from 350 to 10 goes
// forward 20 to 370, not back to 10; from 710 the same move gives 730, wrapped to 10. One wrap is
// enough while previous is within 0..719 and angle within 0..359, as the step is at most 180.
int32_t SND_fn_lSoundAngleToDolbyAngle(int32_t previous, int32_t angle) {
    const int32_t c = previous % 360;
    const int32_t e = std::abs(angle - c);
    int32_t step = 0;
    if (e > 180) {
        step = angle > c ? -(360 - e) : 360 - e;
    } else {
        step = angle < c ? -e : e;
    }
    int32_t result = previous + step;
    if (result >= 720) result -= 720;
    else if (result < 0) result += 720;
    return result;
}

void SND_fn_vBestConvertionForSndParToPrivSndPar(const _SoundParam* param, _PrivateSoundParam* priv,
                                                 _tdePositionFormat format, const _tdstBlockResourceMem* res,
                                                 int32_t track) {
    if (param == nullptr || priv == nullptr) return;
    // The index is checked for sign and against the track count before the track table is read.
    const bool trackOfSeveral = res != nullptr && res->ulKind == SND_RESOURCE_MULTITRACK && track >= 0 &&
                                static_cast<uint32_t>(track) < res->stMultiTrack.GetNbTracks() &&
                                res->GetTracks()[track].ulChannels != 1;
    const bool multichannel =
        (res != nullptr && res->ulKind == SND_RESOURCE_SAMPLE && SND_fn_tdeGetResourceMaxNbChannel(*res) != 1) ||
        trackOfSeveral;
    _tdePositionFormat effective = format;
    if (multichannel) effective = SND_POSITION_PAN;
    // A 2-D sound carries a pan but no angle, so the pan format is the one that preserves its
    // placement.
    if (format == SND_POSITION_ANGLE && (param->ulFlags & SND_C_SoundParamNoPosition) != 0)
        effective = SND_POSITION_PAN;
    SND_fn_vSndParToPrivSndPar(param, priv, effective);
    // Material of several channels is not panned by position.
    if (multichannel && (trackOfSeveral || res->stSample.ulStereoPan == 0))
        priv->ulPlacement = (priv->ulPlacement & ~0xFFu) | SND_C_PanCentre;
    priv->stOccObst = param->stOccObst;
}

// --- the listener's surroundings ----------------------------------------------------------

SND_tdstVectorFloat SND_GetMicroPosition() {
    return g_head != nullptr ? g_head->param.stPosition : SND_tdstVectorFloat{0, 0, 0};
}

float SND_GetSoundObjectDistanceToMic(const _SoundParam& param) {
    return SND_fn_fPseudoNormeVectorSnd(Minus(param.stPosition, SND_GetMicroPosition()));
}

// A k of 1 changes nothing, 0 puts the sound on the listener and 2 doubles its distance. Its speed
// is untouched.
void SND_ScaleSoundObjectDistanceToMic(_SoundParam& param, float k) {
    const SND_tdstVectorFloat m = SND_GetMicroPosition();
    param.stPosition = {m.x + k * (param.stPosition.x - m.x), m.y + k * (param.stPosition.y - m.y),
                        m.z + k * (param.stPosition.z - m.z)};
}

SND_tdstVectorFloat SND_GetSpeakerPositionFromAngle(_SND_tdeAngle angle, int32_t speaker) {
    static constexpr float kDegrees[SND_ANGLE_COUNT] = {0, 30, 45, 90, 120, 135};
    // Rejects an angle outside the enumeration before it indexes kDegrees.
    if (g_head == nullptr || angle < 0 || angle >= SND_ANGLE_COUNT) return {0, 0, 0};
    const double radians = kDegrees[angle] * M_PI / 180.0;
    const float co = static_cast<float>(std::cos(radians)), si = static_cast<float>(std::sin(radians));
    const _MicroParam& m = g_head->param;
    const SND_tdstVectorFloat& n = m.stNormal;
    const SND_tdstVectorFloat& t = m.stTangent;
    // The starting values already describe the centre speaker: straight ahead, 10 units away, no
    // sideways part.
    float sideSign = 0.0f, distance = 10.0f, along = 1.0f;
    switch (speaker) {
        case 0: break;
        case 1:
        // Speakers 3 and 4 share the formula of 1 and 2, so a rear pair comes from a wider angle.
        // At 30 degrees speaker 1 stands 8.66 ahead and 5 to the left; at 120 degrees speaker 3
        // stands 5 behind and 8.66 to the left.
        case 3: sideSign = -1.0f, along = co; break;
        case 2:
        case 4: sideSign = 1.0f, along = co; break;
        case 5: distance = 1.0f; break;
        default: return {0, 0, 0};
    }
    const float side = sideSign * si;
    return {m.stPosition.x + distance * (along * n.x + side * t.x), m.stPosition.y + distance * (along * n.y + side * t.y),
            m.stPosition.z + distance * (along * n.z + side * t.z)};
}
