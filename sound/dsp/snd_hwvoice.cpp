// Hardware voices over the platform mixer, and the sample layer that hands
// them out by index. See snd_hwvoice.h for the locking rule.
#include "sound/dsp/snd_hwvoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/os/os.h"
#include "sound/base/snd_memory.h"
#include "sound/dsp/snd_output_local.h"

// Plays samples and ring buffers on platform mixer voices, one voice for mono and a pair for
// stereo. SND_fn_lPlaySample returns a slot index, which the caller passes back to change, pause,
// resume or stop the sound. Play acquires the voices, sets addresses, filter, rate and mix, and
// starts them last. A non-zero m_ulEndAddress selects the ring path over the sample path, so a
// ring's SetAddress must come before Create. The platform can take a voice away through
// cbVoiceDestroyed, which is why Pause, Resume and SetParam hold an interrupt lock while they use
// the pointers.
SND_tdpfnGetWiimoteSpeakerFlags SND_g_pfnGetWiimoteSpeakerFlags = nullptr;

namespace {

constexpr uint32_t kSamplePriority = 30;
constexpr uint32_t kHalfRing = 8192;  // bytes per channel of a ring-buffer voice
constexpr uint32_t kMinRatio = 0x80;
constexpr uint32_t kMaxRatio = 0x40000;

using InterruptLock = SND_InterruptLock;

const SilenceProvider* SharedSilence() {
    // Made on first use and then shared by the voices that call InitSpec.
    if (snd_output::g_pSilenceProvider == nullptr) snd_output::g_pSilenceProvider = VuskExt::Memory::New<SilenceProvider>();
    return snd_output::g_pSilenceProvider;
}

}  // namespace

// --- the ring of a hardware stream tool ------------------------------------------

bool NVoice::AudioBufferSpecWii::SetNbChannels(uint32_t channels) {
    // Frees the staging block of an earlier setup before the sizes change. Mono gives a ring of
    // 8192 bytes, a block of 1024 and a threshold of 3072; stereo doubles them.
    Destroy();
    m_ulNbChannels = channels;
    m_ulRingSize = channels * kHalfRing;
    m_ulChannelBytes = channels * 1024;
    m_ulBlockSize = channels * 1024;
    m_ulThreshold = channels * 3072;
    m_pStaging = static_cast<uint8_t*>(VuskExt::Memory::Alloc(m_ulBlockSize, 32, VuskExt::Memory::MEMORY_DEFAULT,
                                                              VuskExt::Memory::ALLOCATOR_DEFAULT));
    return m_pStaging != nullptr;
}

void NVoice::AudioBufferSpecWii::Destroy() {
    if (m_pStaging != nullptr)
        VuskExt::Memory::Free(m_pStaging, 32, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    m_pStaging = nullptr;
}

void NVoice::AudioBufferSpecWii::ReleaseBuffer(uint32_t writeOffset, const _SND_tdstToolBufferByte& buffer) {
    if (m_ulStartPhysical == 0 || writeOffset >= m_ulRingSize) return;
    auto* ring = static_cast<uint8_t*>(AXHostPointer(m_ulStartPhysical));
    // The copy is cut at the end of the ring and does not wrap, so bytes past the end are dropped.
    uint32_t bytes = std::min(buffer.ulNbBytes, m_ulRingSize - writeOffset);
    if (m_ulNbChannels == 1) {
        BOOL level = OSDisableInterrupts();
        std::memcpy(ring + writeOffset, buffer.pBytes, bytes);
        OSRestoreInterrupts(level);
        DCFlushRange(ring + writeOffset, bytes);
    } else if (m_ulNbChannels == 2) {
        // The ring holds the left channel in its first half and the right in its second, while
        // offsets count interleaved bytes. In a stereo ring of 16384, offset 4096 writes the left
        // at 2048 and the right at 10240.
        auto* left = reinterpret_cast<int16_t*>(ring + writeOffset / 2);
        auto* right = reinterpret_cast<int16_t*>(ring + m_ulRingSize / 2 + writeOffset / 2);
        const auto* frames = reinterpret_cast<const int16_t*>(buffer.pBytes);
        BOOL level = OSDisableInterrupts();
        // One stereo frame is four bytes, two 16-bit samples, so a count that is not a multiple of
        // four loses its remainder.
        for (uint32_t i = 0; i < bytes / 4; ++i) {
            left[i] = frames[2 * i];
            right[i] = frames[2 * i + 1];
        }
        OSRestoreInterrupts(level);
        // The mixer hardware reads main memory, not the processor's cache, so the written ranges
        // must be flushed before they can be heard.
        DCFlushRange(left, bytes / 2);
        DCFlushRange(right, bytes / 2);
    }
}

// --- the voice -----------------------------------------------------------------------

NVoice::~NVoice() { m_Spec.Destroy(); }

bool NVoice::IsHWVoiceValid() const {
    InterruptLock lock;
    // A stereo voice counts as valid only while both of its platform voices are held.
    return m_bValid != 0 && m_pVoice[0] != nullptr && (m_bStereo == 0 || m_pVoice[1] != nullptr);
}

void NVoice::FreePlatformVoices() {
    for (AXVPB*& v : m_pVoice) {
        if (v == nullptr) continue;
        // Stopped before being freed, and the pointer is cleared, so a second call finds nothing
        // to free.
        AXSetVoiceState(v, AX_PB_STATE_STOP);
        AXFreeVoice(v);
        v = nullptr;
    }
}

bool NVoice::Create(AXVoiceCallback callback, const SND_tdstHwSample* sample) {
    InterruptLock lock;
    // The read position and the total consumed start again from zero, because the slot may have
    // been used for another sound.
    AudioConsumer::Reset();
    m_ulLastReadOffset = 0;
    m_ullConsumed = 0;
    m_bStereo = 0;
    m_fObstruction = 0.0f;
    m_bLowPassOn = 0;
    m_pVoice[0] = AXAcquireVoice(kSamplePriority, callback, 0);
    if (m_pVoice[0] == nullptr) return false;
    if (sample != nullptr && sample->ulNbChannels == 2) {
        m_bStereo = 1;
        m_pVoice[1] = AXAcquireVoice(kSamplePriority, callback, 0);
        if (m_pVoice[1] == nullptr) {
            // A stereo sound is not played with half of its pair: the first voice goes back and
            // the slot is marked free.
            AXFreeVoice(m_pVoice[0]);
            m_pVoice[0] = nullptr;
            m_bUsed = m_bValid = 0;
            return false;
        }
    }
    // The voice starts out paused, and StartVoice clears that. Until then the playing tests do not
    // take its stopped platform state for an ended sound.
    m_bPaused = m_bUsed = m_bValid = 1;
    m_pSample = sample;
    SetAXVoiceParams();
    return true;
}

void NVoice::SetAXVoiceParams() {
    InterruptLock lock;
    // Full envelope volume with no change per sample; loudness is left to the mix.
    AXPBVE ve{0x7FFF, 0};
    for (AXVPB* v : m_pVoice) {
        if (v != nullptr) AXSetVoiceVe(v, &ve);
    }
    if (m_ulEndAddress != 0) {
        // A ring or stream buffer: 16-bit PCM looping for ever.
        uint32_t start = m_ulStartAddress;
        if (m_bStereo == 0) {
            // PCM16 addresses count 16-bit words, so byte addresses are halved. The loop address
            // equals the start, which makes the buffer a ring.
            AXPBADDR a{1, AX_PB_FORMAT_PCM16, start / 2, m_ulEndAddress / 2, start / 2};
            AXSetVoiceAddr(m_pVoice[0], &a);
        } else {
            // The left voice loops over the first 8192 bytes and the right over the next. From
            // byte 0x1000 the left runs over words 0x800 to 0x17FF and the right starts at 0x1800.
            AXPBADDR l{1, AX_PB_FORMAT_PCM16, start / 2, (start + kHalfRing - 2) / 2, start / 2};
            AXPBADDR r{1, AX_PB_FORMAT_PCM16, (start + kHalfRing) / 2, m_ulEndAddress / 2, (start + kHalfRing) / 2};
            AXSetVoiceAddr(m_pVoice[0], &l);
            AXSetVoiceAddr(m_pVoice[1], &r);
        }
        SetSrcType(AX_SRC_TYPE_NONE);
        return;
    }
    if (m_pSample == nullptr) return;
    // ADPCM addresses count 4-bit nibbles, two per byte. The second channel starts halfway through
    // the data, rounded up to a 16-nibble frame: data at 0x1000 with size 0x64 gives 0x2064, then
    // 0x2070.
    uint32_t first = 2 * m_pSample->ulDataPhysical;
    uint32_t second = (2 * (m_pSample->ulDataPhysical + m_pSample->ulDataSize / 2) + 15) & ~15u;
    m_ulFirstNibble[0] = first;
    m_ulFirstNibble[1] = second;
    for (uint32_t c = 0; c < 2; ++c) {
        AXVPB* v = m_pVoice[c];
        const SND_tdstAdpcmChannel* ch = m_pSample->apChannel[c];
        if (v == nullptr || ch == nullptr) continue;
        uint32_t n = m_ulFirstNibble[c];
        // A sample that does not loop stops at its end; its loop address is
        // never used.
        AXPBADDR a{static_cast<uint16_t>(m_pSample->bLoop != 0 ? 1 : 0), AX_PB_FORMAT_ADPCM,
                   m_pSample->bLoop != 0 ? n + ch->ulLoopStart : n + 2, n + ch->ulEndOffset, n + 2};
        AXSetVoiceAddr(v, &a);
        AXSetVoiceAdpcm(v, &ch->stAdpcm);
        AXSetVoiceAdpcmLoop(v, &ch->stLoop);
    }
    // For a sample this field holds only the upper 16 bits of the start address, the form
    // SampleFinished compares with. For a ring it is a full byte address.
    m_ulStartAddress = (first + 2) >> 16;
    SetSrcType(AX_SRC_TYPE_LINEAR);
}

// Gives back the buffer and settings but not the platform voices, so StopVoice frees those first;
// otherwise they could still be reading the ring. Zeroed addresses also stop a later sample from
// being taken for a ring.
void NVoice::Destroy() {
    InterruptLock lock;
    if (m_pRaw != nullptr)
        VuskExt::Memory::Free(m_pRaw, 0, VuskExt::Memory::MEMORY_MEM2, VuskExt::Memory::ALLOCATOR_DEFAULT);
    m_pRaw = nullptr;
    m_Spec.Destroy();
    m_ulStartAddress = m_ulEndAddress = 0;
    m_bValid = m_bPaused = m_bStereo = m_bRemoteSpeaker = 0;
    m_fObstruction = 0.0f;
    m_bLowPassOn = 0;
}

bool NVoice::StartVoice() {
    InterruptLock lock;
    if (m_pVoice[0] == nullptr) {
        m_bValid = m_bUsed = 0;
        return false;
    }
    m_bPaused = 0;
    // Noted before the voices run, so InFirstFrames can cover the time in which the platform state
    // is not yet consulted.
    m_ulStartFrame = SND_GetAudioFrameCount();
    for (AXVPB* v : m_pVoice) {
        if (v != nullptr) AXSetVoiceState(v, AX_PB_STATE_RUN);
    }
    return true;
}

void NVoice::StopVoice() {
    InterruptLock lock;
    if (m_bValid != 0) {
        FreePlatformVoices();
        Destroy();
    }
    m_bUsed = 0;
}

// A sample voice is finished when its address left the data; a ring voice
// loops for ever and is ended by its consumer.
static bool SampleFinished(const NVoice& voice, uint32_t current, uint32_t end) {
    if (voice.GetEndAddress() != 0 || voice.GetResource() == nullptr) return false;
    // A looping sample may pass the end address and still be playing, so that test applies to
    // one-shot samples; an address below the start counts for both.
    return (current >> 16) < voice.GetStartAddress() || (current > end && voice.GetResource()->bLoop == 0);
}

void NVoice::Pause() {
    InterruptLock lock;
    if (m_bUsed == 0 || m_bValid == 0 || m_pVoice[0] == nullptr) return;
    uint32_t current = AXGetVoiceCurrentAddr(m_pVoice[0]);
    // A sound that has already ended is stopped instead of paused, so that a later Resume does not
    // restart it.
    if (SampleFinished(*this, current, m_pVoice[0]->pb.addr.endAddress)) {
        AudioConsumer::Stop();
        return;
    }
    m_bPaused = 1;
    for (AXVPB* v : m_pVoice) {
        if (v != nullptr) AXSetVoiceState(v, AX_PB_STATE_STOP);
    }
}

void NVoice::Resume() {
    InterruptLock lock;
    if (m_bUsed == 0) return;
    if (m_bValid != 0 && m_bPaused != 0 && m_pVoice[0] != nullptr) {
        uint32_t current = AXGetVoiceCurrentAddr(m_pVoice[0]);
        if (SampleFinished(*this, current, m_pVoice[0]->pb.addr.endAddress)) {
            AudioConsumer::Stop();
        } else {
            for (AXVPB* v : m_pVoice) {
                if (v != nullptr) AXSetVoiceState(v, AX_PB_STATE_RUN);
            }
        }
    }
    m_bPaused = 0;
}

// A voice started in frame 100 counts as new up to and including frame 102.
bool NVoice::InFirstFrames() const { return SND_GetAudioFrameCount() <= m_ulStartFrame + 2; }

bool NVoice::TestIsPlaying() {
    InterruptLock lock;
    if (m_bUsed == 0) return false;
    if (m_bValid == 0) {
        m_bUsed = 0;
        return false;
    }
    // A paused voice is stopped on the platform too, so it must be answered here, before the state
    // test would take it for ended and free it.
    if (m_bPaused != 0 || InFirstFrames()) return true;
    return TestAndModifyPlayingState();
}

bool NVoice::TestAndModifyPlayingState() {
    InterruptLock lock;
    // The platform stops a one-shot sample by itself at its end. This is where that is noticed and
    // the voices and the slot are given up.
    if (m_pVoice[0] == nullptr || AXGetVoiceState(m_pVoice[0]) == AX_PB_STATE_STOP) {
        m_bUsed = 0;
        FreePlatformVoices();
        m_bValid = 0;
    }
    if (m_bUsed == 0) return false;
    return !(m_pOwner != nullptr && m_lState == STATE_STOPPED);
}

// The voice passed in is already lost, so it is only forgotten, while its stereo partner is freed
// here. m_bUsed stays set until TestIsPlaying or SetParam sees the cleared m_bValid.
bool NVoice::InvalidateVoice(AXVPB* voice) {
    InterruptLock lock;
    if (voice == nullptr || (voice != m_pVoice[0] && voice != m_pVoice[1])) return false;
    if (voice == m_pVoice[0]) {
        m_bValid = 0;
        m_pVoice[0] = nullptr;
        if (m_pVoice[1] != nullptr) {
            AXFreeVoice(m_pVoice[1]);
            m_pVoice[1] = nullptr;
        }
    } else {
        m_pVoice[1] = nullptr;
        if (m_bValid != 0 && m_pVoice[0] != nullptr) AXFreeVoice(m_pVoice[0]);
        m_bValid = 0;
        m_pVoice[0] = nullptr;
    }
    return true;
}

void NVoice::SetParam(_tdeChannel channel) {
    InterruptLock lock;
    AXPBMIX mix{};
    bool stereo = SND_IsOutputStereo();
    if (stereo && channel == SND_CHANNEL_LEFT) {
        mix.vL = 0x7FFF;
    } else if (stereo && channel == SND_CHANNEL_RIGHT) {
        mix.vR = 0x7FFF;
    } else {
        // Half volume on both sides, so a channel sent to left and right adds up to about the same
        // level as one sent to a single side.
        mix.vL = mix.vR = 0x3FFF;
    }
    for (AXVPB* v : m_pVoice) {
        if (v != nullptr) AXSetVoiceMix(v, &mix);
    }
}

void NVoice::SetPriority(uint32_t priority) {
    if (m_pVoice[0] != nullptr) AXSetVoicePriority(m_pVoice[0], priority);
}

void NVoice::SetSrcType(uint32_t type) {
    for (AXVPB* v : m_pVoice) {
        if (v != nullptr) AXSetVoiceSrcType(v, type);
    }
}

void NVoice::SetAddress(uint32_t start, uint32_t end, void* raw) {
    m_ulStartAddress = start;
    m_ulEndAddress = end;
    m_pRaw = raw;
}

uint32_t NVoice::GetCurrentAddress() const {
    InterruptLock lock;  // the audio interrupt may take the platform voice away
    // Doubling turns a 16-bit word address into bytes, which suits ring voices. A sample's address
    // counts nibbles, so GetPosHW reads the platform value directly.
    return m_pVoice[0] != nullptr ? AXGetVoiceCurrentAddr(m_pVoice[0]) * 2 : 0;
}

uint32_t NVoice::GetCurrentPosInBuffer() const {
    uint32_t current = GetCurrentAddress();
    return current >= m_ulStartAddress ? current - m_ulStartAddress : 0;
}

// The ring counts interleaved bytes; the platform reads each channel's half,
// so its offset in the left half counts once per channel.
uint64_t NVoice::GetConsumedSize() const {
    uint32_t channels = m_bStereo != 0 ? 2 : 1;
    uint32_t offset = GetCurrentPosInBuffer() * channels;
    uint32_t ring = channels * kHalfRing;
    if (offset != m_ulLastReadOffset) {
        // A smaller offset means the reader wrapped: from 16000 to 384 in a ring of 16384 is 768
        // bytes. This has to be called at least once per turn of the ring, since a full turn in
        // between cannot be seen.
        m_ullConsumed += offset > m_ulLastReadOffset ? offset - m_ulLastReadOffset : offset + ring - m_ulLastReadOffset;
        m_ulLastReadOffset = offset;
    }
    return m_ullConsumed;
}

float NVoice::GetPosHW() const {
    if (m_lState == STATE_STOPPED) return -2.0f;
    if (m_bValid == 0 || m_pVoice[0] == nullptr || m_pSample == nullptr || m_pSample->ulSampleRate == 0) return -1.0f;
    uint32_t current = AXGetVoiceCurrentAddr(m_pVoice[0]);
    // Returns -2 for a stopped voice or an address before the data, and -1 when there is no voice,
    // sample or rate to work from.
    if (current < m_ulFirstNibble[0]) return -2.0f;
    // A frame of 16 nibbles holds 14 samples, hence 7/8. At 32000 Hz, 64000 nibbles are 56000
    // samples, or 1.75 seconds.
    return static_cast<float>(current - m_ulFirstNibble[0]) * 7.0f / 8.0f / static_cast<float>(m_pSample->ulSampleRate);
}

bool NVoice::InitSpec(uint32_t channels) {
    if (!m_Spec.SetNbChannels(channels)) return false;
    // Takes the address set by SetAddress, which therefore has to be called first.
    m_Spec.SetStartAddress(m_ulStartAddress);
    SetSilenceProvider(SharedSilence());
    return SetAudioBufferSpec(&m_Spec);
}

uint32_t NVoice::GetWiimoteSpeakerFlags(const SND_tdstHwVoiceParam& param) {
    // Cleared on entry, so a voice leaves the remote speakers when a later call finds none.
    // SetVolPanPitch reads this flag, so this method must run before it.
    m_bRemoteSpeaker = 0;
    if (SND_g_pfnGetWiimoteSpeakerFlags == nullptr || m_pSample == nullptr || m_pSample->bWiimoteSpeaker == 0) return 0;
    // An object type without a record has no callback: no speakers.
    uint32_t flags = 0;
    if (!SND_g_pfnGetWiimoteSpeakerFlags(param.ulObjectType, param.aulIds[0], param.aulIds[2], param.aulIds[4], &flags))
        return 0;
    m_bRemoteSpeaker = 1;
    return flags;
}

void NVoice::SetVolPanPitch(const SND_tdstHwVoiceParam& param, AXPBMIX& mix, AXPBRMTMIX& remote, AXPBSRC& src,
                            uint32_t speakerFlags, uint32_t frequency) {
    InterruptLock lock;
    bool send = m_pSample != nullptr && m_pSample->bSend != 0;
    SndReal leftdB = param.rVolumeLeft, rightdB = param.rVolumeRight;
    // The pan split only ever lowers one side and leaves the other at the
    // volume, so the louder side is what both sides get at the centre.
    if (m_bStereo != 0 && m_pSample != nullptr && m_pSample->bStereoPan == 0) leftdB = rightdB = std::max(leftdB, rightdB);
    mix = AXPBMIX{};
    int32_t left = SND_fn_lConvertDb2LinearVolume(leftdB, 16);
    int32_t right = SND_fn_lConvertDb2LinearVolume(rightdB, 16);
    if (!SND_IsOutputStereo()) left = right = (left + right) / 2;
    int32_t auxCL = 0, surround = 0;
    if (param.lPositionFormat == 1) {
        // Front/back moves part of each side to the rear sends. With s at 32, a left of 1000
        // becomes 750 in front and 250 in surround. The cap of 128 keeps the front share from
        // going negative.
        int32_t s = std::min<int32_t>(param.ucFrontBack, 128);
        auxCL = (s * right) >> 7;
        surround = (s * left) >> 7;
        right = ((128 - s) * right) >> 7;
        left = ((128 - s) * left) >> 7;
    }
    mix.vL = static_cast<uint16_t>(left);
    mix.vR = static_cast<uint16_t>(right);
    mix.vS = static_cast<uint16_t>(surround);
    mix.vAuxCL = static_cast<uint16_t>(auxCL);
    if (send) {
        mix.vAuxAL = mix.vL;
        mix.vAuxAR = mix.vR;
        mix.vAuxBS = mix.vAuxCL;
        mix.vAuxAS = mix.vS;
    }
    if (m_bRemoteSpeaker != 0 && m_pVoice[0] != nullptr) {
        AXSetVoiceRmtOn(m_pVoice[0], 1);
        remote = AXPBRMTMIX{};
        // The volume is taken before the main mix is blanked. Bit r of the flags selects remote r,
        // so flags of 5 feed remotes 0 and 2.
        uint16_t v = mix.vL;
        mix = AXPBMIX{};  // heard only on the remotes
        uint16_t* main[4] = {&remote.vMain0, &remote.vMain1, &remote.vMain2, &remote.vMain3};
        uint16_t* aux[4] = {&remote.vAux0, &remote.vAux1, &remote.vAux2, &remote.vAux3};
        for (uint32_t r = 0; r < 4; ++r) {
            if ((speakerFlags & (1u << r)) != 0) *main[r] = *aux[r] = v;
        }
    }
    uint32_t ratio;
    if (m_pSample != nullptr && m_ulEndAddress == 0) {
        ratio = static_cast<uint32_t>(SND_fn_rMulRealRealSnd(param.rPitch, static_cast<SndReal>(frequency)));
    } else {
        double r = static_cast<double>(param.rPitch) * frequency / 32000.0;
        // Bounded before the cast, because converting a double outside the range of uint32_t is
        // undefined.
        ratio = r <= 0 ? 0 : static_cast<uint32_t>(std::min(r, 4294967295.0));
    }
    // The ratio is 16.16 fixed point, so the limits are 1/512 and 4. A value of 0x18000 splits
    // into 1 and 0x8000, a ratio of 1.5.
    ratio = std::clamp(ratio, kMinRatio, kMaxRatio);
    src = AXPBSRC{};
    src.ratioHi = static_cast<uint16_t>(ratio >> 16);
    src.ratioLo = static_cast<uint16_t>(ratio);
}

// Each channel of a stereo pair keeps its own main volume; both keep the
// sends to auxiliary A.
static void PushMixes(AXVPB* const voice[2], const AXPBMIX& mix) {
    if (voice[1] == nullptr) {
        AXSetVoiceMix(voice[0], &mix);
        return;
    }
    AXPBMIX first = mix, second = mix;
    first.vR = first.vS = first.vAuxBL = first.vAuxBR = first.vAuxBS = first.vAuxCL = 0;
    second.vL = second.vS = second.vAuxBL = second.vAuxBR = second.vAuxBS = second.vAuxCL = 0;
    AXSetVoiceMix(voice[0], &first);
    AXSetVoiceMix(voice[1], &second);
}

bool NVoice::Play(const SND_tdstHwSample* sample, const SND_tdstHwVoiceParam& param) {
    InterruptLock lock;
    if (!Create(cbVoiceDestroyed, sample)) return false;
    // Forced because Create has just set the stored obstruction to 0, and an equal value would
    // otherwise return before the filter is switched on.
    ApplyObstruction(param.fObstruction, true);
    uint32_t flags = GetWiimoteSpeakerFlags(param);
    AXPBMIX mix;
    AXPBRMTMIX remote{};
    AXPBSRC src;
    SetVolPanPitch(param, mix, remote, src, flags,
                   sample != nullptr ? static_cast<uint32_t>(sample->rPitchBaseRatio) : 0);
    for (AXVPB* v : m_pVoice) {
        if (v != nullptr) AXSetVoiceSrc(v, &src);
    }
    AXSetVoiceRmtMix(m_pVoice[0], &remote);
    PushMixes(m_pVoice, mix);
    return StartVoice();
}

bool NVoice::SetParam(const SND_tdstHwVoiceParam& param, uint32_t frequency) {
    InterruptLock lock;
    if (m_bUsed == 0) return false;
    if (m_bValid == 0) {
        m_bUsed = 0;
        return false;
    }
    // A paused or just started voice skips the platform state test, which could take it for ended.
    // It still gets the new obstruction, but rate and mix wait for a later call.
    bool settled = m_bPaused == 0 && !InFirstFrames();
    bool result = settled ? TestAndModifyPlayingState() : true;
    if (!result) return false;
    ApplyObstruction(param.fObstruction, false);
    if (!settled || m_pVoice[0] == nullptr) return true;
    SND_tdstHwVoiceParam p = param;
    // Any format other than 1 skips the front/back split, so a stereo pair stays in front.
    if (m_bStereo != 0) p.lPositionFormat = 0;
    if (frequency == 0 && m_pSample != nullptr) frequency = static_cast<uint32_t>(m_pSample->rPitchBaseRatio);
    AXPBMIX mix;
    AXPBRMTMIX remote{};
    AXPBSRC src;
    SetVolPanPitch(p, mix, remote, src, GetWiimoteSpeakerFlags(p), frequency);
    float ratio = static_cast<float>(src.ratioHi) + static_cast<float>(src.ratioLo) / 65535.0f;
    for (AXVPB* v : m_pVoice) {
        if (v != nullptr) AXSetVoiceSrcRatio(v, ratio);
    }
    AXSetVoiceRmtMix(m_pVoice[0], &remote);
    PushMixes(m_pVoice, mix);
    return true;
}

void NVoice::ApplyObstruction(float obstruction, bool force) {
    InterruptLock lock;
    if (!force && obstruction == m_fObstruction) return;
    m_fObstruction = obstruction;
    // Obstruction 0 gives 16000 Hz and 0.5 already about 1071. Full obstruction would give 0, so
    // the value passed on has a floor of 3.
    float cutoff = 16000.0f * (1.0f - std::pow(std::clamp(obstruction, 0.0f, 1.0f), 0.1f));
    for (AXVPB* v : m_pVoice) {
        if (v == nullptr) continue;
        uint16_t a0, b0;
        AXGetLpfCoefs(static_cast<uint16_t>(std::max(static_cast<int32_t>(cutoff), 3)), &a0, &b0);
        // The first call installs the whole filter, which also clears its history. Later calls
        // change just the coefficients, so the sound carries on without a restart of the filter.
        if (m_bLowPassOn != 0) {
            AXSetVoiceLpfCoefs(v, a0, b0);
        } else {
            AXPBLPF lpf{AX_PB_LPF_ON, 0, a0, b0};
            AXSetVoiceLpf(v, &lpf);
        }
    }
    if (m_pVoice[0] != nullptr) m_bLowPassOn = 1;
}

// --- the sample layer ------------------------------------------------------------------

NVoice* SND_fn_pGetSampleVoice(int32_t index) {
    if (snd_output::g_stVoicesArray == nullptr || index < 0 || index >= SND_C_NbSampleVoices) return nullptr;
    return &snd_output::g_stVoicesArray[index];
}

int32_t lGetNextAvailableVoiceIndex() {
    for (int32_t i = 0; i < SND_C_NbSampleVoices; ++i) {
        // The lowest free slot wins, and -1 means that none is free.
        NVoice* v = SND_fn_pGetSampleVoice(i);
        if (v != nullptr && !v->IsInUsedByManager()) return i;
    }
    return -1;
}

int32_t SND_fn_lPlaySample(const SND_tdstHwSample* sample, const SND_tdstHwVoiceParam& param) {
    int32_t index = lGetNextAvailableVoiceIndex();
    if (index < 0) return -1;
    return SND_fn_pGetSampleVoice(index)->Play(sample, param) ? index : -1;
}

bool SND_fn_bTestIsPlayingSample(int32_t index) {
    NVoice* v = SND_fn_pGetSampleVoice(index);
    if (v == nullptr) return false;
    // A voice with an owner is asked through IsPlaying; one without is tested against the
    // platform, which may also release it.
    return v->GetOwner() != nullptr ? v->IsPlaying() : v->TestIsPlaying();
}

bool SND_fn_bSetParamSample(int32_t index, const SND_tdstHwVoiceParam& param) {
    // The test comes first because it releases a sound that has ended. Frequency 0 makes SetParam
    // use the sample's own base ratio.
    if (!SND_fn_bTestIsPlayingSample(index)) return false;
    return SND_fn_pGetSampleVoice(index)->SetParam(param, 0);
}

void SND_fn_vStopSample(int32_t index) {
    if (NVoice* v = SND_fn_pGetSampleVoice(index)) v->StopVoice();
}
void SND_fn_vPauseSample(int32_t index) {
    if (NVoice* v = SND_fn_pGetSampleVoice(index)) v->Pause();
}
void SND_fn_vResumeSample(int32_t index) {
    if (NVoice* v = SND_fn_pGetSampleVoice(index)) v->Resume();
}
float SND_fn_fGetPosSample(int32_t index) {
    NVoice* v = SND_fn_pGetSampleVoice(index);
    return v != nullptr ? v->GetPosHW() : -1.0f;
}

void cbVoiceDestroyed(void* voice) {
    for (int32_t i = 0; i < SND_C_NbSampleVoices; ++i) {
        NVoice* v = SND_fn_pGetSampleVoice(i);
        // The callback receives only the platform voice, so the slots are searched for the one
        // holding it. The search ends at the first match; a voice that no slot holds is ignored.
        if (v != nullptr && v->InvalidateVoice(static_cast<AXVPB*>(voice))) return;
    }
}
