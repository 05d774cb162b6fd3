// The sound manager's voices: what stands behind a voice handle. Each kind
// registers with the virtual player and builds its real voice only while the
// player keeps it audible: a tool voice builds a one-shot path and joins its
// last tool to the main adder; a hardware voice plays its sample resource on
// a sample voice of the renderer. This is the part of the voice managers the
// manager needs now; the theme and synthesis kinds, the looping and
// multitrack voices and the voice managers' own bookkeeping are not built
// yet. Every entry runs under the tool lock.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_effect.h"
#include "sound/dsp/snd_tool.h"
#include "sound/playback/snd_oneshot_path.h"
#include "sound/playback/snd_sound_param.h"

class ManagerVoice {
public:
    ManagerVoice(const SndResourceRef& resource, const _SoundParam& param, int32_t priority, int32_t quiet);
    virtual ~ManagerVoice();
    ManagerVoice(const ManagerVoice&) = delete;
    ManagerVoice& operator=(const ManagerVoice&) = delete;

    // Picks the kind for the resource, builds it and lists it; null when no
    // kind plays the resource or memory fails.
    static ManagerVoice* CreateManagerVoice(const SndResourceRef& resource, const _SoundParam& param,
                                            const VUSKFXCHAININFO& fx, int32_t priority, int32_t quiet);
    // Unlists, destroys and frees; null does nothing.
    static void DeleteManagerVoice(ManagerVoice* voice);
    static uint32_t GetNbManagerVoices();
    static ManagerVoice* GetFirstManagerVoice();

    // The public operations, through the virtual player.
    int32_t Play(_SoundParam* param, const VUSKFXCHAININFO& fx);
    void Stop();
    int32_t SetParam(_SoundParam* param, const VUSKFXCHAININFO& fx);
    void Pause() const;
    void Resume() const;
    int32_t TestIsPlaying();
    float GetPos() const;
    void SetPos(SndReal seconds) const;
    void SetDynamic(int32_t value) { m_lDynamic = value; }
    bool IsAtomicObjectReferenced(uint32_t id, uint32_t objectClass) const;

    // What the virtual player asks of the real voice.
    virtual int32_t SwitchToAudible(_SoundParam* params, const VUSKFXCHAININFO& fx) = 0;
    virtual void SwitchToVirtual(int32_t kill) = 0;
    virtual int32_t AudibleSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) = 0;
    virtual void AudiblePause() = 0;
    virtual void AudibleResume() = 0;
    virtual float AudibleGetPos() = 0;
    virtual int32_t AudibleTestIsPlaying() = 0;
    virtual void AudibleSetPos(SndReal) {}
    virtual int32_t IsVirtualisable() const { return 1; }
    virtual uint32_t GetHwModuleId() const { return 0; }

    bool IsAudible() const { return m_bAudible; }

protected:
    SndResourceRef m_Resource;
    _SoundParam m_stParam;
    int32_t m_lPriority;
    int32_t m_lQuiet;
    int32_t m_lDynamic = 0;
    void* m_hVirtual = nullptr;
    bool m_bAudible = false;
    ManagerVoice* m_pNext = nullptr;
    ManagerVoice* m_pPrev = nullptr;
};

// A resource mixed in software: a one-shot path into the main adder.
class ManagerToolVoice : public ManagerVoice {
public:
    using ManagerVoice::ManagerVoice;
    ~ManagerToolVoice() override { SwitchToVirtual(1); }
    int32_t SwitchToAudible(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    void SwitchToVirtual(int32_t kill) override;
    int32_t AudibleSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    void AudiblePause() override;
    void AudibleResume() override;
    float AudibleGetPos() override;
    int32_t AudibleTestIsPlaying() override;
    void AudibleSetPos(SndReal seconds) override;

    OneShotPath* GetPath() const { return m_pPath; }

private:
    bool CreateOneShotVoice(_SoundParam* params, const VUSKFXCHAININFO& fx);
    bool ConnectChild();
    void DisConnectChild();

    OneShotPath* m_pPath = nullptr;
    int32_t m_lChildId = -1;
};

// A sample of the console's ADPCM on a sample voice of the renderer.
class ManagerHwVoice : public ManagerVoice {
public:
    using ManagerVoice::ManagerVoice;
    ~ManagerHwVoice() override { SwitchToVirtual(1); }
    int32_t SwitchToAudible(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    void SwitchToVirtual(int32_t kill) override;
    int32_t AudibleSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    void AudiblePause() override;
    void AudibleResume() override;
    float AudibleGetPos() override;
    int32_t AudibleTestIsPlaying() override;

private:
    void* m_hHardware = nullptr;
};
