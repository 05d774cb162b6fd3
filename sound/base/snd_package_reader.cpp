// The package file reader: loads every image of a package file as an atomic
// object, registers where its streamed objects' data lies and reads the
// package files it nests. Runs on the caller's thread (the main thread, or the
// package loading thread); every size, offset and name of the file is checked
// against the file before it is used, and any failure undoes everything the
// two lists hold.
#include <cstring>

#include "sound/base/snd_datadir.h"
#include "sound/base/snd_error.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_package.h"

// Starts zeroed. A null pointer makes the helpers below call the object code directly, so the
// reader also works while the table is unfilled.
SND_tdstPublicAtomicInterface SND_g_PublicAtomicInterface = {};

namespace {

// Built byte by byte, lowest first, so neither the host's byte order nor the alignment of p
// matters: 78 56 34 12 gives 0x12345678.
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// An empty block of the file asks for 0 bytes; rounding that up to 1 lets the callers take null to
// mean failure alone.
void* Alloc(uint32_t size) {
    return VuskExt::Memory::Alloc(size != 0 ? size : 1, 0, VuskExt::Memory::MEMORY_DEFAULT,
                                  VuskExt::Memory::ALLOCATOR_DEFAULT);
}
void Free(void* p) {
    if (p != nullptr) VuskExt::Memory::Free(p, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

// The three object calls, through the public interface or directly.
bool IsLoaded(uint32_t id, bool viaPublic) {
    if (viaPublic && SND_g_PublicAtomicInterface.IsLoaded != nullptr) {
        return SND_g_PublicAtomicInterface.IsLoaded(id, false, false);
    }
    return SND_IsLoadedAtomicObjectImpl(id, false, false);
}
bool LoadObject(uint32_t id, const void* image, uint32_t size, bool viaPublic) {
    if (viaPublic && SND_g_PublicAtomicInterface.Load != nullptr) {
        return SND_g_PublicAtomicInterface.Load(id, image, size);
    }
    return static_cast<bool>(Vusk::Private::ObjManager()->LoadObject(id, image, size));
}
void UnloadObject(uint32_t id, bool viaPublic) {
    if (viaPublic && SND_g_PublicAtomicInterface.Unload != nullptr) {
        SND_g_PublicAtomicInterface.Unload(id);
    } else {
        (void)Vusk::Private::ObjManager()->UnloadObject(id);
    }
}

// A names block is a run of zero-terminated names: its last byte is 0.
bool IsTerminated(const char* block, uint32_t size) { return size == 0 || block[size - 1] == '\0'; }

}  // namespace

void SND_fn_vGetSoundEngineVersion(int32_t* major, int32_t* minor, int32_t* build) {
    if (major != nullptr) *major = static_cast<int32_t>(SND_C_EngineMajorVersion);
    if (minor != nullptr) *minor = static_cast<int32_t>(SND_C_EngineMinorVersion);
    if (build != nullptr) *build = 10;
}

void SND_PackageManager::GetPackageFilename(const char* name, bool localised, char* out) {
    // "music" becomes "music.pk", or "music.lpk" for the localised half, before it is resolved.
    // out must have room for SND_C_PackageFileNameBytes bytes, the size the resolver is told.
    char formed[SND_C_PackageFileNameBytes];
    SndVorn::StrFormat::snprintf(formed, sizeof formed, "%s.%s", name, localised ? "lpk" : "pk");
    SND_fn_vResolveFileName(formed, out, SND_C_PackageFileNameBytes);
}

int32_t SND_PackageManager::LoadPackage(const char* name, bool localised, SndIdList& objects, SndIdList& streamed,
                                        bool viaPublic) {
    char fileName[SND_C_PackageFileNameBytes];
    GetPackageFilename(name, localised, fileName);
    return LoadPackageFile(fileName, objects, streamed, viaPublic);
}

int32_t SND_PackageManager::StreamFromFile(SndStreamHandle stream, uint32_t offset, uint32_t size, void* buffer,
                                           bool freeOnError) {
    // Turns the asynchronous stream into a blocking read: opens a window of size bytes at offset
    // and polls until all have arrived. A size of 0 skips the loop and succeeds. With freeOnError
    // a failure frees the buffer here, so the caller must not free it again; a stack buffer needs
    // false.
    SND_fn_vStartStreamAsyncSnd(stream, offset, size);
    uint32_t received = 0;
    while (received < size) {
        SndVorn::System::Sleep(1);
        uint32_t copied = 0;
        // Each poll asks for what is missing and writes behind what has come: with size 100 and 60
        // bytes received, the next asks for 40 at buffer + 60.
        const SND_tdeStreamPollResult result =
            SND_fn_eSynchStreamAsyncSnd(stream, size - received, static_cast<uint8_t*>(buffer) + received, &copied);
        received += copied;
        // The end of the window with bytes still missing would poll for ever.
        const bool stuck = result == SND_STREAM_WINDOW_END && copied == 0 && received < size;
        if (result == SND_STREAM_FILE_END || result == SND_STREAM_INVALID_HANDLE || stuck) {
            if (freeOnError) Free(buffer);
            return 0;
        }
    }
    return 1;
}

int32_t SND_PackageManager::ReportPackageLoadingError(const char* fileName, const char* reason, SndIdList& objects,
                                                      SndIdList& streamed, SndStreamHandle stream, bool viaPublic) {
    // Returns 0 in every case, so that LoadPackageFile can return the result of fail directly.
    char text[SND_C_PackageFileNameBytes + 128];
    SndVorn::StrFormat::snprintf(text, sizeof text, "%s (%s)", reason, fileName);
    VuskExt::Error::SND_fn_vDisplayError(text, fileName);
    UnloadPackage(objects, streamed, viaPublic);
    if (stream != SND_C_InvalidStreamHandle) SND_fn_vDestroyStreamAsyncSnd(stream);
    return 0;
}

void SND_PackageManager::UnloadPackage(SndIdList& objects, SndIdList& streamed, bool viaPublic) {
    // The object calls stay outside m_MainLock because they may go through the public interface,
    // whose lock comes before it. Each entry gets one UnloadObject, matching the one LoadObject
    // that put it there.
    for (const uint32_t id : objects) UnloadObject(id, viaPublic);
    {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
        for (const uint32_t id : streamed) RemoveStreamingReference(id);
    }
    objects.Clear();
    streamed.Clear();
}

int32_t SND_PackageManager::LoadPackageFile(const char* fileName, SndIdList& objects, SndIdList& streamed,
                                            bool viaPublic, uint32_t depth) {
    // Takes care of the lists and the stream only; an error path must first free the blocks it
    // still holds.
    auto fail = [&](const char* reason, SndStreamHandle stream) {
        return ReportPackageLoadingError(fileName, reason, objects, streamed, stream, viaPublic);
    };
    const SndStreamHandle stream = SND_fn_hCreateStreamAsyncSnd(fileName, SND_C_StreamFixedBufferHint);
    if (stream == SND_C_InvalidStreamHandle) return fail("Couldn't open file.", SND_C_InvalidStreamHandle);
    const uint64_t fileSize = SND_fn_ulGetStreamFileSize(stream);
    // Both operands are 64 bits wide, so a 32-bit size from the file cannot make the sum wrap and
    // pass. A range that ends exactly at the file's end is accepted.
    auto fits = [&](uint64_t offset, uint64_t bytes) { return offset + bytes <= fileSize; };

    uint8_t header[SND_C_PackageHeaderBytes];
    if (!fits(0, sizeof header) || !StreamFromFile(stream, 0, sizeof header, header, false)) {
        return fail("Couldn't read package header.", stream);
    }
    int32_t major = 0;
    int32_t minor = 0;
    SND_fn_vGetSoundEngineVersion(&major, &minor, nullptr);
    if (header[1] != static_cast<uint32_t>(major) || header[2] != static_cast<uint32_t>(minor)) {
        return fail("Obsolete package file; VUSK's version and package's version doesn't match.", stream);
    }

    // The index.
    const uint32_t indexSize = Le32(header + 4);
    if (!fits(SND_C_PackageHeaderBytes, indexSize)) return fail("Couldn't read package header baos.", stream);
    auto* index = static_cast<uint8_t*>(Alloc(indexSize));
    // With true as the last argument a failed read frees index itself, and a failed Alloc leaves
    // nothing to free.
    if (index == nullptr || !StreamFromFile(stream, SND_C_PackageHeaderBytes, indexSize, index, true)) {
        return fail("Couldn't read package header baos.", stream);
    }
    // The images follow the index without gaps, in the order of its entries. If the index takes 40
    // bytes and the first two images 100 and 50, the second image starts 140 bytes behind the
    // header and whatever follows it starts at 190.
    uint64_t offset = SND_C_PackageHeaderBytes + uint64_t{indexSize};
    for (uint32_t e = 0; e < indexSize / SND_C_PackageIndexEntryBytes; ++e) {
        const uint32_t id = Le32(index + e * SND_C_PackageIndexEntryBytes);
        const uint32_t size = Le32(index + e * SND_C_PackageIndexEntryBytes + 4);
        if (size < SND_C_AtomicHeaderBytes || !fits(offset, size)) {
            Free(index);
            return fail("Could not load BAO from package.", stream);
        }
        uint8_t* image = nullptr;
        // An object already loaded is not read again. LoadObject is still called, with null and
        // size 0, and the id still goes on the list, so that this package has its own load to undo
        // later.
        if (!IsLoaded(id, viaPublic)) {
            image = static_cast<uint8_t*>(Alloc(size));
            if (image == nullptr || !StreamFromFile(stream, static_cast<uint32_t>(offset), size, image, true)) {
                Free(index);
                return fail("Could not load BAO from package.", stream);
            }
        }
        const bool loaded = LoadObject(id, image, image != nullptr ? size : 0, viaPublic);
        Free(image);
        if (!loaded || !objects.PushBack(id)) {
            // The id did not get on the list, so UnloadPackage would not find it; it is unloaded
            // by hand before fail undoes the others.
            if (loaded) UnloadObject(id, viaPublic);
            Free(index);
            return fail("Could not load BAO from package.", stream);
        }
        offset += size;
    }
    Free(index);

    // The streamed section.
    uint8_t counts[8];
    if (!fits(offset, 8) || !StreamFromFile(stream, static_cast<uint32_t>(offset), 8, counts, false)) {
        return fail("Could not load streamed package file header.", stream);
    }
    const uint32_t streamedCount = Le32(counts);
    const uint32_t namesSize = Le32(counts + 4);
    if (!fits(offset + 8, namesSize)) return fail("Could not read streamed file names.", stream);
    auto* names = static_cast<char*>(Alloc(namesSize));
    if (names == nullptr || !StreamFromFile(stream, static_cast<uint32_t>(offset + 8), namesSize, names, true)) {
        return fail("Could not read streamed file names.", stream);
    }
    const uint64_t infoBytes = uint64_t{streamedCount} * SND_C_PackageStreamedInfoBytes;
    // One zero at the end of the block is enough: a name that starts anywhere inside then ends
    // inside too.
    if (!IsTerminated(names, namesSize)) {
        Free(names);
        return fail("Could not read streamed file names.", stream);
    }
    uint8_t* infos = nullptr;
    // The order matters: the 64-bit size is checked against the file before it is narrowed and
    // allocated.
    if (!fits(offset + 8 + namesSize, infoBytes) ||
        (infos = static_cast<uint8_t*>(Alloc(static_cast<uint32_t>(infoBytes)))) == nullptr ||
        !StreamFromFile(stream, static_cast<uint32_t>(offset + 8 + namesSize), static_cast<uint32_t>(infoBytes), infos,
                        true)) {
        Free(names);
        return fail("Could not load streamed package file header baos.", stream);
    }
    offset += 8 + uint64_t{namesSize} + infoBytes;
    bool namesValid = true;
    for (uint32_t i = 0; i < streamedCount; ++i) {
        // The second word of an entry is the offset of its name. With namesSize 20, offset 19 is
        // the final zero and passes as an empty name, while 20 is refused. All entries are checked
        // before the first is registered.
        namesValid = namesValid && Le32(infos + i * SND_C_PackageStreamedInfoBytes + 4) < namesSize;
    }
    if (!namesValid) {
        Free(names);
        Free(infos);
        return fail("Could not load streamed package file header baos.", stream);
    }
    {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
        for (uint32_t i = 0; i < streamedCount; ++i) {
            AddStreamingReference(infos + i * SND_C_PackageStreamedInfoBytes, names, namesSize, streamed);
        }
    }
    Free(names);
    Free(infos);

    // The nested package files.
    if (!fits(offset, 8) || !StreamFromFile(stream, static_cast<uint32_t>(offset), 8, counts, false)) {
        return fail("Could not load streamed package file header.", stream);
    }
    const uint32_t nestedCount = Le32(counts);
    const uint32_t nestedSize = Le32(counts + 4);
    if (!fits(offset + 8, nestedSize)) return fail("Could not read huge objects package file names.", stream);
    auto* nested = static_cast<char*>(Alloc(nestedSize));
    if (nested == nullptr || !StreamFromFile(stream, static_cast<uint32_t>(offset + 8), nestedSize, nested, true)) {
        return fail("Could not read huge objects package file names.", stream);
    }
    uint32_t at = 0;
    for (uint32_t k = 0; k < nestedCount; ++k) {
        // Each name is closed by its zero: for a.pk and b.pk the first search starts at 0 and ends
        // at 4, and at becomes 5. If nestedCount promises more names than the block holds, end
        // becomes null.
        const void* end = at < nestedSize ? std::memchr(nested + at, 0, nestedSize - at) : nullptr;
        // Filled only when end is set, so the strcmp below may run only after the null test. It
        // catches a file that names itself directly; a circle through a second file is ended by
        // the depth limit.
        char resolved[SND_C_PackageFileNameBytes];
        if (end != nullptr) SND_fn_vResolveFileName(nested + at, resolved, sizeof resolved);
        // A name without its terminator, a nesting too deep or a file that
        // names itself would read outside the block or never end.
        if (end == nullptr || depth + 1 >= SND_C_PackageMaxNesting || std::strcmp(resolved, fileName) == 0 ||
            !LoadPackageFile(resolved, objects, streamed, viaPublic, depth + 1)) {
            Free(nested);
            // A nested call that failed has shown its own error and emptied the shared lists
            // already; this call adds its message and closes its own stream, which stayed open
            // meanwhile.
            return fail("Could not load huge objects package.", stream);
        }
        at = static_cast<uint32_t>(static_cast<const char*>(end) - nested) + 1;
    }
    Free(nested);
    SND_fn_vDestroyStreamAsyncSnd(stream);
    return 1;
}
