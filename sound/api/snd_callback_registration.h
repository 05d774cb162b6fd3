// Registration of the game-data callbacks: a type's table completed with the
// engine's defaults and handed, kind by kind, to the callback server, which
// keeps one flyweight manager per type and kind; the listener's callbacks
// under no key. Runs where commands execute; the server locks itself.
#pragma once

#include "sound/api/snd_api.h"

namespace Vusk::Private {

using SND_tdfnRetRolloffSoundObject = int32_t (*)(void* soundObject, void* userData, uint32_t& rolloffId);

// The engine's defaults, slot by slot (the multitrack position and roll-off
// slots have none).
extern const SND_tdstAllRetSoundObject g_astTypeObjectSoundInfosDefault;

// Copies the eleven slots and fills the null ones from the defaults, but
// slots 7 and 9.
void UpdateTypeObjectSoundInfos(SND_tdstAllRetSoundObject* out, const SND_tdstAllRetSoundObject* in);
// The completed table to every layer that serves a slot.
void SetRetSoundObjectType(void* objectType, const SND_tdstAllRetSoundObject& callbacks);
// Position and speed, extra coefficients, occlusion and listener link.
void OBJ_SetCallbacks(void* objectType, const SND_tdstAllRetSoundObject& callbacks);
// Null installs an empty roll-off callback: events keep their own roll-off.
void SetRetRollOffSoundObjectType(void* objectType, SND_tdfnRetRolloffSoundObject callback);
// The one listener's four callbacks.
void SetRetSoundMicros(const SND_tdstAllRetSoundMicro* callbacks);

}  // namespace Vusk::Private
