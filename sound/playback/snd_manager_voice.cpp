// The manager voices: the list, the public operations through the virtual
// player, and the tool and hardware kinds.
#include "sound/playback/snd_manager_voice.h"

#include "sound/base/snd_atomic.h"
#include "sound/playback/snd_sound_manager.h"

namespace {

ManagerVoice* g_voiceHead = nullptr;
uint32_t g_voiceCount = 0;

CVirtualPlayer* Player() {
    SndManager* manager = SndManager::Instance();
    return manager != nullptr ? &manager->GetVirtualPlayer() : nullptr;
}

template <class T>
ManagerVoice* NewVoice(const SndResourceRef& resource, const _SoundParam& param, int32_t priority, int32_t quiet) {
    return VuskExt::Memory::New<T>(resource, param, priority, quiet);
}

}  // namespace

ManagerVoice::ManagerVoice(const SndResourceRef& resource, const _SoundParam& param, int32_t priority, int32_t quiet)
    : m_Resource(resource), m_stParam(param), m_lPriority(priority), m_lQuiet(quiet) {}

ManagerVoice::~ManagerVoice() {
    VuskDataAutoLock lock;
    m_Resource = SndResourceRef();
}

uint32_t ManagerVoice::GetNbManagerVoices() { return g_voiceCount; }
ManagerVoice* ManagerVoice::GetFirstManagerVoice() { return g_voiceHead; }

ManagerVoice* ManagerVoice::CreateManagerVoice(const SndResourceRef& resource, const _SoundParam& param,
                                               const VUSKFXCHAININFO&, int32_t priority, int32_t quiet) {
    uint32_t kind = 0;
    bool software = true;
    SndResourceRef kept;
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = resource.GetNativePtr();
        if (mem == nullptr) return nullptr;
        kind = mem->ulKind;
        software = kind != SND_RESOURCE_SAMPLE || mem->stSample.ulSoftware != 0;
        kept = resource;
    }
    ManagerVoice* voice = nullptr;
    switch (kind) {
        case SND_RESOURCE_SAMPLE:
            voice = software ? NewVoice<ManagerToolVoice>(kept, param, priority, quiet)
                             : NewVoice<ManagerHwVoice>(kept, param, priority, quiet);
            break;
        case SND_RESOURCE_MULTITRACK:
        case SND_RESOURCE_SILENCE: voice = NewVoice<ManagerToolVoice>(kept, param, priority, quiet); break;
        // Theme and synthesis voices are not built yet.
        default: break;
    }
    if (voice == nullptr) {
        VuskDataAutoLock lock;
        kept = SndResourceRef();
        return nullptr;
    }
    voice->m_pNext = g_voiceHead;
    if (g_voiceHead != nullptr) g_voiceHead->m_pPrev = voice;
    g_voiceHead = voice;
    ++g_voiceCount;
    VuskDataAutoLock lock;
    kept = SndResourceRef();
    return voice;
}

void ManagerVoice::DeleteManagerVoice(ManagerVoice* voice) {
    if (voice == nullptr) return;
    (voice->m_pPrev != nullptr ? voice->m_pPrev->m_pNext : g_voiceHead) = voice->m_pNext;
    if (voice->m_pNext != nullptr) voice->m_pNext->m_pPrev = voice->m_pPrev;
    --g_voiceCount;
    VuskExt::Memory::Delete(voice);
}

int32_t ManagerVoice::Play(_SoundParam* param, const VUSKFXCHAININFO& fx) {
    CVirtualPlayer* player = Player();
    if (player == nullptr || param == nullptr) return 0;
    m_stParam = *param;
    void* handle = SND_C_InvalidVirtualVoice;
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = m_Resource.GetNativePtr();
        if (mem == nullptr) return 0;
        handle = player->Add(*mem, this, 1, param, m_lPriority, m_lQuiet, fx);
    }
    if (handle == SND_C_InvalidVirtualVoice) return 0;
    m_hVirtual = handle;
    return 1;
}

void ManagerVoice::Stop() {
    CVirtualPlayer* player = Player();
    if (player == nullptr || m_hVirtual == nullptr) return;
    player->Remove(m_hVirtual);
    m_hVirtual = nullptr;
}

int32_t ManagerVoice::SetParam(_SoundParam* param, const VUSKFXCHAININFO& fx) {
    CVirtualPlayer* player = Player();
    if (player == nullptr || m_hVirtual == nullptr || param == nullptr) return 0;
    m_stParam = *param;
    if (player->SetParam(m_hVirtual, param, fx) != 0) return 1;
    m_hVirtual = nullptr;
    return 0;
}

void ManagerVoice::Pause() const {
    if (CVirtualPlayer* player = Player(); player != nullptr && m_hVirtual != nullptr) player->Pause(m_hVirtual);
}
void ManagerVoice::Resume() const {
    if (CVirtualPlayer* player = Player(); player != nullptr && m_hVirtual != nullptr) player->Resume(m_hVirtual);
}

int32_t ManagerVoice::TestIsPlaying() {
    CVirtualPlayer* player = Player();
    if (player == nullptr || m_hVirtual == nullptr) return 0;
    if (player->TestIsPlaying(m_hVirtual) != 0) return 1;
    m_hVirtual = nullptr;
    return 0;
}

float ManagerVoice::GetPos() const {
    CVirtualPlayer* player = Player();
    return player != nullptr && m_hVirtual != nullptr ? player->GetPos(m_hVirtual) : -1.0f;
}

void ManagerVoice::SetPos(SndReal seconds) const {
    if (m_bAudible) const_cast<ManagerVoice*>(this)->AudibleSetPos(seconds);
}

bool ManagerVoice::IsAtomicObjectReferenced(uint32_t id, uint32_t objectClass) const {
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = m_Resource.GetNativePtr();
    if (mem == nullptr) return false;
    if (objectClass == SND_C_ObjectClassResource) return m_Resource.GetObjectId() == id;
    // A sample keeps its sound data in its first data handle.
    if (objectClass == SND_C_ObjectClassSoundData && mem->ulKind == SND_RESOURCE_SAMPLE)
        return mem->stSample.hData && mem->stSample.hData.GetObjectId() == id;
    return false;
}

// --- the tool voice -----------------------------------------------------------------

bool ManagerToolVoice::CreateOneShotVoice(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    SndManager* manager = SndManager::Instance();
    if (manager == nullptr || manager->GetMainMixer() == nullptr) return false;
    _SND_tdstToolSourceFormat source{};
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = m_Resource.GetNativePtr();
        if (mem == nullptr) return false;
        if (mem->ulKind == SND_RESOURCE_SAMPLE) source = SND_fn_stSampleSourceFormat(mem->stSample);
    }
    _SND_tdstToolFormat output = manager->GetMainMixer()->OutputFormat();
    return Create_OneShotPath(&m_pPath, source, &output, m_Resource, params, &fx) == 0;
}

bool ManagerToolVoice::ConnectChild() {
    SndManager* manager = SndManager::Instance();
    CTool* last = m_pPath != nullptr ? m_pPath->GetLastTool(0) : nullptr;
    if (manager == nullptr || manager->GetMainMixer() == nullptr || last == nullptr) return false;
    m_lChildId = manager->GetMainMixer()->AddChild(last);
    return m_lChildId != -1;
}

void ManagerToolVoice::DisConnectChild() {
    SndManager* manager = SndManager::HasInstance() ? SndManager::Instance() : nullptr;
    if (m_lChildId != -1 && manager != nullptr && manager->GetMainMixer() != nullptr)
        manager->GetMainMixer()->RemoveChild(m_lChildId);
    m_lChildId = -1;
}

int32_t ManagerToolVoice::SwitchToAudible(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    if (!CreateOneShotVoice(params, fx) || !ConnectChild()) {
        SND_DeletePath(m_pPath);
        m_pPath = nullptr;
        return 0;
    }
    m_bAudible = true;
    return 1;
}

void ManagerToolVoice::SwitchToVirtual(int32_t) {
    DisConnectChild();
    SND_DeletePath(m_pPath);
    m_pPath = nullptr;
    m_bAudible = false;
}

int32_t ManagerToolVoice::AudibleSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    // A path that played to its end takes no parameters: the voice ended.
    if (m_pPath == nullptr || m_pPath->IsDone()) return 0;
    m_pPath->SetPublicSndParam(params, 0);
    m_pPath->SetUserEffectParams(fx, 0);
    m_pPath->SetOccObstParams(&params->stOccObst);
    return 1;
}

void ManagerToolVoice::AudiblePause() {
    if (m_pPath != nullptr) m_pPath->Pause();
}
void ManagerToolVoice::AudibleResume() {
    if (m_pPath != nullptr) m_pPath->Resume();
}
float ManagerToolVoice::AudibleGetPos() { return m_pPath != nullptr ? m_pPath->GetPos() : -1.0f; }
int32_t ManagerToolVoice::AudibleTestIsPlaying() { return m_pPath != nullptr && !m_pPath->IsDone() ? 1 : 0; }
void ManagerToolVoice::AudibleSetPos(SndReal seconds) {
    if (m_pPath != nullptr) m_pPath->SetPos(seconds);
}

// --- the hardware voice -------------------------------------------------------------

int32_t ManagerHwVoice::SwitchToAudible(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    SndManager* manager = SndManager::Instance();
    if (manager == nullptr || manager->GetRenderer() == nullptr) return 0;
    void* handle = manager->GetRenderer()->Play(m_Resource, params, 0, 0, fx);
    if (reinterpret_cast<intptr_t>(handle) < 0) return 0;
    m_hHardware = handle;
    m_bAudible = true;
    return 1;
}

void ManagerHwVoice::SwitchToVirtual(int32_t) {
    SndManager* manager = SndManager::HasInstance() ? SndManager::Instance() : nullptr;
    if (m_bAudible && manager != nullptr && manager->GetRenderer() != nullptr) manager->GetRenderer()->Stop(&m_hHardware);
    m_hHardware = nullptr;
    m_bAudible = false;
}

int32_t ManagerHwVoice::AudibleSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    SndManager* manager = SndManager::Instance();
    return manager != nullptr && manager->GetRenderer()->SetParam(m_hHardware, params, fx) ? 1 : 0;
}
void ManagerHwVoice::AudiblePause() { SndManager::Instance()->GetRenderer()->Pause(m_hHardware); }
void ManagerHwVoice::AudibleResume() { SndManager::Instance()->GetRenderer()->Resume(m_hHardware); }
float ManagerHwVoice::AudibleGetPos() { return SndManager::Instance()->GetRenderer()->GetPos(m_hHardware); }
int32_t ManagerHwVoice::AudibleTestIsPlaying() {
    return SndManager::Instance()->GetRenderer()->TestIsPlaying(&m_hHardware) ? 1 : 0;
}
