// The engine sound adapter's requests, controls and packages, and the event
// id map. Package loads go through the package loading thread while the main
// thread waits in 10 ms sleeps with the disc-error check between them.
#include "engine/audio/audio_vusk.h"

#include "engine/audio/audio_game_values.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#include <cstdio>
#include <cstring>

#include "engine/audio/audio_callbacks.h"
#include "engine/base/cs.h"
#include "engine/world/text/language.h"
#include "platform/os/os.h"
#include "sound/api/snd_api.h"
#include "sound/api/snd_control.h"
#include "sound/base/snd_error.h"
#include "sound/base/snd_file.h"
#include "sound/base/snd_package.h"
#include "sound/commands/snd_dataload_command.h"
#include "sound/playback/snd_asso.h"
#include "sound/commands/snd_package_command.h"

// Passes the game's sound calls on to the sound engine and keeps the state around them: resolved
// event handles, the loaded packages and the project. InitEngine comes first, then LoadProject,
// which sets the directories and language before it fetches the project; CloseEngine undoes this
// in reverse. A request turns its event id into a handle through CSoundEventIdMap, whose entries
// are dropped when a package is unloaded through UnloadPackage, the language is set or the engine
// starts or closes. Package loads share one flag and one result with CallbackPackageLoaded, so
// only one load may be under way at a time.
std::map<uint32_t, int32_t> CSoundEventIdMap::ms_SoundEventInfoMap;
// The map stores indices into this vector rather than pointers, because growing the vector can
// move its elements.
std::vector<CSoundEventIdMap::SSoundEventInfo> CSoundEventIdMap::ms_SoundEventInfoVector;
// Equals the size of the vector between calls, and so is the index the next new event gets.
int32_t CSoundEventIdMap::m_iCurrentVectorIndex = 0;

// Zeroed, so a hook is null until installed and has to be tested before it is called.
AUDIO_tdstAdapterHooks AUDIO_g_AdapterHooks = {};

bool CVuskInterface::ms_bAtomicLoading = false;
// While false, ChangeLanguage does nothing and the unloads of listed packages report success
// without touching the engine.
bool CVuskInterface::ms_bSoundInitialized = false;
bool CVuskInterface::ms_bProjectIsLoaded = false;
void* CVuskInterface::m_hLoadedMusicPackage = SND_C_InvalidPackageHandle;
char CVuskInterface::m_csLoadedMusicPackageName[50] = {};
// One entry for each key loaded by LoadPackage; the music package is held apart in
// m_hLoadedMusicPackage.
std::vector<CVuskInterface::PackageInfo> CVuskInterface::ms_PackageList;

namespace {

// Written by the package loading thread, the result before the flag.
std::atomic<bool> g_bPackageLoaded{false};
// Read only after the flag is seen true, which guarantees that it belongs to the load just waited
// for.
std::atomic<int32_t> g_PackageLoadedResult{SND_PACKAGE_LOAD_FAILED};

constexpr int32_t kPlayValueOfEvent = static_cast<int32_t>(0x80000001u);
constexpr uint32_t kNoInitialPosition = 1;
// The one id that never gets a map entry; asking to play it gives -1.
constexpr uint32_t kNoEvent = 0xFFFFFFFFu;

// The sound engine's last error, written by whichever of its threads meets
// it; a refused package is said with it.
std::mutex g_lastErrorLock;
std::string g_lastError;

// Can run on the sound engine's own threads, hence the lock around the shared text. Each message
// replaces the one before, so only the latest is there to explain a refusal.
void KeepSoundError(const char* text) {
    if (text == nullptr) return;
    OSHostDetail("sound: %s\n", text);
    const std::lock_guard<std::mutex> hold(g_lastErrorLock);
    g_lastError = text;
}

// The packages already said to be refused: a world loaded again does not
// say it again.
std::vector<std::string> g_saidRefused;

// Two attempts; a load refused at once is not waited for. A package that
// cannot be loaded leaves its sounds unplayed: the run goes on, but says
// so once, with what the sound engine found wrong with which file.
void* LoadNamedPackage(const char* name) {
    void* handle = SND_C_InvalidPackageHandle;
    {
        // Emptied so that an older error is not blamed on this package. This happens once, before
        // both attempts, so a reason from the first survives if the second gives none.
        const std::lock_guard<std::mutex> hold(g_lastErrorLock);
        g_lastError.clear();
    }
    for (int attempt = 0; attempt < 2 && handle == SND_C_InvalidPackageHandle; ++attempt) {
        // Lowered before the request, since the callback may come before SND_LoadPackageASync has
        // even returned; lowering it afterwards could lose that signal and wait for ever.
        g_bPackageLoaded.store(false);
        handle = SND_LoadPackageASync(name, &CVuskInterface::CallbackPackageLoaded);
        if (handle == SND_C_InvalidPackageHandle) continue;
        // There is no time limit: only CallbackPackageLoaded ends this wait, so it must be able to
        // run while this thread sleeps.
        while (!g_bPackageLoaded.load()) {
            OSSleepMilliseconds(10);
            if (AUDIO_g_AdapterHooks.CheckMediaError != nullptr) AUDIO_g_AdapterHooks.CheckMediaError();
        }
        // A load accepted at first can still fail later. Turning that into the invalid handle
        // gives the loop its second attempt and callers a single test for failure.
        if (g_PackageLoadedResult.load() == SND_PACKAGE_LOAD_FAILED) handle = SND_C_InvalidPackageHandle;
    }
    // The names are remembered until the next InitEngine, so each refused package is reported once
    // per engine start.
    if (handle == SND_C_InvalidPackageHandle &&
        std::find(g_saidRefused.begin(), g_saidRefused.end(), name) == g_saidRefused.end()) {
        g_saidRefused.emplace_back(name);
        char file[SND_C_PackageFileNameBytes];
        SND_PackageManager::GetPackageFilename(name, false, file);
        std::string why;
        {
            const std::lock_guard<std::mutex> hold(g_lastErrorLock);
            why = g_lastError;
        }
        // The engine's reason ends with the file it concerns: said once.
        const std::string own = std::string(" (") + file + ")";
        // For the file a.bin, "cannot open (a.bin)" is cut to "cannot open". The size test comes
        // first because the unsigned subtraction would wrap for a shorter text.
        if (why.size() >= own.size() && why.compare(why.size() - own.size(), own.size(), own) == 0) {
            why.resize(why.size() - own.size());
        }
        OSReport("the sound package %s is refused: %s; its sounds are not played\n", file,
                 why.empty() ? "it could not be loaded" : why.c_str());
    }
    return handle;
}

}  // namespace

// --- the event id map ---

CSoundEventIdMap::SSoundEventInfo* CSoundEventIdMap::GetSoundEventInfo(uint32_t eventId) {
    // The returned pointer leads into the vector, so it holds only until another new id is added
    // or the map is cleared. A caller that uses it should hold this section around both the call
    // and the use, as SendRequestSoundId does.
    const CriticalSections::AutoSection section(CriticalSections::SoundEvents);
    const auto found = ms_SoundEventInfoMap.find(eventId);
    if (found != ms_SoundEventInfoMap.end()) return &ms_SoundEventInfoVector[static_cast<size_t>(found->second)];
    if (eventId == kNoEvent) return nullptr;
    SSoundEventInfo& info = ms_SoundEventInfoVector.emplace_back();
    SND_GetSoundEventHandleFromId(info.m_hEvent, eventId);
    // The counter still has the size from before the insertion: the third event gets index 2, its
    // place in the vector.
    ms_SoundEventInfoMap.emplace(eventId, m_iCurrentVectorIndex);
    ++m_iCurrentVectorIndex;
    return &info;
}

// All three parts are reset together under the section; a counter left above 0 would send new ids
// past the end of the emptied vector.
void CSoundEventIdMap::Clear() {
    const CriticalSections::AutoSection section(CriticalSections::SoundEvents);
    ms_SoundEventInfoVector.clear();
    ms_SoundEventInfoMap.clear();
    m_iCurrentVectorIndex = 0;
}

// --- the engine's life ---

const char* CVuskInterface::GetBinariesDirectory() {
    return ms_bAtomicLoading ? "bin/Wii/Atomic/" : "bin/Wii/Packages/";
}

void CVuskInterface::GetPartialDirectory(int32_t index, char* out, size_t size) {
    // Index 0 is the directory common to all languages. The entries must match
    // ms_kiPartialDirectoryCount, since a larger count would leave null pointers at the end of the
    // table.
    static constexpr const char* kLanguages[ms_kiPartialDirectoryCount] = {
        "", "english/", "french/", "german/", "italian/", "spanish/", "japanese/", "korean/"};
    // An index out of range gives the common directory. With the packages directory in use, index
    // 2 gives the soft directory followed by bin/Wii/Packages/french/.
    const char* language = index >= 0 && index < ms_kiPartialDirectoryCount ? kLanguages[index] : "";
    std::snprintf(out, size, "%s%s%s", msz_AUDIO_SoftDirectory, GetBinariesDirectory(), language);
}

bool CVuskInterface::InitEngine() {
    CSoundEventIdMap::Clear();
    const _SND_tdstInitStruct init{SND_EXECUTION_SYNCHRONOUS, 0, 1};
    // Before the engine's threads exist, which read it.
    VuskExt::Error::fn_WriteErrorToToolConsole = &KeepSoundError;
    const int32_t started = SND_fn_eInitSound(&init);
    // On this console the policy stays explicit whatever is asked.
    (void)SND_fn_vSetAtomicLoadingPolicy(ms_bAtomicLoading ? SND_ATOMIC_LOADING_LAZY : SND_ATOMIC_LOADING_EXPLICIT);
    VuskExt::Error::SND_fn_vSetDisplayErrorMode(VuskExt::Error::DISPLAY_ERROR_TOOL_CONSOLE_GAME);
    // Only 1 counts as started. Any other result returns before ms_bSoundInitialized is set, so
    // the calls guarded by it stay idle.
    if (started != 1) return false;
    ms_PackageList.clear();
    g_saidRefused.clear();
    ms_bSoundInitialized = true;
    return true;
}

// Sounds are stopped before the packages go, and the packages before the project and the engine.
// ms_bSoundInitialized must stay true until UnloadAllPackages has run, because that returns early
// without it.
void CVuskInterface::CloseEngine() {
    CSoundEventIdMap::Clear();
    if (SND_fn_bIsSoundEngineStarted()) StopAllSounds(0.0f);
    (void)UnloadAllPackages();
    (void)UnloadProject();
    SND_fn_vDesInitSound();
    // Removed only after the shutdown, so errors met on the way are still recorded, and only if it
    // is still this function: a handler installed since then stays.
    if (VuskExt::Error::fn_WriteErrorToToolConsole == &KeepSoundError) {
        VuskExt::Error::fn_WriteErrorToToolConsole = nullptr;
    }
    ms_PackageList.clear();
    ms_bSoundInitialized = false;
    // Drops any handle resolved since the first clear, so none outlives the engine.
    CSoundEventIdMap::Clear();
}

void CVuskInterface::UpdateEngine() { SND_fn_vSynchroSound(); }

bool CVuskInterface::LoadProject(bool fallBack) {
    SetVuskPluginDevicePrefix("game:");
    char directory[64];
    GetPartialDirectory(0, directory, sizeof directory);
    SND_fn_vSetMasterDirectory(directory);
    // Starts at 0, so the master directory is also searched as a partial one, ahead of the
    // language directories.
    for (int32_t i = 0; i < ms_kiPartialDirectoryCount; ++i) {
        GetPartialDirectory(i, directory, sizeof directory);
        SND_fn_vAddPartialDirectory(directory);
    }
    // Set before the project is fetched, so the project loads with the language already chosen.
    ChangeLanguage(false, fallBack);
    SNDObjectHandle project;
    // Asks the engine for the policy in force rather than trusting ms_bAtomicLoading, since the
    // request made in InitEngine may not have been followed.
    switch (SND_fn_eGetAtomicLoadingPolicy()) {
        case SND_ATOMIC_LOADING_LAZY: project = SND_GetAtomicObject(ms_kulProjectId); break;
        case SND_ATOMIC_LOADING_EXPLICIT: project = SND_LoadAtomicObject(ms_kulProjectId, nullptr, 0, false); break;
        default: break;
    }
    ms_bProjectIsLoaded = SND_fn_bInitDataLoadSnd(project);
    return ms_bProjectIsLoaded;
}

bool CVuskInterface::UnloadProject() {
    // False here means there was nothing to unload. The flag is lowered below, so a second call
    // ends at this line.
    if (!ms_bProjectIsLoaded) return false;
    (void)SND_UnloadAtomicObject(ms_kulProjectId);
    ms_bProjectIsLoaded = false;
    return SND_fn_bDesInitDataLoadSnd();
}

// --- types, lines, listener and the effect ---

void CVuskInterface::CreateMicrophone() {
    // Static, so the address given to the engine stays valid after this returns.
    static const SND_tdstAllRetSoundMicro callbacks{
        &CVuskCallbacks::CallbackMicrophonePOS, &CVuskCallbacks::CallbackMicrophoneSPEED,
        &CVuskCallbacks::CallbackMicrophoneNORMAL, &CVuskCallbacks::CallbackMicrophoneTANGEANT};
    SND_fn_vSetRetSoundMicros(&callbacks);
}

void* CVuskInterface::CreateVolumeLine() { return SND_fn_hAddSoundVolumeLine(); }

void CVuskInterface::FillObjectCallbacks(SND_tdstAllRetSoundObject& callbacks) {
    // Zeroed first, so every callback not set below is null rather than stray memory.
    callbacks = {};
    callbacks.pfnPosition = &CVuskCallbacks::CallbackSoundObjectPOS;
    callbacks.pfnSpeed = &CVuskCallbacks::CallbackSoundObjectSPEED;
    callbacks.pfnExtraCoef = &CVuskCallbacks::CallbackSoundObjectExtraCoef;
    callbacks.pfnSwitch = &CVuskCallbacks::CallbackSoundObjectSwitch;
    callbacks.pfnMultiLayerParameter = &CVuskCallbacks::CallbackSoundObjectMultiLayerParameter;
    callbacks.pfnMultiLayerActivationFlag = &CVuskCallbacks::CallbackSoundObjectMultiLayerActivationFlag;
    callbacks.pfnOccObst = &CVuskCallbacks::CallbackSoundObjectOccObst;
    callbacks.pfnMicroLink = &CVuskCallbacks::CallbackSoundObjectLink;
}

// The master type's number is ignored: each type gets the same callbacks and differs only in its
// volume line. Those set after the creation need the handle it returns.
void* CVuskInterface::CreateMasterAudioType(int32_t, void* volumeLine) {
    SND_tdstAllRetSoundObject callbacks;
    FillObjectCallbacks(callbacks);
    void* type = SND_fn_hAddSoundObjectType(&callbacks, volumeLine);
    SND_fn_vSetRetInfoSoundObjectType(type, &CVuskCallbacks::CallbackObjectInfo);
    SND_fn_vSetRetRolloffSoundObjectType(type, &CVuskCallbacks::CallbackSoundObjectRollOff);
    SND_fn_vRegisterWaveMarkerCallback(type, &CVuskCallbacks::CallbackWaveMarkers);
    SND_fn_vSetRetSoundWiimoteSpeaker(type, &CVuskCallbacks::CallbackSoundObjectWiimoteSpeaker);
    AUDIO_InstallSynthCallbacks(type);
    return type;
}

void CVuskInterface::SetVolumeLineValue(void* volumeLine, float volume) { SND_fn_vSetSoundVolumeLine(volumeLine, volume); }
void CVuskInterface::SetVolumeOfType(void* objectType, float volume) {
    SND_fn_vChangeVolumeSoundObjectType(objectType, volume);
}

void CVuskInterface::SetReverbType(uint32_t reverbType) {
    // Asking for the effect already in force does nothing, so repeated calls do not set it again.
    if (SND_fn_vGetSoundEffect() != reverbType) SND_fn_vSetSoundEffect(reverbType);
}

// --- requests ---

int32_t CVuskInterface::SendRequestSoundId(uint32_t eventId, const OBJ_tdst_GameObject_* object, void* objectType,
                                           float fadeIn, void* userData) {
    // Held to the end because info points into the event vector, which another thread could
    // otherwise grow or clear. GetSoundEventInfo enters the same section again, so it must allow
    // nesting on one thread.
    const CriticalSections::AutoSection section(CriticalSections::SoundEvents);
    // User data takes precedence: with it the engine gets no sound object, even when a game object
    // is given. With neither, the sound is attached to K_Object_Unlocalized.
    void* soundObject = userData != nullptr  ? nullptr
                        : object != nullptr ? const_cast<OBJ_tdst_GameObject_*>(object)
                                            : K_Object_Unlocalized;
    const CSoundEventIdMap::SSoundEventInfo* info = CSoundEventIdMap::GetSoundEventInfo(eventId);
    if (info == nullptr) return -1;
    // A synthesised event is struck: the game's impact callback gives the
    // strike's texture and strength.
    if (SND_fn_bIsSynthesisEvent(info->m_hEvent)) {
        return SND_fn_lSendSynthSoundRequest(soundObject, objectType, info->m_hEvent, fadeIn, 0, userData,
                                             kPlayValueOfEvent, kNoInitialPosition, SND_SYNTH_EXCITATION_IMPACT);
    }
    return SND_fn_lSendSoundRequest(soundObject, objectType, info->m_hEvent, fadeIn, 0, 0xFFF, userData,
                                    kPlayValueOfEvent, kNoInitialPosition);
}

float CVuskInterface::GetPositionSoundRequest(int32_t request) { return SND_fn_fGetPosSoundRequest(request); }
// Any answer other than 1 counts as not playing.
bool CVuskInterface::IsSoundRequestPlaying(int32_t request) { return SND_fn_bIsSoundRequestPlaying(request) == 1; }
void CVuskInterface::PauseSoundRequest(int32_t request, float fade) { SND_fn_vPauseSoundRequest(request, fade, 0); }
void CVuskInterface::ResumeSoundRequest(int32_t request, float fade) { SND_fn_vResumeSoundRequest(request, fade, 0); }
void CVuskInterface::StopSoundRequest(int32_t request, float fade) {
    SND_fn_vStopSoundRequestWithFade(request, fade, 0);
}
void CVuskInterface::ChangeVolumeSoundRequest(int32_t request, float volume, float fade) {
    SND_fn_vChangeVolumeSoundRequest(request, volume, fade, 0);
}
void CVuskInterface::PauseSoundOnObject(void* object, void* objectType) { SND_fn_vPauseSoundObject(object, objectType); }
void CVuskInterface::ResumeSoundOnObject(void* object, void* objectType) {
    SND_fn_vResumeSoundObject(object, objectType);
}
// Takes no fade, unlike the stops by request and by type.
void CVuskInterface::StopSoundOnObject(void* object, void* objectType) {
    SND_fn_vKillSoundObject(object, objectType, nullptr, 0);
}
void CVuskInterface::PauseSoundType(void* objectType, float fade) {
    SND_fn_vPauseSoundObjectTypeWithFade(objectType, fade, 0);
}
void CVuskInterface::ResumeSoundType(void* objectType, float fade) {
    SND_fn_vResumeSoundObjectTypeWithFade(objectType, fade, 0);
}
void CVuskInterface::StopSoundType(void* objectType, float fade) {
    SND_fn_vKillAllSoundObjectsWithFade(objectType, fade, 0, nullptr, 0);
}
void CVuskInterface::StopAllSounds(float fade) { SND_fn_vKillAllSoundObjectTypesWithFade(fade, 0, nullptr, 0); }

// --- language ---

void CVuskInterface::ChangeLanguage(bool, bool fallBack) {
    if (!ms_bSoundInitialized) return;
    // English stands when there is no current territory or the territory has no locale.
    uint32_t language = Language::e_English;
    const Language::CTerritory* territory = Language::GetCurrentTerritory();
    if (const Language::CLocale* locale = territory != nullptr ? territory->GetCurrentLocale() : nullptr)
        language = locale->GetAudioLanguage();
    // The additional feature that would bring Japanese sound is never enabled.
    if (language == Language::e_Japanese) {
        // Without the fallback the language in force and the cached events stay as they are; with
        // it, Japanese becomes English.
        if (!fallBack) return;
        language = Language::e_English;
    }
    SND_fn_vSetCurrentLanguage(Language::GetLanguageName(language));
    // Events are then looked up afresh under the new language instead of through handles found
    // under the old one.
    CSoundEventIdMap::Clear();
}

// --- packages ---

void CVuskInterface::CallbackPackageLoaded(void*, _SND_PackageLoadResult result) {
    // With the two stores swapped, the waiting thread could see the flag and still read the result
    // of an earlier load.
    g_PackageLoadedResult.store(result);
    g_bPackageLoaded.store(true);
}

void* CVuskInterface::LoadPackage(uint32_t key, int32_t) {
    // The list holds a key once and its unload gives back one load: a key
    // asked for again must not take a second load that nothing would ever
    // give back (its sounds would stay loaded for the rest of the run).
    for (const PackageInfo& info : ms_PackageList) {
        if (info.ulKey == key) return info.hPackage;
    }
    char name[16];
    // The package name is the key in eight hex digits: 0x1a2b becomes 0x00001a2b, 10 characters
    // that fit the buffer with their terminator.
    std::snprintf(name, sizeof name, "0x%08x", key);
    void* handle = LoadNamedPackage(name);
    // A failed load is not listed, so asking for the same key later tries again.
    if (handle == SND_C_InvalidPackageHandle) return handle;
    ms_PackageList.push_back({handle, key});
    return handle;
}

bool CVuskInterface::UnloadPackage(void* package) {
    if (!ms_bSoundInitialized) return true;
    const bool unloaded = SND_UnloadPackage(package);
    // Cleared even if the unload is refused; the only cost is looking the events up again.
    CSoundEventIdMap::Clear();
    // On refusal the entry stays listed, so the key still finds its handle and the unload can be
    // tried again.
    if (!unloaded) return false;
    for (auto it = ms_PackageList.begin(); it != ms_PackageList.end(); ++it) {
        if (it->hPackage == package) {
            // Erasing invalidates the iterator, so the loop has to end here.
            ms_PackageList.erase(it);
            break;
        }
    }
    return true;
}

bool CVuskInterface::UnloadAllPackages() {
    if (!ms_bSoundInitialized) return true;
    bool all = true;
    // A copy, because UnloadPackage erases from ms_PackageList while this loop runs.
    const std::vector<PackageInfo> listed = ms_PackageList;
    // The call stands left of the && so that one failure does not keep the remaining packages from
    // being unloaded.
    for (const PackageInfo& info : listed) all = UnloadPackage(info.hPackage) && all;
    (void)UnloadMusicPackage();
    return all;
}

// Leaves ms_PackageList and the cached events alone. A handle from LoadPackage belongs with
// UnloadPackage, which also removes its entry; otherwise the key would go on returning the
// unloaded handle.
bool CVuskInterface::DynamicUnloadPackage(void* package) { return SND_UnloadPackage(package); }

void* CVuskInterface::LoadMusicPackage(const char* name) {
    // The former handle is overwritten, not unloaded, so UnloadMusicPackage has to come first when
    // a music package is loaded.
    m_hLoadedMusicPackage = SND_C_InvalidPackageHandle;
    // The name has to fit with its terminator: 49 characters pass, 50 are refused before any load
    // starts.
    if (name == nullptr || std::strlen(name) >= sizeof m_csLoadedMusicPackageName) return m_hLoadedMusicPackage;
    m_hLoadedMusicPackage = LoadNamedPackage(name);
    if (m_hLoadedMusicPackage != SND_C_InvalidPackageHandle) {
        // Copied only after a successful load, with the terminator included by the + 1.
        std::memcpy(m_csLoadedMusicPackageName, name, std::strlen(name) + 1);
    }
    return m_hLoadedMusicPackage;
}

bool CVuskInterface::UnloadMusicPackage() {
    // Resetting the handle makes a second call harmless. The result is true in every case, as the
    // engine's own answer is dropped.
    if (m_hLoadedMusicPackage != SND_C_InvalidPackageHandle) {
        (void)SND_UnloadPackage(m_hLoadedMusicPackage);
        m_hLoadedMusicPackage = SND_C_InvalidPackageHandle;
        m_csLoadedMusicPackageName[0] = '\0';
    }
    return true;
}
