// The console's renderer. The software mix is pulled on the output stream
// thread under the tool lock; every other call comes from the thread that
// drives the sound engine under the same lock. Platform voices change with
// interrupts disabled, since their drop callbacks run in the audio interrupt.
#include "sound/dsp/snd_udi.h"

#include <cstring>

#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "platform/sc/sc.h"
#include "sound/base/snd_atomic.h"
#include "sound/base/snd_blockmem.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_output.h"
#include "sound/dsp/snd_output_local.h"
#include "sound/dsp/snd_ring.h"

// The hooks start out null. HwParamOf and GetDataRenderer test theirs before each call, so either
// may stay unset.
SND_tdstRendererHooks SND_g_RendererHooks = {};

namespace {

// The values match the cases in the mode switches below. Value 2 has no constant, and those
// switches refuse it.
constexpr _SND_tdeAudioMode kMono = static_cast<_SND_tdeAudioMode>(0);
constexpr _SND_tdeAudioMode kStereo = static_cast<_SND_tdeAudioMode>(1);
constexpr _SND_tdeAudioMode kSurround = static_cast<_SND_tdeAudioMode>(3);
// A frame is one header byte and seven bytes of 4-bit samples, which makes 14 samples in 8 bytes.
constexpr uint32_t kAdpcmFrameBytes = 8;
constexpr uint32_t kAdpcmFrameSamples = 14;

using InterruptLock = SND_InterruptLock;

// A handle is a voice index cast to a pointer, not an address. Voice 0 is therefore a null handle,
// so a null test cannot tell whether a handle is valid; failures are the negative values -1 and
// -2.
int32_t IndexOf(const void* handle) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(handle)); }
void* HandleOf(int32_t index) { return reinterpret_cast<void*>(static_cast<intptr_t>(index)); }

// Starts from the defaults and lets the hook fill in what it knows. The position format is written
// last, so the renderer's choice stands whatever the hook stored.
SND_tdstHwVoiceParam HwParamOf(const _SoundParam* param, _tdePositionFormat format) {
    SND_tdstHwVoiceParam out = SND_fn_stDefaultHwParam();
    if (param != nullptr && SND_g_RendererHooks.ToHwParam != nullptr)
        SND_g_RendererHooks.ToHwParam(param, static_cast<uint32_t>(format), &out);
    out.lPositionFormat = static_cast<int32_t>(format);
    return out;
}

// Builds the value byte by byte from big-endian data, so the source needs no alignment.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The nibble offset of sample s from a channel's first nibble: two header
// nibbles, then 14 sample nibbles, per frame.
uint32_t NibbleOf(uint32_t sample) {
    // Sample 0 is at nibble 2 and sample 13 at nibble 15. Sample 14 opens the second frame, past
    // its two header nibbles, at 18.
    return (sample / kAdpcmFrameSamples) * 16 + 2 + sample % kAdpcmFrameSamples;
}

// The alignment given here has to be repeated to FreeBlock.
void* AllocBlock(uint32_t bytes, uint32_t alignment) {
    return VuskExt::Memory::Alloc(bytes, alignment, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}
void FreeBlock(void* block, uint32_t alignment) {
    if (block != nullptr)
        VuskExt::Memory::Free(block, alignment, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

}  // namespace

SND_tdstHwVoiceParam SND_fn_stDefaultHwParam() {
    SND_tdstHwVoiceParam p{};
    // 1.0 in 16.16, which leaves the pitch unchanged; the other fields stay zero.
    p.rPitch = SndReal{0x10000};
    return p;
}

// Turns a loaded resource into a record for the platform voices, or refuses it. On success
// sample->apChannel points into the caller's channels array, so the caller must keep that array
// alive or repoint the entries, as PlayHwSample does.
bool SND_fn_bMakeHwSample(const _tdstBlockResourceMem& resource, SND_tdstHwSample* sample,
                          SND_tdstAdpcmChannel channels[2]) {
    if (resource.ulKind != SND_RESOURCE_SAMPLE) return false;
    const SND_tdstSampleMem& s = resource.stSample;
    if (s.ulSoftware != 0 || s.ulZip != SND_ZIP_CONSOLE_ADPCM || s.ulChannels == 0 || s.ulChannels > 2 ||
        s.ulAdpcmOffset == SND_C_NoOffset)
        return false;
    // A looped sample is its first part followed by the loop part. With 1400 and 2800 samples the
    // total is 4200, or 300 frames and 2400 bytes per channel, so a stereo sample has a size of
    // 4800.
    const uint32_t total = s.ulFirstSamples + (s.ulLoop != 0 ? s.ulLoopSamples : 0);
    const uint32_t size = s.ulChannels * (total / kAdpcmFrameSamples) * kAdpcmFrameBytes;
    // Less than one whole frame is refused, which also keeps total - 1 below from wrapping at
    // zero.
    if (total < kAdpcmFrameSamples || !s.hData.IsValid()) return false;
    // The data object holds the bytes the record counts; a record asking for
    // more is refused rather than read past its data.
    if (size > s.ulTotalBytes) return false;
    const auto* data = reinterpret_cast<const uint8_t*>(s.hData.GetNativePtr());
    if (data == nullptr) return false;
    *sample = SND_tdstHwSample{};
    sample->ulNbChannels = s.ulChannels;
    sample->ulSampleRate = s.ulSampleRate;
    sample->bLoop = s.ulLoop;
    sample->bSend = s.ulSend;
    sample->bStereoPan = s.ulStereoPan;
    sample->bWiimoteSpeaker = s.ulSpeaker != SND_C_SpeakerNone && s.ulSpeaker != 0 ? 1 : 0;
    // The sample's rate against 32000 Hz in 16.16: 48000 gives 98304, that is 1.5. The product is
    // taken in double because 65536 times such a rate does not fit in 32 bits.
    sample->rPitchBaseRatio =
        SndReal{static_cast<int32_t>(65536.0 * static_cast<double>(s.ulSampleRate) / 32000.0)};
    sample->ulDataPhysical = AXHostPhysical(data);
    sample->ulDataSize = size;
    for (uint32_t c = 0; c < s.ulChannels; ++c) {
        // Each channel has its own record, one after the other. The reads below cover its bytes 0
        // to 45: eight coefficient pairs, then gain, the starting decoder state and the state to
        // restore at the loop.
        const uint8_t* r = resource.Data() + s.ulAdpcmOffset + c * SND_C_ConsoleAdpcmRecordBytes;
        SND_tdstAdpcmChannel& ch = channels[c];
        ch = SND_tdstAdpcmChannel{};
        for (uint32_t i = 0; i < 8; ++i) {
            ch.stAdpcm.a[i][0] = Be16(r + 4 * i);
            ch.stAdpcm.a[i][1] = Be16(r + 4 * i + 2);
        }
        ch.stAdpcm.gain = Be16(r + 32);
        ch.stAdpcm.pred_scale = Be16(r + 34);
        ch.stAdpcm.yn1 = Be16(r + 36);
        ch.stAdpcm.yn2 = Be16(r + 38);
        ch.stLoop.loop_pred_scale = Be16(r + 40);
        ch.stLoop.loop_yn1 = Be16(r + 42);
        ch.stLoop.loop_yn2 = Be16(r + 44);
        // Both offsets are counted from the channel's own first nibble. With 1400 first samples
        // and 2800 loop samples, the loop starts at nibble 1602 and the end is 4799, the last
        // nibble of the channel's 2400 bytes.
        ch.ulLoopStart = NibbleOf(s.ulLoop != 0 ? s.ulFirstSamples : 0);
        ch.ulEndOffset = NibbleOf(total - 1);
        sample->apChannel[c] = &ch;
    }
    return true;
}

// --- construction ---------------------------------------------------------------------

DUdi::DUdi() {
    // A failed allocation is not reported from here; GetData writes silence while m_pMix is null.
    m_pMix = static_cast<int16_t*>(AllocBlock(SND_C_RendererMixBytes, 0));
    m_pZeroLoop = static_cast<uint8_t*>(AllocBlock(SND_C_ZeroLoopBytes, 0));
    if (m_pZeroLoop != nullptr) {
        std::memset(m_pZeroLoop, 0, SND_C_ZeroLoopClearedBytes);
        // The audio hardware reads main memory, so the zeros have to leave the data cache.
        DCFlushRange(m_pZeroLoop, SND_C_ZeroLoopClearedBytes);
    }
    (void)SetHardwareAudioMode(SCGetSoundMode() == SC_SOUND_MODE_SURROUND ? kSurround : kStereo);
    (void)m_StreamVoices.Reserve(GetMaxAudibleVoices());
}

DUdi::~DUdi() {
    SND_fn_vSetEffectSample(0xFFFFFFFFu);
    FreeBlock(m_pZeroLoop, 0);
    FreeBlock(m_pMix, 0);
    m_pZeroLoop = nullptr;
    m_pMix = nullptr;
    VuskExt::Memory::Delete(snd_output::g_pSilenceProvider);
    snd_output::g_pSilenceProvider = nullptr;
    // In Destroy_DUdi the list is already empty at this point, since StopStreamTools has run
    // before the destructor.
    m_StreamVoices.Clear();
}

// Works from the end of the list until it is empty. Stop takes a handle, so the index has to be
// found again by comparing the voice's first consumer with each sample voice.
void DUdi::StopStreamTools() {
    while (m_StreamVoices.Size() != 0) {
        Voice* voice = m_StreamVoices[m_StreamVoices.Size() - 1];
        SndVorn::SacVector<AudioConsumer*>& consumers = voice->GetContainedVoices();
        int32_t index = -1;
        for (int32_t i = 0; i < SND_C_NbSampleVoices && consumers.Size() != 0; ++i) {
            if (SND_fn_pGetSampleVoice(i) == consumers[0]) index = i;
        }
        // No sample voice plays this one, so there is no handle to stop it by; it is taken off the
        // list and deleted here.
        if (index < 0) {
            m_StreamVoices.PopBack();
            VuskExt::Memory::Delete(voice);
            continue;
        }
        void* handle = HandleOf(index);
        // Stop takes the voice off m_StreamVoices through the sample voice's owner. The loop
        // relies on that to move on.
        Stop(&handle);
    }
}

// --- modes and capabilities -------------------------------------------------------

bool DUdi::SetHardwareAudioMode(_SND_tdeAudioMode mode) {
    if (!CAudioRenderer::SetHardwareAudioMode(mode)) return false;
    switch (static_cast<int32_t>(mode)) {
        case 3:
            AXSetMode(AX_MODE_DPL2);
            return SetSoftwareAudioMode(kSurround);
        case 1:
            AXSetMode(AX_MODE_STEREO);
            return SetSoftwareAudioMode(kStereo);
        case 0: return SetSoftwareAudioMode(kStereo);
        default: return false;
    }
}

// The console's own sound setting decides: set to mono it admits only mode 0, otherwise only modes
// 1 and 3.
bool DUdi::IsHardwareAudioModeSupported(_SND_tdeAudioMode mode) const {
    const bool mono = SCGetSoundMode() == SC_SOUND_MODE_MONO;
    switch (static_cast<int32_t>(mode)) {
        case 0: return mono;
        case 1:
        case 3: return !mono;
        default: return false;
    }
}

float DUdi::GetSpeakerBusAngle(_tdeSpeaker speaker) const {
    switch (static_cast<int32_t>(speaker)) {
        case 1:
        case 2: return 2.0f;
        case 3:
        case 4: return 5.0f;
        default: return 0.0f;
    }
}

uint32_t DUdi::GetNbRequiredHardwareVoices(uint32_t channels, _SND_tdeTypeZip zip) const {
    const auto z = static_cast<int32_t>(zip);
    // These types cost one voice whatever their channel count. Of the rest, console ADPCM costs
    // one per channel, so 2 for stereo, and any other type gives 0.
    if (z >= 1 && z <= 4) return 1;
    return z == static_cast<int32_t>(SND_ZIP_CONSOLE_ADPCM) ? channels : 0;
}

// Follows the software mode, which SetHardwareAudioMode keeps in step. HwParamOf stores the result
// in each voice's parameters.
_tdePositionFormat DUdi::GetPositionFormatForRenderer() const {
    return static_cast<_tdePositionFormat>(GetSoftwareAudioMode() == kSurround ? 1 : 0);
}

bool DUdi::PostInitEngineConf() {
    m_stHwModuleInfo.ulMaxVoices = GetMaxAudibleVoices();
    return true;
}

// --- resources ----------------------------------------------------------------------

bool DUdi::LoadSampleResource(_tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, char* fileName,
                              char* data) const {
    return SND_fn_bLoadSampleResource(disk, mem, fileName, reinterpret_cast<uint8_t*>(data));
}

void DUdi::UnLoadSampleResource(_tdstBlockResourceMem* mem) {
    // Clearing the offset before the base class unloads makes SND_fn_bMakeHwSample refuse the
    // record from then on.
    if (mem != nullptr && mem->ulKind == SND_RESOURCE_SAMPLE && mem->stSample.ulSoftware == 0)
        mem->stSample.ulAdpcmOffset = SND_C_NoOffset;
    CAudioRenderer::UnLoadSampleResource(mem);
}

// --- the software mix -----------------------------------------------------------------

void DUdi::GetData(int16_t* out, uint32_t frames) {
    // The output is planar while the mix is interleaved: for 96 frames, left fills out[0] to
    // out[95] and right fills out[96] to out[191].
    const size_t half = frames;
    // A stereo frame of 16-bit samples takes 4 bytes, hence the division. A request too large for
    // the mix block gets silence rather than a part of it.
    if (m_pChild == nullptr || m_pMix == nullptr || frames > SND_C_RendererMixBytes / 4) {
        std::memset(out, 0, 2 * half * sizeof(int16_t));
        return;
    }
    _SND_tdstToolBufferSample request{frames, m_pMix};
    uint32_t count = 0;
    const int32_t result = m_pChild->GetDataSample(&request, &count, this);
    switch (result) {
        case SND_TOOL_DATA:
        case SND_TOOL_END:
        case SND_TOOL_END_SOON:
        case SND_TOOL_STARVING: {
            // Keeps a child that reports too many frames from overrunning out, and the
            // subtractions below from wrapping.
            if (count > frames) count = frames;
            // The child may point the request at a block of its own instead of filling m_pMix, so
            // the pointer is read back after the pull.
            const int16_t* mix = request.pSamples != nullptr ? request.pSamples : m_pMix;
            for (uint32_t i = 0; i < count; ++i) {
                out[i] = mix[2 * i];
                out[half + i] = mix[2 * i + 1];
            }
            // A short answer, as from a starving or ending child, is completed with silence in
            // both halves.
            std::memset(out + count, 0, (frames - count) * sizeof(int16_t));
            std::memset(out + half + count, 0, (frames - count) * sizeof(int16_t));
            break;
        }
        default:
            // Paused, done, silence, and an error too: an error that left the
            // block as it was would replay the previous one.
            std::memset(out, 0, 2 * half * sizeof(int16_t));
            break;
    }
}

// One output pass: the mix, then the stream voices, then the theme callbacks. All three run inside
// a single hold of the tool lock, so a callback is called with the lock taken.
void DUdi::GetDataRenderer(int16_t* out, uint32_t frames) {
    EnterCriticalSectionTool_();
    GetData(out, frames);
    ProcessVoices();
    if (SND_g_RendererHooks.SendThemeCallbacks != nullptr) SND_g_RendererHooks.SendThemeCallbacks();
    QuitCriticalSectionTool_();
}

void DUdi::ProcessVoices() {
    // Interrupts stay off for the whole walk, so a drop callback cannot change a voice between the
    // playing test and its update.
    InterruptLock lock;
    for (Voice* voice : m_StreamVoices) {
        if (voice->IsPlaying()) voice->Update();
    }
}

// --- hardware stream tools --------------------------------------------------------------

void* DUdi::GetNewHardwareStreamTool(CTool* tool, _tdstBlockResourceMem*, int32_t, int32_t, const _SoundParam&,
                                     const VUSKFXCHAININFO&) {
    const int32_t index = lGetNextAvailableVoiceIndex();
    // -1 means that no voice is free; -2 means that the tool or its format was refused, or that a
    // later step of the set-up failed.
    if (index < 0) return HandleOf(-1);
    if (tool == nullptr) return HandleOf(-2);
    _SND_tdstToolFormat format;
    tool->GetOutputFormat(format);
    if (!IsInputFormatValidHardwareStreamTool(format)) return HandleOf(-2);
    NVoice* nvoice = SND_fn_pGetSampleVoice(index);
    AllocHWStreamToolBuffer(index, format.ulNbChannels);
    // The voice reads the tool's channels, whatever the resource holds.
    SND_tdstHwSample& sample = m_aStreamSample[index];
    // Clears what an earlier stream on this index left behind. The record is a member because the
    // voice goes on reading it after this call returns.
    sample = SND_tdstHwSample{};
    sample.ulNbChannels = format.ulNbChannels;
    sample.ulSampleRate = format.ulSampleRate;
    // An end address still at 0 after AllocHWStreamToolBuffer stops the set-up before Create is
    // tried.
    if (nvoice->GetEndAddress() == 0 || !nvoice->Create(cbVoiceDestroyed, &sample)) {
        nvoice->Destroy();
        return HandleOf(-2);
    }
    nvoice->SetSrcType(AX_SRC_TYPE_LINEAR);
    nvoice->SetFreq(format.ulSampleRate);
    Voice* voice = VuskExt::Memory::New<Voice>(tool);
    // The steps run left to right and stop at the first failure. Joining the list comes last, so a
    // failed set-up leaves no entry for ProcessVoices to find.
    if (!nvoice->InitSpec(format.ulNbChannels) || voice == nullptr || !voice->AddConsumer(nvoice) ||
        !m_StreamVoices.PushBack(voice)) {
        VuskExt::Memory::Delete(voice);
        nvoice->Reset();
        nvoice->StopVoice();
        nvoice->Destroy();
        return HandleOf(-2);
    }
    return HandleOf(index);
}

bool DUdi::SetParamHardwareStreamTool(void* streamTool, _SoundParam* param, const VUSKFXCHAININFO&) {
    NVoice* nvoice = SND_fn_pGetSampleVoice(IndexOf(streamTool));
    if (nvoice == nullptr) return false;
    SND_tdstHwVoiceParam p = HwParamOf(param, GetPositionFormatForRenderer());
    // The voice keeps its current frequency. If it refuses the parameters the whole stream tool is
    // stopped, so after false the caller must not use the handle again.
    if (nvoice->SetParam(p, nvoice->GetFreq())) return true;
    void* handle = streamTool;
    Stop(&handle);
    return false;
}

void DUdi::UpdateResHardwareStreamTool(void* streamTool, _tdstBlockResourceMem*) const {
    // The voice reads the tool's own record; a new resource changes nothing
    // the platform plays.
    (void)streamTool;
}

// --- sample voices ----------------------------------------------------------------------

int32_t DUdi::PlayHwSample(const _tdstBlockResourceMem& resource, const SND_tdstHwVoiceParam& param) {
    const int32_t index = lGetNextAvailableVoiceIndex();
    if (index < 0) return -1;
    SND_tdstHwSample sample;
    SND_tdstAdpcmChannel channels[2];
    // Built in locals first, so a refused resource leaves the stored records of this index
    // untouched.
    if (!SND_fn_bMakeHwSample(resource, &sample, channels)) return -1;
    // The voice reads the records for as long as it plays.
    m_aAdpcm[index][0] = channels[0];
    m_aAdpcm[index][1] = channels[1];
    // The pointers still lead to the local channels array, which ends with this call; they are
    // moved to the stored copies before the voice sees the record.
    sample.apChannel[0] = &m_aAdpcm[index][0];
    sample.apChannel[1] = sample.ulNbChannels == 2 ? &m_aAdpcm[index][1] : nullptr;
    m_aHwSample[index] = sample;
    return SND_fn_pGetSampleVoice(index)->Play(&m_aHwSample[index], param) ? index : -1;
}

void* DUdi::Play(const SndResourceRef& resource, _SoundParam* param, int32_t, int32_t, const VUSKFXCHAININFO&) {
    // Held until the voice has been started, because the resource's record and data pointer are
    // read along the way.
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = resource.GetNativePtr();
    if (mem == nullptr) return HandleOf(-1);
    SND_tdstHwVoiceParam p = HwParamOf(param, GetPositionFormatForRenderer());
    return HandleOf(PlayHwSample(*mem, p));
}

bool DUdi::SetParam(void* voice, _SoundParam* param, const VUSKFXCHAININFO&) {
    SND_tdstHwVoiceParam p = HwParamOf(param, GetPositionFormatForRenderer());
    return SND_fn_bSetParamSample(IndexOf(voice), p);
}

// Serves both kinds of voice. A sample voice with an owner belongs to a stream tool, whose Voice
// is removed first; a plain sample goes straight to SND_fn_vStopSample.
void DUdi::Stop(void** handle) {
    if (handle == nullptr) return;
    const int32_t index = IndexOf(*handle);
    NVoice* nvoice = SND_fn_pGetSampleVoice(index);
    if (nvoice == nullptr) return;
    if (Voice* owner = nvoice->GetOwner()) {
        for (uint32_t i = 0; i < m_StreamVoices.Size(); ++i) {
            if (m_StreamVoices[i] == owner) {
                // Off the list before it is deleted, so ProcessVoices never meets a dead voice.
                // Erasing shifts the later entries, hence the break.
                m_StreamVoices.Erase(i);
                break;
            }
        }
        VuskExt::Memory::Delete(owner);
        nvoice->Reset();
    }
    SND_fn_vStopSample(index);
}

void DUdi::Pause(void* voice) const { SND_fn_vPauseSample(IndexOf(voice)); }
void DUdi::Resume(void* voice) { SND_fn_vResumeSample(IndexOf(voice)); }
// Only the pointer to the handle is tested for null; a null handle is voice 0.
bool DUdi::TestIsPlaying(void** voice) { return voice != nullptr && SND_fn_bTestIsPlayingSample(IndexOf(*voice)); }
float DUdi::GetPos(void* voice) const { return SND_fn_fGetPosSample(IndexOf(voice)); }

bool DUdi::MultipleCreateHardwareVoice(int32_t count, const _sHardwareVoiceParam* params, void** voices) {
    InterruptLock lock;
    return CAudioRenderer::MultipleCreateHardwareVoice(count, params, voices);
}
// The base class does the work. With interrupts off around the whole batch, no audio interrupt can
// fall between two voices of a group that should start together; the other batch calls hold the
// lock for the same reason.
bool DUdi::MultiplePlay(int32_t count, void** voices, const _sHardwareVoiceAudioParam* params) {
    InterruptLock lock;
    return CAudioRenderer::MultiplePlay(count, voices, params);
}
void DUdi::MultipleStop(int32_t count, void** voices) {
    InterruptLock lock;
    CAudioRenderer::MultipleStop(count, voices);
}
bool DUdi::MultipleSetParam(int32_t count, void** voices, const _sHardwareVoiceAudioParam* params) {
    InterruptLock lock;
    return CAudioRenderer::MultipleSetParam(count, voices, params);
}
void DUdi::MultiplePause(int32_t count, void** voices) const {
    InterruptLock lock;
    CAudioRenderer::MultiplePause(count, voices);
}
void DUdi::MultipleResume(int32_t count, void** voices) {
    InterruptLock lock;
    CAudioRenderer::MultipleResume(count, voices);
}

// --- creation -----------------------------------------------------------------------------

namespace {
// The output hook is a plain function without a context argument, so PullRenderer finds its
// renderer here. While it is null the output gets silence.
DUdi* g_pOutputRenderer = nullptr;
void PullRenderer(int16_t* out, uint32_t frames) {
    if (g_pOutputRenderer != nullptr) g_pOutputRenderer->GetDataRenderer(out, frames);
    else std::memset(out, 0, 2 * size_t{frames} * sizeof(int16_t));
}
}  // namespace

// Returns 1 on success and 0 on failure, the reverse of the tools' Create functions. After a
// failure *out is null.
int32_t Create_DUdi(CAudioRenderer** out, const _SND_tdstToolFormat& format, _SND_tdstInitStruct* init) {
    if (out == nullptr) return 0;
    *out = nullptr;
    void* storage = VuskExt::Memory::Alloc(sizeof(DUdi), 4, VuskExt::Memory::MEMORY_DEFAULT,
                                           VuskExt::Memory::ALLOCATOR_DEFAULT);
    if (storage == nullptr) return 0;
    auto* renderer = new (storage) DUdi();
    // The object was built with placement new, so it is taken down in two steps, and the free
    // repeats the alignment of 4.
    auto destroy = [&] {
        renderer->~DUdi();
        VuskExt::Memory::Free(storage, 4, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    };
    if (!renderer->SetOutputFormat(format)) {
        destroy();
        return 0;
    }
    // The output stream pulls the renderer from its first pass.
    g_pOutputRenderer = renderer;
    SND_g_OutputHooks.GetDataRenderer = &PullRenderer;
    if (SND_fn_eInitSample(init) != 1) {
        // The hook and the pointer are withdrawn before the object is destroyed, so no later pull
        // reaches a dead renderer.
        SND_g_OutputHooks.GetDataRenderer = nullptr;
        g_pOutputRenderer = nullptr;
        destroy();
        return 0;
    }
    // Starting the mixer puts it back to stereo: the surround mode chosen at
    // construction is set again, or a surround console would never hear it.
    if (renderer->GetHardwareAudioMode() == kSurround) AXSetMode(AX_MODE_DPL2);
    *out = renderer;
    (void)CMemoryManager::InitializeBlockMemoryPool();
    (void)CDataMemoryManager::InitializeDataBlockMemoryPool();
    return 1;
}

void Destroy_DUdi(CAudioRenderer** renderer) {
    if (renderer != nullptr && *renderer != nullptr) {
        // Stream tools still playing go before the voices they play on.
        static_cast<DUdi*>(*renderer)->StopStreamTools();
        SND_fn_vDesInitSample();
        // Cleared ahead of the destructor for the same reason as on the failure path of
        // Create_DUdi.
        SND_g_OutputHooks.GetDataRenderer = nullptr;
        g_pOutputRenderer = nullptr;
        CAudioRenderer* r = *renderer;
        r->~CAudioRenderer();
        VuskExt::Memory::Free(r, 4, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
        *renderer = nullptr;
    }
    // The pools that Create_DUdi sets up last are ended here, after the renderer and its voices
    // are gone.
    CMemoryManager::TerminateBlockMemoryPool();
    CDataMemoryManager::TerminateDataBlockMemoryPool();
}
