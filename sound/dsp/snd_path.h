// The base of every path: the object that builds, owns and drives the tool
// graph of one playing sound and exposes its last tools (one per output) to
// the voice that joins them to the mix. It lives beside the tools because the
// effect chain's own path derives from it; the playback paths build on it.
// Paths are touched only under the tool lock; the resource handle under the
// data lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_occobst.h"
#include "sound/dsp/snd_tool.h"
#include "sound/dsp/snd_tool_volume.h"

struct _SoundParam;
struct VUSKFXCHAININFO;

class CPath {
public:
    explicit CPath(uint32_t outputs);
    CPath(const CPath&) = delete;
    CPath& operator=(const CPath&) = delete;

    virtual ~CPath();
    // 16-bit samples on one or two channels.
    virtual bool IsFormatValid(const _SND_tdstToolFormat& format) const;
    virtual bool SetOutputFormat(const _SND_tdstToolFormat& format);
    virtual void Pause() const = 0;
    virtual void Resume() const = 0;
    // Seconds, 16.16.
    virtual void SetPos(SndReal seconds) = 0;
    // Duration (16.16 s), fade type, target (dB); the callback is the theme
    // path's.
    virtual void StartFade(SndReal duration, int32_t type, SndReal target, void (*callback)(void*), void* argument) = 0;
    virtual void InitFadeVolume(SndReal dB) = 0;
    // Seconds; -1.0 without a position.
    virtual float GetPos() = 0;
    // Linear gains (16.16) that the path applies last.
    virtual void GetFinalVolume(SndReal& left, SndReal& right, uint32_t output) const = 0;
    virtual CTool* GetLastTool(uint32_t output) const = 0;
    // True as soon as one output's last tool is done; false with no tools.
    virtual bool IsDone() const;
    virtual int32_t Prepare();
    virtual void SetPublicSndParam(_SoundParam* param, uint32_t output) = 0;
    virtual void SetUserEffectParams(const VUSKFXCHAININFO& fx, uint32_t output) = 0;
    virtual void SetOccObstParams(const SND_tdstOccObstParam* occObst) = 0;
    virtual void SetTrackVolume(SndReal, SndReal, int32_t, int32_t, uint32_t) {}
    virtual void IndexedFadeTrack(SndReal, SndReal, int32_t, int32_t, uint32_t) {}
    virtual void GetFadeInfos(SND_tdstFadeInfo_* info) = 0;
    virtual void SetFadeInfos(SND_tdstFadeInfo_* info) = 0;

    const _SND_tdstToolFormat& GetOutputFormat() const { return m_stOutputFormat; }
    uint32_t GetNbOutputs() const { return m_ulNbOutputs; }
    // Under the data lock.
    void SetResource(const SndResourceRef& resource);
    SndResourceRef GetResourceRef() const;

protected:
    Vusk::Private::ObjectInfoHandle m_hResource;
    _SND_tdstToolFormat m_stOutputFormat{SND_TOOL_SAMPLE_UNSET, 1, 0, 0};
    uint32_t m_ulNbOutputs;
};

// A path's factory frees through this: the most derived destructor, then the
// block; null does nothing.
void SND_DeletePath(CPath* path);

template <class T, class... Args>
T* SND_NewPath(Args&&... args) {
    void* storage = VuskExt::Memory::Alloc(static_cast<uint32_t>(sizeof(T)), SND_C_ToolAlignment,
                                           VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    return storage != nullptr ? new (storage) T(static_cast<Args&&>(args)...) : nullptr;
}
