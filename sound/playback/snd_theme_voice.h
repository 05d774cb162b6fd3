// The theme voice: a tool voice whose path is a theme path, playing a
// theme's parts one after another. It starts with the first two parts,
// accepts or refuses each next part by the running part's track layout,
// follows the part that becomes effective (which the renderer's stream tools
// then read) and reports the markers of the part heard. Made and driven by
// the theme extension (snd_theme_ext.h) under the tool lock; resource
// references change under the data lock.
#pragma once

#include <cstdint>

#include "sound/playback/snd_tool_voice.h"

class CWaveMarkerParams;
class ThemePath;

class ManagerThemeVoice : public ManagerToolVoice {
public:
    ManagerThemeVoice(const SndResourceRef& theme, const _SoundParam& param, int32_t priority, int32_t quiet);
    ~ManagerThemeVoice() override;

    // Builds the theme path on the two parts (the second may be null), gives
    // it the callbacks' parameter and connects it (or hands the voice to the
    // virtual player when it has hardware-stream tracks); false when any
    // step fails.
    bool PlayTransition(const SndResourceRef& part, const SndResourceRef& following, _SoundParam* param,
                        void* owner, const VUSKFXCHAININFO& fx);
    using ManagerToolVoice::CreatePath;
    bool CreatePath(const SndResourceRef& part, const SndResourceRef& following, const _SoundParam& param,
                    const VUSKFXCHAININFO& fx);
    // The audible part follows the path first.
    int32_t SetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    // Whether the running path can move to the part next: never to a
    // hardware sample; between multitracks only with the same tracks, 3-D
    // modes and 3-D-ness; never to or from a 3-D multitrack otherwise.
    bool SetNextTransition(const SndResourceRef& next);
    void EffectiveTransition(const SndResourceRef& part);
    _tdstWaveMarkerList RetrieveWaveMarkerListFromResource() const override;
    // The markers of the part being left that were not reported; true
    // without markers, false without a part being left.
    bool GetWaveMarkerOccurenceListTransition(const CWaveMarkerParams& params);
    int32_t IsAtomicObjectReferenced(uint32_t id, uint32_t objectClass) override;
    void DestroyToolPath() override;

    ThemePath* GetThemePath() const;
    SndResourceRef GetAudiblePart() const;

private:
    SndResourceRef m_AudiblePart;
};
