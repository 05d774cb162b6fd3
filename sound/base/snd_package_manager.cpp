// The package manager's synchronous side: package handles by name, loaded
// packages with their counts, the unload and forced unload, the reload of the
// localised part after a language change, and the streamed objects'
// file names and offsets. Runs on the command side; the loading thread takes
// the same main lock around its map updates.
#include <cstring>

#include "sound/base/snd_package.h"

// --- package handles ----------------------------------------------------------------
namespace Vusk {

// Keys match by their text, not by pointer. A null name equals only another null, and is kept away
// from strcmp.
bool PackageName::operator==(const PackageName& other) const {
    const char* a = text;
    const char* b = other.text;
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

int32_t PackageHandleData::SetIsLoaded(PackageHandleData& data, int32_t loaded) {
    data.lLoaded = loaded;
    return 0;
}

// The caller holds m_Lock; both creating methods take it before they touch the two maps.
void PackageHandleRepository::CreateEntryLocked(void* handle, const char* name) {
    Entry* entry = m_Map.Find(handle);
    if (entry != nullptr) {
        entry->value.lLoaded = 0;
        entry->value.name = name;
        // Asking again for a known name adds a count, and DestroyPackageHandle has to take each
        // one back before the entry goes.
        ++entry->lCount;
        return;
    }
    Entry fresh;
    fresh.value.name = name;
    fresh.lCount = 1;
    (void)m_Map.InternalInsert(handle, fresh);
}

void* PackageHandleRepository::CreatePackageHandleEntry(const char* name) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    const PackageName key{name};
    void** row = m_Names.Find(key);
    void* handle;
    if (row != nullptr) {
        handle = *row;
    } else {
        // A handle is a counter value dressed as a pointer and must not be dereferenced. Counting
        // up before use makes the first one 1, which keeps null free. A name asked for twice gets
        // its first handle again through the row above.
        handle = reinterpret_cast<void*>(++m_LastHandle);
        if (m_Names.InternalInsert(key, handle) == nullptr) return SND_C_InvalidPackageHandle;
    }
    CreateEntryLocked(handle, name);
    return handle;
}

int32_t PackageHandleRepository::CreateEntryForSpecifiedPackageHandle(void* handle, const char* name) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    const PackageName key{name};
    // Both the handle and the name must be free, since an entry in one map without its partner in
    // the other would break the pairing that DestroyPackageHandle relies on.
    if (m_Map.Find(handle) != nullptr || m_Names.Find(key) != nullptr) return 1;
    if (m_Names.InternalInsert(key, handle) == nullptr) return 1;
    CreateEntryLocked(handle, name);
    return 0;
}

void PackageHandleRepository::DestroyPackageHandle(void* handle) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    Entry* entry = m_Map.Find(handle);
    if (entry == nullptr) return;
    // The name is taken out before the entry is removed, because the second removal still needs it
    // as its key.
    const PackageName key{entry->value.name};
    if (--entry->lCount > 0) return;
    m_Map.Remove(handle);
    m_Names.Remove(key);
}

void PackageHandleRepository::Reset() {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    // Restarts the numbering for the next new name; the entries of both maps stay as they are.
    m_LastHandle = 0;
}

bool PackageHandleRepository::IsLoaded(void* handle) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    const Entry* entry = m_Map.Find(handle);
    return entry != nullptr && entry->value.lLoaded != 0;
}

uint32_t PackageHandleRepository::NameCount() {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    return m_Names.Size();
}

uint32_t PackageHandleRepository::NameCapacity() {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    return m_Names.Capacity();
}

}  // namespace Vusk

// --- loaded packages ----------------------------------------------------------------
bool SND_PackageManager::IsStackingOn() const {
    // Without a repository stacking counts as off. The flag is read afresh at each call, so it can
    // differ between a load and the matching unload.
    Vusk::VuskRepository* repository = Vusk::TheRepository();
    return repository != nullptr && repository->m_lPackageStackingWarning.load() != 0;
}

void SND_PackageManager::DestroyRecord(LoadedPackage* package) { VuskExt::Memory::Delete(package); }

void* SND_PackageManager::GetExistingPackageHandle(const char* name, LoadedPackage** package) {
    *package = nullptr;
    // Goes from name to handle and from handle to package. A known name whose package is not
    // loaded gives a valid handle with a null package, so callers have to test both. The caller
    // holds the main lock.
    auto it = m_PackageNames.Find(sndCString(name));
    if (it == m_PackageNames.end()) return SND_C_InvalidPackageHandle;
    auto loaded = m_LoadedPackages.Find(it->second);
    if (loaded != m_LoadedPackages.end()) *package = loaded->second;
    return it->second;
}

void SND_PackageManager::UpdatePackageMaps(void* handle, LoadedPackage* package) {
    auto it = m_PackageNames.Find(package->name);
    if (it != m_PackageNames.end()) {
        it->second = handle;
    } else {
        (void)m_PackageNames.Insert(package->name, handle);
    }
    auto loaded = m_LoadedPackages.Find(handle);
    if (loaded != m_LoadedPackages.end()) {
        loaded->second = package;
    } else {
        (void)m_LoadedPackages.Insert(handle, package);
    }
    // The stack keeps the order of loading. A repeated load returns from LoadPackageImpl before it
    // gets here, so it adds a reference but no second stack entry.
    if (IsStackingOn()) (void)m_PackageStack.PushBack(handle);
}

int32_t SND_PackageManager::LoadPackageImpl(void* handle, const char* name) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
    LoadedPackage* package = nullptr;
    const void* existing = GetExistingPackageHandle(name, &package);
    if (existing != SND_C_InvalidPackageHandle && package != nullptr) {
        // A package already in memory gains a reference and no file is read; UnloadPackageImpl
        // must be called once for each such load.
        ++package->lRefCount;
        return 0;
    }
    package = VuskExt::Memory::New<LoadedPackage>();
    if (package == nullptr) {
        // A failed load also gives back one count of the handle entry, so the caller has no handle
        // to release.
        m_Handles.DestroyPackageHandle(handle);
        return 1;
    }
    package->name = name;
    package->lRefCount = 1;
    bool loaded = LoadPackage(name, false, package->objects, package->streamed, false) != 0;
    if (loaded) {
        // The localised part has its own lists, so that a language change can replace it and leave
        // the rest loaded.
        loaded = LoadPackage(name, true, package->localisedObjects, package->localisedStreamed, false) != 0;
        // When the localised part fails, the first part is taken down again, so that no
        // half-loaded package reaches the maps.
        if (!loaded) UnloadPackage(package->objects, package->streamed, false);
    }
    if (!loaded) {
        DestroyRecord(package);
        m_Handles.DestroyPackageHandle(handle);
        return 1;
    }
    // The maps and the loaded flag change only once both parts are in, so the failure paths above
    // have nothing to undo there.
    UpdatePackageMaps(handle, package);
    (void)m_Handles.SetIsLoaded(handle);
    return 0;
}

int32_t SND_PackageManager::UnloadPackageImpl(void* handle) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
    auto it = m_LoadedPackages.Find(handle);
    if (it == m_LoadedPackages.end()) {
        // A handle can exist without a loaded package, and this call still takes one count from
        // it. The result 0 means that no package was found; 1 also covers a package that other
        // references keep loaded.
        m_Handles.DestroyPackageHandle(handle);
        return 0;
    }
    LoadedPackage* package = it->second;
    if (--package->lRefCount > 0) return 1;
    if (IsStackingOn()) {
        // Packages may be unloaded in any order, so the entry is searched for rather than popped
        // from the top.
        for (uint32_t i = 0; i < m_PackageStack.Size(); ++i) {
            if (m_PackageStack[i] == handle) {
                m_PackageStack.Erase(i);
                break;
            }
        }
    }
    UnloadPackage(package->objects, package->streamed, false);
    UnloadPackage(package->localisedObjects, package->localisedStreamed, false);
    m_LoadedPackages.Erase(handle);
    // This map is keyed by name, so finding the handle takes a walk over its values. Erase returns
    // the next position, which is why the loop steps on only when nothing was erased.
    for (auto name = m_PackageNames.begin(); name != m_PackageNames.end();) {
        if (name->second == handle) {
            name = m_PackageNames.Erase(name);
        } else {
            ++name;
        }
    }
    // The record goes last, after its lists have served both unloads and the maps no longer point
    // to it.
    DestroyRecord(package);
    m_Handles.DestroyPackageHandle(handle);
    return 1;
}

int32_t SND_PackageManager::ForceUnloadPackage(void* handle) {
    int32_t count = 0;
    {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
        auto it = m_LoadedPackages.Find(handle);
        if (it == m_LoadedPackages.end()) return 0;
        // The count is read beforehand because the last unload destroys the record. With three
        // references the loop makes three calls: two only lower the count and the third unloads.
        count = it->second->lRefCount;
    }
    int32_t result = 1;
    for (int32_t i = 0; i < count; ++i) result &= UnloadPackageImpl(handle);
    return result;
}

void SND_PackageManager::UnloadLoadedPackages() {
    // With stacking on, packages leave from the top down, the reverse of their loading order. The
    // top is read again each round, since the unload itself removes it from the stack.
    if (IsStackingOn()) {
        for (;;) {
            void* top = nullptr;
            {
                SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
                if (m_PackageStack.Empty()) return;
                top = m_PackageStack[m_PackageStack.Size() - 1];
            }
            // A stack entry without a package would never leave otherwise.
            if (ForceUnloadPackage(top) == 0) {
                SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
                m_PackageStack.PopBack();
            }
        }
    }
    // The handles are gathered first, because each unload erases from m_LoadedPackages and would
    // upset a loop running over it.
    SndVorn::SacVector<void*> handles;
    {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
        for (auto& entry : m_LoadedPackages) (void)handles.PushBack(entry.second != nullptr ? entry.first : nullptr);
    }
    for (void* handle : handles) (void)ForceUnloadPackage(handle);
}

void SND_PackageManager::ReloadPackagesForLanguageChange() {
    // The lock is held throughout while ForceUnloadPackage and LoadPackageImpl take it again, so
    // this relies on a lock that its owning thread can enter repeatedly.
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
    if (IsStackingOn()) {
        struct Reload {
            sndCString name;
            void* handle;
        };
        SndVorn::SacVector<Reload> reloads;
        // The stack's size stands for "no localised package found yet". With three packages and
        // localised data first met in the second, position becomes 1: the third and second are
        // unloaded, then loaded again in their old order, and the first stays untouched.
        uint32_t position = m_PackageStack.Size();
        for (uint32_t i = 0; i < m_PackageStack.Size(); ++i) {
            auto it = m_LoadedPackages.Find(m_PackageStack[i]);
            if (it == m_LoadedPackages.end()) continue;
            const LoadedPackage* p = it->second;
            if (position == m_PackageStack.Size() && (!p->localisedObjects.Empty() || !p->localisedStreamed.Empty())) {
                position = i;
            }
            // Packages above the first localised one are noted even when they have no localised
            // data, because they have to come off the stack to reach it. Name and handle are noted
            // now, as the unload destroys the record.
            if (position != m_PackageStack.Size()) (void)reloads.PushBack(Reload{p->name, m_PackageStack[i]});
        }
        while (m_PackageStack.Size() > position) {
            void* top = m_PackageStack[m_PackageStack.Size() - 1];
            // A successful unload has already taken the entry off the stack. The pop is for an
            // entry without a package, which would otherwise keep this loop going for ever.
            if (ForceUnloadPackage(top) == 0) m_PackageStack.PopBack();
        }
        for (const Reload& reload : reloads) {
            // The name is registered under its former handle, so a handle kept from before the
            // language change still names the same package.
            if (m_Handles.CreateEntryForSpecifiedPackageHandle(reload.handle, reload.name) == 0) {
                (void)LoadPackageImpl(reload.handle, reload.name);
            }
        }
        return;
    }
    // Without stacking only the localised lists are emptied and filled again; handles, reference
    // counts and the other objects stay.
    for (auto& entry : m_LoadedPackages) {
        LoadedPackage* p = entry.second;
        UnloadPackage(p->localisedObjects, p->localisedStreamed, false);
        (void)LoadPackage(p->name, true, p->localisedObjects, p->localisedStreamed, false);
    }
}

int32_t SND_PackageManager::GetPackageRefCount(void* handle) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
    auto it = m_LoadedPackages.Find(handle);
    return it != m_LoadedPackages.end() ? it->second->lRefCount : 0;
}

uint32_t SND_PackageManager::GetLoadedPackageCount() {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
    return m_LoadedPackages.Size();
}

// --- streamed objects ------------------------------------------------------------------
void SND_PackageManager::AddStreamingReference(const uint8_t* info, const char* names, uint32_t namesSize,
                                               SndIdList& streamed) {
    // Built byte by byte, so neither the alignment of the info nor the byte order of the machine
    // matters: bytes 1, 2, 0, 0 give 513.
    auto le32 = [](const uint8_t* p) {
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    };
    const uint32_t id = le32(info);
    const uint32_t nameOffset = le32(info + 4);
    // The reader checked the offset and that the block ends with a zero.
    const sndCString fileName(nameOffset < namesSize ? names + nameOffset : "");
    auto file = m_StreamedFileNames.Find(fileName);
    if (file != m_StreamedFileNames.end()) {
        // Counts references and not distinct objects: an id registered by two packages adds two,
        // and RemoveStreamingReference takes them back one at a time.
        ++file->second;
    } else {
        (void)m_StreamedFileNames.Insert(fileName, 1);
    }
    {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_StreamingLock);
        auto it = m_StreamedObjects.Find(id);
        if (it != m_StreamedObjects.end()) {
            // An id that is already known keeps the file name and offset of its first
            // registration; only its count rises.
            ++it->second.lRefCount;
        } else {
            StreamingInfo value;
            value.lRefCount = 1;
            value.ulOffset = le32(info + 8);
            value.ulFourth = le32(info + 12);
            value.fileName = fileName;
            (void)m_StreamedObjects.Insert(id, value);
        }
    }
    (void)streamed.PushBack(id);
}

void SND_PackageManager::RemoveStreamingReference(uint32_t id) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_StreamingLock);
    auto it = m_StreamedObjects.Find(id);
    if (it == m_StreamedObjects.end()) return;
    // The file's count goes down first, because its name is read from the object's info, which the
    // last reference erases below.
    auto file = m_StreamedFileNames.Find(it->second.fileName);
    if (file != m_StreamedFileNames.end() && --file->second <= 0) m_StreamedFileNames.Erase(file);
    if (--it->second.lRefCount <= 0) m_StreamedObjects.Erase(it);
}

sndCString SND_PackageManager::GetStreamedPackageFileName(uint32_t id) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_StreamingLock);
    auto it = m_StreamedObjects.Find(id);
    return it != m_StreamedObjects.end() ? it->second.fileName : sndCString("");
}

uint32_t SND_PackageManager::GetStreamedPackageFileOffset(uint32_t id) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_StreamingLock);
    auto it = m_StreamedObjects.Find(id);
    return it != m_StreamedObjects.end() ? it->second.ulOffset : 0;
}

// The two look-ups above answer an unknown id with an empty name and offset 0 rather than an
// error, so this is the way to tell such an id from a registered one.
bool SND_PackageManager::IsStreamedObjectRegistered(uint32_t id) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_StreamingLock);
    return m_StreamedObjects.Find(id) != m_StreamedObjects.end();
}

sndCString SND_GetStreamedPackageFileName(uint32_t id) {
    // Instance creates the manager on first use, so a question asked before any load gets the
    // answer for an unknown id. The null test covers a manager that could not be allocated.
    SND_PackageManager* manager = SND_PackageManager::Instance();
    return manager != nullptr ? manager->GetStreamedPackageFileName(id) : sndCString("");
}

uint32_t SND_GetStreamedPackageFileOffset(uint32_t id) {
    SND_PackageManager* manager = SND_PackageManager::Instance();
    return manager != nullptr ? manager->GetStreamedPackageFileOffset(id) : 0;
}
