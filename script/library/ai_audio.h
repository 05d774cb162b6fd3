// The script library's audio functions: the game logic's only road into
// the engine's audio layer. Functions marked "active" do nothing (or return
// what they say) before the layer has started or while sound is off; the
// others leave that test to the layer. Master types (0 to 6), messages (0 to
// 30) and remote speakers (0 to 3) from the game logic are checked here: an
// index out of range does nothing, with a log line. Main thread, inside the
// script run. The game-logic module calls them by name.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;
enum eAudioManager_Message : int32_t;
enum eAudioType : int32_t;

// Active; -1 while the layer is not active, else the manager's result.
int AI_EvalFunc_AUDIO_AnimSendMessage_C(OBJ_tdst_GameObject_* object, eAudioManager_Message message, eAudioType type,
                                        unsigned long soundId);
// An event-group message carries (integer, value), a global-group one the
// value; 0 for a message of any other group.
int AI_EvalFunc_AUDIO_SendMessage_C(int message, int type, int soundId, OBJ_tdst_GameObject_* object, int integer,
                                    float value);
// Active; only messages 26, 27 and 28 (else 0).
int AI_EvalFunc_AUDIO_SendGlobalMessage_C(eAudioManager_Message message, float value);
int AI_EvalFunc_AUDIO_IsPlaying_C(int audioObject);
// Active.
void AI_EvalFunc_AUDIO_SetAudioTypeVolume_C(int masterType, float volume);
void AI_EvalFunc_AUDIO_CreateVolumePresets_C(int count);
void AI_EvalFunc_AUDIO_SetVolumePresetValue_C(unsigned int preset, int masterType, float volume);
void AI_EvalFunc_AUDIO_LoadVolumePreset_C(unsigned int preset);
// Active; 0 for an audio object that does not exist.
int AI_EvalFunc_AUDIO_ChangeVolumeOfEvent_C(int audioObject, float volume, float time);
// Active. Modes 1 and 3 place the listener from the object, the reference
// and the distance; mode 2 from the object alone; other modes place none.
void AI_EvalFunc_AUDIO_SetMicrophoneMode_C(int mode, OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* reference,
                                           float distance);
void AI_EvalFunc_AUDIO_SetMicroOrientation_C(OBJ_tdst_GameObject_* object);
void AI_EvalFunc_AUDIO_SetMicroGameCutMode_C(int on);
// 1 once stored; 0 for a master type outside 0 to 6, which stores nothing.
int AI_EvalFunc_AUDIO_SetMasterTypeFadeDurations_C(int masterType, float pauseFadeOut, float resumeFadeIn);
char* AI_EvalFunc_AUDIO_GetReachedMarker_C(OBJ_tdst_GameObject_* object);
float AI_EvalFunc_AUDIO_GetNextMarkerOccurrenceTime_C(OBJ_tdst_GameObject_* object);
void AI_EvalFunc_AUDIO_LoadMusicPackage_C(int songKey);
// Plays the event at `index` of the bank that `bankObject`'s sound-bank
// modifier carries, for `object`; -1 without modifier, bank or event, or
// for an event that names none; else the manager's result.
int AI_EvalFunc_AUDIO_SendSoundBankEventEx_C(OBJ_tdst_GameObject_* object, int index,
                                             OBJ_tdst_GameObject_* bankObject);
int AI_EvalFunc_AUDIO_SendSoundBankEvent_C(OBJ_tdst_GameObject_* object, int index);
// The event's sound id, 0xFFFFFFFF when there is none.
unsigned AI_EvalFunc_AUDIO_GetSoundBankEventId_C(OBJ_tdst_GameObject_* object, int index);
void AI_EvalFunc_AUDIO_SendSoundToWiimoteSpeaker_C(OBJ_tdst_GameObject_* object, int sound, int speaker);
// The value a switch of the game's sounds takes from now on (the element a
// switch container plays); -1 clears it.
void AI_EvalFunc_AUDIO_SetSwitchValue_C(int switchId, int value);
// Conversions for the script language.
int AI_EvalFunc_AUDIO_SoundToInt_C(unsigned long sound);
unsigned long AI_EvalFunc_AUDIO_IntToSound_C(int value);
int AI_EvalFunc_AUDIO_SoundTypeToInt_C(eAudioType type);
// Do nothing.
void AI_EvalFunc_MSGSendSoundAndMessage_C(OBJ_tdst_GameObject_* object, eAudioType type, unsigned long sound,
                                          int a, int b);
void AI_EvalFunc_VUSK_EventSoundMessage_C(OBJ_tdst_GameObject_* object, eAudioManager_Message message,
                                          unsigned long sound);
