// The script library's audio functions: the game logic's road into the
// engine's audio layer. Only the message to the audio manager is built; the
// banks, mixer volumes, microphone, markers and remote speakers are not. The
// game-logic module calls them by name. Main thread, inside the script run.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;
enum eAudioManager_Message : int32_t;
enum eAudioType : int32_t;

// -1 while the audio layer is not active, else the manager's result.
int AI_EvalFunc_AUDIO_AnimSendMessage_C(OBJ_tdst_GameObject_* object, eAudioManager_Message message, eAudioType type,
                                        unsigned long soundId);
