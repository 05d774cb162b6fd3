// The one-shot sample and silence paths and the one-shot factory.
#include "sound/playback/snd_oneshot_path.h"

#include "sound/base/snd_atomic.h"
#include "sound/playback/snd_multitrack_path.h"
#include "sound/playback/snd_sound_manager.h"

// Builds and drives the paths that play a single sample or silence. Create_OneShotPath reads the
// resource's kind under the data lock and passes on to that kind's creator; the sample and silence
// creators share SND_CreateOneShot, which fixes the order of the steps and deletes the path on
// failure. A sample path feeds one CSource into one BranchPath and keeps references on the data
// named by its copy of the source format. PreSetResource prepares a change of resource and
// SetResource carries it out under the same branch. A silence path owns a TVirtualSample instead.
_SND_tdstToolSourceFormat SND_fn_stSampleSourceFormat(const SND_tdstSampleMem& s) {
    _SND_tdstToolSourceFormat f{};
    f.ulDataRate = s.ulDataRate;
    // The loop part counts only for a looped sample: 1000 first bytes and 400 loop bytes give 1400
    // with ulLoop set and 1000 without.
    f.ulByteCount = s.ulFirstBytes + (s.ulLoop != 0 ? s.ulLoopBytes : 0);
    if (s.ulStreamed != 0) {
        f.ulStreamed = 1;
        f.hStream = s.hData;
        f.ulStreamingOffset = SND_C_AtomicHeaderBytes;
        // With a preloaded head, hData and hHead name the same data while hStream names the
        // stream. Without one, both stay empty and only the stream is set.
        if (s.ulHead != 0) {
            f.hData = s.hHead;
            f.hHead = s.hHead;
            f.ulHeadSize = s.ulHeadBytes;
        }
    } else {
        f.hData = s.hData;
    }
    return f;
}

uint32_t SND_fn_ulGetResourceMaxNbChannel(const _tdstBlockResourceMem& r) {
    // Other kinds must be turned away first, because stSample is meaningful only in a sample's
    // record.
    if (r.ulKind != SND_RESOURCE_SAMPLE) return 0;
    return r.stSample.ulChannels == 1 || r.stSample.ulChannels == 2 ? r.stSample.ulChannels : 0;
}

int32_t Create_OneShotPath(OneShotPath** out, const _SND_tdstToolSourceFormat& source, _SND_tdstToolFormat* output,
                           const SndResourceRef& resource, _SoundParam* param, const VUSKFXCHAININFO* fx) {
    // Kind and position flag are copied out so that the lock is released before a creator runs;
    // the record pointer is not used after this block.
    uint32_t kind = 0;
    bool positioned = false;
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = resource.GetNativePtr();
        if (mem == nullptr) return -1;
        kind = mem->ulKind;
        // The kind is tested first, so the 3-D question is put to multitrack records only.
        positioned = kind == SND_RESOURCE_MULTITRACK && SND_fn_bIsMultitrack3DResource(*mem);
    }
    switch (kind) {
        case SND_RESOURCE_SAMPLE:
            return OneShotSAMPLEPath::Create_OneShotSAMPLEPath(out, source, output, resource, param, fx);
        case SND_RESOURCE_MULTITRACK:
            return positioned ? Create_OneShotMULTITRACK3DPath(out, source, output, resource, param, fx)
                              : Create_OneShotMULTITRACKPath(out, source, output, resource, param, fx);
        case SND_RESOURCE_SILENCE:
            return OneShotSILENCEPath::Create_OneShotSILENCEPath(out, output, resource, param, fx);
        default: return -1;
    }
}

// The factory steps every one-shot kind shares: the resource must resolve,
// the path takes the output format and the resource, build(path) makes its
// tools, then the parameters, the user effects and the occlusion are applied
// in that order. 0 with the path stored, or -1 with nothing left allocated.
template <class Path, class Build>
int32_t SND_CreateOneShot(OneShotPath** out, const _SND_tdstToolFormat* output, const SndResourceRef& resource,
                          _SoundParam* param, const VUSKFXCHAININFO* fx, Build&& build) {
    {
        // An early test only: the lock ends with this block, so a build that needs the record
        // resolves it again and can still fail.
        VuskDataAutoLock lock;
        if (resource.GetNativePtr() == nullptr) return -1;
    }
    Path* path = SND_NewPath<Path>();
    if (path == nullptr) return -1;
    if (output == nullptr || !path->SetOutputFormat(*output)) {
        SND_DeletePath(path);
        return -1;
    }
    // The qualification is needed because the one-shot classes' two-argument SetResource hides the
    // base's. The call comes before build, which reads the resource back through GetResourceRef.
    path->CPath::SetResource(resource);
    // Deleting the path is enough after a failed build: the destructor gives back the references
    // and tools taken so far.
    if (!build(path)) {
        SND_DeletePath(path);
        return -1;
    }
    // The parameters wait until the tools exist. A sample path without a branch ignores them, so
    // an earlier call would be lost.
    path->SetPublicSndParam(param, 0);
    if (fx != nullptr) path->SetUserEffectParams(*fx, 0);
    if (param != nullptr) path->SetOccObstParams(&param->stOccObst);
    *out = path;
    return 0;
}

// --- the sample path ---------------------------------------------------------------

namespace {
// Visits the non-empty handles without removing duplicates. When hData and hHead are the same data
// it is counted twice, both on taking and on releasing, so the counts balance.
void ForEachDataHandle(const _SND_tdstToolSourceFormat& f, void (*apply)(const SndDataRef&)) {
    const SndDataRef* handles[3] = {&f.hData, &f.hHead, &f.hStream};
    for (const SndDataRef* h : handles) {
        if (*h) apply(*h);
    }
}
}  // namespace

// Overwrites kept without releasing what it held, so a copy in use must go through
// SND_fn_vReleaseSourceFormat first. Copying and referencing share one lock scope, which leaves no
// gap in which the data could be unloaded.
void SND_fn_vTakeSourceFormat(_SND_tdstToolSourceFormat& kept, const _SND_tdstToolSourceFormat& format) {
    VuskDataAutoLock lock;
    kept = format;
    ForEachDataHandle(kept, [](const SndDataRef& h) { h.AddRef(); });
}

void SND_fn_vReleaseSourceFormat(_SND_tdstToolSourceFormat& kept) {
    VuskDataAutoLock lock;
    ForEachDataHandle(kept, [](const SndDataRef& h) { h.ReleaseRef(); });
    // Emptying the copy makes a second release find no handles and change no counts.
    kept = _SND_tdstToolSourceFormat{};
}

void OneShotSAMPLEPath::TakeFormat(const _SND_tdstToolSourceFormat& format) {
    SND_fn_vTakeSourceFormat(m_stSourceFormat, format);
}

void OneShotSAMPLEPath::ReleaseFormat() { SND_fn_vReleaseSourceFormat(m_stSourceFormat); }

OneShotSAMPLEPath::~OneShotSAMPLEPath() {
    ReleaseFormat();
    DestroyPath();
}

// Takes the branch down before the source that is its child, and also drops a source that was
// prepared but never swapped in.
void OneShotSAMPLEPath::DestroyPath() {
    BranchPath::Destroy_BranchPath(&m_pBranch);
    CSource::Destroy_Source(&m_pSource);
    CSource::Destroy_Source(&m_pNextSource);
    m_lChildIndex = -1;
}

int32_t OneShotSAMPLEPath::Create_OneShotSAMPLEPath(OneShotPath** out, const _SND_tdstToolSourceFormat& source,
                                                    const _SND_tdstToolFormat* output, const SndResourceRef& resource,
                                                    _SoundParam* param, const VUSKFXCHAININFO* fx) {
    return SND_CreateOneShot<OneShotSAMPLEPath>(out, output, resource, param, fx, [&](OneShotSAMPLEPath* path) {
        // The format is taken first because CreatePathAudible makes the source from
        // m_stSourceFormat, not from the argument.
        path->TakeFormat(source);
        return path->CreatePathAudible();
    });
}

// Makes whatever is missing and reuses the rest. On creation both source and branch are null and
// get built; after SetResource both exist, so the branch is only updated and the source attached
// again.
bool OneShotSAMPLEPath::CreatePathAudible() {
    const SndResourceRef resource = GetResourceRef();
    const auto fail = [this] {
        BranchPath::Destroy_BranchPath(&m_pBranch);
        CSource::Destroy_Source(&m_pSource);
        m_lChildIndex = -1;
        return false;
    };
    if (m_pSource == nullptr && CSource::Create_Source(&m_pSource, m_stSourceFormat, resource) != 0) return fail();
    _SND_tdstToolFormat in{SND_TOOL_SAMPLE_PCM16, 1, 0, 0};
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = resource.GetNativePtr();
        if (mem == nullptr || mem->ulKind != SND_RESOURCE_SAMPLE) return fail();
        // Gives 0 for a sample that is neither mono nor stereo; the branch is then asked for 0
        // input channels.
        in.ulNbChannels = SND_fn_ulGetResourceMaxNbChannel(*mem);
        in.ulSampleRate = mem->stSample.ulSampleRate;
    }
    if (m_pBranch == nullptr) {
        if (BranchPath::Create_BranchPath(&m_pBranch, in, m_stOutputFormat, 0, resource) != 0) return fail();
    } else if (!m_pBranch->UpdateBranchPath(in, m_stOutputFormat, 0, resource)) {
        return fail();
    }
    // The source has to become child 0, the branch's first. That is why SetResource removes the
    // old child before coming here.
    m_lChildIndex = m_pBranch->AddChild(m_pSource);
    if (m_lChildIndex != 0) return fail();
    return true;
}

bool OneShotSAMPLEPath::PreSetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) {
    if (m_pSource == nullptr) return false;
    // Compares how the two sounds are stored. If both are streamed or both in memory, the current
    // source prepares itself. From memory to stream the test is true == false, so a second source
    // is built and waits in m_pNextSource, replacing an earlier one.
    if ((format.ulStreamed != 0) == (m_stSourceFormat.ulStreamed != 0)) return m_pSource->PreSetResource(format);
    CSource::Destroy_Source(&m_pNextSource);
    return CSource::Create_Source(&m_pNextSource, format, resource) == 0;
}

// Moves the path to another resource while keeping its branch. A failure at any step destroys
// branch and sources, after which the path plays nothing and a further SetResource fails as well.
bool OneShotSAMPLEPath::SetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) {
    const auto fail = [this] {
        DestroyPath();
        return false;
    };
    if (m_pBranch == nullptr || !m_pBranch->RemoveChild(m_lChildIndex)) return fail();
    m_lChildIndex = -1;
    // A waiting source exists only after PreSetResource met a change between memory and stream;
    // otherwise the current source is kept and re-targeted.
    if (m_pNextSource != nullptr) {
        CSource::Destroy_Source(&m_pSource);
        m_pSource = m_pNextSource;
        m_pNextSource = nullptr;
    }
    if (m_pSource == nullptr || !m_pSource->SetResource(format, resource)) return fail();
    _SND_tdstToolFormat in{SND_TOOL_SAMPLE_PCM16, 1, 0, 0};
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* next = resource.GetNativePtr();
        const SndResourceRef current = GetResourceRef();
        if (next == nullptr || next->ulKind != SND_RESOURCE_SAMPLE || current.GetNativePtr() == nullptr) return fail();
        in.ulSampleRate = next->stSample.ulSampleRate;
        // GetResourceRef still names the outgoing sample here. Going from mono at 22050 to stereo
        // at 44100, SetBranch gets 1 channel at 44100, and CreatePathAudible then updates the
        // branch to 2 channels.
        in.ulNbChannels = SND_fn_ulGetResourceMaxNbChannel(*current.GetNativePtr());
    }
    if (!m_pBranch->SetBranch(in, m_stOutputFormat, 0, resource)) return fail();
    CPath::SetResource(resource);
    // Released before the new format is taken, since TakeFormat would overwrite the old handles
    // and their references would never be given back.
    ReleaseFormat();
    TakeFormat(format);
    if (!CreatePathAudible()) return fail();
    return true;
}

void OneShotSAMPLEPath::Pause() const {
    if (m_pSource != nullptr) m_pSource->Pause();
    if (m_pBranch != nullptr) m_pBranch->Pause();
}
void OneShotSAMPLEPath::Resume() const {
    if (m_pSource != nullptr) m_pSource->Resume();
    if (m_pBranch != nullptr) m_pBranch->Resume();
}
void OneShotSAMPLEPath::SetPos(SndReal seconds) {
    if (m_pBranch != nullptr) m_pBranch->SetPos(seconds);
}
void OneShotSAMPLEPath::StartFade(SndReal duration, int32_t type, SndReal target, void (*)(void*), void*) {
    if (m_pBranch != nullptr) m_pBranch->StartFade(duration, type, target);
}
void OneShotSAMPLEPath::InitFadeVolume(SndReal dB) {
    if (m_pBranch != nullptr) m_pBranch->InitFadeVolume(dB);
}
float OneShotSAMPLEPath::GetPos() { return m_pBranch != nullptr ? m_pBranch->GetPos() : SND_C_ToolPosUnknown; }
void OneShotSAMPLEPath::GetFinalVolume(SndReal& left, SndReal& right, uint32_t) const {
    // Without a branch nothing scales the sound, so both sides report a gain of one.
    if (m_pBranch == nullptr) {
        left = right = SND_C_RealOne;
        return;
    }
    m_pBranch->GetFinalVolume(left, right);
}
CTool* OneShotSAMPLEPath::GetLastTool(uint32_t) const { return m_pBranch != nullptr ? m_pBranch->GetLastTool() : nullptr; }

void OneShotSAMPLEPath::SetPublicSndParam(_SoundParam* param, uint32_t) {
    if (param == nullptr || m_pBranch == nullptr) return;
    _PrivateSoundParam priv{};
    {
        // The conversion reads the resource's record through a bare pointer, so the lock spans the
        // whole call.
        VuskDataAutoLock lock;
        const SndResourceRef resource = GetResourceRef();
        SND_fn_vBestConvertionForSndParToPrivSndPar(param, &priv, SND_fn_eGetToolPositionFormat(),
                                                    resource.GetNativePtr(), -1);
    }
    // A streamed sample is not played faster than its own rate: a pitch of 1.5 becomes 1, while
    // 0.5 stays. The cap is put on the private copy, so the caller's parameters keep their value.
    if (m_stSourceFormat.ulStreamed != 0 && priv.rPitch > SND_C_RealOne) priv.rPitch = SND_C_RealOne;
    m_pBranch->SetPrivateSndParam(&priv);
}
void OneShotSAMPLEPath::SetUserEffectParams(const VUSKFXCHAININFO& fx, uint32_t) {
    if (m_pBranch != nullptr) m_pBranch->SetUserEffectParams(fx);
}
void OneShotSAMPLEPath::SetOccObstParams(const SND_tdstOccObstParam* param) {
    if (m_pBranch != nullptr) m_pBranch->SetOccObstParams(param);
}
void OneShotSAMPLEPath::GetFadeInfos(SND_tdstFadeInfo_* info) {
    if (m_pBranch != nullptr) m_pBranch->GetFadeInfos(info);
}
void OneShotSAMPLEPath::SetFadeInfos(SND_tdstFadeInfo_* info) {
    if (m_pBranch != nullptr) m_pBranch->SetFadeInfos(info);
}

// --- the silence path --------------------------------------------------------------

int32_t OneShotSILENCEPath::Create_OneShotSILENCEPath(OneShotPath** out, const _SND_tdstToolFormat* output,
                                                      const SndResourceRef& resource, _SoundParam* param,
                                                      const VUSKFXCHAININFO* fx) {
    return SND_CreateOneShot<OneShotSILENCEPath>(out, output, resource, param, fx,
                                                 [](OneShotSILENCEPath* path) { return path->CreatePath(); });
}

bool OneShotSILENCEPath::CreatePath() {
    float seconds = 0.0f;
    {
        VuskDataAutoLock lock;
        const SndResourceRef resource = GetResourceRef();
        const _tdstBlockResourceMem* mem = resource.GetNativePtr();
        if (mem == nullptr || mem->ulKind != SND_RESOURCE_SILENCE) return false;
        seconds = mem->stSilence.fLength;
    }
    // Worked out in double, which holds every 32-bit frame count exactly: 2.5 seconds at 32000 Hz
    // give 80000 frames. A part of a frame is cut off below.
    const double frames = static_cast<double>(seconds) * m_stOutputFormat.ulSampleRate;
    // Negative, not-a-number and oversized lengths would wrap to a huge or
    // arbitrary frame count.
    if (!(frames >= 0.0) || frames > 4294967295.0) return false;
    const _SND_tdstLoopSampleInfo info{0, 0, static_cast<uint32_t>(frames)};
    const _SND_tdstToolFormat format{SND_TOOL_SAMPLE_PCM16, 1, m_stOutputFormat.ulNbChannels,
                                     m_stOutputFormat.ulSampleRate};
    return TVirtualSample::Create_TVirtualSample(&m_pVirtual, format, info, m_stOutputFormat.ulSampleRate) == 0;
}

// Unlike the sample path, this one throws its tool away and builds another, so a pointer from an
// earlier GetLastTool is stale afterwards. The length comes from the new resource, which must be
// set before CreatePath.
bool OneShotSILENCEPath::SetResource(const _SND_tdstToolSourceFormat&, const SndResourceRef& resource) {
    TVirtualSample::Destroy_TVirtualSample(&m_pVirtual);
    CPath::SetResource(resource);
    return CreatePath();
}

void OneShotSILENCEPath::Pause() const {
    if (m_pVirtual != nullptr) m_pVirtual->Pause();
}
void OneShotSILENCEPath::Resume() const {
    if (m_pVirtual != nullptr) m_pVirtual->Resume();
}
void OneShotSILENCEPath::SetPos(SndReal seconds) {
    if (m_pVirtual != nullptr) m_pVirtual->SetPos(seconds);
}
void OneShotSILENCEPath::StartFade(SndReal duration, int32_t type, SndReal target, void (*)(void*), void*) {
    if (m_pVirtual != nullptr) m_pVirtual->StartFade(duration, type, target);
}
void OneShotSILENCEPath::InitFadeVolume(SndReal dB) {
    if (m_pVirtual != nullptr) m_pVirtual->InitFadeVolume(dB);
}
float OneShotSILENCEPath::GetPos() { return m_pVirtual != nullptr ? m_pVirtual->GetPos() : SND_C_ToolPosUnknown; }
void OneShotSILENCEPath::GetFadeInfos(SND_tdstFadeInfo_* info) {
    // The tool takes the structure by reference, so a null pointer has to be stopped here.
    if (m_pVirtual != nullptr && info != nullptr) m_pVirtual->GetFadeInfos(*info);
}
void OneShotSILENCEPath::SetFadeInfos(SND_tdstFadeInfo_* info) {
    if (m_pVirtual != nullptr && info != nullptr) m_pVirtual->SetFadeInfos(*info);
}
