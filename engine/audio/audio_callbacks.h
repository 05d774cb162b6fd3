// The game's answers to the sound engine's questions about a sound: where
// the listener and each sound object are and how they move, whether a
// listener hears the object, its occlusion, switch, multilayer and extra
// coefficient values, its roll-off, a printable name and the remotes whose
// speakers play it; and the reached wave markers it reports back. The
// adapter installs them (the listener's once, the objects' on every master
// audio type). The sound engine calls them on the main thread, inside its
// lock; the marker callback re-enters the scripts.
#pragma once

#include <cstdint>

#include "sound/base/snd_real.h"
#include "sound/base/snd_string.h"
#include "sound/base/snd_occobst.h"

struct OBJ_tdst_GameObject_;

// What the audio layer asks of the scripts, above it: the two main actors
// and an object's script callback run (its answer 0 when the object has no
// such callback). The program fills it at start; empty, there are no main
// actors and no callback runs.
struct AUDIO_tdstScriptHooks {
    OBJ_tdst_GameObject_** MainActors;  // two entries
    int (*AI_ExecCallback)(OBJ_tdst_GameObject_* object, int callback, int nested);
};
extern AUDIO_tdstScriptHooks AUDIO_g_ScriptHooks;
// Null for an index other than 0 or 1, or without the hooks.
OBJ_tdst_GameObject_* AUDIO_GetMainActor(int32_t index);

// False for null; else whether the object is in the per-world passes.
bool AUDIO_IsObjectActive(const OBJ_tdst_GameObject_* object);

// The script callback that reads the markers reached on its object.
constexpr int AUDIO_Cl_MarkerCallback = 14;
// The switch that picks a sound by whether the console's remote speakers
// are heard, and its two answers.
constexpr uint32_t AUDIO_Cul_SpeakerSwitch = 0x3940;
constexpr int32_t AUDIO_Cl_SpeakerOn = 0x3942;
constexpr int32_t AUDIO_Cl_SpeakerOff = 0x3943;

class CVuskCallbacks {
public:
    // The listener's: nothing for a null micro.
    static void CallbackMicrophonePOS(void* micro, void* unused, SND_tdstVectorFloat& out);
    static void CallbackMicrophoneSPEED(void* micro, void* unused, SND_tdstVectorFloat& out);
    static void CallbackMicrophoneNORMAL(void* micro, void* unused, SND_tdstVectorFloat& out);
    static void CallbackMicrophoneTANGEANT(void* micro, void* unused, SND_tdstVectorFloat& out);

    // A sound object's: a game object, the unlocalised object, or null with a
    // particle generator as the user data.
    static void CallbackSoundObjectPOS(void* object, void* userData, SND_tdstVectorFloat& out);
    static void CallbackSoundObjectSPEED(void* object, void* userData, SND_tdstVectorFloat& out);
    // Pitch 1, pan 64 and volume 0 for an object without values.
    static void CallbackSoundObjectExtraCoef(void* object, void* userData, uint32_t soundId, float& pitch,
                                             float& pan, float& volume);
    // The speaker switch from the console's speaker volume; any other
    // switch the game's value (-1 for none).
    static int32_t CallbackSoundObjectSwitch(void* object, void* userData, uint32_t switchId);
    static float CallbackSoundObjectMultiLayerParameter(void* object, void* userData, uint32_t parameterId);
    static int32_t CallbackSoundObjectMultiLayerActivationFlag(void* object, void* userData, uint32_t flagId);
    // 1 with no occlusion and the object's obstruction; 0 with the record
    // untouched for an object without one.
    static int32_t CallbackSoundObjectOccObst(void* object, void* userData, SND_tdstOccObstParam& param);
    static int32_t CallbackSoundObjectLink(void* object, void* userData, void* micro);
    static void CallbackObjectInfo(void* object, char* text, int32_t size);
    // 1 with the id of the object's roll-off record; 0 with the id untouched.
    static int32_t CallbackSoundObjectRollOff(void* object, void* userData, uint32_t& rolloffId);
    // Bit n for remote n whose speaker plays the sound.
    static void CallbackSoundObjectWiimoteSpeaker(void* object, void* userData, int32_t soundId, uint32_t& mask);
    static void CallbackWaveMarkers(uint32_t count, const SND_tdstWaveMarkerOccurence* markers);
};
