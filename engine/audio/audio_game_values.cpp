// The game's switch values and impact strike, and the callbacks through
// which the sound engine reads them for the requests the audio layer sends.
#include "engine/audio/audio_game_values.h"

#include <vector>

#include "engine/audio/audio_callbacks.h"
#include "engine/audio/audio_vusk.h"
#include "sound/api/snd_callback_registration.h"
#include "sound/playback/snd_asso.h"

namespace {

struct SwitchValue {
    uint32_t ulSwitchId;
    int32_t lValue;
};
std::vector<SwitchValue> g_switches;

// The project's one sound texture: the contact the disc's impacts strike
// with (sample/sound.project); struck at half strength, its crack stays
// under full scale over the music and a chime.
constexpr uint32_t kImpactTexture = 1;
constexpr float kImpactStrength = 0.5f;

void AnswerImpact(void*, void*, SND_tdstSynthImpactParam& impact) { impact = {0, kImpactTexture, kImpactStrength}; }

}  // namespace

void AUDIO_SetSwitchValue(uint32_t switchId, int32_t value) {
    for (SwitchValue& s : g_switches) {
        if (s.ulSwitchId == switchId) {
            s.lValue = value;
            return;
        }
    }
    g_switches.push_back({switchId, value});
}

int32_t AUDIO_GetSwitchValue(uint32_t switchId) {
    for (const SwitchValue& s : g_switches) {
        if (s.ulSwitchId == switchId) return s.lValue;
    }
    return -1;
}

void AUDIO_InstallSynthCallbacks(void* objectType) {
    static const Vusk::Private::SND_tdstSynthCallbacks synth{&AnswerImpact, nullptr, nullptr};
    (void)Vusk::Private::SND_fn_bSetSynthCallbacks(objectType, &synth);
}

void AUDIO_InstallGameValueCallbacks() {
    // Requests sent outside the master types (a test's, a script's with no
    // type) go out on the default type, so its answers are the game's too:
    // a sound's place, switches, roll-off and synthesis.
    SND_tdstAllRetSoundObject answers;
    CVuskInterface::FillObjectCallbacks(answers);
    Vusk::Private::SetRetSoundObjectType(nullptr, answers);
    Vusk::Private::SetRetRollOffSoundObjectType(nullptr, &CVuskCallbacks::CallbackSoundObjectRollOff);
    AUDIO_InstallSynthCallbacks(nullptr);
}

void AUDIO_ForgetGameValues() { g_switches.clear(); }
