// The script library's audio functions.
#include "script/library/ai_audio.h"

#include "engine/audio/audio_manager.h"

int AI_EvalFunc_AUDIO_AnimSendMessage_C(OBJ_tdst_GameObject_* object, eAudioManager_Message message, eAudioType type,
                                        unsigned long soundId) {
    if (!CAudioManager::IsActive()) return -1;
    return CAudioManager::SendMessage(static_cast<int32_t>(message), static_cast<uint32_t>(soundId), object,
                                      static_cast<int32_t>(type), nullptr);
}
