// The console's audio interface (AI), its voice mixer (AX) and effects
// library's reverb (AXFX), as this program uses them, mixing on the host into
// 32 kHz stereo. One audio frame is 96 sample frames (3 ms); each frame runs
// in the audio interrupt, which on the host is the global interrupt lock
// (OSDisableInterrupts): the frame callback, the auxiliary callbacks and the
// voice-drop callbacks run under it. Voice setters are meant to be called
// with interrupts disabled, as on the console; each takes the lock itself
// too, so a caller that forgets cannot race the mixer.
//
// Addresses the mixer reads are 32-bit "physical" addresses: on the host the
// address of memory in the arenas (or any mapping below 2 GiB), see
// AXHostPhysical. PCM voices count addresses in 16-bit samples, ADPCM voices
// in 4-bit nibbles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// The audio interface.
// ---------------------------------------------------------------------------

using AIDCallback = void (*)();

void AIInit(uint8_t* stack);
void AIReset();
void AIStartDMA();
void AIStopDMA();
AIDCallback AIRegisterDMACallback(AIDCallback callback);
// Host: whether the output runs (AIStartDMA / AIStopDMA).
bool AIHostIsDMARunning();

// ---------------------------------------------------------------------------
// Voice parameter blocks. Volumes are 1.15 fixed point (0x8000 = 1.0).
// ---------------------------------------------------------------------------

constexpr uint32_t AX_SAMPLE_RATE = 32000;
constexpr uint32_t AX_FRAME_SAMPLES = 96;  // 3 ms
constexpr uint32_t AX_MAX_VOICES = 64;
constexpr uint32_t AX_RMT_SAMPLE_RATE = 6000;
constexpr uint32_t AX_RMT_FRAME_SAMPLES = AX_FRAME_SAMPLES * AX_RMT_SAMPLE_RATE / AX_SAMPLE_RATE;  // 18
constexpr uint32_t AX_RMT_BUFFER_SAMPLES = 480;  // per remote
constexpr uint32_t AX_PRIORITY_FREE = 0;
constexpr uint32_t AX_PRIORITY_MAX = 31;

constexpr uint16_t AX_PB_STATE_STOP = 0;
constexpr uint16_t AX_PB_STATE_RUN = 1;

constexpr uint16_t AX_PB_FORMAT_ADPCM = 0;
constexpr uint16_t AX_PB_FORMAT_PCM16 = 10;

constexpr uint32_t AX_SRC_TYPE_NONE = 0;    // one source sample per output sample
constexpr uint32_t AX_SRC_TYPE_LINEAR = 1;  // the ratio, with linear interpolation

constexpr uint32_t AX_MODE_STEREO = 0;
constexpr uint32_t AX_MODE_DPL2 = 2;

constexpr uint16_t AX_PB_LPF_OFF = 0;
constexpr uint16_t AX_PB_LPF_ON = 1;

// Volume and per-sample delta for each bus: main, auxiliary A, B and C, left,
// right and surround.
struct AXPBMIX {
    uint16_t vL, vDeltaL, vR, vDeltaR;
    uint16_t vAuxAL, vDeltaAuxAL, vAuxAR, vDeltaAuxAR;
    uint16_t vAuxBL, vDeltaAuxBL, vAuxBR, vDeltaAuxBR;
    uint16_t vAuxCL, vDeltaAuxCL, vAuxCR, vDeltaAuxCR;
    uint16_t vS, vDeltaS, vAuxAS, vDeltaAuxAS, vAuxBS, vDeltaAuxBS, vAuxCS, vDeltaAuxCS;
};
static_assert(sizeof(AXPBMIX) == 24 * 2, "24 words");

// A main and an auxiliary volume, each with its delta, per remote.
struct AXPBRMTMIX {
    uint16_t vMain0, vDeltaMain0, vAux0, vDeltaAux0;
    uint16_t vMain1, vDeltaMain1, vAux1, vDeltaAux1;
    uint16_t vMain2, vDeltaMain2, vAux2, vDeltaAux2;
    uint16_t vMain3, vDeltaMain3, vAux3, vDeltaAux3;
};
static_assert(sizeof(AXPBRMTMIX) == 16 * 2, "16 words");

struct AXPBVE {
    uint16_t currentVolume;
    int16_t currentDelta;
};

// The end and loop addresses are the last sample played and where playing
// goes on after it; the current address is the next sample.
struct AXPBADDR {
    uint16_t loopFlag;
    uint16_t format;
    uint32_t loopAddress;
    uint32_t endAddress;
    uint32_t currentAddress;
};

// The console's 4-bit ADPCM decoder: eight coefficient pairs (4.11 fixed
// point), the gain, the current frame's predictor and scale (header byte) and
// the last two output samples.
struct AXPBADPCM {
    uint16_t a[8][2];
    uint16_t gain;
    uint16_t pred_scale;
    uint16_t yn1;
    uint16_t yn2;
};
static_assert(sizeof(AXPBADPCM) == 40, "40 bytes");

// What the decoder takes on at the loop address.
struct AXPBADPCMLOOP {
    uint16_t loop_pred_scale;
    uint16_t loop_yn1;
    uint16_t loop_yn2;
};
static_assert(sizeof(AXPBADPCMLOOP) == 6, "6 bytes");

// The resampling ratio (16.16, source samples per output sample) and the
// fraction of the current position.
struct AXPBSRC {
    uint16_t ratioHi;
    uint16_t ratioLo;
    uint16_t currentAddressFrac;
    uint16_t last_samples[4];
};

// A one-pole low-pass: y = (a0 x + b0 y[-1]) >> 15.
struct AXPBLPF {
    uint16_t on;
    uint16_t yn1;
    uint16_t a0;
    uint16_t b0;
};

struct AXPB {
    uint16_t state;
    uint16_t srcSelect;
    uint16_t rmtOn;
    AXPBMIX mix;
    AXPBRMTMIX rmtMix;
    AXPBVE ve;
    AXPBADDR addr;
    AXPBADPCM adpcm;
    AXPBSRC src;
    AXPBADPCMLOOP adpcmLoop;
    AXPBLPF lpf;
};

struct AXVPB;
// Called in the audio interrupt when the mixer takes the voice away (for a
// voice of higher priority, or the host's forced drop).
using AXVoiceCallback = void (*)(void* voice);

struct AXVPB {
    AXPB pb;
    uint32_t index;
    uint32_t priority;  // AX_PRIORITY_FREE when not acquired; higher wins
    AXVoiceCallback callback;
    uint32_t userContext;
    // The mixer's own running state.
    uint32_t frac;  // 16-bit fraction of the source position
    int16_t hist[2];
    bool primed;
    // PCM: the current address whose two samples before it the last frame
    // read from this voice's samples in one piece, else 0. Only there may the
    // next frame read them in place: elsewhere they may lie before the
    // voice's first sample, in memory that is not the voice's.
    uint32_t pcmFollowsAt;
};

// ---------------------------------------------------------------------------
// The mixer.
// ---------------------------------------------------------------------------

using AXUserCallback = void (*)();
// data points at three int32 buffers of AX_FRAME_SAMPLES samples (left,
// right, surround), processed in place.
using AXAuxCallback = void (*)(void* data, void* context);

void AXInit();
void AXQuit();
bool AXIsInit();
void AXSetMode(uint32_t mode);
uint32_t AXGetMode();
void AXSetMasterVolume(uint16_t volume);
uint16_t AXGetMasterVolume();
AXUserCallback AXRegisterCallback(AXUserCallback callback);
void AXRegisterAuxACallback(AXAuxCallback callback, void* context);
void AXRegisterAuxBCallback(AXAuxCallback callback, void* context);
void AXRegisterAuxCCallback(AXAuxCallback callback, void* context);
void AXGetAuxACallback(AXAuxCallback* callback, void** context);
void AXSetAuxAReturnVolume(uint16_t volume);
void AXSetAuxBReturnVolume(uint16_t volume);
void AXSetAuxCReturnVolume(uint16_t volume);

// Null when every voice is taken by one of equal or higher priority; else a
// free voice, or the lowest-priority one below the asked priority, whose
// callback is told it was dropped. The voice comes stopped and cleared.
AXVPB* AXAcquireVoice(uint32_t priority, AXVoiceCallback callback, uint32_t userContext);
void AXFreeVoice(AXVPB* voice);
void AXSetVoicePriority(AXVPB* voice, uint32_t priority);
void AXSetVoiceState(AXVPB* voice, uint16_t state);
void AXSetVoiceType(AXVPB* voice, uint16_t type);
void AXSetVoiceSrcType(AXVPB* voice, uint32_t type);
void AXSetVoiceAddr(AXVPB* voice, const AXPBADDR* addr);
void AXSetVoiceLoopAddr(AXVPB* voice, uint32_t address);
void AXSetVoiceEndAddr(AXVPB* voice, uint32_t address);
void AXSetVoiceCurrentAddr(AXVPB* voice, uint32_t address);
void AXSetVoiceLoop(AXVPB* voice, uint16_t loop);
void AXSetVoiceAdpcm(AXVPB* voice, const AXPBADPCM* adpcm);
void AXSetVoiceAdpcmLoop(AXVPB* voice, const AXPBADPCMLOOP* loop);
void AXSetVoiceSrc(AXVPB* voice, const AXPBSRC* src);
void AXSetVoiceSrcRatio(AXVPB* voice, float ratio);
void AXSetVoiceMix(AXVPB* voice, const AXPBMIX* mix);
void AXSetVoiceVe(AXVPB* voice, const AXPBVE* ve);
void AXSetVoiceRmtOn(AXVPB* voice, uint16_t on);
void AXSetVoiceRmtMix(AXVPB* voice, const AXPBRMTMIX* mix);
void AXSetVoiceLpf(AXVPB* voice, const AXPBLPF* lpf);
void AXSetVoiceLpfCoefs(AXVPB* voice, uint16_t a0, uint16_t b0);
// The one-pole coefficients for a cut-off in Hz.
void AXGetLpfCoefs(uint16_t frequency, uint16_t* a0, uint16_t* b0);
// The voice's current address and state as the mixer left them.
uint32_t AXGetVoiceCurrentAddr(const AXVPB* voice);
uint16_t AXGetVoiceState(const AXVPB* voice);

// The remotes' speaker feed, 6 kHz per remote: copies count samples at the
// read pointer and returns count, or 0 when fewer are ready.
uint32_t AXRmtGetSamples(int32_t channel, int16_t* out, uint32_t count);
void AXRmtAdvancePtr(uint32_t count);

// ---------------------------------------------------------------------------
// The effects library: memory hooks and the high-quality reverb.
// ---------------------------------------------------------------------------

using AXFXAllocFunc = void* (*)(uint32_t size);
using AXFXFreeFunc = void (*)(void* block);
void AXFXSetHooks(AXFXAllocFunc alloc, AXFXFreeFunc free);
void AXFXGetHooks(AXFXAllocFunc* alloc, AXFXFreeFunc* free);

struct AXFXReverbHiState;
// The reverb's record: the running state it allocated, then its six
// settings. time in seconds (0.01 to 10), preDelay in seconds (0 to 0.1),
// coloration, damping and mix from 0 to 1, crosstalk the share of each side
// fed into the other (used up to 1).
struct AXFX_REVERBHI {
    AXFXReverbHiState* state;
    float time;
    float preDelay;
    float coloration;
    float damping;
    float mix;
    float crosstalk;
};

// False when the hooks give no memory; nothing is kept then.
bool AXFXReverbHiInit(AXFX_REVERBHI* reverb);
bool AXFXReverbHiSettings(AXFX_REVERBHI* reverb);
void AXFXReverbHiShutdown(AXFX_REVERBHI* reverb);
void AXFXReverbHiCallback(void* data, void* context);

// ---------------------------------------------------------------------------
// Host control (not part of the console's library).
// ---------------------------------------------------------------------------

// The 32-bit address the mixer reads for memory below 2 GiB (the arenas);
// the conversion back.
uint32_t AXHostPhysical(const void* p);
void* AXHostPointer(uint32_t physical);

enum class AXHostClock {
    // A host thread mixes a frame every 3 ms of OSGetTime (real or virtual).
    Thread,
    // Frames are mixed only by AXHostMixFrames, on the calling thread.
    Synchronous,
};

struct AXHostConfig {
    AXHostClock clock = AXHostClock::Thread;
    // A 32 kHz stereo 16-bit WAV file of everything mixed, when not empty.
    std::string wavPath;
    // The PC's speakers through SDL2 audio. Without an audio device a log
    // line says so and the run goes on.
    bool live = false;
    // Keep the mixed samples for AXHostTakeOutput (tests).
    bool capture = false;
};

// Chosen before AXInit (kept for later inits). The WAV file is opened here,
// as an output of its own (OSHostOpenOutputFile: no link, pipe, device or
// file with another name), and that open file is the one AXInit writes and
// AXQuit finishes; a later AXInit opens it again, checked again. False with
// a log line when the file cannot be created (mixing goes on).
bool AXHostSetConfig(const AXHostConfig& config);
const AXHostConfig& AXHostGetConfig();
// True when the WAV file is not whole at its name: a write of it fell short
// (a full disk, a size limit; the file keeps the whole sample frames written
// before, which its header counts), or its name was given to another file,
// or the file moved or removed, during the run. One log line said so.
// Cleared by AXHostSetConfig.
bool AXHostSoundFileFailed();
// Synchronous clock: mixes the frames on the calling thread, as the audio
// interrupt would have.
void AXHostMixFrames(uint32_t frames);
// The interleaved stereo samples captured since the last call.
std::vector<int16_t> AXHostTakeOutput();
uint64_t AXHostGetFrameCount();
// Takes the voice away as the mixer would (its callback is told, then it is
// free). For tests of the program's drop handling.
void AXHostDropVoice(AXVPB* voice);
// The voice array, for tests and the benchmark.
AXVPB* AXHostGetVoice(uint32_t index);
// Decodes count samples of the console's ADPCM from a nibble address with
// the decoder's state (pred_scale, yn1, yn2 updated), as the mixer does.
void AXHostDecodeAdpcm(AXPBADPCM* adpcm, uint32_t nibbleAddress, int16_t* out, uint32_t count);
