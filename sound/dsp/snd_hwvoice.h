// Hardware voices: a voice of the platform mixer (or a stereo pair) with the
// state the sound engine keeps around it: the sample or ring buffer it plays,
// its play state, the volumes, pitch and remote-speaker routing pushed to the
// platform, and the low-pass of occlusion. The 32 sample voices are used by
// index through the sample layer functions; the output stream's two voices
// live outside that array. Every change to a platform voice or to the used
// and valid flags runs with interrupts disabled, since the platform's drop
// callbacks run in the audio interrupt.
#pragma once

#include <cstdint>

#include "platform/ax/ax.h"
#include "sound/base/snd_real.h"
#include "sound/dsp/snd_ring.h"

// One channel's ADPCM record of a hardware sample, in this machine's order:
// the decoder's coefficients and starting state, the loop context, and the
// loop start and last sample as nibble offsets from the channel's first
// nibble.
struct SND_tdstAdpcmChannel {
    AXPBADPCM stAdpcm;
    AXPBADPCMLOOP stLoop;
    uint16_t uwPad;
    uint32_t ulLoopStart;
    uint32_t ulEndOffset;
};
static_assert(sizeof(SND_tdstAdpcmChannel) == 56, "40 + 6 + 2 + 8 bytes");

// What a hardware voice reads of a sample resource once loaded.
struct SND_tdstHwSample {
    uint32_t ulNbChannels;
    uint32_t ulSampleRate;
    uint32_t bLoop;
    uint32_t bSend;            // heard through the reverb
    uint32_t bStereoPan;       // a stereo sample keeps its pan
    uint32_t bWiimoteSpeaker;  // may play on the remotes' speakers
    SndReal rPitchBaseRatio;   // rate / 32,000, 16.16
    uint32_t ulDataPhysical;   // the first channel's first byte
    uint32_t ulDataSize;       // bytes, all channels
    const SND_tdstAdpcmChannel* apChannel[2];
};

// The parameters pushed to a voice, as the playback layer derives them from
// a request: the left and right volumes of its pan in dB (16.16), the
// front/back share (0 front to 128 back), the pitch (16.16), the position
// format (0 stereo, 1 surround), the request's object type and
// identification words (for the remote-speaker callback).
struct SND_tdstHwVoiceParam {
    SndReal rVolumeLeft;
    SndReal rVolumeRight;
    uint8_t ucFrontBack;
    SndReal rPitch;
    int32_t lPositionFormat;
    uint32_t ulObjectType;
    uint32_t aulIds[5];
    float fObstruction;
};

// The game's remote-speaker routing of a request, asked of the public
// interface's registry of object types (which fills this at the engine's
// start, on the thread that drives the sound): the speaker callback of the
// object type, given the request's first, third and fifth words, fills the
// flags (bit r: remote r). False, flags untouched, for a type without a
// callback; a null hook: no type has one.
using SND_tdpfnGetWiimoteSpeakerFlags = bool (*)(uint32_t objectType, uint32_t id0, uint32_t id2, uint32_t id4,
                                                 uint32_t* flags);
extern SND_tdpfnGetWiimoteSpeakerFlags SND_g_pfnGetWiimoteSpeakerFlags;

enum _tdeChannel : int32_t { SND_CHANNEL_BOTH = 0, SND_CHANNEL_LEFT = 1, SND_CHANNEL_RIGHT = 2 };

class NVoice : public AudioConsumer {
public:
    // The looping ring of a hardware stream tool: the left channel in the
    // first half, the right in the second.
    class AudioBufferSpecWii : public AudioBufferSpec {
    public:
        ~AudioBufferSpecWii() override { Destroy(); }
        void ReleaseBuffer(uint32_t writeOffset, const _SND_tdstToolBufferByte& buffer) override;
        bool SetNbChannels(uint32_t channels);
        void SetStartAddress(uint32_t physical) { m_ulStartPhysical = physical; }
        void Destroy();

    private:
        uint32_t m_ulNbChannels = 0;
        uint32_t m_ulStartPhysical = 0;
    };

    NVoice() = default;
    ~NVoice() override;

    // AudioConsumer
    uint64_t GetConsumedSize() const override;
    uint32_t GetCurrentPosInBuffer() const override;
    float ConvertPosToTime(uint32_t) const override { return 0.0f; }
    void GetLoopInfo(int32_t& loop, uint32_t& start, uint32_t& length) const override { loop = 0, start = 0, length = 0; }
    void StartUnderlying() override { StartVoice(); }
    void StopUnderlying() override { StopVoice(); }
    void PauseUnderlying() override { Pause(); }
    void ResumeUnderlying() override { Resume(); }
    bool IsPlayingUnderlying() override { return TestIsPlaying(); }

    bool Create(AXVoiceCallback callback, const SND_tdstHwSample* sample);
    void Destroy();
    bool StartVoice();
    void StopVoice();
    void Pause();
    void Resume();
    bool TestIsPlaying();
    bool TestAndModifyPlayingState();
    bool Play(const SND_tdstHwSample* sample, const SND_tdstHwVoiceParam& param);
    bool SetParam(const SND_tdstHwVoiceParam& param, uint32_t frequency);
    void SetParam(_tdeChannel channel);
    bool InvalidateVoice(AXVPB* voice);

    void SetAXVoiceParams();
    void SetVolPanPitch(const SND_tdstHwVoiceParam& param, AXPBMIX& mix, AXPBRMTMIX& remote, AXPBSRC& src,
                        uint32_t speakerFlags, uint32_t frequency);
    uint32_t GetWiimoteSpeakerFlags(const SND_tdstHwVoiceParam& param);
    // The low-pass for an obstruction from 0 to 1 (force: even unchanged).
    void ApplyObstruction(float obstruction, bool force);

    void SetUsedFlag(bool used) { m_bUsed = used ? 1 : 0; }
    bool IsInUsedByManager() const { return m_bUsed == 1; }
    bool IsHWVoiceValid() const;
    void SetHWVoiceValid(bool valid) { m_bValid = valid ? 1 : 0; }
    void SetPriority(uint32_t priority);
    void SetResource(const SND_tdstHwSample* sample) { m_pSample = sample; }
    const SND_tdstHwSample* GetResource() const { return m_pSample; }
    void SetFreq(uint32_t frequency) { m_ulFrequency = frequency; }
    uint32_t GetFreq() const { return m_ulFrequency; }
    void SetSrcType(uint32_t type);
    void SetAddress(uint32_t start, uint32_t end, void* raw);
    uint32_t GetStartAddress() const { return m_ulStartAddress; }
    uint32_t GetEndAddress() const { return m_ulEndAddress; }
    // The platform voice's current address as a physical byte address; 0
    // without a platform voice.
    uint32_t GetCurrentAddress() const;
    float GetPosHW() const;
    bool InitSpec(uint32_t channels);
    AXVPB* GetFirstVoice() const { return m_pVoice[0]; }
    AXVPB* GetSecondVoice() const { return m_pVoice[1]; }
    bool IsPaused() const { return m_bPaused != 0; }
    bool IsRemoteSpeaker() const { return m_bRemoteSpeaker != 0; }

private:
    void FreePlatformVoices();
    bool InFirstFrames() const;

    int32_t m_bUsed = 0;
    int32_t m_bValid = 0;
    int32_t m_bPaused = 0;
    AXVPB* m_pVoice[2] = {nullptr, nullptr};
    const SND_tdstHwSample* m_pSample = nullptr;
    uint32_t m_ulStartFrame = 0;
    uint32_t m_ulStartAddress = 0;
    uint32_t m_ulEndAddress = 0;
    void* m_pRaw = nullptr;
    uint32_t m_ulFirstNibble[2] = {0, 0};
    int32_t m_bRemoteSpeaker = 0;
    int32_t m_bStereo = 0;
    mutable uint32_t m_ulLastReadOffset = 0;
    mutable uint64_t m_ullConsumed = 0;
    AudioBufferSpecWii m_Spec;
    uint32_t m_ulFrequency = 0;
    float m_fObstruction = 0.0f;
    int32_t m_bLowPassOn = 0;
};

// --- the sample layer (voice index 0 to 31) --------------------------------------
constexpr int32_t SND_C_NbSampleVoices = 32;

NVoice* SND_fn_pGetSampleVoice(int32_t index);
int32_t lGetNextAvailableVoiceIndex();
int32_t SND_fn_lPlaySample(const SND_tdstHwSample* sample, const SND_tdstHwVoiceParam& param);
bool SND_fn_bSetParamSample(int32_t index, const SND_tdstHwVoiceParam& param);
bool SND_fn_bTestIsPlayingSample(int32_t index);
void SND_fn_vStopSample(int32_t index);
void SND_fn_vPauseSample(int32_t index);
void SND_fn_vResumeSample(int32_t index);
float SND_fn_fGetPosSample(int32_t index);
void cbVoiceDestroyed(void* voice);
uint32_t SND_GetAudioFrameCount();
bool SND_IsOutputStereo();
inline int32_t SND_fn_lGetNbVoiceWishedSample() { return SND_C_NbSampleVoices; }
