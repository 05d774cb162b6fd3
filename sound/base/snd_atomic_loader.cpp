// The atomic object loader: an image (from next-load data or from the
// object's own file) becomes the record of its class. Images come from disc
// or from packages, so every size, offset and count is checked against the
// payload before anything is copied or bound.
#include <cstring>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_dataload.h"
#include "sound/base/snd_datadir.h"
#include "sound/base/snd_error.h"
#include "sound/base/snd_file.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_package.h"
#include "sound/base/snd_project.h"

namespace {

// Reports a rejected object with its id as eight hex digits, the same form its file name uses. An
// overlong reason is cut to the buffer.
void Refuse(uint32_t id, const char* why) {
    char text[160];
    SndVorn::StrFormat::snprintf(text, sizeof text, "%s: %08x", why, id);
    VuskExt::Error::SND_fn_vDisplayError(text, text);
}

uint32_t Be32(const uint8_t* p) { return SND_ulReadBe32(p); }

}  // namespace

// Built byte by byte, so it works at any alignment and on either byte order: 00 00 01 2C gives
// 300.
uint32_t SND_ulReadBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The word is an index and not a byte offset, and it is not range-checked; callers pass the
// SND_DISK_ constants.
uint32_t SND_ulReadDiskWord(const _tdstBlockResourceDisk& disk, uint32_t word) {
    return Be32(reinterpret_cast<const uint8_t*>(&disk.aulWords[word]));
}

// The point offset counts from the end of the fixed record. Null means there are no points, so
// callers need no separate test of the count.
const tdstRolloffPoint* SND_pGetRolloffPoints(const tdstRolloff* rolloff) {
    if (rolloff == nullptr || rolloff->ulPointCount == 0 || rolloff->ulPointOffset == SND_C_NoOffset) return nullptr;
    return reinterpret_cast<const tdstRolloffPoint*>(reinterpret_cast<const uint8_t*>(rolloff) + sizeof(tdstRolloff) +
                                                     rolloff->ulPointOffset);
}

int32_t SND_GetAtomicObjectFileName(uint32_t id, bool streamed, bool resolve, sndCString* out) {
    char name[SND_C_DirectoryBytes];
    // Outside package mode the name is the id itself: 0x12ab gives 000012ab.bao, or 000012ab.sbao
    // when streamed. The project object takes this way in every mode.
    if (id == SND_C_ProjectObjectId || SND_GetProjectLoadingModeInternal() != Vusk::SND_C_LoadingModePackage) {
        SndVorn::StrFormat::snprintf(name, sizeof name, streamed ? "%08x.sbao" : "%08x.bao", id);
    } else {
        const sndCString file = SND_GetStreamedPackageFileName(id);
        SND_fn_vStrncpy(name, file, sizeof name);
    }
    if (!resolve) {
        *out = name;
        return 1;
    }
    char resolved[255];
    SND_fn_vResolveFileName(name, resolved, sizeof resolved);
    *out = resolved;
    return 1;
}

void* VuskObjectFactory::LoadObject(uint32_t id, const void* image, uint32_t size, uint32_t* info) {
    void* object = nullptr;
    const int32_t result = VuskLoadObject(id, image, size, &object, info);
    // Folds all failures into null for the manager's hook, which has no use for the result code.
    return result >= 0 ? object : nullptr;
}

int32_t VuskObjectFactory::VuskLoadObject(uint32_t id, const void* image, uint32_t size, void** object,
                                          uint32_t* info) {
    // A null image means that the object must come from its own file; the size is then ignored.
    return image != nullptr ? LoadObjectFromMemory(id, image, size, object, info)
                            : LoadObjectFromFile(id, object, info);
}

// Reads the whole file into a temporary buffer and hands it to the memory path, so both sources
// pass the same checks. The file is closed on every way out.
int32_t VuskObjectFactory::LoadObjectFromFile(uint32_t id, void** object, uint32_t* info) {
    sndCString name;
    (void)SND_GetAtomicObjectFileName(id, false, true, &name);
    const SndFileHandle file = SND_fn_hOpenFileReadSnd(name);
    if (file == SND_C_InvalidFileHandle) return SND_C_ResultFail;
    const uint32_t size = SND_fn_ulGetFileSize(file);
    // An empty file still asks for one byte, so a null buffer can only mean that memory ran out.
    // The missing header is then refused by LoadObjectFromMemory.
    void* buffer = VuskExt::Memory::Alloc(size != 0 ? size : 1, 0, VuskExt::Memory::MEMORY_DEFAULT,
                                          VuskExt::Memory::ALLOCATOR_DEFAULT);
    if (buffer == nullptr) {
        SND_fn_vCloseFileSnd(file);
        return SND_C_ResultOutOfMemory;
    }
    if (SND_fn_ulReadFileSnd(file, size, buffer, nullptr) != size) {
        SND_fn_vCloseFileSnd(file);
        VuskExt::Memory::Free(buffer, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
        return SND_C_ResultFail;
    }
    SND_fn_vCloseFileSnd(file);
    const int32_t result = LoadObjectFromMemory(id, buffer, size, object, info);
    // The buffer can go whatever the result was, because the class loaders copy what they keep.
    VuskExt::Memory::Free(buffer, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    return result;
}

int32_t VuskObjectFactory::LoadObjectFromMemory(uint32_t id, const void* image, uint32_t size, void** object,
                                                uint32_t* info) {
    // This test has to come before the payload size is computed, as the subtraction would wrap for
    // an image shorter than its header.
    if (image == nullptr || size < SND_C_AtomicHeaderBytes) return SND_C_ResultInvalidArgument;
    const auto* bytes = static_cast<const uint8_t*>(image);
    AtomicObjectLoader loader{id,
                              bytes + SND_C_AtomicHeaderBytes,
                              size - SND_C_AtomicHeaderBytes,
                              object,
                              info,
                              Be32(bytes + SND_C_AtomicOffsetAllocation),
                              Be32(bytes + SND_C_AtomicOffsetClass)};
    return loader.LoadObject();
}

int32_t VuskObjectFactory::AtomicObjectLoader::LoadObject() {
    switch (ulClass) {
        case SND_C_ObjectClassEvent:
            return LoadEvent();
        case SND_C_ObjectClassResource:
            return LoadResource();
        case SND_C_ObjectClassSoundData:
            return LoadMemorySoundData();
        case SND_C_ObjectClassProject:
            return LoadProjectSettings();
        case SND_C_ObjectClassRolloff:
            return LoadRolloff();
        default:
            // Streamed data also ends here: it is read from its file during playback and never
            // becomes a record.
            Refuse(ulId, "atomic object of an unknown class");
            return SND_C_ResultFail;
    }
}

int32_t VuskObjectFactory::AtomicObjectLoader::LoadEvent() {
    if (ulPayloadSize < SND_C_EventRecordBytes) {
        Refuse(ulId, "event shorter than its record");
        return SND_C_ResultFail;
    }
    // Record and variable data stay in one block, so the array offset in the event remains valid
    // and a single free releases both.
    auto* event = static_cast<SND_tdstBlockEvent*>(MallocAtomic(ulPayloadSize, ulClass, pAllocationInfo, ulAllocationKind));
    *ppObject = event;
    if (event == nullptr) return SND_C_ResultOutOfMemory;
    std::memcpy(event, pPayload, ulPayloadSize);
    // Only the fixed record is converted here. What follows it depends on the kind, so its byte
    // order is dealt with separately.
    for (uint32_t& word : event->aulWords) word = Be32(reinterpret_cast<const uint8_t*>(&word));
    uint8_t* variable = reinterpret_cast<uint8_t*>(event) + SND_C_EventRecordBytes;
    const uint32_t variableSize = ulPayloadSize - SND_C_EventRecordBytes;
    // A multi-event's ids become this machine's words before the binder
    // reads them; the binder itself refuses an array outside the data.
    const uint32_t* w = event->aulWords;
    // The 64-bit sum keeps a huge count from wrapping past the test. With w[2] = 8 and w[3] = 3
    // the array ends at byte 20, which must lie within variableSize. An array that fails is left
    // unconverted for the binder to refuse.
    if (w[1] == 12 && w[3] != 0 && uint64_t{w[2]} + uint64_t{w[3]} * 4 <= variableSize) {
        for (uint32_t i = 0; i < w[3]; ++i) {
            uint8_t* p = variable + w[2] + 4 * i;
            const uint32_t id = Be32(p);
            std::memcpy(p, &id, 4);
        }
    }
    // From here on the unload and the dependency walks read the event's references as manager
    // indices, no longer as ids.
    if (!SND_fn_bInitBinEvent(event, variable, variableSize)) {
        Refuse(ulId, "event of an unknown kind or with its array outside its data");
        FreeAtomic(event, *pAllocationInfo);
        *ppObject = nullptr;
        return SND_C_ResultFail;
    }
    return SND_C_ResultOk;
}

int32_t VuskObjectFactory::AtomicObjectLoader::LoadResource() {
    if (ulPayloadSize < SND_C_ResourceDiskBytes) {
        Refuse(ulId, "resource shorter than its disk record");
        return SND_C_ResultFail;
    }
    const uint32_t dataBytes = ulPayloadSize - SND_C_ResourceDiskBytes;
    auto* mem = static_cast<_tdstBlockResourceMem*>(
        MallocAtomic(sizeof(_tdstBlockResourceMem) + dataBytes, ulClass, pAllocationInfo, ulAllocationKind));
    *ppObject = mem;
    if (mem == nullptr) return SND_C_ResultOutOfMemory;
    // Zeroing makes every reference a null one, so fields a kind's loader leaves alone, such as
    // the head of a sample without one, can be released or walked without harm.
    std::memset(mem, 0, sizeof *mem);
    // Has to be set before the kind's loader runs, since that loader checks its tables and markers
    // against it.
    mem->ulDataBytes = dataBytes;
    std::memcpy(mem->Data(), pPayload + SND_C_ResourceDiskBytes, dataBytes);
    _tdstBlockResourceDisk disk;
    std::memcpy(&disk, pPayload, sizeof disk);
    // On refusal the block is freed directly and no references are given back, so a kind's loader
    // must hold none when it returns false.
    if (!SND_fn_bLoadResBinarySnd(&disk, mem, nullptr, mem->Data())) {
        Refuse(ulId, "resource refused by its kind's loader");
        FreeAtomic(mem, *pAllocationInfo);
        *ppObject = nullptr;
        return SND_C_ResultFail;
    }
    return SND_C_ResultOk;
}

int32_t VuskObjectFactory::AtomicObjectLoader::LoadRolloff() {
    if (ulPayloadSize < sizeof(tdstRolloff)) {
        Refuse(ulId, "roll-off shorter than its record");
        return SND_C_ResultFail;
    }
    const uint32_t offset = Be32(pPayload);
    const uint32_t count = Be32(pPayload + 4);
    const uint32_t room = ulPayloadSize - sizeof(tdstRolloff);
    // Checked before anything is allocated, so a refusal has nothing to free. An offset without
    // points is not looked at.
    if (count != 0 && uint64_t{offset} + uint64_t{count} * sizeof(tdstRolloffPoint) > room) {
        Refuse(ulId, "roll-off points outside the payload");
        return SND_C_ResultFail;
    }
    auto* rolloff = static_cast<tdstRolloff*>(MallocAtomic(ulPayloadSize, ulClass, pAllocationInfo, ulAllocationKind));
    *ppObject = rolloff;
    if (rolloff == nullptr) return SND_C_ResultOutOfMemory;
    std::memcpy(rolloff, pPayload, ulPayloadSize);
    rolloff->ulPointCount = count;
    // Without points the offset from disk is replaced, so a stray value is never followed.
    rolloff->ulPointOffset = count != 0 ? offset : SND_C_NoOffset;
    if (count != 0) {
        auto* points = reinterpret_cast<uint8_t*>(rolloff) + sizeof(tdstRolloff) + offset;
        // A point is two words, so 3 points take 6 conversions. The range check above also keeps
        // count * 2 from overflowing.
        for (uint32_t i = 0; i < count * 2; ++i) {
            const uint32_t word = Be32(points + 4 * i);
            std::memcpy(points + 4 * i, &word, 4);
        }
    }
    return SND_C_ResultOk;
}

int32_t VuskObjectFactory::AtomicObjectLoader::LoadMemorySoundData() {
    // A zero-byte payload still gets a block of its own, so that the object
    // is told apart from "not loaded".
    void* data = MallocAtomic(ulPayloadSize != 0 ? ulPayloadSize : 1, SND_C_ObjectClassSoundData, pAllocationInfo,
                              ulAllocationKind);
    *ppObject = data;
    if (data == nullptr) return SND_C_ResultOutOfMemory;
    // The bytes are copied as they are, with no change of byte order.
    std::memcpy(data, pPayload, ulPayloadSize);
    return SND_C_ResultOk;
}

int32_t VuskObjectFactory::AtomicObjectLoader::LoadProjectSettings() {
    // The project reader checks the description, its data-block offset and
    // its tables against the payload; its record lives in the default sound
    // memory whatever the header's allocation kind says.
    if (ulAllocationKind != SND_C_AllocationSecondary && ulAllocationKind != SND_C_AllocationDefault) {
        // The same result the other classes give for such a kind, where MallocAtomic returns null.
        return SND_C_ResultOutOfMemory;
    }
    uint32_t info = 0;
    // The reader supplies its own info word, which replaces MallocAtomic's here. UnloadObject
    // takes the class from it and so returns the record through SND_vFreeProjectRecord.
    void* record = SND_pLoadProjectRecord(pPayload, ulPayloadSize, &info);
    *ppObject = record;
    *pAllocationInfo = info;
    return record != nullptr ? SND_C_ResultOk : SND_C_ResultFail;
}
