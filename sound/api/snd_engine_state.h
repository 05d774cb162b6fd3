// What the command side sets up at engine start and tears down at its end:
// the type table with the default type, the one listener and its default
// callbacks, the output's audio modes and the volume lines; and the small
// services asked of it (type validation, the version numbers, the global
// effect, the software obstruction filter). Start and end run under the
// public-interface lock; ValidateObjectType may run on any thread.
#pragma once

#include <cstdint>

#include "sound/api/snd_api.h"
#include "sound/api/snd_node_list.h"
#include "sound/playback/snd_sound_param.h"

namespace Vusk::Private {

// One listener: the renderer's handle (-2 until created) and its links.
struct MICRO_DESCRIPTION_ {
    void* hMicro = reinterpret_cast<void*>(intptr_t{-2});
    MICRO_DESCRIPTION_* pNext = nullptr;
    MICRO_DESCRIPTION_* pPrevious = nullptr;
    NodeList<MICRO_DESCRIPTION_>* pOwner = nullptr;
};
using MicroList = NodeList<MICRO_DESCRIPTION_>;
extern MicroList g_microsSound;
extern uint32_t g_ulNbActiveMicros;

// A volume line the public interface made.
struct VolumeLineNode {
    void* hLine = nullptr;
    VolumeLineNode* pNext = nullptr;
    VolumeLineNode* pPrevious = nullptr;
    NodeList<VolumeLineNode>* pOwner = nullptr;
};
using VolumeLineList = NodeList<VolumeLineNode>;
extern VolumeLineList g_volumeLines;
extern uint32_t g_ulNbVolumeLines;
// Appends a node for a line; false when the memory has no room.
bool AddVolumeLineNode(void* line);

constexpr uint32_t kTypeTableCapacity = 65;

// The type's record in the table (a record already there is replaced and
// freed), its volume line, its callbacks completed with the defaults.
// Returns the type, or -1 when no record can be made.
void* SND_fn_hAddSoundObjectTypeImpl(void* objectType, const SND_tdstAllRetSoundObject* callbacks, void* volumeLine);

// The default type: the table with room for 65 types and the type the
// object-type repository gives out first, with the default callbacks; the
// hardware voices' road to the types' speaker callbacks (cleared with the
// types).
void* InitObjectType();
// The remotes a request of the type plays on, from the type's speaker
// callback (bit r: remote r); false for a type without one.
bool GetWiimoteSpeakerFlags(uint32_t objectType, uint32_t id0, uint32_t id2, uint32_t id4, uint32_t* flags);
void InitMicro();
void GetMicroParam(MICRO_DESCRIPTION_* micro, _MicroParam* param);
// Once a sound frame: every listener's place from the game to the renderer.
void UpdateSoundMicrosInfo();
void DesInitMicro();
void InitEngineSettings();
bool ValidateObjectType(void* objectType);
void DesInitSoundObjectTypes();
void DesInitVolumeLines();

// At most 15 characters of the text count; missing parts stay 0.
void GetSoundEngineVersionFromString(int32_t* major, int32_t* minor, int32_t* patch, const char* text);
constexpr const char* kSoundEngineVersion = "34.0.10";
void SetSoundEffect(uint32_t effect);

// Every association of every type ends (at once for a fade of 0) and every
// object volume record may go; spared requests keep playing.
void KillAllSoundObjectTypesWithFade(float fadeSeconds, int32_t fadeType, const int32_t* spared, uint32_t sparedCount);

}  // namespace Vusk::Private
