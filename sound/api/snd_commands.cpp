// Identity, release, text forms and execution of the public interface's
// command classes. A request's start is in snd_requests.cpp.
#include "sound/api/snd_commands.h"

#include "sound/api/snd_commands_ext.h"

#include <cstring>

#include "sound/api/snd_engine_state.h"
#include "sound/api/snd_requests.h"
#include "sound/api/snd_static_pools.h"
#include "sound/base/sndvorn.h"

namespace Vusk::Private {

namespace {

// A pointer as the console printed it: its 32 bits.
uint32_t Bits(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
// The same 32 bits read as signed, for the text forms that print a pointer with %d: a pointer
// whose low bits are 0xFFFFFFFF shows as -1, and one with the top bit set shows as a negative
// number.
int32_t Signed(const void* p) { return static_cast<int32_t>(Bits(p)); }

// Ids in a fixed order before any command is built, whichever unit comes
// first; each class keeps the first id it was given.
const bool g_bCommandIdsGiven = [] {
    (void)SetRetSoundObjectTypeCommand::ClassId();
    (void)SetRetUserBusCallBackCommand::ClassId();
    (void)SetRetSoundWiimoteSpeakerCommand::ClassId();
    (void)SetRetRolloffSoundObjectTypeCommand::ClassId();
    (void)SetRetInfoSoundObjectTypeCommand::ClassId();
    (void)SetRetSynthSoundObjectTypeCommand::ClassId();
    (void)SetRetSoundMicrosCommand::ClassId();
    (void)FlushQueueClientBufferCommand::ClassId();
    (void)QueueDataClientBufferCommand::ClassId();
    (void)SetParamClientBufferCommand::ClassId();
    (void)ResumeClientBufferCommand::ClassId();
    (void)PauseClientBufferCommand::ClassId();
    (void)DestroyClientBufferCommand::ClassId();
    (void)CreateClientBufferCommand::ClassId();
    (void)GetInaudibleDistanceCommand::ClassId();
    (void)RegisterDeadSoundRequestCallbackCommand::ClassId();
    (void)RegisterSampleResourceCallbackCommand::ClassId();
    (void)RegisterWaveMarkerCallbackCommand::ClassId();
    (void)UnmarkObjectAsNonDynamicCommand::ClassId();
    (void)SetEffectChainCommand::ClassId();
    (void)SetEffectParamCommand::ClassId();
    (void)SetEffectStateCommand::ClassId();
    (void)SetSoundEffectCommand::ClassId();
    (void)ChangeVolumeMTTChannelTrackCommand::ClassId();
    (void)ChangeVolumeObjectTypeCommand::ClassId();
    (void)ResumeObjectTypeCommand::ClassId();
    (void)PauseObjectTypeCommand::ClassId();
    (void)AddSoundObjectTypeCommand::ClassId();
    (void)ChangeVolumeRequestCommand::ClassId();
    (void)SetDynamicRequestCommand::ClassId();
    (void)KillRequestCommand::ClassId();
    (void)ResumeRequestCommand::ClassId();
    (void)PauseRequestCommand::ClassId();
    (void)KillSoundObjectCommand::ClassId();
    (void)NotifySoundObjectDestructionOnAllType::ClassId();
    (void)UpdateCommand::ClassId();
    (void)SendSoundRequestCommand::ClassId();
    (void)VuskPlus::Private::IsEventValidFor3DMTTFollowerCommand::ClassId();
    // The value says nothing; the initialiser exists for its calls. Allocate names the constant so
    // that the pools' code refers to it.
    return true;
}();

}  // namespace

// Allocate and Free are defined here and not in the header, so other units can link to them only
// through the explicit instantiations further down.
template <class Derived>
void* PublicCommand<Derived>::Allocate() {
    (void)g_bCommandIdsGiven;
    // Raw storage only: the caller constructs the command in it.
    return PoolInstance.Allocate();
}
// The command is already destroyed: its storage goes back without a look at
// what it was.
template <class Derived>
void PublicCommand<Derived>::Free(VuskCommand* command) {
    // No destructor runs here, so whoever calls the function from GetFreeFunctionPtr must have
    // destroyed the command first. For KillSoundObjectCommand that is what gives back its copy of
    // the spared requests.
    PoolInstance.FreeStorage(command);
}

namespace {

// A class missing from the table still gets a pool of the common size.
StaticPoolInfo PoolInfo(const char* name) {
    // A linear search by exact name. The macro below calls it twice for each pool, once for the
    // name and once for the count, while the pools are being constructed.
    for (const StaticPoolInfo& pool : g_astStaticPools) {
        if (std::strcmp(pool.name, name) == 0) return pool;
    }
    // The name pointer is handed back as it came, not copied, so it must outlive the pool; the
    // callers pass string literals, which do.
    return {name, 64};
}

}  // namespace

// The table is constant-initialised, so it is there before any of these.
#define SND_PUBLIC_COMMAND_POOL(C)                                                                               \
    template <>                                                                                                  \
    Vusk::VuskStaticPool<C> PublicCommand<C>::PoolInstance(PoolInfo(#C "_POOLS").name, PoolInfo(#C "_POOLS").count, \
                                                           kStaticPoolLimit, kStaticPoolGrowth)
// The one pool of this interface outside the table, made first; the rest in
// the table's order.
template <>
Vusk::VuskStaticPool<VuskPlus::Private::IsEventValidFor3DMTTFollowerCommand>
    PublicCommand<VuskPlus::Private::IsEventValidFor3DMTTFollowerCommand>::PoolInstance(
        "IsEventValidFor3DMTTFollowerCommand_POOLS", 128, kStaticPoolLimit, kStaticPoolGrowth);
// The macro turns the class name into the table key, here "SendSoundRequestCommand_POOLS". A class
// renamed without its table entry still compiles but falls back to a pool of 64. These are
// explicit specialisations, so within this unit they are constructed in the order written, and
// moving a line changes the order in which the pools are made.
SND_PUBLIC_COMMAND_POOL(SendSoundRequestCommand);
SND_PUBLIC_COMMAND_POOL(UpdateCommand);
SND_PUBLIC_COMMAND_POOL(KillSoundObjectCommand);
SND_PUBLIC_COMMAND_POOL(PauseRequestCommand);
SND_PUBLIC_COMMAND_POOL(ResumeRequestCommand);
SND_PUBLIC_COMMAND_POOL(KillRequestCommand);
SND_PUBLIC_COMMAND_POOL(ChangeVolumeRequestCommand);
SND_PUBLIC_COMMAND_POOL(AddSoundObjectTypeCommand);
SND_PUBLIC_COMMAND_POOL(PauseObjectTypeCommand);
SND_PUBLIC_COMMAND_POOL(ResumeObjectTypeCommand);
SND_PUBLIC_COMMAND_POOL(ChangeVolumeObjectTypeCommand);
SND_PUBLIC_COMMAND_POOL(SetSoundEffectCommand);
SND_PUBLIC_COMMAND_POOL(SetRetSoundMicrosCommand);
SND_PUBLIC_COMMAND_POOL(SetRetInfoSoundObjectTypeCommand);
SND_PUBLIC_COMMAND_POOL(SetRetSoundObjectTypeCommand);
SND_PUBLIC_COMMAND_POOL(SetRetRolloffSoundObjectTypeCommand);
SND_PUBLIC_COMMAND_POOL(GetInaudibleDistanceCommand);
SND_PUBLIC_COMMAND_POOL(NotifySoundObjectDestructionOnAllType);
SND_PUBLIC_COMMAND_POOL(UnmarkObjectAsNonDynamicCommand);
SND_PUBLIC_COMMAND_POOL(ChangeVolumeMTTChannelTrackCommand);
SND_PUBLIC_COMMAND_POOL(SetRetUserBusCallBackCommand);
SND_PUBLIC_COMMAND_POOL(RegisterWaveMarkerCallbackCommand);
SND_PUBLIC_COMMAND_POOL(SetDynamicRequestCommand);
SND_PUBLIC_COMMAND_POOL(SetEffectStateCommand);
SND_PUBLIC_COMMAND_POOL(SetEffectParamCommand);
SND_PUBLIC_COMMAND_POOL(SetEffectChainCommand);
SND_PUBLIC_COMMAND_POOL(RegisterSampleResourceCallbackCommand);
SND_PUBLIC_COMMAND_POOL(RegisterDeadSoundRequestCallbackCommand);
SND_PUBLIC_COMMAND_POOL(CreateClientBufferCommand);
SND_PUBLIC_COMMAND_POOL(DestroyClientBufferCommand);
SND_PUBLIC_COMMAND_POOL(PauseClientBufferCommand);
SND_PUBLIC_COMMAND_POOL(ResumeClientBufferCommand);
SND_PUBLIC_COMMAND_POOL(SetParamClientBufferCommand);
SND_PUBLIC_COMMAND_POOL(QueueDataClientBufferCommand);
SND_PUBLIC_COMMAND_POOL(FlushQueueClientBufferCommand);
SND_PUBLIC_COMMAND_POOL(SetRetSynthSoundObjectTypeCommand);
SND_PUBLIC_COMMAND_POOL(SetRetSoundWiimoteSpeakerCommand);
#undef SND_PUBLIC_COMMAND_POOL

// Each line emits the class's Allocate and Free for the other units. They must stay below the pool
// definitions, because a specialisation of PoolInstance has to be declared before anything
// instantiates its use. A new command class needs a line in the id list, a pool above and an
// instantiation here.
template class PublicCommand<SendSoundRequestCommand>;
template class PublicCommand<UpdateCommand>;
template class PublicCommand<KillSoundObjectCommand>;
template class PublicCommand<PauseRequestCommand>;
template class PublicCommand<ResumeRequestCommand>;
template class PublicCommand<KillRequestCommand>;
template class PublicCommand<ChangeVolumeRequestCommand>;
template class PublicCommand<AddSoundObjectTypeCommand>;
template class PublicCommand<PauseObjectTypeCommand>;
template class PublicCommand<ResumeObjectTypeCommand>;
template class PublicCommand<ChangeVolumeObjectTypeCommand>;
template class PublicCommand<SetSoundEffectCommand>;
template class PublicCommand<SetRetSoundMicrosCommand>;
template class PublicCommand<SetRetInfoSoundObjectTypeCommand>;
template class PublicCommand<SetRetSoundObjectTypeCommand>;
template class PublicCommand<SetRetRolloffSoundObjectTypeCommand>;
template class PublicCommand<GetInaudibleDistanceCommand>;
template class PublicCommand<NotifySoundObjectDestructionOnAllType>;
template class PublicCommand<UnmarkObjectAsNonDynamicCommand>;
template class PublicCommand<ChangeVolumeMTTChannelTrackCommand>;
template class PublicCommand<SetRetUserBusCallBackCommand>;
template class PublicCommand<RegisterWaveMarkerCallbackCommand>;
template class PublicCommand<SetDynamicRequestCommand>;
template class PublicCommand<SetEffectStateCommand>;
template class PublicCommand<SetEffectParamCommand>;
template class PublicCommand<SetEffectChainCommand>;
template class PublicCommand<RegisterSampleResourceCallbackCommand>;
template class PublicCommand<RegisterDeadSoundRequestCallbackCommand>;
template class PublicCommand<CreateClientBufferCommand>;
template class PublicCommand<DestroyClientBufferCommand>;
template class PublicCommand<PauseClientBufferCommand>;
template class PublicCommand<ResumeClientBufferCommand>;
template class PublicCommand<SetParamClientBufferCommand>;
template class PublicCommand<QueueDataClientBufferCommand>;
template class PublicCommand<FlushQueueClientBufferCommand>;
template class PublicCommand<SetRetSynthSoundObjectTypeCommand>;
template class PublicCommand<SetRetSoundWiimoteSpeakerCommand>;
template class PublicCommand<VuskPlus::Private::IsEventValidFor3DMTTFollowerCommand>;

// --- text forms -----------------------------------------------------------------------

void SendSoundRequestCommand::ToString(char* buffer, uint32_t size) const {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %d %x %x %d %d %d %.2f %d %d %X, %X", GetObjectClassName(),
                                       Signed(m_pObjectType), Bits(m_pSoundObject), Bits(m_pUserData),
                                       static_cast<int32_t>(m_ulEventId), m_lPlayValue, m_eFadeType,
                                       static_cast<double>(m_fFadeTime), static_cast<int32_t>(m_ulMask),
                                       m_eExcitationType, m_ulFlags, static_cast<uint32_t>(m_lRequest));
}

// Prints how many requests are spared, not which ones. After a failed copy the count is 0, so the
// text then looks the same as that of a kill that spares nothing. Both pointers appear as signed
// decimals here, not in hexadecimal.
void KillSoundObjectCommand::ToString(char* buffer, uint32_t size) const {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %d %d %d %.2f %d %d", GetObjectClassName(), m_lKind,
                                       Signed(m_pObjectType), Signed(m_pSoundObject), static_cast<double>(m_fFadeTime),
                                       m_eFadeType, static_cast<int32_t>(m_ulSpared));
}

// Shared by the pause, resume and kill orders on one request. The template passes itself twice,
// once as the command for its class name and once as the fields. Only the request id is printed;
// the fade is left out.
void SoundRequestToString(const VuskCommand& command, const SoundRequestFields& fields, char* buffer, uint32_t size) {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %d", command.GetObjectClassName(), fields.m_lRequest);
}

// The fade time and type are carried by the command but do not appear in its text.
void ChangeVolumeRequestCommand::ToString(char* buffer, uint32_t size) const {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %d %.2f", GetObjectClassName(), m_lRequest,
                                       static_cast<double>(m_fVolume));
}

// The callbacks are not part of the text, only the type and its volume line.
void AddSoundObjectTypeCommand::ToString(char* buffer, uint32_t size) const {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %X %X", GetObjectClassName(), Bits(m_pObjectType),
                                       Bits(m_pVolumeLine));
}

// Writes the variant, type, fade time, fade type, scope and object, in that order, which is not
// the order of the fields in the record. The result is what snprintf returned; the ToString of
// ObjectCommand drops it.
int ObjectToString(const VuskCommand& command, const ObjectFields& fields, char* buffer, uint32_t size) {
    return SndVorn::StrFormat::snprintf(buffer, size, "%s %d %X %.2f %d %d %X", command.GetObjectClassName(),
                                        fields.m_lVariant, Bits(fields.m_pObjectType),
                                        static_cast<double>(fields.m_fFadeTime), fields.m_eFadeType, fields.m_lScope,
                                        Bits(fields.m_pSoundObject));
}

// The same layout as ObjectToString with the volume added at the end. It is written out again
// because this class takes ObjectFields directly and does not derive from ObjectCommand; a change
// to one format should be made in both.
void ChangeVolumeObjectTypeCommand::ToString(char* buffer, uint32_t size) const {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %d %X %.2f %d %d %X %.2f", GetObjectClassName(), m_lVariant,
                                       Bits(m_pObjectType), static_cast<double>(m_fFadeTime), m_eFadeType, m_lScope,
                                       Bits(m_pSoundObject), static_cast<double>(m_fVolume));
}

// Printed as signed, so the default effect 0xFFFFFFFF reads as -1.
void SetSoundEffectCommand::ToString(char* buffer, uint32_t size) const {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %d", GetObjectClassName(), static_cast<int32_t>(m_ulEffect));
}

// --- execution --------------------------------------------------------------------------

int32_t AddSoundObjectTypeCommand::Execute() {
    (void)SND_fn_hAddSoundObjectTypeImpl(m_pObjectType, &m_stCallbacks, m_pVolumeLine);
    // The callbacks come from the command's own copy, made when it was built, so the caller's
    // record need not last until now. The result of the registration is dropped: the command
    // reports 0 whatever it was.
    return 0;
}

int32_t SetSoundEffectCommand::Execute() {
    SetSoundEffect(m_ulEffect);
    return 0;
}

// --- the spared requests of a kill ---

KillSoundObjectCommand::KillSoundObjectCommand(const KillSoundObjectFields& fields)
    : m_lKind(fields.m_lKind),
      m_pObjectType(fields.m_pObjectType),
      m_pSoundObject(fields.m_pSoundObject),
      m_eFadeType(fields.m_eFadeType),
      m_fFadeTime(fields.m_fFadeTime) {
    // A zero count or a null array both mean that nothing is spared. The members keep their
    // defaults, and the command later runs as a plain kill.
    if (fields.m_ulSpared == 0 || fields.m_plSpared == nullptr) return;
    m_plSpared = SndVorn::VuskVornContainerInterface::Alloc<int32_t>(fields.m_ulSpared);
    if (m_plSpared == nullptr) {
        // Only this flag tells a failed copy from a kill that spares nothing, since both leave a
        // null array and a count of 0.
        m_bCopyFailed = true;
        return;
    }
    // The size is in bytes: three spared requests copy 3 * 4 = 12 bytes.
    std::memcpy(m_plSpared, fields.m_plSpared, fields.m_ulSpared * sizeof(int32_t));
    // Set last, so a count other than 0 means that the command owns an array holding that many
    // ids.
    m_ulSpared = fields.m_ulSpared;
}

// The array came from Alloc of the same interface and must go back through it. The pointer is
// still null when nothing was copied.
KillSoundObjectCommand::~KillSoundObjectCommand() { SndVorn::VuskVornContainerInterface::Free(m_plSpared); }

int32_t KillSoundObjectCommand::Execute() {
    // Tested before the kind, so that no kill of any kind starts without its list of spared
    // requests.
    if (m_bCopyFailed) return 1;
    switch (m_lKind) {
        case 0:
            // The sound object comes first and the type second, the reverse of the record's order.
            // Both are void*, so the compiler would not notice a swap.
            KillSoundObjectWithFade(m_pSoundObject, m_pObjectType, m_fFadeTime, m_eFadeType, m_plSpared, m_ulSpared);
            return 0;
        case 1:
            KillAllSoundObjectsWithFade(m_pObjectType, m_fFadeTime, m_eFadeType, m_plSpared, m_ulSpared);
            return 0;
        case 2: KillAllSoundObjectTypesWithFade(m_fFadeTime, m_eFadeType, m_plSpared, m_ulSpared); return 0;
        case 3:
            KillSoundObjectOnAllTypesWithFade(m_pSoundObject, m_fFadeTime, m_eFadeType, m_plSpared, m_ulSpared);
            return 0;
        // A kind outside 0 to 3 stops nothing and reports failure.
        default: return 1;
    }
}

// --- one request ---

int32_t PauseRequestCommand::Execute() {
    // Here and in the two orders below, the time goes before the fade type, while the record holds
    // the type first. Float and integer convert into each other silently, so a swap would compile.
    SND_fn_vPauseSoundRequestImpl(m_lRequest, m_fFadeTime, m_eFadeType);
    return 0;
}
int32_t ResumeRequestCommand::Execute() {
    SND_fn_vResumeSoundRequestImpl(m_lRequest, m_fFadeTime, m_eFadeType);
    return 0;
}
int32_t KillRequestCommand::Execute() {
    SND_fn_vStopSoundRequestWithFadeImpl(m_lRequest, m_fFadeTime, m_eFadeType);
    return 0;
}
int32_t ChangeVolumeRequestCommand::Execute() {
    // The id -1 means no request and is never looked up. A request without an association is
    // skipped quietly; the command returns 0 in either case.
    if (Asso* asso = m_lRequest == -1 ? nullptr : Asso::GetAssoFromSoundRequest(m_lRequest))
        asso->ChangeVolumeWithFade(FixedVolume(m_fVolume), m_fFadeTime, m_eFadeType);
    return 0;
}

// --- objects and types ---

namespace {

// The pause and resume tables differ only in the association statics they
// reach; the forms without a fade pass 0.0 and type 0.
struct PauseResumeCalls {
    // Takes the sound object, then its type, then the fade time and fade type.
    void (*object)(void*, void*, float, int32_t);
    void (*type)(void*, float, int32_t);
    void (*all)(float, int32_t);
    // The pointer is the type to leave out, not the one to act on.
    void (*allButOne)(void*, float, int32_t);
};
// Filled by position, so the entries must follow the order of the members. The second and the
// fourth have the same signature: exchanging them would compile and make "one type" act on all the
// others.
constexpr PauseResumeCalls kPause{&Asso::PauseSoundObjectWithFade, &Asso::PauseSoundObjectTypeWithFade,
                                  &Asso::PauseAllSoundObjectTypesWithFade,
                                  &Asso::PauseAllSoundObjectTypesButOneWithFade};
constexpr PauseResumeCalls kResume{&Asso::ResumeSoundObjectWithFade, &Asso::ResumeSoundObjectTypeWithFade,
                                   &Asso::ResumeAllSoundObjectTypesWithFade,
                                   &Asso::ResumeAllSoundObjectTypesButOneWithFade};

// Decodes scope and variant into one call from the table. Odd variants have no fade and even ones
// do; the pairs 1-2, 3-4 and 5-6 choose one type, all types, or all but one. With scope 1, variant
// 4 and a fade of 2.0, it calls all(2.0, fade type); variant 3 with the same record calls all(0.0,
// 0). Returns 1, with nothing called, for a combination outside the table.
int32_t RunPauseResume(const PauseResumeCalls& calls, const ObjectFields& f) {
    const bool fade = f.m_lVariant % 2 == 0;
    const float time = fade ? f.m_fFadeTime : 0.0f;
    const int32_t type = fade ? f.m_eFadeType : 0;
    // Scope 0 addresses one sound object of one type, so only the first pair has a meaning here.
    // Variants 3 to 6 are refused and do not widen to whole types.
    if (f.m_lScope == 0) {
        if (f.m_lVariant != 1 && f.m_lVariant != 2) return 1;
        calls.object(f.m_pSoundObject, f.m_pObjectType, time, type);
        return 0;
    }
    switch (f.m_lVariant) {
        case 1: case 2: calls.type(f.m_pObjectType, time, type); return 0;
        case 3: case 4: calls.all(time, type); return 0;
        case 5: case 6: calls.allButOne(f.m_pObjectType, time, type); return 0;
        // Variant 0, the record's default, ends here, so a command built without fields does
        // nothing and reports 1.
        default: return 1;
    }
}

}  // namespace

// Passes itself as its ObjectFields base; pause and resume differ only in the table given.
int32_t PauseObjectTypeCommand::Execute() { return RunPauseResume(kPause, *this); }
int32_t ResumeObjectTypeCommand::Execute() { return RunPauseResume(kResume, *this); }

int32_t ChangeVolumeObjectTypeCommand::Execute() {
    // Must come before the form is worked out. Integer division would turn variant 0 into form 0,
    // as (0 - 1) / 2 is 0, and variant 7 into form 3, which the last branches would take for "all
    // but one".
    if (m_lVariant < 1 || m_lVariant > 6) return 1;
    const bool fade = m_lVariant % 2 == 0;
    const float time = fade ? m_fFadeTime : 0.0f;
    const int32_t type = fade ? m_eFadeType : 0;
    // Variants 1 and 2 give 0, 3 and 4 give 1, 5 and 6 give 2; whether there is a fade has already
    // been read from the parity.
    const int32_t form = (m_lVariant - 1) / 2;  // 0 one, 1 all, 2 all but one
    // Unlike pause and resume, all three forms exist for both scopes. A scope other than 0 works
    // on types, and scope 0 on the sound objects within a type.
    if (m_lScope != 0) {
        if (form == 0) SND_fn_vChangeVolumeSoundObjectTypeWithFadeImpl(m_pObjectType, m_fVolume, time, type);
        else if (form == 1) SND_fn_vChangeVolumeAllSoundObjectTypesWithFadeImpl(m_fVolume, time, type);
        else SND_fn_vChangeVolumeAllSoundObjectTypesButOneWithFadeImpl(m_pObjectType, m_fVolume, time, type);
    } else {
        // Mind the order of the pointers: this call takes the type before the object, while the
        // "all but one" call below takes the object before the type. Both are void*, so a mix-up
        // compiles.
        if (form == 0) SND_fn_vChangeVolumeSoundObjectWithFadeImpl(m_pObjectType, m_pSoundObject, m_fVolume, time, type);
        else if (form == 1) SND_fn_vChangeVolumeAllSoundObjectsWithFadeImpl(m_pObjectType, m_fVolume, time, type);
        else
            SND_fn_vChangeVolumeAllSoundObjectsButOneWithFadeImpl(m_pSoundObject, m_pObjectType, m_fVolume, time,
                                                                  type);
    }
    return 0;
}

// --- registrations ---

int32_t RegisterWaveMarkerCallbackCommand::Execute() {
    SND_fn_vRegisterWaveMarkerCallbackImpl(m_pObjectType, m_pfnCallback);
    return 0;
}

int32_t SetRetSoundMicrosCommand::Execute() {
    // Hands over the command's own copy of the callbacks, so the caller's record may be gone by
    // the time this runs.
    SetRetSoundMicros(&m_stCallbacks);
    return 0;
}

int32_t SetRetInfoSoundObjectTypeCommand::Execute() {
    // Leaves before the lookup, so an order for type 0 changes nothing yet still counts as done.
    if (m_pObjectType == nullptr) return 0;
    // A type without a record is passed over and the result is still 0, so the caller cannot tell
    // from it whether the callback was set. The type has to be added by an earlier command for
    // this one to take effect.
    if (CTypeObjectInfos* record = FindTypeObjectInfos(m_pObjectType)) record->m_pfnInfo = m_pfnCallback;
    return 0;
}

int32_t SetRetRolloffSoundObjectTypeCommand::Execute() {
    SetRetRollOffSoundObjectType(m_pObjectType, m_pfnCallback);
    return 0;
}

int32_t SetRetSoundWiimoteSpeakerCommand::Execute() {
    // Type 0 is not singled out here as it is for the info callback: if it has a record, its
    // callback is replaced like that of any other type.
    if (CTypeObjectInfos* record = FindTypeObjectInfos(m_pObjectType)) record->m_pfnWiimoteSpeaker = m_pfnCallback;
    return 0;
}

}  // namespace Vusk::Private
