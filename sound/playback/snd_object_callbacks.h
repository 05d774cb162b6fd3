// The game-data callback table of a sound object type, as the game hands it
// to the sound engine, and the registration of the slots that the switch,
// multilayer and multitrack layers serve. Every callback receives the sound
// object and the user data of the sound first.
#pragma once

#include <cstdint>

#include "sound/playback/snd_callback_kinds.h"

// Eleven slots, in this order; a null slot of an installed table takes the
// engine's default, except the multitrack position and roll-off slots.
struct SND_tdstAllRetSoundObject {
    Vusk::VectorFunction pfnPosition;                                                    // 0
    Vusk::VectorFunction pfnSpeed;                                                       // 1
    void (*pfnExtraCoef)(void*, void*, uint32_t soundId, float& pitch, float& pan, float& volume);  // 2
    int32_t (*pfnSwitch)(void*, void*, uint32_t switchId);                               // 3: -1 for none
    float (*pfnMultiLayerParameter)(void*, void*, uint32_t parameterId);                 // 4
    int32_t (*pfnMultiLayerActivationFlag)(void*, void*, uint32_t flagId);               // 5
    int32_t (*pfnOccObst)(void*, void*, SND_tdstOccObstParam&);                          // 6
    void (*pfnMultitrackPosition)(void*, void*, SND_tdstMultitrack3DPosParam&);          // 7
    int32_t (*pfnMultitrackOccObst)(void*, void*, SND_tdstMultitrack3DOccObstParam&);    // 8
    int32_t (*pfnMultitrackRolloff)(void*, void*, SND_tdstMultitrack3DRolloffParam&);    // 9
    int32_t (*pfnMicroLink)(void*, void*, void* micro);                                  // 10
};
constexpr uint32_t SND_C_RetSoundObjectSlots = 11;
static_assert(sizeof(SND_tdstAllRetSoundObject) == SND_C_RetSoundObjectSlots * sizeof(void*), "eleven slots");

// The type's multilayer (slots 4, 5), switch (slot 3) and multitrack (slots
// 7 to 9) callbacks, installed in the callback server for the type. False
// when the memory had no room.
bool ML_SetCallbacks(void* type, const SND_tdstAllRetSoundObject& callbacks);
bool SW_SetCallbacks(void* type, const SND_tdstAllRetSoundObject& callbacks);
bool MTT_SetCallbacks(void* type, const SND_tdstAllRetSoundObject& callbacks);
