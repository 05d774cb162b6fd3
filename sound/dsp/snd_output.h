// The sample layer's start and end and the three jobs that run by themselves:
// the output stream (the software mix copied into two looping platform
// voices by a thread of its own, a pass each time a block has played), the reverb on
// auxiliary bus A and the remotes' speaker feed (40 samples per remote every
// 1/150 s, from an alarm).
#pragma once

#include <cstdint>

#include "sound/dsp/snd_dsp.h"

constexpr uint32_t SND_C_StreamBufferBytes = 6144;  // per channel: 3,072 samples, 96 ms
constexpr uint32_t SND_C_StreamBlockFrames = 512;
constexpr uint32_t SND_C_SpeakerSamples = 40;
constexpr uint32_t SND_C_SpeakerPacketBytes = 20;
constexpr int64_t SND_C_SpeakerPeriodNs = 6666667;  // 1/150 s

// What the output stream pulls each block from: the renderer's whole render
// pass (512 frames: the left samples, then the right ones). Null: silence.
struct SND_tdstOutputHooks {
    void (*GetDataRenderer)(int16_t* out, uint32_t frames);
};
extern SND_tdstOutputHooks SND_g_OutputHooks;

// Host control: whether SND_fn_eInitSample starts the output stream thread
// (tests that run the passes themselves turn it off).
struct SND_tdstOutputHostConfig {
    bool bStartThread = true;
};
extern SND_tdstOutputHostConfig SND_g_OutputHostConfig;

// Returns 1; the init record is not read.
int32_t SND_fn_eInitSample(void* init);
void SND_fn_vDesInitSample();
// Stops the output stream thread (SND_fn_vDesInitSample does it first too).
// Each of its passes takes the tool lock: whoever stops it must not hold it.
void SND_fn_vStopStreamThread();
// Reverb preset id of the project settings, or -1 for none.
void SND_fn_vSetEffectSample(uint32_t presetId);
void SND_fn_vSynchroSample();
void fn_vInitVoiceArray();
// Gives sample voice index its ring buffer (channels x 8,192 bytes).
void AllocHWStreamToolBuffer(int32_t index, uint32_t channels);

// One pass of the output stream thread, and the speaker alarm's handler.
void fn_v_updateStreamBuffer();
struct OSAlarm;
struct OSContext;
void UpdateSpeaker(OSAlarm* alarm, OSContext* context);

// For tests: the stream voices, the write position and the reverb record.
class NVoice;
struct AXFX_REVERBHI;
NVoice* SND_fn_pGetStreamVoice(int32_t channel);  // 0 left, 1 right
uint32_t SND_fn_ulGetStreamWritePos();
const AXFX_REVERBHI* SND_fn_pGetReverbParam();
bool SND_fn_bIsReverbInUse();
bool SND_fn_bIsSampleSuspended();
// Underruns since the start: passes that found the mixer had played past what
// the rings held (each is recovered: the song goes on where it should be by
// now, and +verbose says so).
uint32_t SND_GetStreamUnderrunCount();
// The longest a pass waited for the public interface's lock (behind the
// command side), in nanoseconds, since the start or the last reset.
uint64_t SND_GetLongestStreamLockWaitNs(bool reset);
// The mixing passes (one rendered block each) since the start, and the sound
// memory blocks asked for inside them: the mixer's allocations, which hold
// the locks the command side waits for (and the other way round).
struct SND_tdstMixAllocations {
    uint64_t passes;              // blocks rendered
    uint64_t passesAllocating;    // of them, those that allocated
    uint64_t allocations;         // inside the passes
    uint64_t mostInOnePass;
    uint64_t allAllocations;      // by every thread, for comparison
};
SND_tdstMixAllocations SND_GetMixAllocations();
