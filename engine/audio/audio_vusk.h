// The engine sound adapter and its event id map: the one place where the
// audio layer meets the sound engine's public interface. Everything runs on
// the main thread; the package loading thread only reports a load's end
// through CallbackPackageLoaded. The audio layer's own files and tests
// include this; other folders go through audio_manager.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/audio/audio_manager.h"
#include "sound/base/snd_package.h"
#include "sound/commands/snd_atomic_command.h"
#include "sound/playback/snd_object_callbacks.h"

struct OBJ_tdst_GameObject_;

// Each event id resolved once into a handle on its event object, until the
// next Clear (a language change or a package unload).
class CSoundEventIdMap {
public:
    struct SSoundEventInfo {
        SNDObjectHandle m_hEvent;
    };
    // Null for the id 0xFFFFFFFF; any other id, loaded or not, gets an entry.
    // The pointer lasts until the next new entry or Clear.
    static SSoundEventInfo* GetSoundEventInfo(uint32_t eventId);
    static void Clear();
    static uint32_t Size() { return static_cast<uint32_t>(ms_SoundEventInfoVector.size()); }

private:
    static std::map<uint32_t, int32_t> ms_SoundEventInfoMap;
    static std::vector<SSoundEventInfo> ms_SoundEventInfoVector;
    static int32_t m_iCurrentVectorIndex;
};

class CVuskInterface {
public:
    struct PackageInfo {
        void* hPackage;
        uint32_t ulKey;
    };

    static bool ms_bAtomicLoading;
    static bool ms_bSoundInitialized;
    static bool ms_bProjectIsLoaded;
    static void* m_hLoadedMusicPackage;
    static char m_csLoadedMusicPackageName[50];
    // The packages loaded by key, one entry a key, in load order.
    static std::vector<PackageInfo> ms_PackageList;

    // The sound data's directories under the master directory "sound/":
    // "bin/Wii/Atomic/" for atomic objects, else "bin/Wii/Packages/".
    static constexpr const char* msz_AUDIO_SoftDirectory = "sound/";
    static constexpr uint32_t ms_kulProjectId = 0x7FFFFFFF;
    static constexpr int32_t ms_kiPartialDirectoryCount = 8;
    // Before InitEngine.
    static void SetAtomicLoading(bool atomic) { ms_bAtomicLoading = atomic; }
    static const char* GetBinariesDirectory();
    // The master directory, then the master directory followed by each
    // language folder; the index runs from 0 to 7.
    static void GetPartialDirectory(int32_t index, char* out, size_t size);

    // --- the engine's life ---
    // False, with nothing else done, when the sound engine does not start.
    static bool InitEngine();
    // Every sound stops at once, then the packages, the project and the
    // engine go; also after a failed start.
    static void CloseEngine();
    static void UpdateEngine();
    static void DoLoading() {}
    // Sets the directories and the language, then loads the project object
    // (read from its file unless the atomic objects are already in memory).
    static bool LoadProject(bool fallBack);
    // False when no project was loaded.
    static bool UnloadProject();

    // --- types, lines, listener and the effect ---
    // The listener's four callbacks.
    static void CreateMicrophone();
    static void* CreateVolumeLine();
    // A sound object type on the volume line with every game-data callback;
    // the master type number changes nothing.
    static void* CreateMasterAudioType(int32_t masterType, void* volumeLine);
    // The game-data callbacks of a type's table (the multitrack slots null).
    static void FillObjectCallbacks(SND_tdstAllRetSoundObject& callbacks);
    static void SetVolumeLineValue(void* volumeLine, float volume);
    static void SetVolumeOfType(void* objectType, float volume);
    // The reverb type's number is the sound engine's effect id; set only
    // when it changes.
    static void SetReverbType(uint32_t reverbType);
    // 0 for every id: events play from memory.
    static int32_t FindEventSource(uint32_t) { return 0; }

    // --- requests (fade type 0) ---
    // The request, or -1 for the id 0xFFFFFFFF or a request refused. The
    // sound object is null for a particle generator's sound (user data
    // given), else the game object, or the unlocalised object for none.
    static int32_t SendRequestSoundId(uint32_t eventId, const OBJ_tdst_GameObject_* object, void* objectType,
                                      float fadeIn, void* userData);
    static float GetPositionSoundRequest(int32_t request);
    static bool IsSoundRequestPlaying(int32_t request);
    static void PauseSoundRequest(int32_t request, float fade);
    static void ResumeSoundRequest(int32_t request, float fade);
    static void StopSoundRequest(int32_t request, float fade);
    static void ChangeVolumeSoundRequest(int32_t request, float volume, float fade);
    static void PauseSoundOnObject(void* object, void* objectType);
    static void ResumeSoundOnObject(void* object, void* objectType);
    static void StopSoundOnObject(void* object, void* objectType);
    static void PauseSoundType(void* objectType, float fade);
    static void ResumeSoundType(void* objectType, float fade);
    static void StopSoundType(void* objectType, float fade);
    static void StopAllSounds(float fade);

    // --- language ---
    // The sound language from the current territory's locale (English
    // without one); Japanese, which this game's sound does not have, becomes
    // English with the fall-back flag and changes nothing without it. The
    // first argument is not read. Nothing before the engine starts.
    static void ChangeLanguage(bool unused, bool fallBack);

    // --- packages ---
    // The handle, or the invalid handle after two failed attempts; the
    // package is named by its key, "0x%08x". A key already listed gives its
    // handle without another load, so one unload gives the package back.
    // The mode changes nothing.
    static void* LoadPackage(uint32_t key, int32_t mode);
    // True when the engine is not started or the package unloaded; the
    // event id map is emptied either way.
    static bool UnloadPackage(void* package);
    // True when every listed package and the music package unloaded; a
    // package that failed stays listed.
    static bool UnloadAllPackages();
    // Whether the unload was taken; the list and the map stay as they are.
    static bool DynamicUnloadPackage(void* package);
    // Names shorter than 50 characters; the music package is not listed.
    static void* LoadMusicPackage(const char* name);
    static bool UnloadMusicPackage();
    // The package loading thread's report.
    static void CallbackPackageLoaded(void* userData, _SND_PackageLoadResult result);
};
