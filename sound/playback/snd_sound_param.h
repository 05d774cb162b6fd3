// A request's sound parameters and their conversion for the outputs: the
// public record the play layer fills (volume, pitch, pan, and for a 3-D sound
// a position and speed in the game's world), the private record the voices
// read (pitch with Doppler, volume with the roll-off attenuation, and a
// placement in the form the output needs), the list of listeners (micros)
// the conversion measures from, and the helpers it uses. Volumes are 16.16
// dB (0 full level, -96 dB floor), pitches 16.16 ratios, pans bytes from 0
// (left) through 64 (centre) to 128 (right). Runs on the thread that drives
// the sound engine and, through the voices, under the tool lock; the micro
// list changes only on the driving thread.
#pragma once

#include <cstdint>

#include "sound/base/snd_real.h"
#include "sound/base/snd_occobst.h"

// The placement's form: a stereo pan, a pan with a surround value (0 in
// front to 128 behind; hardware voices only), or an angle in degrees.
enum _tdePositionFormat : uint32_t {
    SND_POSITION_PAN = 0,
    SND_POSITION_PAN_SURROUND = 1,
    SND_POSITION_ANGLE = 2,
};

constexpr uint32_t SND_C_SoundParamNoPosition = 1u << 0;  // a 2-D sound
constexpr uint32_t SND_C_SoundParamNoDoppler = 1u << 1;
constexpr uint8_t SND_C_PanCentre = 64;

struct _SoundParam {
    // The requester: sound object, object type, user data, event, and one
    // more word of the play layer.
    uint32_t aulIds[5];
    SndReal rPitch;
    SndReal rVolume;
    uint8_t ucPan;
    SND_tdstVectorFloat stPosition;
    SND_tdstVectorFloat stSpeed;
    uint32_t ulFlags;
    SND_tdstOccObstParam stOccObst;
    uint32_t ulFurther;
    uint32_t ulRolloff;  // the roll-off curve's object id
    uint32_t ulStartingPart;
    uint32_t ulNbListeners;
    uint32_t ulAsso;
    // Zero: not heard through the listener (no positional pan, no Doppler,
    // the roll-off floor).
    uint32_t ulMicroLinked;
};

// The request's object type, as the remote-speaker callbacks are looked up.
constexpr uint32_t SND_C_SoundParamObjectTypeWord = 1;

struct _PrivateSoundParam {
    SndReal rPitch;
    SndReal rVolume;
    _tdePositionFormat ePositionFormat;
    // Pan: byte 0. Pan with surround: byte 0 the pan, byte 1 the surround
    // value. Angle: the whole word, in degrees.
    uint32_t ulPlacement;
    SND_tdstOccObstParam stOccObst;
    uint32_t ulFurther;

    uint8_t Pan() const { return static_cast<uint8_t>(ulPlacement); }
    uint8_t Surround() const { return static_cast<uint8_t>(ulPlacement >> 8); }
    int32_t Angle() const { return static_cast<int32_t>(ulPlacement); }
};

// The game's listener: position, speed (units per second), front (normal)
// and side (tangent) directions.
struct _MicroParam {
    SND_tdstVectorFloat stPosition;
    SND_tdstVectorFloat stSpeed;
    SND_tdstVectorFloat stNormal;
    SND_tdstVectorFloat stTangent;
};

// --- micros: every computation uses the first one created that still exists ---
int32_t SND_fn_eInitSxdMic();
// Null when there is no memory.
void* SND_fn_hCreateMicroSxdMic(const _MicroParam* param);
// A micro not in the list is left alone.
void SND_fn_vSetMicroParamSxdMic(void* micro, const _MicroParam* param);
void SND_fn_vDestroyMicroSxdMic(void* micro);
int32_t SND_fn_lGetNbMicrosSxdMic();

// A sound of no position at full volume, centred, at its recorded pitch.
_SoundParam SND_fn_stDefaultSoundParam();

// --- the conversion ---
void SND_fn_vSndParToPrivSndPar(const _SoundParam* param, _PrivateSoundParam* priv, _tdePositionFormat format);

// --- helpers ---
uint8_t SND_fn_ucPositionToPan(const SND_tdstVectorFloat& position, const SND_tdstVectorFloat& micro,
                               const SND_tdstVectorFloat& tangent);
uint8_t SND_fn_ucPositionToSurround(const SND_tdstVectorFloat& position, const SND_tdstVectorFloat& micro,
                                 const SND_tdstVectorFloat& normal);
// The direction of a point around the first micro, from its front towards
// its tangent, in turns (0 to below 1); 0 without a micro.
float fn_fGetObjectAngleWithMicroNor(const SND_tdstVectorFloat& position);
float SND_fn_fDopplerPitch(const SND_tdstVectorFloat& position, const SND_tdstVectorFloat& speed,
                           const SND_tdstVectorFloat& micro, const SND_tdstVectorFloat& microSpeed);
// dB: 0 for a 2-D sound, -96 without a micro or when not heard through it,
// else the roll-off curve at the distance (0 for a curve that is not loaded).
float SND_GetVolumeAttenuationFromRolloff(const _SoundParam& param);
float SND_fn_fRolloffAttenuation(uint32_t rolloffId, float distance);
// Left and right volumes in dB of a volume and a pan; nothing when an
// out-pointer is null.
void SND_fn_vVolPanToVolLR(SndReal volume, uint8_t pan, SndReal* left, SndReal* right);

// --- the surround placement of the software paths ---
// The left-total and right-total gains of a matrix-encoded angle (0 to 719:
// 0 centre, 90 right, 180 behind, 270 left inverted, 360 centre inverted);
// the cosine and sine of 45 degrees plus half the angle.
float SND_fn_fGetDolbyLtCoef(int32_t angle);
float SND_fn_fGetDolbyRtCoef(int32_t angle);
// Keeps the encoded angle continuous as a sound's angle (0 to 359) moves
// round: the previous encoded angle moved by the shorter way, within 0..719.
int32_t SND_fn_lSoundAngleToDolbyAngle(int32_t previous, int32_t angle);

// --- the listener's surroundings: all measured from the first micro (the
// origin, and no speaker positions, while there is none) ---
enum _SND_tdeAngle : int32_t {
    SND_ANGLE_0 = 0,
    SND_ANGLE_30 = 1,
    SND_ANGLE_45 = 2,
    SND_ANGLE_90 = 3,
    SND_ANGLE_120 = 4,
    SND_ANGLE_135 = 5,
    SND_ANGLE_COUNT = 6,
};
SND_tdstVectorFloat SND_GetMicroPosition();
float SND_GetSoundObjectDistanceToMic(const _SoundParam& param);
// Moves the sound to micro + k x (position - micro).
void SND_ScaleSoundObjectDistanceToMic(_SoundParam& param, float k);
// Where a speaker stands around the first micro for a speaker layout angle:
// the centre (0) 10 units ahead, the left (1, 3) and right (2, 4) pairs at
// the angle to either side, the low-frequency speaker (5) 1 unit ahead;
// (0, 0, 0) for another speaker.
SND_tdstVectorFloat SND_GetSpeakerPositionFromAngle(_SND_tdeAngle angle, int32_t speaker);

struct _tdstBlockResourceMem;
// The conversion the paths and voices use: a sample of several channels is
// placed by pan only (and centred unless it keeps its pan), a 2-D sound never
// by angle. The resource may be null; the track is a multitrack's, or -1.
void SND_fn_vBestConvertionForSndParToPrivSndPar(const _SoundParam* param, _PrivateSoundParam* priv,
                                                 _tdePositionFormat format, const _tdstBlockResourceMem* res,
                                                 int32_t track);
