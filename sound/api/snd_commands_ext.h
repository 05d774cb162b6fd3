// The command classes of this interface that no public call posts: effect
// settings of a type, client-buffer voices, dynamic requests and the
// registrations the game's engine does not make. Each has its id, its static
// pool and an Execute that acts on the engine's state where the engine has
// that state; a class whose work this engine does not do refuses (1), so a
// caller that pushes one learns that nothing happened. They run where
// sound commands execute, like every other command of this interface.
#pragma once

#include <cstdint>

#include "sound/api/snd_commands.h"
#include "sound/api/snd_notifications.h"
#include "sound/dsp/snd_effect.h"
#include "sound/playback/snd_multitrack_ext.h"

namespace Vusk::Private {

// --- a type's chain of effects ---

// Replaces the type's chain: the effects in order from the one nearest the
// source, each starting bypassed with no parameters. The inits stay the
// caller's and must outlive the chain, as the project's shared chains do.
// 1 for a type without a record, or when memory fails (the chain is then
// empty).
class SetEffectChainCommand final : public PublicCommand<SetEffectChainCommand> {
public:
    SetEffectChainCommand() = default;
    SetEffectChainCommand(void* objectType, VUSKFXINIT* const* inits, uint32_t count)
        : m_pObjectType(objectType), m_ppInits(inits), m_ulCount(count) {}
    int32_t Execute() override;
    void* m_pObjectType = nullptr;
    VUSKFXINIT* const* m_ppInits = nullptr;
    uint32_t m_ulCount = 0;
};

// One effect of the type's chain enabled (1) or bypassed (0). 1 for a type
// without a record or an effect past the chain's end.
class SetEffectStateCommand final : public PublicCommand<SetEffectStateCommand> {
public:
    SetEffectStateCommand() = default;
    SetEffectStateCommand(void* objectType, uint32_t effect, uint8_t state)
        : m_pObjectType(objectType), m_ulEffect(effect), m_ucState(state) {}
    int32_t Execute() override;
    void* m_pObjectType = nullptr;
    uint32_t m_ulEffect = 0;
    uint8_t m_ucState = 0;
};

// One parameter of one effect of the type's chain. 1 for a type without a
// record, an effect past the chain's end or a new parameter without room.
class SetEffectParamCommand final : public PublicCommand<SetEffectParamCommand> {
public:
    SetEffectParamCommand() = default;
    SetEffectParamCommand(void* objectType, uint32_t effect, uint8_t id, const VUSKFXPARAMINFO& value)
        : m_pObjectType(objectType), m_ulEffect(effect), m_ucId(id), m_stValue(value) {}
    int32_t Execute() override;
    void* m_pObjectType = nullptr;
    uint32_t m_ulEffect = 0;
    uint8_t m_ucId = 0;
    VUSKFXPARAMINFO m_stValue{};
};

// --- requests and sound objects ---

// The request's association reads its game data every frame (non-zero) or
// only once. Nothing for a request without an association.
class SetDynamicRequestCommand final : public PublicCommand<SetDynamicRequestCommand> {
public:
    SetDynamicRequestCommand() = default;
    SetDynamicRequestCommand(int32_t request, int32_t dynamic) : m_lRequest(request), m_lDynamic(dynamic) {}
    int32_t Execute() override;
    int32_t m_lRequest = -1;
    int32_t m_lDynamic = 0;
};

// The pair (type, object) reads the game's data through the shared callback
// objects again.
class UnmarkObjectAsNonDynamicCommand final : public PublicCommand<UnmarkObjectAsNonDynamicCommand> {
public:
    UnmarkObjectAsNonDynamicCommand() = default;
    UnmarkObjectAsNonDynamicCommand(void* objectType, void* soundObject)
        : m_pObjectType(objectType), m_pSoundObject(soundObject) {}
    int32_t Execute() override;
    void* m_pObjectType = nullptr;
    void* m_pSoundObject = nullptr;
};

// The game's object is gone: its sounds stop at once in every type, so that
// no callback asks the game about it again.
class NotifySoundObjectDestructionOnAllType final : public PublicCommand<NotifySoundObjectDestructionOnAllType> {
public:
    NotifySoundObjectDestructionOnAllType() = default;
    explicit NotifySoundObjectDestructionOnAllType(void* soundObject) : m_pSoundObject(soundObject) {}
    int32_t Execute() override;
    void* m_pSoundObject = nullptr;
};

// One track of a multitrack channel to a volume in dB (clamped into -96 to
// 0), over a fade.
class ChangeVolumeMTTChannelTrackCommand final : public PublicCommand<ChangeVolumeMTTChannelTrackCommand> {
public:
    ChangeVolumeMTTChannelTrackCommand() = default;
    ChangeVolumeMTTChannelTrackCommand(uint32_t channel, int32_t track, float volume, float fadeTime, int32_t fadeType)
        : m_ulChannel(channel), m_lTrack(track), m_fVolume(volume), m_fFadeTime(fadeTime), m_eFadeType(fadeType) {}
    int32_t Execute() override;
    uint32_t m_ulChannel = 0;
    int32_t m_lTrack = 0;
    float m_fVolume = 0.0f;
    float m_fFadeTime = 0.0f;
    int32_t m_eFadeType = 0;
};

// Refused: no sound here has a distance past which it is known inaudible.
class GetInaudibleDistanceCommand final : public PublicCommand<GetInaudibleDistanceCommand> {
public:
    GetInaudibleDistanceCommand() = default;
    GetInaudibleDistanceCommand(uint32_t eventId, float* out) : m_ulEventId(eventId), m_pfOut(out) {}
    int32_t Execute() override;
    uint32_t m_ulEventId = 0xFFFFFFFFu;
    float* m_pfOut = nullptr;
};

// --- registrations ---

// A type's whole callback table again, null slots taking the defaults.
class SetRetSoundObjectTypeCommand final : public PublicCommand<SetRetSoundObjectTypeCommand> {
public:
    SetRetSoundObjectTypeCommand() = default;
    SetRetSoundObjectTypeCommand(void* objectType, const SND_tdstAllRetSoundObject& callbacks)
        : m_pObjectType(objectType), m_stCallbacks(callbacks) {}
    int32_t Execute() override;
    void* m_pObjectType = nullptr;
    SND_tdstAllRetSoundObject m_stCallbacks{};
};

// The sound manager's user-bus callback (null removes it). 1 before the
// play layer has its sound manager.
class SetRetUserBusCallBackCommand final : public PublicCommand<SetRetUserBusCallBackCommand> {
public:
    SetRetUserBusCallBackCommand() = default;
    explicit SetRetUserBusCallBackCommand(SND_tdfnUserBusCallback callback) : m_pfnCallback(callback) {}
    int32_t Execute() override;
    SND_tdfnUserBusCallback m_pfnCallback = nullptr;
};

// A type's synthesis callbacks (all null removes them). 1 when the table of
// synthesis types is full.
class SetRetSynthSoundObjectTypeCommand final : public PublicCommand<SetRetSynthSoundObjectTypeCommand> {
public:
    SetRetSynthSoundObjectTypeCommand() = default;
    SetRetSynthSoundObjectTypeCommand(void* objectType, const SND_tdstSynthCallbacks& callbacks)
        : m_pObjectType(objectType), m_stCallbacks(callbacks) {}
    int32_t Execute() override;
    void* m_pObjectType = nullptr;
    SND_tdstSynthCallbacks m_stCallbacks{};
};

using SND_tdfnDeadSoundRequestCallback = CMultipleDataSubject<SND_tdstDeadSoundRequestInfoOccurence>::Callback;
using SND_tdfnResourcePlayCallback = CMultipleDataSubject<SND_tdstResourcePlayInfoOccurence>::Callback;

// The type's request-ended callback, replacing an earlier one and dropping
// what was pending for it (null removes it); the frame delivers after the
// associations' update.
class RegisterDeadSoundRequestCallbackCommand final : public PublicCommand<RegisterDeadSoundRequestCallbackCommand> {
public:
    RegisterDeadSoundRequestCallbackCommand() = default;
    RegisterDeadSoundRequestCallbackCommand(void* objectType, SND_tdfnDeadSoundRequestCallback callback)
        : m_pObjectType(objectType), m_pfnCallback(callback) {}
    int32_t Execute() override;
    void* m_pObjectType = nullptr;
    SND_tdfnDeadSoundRequestCallback m_pfnCallback = nullptr;
};

// The same for a type's resource-started callback.
class RegisterSampleResourceCallbackCommand final : public PublicCommand<RegisterSampleResourceCallbackCommand> {
public:
    RegisterSampleResourceCallbackCommand() = default;
    RegisterSampleResourceCallbackCommand(void* objectType, SND_tdfnResourcePlayCallback callback)
        : m_pObjectType(objectType), m_pfnCallback(callback) {}
    int32_t Execute() override;
    void* m_pObjectType = nullptr;
    SND_tdfnResourcePlayCallback m_pfnCallback = nullptr;
};

// --- client-buffer voices ---
// A voice is named by its client-buffer handle, the key of its repository
// entry. This engine has no path that the game feeds, so a voice made here
// holds no buffer: it publishes -1.0 as its position and keeps its
// parameters; pausing, resuming, queueing data and flushing are refused.

// A new voice for the handle, of the type. 1 for a handle that already has
// a voice, or when memory fails.
class CreateClientBufferCommand final : public PublicCommand<CreateClientBufferCommand> {
public:
    CreateClientBufferCommand() = default;
    CreateClientBufferCommand(void* objectType, void* clientBuffer)
        : m_pObjectType(objectType), m_pClientBuffer(clientBuffer) {}
    int32_t Execute() override;
    void* m_pObjectType = nullptr;
    void* m_pClientBuffer = nullptr;
};

// The handle's voice and its buffer go. 1 for a handle without a voice.
class DestroyClientBufferCommand final : public PublicCommand<DestroyClientBufferCommand> {
public:
    DestroyClientBufferCommand() = default;
    explicit DestroyClientBufferCommand(void* clientBuffer) : m_pClientBuffer(clientBuffer) {}
    int32_t Execute() override;
    void* m_pClientBuffer = nullptr;
};

// The voice's pitch, volume and pan. 1 for a handle without a voice.
class SetParamClientBufferCommand final : public PublicCommand<SetParamClientBufferCommand> {
public:
    SetParamClientBufferCommand() = default;
    SetParamClientBufferCommand(void* clientBuffer, const SND_tdstClientBufferParam& param)
        : m_pClientBuffer(clientBuffer), m_stParam(param) {}
    int32_t Execute() override;
    void* m_pClientBuffer = nullptr;
    SND_tdstClientBufferParam m_stParam{1.0f, 0.0f, 64};
};

// The four refused orders share their record.
template <class Derived>
class ClientBufferOrderCommand : public PublicCommand<Derived> {
public:
    ClientBufferOrderCommand() = default;
    ClientBufferOrderCommand(void* clientBuffer, const void* data, uint32_t size)
        : m_pClientBuffer(clientBuffer), m_pData(data), m_ulSize(size) {}
    // 1: nothing here plays what a client buffer is given.
    int32_t Execute() override { return 1; }
    void* m_pClientBuffer = nullptr;
    const void* m_pData = nullptr;  // queue only: the caller's samples
    uint32_t m_ulSize = 0;
};
class PauseClientBufferCommand final : public ClientBufferOrderCommand<PauseClientBufferCommand> {
public:
    using ClientBufferOrderCommand::ClientBufferOrderCommand;
};
class ResumeClientBufferCommand final : public ClientBufferOrderCommand<ResumeClientBufferCommand> {
public:
    using ClientBufferOrderCommand::ClientBufferOrderCommand;
};
class QueueDataClientBufferCommand final : public ClientBufferOrderCommand<QueueDataClientBufferCommand> {
public:
    using ClientBufferOrderCommand::ClientBufferOrderCommand;
};
class FlushQueueClientBufferCommand final : public ClientBufferOrderCommand<FlushQueueClientBufferCommand> {
public:
    using ClientBufferOrderCommand::ClientBufferOrderCommand;
};

}  // namespace Vusk::Private

namespace VuskPlus::Private {

// Refused: this engine has no 3-D multitrack followers, so no event is one's.
class IsEventValidFor3DMTTFollowerCommand final
    : public Vusk::Private::PublicCommand<IsEventValidFor3DMTTFollowerCommand> {
public:
    IsEventValidFor3DMTTFollowerCommand() = default;
    IsEventValidFor3DMTTFollowerCommand(uint32_t eventId, int32_t* out) : m_ulEventId(eventId), m_plOut(out) {}
    int32_t Execute() override;
    uint32_t m_ulEventId = 0xFFFFFFFFu;
    int32_t* m_plOut = nullptr;
};

}  // namespace VuskPlus::Private
