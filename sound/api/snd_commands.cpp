// Identity, release and text forms of the public interface's command
// classes; the Execute bodies that need the associations or the
// notifications are not built yet and refuse (1).
#include "sound/api/snd_commands.h"

#include <cstring>

#include "sound/api/snd_engine_state.h"
#include "sound/api/snd_static_pools.h"
#include "sound/base/sndvorn.h"

namespace Vusk::Private {

namespace {

// A pointer as the console printed it: its 32 bits.
uint32_t Bits(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
int32_t Signed(const void* p) { return static_cast<int32_t>(Bits(p)); }

// Ids in a fixed order before any command is built, whichever unit comes
// first; each class keeps the first id it was given.
const bool g_bCommandIdsGiven = [] {
    (void)RegisterWaveMarkerCallbackCommand::ClassId();
    (void)SetSoundEffectCommand::ClassId();
    (void)ChangeVolumeObjectTypeCommand::ClassId();
    (void)ResumeObjectTypeCommand::ClassId();
    (void)PauseObjectTypeCommand::ClassId();
    (void)AddSoundObjectTypeCommand::ClassId();
    (void)ChangeVolumeRequestCommand::ClassId();
    (void)KillRequestCommand::ClassId();
    (void)ResumeRequestCommand::ClassId();
    (void)PauseRequestCommand::ClassId();
    (void)KillSoundObjectCommand::ClassId();
    (void)UpdateCommand::ClassId();
    (void)SendSoundRequestCommand::ClassId();
    return true;
}();

}  // namespace

template <class Derived>
void* PublicCommand<Derived>::Allocate() {
    (void)g_bCommandIdsGiven;
    return PoolInstance.Allocate();
}
// The command is already destroyed: its storage goes back without a look at
// what it was.
template <class Derived>
void PublicCommand<Derived>::Free(VuskCommand* command) {
    PoolInstance.FreeStorage(command);
}

namespace {

// A class missing from the table still gets a pool of the common size.
StaticPoolInfo PoolInfo(const char* name) {
    for (const StaticPoolInfo& pool : g_astStaticPools) {
        if (std::strcmp(pool.name, name) == 0) return pool;
    }
    return {name, 64};
}

}  // namespace

// The table is constant-initialised, so it is there before any of these.
#define SND_PUBLIC_COMMAND_POOL(C)                                                                               \
    template <>                                                                                                  \
    Vusk::VuskStaticPool<C> PublicCommand<C>::PoolInstance(PoolInfo(#C "_POOLS").name, PoolInfo(#C "_POOLS").count, \
                                                           kStaticPoolLimit, kStaticPoolGrowth)
SND_PUBLIC_COMMAND_POOL(UpdateCommand);
SND_PUBLIC_COMMAND_POOL(SendSoundRequestCommand);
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
SND_PUBLIC_COMMAND_POOL(RegisterWaveMarkerCallbackCommand);
#undef SND_PUBLIC_COMMAND_POOL

template class PublicCommand<UpdateCommand>;
template class PublicCommand<SendSoundRequestCommand>;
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
template class PublicCommand<RegisterWaveMarkerCallbackCommand>;

// --- text forms -----------------------------------------------------------------------

void SendSoundRequestCommand::ToString(char* buffer, uint32_t size) const {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %d %x %x %d %d %d %.2f %d %d %X, %X", GetObjectClassName(),
                                       Signed(m_pObjectType), Bits(m_pSoundObject), Bits(m_pUserData),
                                       static_cast<int32_t>(m_ulEventId), m_lPlayValue, m_eFadeType,
                                       static_cast<double>(m_fFadeTime), static_cast<int32_t>(m_ulMask),
                                       m_eExcitationType, m_ulFlags, static_cast<uint32_t>(m_lRequest));
}

void KillSoundObjectCommand::ToString(char* buffer, uint32_t size) const {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %d %d %d %.2f %d %d", GetObjectClassName(), m_lKind,
                                       Signed(m_pObjectType), Signed(m_pSoundObject), static_cast<double>(m_fFadeTime),
                                       m_eFadeType, static_cast<int32_t>(m_ulSpared));
}

void SoundRequestToString(const VuskCommand& command, const SoundRequestFields& fields, char* buffer, uint32_t size) {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %d", command.GetObjectClassName(), fields.m_lRequest);
}

void ChangeVolumeRequestCommand::ToString(char* buffer, uint32_t size) const {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %d %.2f", GetObjectClassName(), m_lRequest,
                                       static_cast<double>(m_fVolume));
}

void AddSoundObjectTypeCommand::ToString(char* buffer, uint32_t size) const {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %X %X", GetObjectClassName(), Bits(m_pObjectType),
                                       Bits(m_pVolumeLine));
}

int ObjectToString(const VuskCommand& command, const ObjectFields& fields, char* buffer, uint32_t size) {
    return SndVorn::StrFormat::snprintf(buffer, size, "%s %d %X %.2f %d %d %X", command.GetObjectClassName(),
                                        fields.m_lVariant, Bits(fields.m_pObjectType),
                                        static_cast<double>(fields.m_fFadeTime), fields.m_eFadeType, fields.m_lScope,
                                        Bits(fields.m_pSoundObject));
}

void ChangeVolumeObjectTypeCommand::ToString(char* buffer, uint32_t size) const {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %d %X %.2f %d %d %X %.2f", GetObjectClassName(), m_lVariant,
                                       Bits(m_pObjectType), static_cast<double>(m_fFadeTime), m_eFadeType, m_lScope,
                                       Bits(m_pSoundObject), static_cast<double>(m_fVolume));
}

void SetSoundEffectCommand::ToString(char* buffer, uint32_t size) const {
    (void)SndVorn::StrFormat::snprintf(buffer, size, "%s %d", GetObjectClassName(), static_cast<int32_t>(m_ulEffect));
}

// --- execution --------------------------------------------------------------------------

int32_t AddSoundObjectTypeCommand::Execute() {
    (void)SND_fn_hAddSoundObjectTypeImpl(m_pObjectType, &m_stCallbacks, m_pVolumeLine);
    return 0;
}

int32_t SetSoundEffectCommand::Execute() {
    SetSoundEffect(m_ulEffect);
    return 0;
}

// Not built yet: a request starts an association.
int32_t SendSoundRequestCommand::Execute() { return 1; }
// Not built yet: the kills reach the associations.
int32_t KillSoundObjectCommand::Execute() { return 1; }
// Not built yet: the request orders reach the associations.
int32_t PauseRequestCommand::Execute() { return 1; }
int32_t ResumeRequestCommand::Execute() { return 1; }
int32_t KillRequestCommand::Execute() { return 1; }
int32_t ChangeVolumeRequestCommand::Execute() { return 1; }
// Not built yet: the type orders reach the associations and the volumes.
int32_t PauseObjectTypeCommand::Execute() { return 1; }
int32_t ResumeObjectTypeCommand::Execute() { return 1; }
int32_t ChangeVolumeObjectTypeCommand::Execute() { return 1; }
// Not built yet: the wave-marker subjects.
int32_t RegisterWaveMarkerCallbackCommand::Execute() { return 1; }

}  // namespace Vusk::Private
