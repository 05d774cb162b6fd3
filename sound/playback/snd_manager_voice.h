// The sound manager's voices: what stands behind a voice handle. A voice is
// made for a resource by CreateManagerVoice, always wrapped so that its real
// output starts only while the virtual player keeps it audible (a pure tool
// voice excepted: it never meets the player). The kinds are in
// snd_hardware_voice.h and snd_tool_voice.h. Every entry runs under the tool
// lock, held by the sound manager or by the virtual player's callbacks;
// resource records are read under the data lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_string.h"
#include "sound/dsp/snd_effect.h"
#include "sound/dsp/snd_tool.h"
#include "sound/dsp/snd_tool_renderer.h"
#include "sound/playback/snd_sound_param.h"
#include "sound/playback/snd_virtual_player.h"

class CWaveMarkerParams;

// A renderer voice index carried in a handle word, as the renderer gives it.
inline void* SND_HandleOfIndex(intptr_t index) { return reinterpret_cast<void*>(index); }
inline intptr_t SND_IndexOfHandle(void* handle) { return reinterpret_cast<intptr_t>(handle); }

// The voice's face towards the virtual player.
class VirtualVoiceExt {
public:
    enum : int32_t { kIdle = 0, kHanded = 1, kAudible = 2, kVirtualAgain = 3 };

    virtual int32_t VirtSwitchToAudible(_SoundParam* params, const VUSKFXCHAININFO& fx) = 0;
    // kill 1: the voice is finished; 0: it may become audible again.
    virtual void VirtSwitchToVirtual(int32_t kill) = 0;
    virtual int32_t VirtSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) = 0;
    virtual void VirtPause() = 0;
    virtual void VirtResume() = 0;
    virtual float VirtGetPos() const = 0;
    virtual int32_t VirtTestIsPlaying() = 0;
    virtual int32_t VirtIsVirtualisable() const = 0;
    virtual int32_t VirtGetHwModuleId() const = 0;
    virtual ~VirtualVoiceExt() = default;
    virtual int32_t InternalIsVirtualisable() const = 0;
    virtual int32_t InternalGetHwModuleId() const = 0;

    void* GetVirtualVoiceId() const { return m_lVirtualVoiceId; }
    int32_t GetVirtualState() const { return m_lVirtualState; }

protected:
    void* m_lVirtualVoiceId = SND_C_InvalidVirtualVoice;
    int32_t m_lVirtualState = kIdle;
};

// The voice's wave-marker reporting: the markers its position passed since
// the last report. The count decides whether it reports at all (a theme
// voice's is 1: its parts change). Under the tool lock.
class WaveMarkerVoice {
public:
    explicit WaveMarkerVoice(const SndResourceRef& resource);
    virtual ~WaveMarkerVoice();
    WaveMarkerVoice(const WaveMarkerVoice&) = delete;
    WaveMarkerVoice& operator=(const WaveMarkerVoice&) = delete;

    uint32_t GetWaveMarkerCount() const { return m_ulWaveMarkerCount; }
    // 16.16 seconds up to which the markers were reported.
    int32_t GetWaveMarkerProgress() const { return m_lWaveMarkerProgress; }
    // The list of the sample or multitrack the voice plays; empty for any
    // other kind. The caller holds the data lock.
    virtual _tdstWaveMarkerList RetrieveWaveMarkerListFromResource() const;
    // Reports the markers passed up to the position (seconds; -1.0 no
    // position, -2.0 the voice ended); an object type of -1 reports nothing.
    void RetrieveWaveMarkerList(float position, void* objectType, const CWaveMarkerParams& params);
    // 1 on success; 0 for a jump back on a sound that does not loop, or a
    // collection refused (no key).
    int32_t GetWaveMarkerOccurenceList(float position, const CWaveMarkerParams& params,
                                       const _tdstWaveMarkerList* list);
    // start and end in 16.16 seconds; 0 for the key -1 or start after end.
    int32_t RetrieveWaveMarkersInsideTimeInterval(const _tdstWaveMarkerList& list, int32_t start, int32_t end,
                                                  tdeIntervalState state, const CWaveMarkerParams& params) const;

protected:
    uint32_t m_ulWaveMarkerCount = 0;
    int32_t m_lWaveMarkerProgress = 0;
    SndResourceRef m_WaveMarkerResource;
};

class ManagerVoice : public VirtualVoiceExt, public WaveMarkerVoice {
public:
    ManagerVoice(int32_t toolVoice, const SndResourceRef& resource, int32_t priority, int32_t quiet);
    ~ManagerVoice() override;

    // The kind the resource asks for, wrapped for the virtual player, and
    // listed; null when memory fails or the kind could not set itself up.
    static ManagerVoice* CreateManagerVoice(const SndResourceRef& resource, const _SoundParam& param,
                                            const VUSKFXCHAININFO& fx, int32_t priority, int32_t quiet);
    // Unlists, destroys and frees; null does nothing.
    static void DeleteManagerVoice(ManagerVoice* voice);
    static uint32_t GetNbManagerVoices();
    static ManagerVoice* GetFirstManagerVoice();
    ManagerVoice* GetNextManagerVoice() const { return m_pNext; }

    // What the sound manager calls.
    virtual int32_t Play(_SoundParam* params, const VUSKFXCHAININFO& fx) = 0;
    virtual int32_t Stop() = 0;
    virtual int32_t SetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) = 0;
    virtual void Pause() const = 0;
    virtual void Resume() const = 0;
    virtual int32_t TestIsPlaying() = 0;
    virtual float GetPos() const = 0;
    virtual void SetPos(SndReal seconds) const = 0;
    virtual void SetDynamic(int32_t dynamic) = 0;
    virtual int32_t IsAtomicObjectReferenced(uint32_t id, uint32_t objectClass);
    // The test on any resource: its id, or its sound data's or stream's.
    static int32_t IsAtomicObjectReferencedBy(const SndResourceRef& resource, uint32_t id, uint32_t objectClass);

    // What starts and drives the real output; the wrapper redirects these
    // to the virtual player.
    virtual int32_t InternalPlay(_SoundParam* params, const VUSKFXCHAININFO& fx) = 0;
    virtual void InternalStop(int32_t kill) = 0;
    virtual int32_t InternalSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) = 0;
    virtual void InternalPause() const = 0;
    virtual void InternalResume() const = 0;
    virtual int32_t InternalTestIsPlaying() = 0;
    virtual float InternalGetPos() const = 0;

    int32_t InternalIsVirtualisable() const override;
    int32_t InternalGetHwModuleId() const override;

    // False when the kind's constructor could not allocate what it needs;
    // such a voice refuses to start.
    virtual bool IsConstructed() const { return true; }
    int32_t IsToolVoice() const { return m_lToolVoice; }
    uint32_t GetNbTracks() const { return m_ulNbTracks; }
    uint32_t GetNbHwParams() const { return m_ulNbHwParams; }
    void* GetHardwareVoice() const { return m_hHardwareVoice; }
    int32_t GetPriority() const { return m_lPriority; }
    int32_t GetQuiet() const { return m_lQuiet; }
    const SndResourceRef& GetResource() const { return m_Resource; }

protected:
    // The chain a voice passes on: the caller's when the resource uses user
    // effects, else an empty one.
    const VUSKFXCHAININFO& ChainFor(const VUSKFXCHAININFO& fx) const;
    // The wave markers after a parameter change: up to the position while
    // the voice plays, to the end (-2.0) once it failed.
    void ReportWaveMarkers(const _SoundParam& param, int32_t result);
    // The speaker placement of a speaker-assigned sound on one parameter set.
    static void PlaceAtSpeaker(_SoundParam& param, int32_t speaker, bool keepDistance, bool makePositional);
    // The speaker assignment of the sample that places the voice (the
    // resource, or a theme's first part), SND_C_SpeakerNone when none.
    uint32_t GetAssignedSpeaker() const { return m_ulAssignedSpeaker; }

    SndResourceRef m_Resource;
    int32_t m_lToolVoice;
    uint32_t m_ulNbTracks = 1;
    uint32_t m_ulNbHwParams = 0;
    int32_t m_lPriority;
    int32_t m_lQuiet;
    void* m_hHardwareVoice = SND_HandleOfIndex(-1);

private:
    // Read once: a resource record does not change while a voice holds it,
    // and every parameter change asks.
    uint32_t m_ulAssignedSpeaker = SND_C_SpeakerNone;
    bool m_bUserEffects = false;
    ManagerVoice* m_pNext = nullptr;
    ManagerVoice* m_pPrev = nullptr;
};

// Every voice is one of these: the internal operations hand the voice to the
// virtual player, whose callbacks reach the kind's own internal operations.
template <class X>
class ManagerVoiceForVirtualPlayer final : public X {
public:
    using X::X;

    int32_t InternalPlay(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    void InternalStop(int32_t kill) override;
    int32_t InternalSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    void InternalPause() const override;
    void InternalResume() const override;
    int32_t InternalTestIsPlaying() override;
    float InternalGetPos() const override;

    int32_t VirtSwitchToAudible(_SoundParam* params, const VUSKFXCHAININFO& fx) override {
        const int32_t result = X::InternalPlay(params, fx);
        if (result != 0) this->m_lVirtualState = VirtualVoiceExt::kAudible;
        return result;
    }
    void VirtSwitchToVirtual(int32_t kill) override {
        if (this->m_lVirtualState == VirtualVoiceExt::kAudible) X::InternalStop(kill);
        if (kill == 0) this->m_lVirtualState = VirtualVoiceExt::kVirtualAgain;
    }
    int32_t VirtSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) override {
        return X::InternalSetParam(params, fx);
    }
    void VirtPause() override { X::InternalPause(); }
    void VirtResume() override { X::InternalResume(); }
    float VirtGetPos() const override { return X::InternalGetPos(); }
    int32_t VirtTestIsPlaying() override { return X::InternalTestIsPlaying(); }
    int32_t VirtIsVirtualisable() const override { return X::InternalIsVirtualisable(); }
    int32_t VirtGetHwModuleId() const override { return X::InternalGetHwModuleId(); }
};

// The sound manager's renderer and main adder; null before it started.
CAudioRenderer* SND_fn_pGetVoiceRenderer();
class TAdder;
TAdder* SND_fn_pGetVoiceMixer();
// The sound manager's virtual player; null before the manager exists.
CVirtualPlayer* SND_fn_pGetVirtualPlayer();
// Hands the voice with its hardware parameter sets to the virtual player:
// the player's id, or SND_C_InvalidVirtualVoice.
void* SND_fn_pAddVoiceToVirtualPlayer(ManagerVoice* voice, _SoundParam* params, const VUSKFXCHAININFO& fx);

template <class X>
int32_t ManagerVoiceForVirtualPlayer<X>::InternalPlay(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    this->m_lVirtualVoiceId = SND_fn_pAddVoiceToVirtualPlayer(this, params, fx);
    this->m_lVirtualState = VirtualVoiceExt::kHanded;
    return this->m_lVirtualVoiceId != SND_C_InvalidVirtualVoice ? 1 : 0;
}
template <class X>
void ManagerVoiceForVirtualPlayer<X>::InternalStop(int32_t) {
    CVirtualPlayer* player = SND_fn_pGetVirtualPlayer();
    if (player == nullptr || this->m_lVirtualVoiceId == SND_C_InvalidVirtualVoice) return;
    // The player switches an audible voice to virtual with the kill flag,
    // which stops its output, and forgets it.
    player->Remove(this->m_lVirtualVoiceId);
    this->m_lVirtualVoiceId = SND_C_InvalidVirtualVoice;
}
template <class X>
int32_t ManagerVoiceForVirtualPlayer<X>::InternalSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    CVirtualPlayer* player = SND_fn_pGetVirtualPlayer();
    if (player == nullptr || this->m_lVirtualVoiceId == SND_C_InvalidVirtualVoice) return 0;
    if (player->SetParam(this->m_lVirtualVoiceId, params, fx) != 0) return 1;
    // The player deleted its record.
    this->m_lVirtualVoiceId = SND_C_InvalidVirtualVoice;
    return 0;
}
template <class X>
void ManagerVoiceForVirtualPlayer<X>::InternalPause() const {
    CVirtualPlayer* player = SND_fn_pGetVirtualPlayer();
    if (player != nullptr && this->m_lVirtualVoiceId != SND_C_InvalidVirtualVoice)
        player->Pause(this->m_lVirtualVoiceId);
}
template <class X>
void ManagerVoiceForVirtualPlayer<X>::InternalResume() const {
    CVirtualPlayer* player = SND_fn_pGetVirtualPlayer();
    if (player != nullptr && this->m_lVirtualVoiceId != SND_C_InvalidVirtualVoice)
        player->Resume(this->m_lVirtualVoiceId);
}
template <class X>
int32_t ManagerVoiceForVirtualPlayer<X>::InternalTestIsPlaying() {
    CVirtualPlayer* player = SND_fn_pGetVirtualPlayer();
    if (player == nullptr || this->m_lVirtualVoiceId == SND_C_InvalidVirtualVoice) return 0;
    if (player->TestIsPlaying(this->m_lVirtualVoiceId) != 0) return 1;
    this->m_lVirtualVoiceId = SND_C_InvalidVirtualVoice;
    return 0;
}
template <class X>
float ManagerVoiceForVirtualPlayer<X>::InternalGetPos() const {
    CVirtualPlayer* player = SND_fn_pGetVirtualPlayer();
    if (player == nullptr || this->m_lVirtualVoiceId == SND_C_InvalidVirtualVoice) return -1.0f;
    return player->GetPos(this->m_lVirtualVoiceId);
}

// --- what the voices ask of a resource (read under the data lock) ----------------------
// Whether the request's user effect chain applies to the resource.
bool SND_fn_bIsUsingUserEffects(const _tdstBlockResourceMem& resource);
// The channel count and rate a path of the resource puts out; (0, 0) for a
// kind without one.
_tdstToolFormatPCM SND_fn_stGetResourceOutputFormat(const _tdstBlockResourceMem& resource);
// Whether the resource's output goes to hardware stream tools rather than to
// the software mix, for a request with these parameters.
bool SND_fn_bIsHardwareStreamToolCompatibleResource(const _tdstBlockResourceMem& resource, const _SoundParam& param);
// A multitrack with a 3-D track, or a theme whose first part is one.
bool SND_fn_bIsMultitrack3DResourceDeep(const _tdstBlockResourceMem& resource);
