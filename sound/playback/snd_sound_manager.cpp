// The sound manager singleton, its virtual-player table and its tool side.
#include "sound/playback/snd_sound_manager.h"

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_project.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_effect_builtin.h"
#include "sound/dsp/snd_effect_chain.h"
#include "sound/dsp/snd_output.h"
#include "sound/dsp/snd_tool_source.h"
#include "sound/dsp/snd_tool_transition.h"
#include "sound/dsp/snd_udi.h"
#include "sound/playback/snd_branch_path.h"

namespace {

// The single manager. The free functions below reach it through this pointer and have an answer
// ready for when it is null, so they can be installed as hooks before it exists.
SndManager* g_manager = nullptr;

using ToolLock = VuskToolAutoLock;

ManagerVoice* AsVoice(void* handle) { return static_cast<ManagerVoice*>(handle); }

uint32_t CountHwVoices(const _tdstBlockResourceMem& resource) {
    return g_manager != nullptr ? g_manager->GetResourceNbHardwareVoice(resource) : 0;
}

float ManagerLatency() { return g_manager != nullptr ? g_manager->GetRendererLatency() : 0.0f; }

// Without a manager there is nothing to set up, which counts as success.
bool HookPostInit() { return g_manager == nullptr || g_manager->PostInitEngineConf() != 0; }
void HookPostDesInit() {
    if (g_manager != nullptr) g_manager->PostDesInitEngineConf();
}

}  // namespace

// --- the virtual player's table -----------------------------------------------------

VirtualPlayerExt::VirtualPlayerExt()
    : m_stTable{&VirtSwitchToAudible, &VirtSwitchToVirtual, &VirtSetParam,      &VirtPause,        &VirtResume,
                &VirtGetPos,          &VirtTestIsPlaying,   &VirtIsVirtualisable, &VirtGetHwModuleId} {}

bool VirtualPlayerExt::Init() {
    // The player counts hardware voices through a plain function, set before the player starts.
    // The budget below comes from the renderer, so the renderer must exist by now or the budget is
    // 0.
    CVirtualPlayer::SetHwVoiceCounter(&CountHwVoices);
    const uint32_t budget = g_manager != nullptr ? g_manager->GetMaxAudibleVoices() : 0;
    return m_stPlayer.Init(m_stTable, budget);
}

// This and the functions after it are the entries of m_stTable: the player hands back the client
// pointer, which must be a ManagerVoice, and each entry takes the tool lock before it touches the
// voice.
int32_t VirtualPlayerExt::VirtSwitchToAudible(void* client, _SoundParam* params, const VUSKFXCHAININFO& fx) {
    ToolLock lock;
    return AsVoice(client)->VirtSwitchToAudible(params, fx);
}
void VirtualPlayerExt::VirtSwitchToVirtual(void* client, int32_t kill) {
    ToolLock lock;
    AsVoice(client)->VirtSwitchToVirtual(kill);
}
int32_t VirtualPlayerExt::VirtSetParam(void* client, _SoundParam* params, const VUSKFXCHAININFO& fx) {
    ToolLock lock;
    return AsVoice(client)->VirtSetParam(params, fx);
}
void VirtualPlayerExt::VirtPause(void* client) {
    ToolLock lock;
    AsVoice(client)->VirtPause();
}
void VirtualPlayerExt::VirtResume(void* client) {
    ToolLock lock;
    AsVoice(client)->VirtResume();
}
float VirtualPlayerExt::VirtGetPos(void* client) {
    ToolLock lock;
    return AsVoice(client)->VirtGetPos();
}
int32_t VirtualPlayerExt::VirtTestIsPlaying(void* client) {
    ToolLock lock;
    return AsVoice(client)->VirtTestIsPlaying();
}
int32_t VirtualPlayerExt::VirtIsVirtualisable(void* client) {
    ToolLock lock;
    return AsVoice(client)->VirtIsVirtualisable();
}
uint32_t VirtualPlayerExt::VirtGetHwModuleId(void* client) {
    ToolLock lock;
    return static_cast<uint32_t>(AsVoice(client)->VirtGetHwModuleId());
}

// --- the tool side -------------------------------------------------------------------

ToolExt::ToolExt() {
    (void)SetAudioModeTool(SND_C_AudioModeStereo);
    CVUSKPrivateEffects* effects = SND_fn_pGetPrivateEffects();
    // The steps stop at the first failure. A constructor cannot return one, so it is kept in
    // m_lEffectsFailed and makes Init refuse.
    const bool registered = effects != nullptr && effects->RegisterEffects() == 0 && TEffectChain::CreateEffectChain();
    m_lEffectsFailed = registered ? 0 : 1;
}

ToolExt::~ToolExt() {
    // The mixer and the chain go before the effects are unregistered and destroyed, the reverse of
    // the order in which they were set up.
    TAdder::Destroy_TAdder(&m_pMainMixer);
    TEffectChain::DestroyEffectChain();
    if (CVUSKPrivateEffects* effects = SND_fn_pGetPrivateEffects()) effects->UnregisterEffects();
    SND_fn_vDestroyPrivateEffects();
    SND_fn_vDestroyEffectManager();
}

bool ToolExt::Init(CAudioRenderer* renderer) {
    if (m_lEffectsFailed != 0 || renderer == nullptr) return false;
    // The sample format starts as unset and the renderer fills in its own output format, which the
    // mixer is then created with.
    _SND_tdstToolFormat format{SND_TOOL_SAMPLE_UNSET, 1, 0, 0};
    renderer->GetOutputFormat(format);
    // A mixer left from an earlier Init is used again, since Desinit only detaches it; the
    // destructor destroys it.
    if (m_pMainMixer == nullptr && TAdder::Create_TAdder(&m_pMainMixer, format) != 0) return false;
    m_lAdderChildId = renderer->AddChild(m_pMainMixer);
    if (m_lAdderChildId == -1) {
        TAdder::Destroy_TAdder(&m_pMainMixer);
        return false;
    }
    (void)SetAudioModeTool(static_cast<int32_t>(renderer->GetSoftwareAudioMode()));
    return true;
}

void ToolExt::Desinit(CAudioRenderer* renderer) {
    if (renderer != nullptr && m_lAdderChildId != -1) (void)renderer->RemoveChild(m_lAdderChildId);
    // With the id back at -1, a second Desinit removes nothing.
    m_lAdderChildId = -1;
}

// An unknown mode falls back to stereo with pan positions and returns 0, so the state is usable
// even when the call reports failure. Surround goes with angle positions.
int32_t ToolExt::SetAudioModeTool(int32_t mode) {
    const bool surround = mode == SND_C_AudioModeSurround;
    m_eAudioMode = surround ? SND_C_AudioModeSurround : SND_C_AudioModeStereo;
    m_ePositionFormat = surround ? SND_POSITION_ANGLE : SND_POSITION_PAN;
    return mode == SND_C_AudioModeStereo || surround ? 1 : 0;
}

_tdePositionFormat SND_fn_eGetToolPositionFormat() {
    return g_manager != nullptr ? g_manager->GetPositionFormatForTool() : SND_POSITION_PAN;
}

// --- the manager -----------------------------------------------------------------------

SndManager* SndManager::Instance() {
    if (g_manager == nullptr) g_manager = VuskExt::Memory::New<SndManager>();
    return g_manager;
}

bool SndManager::HasInstance() { return g_manager != nullptr; }

void SndManager::DestroyInstance() {
    if (g_manager == nullptr) return;
    // Ended while g_manager is still set, because functions called during the teardown may look
    // the manager up. The destructor calls Desinit again, so it has to bear running twice.
    g_manager->Desinit();
    VuskExt::Memory::Delete(g_manager);
    g_manager = nullptr;
}

SndManager::~SndManager() { Desinit(); }

int32_t SndManager::Init(const _SND_tdstToolFormat& format, _SND_tdstInitStruct* init) {
    ToolLock lock;
    m_ulSampleRate = format.ulSampleRate;
    // The order matters: the player takes its voice budget from the renderer, and the tool side
    // attaches its mixer to it. A failure returns 0 without undoing the earlier steps; Desinit
    // releases them.
    if (Create_DUdi(&m_pRenderer, format, init) != 1) return 0;
    if (!VirtualPlayerExt::Init()) return 0;
    if (!ToolExt::Init(m_pRenderer)) return 0;
    return 1;
}

void SndManager::Desinit() {
    // A refill pass woken a moment ago waits for the tool lock; the end,
    // which waits for that thread, stops it before it takes the lock.
    SND_fn_vStopStreamThread();
    ToolLock lock;
    // Voices still playing go with the renderer they play on.
    while (ManagerVoice* voice = ManagerVoice::GetFirstManagerVoice()) {
        (void)voice->Stop();
        // Deleting must also take the voice off the manager's list, or the loop would get the same
        // one again.
        ManagerVoice::DeleteManagerVoice(voice);
    }
    m_stPlayer.DesInit();
    // The mixer is detached while the renderer still exists; only then is the renderer destroyed.
    ToolExt::Desinit(m_pRenderer);
    if (m_pRenderer != nullptr) Destroy_DUdi(&m_pRenderer);
    m_pRenderer = nullptr;
}

bool SndManager::IsAudioModeSupported(_SND_tdeAudioMode mode) const {
    return m_pRenderer != nullptr && m_pRenderer->IsHardwareAudioModeSupported(mode);
}

// Creates a voice for the resource and starts it. A voice that is not fully constructed or does
// not start is deleted here, so the caller gets either a running voice or SND_C_InvalidVoice.
void* SndManager::Play(const _tduRefRes& reference, _SoundParam* param, int32_t priority, int32_t quietVirtualisable,
                       const VUSKFXCHAININFO& fx) {
    ToolLock lock;
    if (param == nullptr) return SND_C_InvalidVoice;
    ManagerVoice* voice = nullptr;
    {
        SndResourceRef resource;
        {
            // The data lock is held just for taking the reference and not while the voice is
            // created.
            VuskDataAutoLock data;
            resource = SndResourceRef(Vusk::Private::ObjectInfoHandle(reference.ulIndex));
        }
        voice = ManagerVoice::CreateManagerVoice(resource, *param, fx, priority, quietVirtualisable);
        VuskDataAutoLock data;
        // Emptied by hand under the lock. The lock is declared after the reference and so is
        // released first; without this line the reference would be dropped with the data unlocked.
        resource = SndResourceRef();
    }
    if (voice == nullptr) return SND_C_InvalidVoice;
    if (!voice->IsConstructed() || voice->Play(param, fx) == 0) {
        ManagerVoice::DeleteManagerVoice(voice);
        return SND_C_InvalidVoice;
    }
    return voice;
}

uint32_t SndManager::GetMaxAudibleVoices() const { return m_pRenderer != nullptr ? m_pRenderer->GetMaxAudibleVoices() : 0; }

void SndManager::Synchro() {
    ToolLock lock;
    // The player goes first, so the switches it makes between audible and virtual are in place
    // when the renderer synchronises.
    m_stPlayer.Synchro();
    if (m_pRenderer != nullptr) m_pRenderer->Synchro();
}

bool SndManager::IsAtomicObjectReferencedByVoice(void* voice, uint32_t id, uint32_t objectClass) {
    ToolLock lock;
    return AsVoice(voice)->IsAtomicObjectReferenced(id, objectClass) != 0;
}

void SndManager::Pause(void* voice) const {
    ToolLock lock;
    AsVoice(voice)->Pause();
}
void SndManager::Resume(void* voice) const {
    ToolLock lock;
    AsVoice(voice)->Resume();
}
void SndManager::Stop(void* voice) {
    ToolLock lock;
    (void)AsVoice(voice)->Stop();
    // Stopping ends the handle's life; the caller must not use it again.
    ManagerVoice::DeleteManagerVoice(AsVoice(voice));
}
float SndManager::GetPos(void* voice) const {
    ToolLock lock;
    return AsVoice(voice)->GetPos();
}
int32_t SndManager::TestIsPlaying(void* voice, const CWaveMarkerParams*) {
    ToolLock lock;
    // An answer of 0 means the voice has been deleted, as in SetParam below, so the caller must
    // forget the handle.
    if (AsVoice(voice)->TestIsPlaying() != 0) return 1;
    ManagerVoice::DeleteManagerVoice(AsVoice(voice));
    return 0;
}
int32_t SndManager::SetParam(void* voice, _SoundParam* param, const VUSKFXCHAININFO& fx) {
    ToolLock lock;
    if (AsVoice(voice)->SetParam(param, fx) != 0) return 1;
    ManagerVoice::DeleteManagerVoice(AsVoice(voice));
    return 0;
}
int32_t SndManager::SetDynamicVoice(void* voice, int32_t value) {
    AsVoice(voice)->SetDynamic(value);
    return 1;
}

void* SndManager::CreateMicro(_MicroParam* param, void* handle) const {
    ToolLock lock;
    if (m_pRenderer != nullptr) m_pRenderer->CreateMicro(param);
    // The caller's own handle comes back even without a renderer, so it does not tell whether a
    // micro was created.
    return handle;
}
void SndManager::SetMicroParam(void*, _MicroParam* param) const {
    ToolLock lock;
    if (m_pRenderer != nullptr) m_pRenderer->SetMicroParam(param);
}
void SndManager::DestroyMicro(void*) const {
    ToolLock lock;
    if (m_pRenderer != nullptr) m_pRenderer->DestroyMicro();
}
void SndManager::SetEffect(uint32_t id) const {
    ToolLock lock;
    if (m_pRenderer != nullptr) m_pRenderer->SetEffect(id);
}

// The number of hardware voices a resource needs when audible, 0 when there is no renderer. A
// sample is asked for by its channels and compression type, a synthesis as one channel.
uint32_t SndManager::GetResourceNbHardwareVoice(const _tdstBlockResourceMem& resource) const {
    if (m_pRenderer == nullptr) return 0;
    switch (resource.ulKind) {
        case SND_RESOURCE_SAMPLE:
            return m_pRenderer->GetNbRequiredHardwareVoices(resource.stSample.ulChannels,
                                                            static_cast<_SND_tdeTypeZip>(resource.stSample.ulZip));
        case SND_RESOURCE_SYNTHESIS:
            return m_pRenderer->IsHardwareStreamToolSupported()
                       ? m_pRenderer->GetNbRequiredHardwareVoices(1, static_cast<_SND_tdeTypeZip>(1))
                       : 0;
        // Multitrack tracks and theme parts are counted with their records,
        // which come with the multitrack and theme paths.
        default: return 0;
    }
}

void SndManager::UnloadResource(_tdstBlockResourceMem* resource) const {
    if (resource == nullptr) return;
    // The renderer releases the sample while the record still has its kind. Setting the kind to 0
    // afterwards makes the random and sequence lookups refuse the record.
    if (resource->ulKind == SND_RESOURCE_SAMPLE && m_pRenderer != nullptr) m_pRenderer->UnLoadSampleResource(resource);
    resource->ulKind = 0;
}

void SndManager::UnloadSndData(SndData* data) const {
    if (m_pRenderer != nullptr) m_pRenderer->UnloadSndData(data);
}

float SndManager::GetRendererLatency() const { return m_pRenderer != nullptr ? m_pRenderer->GetLatency() : 0.0f; }

int32_t SndManager::PostInitEngineConf() {
    // The source module is started before the renderer is tested, so it may be running even when
    // this returns 0; PostDesInitEngineConf ends it with or without a renderer.
    if (!SND_fn_bInitSourceModule() || m_pRenderer == nullptr) return 0;
    const int32_t result = m_pRenderer->PostInitEngineConf() ? 1 : 0;
    if (result == 1) {
        // The tool lock is taken only to hand the hardware modules to the player; the renderer's
        // own setup has already run outside it.
        ToolLock lock;
        const _tdstHwModuleInfo* modules = nullptr;
        uint32_t count = 0;
        m_pRenderer->GetHardwareModuleInfo(&modules, &count);
        (void)m_stPlayer.SetHwModuleInfo(GetMaxAudibleVoices(), modules, count);
    }
    return result;
}

void SndManager::PostDesInitEngineConf() const {
    // The renderer is wound down before the source module, the reverse of the start.
    if (m_pRenderer != nullptr) m_pRenderer->PostDesInitEngineConf();
    SND_fn_vDesInitSourceModule();
}

// --- hooks -------------------------------------------------------------------------------

void SND_fn_vResetEffectSnd() {
    if (Vusk::VuskRepository* repository = Vusk::TheRepository()) repository->m_lCurrentGlobalEffect.exchange(-1);
}

void SND_fn_vInstallSoundManagerHooks() {
    SND_g_ProjectDataHooks.PostInitEngineConf = &HookPostInit;
    SND_g_ProjectDataHooks.PostDesInitEngineConf = &HookPostDesInit;
    SND_g_ProjectDataHooks.ResetEffect = &SND_fn_vResetEffectSnd;
    SND_g_ToolPlaybackHooks.GetRendererLatency = &ManagerLatency;
    SND_fn_vSetRendererLatencySource(&ManagerLatency);
}

void SND_fn_vRemoveSoundManagerHooks() {
    // The project hooks return to their defaults, while the two latency sources become null.
    SND_g_ProjectDataHooks.PostInitEngineConf = SND_C_DefaultProjectDataHooks.PostInitEngineConf;
    SND_g_ProjectDataHooks.PostDesInitEngineConf = SND_C_DefaultProjectDataHooks.PostDesInitEngineConf;
    SND_g_ProjectDataHooks.ResetEffect = SND_C_DefaultProjectDataHooks.ResetEffect;
    SND_g_ToolPlaybackHooks.GetRendererLatency = nullptr;
    SND_fn_vSetRendererLatencySource(nullptr);
}
