// Sound packages: the package file reader, the package manager that counts
// loaded packages and knows where each streamed object's data lies, and its
// loading thread, which reads packages queued for asynchronous loading.
//
// Threads and locks: the command side (the game's main thread) and the
// package loading thread. The main lock covers the maps, the package records
// and the package stack; the streaming lock the streamed objects; the pending
// lock the queue of asynchronous loads. Order when nested: main lock, then
// the streaming lock or a repository's lock. The reader never holds the main
// lock while it reads files; the object loads take the data lock themselves.
#pragma once

#include <cstdint>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_fastmap.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_stream.h"
#include "sound/base/snd_string.h"
#include "sound/base/sndvorn.h"

// --- the package file (little-endian words; the images inside stay big-endian) --
//
//   offset        size     field
//   0             1        not read
//   1             1        engine major version (34)
//   2             1        engine minor version (0)
//   3             1        not read
//   4             4        index size I
//   8             56       not read
//   64            I        index: I / 8 entries of (object id, image size with its header)
//   64 + I        ...      the images, in index order
//   S             4        streamed object count N
//   S + 4         4        streamed names block size B
//   S + 8         B        zero-terminated names of streamed package files
//   S + 8 + B     16 N     streamed infos: (id, name offset in the block, image offset in its file, a kept word)
//   H             4        nested package file count K
//   H + 4         4        nested names block size C
//   H + 8         C        K zero-terminated names of nested package files
constexpr uint32_t SND_C_PackageHeaderBytes = 64;
constexpr uint32_t SND_C_PackageIndexEntryBytes = 8;
constexpr uint32_t SND_C_PackageStreamedInfoBytes = 16;
constexpr uint32_t SND_C_PackageFileNameBytes = 256;
constexpr uint32_t SND_C_EngineMajorVersion = 34;
constexpr uint32_t SND_C_EngineMinorVersion = 0;
// Nested package files deeper than this are refused: the files name each
// other by data.
constexpr uint32_t SND_C_PackageMaxNesting = 8;

void SND_fn_vGetSoundEngineVersion(int32_t* major, int32_t* minor, int32_t* build);

enum _SND_PackageLoadResult : int32_t {
    SND_PACKAGE_LOAD_FAILED = 0,
    SND_PACKAGE_LOADED = 1,
    SND_PACKAGE_ALREADY_LOADED = 2,
};
using SND_tdfnPackageLoadCallback = void (*)(void* handle, _SND_PackageLoadResult result);
inline void* const SND_C_InvalidPackageHandle = reinterpret_cast<void*>(~uintptr_t{0});

// How the reader loads objects when it loads through the public interface
// (the loading thread does): the public atomic-object calls, installed by the
// command layer when it first reaches the manager. Without them the reader
// calls the object manager directly.
struct SND_tdstPublicAtomicInterface {
    bool (*IsLoaded)(uint32_t id, bool withDependencies, bool checkStreams);
    bool (*Load)(uint32_t id, const void* image, uint32_t size);
    void (*Unload)(uint32_t id);
};
extern SND_tdstPublicAtomicInterface SND_g_PublicAtomicInterface;

using SndIdList = SndVorn::SacVector<uint32_t>;

// A sound thread: its body runs Execute until the stop event is set.
class VuskThread : public SndVorn::Thread {
public:
    explicit VuskThread(const char* name) : m_pName(name) {}
    bool StartThread(int32_t priority, uint32_t stackSize);
    virtual void StopThread() { SignalStop(); }
    void WaitForThreadToStop();
    bool IsStopRequested() { return m_bStopped.load(); }
    void Run() override;

protected:
    virtual void PreExecute() {}
    virtual void Execute() = 0;
    virtual void PostExecute() {}
    void SignalStop() {
        m_bStopped.store(true);
        m_StopEvent.SetDone();
    }

private:
    const char* m_pName;
    SndVorn::Event m_StopEvent{false, false};
    std::atomic<bool> m_bStopped{false};
};

namespace Vusk {

inline constexpr const char* PACKAGE_LOADING_THREAD_NAME = "Vusk::HLPLoadingManager";
inline constexpr int32_t PACKAGE_LOADING_THREAD_PRIO = 16;
inline constexpr uint32_t PACKAGE_LOADING_THREAD_STACK = 0x3000;

struct PackageName {
    sndCString text;
    bool operator==(const PackageName& other) const;
};

struct PackageHandleData {
    int32_t lLoaded = 0;
    sndCString name;
    static int32_t SetIsLoaded(PackageHandleData& data, int32_t loaded);
};

// Package handles by name: 1, 2, 3, ... in the order names first ask.
class PackageHandleRepository : public SynchronizedRepository<void*, PackageHandleData, true> {
public:
    PackageHandleRepository() : SynchronizedRepository(32, 0) {}
    void* CreatePackageHandleEntry(const char* name);
    // 0 created, 1 refused (the handle or the name is taken).
    int32_t CreateEntryForSpecifiedPackageHandle(void* handle, const char* name);
    void DestroyPackageHandle(void* handle);
    void Reset();
    int32_t SetIsLoaded(void* handle) { return InvokeSetter(&PackageHandleData::SetIsLoaded, handle, int32_t{1}); }
    bool IsLoaded(void* handle);
    uint32_t NameCount();
    uint32_t NameCapacity();

private:
    void CreateEntryLocked(void* handle, const char* name);
    VuskFastMap<PackageName, void*> m_Names{32};
    uintptr_t m_LastHandle = 0;
};

}  // namespace Vusk

class SND_PackageManager : public VuskThread {
public:
    struct LoadedPackage {
        SndIdList objects;
        SndIdList localisedObjects;
        SndIdList streamed;
        SndIdList localisedStreamed;
        int32_t lRefCount = 0;
        sndCString name;
    };
    struct StreamingInfo {
        int32_t lRefCount = 0;
        uint32_t ulOffset = 0;
        uint32_t ulFourth = 0;
        sndCString fileName;
    };
    struct PendingLoadPackage {
        void* handle;
        sndCString name;
        SND_tdfnPackageLoadCallback callback;
    };

    // The instance, created on first use (null when the memory has no room),
    // and its end at the sound engine's shutdown.
    static SND_PackageManager* Instance();
    static SND_PackageManager* Peek();
    static void DestroyInstance();
    static void SetUseASyncLoadingThread(bool use);
    static bool UseASyncLoadingThread();

    SND_PackageManager();
    ~SND_PackageManager() override;

    int32_t Initialize();

    // --- the reader ---
    int32_t LoadPackage(const char* name, bool localised, SndIdList& objects, SndIdList& streamed, bool viaPublic);
    int32_t LoadPackageFile(const char* fileName, SndIdList& objects, SndIdList& streamed, bool viaPublic,
                            uint32_t depth = 0);
    static int32_t StreamFromFile(SndStreamHandle stream, uint32_t offset, uint32_t size, void* buffer,
                                  bool freeOnError);
    int32_t ReportPackageLoadingError(const char* fileName, const char* reason, SndIdList& objects, SndIdList& streamed,
                                      SndStreamHandle stream, bool viaPublic);
    void UnloadPackage(SndIdList& objects, SndIdList& streamed, bool viaPublic);
    static void GetPackageFilename(const char* name, bool localised, char* out);

    // --- the synchronous side ---
    int32_t LoadPackageImpl(void* handle, const char* name);
    int32_t UnloadPackageImpl(void* handle);
    int32_t ForceUnloadPackage(void* handle);
    void UnloadLoadedPackages();
    void ReloadPackagesForLanguageChange();
    void* GetExistingPackageHandle(const char* name, LoadedPackage** package);
    void UpdatePackageMaps(void* handle, LoadedPackage* package);
    void AddStreamingReference(const uint8_t* info, const char* names, uint32_t namesSize, SndIdList& streamed);
    void RemoveStreamingReference(uint32_t id);
    // The empty name and offset 0 for an id that no loaded package registered.
    sndCString GetStreamedPackageFileName(uint32_t id);
    uint32_t GetStreamedPackageFileOffset(uint32_t id);
    bool IsStreamedObjectRegistered(uint32_t id);
    Vusk::PackageHandleRepository& Handles() { return m_Handles; }
    // The package's reference count, 0 when it is not loaded.
    int32_t GetPackageRefCount(void* handle);
    uint32_t GetLoadedPackageCount();

    // --- the asynchronous side ---
    int32_t LoadPackageAsyncImpl(void* handle, const char* name, SND_tdfnPackageLoadCallback callback);
    void AddPendingLoadPackage(PendingLoadPackage* record);
    PendingLoadPackage* GetNextPendingLoadPackage();
    void ClearPendingLoadPackages();
    void PerformPendingLoad(PendingLoadPackage* record);
    void StopThread() override;
    uint32_t GetPendingCount();

protected:
    void Execute() override;

private:
    void DestroyRecord(LoadedPackage* package);
    bool IsStackingOn() const;

    SndVorn::SacMap<sndCString, void*> m_PackageNames;
    SndVorn::SacMap<void*, LoadedPackage*> m_LoadedPackages;
    SndVorn::SacVector<void*> m_PackageStack;
    SndVorn::SacMap<sndCString, void*> m_PendingNames;
    SndVorn::SacVector<PendingLoadPackage*> m_PendingQueue;
    // Each streamed package file with the number of streamed objects in it.
    SndVorn::SacMap<sndCString, int32_t> m_StreamedFileNames;
    SndVorn::SacMap<uint32_t, StreamingInfo> m_StreamedObjects;
    SndVorn::BlockingLock m_MainLock;
    SndVorn::BlockingLock m_StreamingLock;
    SndVorn::BlockingLock m_PendingLock;
    int32_t m_lStarted = 0;
    SndVorn::Event m_WorkEvent{false, true};
    Vusk::PackageHandleRepository m_Handles;
};

// The streamed-object questions of the stream sources.
sndCString SND_GetStreamedPackageFileName(uint32_t id);
uint32_t SND_GetStreamedPackageFileOffset(uint32_t id);
void SND_fn_vSetUseASyncLoadingThread(bool use);
void SND_fn_vSetHLPStackingViolationWarning(bool on);
bool SND_fn_bDesInitDataLoadSnd_Package();
void SND_fn_vReloadDataForLanguageChange_Package();
