// The synthesis manager: the play layer's entry to impacts, rolling and
// scraping. A caller names a synthesis channel (one sounding object) and
// starts excitations on it; every excitation of a channel shares one
// synthesis voice of the sound manager, and so one path and one resonator.
// The manager keeps a small voice record per excitation (the caller's
// opaque handle) and counts each channel's records. It has no lock: every
// call comes from the playback layer's thread; the sound manager and its
// synthesis extension take the tool lock themselves.
#pragma once

#include <cstdint>

#include "sound/base/snd_string.h"
#include "sound/base/snd_synth_types.h"
#include "sound/playback/snd_sound_manager.h"

class CSynthManager {
public:
    struct CSynthChannel;
    // One excitation, in the sound memory.
    struct CSynthVoice {
        uint32_t ulInvalid;  // set once the voice controls no sound
        _tdeSynthType eType;
        int32_t lChannel;
        void* pManagerVoice;  // SND_C_InvalidVoice once invalidated
        CSynthChannel* pChannel;
        const _tdstBlockResourceMem* pResource;
    };
    // A channel lives while its list (newest first) holds a voice.
    struct CSynthChannel {
        sndCList<CSynthVoice*> Voices;
        int32_t lId;
    };

    CSynthManager() = default;
    ~CSynthManager() { StopAll(); }
    CSynthManager(const CSynthManager&) = delete;
    CSynthManager& operator=(const CSynthManager&) = delete;

    static CSynthManager* GetInstance();

    // The voice handle, or SND_C_InvalidVoice. a and b go to the synthesis
    // extension unchanged.
    void* StartImpacting(int32_t channel, const _tduRefRes& resource, _SoundParam& param,
                         const SND_tdstSynthImpactParam& impact, int32_t a, int32_t b, const VUSKFXCHAININFO& fx);
    void* StartRolling(int32_t channel, const _tduRefRes& resource, _SoundParam& param,
                       const SND_tdstSynthRollingParam& rolling, int32_t a, int32_t b, const VUSKFXCHAININFO& fx);
    void* StartScraping(int32_t channel, const _tduRefRes& resource, _SoundParam& param,
                        const SND_tdstSynthScrapingParam& scraping, int32_t a, int32_t b, const VUSKFXCHAININFO& fx);

    // Any excitation's pause or resume holds the whole channel's sound.
    void PauseImpact(void* voice) { PauseVoice(voice); }
    void PauseRolling(void* voice) { PauseVoice(voice); }
    void PauseScraping(void* voice) { PauseVoice(voice); }
    void ResumeImpact(void* voice) { ResumeVoice(voice); }
    void ResumeRolling(void* voice) { ResumeVoice(voice); }
    void ResumeScraping(void* voice) { ResumeVoice(voice); }
    // The channel's sound ends at once; the handle is freed.
    void Stop(void* voice);
    // 1 while the body sounds on (the handle stays), 0 when it was removed.
    int32_t StopRolling(void* voice) { return StopExcitation(voice); }
    int32_t StopScraping(void* voice) { return StopExcitation(voice); }
    // -1.0 for a dead voice.
    float GetPosImpact(void* voice) const { return GetPosVoice(voice, SYNTH_IMPACT); }
    float GetPosRolling(void* voice) const { return GetPosVoice(voice, SYNTH_ROLLING); }
    float GetPosScraping(void* voice) const { return GetPosVoice(voice, SYNTH_SCRAPING); }
    // Polling; a voice found finished is freed (0).
    int32_t IsImpactPlaying(void* voice);
    int32_t IsRollingPlaying(void* voice) { return IsContactPlaying(voice, SYNTH_ROLLING); }
    int32_t IsScrapingPlaying(void* voice) { return IsContactPlaying(voice, SYNTH_SCRAPING); }
    // 1, or 0 when the voice is gone (it is then freed).
    int32_t SetSoundParam(void* voice, _SoundParam& param, const VUSKFXCHAININFO& fx);
    int32_t SetRollingParam(void* voice, const SND_tdstSynthRollingParam& rolling);
    int32_t SetScrapingParam(void* voice, const SND_tdstSynthScrapingParam& scraping);
    // With a CSynthChannel: true when any of its voices rolls or scrapes.
    bool IsVoiceVirtualisable(void* channel) const;
    bool IsVoiceDead(void* voice) const { return voice != nullptr && static_cast<CSynthVoice*>(voice)->ulInvalid != 0; }
    bool LoadSynthResource(_tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, char* payload);
    void Synchro() {}
    // Stops every voice and frees every channel; the engine's end calls it
    // before the sound manager goes.
    void StopAll();

    // --- the bookkeeping -------------------------------------------------------------
    CSynthChannel* GetSynthChannel(int32_t id) const;
    void* GetManagerVoiceId(int32_t id, _tdeSynthType type) const;
    void* GetManagerVoiceId(int32_t id) const;
    void InvalidateSynthVoice(int32_t id, _tdeSynthType type);
    void InvalidateSynthVoice(int32_t id);
    // Null when memory fails (nothing listed).
    CSynthVoice* CreateSynthVoice(const _SoundParam& param, void* managerVoice, int32_t id, _tdeSynthType type,
                                  const _tdstBlockResourceMem* resource);
    void DeleteSynthVoice(CSynthVoice* voice);
    uint32_t GetNbVoices() const { return m_Voices.GetCount(); }
    uint32_t GetNbChannels() const { return m_Channels.GetCount(); }

private:
    void* StartExcitation(int32_t channel, const _tduRefRes& resource, _SoundParam& param,
                          const _tdstSynthParam& synth, int32_t a, int32_t b, const VUSKFXCHAININFO& fx);
    int32_t StopExcitation(void* voice);
    bool DeleteIfNotPlaying(CSynthVoice* voice);
    int32_t IsContactPlaying(void* voice, _tdeSynthType type);
    template <class Record>
    int32_t SetContactParam(void* voice, _tdeSynthType type, const Record& record);
    void PauseVoice(void* voice) const;
    void ResumeVoice(void* voice) const;
    float GetPosVoice(void* voice, _tdeSynthType type) const;
    CSynthChannel* AddRefSynthChannel(CSynthVoice* voice);
    void RemRefSynthChannel(CSynthVoice* voice);
    CSynthChannel* NewChannel(int32_t id);
    void FreeChannel(CSynthChannel* channel);
    // True with two or more valid voices on the voice's channel.
    bool HasTwoValidVoices(const CSynthVoice* voice) const;
    // The sound manager, made on first use.
    static SndManager* Manager() { return SndManager::Instance(); }

    sndCList<CSynthVoice*> m_Voices;
    sndCList<CSynthChannel*> m_Channels;
};
