// The command classes of the public interface's requests and controls: their
// records, class ids, release to their pool and text forms. The public
// functions fill a record and push it; Execute runs the order on the command
// side. Pointers appear in the text forms by their low 32 bits, as on the
// console.
#pragma once

#include <cstdint>

#include "sound/api/snd_api.h"
#include "sound/commands/snd_static_pool.h"

namespace Vusk::Private {

// What every class of this file shares: its own id, its pool, the name "null".
template <class Derived>
class PublicCommand : public VuskCommand {
public:
    // Each class's pool, named and sized by the table of static pools.
    static Vusk::VuskStaticPool<Derived> PoolInstance;
    static void* Allocate();
    static void Free(VuskCommand* command);
    static uint32_t ClassId() { return Suid<Derived, GlobalScope>::Value(); }
    bool vRttiIsA(uint32_t id) const override { return id == ClassId(); }
    VuskCommandFreeFunction GetFreeFunctionPtr() const override { return &Free; }
};

// The frame's update: carries nothing beyond the command base.
class UpdateCommand final : public PublicCommand<UpdateCommand> {
public:
    // 0; the update runs only once a project is initialised.
    int32_t Execute() override;
};

class SendSoundRequestCommand final : public PublicCommand<SendSoundRequestCommand> {
public:
    // 0 when the request started, 1 when it failed. Not built yet.
    int32_t Execute() override;
    bool MayCancelAtLeastOneCommand() const override { return true; }
    void ToString(char* buffer, uint32_t size) const override;

    void* m_pObjectType = nullptr;
    void* m_pSoundObject = nullptr;
    void* m_pUserData = nullptr;
    uint32_t m_ulEventId = 0xFFFFFFFFu;
    int32_t m_lPlayValue = 0;
    int32_t m_eFadeType = 0;
    float m_fFadeTime = 0.0f;
    uint32_t m_ulMask = 0xFFF;
    int32_t m_eExcitationType = 0;
    uint32_t m_ulFlags = 0;
    int32_t m_lRequest = -1;
};

// Kinds 0 one object of one type, 1 one type, 2 all types, 3 one object on
// all types.
class KillSoundObjectCommand final : public PublicCommand<KillSoundObjectCommand> {
public:
    // Not built yet.
    int32_t Execute() override;
    void ToString(char* buffer, uint32_t size) const override;

    int32_t m_lKind = 0;
    void* m_pObjectType = nullptr;
    void* m_pSoundObject = nullptr;
    int32_t m_eFadeType = 0;
    float m_fFadeTime = 0.0f;
    int32_t* m_plSpared = nullptr;
    uint32_t m_ulSpared = 0;
};

// The fields and text form of the three one-request orders.
struct SoundRequestFields {
    int32_t m_lRequest = -1;
    int32_t m_eFadeType = 0;
    float m_fFadeTime = 0.0f;
};
void SoundRequestToString(const VuskCommand& command, const SoundRequestFields& fields, char* buffer, uint32_t size);

template <class Derived>
class SoundRequestCommand : public PublicCommand<Derived>, public SoundRequestFields {
public:
    void ToString(char* buffer, uint32_t size) const override { SoundRequestToString(*this, *this, buffer, size); }
};

class PauseRequestCommand final : public SoundRequestCommand<PauseRequestCommand> {
public:
    int32_t Execute() override;  // not built yet
};
class ResumeRequestCommand final : public SoundRequestCommand<ResumeRequestCommand> {
public:
    int32_t Execute() override;  // not built yet
};
class KillRequestCommand final : public SoundRequestCommand<KillRequestCommand> {
public:
    int32_t Execute() override;  // not built yet
};

class ChangeVolumeRequestCommand final : public PublicCommand<ChangeVolumeRequestCommand>, public SoundRequestFields {
public:
    int32_t Execute() override;  // not built yet
    void ToString(char* buffer, uint32_t size) const override;
    float m_fVolume = 0.0f;
};

class AddSoundObjectTypeCommand final : public PublicCommand<AddSoundObjectTypeCommand> {
public:
    // Registers the type; 0.
    int32_t Execute() override;
    void ToString(char* buffer, uint32_t size) const override;

    void* m_pObjectType = nullptr;
    SND_tdstAllRetSoundObject m_stCallbacks{};
    void* m_pVolumeLine = nullptr;
};

// The fields and text form of the orders on a type or one of its objects.
struct ObjectFields {
    int32_t m_lVariant = 0;
    void* m_pObjectType = nullptr;
    int32_t m_eFadeType = 0;
    float m_fFadeTime = 0.0f;
    int32_t m_lScope = 0;  // 0: one sound object of the type; else the type
    void* m_pSoundObject = nullptr;
};
int ObjectToString(const VuskCommand& command, const ObjectFields& fields, char* buffer, uint32_t size);

template <class Derived>
class ObjectCommand : public PublicCommand<Derived>, public ObjectFields {
public:
    void ToString(char* buffer, uint32_t size) const override { (void)ObjectToString(*this, *this, buffer, size); }
};

class PauseObjectTypeCommand final : public ObjectCommand<PauseObjectTypeCommand> {
public:
    int32_t Execute() override;  // not built yet
};
class ResumeObjectTypeCommand final : public ObjectCommand<ResumeObjectTypeCommand> {
public:
    int32_t Execute() override;  // not built yet
};

class ChangeVolumeObjectTypeCommand final : public PublicCommand<ChangeVolumeObjectTypeCommand>, public ObjectFields {
public:
    int32_t Execute() override;  // not built yet
    void ToString(char* buffer, uint32_t size) const override;
    float m_fVolume = 0.0f;
};

class SetSoundEffectCommand final : public PublicCommand<SetSoundEffectCommand> {
public:
    // Selects the global effect; 0.
    int32_t Execute() override;
    void ToString(char* buffer, uint32_t size) const override;
    uint32_t m_ulEffect = 0xFFFFFFFFu;
};

class RegisterWaveMarkerCallbackCommand final : public PublicCommand<RegisterWaveMarkerCallbackCommand> {
public:
    using Callback = void (*)(uint32_t count, const SND_tdstWaveMarkerOccurence* markers);
    int32_t Execute() override;  // not built yet
    void* m_pObjectType = nullptr;
    Callback m_pfnCallback = nullptr;
};

}  // namespace Vusk::Private
