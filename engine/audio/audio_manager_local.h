// Shared by the audio manager's own files only: what they call of the
// adapter, the mixer and the listener that those do not offer yet. Each
// entry names the operation it stands for; audio_manager.cpp holds the
// bodies.
#pragma once

#include <cstdint>

#include "engine/audio/audio_objects.h"

namespace AudioPending {

// CVuskInterface::FindEventSource: every event's data is in memory.
eEventSource FindEventSource(uint32_t eventId);
// CVuskInterface::CreateMasterAudioType: the sound engine's default type
// (the one the game's switch and impact answers are installed on).
void* CreateMasterAudioType(int32_t masterType, void* volumeLine);
// The mixer's volume line of a master type.
void* GetMasterTypeVolumeLine(int32_t masterType);
// CAudioMixer::SetMasterTypeGate.
void SetMasterTypeGate(int32_t masterType, int32_t open);
// CVuskInterface::SetReverbType.
void SetReverbType(int32_t type);
// The mixer's and the listener's creation, frame update and deletion.
void CreateMixerAndListener();
void UpdateMixerAndListener(float frameSeconds);
void DeleteMixerAndListener();

}  // namespace AudioPending
