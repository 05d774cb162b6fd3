// The branch: building, re-targeting, parameters and the heard position.
#include "sound/playback/snd_branch_path.h"


namespace {

// While this is null the latency reads as 0 and GetPos returns the decoder's position unshifted.
float (*g_latency)() = nullptr;

// Points a tool at a resource and track under a single hold of the data lock. A null tool is
// skipped.
template <class T>
void AssignTool(T* tool, const SndResourceRef& resource, uint32_t track) {
    if (tool == nullptr) return;
    VuskDataAutoLock lock;
    tool->AssignResource(resource);
    tool->SetTrack(track);
}

// Without the hook each resource reports encoding 0, so SetBranch sees no difference and keeps the
// decoder.
uint32_t StreamEncoding(const SndResourceRef& resource, uint32_t track) {
    return SND_g_ToolObjectHooks.GetResourceEncoding != nullptr ? SND_g_ToolObjectHooks.GetResourceEncoding(resource, track)
                                                                : 0;
}

}  // namespace

void SND_fn_vSetRendererLatencySource(float (*latency)()) { g_latency = latency; }
float SND_fn_fGetRendererLatency() { return g_latency != nullptr ? g_latency() : 0.0f; }

// Chooses among three cases: one channel, where both sides get the same gain; a position given as
// an angle; and a plain pan. Only the angle case reads and changes surroundAngle.
void SND_fn_vPrivateParamToGains(const _PrivateSoundParam& p, uint32_t channels, int32_t& surroundAngle, SndReal& left,
                                 SndReal& right) {
    if (channels == 1) {
        left = right = SND_fn_rConvertdB2LinearFractionnal(p.rVolume);
        return;
    }
    if (p.ePositionFormat == SND_POSITION_ANGLE) {
        // The previous angle goes in and the new one comes out, so each path must keep its own
        // value between calls.
        surroundAngle = SND_fn_lSoundAngleToDolbyAngle(surroundAngle, p.Angle());
        const float lt = SND_fn_fGetDolbyLtCoef(surroundAngle), rt = SND_fn_fGetDolbyRtCoef(surroundAngle);
        const SndReal linear = SND_fn_rConvertdB2LinearFractionnal(p.rVolume);
        // The float coefficient is scaled to 16.16 before the multiplication: 0.5 becomes 32768.
        left = SND_fn_rMulRealRealSnd(static_cast<SndReal>(lt * 65536.0f), linear);
        right = SND_fn_rMulRealRealSnd(static_cast<SndReal>(rt * 65536.0f), linear);
        return;
    }
    SndReal l = 0, r = 0;
    // Here the pan is applied in decibels, one level per side, and each is then converted to a
    // linear gain.
    SND_fn_vVolPanToVolLR(p.rVolume, p.Pan(), &l, &r);
    left = SND_fn_rConvertdB2LinearFractionnal(l);
    right = SND_fn_rConvertdB2LinearFractionnal(r);
}

// Both latencies start equal, which relies on m_fLatency being declared before m_fPreviousLatency.
BranchPath::BranchPath() : m_fLatency(SND_fn_fGetRendererLatency()), m_fPreviousLatency(m_fLatency) {}

// The caller's pointer must be null on entry, so an existing branch is not overwritten and lost.
// It is set only after the whole chain has been built; on failure the partial branch is deleted
// and -1 returned.
int32_t BranchPath::Create_BranchPath(BranchPath** out, const _SND_tdstToolFormat& in, const _SND_tdstToolFormat& out_,
                                      uint32_t track, const SndResourceRef& resource) {
    if (out == nullptr || *out != nullptr) return -1;
    BranchPath* branch = VuskExt::Memory::New<BranchPath>();
    if (branch == nullptr) return -1;
    if (!branch->UpdateBranchPath(in, out_, track, resource)) {
        VuskExt::Memory::Delete(branch);
        return -1;
    }
    *out = branch;
    return 0;
}

void BranchPath::Destroy_BranchPath(BranchPath** branch) {
    if (branch == nullptr || *branch == nullptr) return;
    VuskExt::Memory::Delete(*branch);
    *branch = nullptr;
}

// Only 16-bit PCM in mono or stereo passes. The setters below leave the stored format alone when
// this fails.
bool BranchPath::IsFormatValid(const _SND_tdstToolFormat& f) {
    return f.ulSampleType == SND_TOOL_SAMPLE_PCM16 && (f.ulNbChannels == 1 || f.ulNbChannels == 2);
}
bool BranchPath::SetInputFormat(const _SND_tdstToolFormat& f) {
    if (!IsFormatValid(f)) return false;
    m_stInput = f;
    return true;
}
bool BranchPath::SetOutputFormat(const _SND_tdstToolFormat& f) {
    if (!IsFormatValid(f)) return false;
    m_stOutput = f;
    return true;
}

// Builds the chain, or rebuilds it after SetBranch. The formats are stored first because
// CreateBranch reads them from the members, and the encoding is remembered for the comparison in
// the next SetBranch.
bool BranchPath::UpdateBranchPath(const _SND_tdstToolFormat& in, const _SND_tdstToolFormat& out, uint32_t track,
                                  const SndResourceRef& resource) {
    if (!SetInputFormat(in) || !SetOutputFormat(out)) return false;
    m_ulEncoding = StreamEncoding(resource, track);
    m_ulTrack = track;
    return CreateBranch(resource, track);
}

void BranchPath::DestroyPath() {
    TDecoder::Destroy_TDecoder(&m_pDecoder);
    TPitchShifter::Destroy_TPitchShifter(&m_pPitch);
    TVolPan::Destroy_TVolPan(&m_pVolPan);
    TFader::Destroy_TFader(&m_pFader);
    TEffectChain::Destroy_TEffectChain(&m_pEffectChain);
    // An index of -1 marks a link that does not exist, which SetBranch then skips.
    m_lDecoderInChain = m_lVolPanInFader = m_lChainInPitch = m_lPitchInVolPan = -1;
}

// Creates the tools that are missing and gives the kept ones their new format, then links them
// all. It expects the old links to be cut already. Any failure destroys the whole path, so no
// half-linked chain remains.
bool BranchPath::CreateBranch(const SndResourceRef& resource, uint32_t track) {
    const auto fail = [this] {
        DestroyPath();
        return false;
    };
    if (m_pDecoder == nullptr) {
        if (TDecoder::Create_TDecoder(&m_pDecoder, m_stInput, track, resource) != 0) return fail();
    } else if (!m_pDecoder->SetOutputFormat(m_stInput)) {
        return fail();
    }
    AssignTool(m_pDecoder, resource, track);

    // The pitch shifter works in the output format but with the input's channel count. For mono in
    // and stereo out it runs on one channel, and volume/pan above it delivers two.
    _SND_tdstToolFormat pitchFormat = m_stOutput;
    pitchFormat.ulNbChannels = m_stInput.ulNbChannels;
    if (m_pPitch == nullptr) {
        if (TPitchShifter::Create_TPitchShifter(&m_pPitch, pitchFormat) != 0) return fail();
    } else if (!m_pPitch->SetOutputFormat(pitchFormat)) {
        return fail();
    }
    AssignTool(m_pPitch, resource, track);

    if (m_pVolPan == nullptr) {
        if (TVolPan::Create_TVolPan(&m_pVolPan, m_stOutput) != 0) return fail();
    } else if (!m_pVolPan->SetOutputFormat(m_stOutput)) {
        return fail();
    }
    AssignTool(m_pVolPan, resource, track);

    if (m_pFader == nullptr) {
        if (TFader::Create_TFader(&m_pFader, m_stOutput) != 0) return fail();
    } else if (!m_pFader->SetOutputFormat(m_stOutput)) {
        return fail();
    }
    AssignTool(m_pFader, resource, track);

    // The effect chain sits between decoder and pitch shifter, so it works in the input format.
    if (m_pEffectChain == nullptr) {
        if (TEffectChain::Create_TEffectChain(&m_pEffectChain, m_stInput) != 0) return fail();
    } else if (!m_pEffectChain->SetOutputFormat(m_stInput)) {
        return fail();
    }
    AssignTool(m_pEffectChain, resource, track);

    // Links run from the output end down to the decoder. Each parent must report index 0, meaning
    // that this is its first child; any other value is treated as a failure.
    m_lVolPanInFader = m_pFader->AddChild(m_pVolPan);
    if (m_lVolPanInFader != 0) return fail();
    m_lPitchInVolPan = m_pVolPan->AddChild(m_pPitch);
    if (m_lPitchInVolPan != 0) return fail();
    m_lChainInPitch = m_pPitch->AddChild(m_pEffectChain);
    if (m_lChainInPitch != 0) return fail();
    m_lDecoderInChain = m_pEffectChain->AddChild(m_pDecoder);
    if (m_lDecoderInChain != 0) return fail();
    return true;
}

void BranchPath::ResetTools(const SndResourceRef& resource, uint32_t track) {
    CTool* tools[5] = {m_pDecoder, m_pPitch, m_pVolPan, m_pFader, m_pEffectChain};
    for (CTool* tool : tools) {
        if (tool == nullptr) continue;
        tool->Reset();
        AssignTool(tool, resource, track);
    }
}

// Prepares an existing branch for another stream: cuts the links, resets the tools and drops those
// that cannot be reused. The links stay cut on return, so UpdateBranchPath must follow before the
// chain is pulled again.
bool BranchPath::SetBranch(const _SND_tdstToolFormat& in, const _SND_tdstToolFormat& out, uint32_t track,
                           const SndResourceRef& resource) {
    struct Link {
        CTool* parent;
        int32_t* id;
    };
    // Each entry pairs a parent tool with the member that holds its child's index.
    const Link links[4] = {{m_pPitch, &m_lChainInPitch},
                           {m_pVolPan, &m_lPitchInVolPan},
                           {m_pFader, &m_lVolPanInFader},
                           {m_pEffectChain, &m_lDecoderInChain}};
    for (const Link& link : links) {
        if (link.parent == nullptr || *link.id < 0) continue;
        if (!link.parent->RemoveChild(*link.id)) {
            DestroyPath();
            return false;
        }
        *link.id = -1;
    }
    ResetTools(resource, track);
    // The decoder is kept only if the new stream has the encoding recorded by the last
    // UpdateBranchPath.
    if (StreamEncoding(resource, track) != m_ulEncoding) TDecoder::Destroy_TDecoder(&m_pDecoder);
    // This must come before SetInputFormat, which overwrites the old channel count. Going from
    // mono to stereo drops the pitch shifter, and CreateBranch makes a new one.
    if (m_stInput.ulNbChannels != in.ulNbChannels) TPitchShifter::Destroy_TPitchShifter(&m_pPitch);
    if (!SetOutputFormat(out) || !SetInputFormat(in)) {
        DestroyPath();
        return false;
    }
    return true;
}

int32_t BranchPath::AddChild(CTool* child) { return m_pDecoder != nullptr ? m_pDecoder->AddChild(child) : -1; }
bool BranchPath::RemoveChild(int32_t id) { return m_pDecoder != nullptr && m_pDecoder->RemoveChild(id); }

// The tool nearest the output that exists, which is where the mixer side pulls.
CTool* BranchPath::GetLastTool() const {
    if (m_pFader != nullptr) return m_pFader;
    if (m_pVolPan != nullptr) return m_pVolPan;
    return m_pDecoder;
}

void BranchPath::Pause() {
    CTool* tools[5] = {m_pDecoder, m_pPitch, m_pVolPan, m_pFader, m_pEffectChain};
    for (CTool* tool : tools) {
        if (tool != nullptr) tool->Pause();
    }
}

void BranchPath::Resume() {
    CTool* tools[5] = {m_pDecoder, m_pPitch, m_pVolPan, m_pFader, m_pEffectChain};
    for (CTool* tool : tools) {
        if (tool != nullptr) tool->Resume();
    }
}

void BranchPath::SetPos(SndReal seconds) {
    if (m_pDecoder != nullptr) m_pDecoder->SetPos(seconds);
}

// With the decoder at 2.00 s and a latency of 0.05 s this returns 1.95. If the decoder then reads
// 2.01 and the latency 0.08, the result would be 1.93; the drop of 0.02 is within the latency's
// growth of 0.03, so 1.95 is returned again. A larger drop, as after a seek backwards, is let
// through.
float BranchPath::GetPos() {
    if (m_pDecoder == nullptr) return SND_C_ToolPosUnknown;
    float p = m_pDecoder->GetPos();
    // The ended and unknown markers are not times, so they pass through without the latency being
    // subtracted.
    if (p != SND_C_ToolPosEnded && p != SND_C_ToolPosUnknown) {
        const float latency = SND_fn_fGetRendererLatency();
        m_fLatency = latency;
        // Until the latency has elapsed nothing has been heard yet: a position of 0.03 with a
        // latency of 0.05 gives 0.
        const float q = p < latency ? 0.0f : p - latency;
        if (q < m_fLastPosition && m_fLastPosition - q <= (latency - m_fPreviousLatency) + 0.0001f) {
            // The stored position and previous latency stay as they were, so the next call still
            // measures against the value last reported.
            return m_fLastPosition;
        }
        p = q;
    }
    m_fLastPosition = p;
    m_fPreviousLatency = m_fLatency;
    return p;
}

// Without a fader the request is dropped, not kept for later.
void BranchPath::StartFade(SndReal duration, int32_t type, SndReal target) {
    if (m_pFader != nullptr) m_pFader->StartFade(duration, type, target);
}
void BranchPath::InitFadeVolume(SndReal dB) {
    if (m_pFader != nullptr) m_pFader->InitFadeVolume(dB);
}

// Without a volume/pan tool both gains are reported as one.
void BranchPath::GetFinalVolume(SndReal& left, SndReal& right) const {
    if (m_pVolPan == nullptr) {
        left = right = SND_C_RealOne;
        return;
    }
    m_pVolPan->GetEffectiveVolPan(left, right);
}

void BranchPath::GetFadeInfos(SND_tdstFadeInfo_* info) const {
    if (info == nullptr) return;
    if (m_pFader != nullptr) {
        m_pFader->GetFadeInfos(*info);
        return;
    }
    // Without a fader the record is cleared, except that the caller's rStart survives.
    const SndReal kept = info->rStart;
    static_cast<SND_tdstFadeInfoWords&>(*info) = SND_tdstFadeInfoWords{};
    info->rStart = kept;
}

void BranchPath::SetFadeInfos(SND_tdstFadeInfo_* info) {
    if (info != nullptr && m_pFader != nullptr) m_pFader->SetFadeInfos(*info);
}

// The pitch is passed on unchanged, while the volume and position are first turned into left and
// right gains.
void SND_fn_vApplyPrivateParam(const _PrivateSoundParam& p, uint32_t channels, int32_t& surroundAngle,
                               TVolPan* volPan, TPitchShifter* pitch) {
    if (volPan != nullptr) {
        SndReal left = 0, right = 0;
        SND_fn_vPrivateParamToGains(p, channels, surroundAngle, left, right);
        volPan->SetVolPan(left, right);
    }
    if (pitch != nullptr) pitch->SetPitch(p.rPitch);
}

void BranchPath::SetPrivateSndParam(const _PrivateSoundParam* p) {
    // The output's channel count is used because volume/pan works in the output format. The
    // surround angle member carries the angle state from one call to the next.
    if (p != nullptr) SND_fn_vApplyPrivateParam(*p, m_stOutput.ulNbChannels, m_lSurroundAngle, m_pVolPan, m_pPitch);
}

void BranchPath::SetUserEffectParams(const VUSKFXCHAININFO& fx) {
    if (m_pEffectChain != nullptr) (void)m_pEffectChain->UpdateVuskFXChainInfos(fx);
}

void BranchPath::SetOccObstParams(const SND_tdstOccObstParam* param) {
    if (m_pEffectChain == nullptr) return;
    // The properties are stored first, because the apply call below is not given them.
    m_pEffectChain->SaveOccObstPropreties(param);
    (void)m_pEffectChain->ApplyOccObstPropreties(0);
}
