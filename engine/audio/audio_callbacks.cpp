// The game-data callbacks the sound engine pulls a sound's place, values and
// roll-off through, and the reached wave markers it pushes back.
#include "engine/audio/audio_callbacks.h"

#include <cstdio>

#include "engine/audio/audio_bank.h"
#include "engine/audio/audio_game_values.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_microphone.h"
#include "engine/audio/audio_special.h"
#include "engine/physics/dyn.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "platform/wpad/wpad.h"
#include "render/effects/pag.h"
#include "sound/api/snd_api.h"

// Answers the sound engine's questions about a sound from live game state: the listener's vectors
// come from the microphone instance, a sound object's from its matrix, its dynamics or its special
// audio properties. Callbacks that read a game object's own fields sort the pointer first: user
// data stands for a particle generator, K_Object_Unlocalized for a sound without a place, and the
// rest is cast to a game object and must be active. Wave markers go the other way: each is stored
// in the audio manager, then the object's script callback is run to read it.
AUDIO_tdstScriptHooks AUDIO_g_ScriptHooks = {};

namespace {

constexpr uint32_t kStatusInThePasses = 0x40000;
constexpr uint32_t kNoWorld = 0xFFFFFFFF;

SND_tdstVectorFloat Of(const MATH_tdst_Vector_& v) { return {v.x, v.y, v.z}; }

OBJ_tdst_GameObject_* GameObject(void* object) { return static_cast<OBJ_tdst_GameObject_*>(object); }

// The listener's vectors, through the instance when there is one.
template <class Read>
void FromMicrophone(void* micro, SND_tdstVectorFloat& out, Read read) {
    // Without a micro or an instance the output keeps what the caller put there; it is not zeroed.
    if (micro == nullptr || CMicrophone::m_Instance == nullptr) return;
    MATH_tdst_Vector_ v{};
    read(*CMicrophone::m_Instance, &v);
    out = Of(v);
}

}  // namespace

OBJ_tdst_GameObject_* AUDIO_GetMainActor(int32_t index) {
    // The range check is all that bounds the read, so the hooked table must hold two entries.
    if (AUDIO_g_ScriptHooks.MainActors == nullptr || index < 0 || index > 1) return nullptr;
    return AUDIO_g_ScriptHooks.MainActors[index];
}

bool AUDIO_IsObjectActive(const OBJ_tdst_GameObject_* object) {
    // Null answers false, so callers may read the object's fields once this has returned true.
    return object != nullptr && (object->ul_StatusAndControlFlags & kStatusInThePasses) != 0;
}

void CVuskCallbacks::CallbackMicrophonePOS(void* micro, void*, SND_tdstVectorFloat& out) {
    FromMicrophone(micro, out, [](CMicrophone& m, MATH_tdst_Vector_* v) { m.GetPosition(v); });
}
void CVuskCallbacks::CallbackMicrophoneSPEED(void* micro, void*, SND_tdstVectorFloat& out) {
    FromMicrophone(micro, out, [](CMicrophone& m, MATH_tdst_Vector_* v) { m.GetSpeed(v); });
}
void CVuskCallbacks::CallbackMicrophoneNORMAL(void* micro, void*, SND_tdstVectorFloat& out) {
    FromMicrophone(micro, out, [](CMicrophone& m, MATH_tdst_Vector_* v) { m.GetNormal(v); });
}
void CVuskCallbacks::CallbackMicrophoneTANGEANT(void* micro, void*, SND_tdstVectorFloat& out) {
    FromMicrophone(micro, out, [](CMicrophone& m, MATH_tdst_Vector_* v) { m.GetTangeant(v); });
}

void CVuskCallbacks::CallbackSoundObjectPOS(void* object, void* userData, SND_tdstVectorFloat& out) {
    // Tested before the object, since a generator's sound comes with a null object; its place is
    // the translation of the generator's own matrix.
    if (userData != nullptr) {
        out = Of(static_cast<const PAG_tdst_Generator_*>(userData)->st_Matrix.T);
        return;
    }
    // The marker object is no game object, so it must be caught before the cast. Its sound sits on
    // the listener, or at the origin without a microphone.
    if (object == K_Object_Unlocalized) {
        MATH_tdst_Vector_ v{};
        if (CMicrophone::m_Instance != nullptr) CMicrophone::m_Instance->GetPosition(&v);
        out = Of(v);
        return;
    }
    const OBJ_tdst_GameObject_* o = GameObject(object);
    // An inactive object, or one without a global matrix, is reported at the origin.
    out = AUDIO_IsObjectActive(o) && o->pst_GlobalMatrix != nullptr ? Of(o->pst_GlobalMatrix->T)
                                                                      : SND_tdstVectorFloat{};
}

void CVuskCallbacks::CallbackSoundObjectSPEED(void* object, void* userData, SND_tdstVectorFloat& out) {
    // Zeroed first, so that each early return below reports a sound at rest; a generator's sound
    // therefore never has a speed.
    out = SND_tdstVectorFloat{};
    if (userData != nullptr) return;
    if (object == K_Object_Unlocalized) {
        MATH_tdst_Vector_ v{};
        // The listener's own speed, matching the position callback: the sound moves along with the
        // listener and has no speed relative to it.
        if (CMicrophone::m_Instance != nullptr) CMicrophone::m_Instance->GetSpeed(&v);
        out = Of(v);
        return;
    }
    OBJ_tdst_GameObject_* o = GameObject(object);
    if (!AUDIO_IsObjectActive(o) || o->pst_Base == nullptr) return;
    DYN_tdst_Dyna_* dyna = OBJ_pst_GetDynaStruct(o);
    if (dyna == nullptr) return;
    MATH_tdst_Vector_ speed{};
    DYN_GetSpeedVector(dyna, &speed);
    out = Of(speed);
}

void CVuskCallbacks::CallbackSoundObjectExtraCoef(void* object, void*, uint32_t soundId, float& pitch, float& pan,
                                                  float& volume) {
    // On failure all three outputs are overwritten, so nothing the lookup may have written before
    // failing reaches the sound engine.
    if (!CSpecialAudioProperties::bGetSoundExtraCoeffValues(GameObject(object), soundId, &pitch, &pan, &volume)) {
        pitch = 1.0f;
        pan = 64.0f;
        volume = 0.0f;
    }
}

int32_t CVuskCallbacks::CallbackSoundObjectSwitch(void*, void*, uint32_t switchId) {
    // Answered ahead of the game's switch table, so a value stored there for this switch id is not
    // seen through this callback. The object plays no part in either answer.
    if (switchId == AUDIO_Cul_SpeakerSwitch) return WPADGetSpeakerVolume() != 0 ? AUDIO_Cl_SpeakerOn : AUDIO_Cl_SpeakerOff;
    return AUDIO_GetSwitchValue(switchId);
}

float CVuskCallbacks::CallbackSoundObjectMultiLayerParameter(void* object, void*, uint32_t parameterId) {
    // The order matters: the active test reads flags through the pointer, which the unlocalised
    // object must not reach.
    if (object == K_Object_Unlocalized || !AUDIO_IsObjectActive(GameObject(object))) return 0.0f;
    float value = 0.0f;
    return CSpecialAudioProperties::bGetObjectMultiLayerValue(GameObject(object), parameterId, &value) ? value : 0.0f;
}

int32_t CVuskCallbacks::CallbackSoundObjectMultiLayerActivationFlag(void* object, void*, uint32_t flagId) {
    if (object == K_Object_Unlocalized) return 0;
    bool flag = false;
    // The conditional applies to the whole condition: 1 needs the flag both found and set.
    // Activity is not asked for, so an object outside the passes can still answer 1.
    return CSpecialAudioProperties::bGetObjectMultiLayerFlag(GameObject(object), flagId, &flag) && flag ? 1 : 0;
}

int32_t CVuskCallbacks::CallbackSoundObjectOccObst(void* object, void*, SND_tdstOccObstParam& param) {
    float obstruction = 0.0f;
    if (!CSpecialAudioProperties::bGetSoundObstructionValueForObject(GameObject(object), &obstruction)) return 0;
    param.ulNbOcclusionGroups = 0;
    param.fObstruction = obstruction;
    return 1;
}

int32_t CVuskCallbacks::CallbackSoundObjectLink(void* object, void* userData, void*) {
    // Generators and unplaced sounds are linked without a sector test.
    if (userData != nullptr || object == K_Object_Unlocalized) return 1;
    const OBJ_tdst_GameObject_* o = GameObject(object);
    if (!AUDIO_IsObjectActive(o)) return 0;
    // The main actors skip the inaudible-sector list and are heard whatever world they are in, but
    // only while active, as the test above comes first.
    if (o == AUDIO_GetMainActor(0) || o == AUDIO_GetMainActor(1)) return 1;
    // An object without a world asks with the all-ones key, and so is audible unless the current
    // list holds that very key.
    return CInaudibleSectors::IsAudibleInWorld(o->pst_World != nullptr ? o->pst_World->ul_Key : kNoWorld) ? 1 : 0;
}

void CVuskCallbacks::CallbackObjectInfo(void* object, char* text, int32_t size) {
    if (object == nullptr || text == nullptr || size <= 0) return;
    // The text is cut to fit and still terminated: a size of 5 gives "Pers".
    std::snprintf(text, static_cast<size_t>(size), "%s", object == K_Object_Unlocalized ? "Ghost Object" : "Perso:");
}

int32_t CVuskCallbacks::CallbackSoundObjectRollOff(void* object, void* userData, uint32_t& rolloffId) {
    if (userData != nullptr || object == K_Object_Unlocalized) return 0;
    const OBJ_tdst_GameObject_* o = GameObject(object);
    if (!AUDIO_IsObjectActive(o) || o->pst_Extended == nullptr || o->pst_Extended->pst_SoundRolloff == nullptr) return 0;
    rolloffId = o->pst_Extended->pst_SoundRolloff->ul_ObjectId;
    return 1;
}

void CVuskCallbacks::CallbackSoundObjectWiimoteSpeaker(void* object, void*, int32_t soundId, uint32_t& mask) {
    bool remotes[AUDIO_Cl_RemoteCount] = {};
    CSpecialAudioProperties::GetWiimoteSpeakerConfigForSound(GameObject(object), static_cast<uint32_t>(soundId),
                                                             remotes);
    mask = 0;
    for (int32_t r = 0; r < AUDIO_Cl_RemoteCount; ++r) {
        // One bit per remote: remotes 0 and 1 together give 1 | 2 = 3.
        if (remotes[r]) mask |= 1u << r;
    }
}

void CVuskCallbacks::CallbackWaveMarkers(uint32_t count, const SND_tdstWaveMarkerOccurence* markers) {
    for (uint32_t i = 0; i < count; ++i) {
        const SND_tdstWaveMarkerOccurence& marker = markers[i];
        // The sound engine carries a request's object in a 32-bit word of
        // its ids: the unplaced object comes back as that word's all-ones.
        const auto word = reinterpret_cast<uintptr_t>(marker.m_pRequest);
        // These have no game object whose script could run, so they are skipped before the pointer
        // is used as one.
        if (marker.m_pRequest == K_Object_Unlocalized || word == 0 || word == 0xFFFFFFFFu) continue;
        OBJ_tdst_GameObject_* object = GameObject(marker.m_pRequest);
        CAudioManager::AddReachedMarker(object, marker.m_pszName, marker.m_afTimes[1], marker.m_afTimes[2],
                                        static_cast<int32_t>(marker.m_ulIdentifier));
        // The script reads the marker while its callback runs; an object
        // without the callback would never read it.
        const int ran = AUDIO_g_ScriptHooks.AI_ExecCallback != nullptr
                            ? AUDIO_g_ScriptHooks.AI_ExecCallback(object, AUDIO_Cl_MarkerCallback, 0)
                            : 0;
        // Removes the last entry, which is the marker added above as long as the callback run adds
        // none that stays. An unset hook counts as 0, so markers do not pile up without scripts; a
        // nonzero answer leaves the marker in the list.
        if (ran == 0) CAudioManager::RemoveLastReachedMarker();
    }
}
