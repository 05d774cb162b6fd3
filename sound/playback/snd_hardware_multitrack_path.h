// The hardware multitrack path: a multitrack (or a sample, as one track)
// played on the renderer's hardware voices, one voice a track, instead of a
// software mix. Its graph is a source reading the resource's sound data, a
// multitrack tool serving each track to the voice bound to it and, for a
// looping resource, a byte transition behind it that rearms the source at
// each end of the stream; each track has a fader for track-volume changes.
// Pausing, positions, whole-sound fades, effects and occlusion belong to the
// voice's hardware voices, so those operations do nothing here. Built and
// changed under the tool lock; the end-of-stream callbacks run inside the
// transition's pull, under the same lock.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_path.h"
#include "sound/dsp/snd_tool_source.h"
#include "sound/playback/snd_tool_voice.h"

class TMultiTrack;
class TTransitionByte;

// What the renderer makes a track's hardware voice from, in this order.
struct _sHardwareVoiceInitParam {
    uint32_t ulEncoding;  // the track's encoding word
    uint32_t ulStreamed;  // always 1: the voice reads from the path
    uint32_t ulLooping;
    uint32_t ulHardwareStream;  // the resource's hardware-stream word (the records here have none: 0)
    uint32_t ulReserved0;
    uint32_t ulLengthSamples;
    uint32_t ulHardware0;
    uint32_t ulNbChannels;
    uint32_t ulSampleRate;
    uint32_t ulReserved1;
    uint32_t ulSpeaker;
    uint32_t ulHardware1;
    uint32_t ulOne;
    uint32_t ulReserved2;
    const _SND_tdstToolSourceFormat* pSourceFormat;
    const Vusk::Private::ObjectInfoHandle* pResource;
    uint32_t ulReserved3;
    CTool* pLastTool;
};

class MultitrackHardwarePath : public CPath {
public:
    static constexpr uint32_t kNoChannel = 0xFFFFFFFFu;

    // One track for a sample, the multitrack's tracks for a multitrack, none
    // for any other kind.
    explicit MultitrackHardwarePath(const SndResourceRef& resource);
    ~MultitrackHardwarePath() override;

    void Pause() const override {}
    void Resume() const override {}
    void SetPos(SndReal) override {}
    void StartFade(SndReal, int32_t, SndReal, void (*)(void*), void*) override {}
    void InitFadeVolume(SndReal) override {}
    float GetPos() override { return 0.0f; }
    void GetFinalVolume(SndReal&, SndReal&, uint32_t) const override {}
    // The same last tool for every track.
    CTool* GetLastTool(uint32_t) const override { return m_pLastTool; }
    // Adds to the track's request volume the multitrack track's own volume
    // (-96 dB for a kind that is neither sample nor multitrack) and the
    // track's fader, down to the -96 dB floor; nothing else is touched.
    void SetPublicSndParam(_SoundParam* param, uint32_t track) override;
    void SetUserEffectParams(const VUSKFXCHAININFO&, uint32_t) override {}
    void SetOccObstParams(const SND_tdstOccObstParam*) override {}
    // Only the path's own channel and a track below the track count.
    void SetTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) override;
    void GetFadeInfos(SND_tdstFadeInfo_*) override {}
    void SetFadeInfos(SND_tdstFadeInfo_*) override {}

    // False when a tool cannot be made; what was made goes with the path.
    bool CreateMultitrackHardwarePath();
    void RemovePath();
    void GetTrackHardwareVoiceInitParam(_sHardwareVoiceInitParam& out, uint32_t track) const;
    // Binds the hardware voice (its key) to the track.
    bool AssociateTracksToHardwareVoices(void* voice, uint32_t track) const;
    static void NotifyImminentEndOfStream(void* path);
    static void NotifyEndOfStream(void* path);

    bool IsLooping() const { return m_lLooping != 0; }
    uint32_t GetChannelId() const { return m_ulChannel; }
    uint32_t GetNbTracks() const { return m_ulNbTracks; }
    TMultiTrack* GetMultiTrack() const { return m_pMultiTrack; }
    TTransitionByte* GetTransition() const { return m_pTransition; }

private:
    uint32_t m_ulNbTracks;
    int32_t m_lLooping = 0;
    CSource* m_pSource = nullptr;
    TMultiTrack* m_pMultiTrack = nullptr;
    TTransitionByte* m_pTransition = nullptr;
    CTool* m_pLastTool = nullptr;
    uint32_t m_ulChannel = kNoChannel;
    uint32_t m_ulKind = 0;
    _SND_tdstToolSourceFormat m_stSourceFormat{};
    SndTrackArray<Fader> m_Faders;
};

// 1 with the path stored; 0 with the output null and nothing left allocated.
int32_t Create_HardwareMultitrackPath(CPath** out, const SndResourceRef& resource);
