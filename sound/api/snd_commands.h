// The command classes of the public interface's requests and controls: their
// records, class ids, release to their pool and text forms. The public
// functions fill a record and push it; Execute runs the order on the command
// side. Pointers appear in the text forms by their low 32 bits, as on the
// console.
#pragma once

#include <cstdint>

#include "sound/api/snd_api.h"
#include "sound/api/snd_callback_registration.h"
#include "sound/api/snd_notifications.h"
#include "sound/api/snd_object_volume.h"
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

// What a request carries to its execution, in the command's order.
struct SendSoundRequestFields {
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

class SendSoundRequestCommand final : public PublicCommand<SendSoundRequestCommand>, public SendSoundRequestFields {
public:
    SendSoundRequestCommand() = default;
    explicit SendSoundRequestCommand(const SendSoundRequestFields& fields) : SendSoundRequestFields(fields) {}
    // 0 when the request started, 1 when it failed (its registration is
    // then released).
    int32_t Execute() override;
    bool MayCancelAtLeastOneCommand() const override { return true; }
    void ToString(char* buffer, uint32_t size) const override;
};

// Kinds 0 one object of one type, 1 one type, 2 all types, 3 one object on
// all types.
struct KillSoundObjectFields {
    int32_t m_lKind = 0;
    void* m_pObjectType = nullptr;
    void* m_pSoundObject = nullptr;
    int32_t m_eFadeType = 0;
    float m_fFadeTime = 0.0f;
    const int32_t* m_plSpared = nullptr;  // the caller's, until the command copies it
    uint32_t m_ulSpared = 0;
};

class KillSoundObjectCommand final : public PublicCommand<KillSoundObjectCommand> {
public:
    KillSoundObjectCommand() = default;
    // Keeps its own copy of the spared requests, so the caller's array may
    // go at once; without room for it, nothing is spared and m_bCopyFailed
    // makes the command refuse rather than stop the sounds it should spare.
    explicit KillSoundObjectCommand(const KillSoundObjectFields& fields);
    ~KillSoundObjectCommand() override;
    int32_t Execute() override;
    void ToString(char* buffer, uint32_t size) const override;

    int32_t m_lKind = 0;
    void* m_pObjectType = nullptr;
    void* m_pSoundObject = nullptr;
    int32_t m_eFadeType = 0;
    float m_fFadeTime = 0.0f;
    int32_t* m_plSpared = nullptr;
    uint32_t m_ulSpared = 0;
    bool m_bCopyFailed = false;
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
    SoundRequestCommand() = default;
    explicit SoundRequestCommand(const SoundRequestFields& fields) : SoundRequestFields(fields) {}
    void ToString(char* buffer, uint32_t size) const override { SoundRequestToString(*this, *this, buffer, size); }
};

class PauseRequestCommand final : public SoundRequestCommand<PauseRequestCommand> {
public:
    using SoundRequestCommand::SoundRequestCommand;
    int32_t Execute() override;
};
class ResumeRequestCommand final : public SoundRequestCommand<ResumeRequestCommand> {
public:
    using SoundRequestCommand::SoundRequestCommand;
    int32_t Execute() override;
};
class KillRequestCommand final : public SoundRequestCommand<KillRequestCommand> {
public:
    using SoundRequestCommand::SoundRequestCommand;
    int32_t Execute() override;
};

class ChangeVolumeRequestCommand final : public PublicCommand<ChangeVolumeRequestCommand>, public SoundRequestFields {
public:
    ChangeVolumeRequestCommand() = default;
    ChangeVolumeRequestCommand(const SoundRequestFields& fields, float volume)
        : SoundRequestFields(fields), m_fVolume(volume) {}
    int32_t Execute() override;
    void ToString(char* buffer, uint32_t size) const override;
    float m_fVolume = 0.0f;
};

class AddSoundObjectTypeCommand final : public PublicCommand<AddSoundObjectTypeCommand> {
public:
    AddSoundObjectTypeCommand() = default;
    AddSoundObjectTypeCommand(void* objectType, const SND_tdstAllRetSoundObject& callbacks, void* volumeLine)
        : m_pObjectType(objectType), m_stCallbacks(callbacks), m_pVolumeLine(volumeLine) {}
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
    ObjectCommand() = default;
    explicit ObjectCommand(const ObjectFields& fields) : ObjectFields(fields) {}
    void ToString(char* buffer, uint32_t size) const override { (void)ObjectToString(*this, *this, buffer, size); }
};

// 1 for a scope and variant outside the table.
class PauseObjectTypeCommand final : public ObjectCommand<PauseObjectTypeCommand> {
public:
    using ObjectCommand::ObjectCommand;
    int32_t Execute() override;
};
// 1 for a scope and variant outside the table.
class ResumeObjectTypeCommand final : public ObjectCommand<ResumeObjectTypeCommand> {
public:
    using ObjectCommand::ObjectCommand;
    int32_t Execute() override;
};

class ChangeVolumeObjectTypeCommand final : public PublicCommand<ChangeVolumeObjectTypeCommand>, public ObjectFields {
public:
    ChangeVolumeObjectTypeCommand() = default;
    ChangeVolumeObjectTypeCommand(const ObjectFields& fields, float volume) : ObjectFields(fields), m_fVolume(volume) {}
    // 1 for a scope and variant outside the table.
    int32_t Execute() override;
    void ToString(char* buffer, uint32_t size) const override;
    float m_fVolume = 0.0f;
};

class SetSoundEffectCommand final : public PublicCommand<SetSoundEffectCommand> {
public:
    SetSoundEffectCommand() = default;
    explicit SetSoundEffectCommand(uint32_t effect) : m_ulEffect(effect) {}
    // Selects the global effect; 0.
    int32_t Execute() override;
    void ToString(char* buffer, uint32_t size) const override;
    uint32_t m_ulEffect = 0xFFFFFFFFu;
};

class RegisterWaveMarkerCallbackCommand final : public PublicCommand<RegisterWaveMarkerCallbackCommand> {
public:
    using Callback = SND_tdfnWaveMarkerCallback;
    RegisterWaveMarkerCallbackCommand() = default;
    RegisterWaveMarkerCallbackCommand(void* objectType, Callback callback)
        : m_pObjectType(objectType), m_pfnCallback(callback) {}
    // Replaces the type's callback (null removes it); 0.
    int32_t Execute() override;
    void* m_pObjectType = nullptr;
    Callback m_pfnCallback = nullptr;
};

// --- the registrations of the game's callbacks ---

class SetRetSoundMicrosCommand final : public PublicCommand<SetRetSoundMicrosCommand> {
public:
    SetRetSoundMicrosCommand() = default;
    explicit SetRetSoundMicrosCommand(const SND_tdstAllRetSoundMicro& callbacks) : m_stCallbacks(callbacks) {}
    int32_t Execute() override;
    SND_tdstAllRetSoundMicro m_stCallbacks{};
};

// A type and one callback of it.
template <class Derived, class Function>
class TypeCallbackCommand : public PublicCommand<Derived> {
public:
    TypeCallbackCommand() = default;
    TypeCallbackCommand(void* objectType, Function callback) : m_pObjectType(objectType), m_pfnCallback(callback) {}
    void* m_pObjectType = nullptr;
    Function m_pfnCallback = nullptr;
};

// Type 0 keeps what it was given at engine start.
class SetRetInfoSoundObjectTypeCommand final
    : public TypeCallbackCommand<SetRetInfoSoundObjectTypeCommand, SND_tdfnRetInfoSoundObject> {
public:
    using TypeCallbackCommand::TypeCallbackCommand;
    int32_t Execute() override;
};
class SetRetRolloffSoundObjectTypeCommand final
    : public TypeCallbackCommand<SetRetRolloffSoundObjectTypeCommand, SND_tdfnRetRolloffSoundObject> {
public:
    using TypeCallbackCommand::TypeCallbackCommand;
    int32_t Execute() override;
};
class SetRetSoundWiimoteSpeakerCommand final
    : public TypeCallbackCommand<SetRetSoundWiimoteSpeakerCommand, SND_tdfnRetSoundWiimoteSpeaker> {
public:
    using TypeCallbackCommand::TypeCallbackCommand;
    int32_t Execute() override;
};

}  // namespace Vusk::Private
