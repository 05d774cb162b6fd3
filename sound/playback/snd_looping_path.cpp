// The looping path.
#include "sound/playback/snd_looping_path.h"

#include "sound/playback/snd_music_resource.h"
#include "sound/playback/snd_sound_manager.h"

// Plays a sound's attack once and then repeats its loop section, using a single one-shot sub-path
// under a transition tool. Construct splits the resource into an attack and a loop format, and
// CreatePath, which needs those and the output format, starts the sub-path on the first one that
// has data. Near the end of the stream the transition's callback prepares the loop format, and at
// the end TransitionCallback puts the sub-path on it, again for each pass. Volume, effects and
// positions are passed to the sub-path, with positions shifted by the attack's length once
// looping.
int32_t LoopingPath::Create_LoopingPath(LoopingPath** out, const _SND_tdstToolFormat& format,
                                        const SndResourceRef& resource, _SoundParam* param,
                                        const VUSKFXCHAININFO* fx) {
    auto* path = SND_NewPath<LoopingPath>();
    if (path == nullptr) return -1;
    path->m_stParam = SND_fn_stDefaultSoundParam();
    if (!path->Construct(resource) || !path->SetOutputFormat(format) || !path->CreatePath(param, fx)) {
        SND_DeletePath(path);
        return -1;
    }
    // Applied after the build because SetPublicSndParam also stores the set and caps the pitch of
    // a streamed sound. A null set leaves the defaults stored above.
    path->SetPublicSndParam(param, 0);
    if (fx != nullptr) path->SetUserEffectParams(*fx, 0);
    if (param != nullptr) path->SetOccObstParams(&param->stOccObst);
    *out = path;
    return 0;
}

bool LoopingPath::Construct(const SndResourceRef& resource) {
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = resource.GetNativePtr();
    if (mem == nullptr) return false;
    CPath::SetResource(resource);
    if (mem->ulKind == SND_RESOURCE_MULTITRACK) {
        m_bMultiTrack = true;
        m_bStreamed = mem->stMultiTrack.ulStreamed != 0;
        const _SND_tdstToolSourceFormat whole = SND_fn_stMultiTrackSourceFormat(mem->stMultiTrack);
        m_stAttack = whole;
        // A multitrack has no separate attack: a byte count of 0 makes CreatePath start directly
        // on the loop format, which covers the whole resource.
        m_stAttack.ulByteCount = 0;
        m_stAttack.ulUserWord = 0;
        SND_fn_vTakeSourceFormat(m_stLoop, whole);
        return true;
    }
    if (mem->ulKind != SND_RESOURCE_SAMPLE) return false;
    const SND_tdstSampleMem& s = mem->stSample;
    m_bStreamed = s.ulStreamed != 0;
    // A sample without a loop section loops all of itself from its start.
    const uint32_t loopStart = s.ulLoopBytes != 0 ? s.ulFirstBytes : 0;
    // With 4000 first bytes and 12000 loop bytes the loop runs from 4000 to 16000, 12000 bytes
    // long. With no loop bytes it runs from 0 to 4000 and the attack is empty.
    const uint32_t loopEnd = s.ulFirstBytes + s.ulLoopBytes;
    const _SND_tdstToolSourceFormat whole = SND_fn_stSampleSourceFormat(s);
    m_stAttack = whole;
    m_stAttack.ulByteCount = loopStart;
    m_stAttack.ulUserWord = s.ulLoopBytes != 0 ? s.ulFirstSamples : 0;
    _SND_tdstToolSourceFormat loop = whole;
    loop.ulByteCount = loopEnd - loopStart;
    if (m_bStreamed) {
        // The loop reads the stream from its start; the preloaded head holds
        // the sound's first bytes, not the loop's.
        loop.ulStreamingOffset += loopStart;
        loop.hData = SndDataRef{};
        loop.hHead = SndDataRef{};
        loop.ulHeadSize = 0;
    } else {
        const auto* data = reinterpret_cast<uint8_t*>(s.hData.GetNativePtr());
        if (data == nullptr) return false;
        // Keeps the sample's data object referenced while the path lives, since the loop object
        // made below points into the same buffer.
        m_hBaseData = Vusk::Private::ObjectInfoHandle(s.hData.GetInternalIndex());
        // A loop that starts at byte 0 can use the sample's own data handle. Otherwise a second
        // object is made for the inner address, marked as not owning it, so that the buffer isn't
        // freed through it.
        if (loopStart != 0) {
            m_hLoopData = Vusk::Private::ObjManager()->CreateObjectInternal(const_cast<uint8_t*>(data) + loopStart,
                                                                          SND_C_UserDataNotOwnedSoundData);
            if (!m_hLoopData) return false;
            loop.hData = SndDataRef::FromIndex(m_hLoopData.GetInternalIndex());
        }
    }
    SND_fn_vTakeSourceFormat(m_stLoop, loop);
    // Length of the attack in seconds, used to shift positions: 22050 first samples at 44100 Hz
    // give 0.5. It is 0 without a loop section, and the rate test avoids a division by zero.
    m_fAttack = s.ulSampleRate != 0 && s.ulLoopBytes != 0
                    ? static_cast<float>(s.ulFirstSamples) / static_cast<float>(s.ulSampleRate)
                    : 0.0f;
    return true;
}

LoopingPath::~LoopingPath() {
    // Pairs with SND_fn_vTakeSourceFormat in Construct.
    SND_fn_vReleaseSourceFormat(m_stLoop);
    SND_DeletePath(m_pSubPath);
    m_pSubPath = nullptr;
    TTransition::Destroy_TTransition(&m_pTransition);
    // Handles are released under the data lock, the loop object before the base data it points
    // into.
    VuskDataAutoLock lock;
    m_hLoopData = Vusk::Private::ObjectInfoHandle();
    m_hBaseData = Vusk::Private::ObjectInfoHandle();
}

bool LoopingPath::CreatePath(_SoundParam* param, const VUSKFXCHAININFO* fx) {
    // Undoes a partly built graph and nulls m_pSubPath, so the destructor doesn't delete the
    // sub-path a second time.
    const auto fail = [this] {
        TTransition::Destroy_TTransition(&m_pTransition);
        SND_DeletePath(m_pSubPath);
        m_pSubPath = nullptr;
        return false;
    };
    if (TTransition::Create_TTransition(&m_pTransition, m_stOutputFormat) != 0) return false;
    m_pTransition->SetImminentEndOfStreamingCallback(&ImminentEndOfStreamingCallback, this);
    m_pTransition->SetEffectiveTransitionCallback(&TransitionCallback, this);
    m_pTransition->SetEndOfFadeCallback(&EndOfFadeCallback, this);
    _SND_tdstToolFormat format = m_stOutputFormat;
    // Starts on the attack when it has bytes, otherwise directly on the loop. In the second case
    // m_fAttack is 0 for a sample, so its positions agree before and after the first transition.
    if (Create_OneShotPath(&m_pSubPath, m_stAttack.ulByteCount != 0 ? m_stAttack : m_stLoop, &format,
                           GetResourceRef(), param, fx) != 0)
        return fail();
    // The index is kept because TransitionCallback needs it to remove this child at the end of a
    // pass.
    m_lChildIndex = m_pTransition->AddChild(m_pSubPath->GetLastTool(0));
    if (m_lChildIndex == -1) return fail();
    m_pTransition->SetLooping(true);
    return true;
}

// Prepares the loop format once per pass: m_bImminent blocks repeated calls until
// TransitionCallback clears it.
void LoopingPath::ImminentEndOfStreamingCallback(void* data) {
    auto* path = static_cast<LoopingPath*>(data);
    if (path == nullptr || path->m_pSubPath == nullptr || path->m_bImminent) return;
    (void)path->m_pSubPath->PreSetResource(path->m_stLoop, path->GetResourceRef());
    path->m_bImminent = true;
}

// Runs at the end of the attack and of each loop pass. The child is removed before the sub-path
// changes its resource, and its last tool is asked for again afterwards rather than assumed to be
// the same. If the resource can't be set, the transition is left without a child and the index
// stays -1.
void LoopingPath::TransitionCallback(void* data) {
    auto* path = static_cast<LoopingPath*>(data);
    if (path == nullptr) return;
    if (path->m_pSubPath != nullptr) {
        (void)path->m_pTransition->RemoveChild(path->m_lChildIndex);
        path->m_lChildIndex = -1;
        if (path->m_pSubPath->SetResource(path->m_stLoop, path->GetResourceRef())) {
            path->m_pTransition->Reset();
            path->m_lChildIndex = path->m_pTransition->AddChild(path->m_pSubPath->GetLastTool(0));
        }
    }
    path->m_bImminent = false;
    // From here on the sub-path counts from the loop's start, which SetPos and GetPos correct by
    // the attack's length.
    path->m_bLooping = true;
}

void LoopingPath::Pause() const {
    if (m_pTransition != nullptr) m_pTransition->Pause();
    if (m_pSubPath != nullptr) m_pSubPath->Pause();
}

// Resumes in the reverse order of Pause, so the sub-path is running again before the transition
// pulls from it.
void LoopingPath::Resume() const {
    if (m_pSubPath != nullptr) m_pSubPath->Resume();
    if (m_pTransition != nullptr) m_pTransition->Resume();
}

void LoopingPath::SetPos(SndReal seconds) {
    if (m_pSubPath == nullptr) return;
    // Converts a position in the whole sound to one in the loop, in 16.16 seconds: with a 0.5 s
    // attack, 2.0 s (131072) becomes 98304, which is 1.5 s.
    m_pSubPath->SetPos(m_bLooping ? seconds - static_cast<SndReal>(m_fAttack * 65536.0f) : seconds);
}

float LoopingPath::GetPos() {
    if (m_pSubPath == nullptr) return SND_C_ToolPosUnknown;
    const float p = m_pSubPath->GetPos();
    // The unknown and ended markers are returned unshifted, since adding the attack would turn
    // them into ordinary-looking positions.
    if (!m_bLooping || p == SND_C_ToolPosUnknown || p == SND_C_ToolPosEnded) return p;
    return p + m_fAttack;
}

void LoopingPath::GetFinalVolume(SndReal& left, SndReal& right, uint32_t output) const {
    if (m_pSubPath == nullptr) {
        // Without a sub-path both sides report unity gain, so the outputs are set in either case.
        left = right = SND_C_RealOne;
        return;
    }
    m_pSubPath->GetFinalVolume(left, right, output);
}

void LoopingPath::SetPublicSndParam(_SoundParam* param, uint32_t) {
    if (param == nullptr) return;
    m_stParam = *param;
    // A streamed sound is never pitched above its normal rate: 1.5 (98304) is cut to 65536. The
    // cap is applied to the stored copy, so the caller's set keeps its value.
    if (m_bStreamed && m_stParam.rPitch > SND_C_RealOne) m_stParam.rPitch = SND_C_RealOne;
    if (m_pSubPath != nullptr) m_pSubPath->SetPublicSndParam(&m_stParam, 0);
}

void LoopingPath::SetUserEffectParams(const VUSKFXCHAININFO& fx, uint32_t output) {
    if (m_pSubPath != nullptr) m_pSubPath->SetUserEffectParams(fx, output);
}

void LoopingPath::SetOccObstParams(const SND_tdstOccObstParam* param) {
    if (m_pSubPath != nullptr) m_pSubPath->SetOccObstParams(param);
}

void LoopingPath::SetTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) {
    // Track volumes mean something only for a multitrack; a looping sample ignores the call.
    if (m_bMultiTrack && m_pSubPath != nullptr) m_pSubPath->SetTrackVolume(volume, duration, type, track, channel);
}

void LoopingPath::IndexedFadeTrack(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) {
    if (m_bMultiTrack && m_pSubPath != nullptr) m_pSubPath->IndexedFadeTrack(volume, duration, type, track, channel);
}
