// The tool voice: a software sample, a multitrack or a silence played
// through a path whose last tool of each track is either a child of the
// main adder (a software track) or pulled by a hardware stream tool of the
// renderer. A voice of software tracks only is a pure tool voice: audible at
// once, never handed to the virtual player. The others hand one parameter
// set per hardware-stream track to the player and are connected only while
// it keeps them audible. Under the tool lock; resources under the data lock.
#pragma once

#include <cstdint>
#include <new>

#include "sound/base/snd_memory.h"
#include "sound/base/snd_occobst.h"
#include "sound/dsp/snd_path.h"
#include "sound/playback/snd_callback_client.h"
#include "sound/playback/snd_callback_kinds.h"
#include "sound/playback/snd_manager_voice.h"

struct _tdstMultiTrackElement;

// Lowers a parameter set's volume by its occlusion and obstruction, for a
// track whose renderer has no filter for them.
inline void SND_fn_vApplySoftwareOccObst(_tdstSWOccObst& cache, _SoundParam& sound) {
    SND_fn_vApplySoftwareOccObst(cache, sound.stOccObst, sound.rVolume);
}

// A per-track array in the sound memory: the elements constructed, freed
// with their owner on every path out.
template <class T>
class SndTrackArray {
public:
    SndTrackArray() = default;
    ~SndTrackArray() { Reset(); }
    SndTrackArray(const SndTrackArray&) = delete;
    SndTrackArray& operator=(const SndTrackArray&) = delete;

    // False (and empty) when memory fails.
    bool Allocate(uint32_t count) {
        Reset();
        void* block = VuskExt::Memory::Alloc(static_cast<uint32_t>(sizeof(T)) * (count == 0 ? 1 : count), 4,
                                             VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
        if (block == nullptr) return false;
        m_pItems = static_cast<T*>(block);
        for (uint32_t i = 0; i < count; ++i) new (m_pItems + i) T();
        m_ulCount = count;
        return true;
    }
    void Reset() {
        if (m_pItems == nullptr) return;
        for (uint32_t i = 0; i < m_ulCount; ++i) m_pItems[i].~T();
        VuskExt::Memory::Free(m_pItems, 4, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
        m_pItems = nullptr;
        m_ulCount = 0;
    }
    T* Data() const { return m_pItems; }
    T& operator[](uint32_t i) const { return m_pItems[i]; }
    uint32_t Count() const { return m_ulCount; }
    bool IsNull() const { return m_pItems == nullptr; }

private:
    T* m_pItems = nullptr;
    uint32_t m_ulCount = 0;
};

class ManagerToolVoice : public ManagerVoice {
public:
    enum : int32_t { kOneShotPath = 0, kLoopingPath = 1, kThemePath = 2, kSynthPath = 3, kUndecided = 4 };
    // A software track's connection while not connected, and a
    // hardware-stream track's.
    static constexpr intptr_t kNoChild = -1;
    static constexpr intptr_t kNoStreamTool = -2;

    struct Track {
        int32_t lSoftware = 1;
        intptr_t lConnection = kNoChild;
    };

    ManagerToolVoice(const SndResourceRef& resource, const _SoundParam& param, int32_t priority, int32_t quiet);
    ~ManagerToolVoice() override;

    int32_t Play(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    int32_t Stop() override;
    int32_t SetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    void Pause() const override;
    void Resume() const override;
    int32_t TestIsPlaying() override;
    float GetPos() const override;
    void SetPos(SndReal seconds) const override;
    void SetDynamic(int32_t dynamic) override;

    int32_t InternalPlay(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    void InternalStop(int32_t kill) override;
    int32_t InternalSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    void InternalPause() const override;
    void InternalResume() const override;
    int32_t InternalTestIsPlaying() override;
    float InternalGetPos() const override;
    int32_t InternalGetHwModuleId() const override;

    virtual void DestroyToolPath();
    virtual int32_t CreatePath(const _SoundParam& param, const VUSKFXCHAININFO& fx);

    bool IsConstructed() const override { return !m_Tracks.IsNull() && !m_OccObst.IsNull(); }
    bool IsPureTool() const { return m_ulNbHwParams == 0; }
    bool IsChildConnected() const;
    CPath* GetPath() const { return m_pPath; }
    int32_t GetPathKind() const { return m_lPathKind; }
    const Track& GetTrack(uint32_t i) const { return m_Tracks[i]; }
    bool IsMultitrack3D() const { return m_lMultitrack3D != 0; }

    // --- the parameters of each track ---
    // One derived set per track; false when memory fails.
    bool AllocateSoundParamArray(const _SoundParam& param, SndTrackArray<_SoundParam>& out) const;
    void ConvertPublicToPrivateSoundParam(const _SoundParam& param, uint32_t track, _SoundParam& out) const;
    void UpdateSoundParam(uint32_t track, _SoundParam& param) const;
    // One chain per track, each a copy of the given one unless the renderer
    // applies user effects itself on a hardware-stream track.
    bool CreateVuskFXChainInfoArray(const VUSKFXCHAININFO& fx, SndTrackArray<VUSKFXCHAININFO>& out) const;

protected:
    int32_t ConnectToolVoice(_SoundParam* params, const VUSKFXCHAININFO& fx);
    bool ConnectChild(_SoundParam* params, const VUSKFXCHAININFO& fx);
    void DisConnectChild();
    int32_t TestIsPathPlaying();
    // The multiple-hardware-voice route: only a hardware multitrack path
    // takes it, and none is made in this system.
    int32_t MultiplePlay() { return 0; }
    void MultipleStop() {}
    int32_t MultipleSetParam(_SoundParam*, const VUSKFXCHAININFO&) { return 0; }
    void MultiplePause() const {}
    void MultipleResume() const {}
    float MultipleGetPos() const { return -2.0f; }
    int32_t MultipleTestIsPlaying() { return 0; }

    int32_t m_lPathKind = kUndecided;
    CPath* m_pPath = nullptr;
    SndTrackArray<Track> m_Tracks;
    SndTrackArray<_tdstSWOccObst> m_OccObst;
    int32_t m_lConnectedPath = 0;
    int32_t m_lMultitrack3D = 0;
    int32_t m_lHardwareMultitrack = 0;
    Vusk::SingleCallbackClient<Vusk::MTT3DCallbackObject> m_Mtt3dClient;

private:
    bool CreateOneShotVoice(_SND_tdstToolFormat* formats, _SoundParam* params, const VUSKFXCHAININFO* fx);
    bool CreateLoopingVoice(_SND_tdstToolFormat* formats, _SoundParam* params, const VUSKFXCHAININFO* fx);
    // The multitrack whose tracks the voice plays (the resource, or a
    // theme's first part); null for any other voice. Under the data lock.
    const _tdstBlockResourceMem* TrackResource() const;
    void SetMtt3dParam(_SoundParam& param, uint32_t key) const;
    void UpdateMttRolloffInSoundParam(_SoundParam& param, uint32_t key, const _tdstMultiTrackElement& element) const;
};
