// The table of the command classes' static pools.
#include "sound/api/snd_static_pools.h"


namespace Vusk::Private {

// 31 pools of 64, 12 of 65 (object types, callback installers, listeners) and
// one of 32 (package loads).
const StaticPoolInfo g_astStaticPools[kStaticPoolCount] = {
    {"SendSoundRequestCommand_POOLS", 64},
    {"UpdateCommand_POOLS", 64},
    {"LoadAtomicObjectCommand_POOLS", 64},
    {"UnloadAtomicObjectCommand_POOLS", 64},
    {"PrefetchAtomicObjectCommand_POOLS", 64},
    {"KillSoundObjectCommand_POOLS", 64},
    {"PauseRequestCommand_POOLS", 64},
    {"ResumeRequestCommand_POOLS", 64},
    {"KillRequestCommand_POOLS", 64},
    {"ChangeVolumeRequestCommand_POOLS", 64},
    {"AddSoundObjectTypeCommand_POOLS", 65},
    {"PauseObjectTypeCommand_POOLS", 65},
    {"ResumeObjectTypeCommand_POOLS", 65},
    {"ChangeVolumeObjectTypeCommand_POOLS", 65},
    {"SetSoundEffectCommand_POOLS", 64},
    {"SetRetSoundMicrosCommand_POOLS", 65},
    {"SetRetInfoSoundObjectTypeCommand_POOLS", 65},
    {"SetRetSoundObjectTypeCommand_POOLS", 65},
    {"SetRetRolloffSoundObjectTypeCommand_POOLS", 65},
    {"RegisterAtomicObjectLoadedCallbackCommand_POOLS", 64},
    {"LoadUnloadPackageCommand_POOLS", 32},
    {"GetInaudibleDistanceCommand_POOLS", 64},
    {"ForceFullAtomicPrefetchCommand_POOLS", 64},
    {"ModifyObjectRefCountCommand_POOLS", 64},
    {"NotifySoundObjectDestructionOnAllType_POOLS", 64},
    {"UnmarkObjectAsNonDynamicCommand_POOLS", 64},
    {"ChangeVolumeMTTChannelTrackCommand_POOLS", 64},
    {"SetRetUserBusCallBackCommand_POOLS", 65},
    {"RegisterWaveMarkerCallbackCommand_POOLS", 64},
    {"SetDynamicRequestCommand_POOLS", 64},
    {"SetEffectStateCommand_POOLS", 64},
    {"SetEffectParamCommand_POOLS", 64},
    {"SetEffectChainCommand_POOLS", 64},
    {"RegisterSampleResourceCallbackCommand_POOLS", 64},
    {"RegisterDeadSoundRequestCallbackCommand_POOLS", 65},
    {"CreateClientBufferCommand_POOLS", 64},
    {"DestroyClientBufferCommand_POOLS", 64},
    {"PauseClientBufferCommand_POOLS", 64},
    {"ResumeClientBufferCommand_POOLS", 64},
    {"SetParamClientBufferCommand_POOLS", 64},
    {"QueueDataClientBufferCommand_POOLS", 64},
    {"FlushQueueClientBufferCommand_POOLS", 64},
    {"SetRetSynthSoundObjectTypeCommand_POOLS", 65},
    {"SetRetSoundWiimoteSpeakerCommand_POOLS", 65},
};

}  // namespace Vusk::Private
