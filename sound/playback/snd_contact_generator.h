// The excitation of rolling and scraping: TContactGenerator loops a sound
// texture's recorded sample through a looping path, read at a speed and
// heard at a loudness that follow the contact intensity. It lives with the
// paths because the looping path plays it. Starts, parameter changes and
// stops come from the synthesis path, pulls from the output thread, both
// under the tool lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_synth_types.h"
#include "sound/dsp/snd_synth_tool.h"
#include "sound/playback/snd_looping_path.h"

class TContactGenerator : public CSynthSourceTool {
public:
    static constexpr uint32_t kNoTexture = 0xFFFFFFFFu;

    ~TContactGenerator() override { DestroyLoopingPath(); }
    // Silence while stopped or at the -96 dB floor; else the loop's frames.
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;
    bool IsDone() const override { return !m_bPlaying; }
    float GetPos() const override { return m_bPlaying ? 0.0f : SND_C_ToolPosUnknown; }
    void Pause() override;
    void Resume() override;

    void StartContact(float gainDb, const SND_tdstSynthContactParam& contact);
    // A new texture swaps the loop; one that does not resolve stops the
    // contact.
    void SetParam(float gainDb, const SND_tdstSynthContactParam& contact);
    void StopContact();

    bool IsSilent() const { return m_bSilent; }
    uint32_t GetSoundTexture() const { return m_ulTexture; }
    LoopingPath* GetLoopingPath() const { return m_pLoopingPath; }

    // Refused (-1) when no sound texture has the id, or its resource is no
    // sample, or its read rate is 0.
    static int32_t Create_TContactGenerator(TContactGenerator** out, const _SND_tdstToolFormat& format,
                                            uint32_t soundTextureId);
    static void Destroy_TContactGenerator(TContactGenerator** tool);

    // A sound texture's sample resource (null when it is none) and read rate
    // (0 when no texture has the id).
    static SndResourceRef GetTextureSample(uint32_t soundTextureId);
    static float GetTextureReadRate(uint32_t soundTextureId);

private:
    bool CreateLoopingPath(const SndResourceRef& resource, _SoundParam* param);
    void DestroyLoopingPath();

    bool m_bSilent = true;
    bool m_bPlaying = false;
    uint32_t m_ulPosition = 0;
    LoopingPath* m_pLoopingPath = nullptr;
    CTool* m_pLoopTool = nullptr;
    uint32_t m_ulTexture = kNoTexture;
    float m_fInverseReadRate = 0.0f;
};

// A sound parameter set heard as is: no position, pan centred.
_SoundParam SND_fn_stGenerate2DSoundParam(SndReal volume, SndReal pitch);
