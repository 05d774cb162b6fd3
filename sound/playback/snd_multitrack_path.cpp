// The mixed multitrack path and the reads every multitrack kind shares.
#include "sound/playback/snd_multitrack_path.h"

#include <cstring>

#include "sound/base/snd_project.h"
#include "sound/playback/snd_multitrack3d_path.h"
#include "sound/playback/snd_sound_manager.h"

// --- shared reads ------------------------------------------------------------------

uint32_t SND_tdstMttInfo::MaxFrequency() const {
    // The highest rate among the tracks, 0 without tracks: 32000, 48000 and 44100 give 48000. The
    // mixed path runs its mixer at this rate, so no track loses bandwidth before the sum.
    uint32_t rate = ulNbTracks != 0 ? aTracks[0].ulSampleRate : 0;
    for (uint32_t t = 1; t < ulNbTracks; ++t) rate = aTracks[t].ulSampleRate > rate ? aTracks[t].ulSampleRate : rate;
    return rate;
}

// SetVolPan lets a pan through only when this is 1, that is when all tracks are mono.
uint32_t SND_tdstMttInfo::MaxChannels() const {
    uint32_t channels = 0;
    for (uint32_t t = 0; t < ulNbTracks; ++t) channels = aTracks[t].ulChannels > channels ? aTracks[t].ulChannels : channels;
    return channels;
}

// Copies what a path needs out of the resource, so that the path can go on using it after the data
// lock is released. The record is written only after the kind and the track count have passed, so
// on false the caller's record is untouched.
bool SND_fn_bReadMultiTrackInfo(const SndResourceRef& resource, SND_tdstMttInfo& info) {
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = resource.GetNativePtr();
    if (mem == nullptr || mem->ulKind != SND_RESOURCE_MULTITRACK) return false;
    const uint32_t n = mem->stMultiTrack.GetNbTracks();
    // The upper bound also protects aTracks, which has a fixed number of slots.
    if (n < 2 || n > SND_C_MttMaxTracks) return false;
    info = SND_tdstMttInfo{};
    info.ulNbTracks = n;
    info.ulChannel = mem->stMultiTrack.ulChannel;
    info.bStreamed = mem->stMultiTrack.ulStreamed != 0;
    const _tdstMultiTrackElement* tracks = mem->GetTracks();
    for (uint32_t t = 0; t < n; ++t) {
        info.aTracks[t] = SND_tdstMttTrackInfo{tracks[t].ulSampleRate, tracks[t].ulChannels, tracks[t].lVolume,
                                               tracks[t].Is3DTrack()};
    }
    return true;
}

SndReal SND_fn_rGetFadeVolumeTrack(uint32_t channel, int32_t track) {
    // The table is indexed with the signed track as it is, so both ends are checked first. The 0
    // returned here is a level of 0 dB, which leaves the track unchanged, not silence.
    if (track < 0 || track >= static_cast<int32_t>(SND_C_MttMaxTracks)) return 0;
    VuskProjectSettings* settings = TheProjectSettings();
    const Vusk::_tdstMTTrackVolume* table = settings != nullptr ? settings->GetMultitrackChannelVolume(channel) : nullptr;
    return table != nullptr ? table->alVolume[track] : 0;
}

bool SND_fn_bIsMultitrack3DResource(const _tdstBlockResourceMem& resource) {
    const _tdstBlockResourceMem* mem = &resource;
    // Nested themes are followed a bounded number of times: a theme that
    // names itself as its first part is data, not a reason to loop.
    for (uint32_t depth = 0; mem != nullptr && depth < 8; ++depth) {
        if (mem->ulKind == SND_RESOURCE_MULTITRACK) {
            const uint32_t n = mem->stMultiTrack.GetNbTracks();
            const _tdstMultiTrackElement* tracks = mem->GetTracks();
            for (uint32_t t = 0; t < n && t < SND_C_MttMaxTracks; ++t) {
                if (tracks[t].Is3DTrack()) return true;
            }
            return false;
        }
        if (mem->ulKind != SND_RESOURCE_THEME || mem->stTheme.ulElementCount == 0) return false;
        // Word 0 of a part record is a reference index by now, because the theme loader has
        // replaced the disk id with it. A handle that leads to no resource ends the loop, and the
        // answer is false.
        mem = Vusk::Private::UnionFriendlyObjectHandle<_tdstBlockResourceMem>::FromIndex(mem->GetThemePart(0)[0])
                  .GetNativePtr();
    }
    return false;
}

bool SND_fn_bFadeInfoAppendTrack(SND_tdstFadeInfo_& info, const SND_tdstFadeInfoWords& fade, uint32_t channel) {
    if (info.ulTrackCount == info.ulTrackCapacity) {
        // Grows by half plus one; the one is what gets an empty list started. The capacity runs 0,
        // 1, 2, 4, 7, 11, 17, so a list of 16 tracks is complete after six allocations.
        const uint32_t capacity = info.ulTrackCapacity + info.ulTrackCapacity / 2 + 1;
        auto* grown = static_cast<SND_tdstFadeInfoTrack*>(
            VuskExt::Memory::Alloc(capacity * static_cast<uint32_t>(sizeof(SND_tdstFadeInfoTrack)), 4,
                                   VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT));
        // The old list has not been touched yet, so on failure the record still owns it and its
        // entries stay valid.
        if (grown == nullptr) return false;
        if (info.pTracks != nullptr) {
            std::memcpy(grown, info.pTracks, info.ulTrackCount * sizeof(SND_tdstFadeInfoTrack));
            VuskExt::Memory::Free(info.pTracks, 4, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
        }
        info.pTracks = grown;
        info.ulTrackCapacity = capacity;
    }
    info.pTracks[info.ulTrackCount++] = SND_tdstFadeInfoTrack{fade, channel};
    return true;
}

// Leaves an empty record that can be filled again. The list must come from
// SND_fn_bFadeInfoAppendTrack, since it is freed with the same alignment, memory kind and
// allocator.
void SND_fn_vFadeInfoFree(SND_tdstFadeInfo_& info) {
    if (info.pTracks != nullptr)
        VuskExt::Memory::Free(info.pTracks, 4, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    info.pTracks = nullptr;
    info.ulTrackCapacity = info.ulTrackCount = 0;
}

// --- the factory entries -----------------------------------------------------------

int32_t Create_OneShotMULTITRACKPath(OneShotPath** out, const _SND_tdstToolSourceFormat& source,
                                     const _SND_tdstToolFormat* output, const SndResourceRef& resource,
                                     _SoundParam* param, const VUSKFXCHAININFO* fx) {
    if (output == nullptr) return -1;
    return OneShotMULTITRACKPath::Create(out, source, *output, resource, param, fx);
}

int32_t Create_OneShotMULTITRACK3DPath(OneShotPath** out, const _SND_tdstToolSourceFormat& source,
                                       const _SND_tdstToolFormat* output, const SndResourceRef& resource,
                                       _SoundParam* param, const VUSKFXCHAININFO* fx) {
    OneShotMULTITRACK3DPath* path = nullptr;
    // The caller's pointer is written only on success, as in the mixed path's Create.
    if (OneShotMULTITRACK3DPath::Create_OneShotMULTITRACK3DPath(&path, source, output, resource, param, fx) != 0)
        return -1;
    *out = path;
    return 0;
}

// --- the mixed path ----------------------------------------------------------------

int32_t OneShotMULTITRACKPath::Create(OneShotPath** out, const _SND_tdstToolSourceFormat& source,
                                      const _SND_tdstToolFormat& output, const SndResourceRef& resource,
                                      _SoundParam* param, const VUSKFXCHAININFO* fx) {
    SND_tdstMttInfo info;
    // Read before the path is allocated, so a resource of the wrong kind or track count costs
    // nothing to refuse.
    if (!SND_fn_bReadMultiTrackInfo(resource, info)) return -1;
    auto* path = SND_NewPath<OneShotMULTITRACKPath>();
    if (path == nullptr) return -1;
    // Paired with SND_fn_vReleaseSourceFormat in the destructor and in SetResource.
    SND_fn_vTakeSourceFormat(path->m_stSourceFormat, source);
    path->CPath::SetResource(resource);
    path->m_stInfo = info;
    path->m_ulChannel = info.ulChannel;
    path->m_ulMaxFrequency = info.MaxFrequency();
    if (!path->SetOutputFormat(output)) {
        SND_DeletePath(path);
        return -1;
    }
    // The next steps depend on this order. AllocateBuffers sets the track count that
    // CreateMultiTrackPath loops over, and InitPublicSndParam converts against the resource and
    // the streamed flag stored above, giving the pitch and placement that CreateMultiTrackPath
    // applies at its end.
    path->AllocateBuffers(info.ulNbTracks);
    path->InitPublicSndParam(param, fx);
    if (!path->CreateMultiTrackPath(resource)) {
        SND_DeletePath(path);
        return -1;
    }
    *out = path;
    return 0;
}

OneShotMULTITRACKPath::~OneShotMULTITRACKPath() {
    SND_fn_vReleaseSourceFormat(m_stSourceFormat);
    RemovePath();
    m_Fx.Clear();
}

// Works on the difference between the old and the new count. From 4 to 6 tracks it prepares slots
// 4 and 5; from 6 to 4 it destroys the tools of slots 4 and 5. Tracks present in both keep their
// tools, and as their m_abInitVolume flag stays down, InitMultiTrackParameters does not set their
// starting volumes again.
void OneShotMULTITRACKPath::AllocateBuffers(uint32_t count) {
    for (uint32_t t = m_ulNbTracks; t < count; ++t) {
        m_abInitVolume[t] = true;
        m_apBranch[t] = nullptr;
        m_apFader[t] = nullptr;
        m_alFaderInMixer[t] = m_alBranchInFader[t] = m_alMttInDecoder[t] = -1;
    }
    // Tracks the new resource does not have go with their tools.
    for (uint32_t t = count; t < m_ulNbTracks; ++t) {
        BranchPath::Destroy_BranchPath(&m_apBranch[t]);
        TFader::Destroy_TFader(&m_apFader[t]);
    }
    m_ulNbTracks = count;
}

void OneShotMULTITRACKPath::ConvertParam(_SoundParam* param) {
    // Without parameters m_stPrivate keeps its last values, or on a new path the defaults of its
    // declaration.
    if (param == nullptr) return;
    {
        VuskDataAutoLock lock;
        const SndResourceRef resource = GetResourceRef();
        SND_fn_vBestConvertionForSndParToPrivSndPar(param, &m_stPrivate, SND_fn_eGetToolPositionFormat(),
                                                    resource.GetNativePtr(), -1);
    }
    // A streamed multitrack can be slowed down but not sped up: a pitch of 1.5 becomes 1.0, while
    // 0.8 stays.
    if (m_stInfo.bStreamed && m_stPrivate.rPitch > SND_C_RealOne) m_stPrivate.rPitch = SND_C_RealOne;
}

void OneShotMULTITRACKPath::InitPublicSndParam(_SoundParam* param, const VUSKFXCHAININFO* fx) {
    ConvertParam(param);
    if (fx != nullptr) (void)m_Fx.CopyFrom(*fx);
}

// Serves both the first build and SetResource: a tool is created only where it is missing, and the
// links are made afresh each time, from the source up to the effect chain. On false the tools made
// so far stay in the members, and the caller has to clear them: Create deletes the path,
// SetResource goes through RemovePath.
bool OneShotMULTITRACKPath::CreateMultiTrackPath(const SndResourceRef& resource) {
    if (m_pSource == nullptr && CSource::Create_Source(&m_pSource, m_stSourceFormat, resource) != 0) return false;
    if (m_pMultiTrack == nullptr && TMultiTrack::Create_TMultiTrack(&m_pMultiTrack, m_ulNbTracks) != 0) return false;
    m_lSourceIndex = m_pMultiTrack->AddChild(m_pSource);
    if (m_lSourceIndex == -1) return false;
    _SND_tdstToolFormat out = m_stOutputFormat;
    // Branches and mixer work at the highest track rate, while the pitch shifter and the tools
    // after it are created with the path's own output format. With tracks of 32000 and 48000 Hz
    // and an output of 44100 Hz, the branches and the mixer are given 48000 and the pitch shifter
    // 44100.
    out.ulSampleRate = m_ulMaxFrequency;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        const _SND_tdstToolFormat in{SND_TOOL_SAMPLE_PCM16, 1, m_stInfo.aTracks[t].ulChannels,
                                     m_stInfo.aTracks[t].ulSampleRate};
        if (m_apBranch[t] != nullptr) {
            if (!m_apBranch[t]->UpdateBranchPath(in, out, t, resource)) return false;
        } else if (BranchPath::Create_BranchPath(&m_apBranch[t], in, out, t, resource) != 0) {
            return false;
        }
    }
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        // Needs the decoder of each branch, so it can only follow the loop that builds them all.
        if (!m_pMultiTrack->Associate(m_apBranch[t]->GetDecoder(), t)) return false;
    }
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        m_alMttInDecoder[t] = m_apBranch[t]->AddChild(m_pMultiTrack);
        // The multitrack tool has to be a branch's first child, so any index but 0 is a failure.
        // On a rebuild this relies on DisconnectAll having removed the old link.
        if (m_alMttInDecoder[t] != 0) return false;
    }
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        // The fader takes its format from what the branch really puts out at its end, not from the
        // format the branch was asked for.
        CTool* last = m_apBranch[t]->GetLastTool();
        if (last == nullptr) return false;
        if (m_apFader[t] != nullptr) {
            if (!m_apFader[t]->SetOutputFormat(last->OutputFormat())) return false;
        } else if (TFader::Create_TFader(&m_apFader[t], last->OutputFormat()) != 0) {
            return false;
        }
        m_alBranchInFader[t] = m_apFader[t]->AddChild(last);
        if (m_alBranchInFader[t] != 0) return false;
    }
    if (m_pMixer != nullptr) {
        if (!m_pMixer->SetOutputFormat(out)) return false;
    } else if (TAdder::Create_TAdder(&m_pMixer, out) != 0) {
        return false;
    }
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        // The index is the mixer's choice and need not equal the track, so it is kept for
        // RemoveChild.
        m_alFaderInMixer[t] = m_pMixer->AddChild(m_apFader[t]);
        if (m_alFaderInMixer[t] == -1) return false;
    }
    if (m_pPitch == nullptr && TPitchShifter::Create_TPitchShifter(&m_pPitch, m_stOutputFormat) != 0) return false;
    m_lMixerIndex = m_pPitch->AddChild(m_pMixer);
    if (m_lMixerIndex == -1) return false;
    if (m_pVolPan == nullptr && TVolPan::Create_TVolPan(&m_pVolPan, m_stOutputFormat) != 0) return false;
    m_lPitchIndex = m_pVolPan->AddChild(m_pPitch != nullptr ? static_cast<CTool*>(m_pPitch) : m_pMixer);
    if (m_lPitchIndex == -1) return false;
    if (m_pEffectChain == nullptr && TEffectChain::Create_TEffectChain(&m_pEffectChain, m_stOutputFormat) != 0)
        return false;
    m_lVolPanIndex = m_pEffectChain->AddChild(m_pVolPan);
    if (m_lVolPanIndex == -1) return false;
    // Tools created above do not know the parameters yet. After a change of resource this applies
    // the last converted ones again.
    m_pPitch->SetPitch(m_stPrivate.rPitch);
    InitMultiTrackParameters();
    return true;
}

// Gives each flagged track its two starting levels: the branch takes the channel volume stored in
// the project, the fader 0 dB. If ChangeTrackVolume has stored -6 dB (-393216 in 16.16) for track
// 2, a path built later on that channel starts track 2 there without a fade.
void OneShotMULTITRACKPath::InitMultiTrackParameters() {
    SetVolPan();
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (!m_abInitVolume[t]) continue;
        m_apBranch[t]->InitFadeVolume(SND_fn_rGetFadeVolumeTrack(m_ulChannel, static_cast<int32_t>(t)));
        m_apFader[t]->InitFadeVolume(0);
    }
    SetTrackStaticVolumes();
    // Lowered for all slots, so that only tracks added later by AllocateBuffers are initialised
    // again.
    for (bool& flag : m_abInitVolume) flag = false;
    if (m_pEffectChain != nullptr) (void)m_pEffectChain->UpdateVuskFXChainInfos(m_Fx);
}

void OneShotMULTITRACKPath::SetTrackStaticVolumes() {
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apBranch[t] == nullptr) continue;
        // Only the static volume is meant to act here. Pitch one and a centred pan keep the branch
        // neutral, because the path applies pitch and pan once, to the sum.
        const _PrivateSoundParam p{SND_C_RealOne, m_stInfo.aTracks[t].lVolume, SND_POSITION_PAN, SND_C_PanCentre, {}, 0};
        m_apBranch[t]->SetPrivateSndParam(&p);
    }
}

void OneShotMULTITRACKPath::SetVolPan() {
    if (m_pVolPan == nullptr) return;
    // A copy, so m_stPrivate keeps the placement that was asked for even where the pan is forced
    // to the centre below. Only the low byte of the placement is replaced; the higher bits go on
    // to the gain calculation.
    _PrivateSoundParam p = m_stPrivate;
    // A sum of several channels stays centred.
    if (p.ePositionFormat == SND_POSITION_PAN && m_stInfo.MaxChannels() != 1)
        p.ulPlacement = (p.ulPlacement & ~0xFFu) | SND_C_PanCentre;
    SndReal left = 0, right = 0;
    SND_fn_vPrivateParamToGains(p, m_stOutputFormat.ulNbChannels, m_lSurroundAngle, left, right);
    m_pVolPan->SetVolPan(left, right);
}

// One pitch shifter and one volume/pan tool treat the sum, so the tracks change together and stay
// in step.
void OneShotMULTITRACKPath::SetPublicSndParam(_SoundParam* param, uint32_t) {
    ConvertParam(param);
    if (m_pPitch != nullptr) m_pPitch->SetPitch(m_stPrivate.rPitch);
    SetVolPan();
}

void OneShotMULTITRACKPath::SetUserEffectParams(const VUSKFXCHAININFO& fx, uint32_t) {
    if (m_pEffectChain != nullptr) (void)m_pEffectChain->UpdateVuskFXChainInfos(fx);
}

void OneShotMULTITRACKPath::SetOccObstParams(const SND_tdstOccObstParam* param) {
    if (m_pEffectChain == nullptr) return;
    m_pEffectChain->SaveOccObstPropreties(param);
    (void)m_pEffectChain->ApplyOccObstPropreties(0);
}

// MultitrackExt hands a change to the path of every tool voice, and this is where paths of other
// channels drop it. The sign is tested before the cast and the range before m_apBranch is indexed,
// so any track number may be passed.
bool OneShotMULTITRACKPath::TrackTakesFade(int32_t track, uint32_t channel) const {
    return track >= 0 && static_cast<uint32_t>(track) < m_ulNbTracks && m_apBranch[track] != nullptr &&
           channel == m_ulChannel;
}

void OneShotMULTITRACKPath::SetTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track,
                                           uint32_t channel) {
    // Moves the same branch level that InitMultiTrackParameters set from the project's table.
    if (TrackTakesFade(track, channel)) m_apBranch[track]->StartFade(duration, type, volume);
}

void OneShotMULTITRACKPath::IndexedFadeTrack(SndReal volume, SndReal duration, int32_t type, int32_t track,
                                             uint32_t channel) {
    if (TrackTakesFade(track, channel) && m_apFader[track] != nullptr)
        m_apFader[track]->StartFade(duration, type, volume);
}

// Writes one entry per track in track order, so that an entry's index is its track when
// SetFadeInfos reads the list back. A track without a branch still gets an entry, a copy of the
// previous one marked as not fading, to keep that order.
void OneShotMULTITRACKPath::GetFadeInfos(SND_tdstFadeInfo_* info) {
    if (info == nullptr) return;
    // Only the count is reset; the memory of an earlier list is used again.
    info->ulTrackCount = 0;
    SND_tdstFadeInfoWords previous{};
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        SND_tdstFadeInfoWords words = previous;
        if (m_apBranch[t] != nullptr) {
            SND_tdstFadeInfo_ one;
            m_apBranch[t]->GetFadeInfos(&one);
            words = one;
        } else {
            words.lFading = 0;
        }
        // Stopping here leaves a shorter but valid list, and SetFadeInfos reads no further than
        // its count.
        if (!SND_fn_bFadeInfoAppendTrack(*info, words, m_ulChannel)) return;
        previous = words;
    }
}

// Restores the tracks that the list and the path have in common: a list of 4 on a path of 6 sets
// tracks 0 to 3 and leaves 4 and 5 alone. Entries recorded on another channel are skipped.
void OneShotMULTITRACKPath::SetFadeInfos(SND_tdstFadeInfo_* info) {
    if (info == nullptr) return;
    for (uint32_t t = 0; t < m_ulNbTracks && t < info->ulTrackCount; ++t) {
        if (m_apBranch[t] == nullptr || info->pTracks[t].ulChannel != m_ulChannel) continue;
        SND_tdstFadeInfo_ one;
        // Copies the fade words only. The track list remains the property of the caller's record.
        static_cast<SND_tdstFadeInfoWords&>(one) = info->pTracks[t].stFade;
        m_apBranch[t]->SetFadeInfos(&one);
    }
}

// Pauses the shared tools behind the faders first, then the tracks, and the multitrack tool and
// the source last, so that the feeding end stops after the tools it feeds.
void OneShotMULTITRACKPath::Pause() const {
    CTool* tools[] = {m_pVolPan, m_pEffectChain, m_pPitch, m_pMixer};
    for (CTool* tool : tools) {
        if (tool != nullptr) tool->Pause();
    }
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apBranch[t] != nullptr) m_apBranch[t]->Pause();
        if (m_apFader[t] != nullptr) m_apFader[t]->Pause();
    }
    if (m_pMultiTrack != nullptr) m_pMultiTrack->Pause();
    if (m_pSource != nullptr) m_pSource->Pause();
}

// Goes in the order the data flows, from the source to the effect chain, so each tool is resumed
// after the one that feeds it.
void OneShotMULTITRACKPath::Resume() const {
    if (m_pSource != nullptr) m_pSource->Resume();
    if (m_pMultiTrack != nullptr) m_pMultiTrack->Resume();
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apBranch[t] != nullptr) m_apBranch[t]->Resume();
        if (m_apFader[t] != nullptr) m_apFader[t]->Resume();
    }
    CTool* tools[] = {m_pMixer, m_pPitch, m_pVolPan, m_pEffectChain};
    for (CTool* tool : tools) {
        if (tool != nullptr) tool->Resume();
    }
}

float OneShotMULTITRACKPath::GetPos() {
    // Track 0 speaks for all, since one source and one multitrack tool feed every branch.
    return m_ulNbTracks != 0 && m_apBranch[0] != nullptr ? m_apBranch[0]->GetPos() : SND_C_ToolPosUnknown;
}

// Averages the tracks' gains and scales the result by the final volume/pan. Two tracks with left
// gains of 1.0 and 0.5 average 0.75, and a final left gain of 0.5 makes that 0.375. Without a
// volume/pan tool the average is returned as it is.
void OneShotMULTITRACKPath::GetFinalVolume(SndReal& left, SndReal& right, uint32_t) const {
    uint64_t sumLeft = 0, sumRight = 0;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        // One missing branch makes the whole answer 0 on both sides, whatever the tracks before it
        // added.
        if (m_apBranch[t] == nullptr) {
            left = right = 0;
            return;
        }
        SndReal l = 0, r = 0;
        m_apBranch[t]->GetFinalVolume(l, r);
        // The sums have 64 bits because up to 16 values of 32 bits could overflow a 32-bit one.
        sumLeft += static_cast<uint32_t>(l);
        sumRight += static_cast<uint32_t>(r);
    }
    if (m_ulNbTracks == 0) {
        left = right = 0;
        return;
    }
    SndReal finalLeft = SND_C_RealOne, finalRight = SND_C_RealOne;
    if (m_pVolPan != nullptr) m_pVolPan->GetEffectiveVolPan(finalLeft, finalRight);
    left = SND_fn_rMulRealRealSnd(static_cast<SndReal>(sumLeft / m_ulNbTracks), finalLeft);
    right = SND_fn_rMulRealRealSnd(static_cast<SndReal>(sumRight / m_ulNbTracks), finalRight);
}

bool OneShotMULTITRACKPath::PreSetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) {
    if (m_pSource == nullptr) return false;
    // The present source can prepare the next resource only if both are streamed or both are not.
    // Otherwise a second source is built beside it and waits in m_pNextSource until SetResource
    // puts it in place, so the present one can go on playing.
    if ((format.ulStreamed != 0) == (m_stSourceFormat.ulStreamed != 0)) return m_pSource->PreSetResource(format);
    // Drops a source left from an earlier call that SetResource never took over.
    CSource::Destroy_Source(&m_pNextSource);
    return CSource::Create_Source(&m_pNextSource, format, resource) == 0;
}

// Undoes the links but destroys no tool, so CreateMultiTrackPath can link the same tools again. It
// loops over the current track count, so it has to run before AllocateBuffers changes that.
void OneShotMULTITRACKPath::DisconnectAll() {
    if (m_pMultiTrack != nullptr) (void)m_pMultiTrack->RemoveChild(0);
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apBranch[t] != nullptr && m_alMttInDecoder[t] >= 0) (void)m_apBranch[t]->RemoveChild(m_alMttInDecoder[t]);
        if (m_apFader[t] != nullptr && m_alBranchInFader[t] >= 0) (void)m_apFader[t]->RemoveChild(m_alBranchInFader[t]);
        if (m_pMixer != nullptr && m_alFaderInMixer[t] >= 0) (void)m_pMixer->RemoveChild(m_alFaderInMixer[t]);
        m_alMttInDecoder[t] = m_alBranchInFader[t] = m_alFaderInMixer[t] = -1;
    }
    if (m_pPitch != nullptr && m_lMixerIndex >= 0) (void)m_pPitch->RemoveChild(m_lMixerIndex);
    if (m_pVolPan != nullptr && m_lPitchIndex >= 0) (void)m_pVolPan->RemoveChild(m_lPitchIndex);
    if (m_pEffectChain != nullptr && m_lVolPanIndex >= 0) (void)m_pEffectChain->RemoveChild(m_lVolPanIndex);
    m_lSourceIndex = m_lMixerIndex = m_lPitchIndex = m_lVolPanIndex = -1;
}

bool OneShotMULTITRACKPath::SetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) {
    // Every failure in this method ends here, even one found before anything was changed: the path
    // then loses all its tools and does not go on with the old resource.
    const auto fail = [this] {
        RemovePath();
        return false;
    };
    SND_tdstMttInfo info;
    if (!SND_fn_bReadMultiTrackInfo(resource, info) || m_pMultiTrack == nullptr) return fail();
    DisconnectAll();
    m_pMultiTrack->Reset();
    CTool* tools[] = {m_pMixer, m_pPitch, m_pVolPan, m_pEffectChain};
    for (CTool* tool : tools) {
        if (tool == nullptr) continue;
        tool->Reset();
        tool->AssignResource(resource);
    }
    // Present only if PreSetResource had to switch between streamed and unstreamed data.
    // DisconnectAll has already unlinked the old source from the multitrack tool, so it can be
    // destroyed here.
    if (m_pNextSource != nullptr) {
        CSource::Destroy_Source(&m_pSource);
        m_pSource = m_pNextSource;
        m_pNextSource = nullptr;
    }
    if (m_pSource == nullptr || !m_pSource->SetResource(format, resource)) return fail();
    if (!m_pMultiTrack->UpdateParams(info.ulNbTracks)) return fail();
    // From here on the members describe the new resource. They are changed only after the source
    // and the multitrack tool have accepted it.
    m_stInfo = info;
    m_ulChannel = info.ulChannel;
    m_ulMaxFrequency = info.MaxFrequency();
    CPath::SetResource(resource);
    SND_fn_vReleaseSourceFormat(m_stSourceFormat);
    SND_fn_vTakeSourceFormat(m_stSourceFormat, format);
    // Removes the tools of surplus tracks and empties the slots of added ones; the loop below
    // skips those, and CreateMultiTrackPath builds their branches and faders.
    AllocateBuffers(info.ulNbTracks);
    _SND_tdstToolFormat out = m_stOutputFormat;
    out.ulSampleRate = m_ulMaxFrequency;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apBranch[t] == nullptr) continue;
        const _SND_tdstToolFormat in{SND_TOOL_SAMPLE_PCM16, 1, info.aTracks[t].ulChannels, info.aTracks[t].ulSampleRate};
        if (!m_apBranch[t]->SetBranch(in, out, t, resource)) return fail();
        if (m_apFader[t] != nullptr) m_apFader[t]->Reset();
    }
    // Creates what is missing and links everything again, the kept tools included.
    return CreateMultiTrackPath(resource) || fail();
}

// Clears all slots and not just m_ulNbTracks of them, so it does not depend on how far a build
// got. It can run twice on one path, from a failed SetResource and again from the destructor.
void OneShotMULTITRACKPath::RemovePath() {
    for (uint32_t t = 0; t < SND_C_MttMaxTracks; ++t) {
        BranchPath::Destroy_BranchPath(&m_apBranch[t]);
        TFader::Destroy_TFader(&m_apFader[t]);
        m_alFaderInMixer[t] = m_alBranchInFader[t] = m_alMttInDecoder[t] = -1;
    }
    TAdder::Destroy_TAdder(&m_pMixer);
    TPitchShifter::Destroy_TPitchShifter(&m_pPitch);
    TVolPan::Destroy_TVolPan(&m_pVolPan);
    TEffectChain::Destroy_TEffectChain(&m_pEffectChain);
    TMultiTrack::Destroy_TMultiTrack(&m_pMultiTrack);
    CSource::Destroy_Source(&m_pSource);
    CSource::Destroy_Source(&m_pNextSource);
    m_lSourceIndex = m_lMixerIndex = m_lPitchIndex = m_lVolPanIndex = -1;
}
