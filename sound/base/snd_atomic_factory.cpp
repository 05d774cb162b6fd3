// The atomic object factory: the memory of every atomic object, its unload
// (the references it holds given back, what plays it stopped), the soft
// reload, the reference getters, the dependency walks and the reload of
// localised resources after a language change. Handle and reference
// operations take the data lock themselves.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_dataload.h"
#include "sound/base/snd_file.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_project.h"

using Vusk::Private::ObjectInfoHandle;
using Vusk::Private::ObjManager;
using Vusk::Private::UnionFriendlyObjectHandle;

namespace {

// LoadKind is indexed by the resource kind read from disk, so a loader's position in the list is
// its kind: slot 1 loads samples and slot 8 silences. A null slot makes SND_fn_bLoadResBinarySnd
// refuse that kind until a loader is put there. The three hooks behind the array are optional and
// are tested for null before each use.
constexpr SND_tdstResourceLoaders kEngineLoaders = {
    {nullptr, &SND_fn_bLoadSampleResource, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     &SND_fn_bLoadSilenceResource, nullptr},
    nullptr,
    nullptr,
    nullptr};

}  // namespace

// The live table which loading and unloading consult. It starts as a copy of the constant one, so
// replacing an entry here leaves the engine's defaults intact for a later restore.
SND_tdstResourceLoaders SND_g_ResourceLoaders = kEngineLoaders;

// Puts back the per-kind loaders only; the stop and unload hooks keep whatever was installed.
void SND_fn_vRestoreEngineResourceLoaders() {
    std::copy(std::begin(kEngineLoaders.LoadKind), std::end(kEngineLoaders.LoadKind),
              std::begin(SND_g_ResourceLoaders.LoadKind));
}

namespace {

// The low two bits of an object's info word tell who owns its memory, while the class is read from
// the same word through SND_C_ObjectClassMask. 3 means secondary memory and 1 means that unloading
// leaves the object alone; other values are freed to the default memory.
constexpr uint32_t kOwnerMask = 3;
constexpr uint32_t kOwnerSecondary = 3;
constexpr uint32_t kOwnerNone = 1;

// Tells the installed hook that whatever plays this object must stop; restart is true when a
// reloaded copy takes the object's place. It must be called without the data lock, as the hook may
// need the tool lock first.
void StopOnAtomicUnload(uint32_t id, uint32_t objectClass, bool restart) {
    if (SND_g_ResourceLoaders.StopOnAtomicUnload != nullptr) {
        SND_g_ResourceLoaders.StopOnAtomicUnload(id, objectClass, restart);
    }
}

// Turns an object id into the manager's internal index, the form in which records keep their
// references. The null id gives index 0, the null reference. With takeCount set the caller owns
// one count and must give it back through ReleaseRef; without it the index keeps nothing alive.
uint32_t TakeIndex(uint32_t id, bool takeCount) {
    if (id == SND_C_NullObjectId) return 0;
    const ObjectInfoHandle handle = ObjManager()->GetObjectHandle(id);
    if (takeCount) handle.IncRefCount();
    return handle.GetInternalIndex();
}

template <class T>
void ReleaseRef(UnionFriendlyObjectHandle<T>& ref) {
    ref.ReleaseRef();
    // Clearing the index makes the field a null reference, so code that sees the record
    // afterwards, such as the unload hooks, cannot follow an index whose count is already gone.
    ref.m_ulIndex = 0;
}

// The elements of a container kind, or null when it has none; each begins
// with its resource reference.
uint8_t* Elements(_tdstBlockResourceMem* mem) {
    const SND_tdstElementsMem& e = mem->stElements;
    if (e.ulElementCount == 0 || e.ulElementOffset == SND_C_NoOffset) return nullptr;
    return mem->Data() + e.ulElementOffset;
}
// A stride of zero stands for elements that are nothing but their 4-byte reference. A larger
// stride steps over the further fields of each element: with stride 12, element 2 begins at byte
// 24.
uint32_t Stride(const _tdstBlockResourceMem* mem) {
    return mem->stElements.ulElementStride != 0 ? mem->stElements.ulElementStride : 4;
}
uint32_t ElementReference(const uint8_t* elements, uint32_t stride, uint32_t i) {
    uint32_t index;
    // Copied bytewise because the offset and stride come from data and need not leave the element
    // aligned for a direct read.
    std::memcpy(&index, elements + size_t{stride} * i, 4);
    return index;
}

bool IsContainer(uint32_t kind) {
    return kind == SND_RESOURCE_SEQUENCE || kind == SND_RESOURCE_SWITCH || kind == SND_RESOURCE_RANDOM ||
           kind == SND_RESOURCE_THEME || kind == SND_RESOURCE_MULTILAYER;
}

// Gives back the counts an event holds. The event's kind in word 1 decides which words are
// references, so this switch, WalkEvent and the binder must agree on the layout: a reference
// missing here would keep its target counted for good, and a plain value listed here would release
// an unrelated object.
void ReleaseEventReferences(SND_tdstBlockEvent* event) {
    uint32_t* w = event->aulWords;
    // Takes a byte offset into the record, so release(28) works on word 7. The handle type is
    // nominal: the same lambda gives back events, resources and roll-offs, since the index alone
    // names the object.
    auto release = [&](uint32_t byte) {
        UnionFriendlyObjectHandle<SND_tdstBlockEvent>::FromIndex(w[byte / 4]).ReleaseRef();
        w[byte / 4] = 0;
    };
    switch (w[1]) {
        case 1:
            release(8);
            release(28);
            break;
        case 2:
            release(8);
            break;
        case 4:
            release(12);
            release(8);
            break;
        case 5:
        case 6:
        case 7:
        case 9:
            release(8);
            release(24);
            break;
        case 11:
            release(16);
            break;
        // The references of this kind lie behind the fixed record: w[2] is the byte offset of the
        // array from the record's end and w[3] its number of entries. With w[2] = 8, entry 3 is
        // found 8 + 12 = 20 bytes past the record.
        case 12: {
            if (w[2] == SND_C_EventNoArray) break;
            uint8_t* ids = reinterpret_cast<uint8_t*>(event) + SND_C_EventRecordBytes + w[2];
            for (uint32_t i = 0; i < w[3]; ++i) {
                uint32_t index;
                std::memcpy(&index, ids + 4 * i, 4);
                UnionFriendlyObjectHandle<SND_tdstBlockEvent>::FromIndex(index).ReleaseRef();
                index = 0;
                std::memcpy(ids + 4 * i, &index, 4);
            }
            break;
        }
        default:
            break;
    }
}

// Gives back the counts a resource took when it was loaded and zeroes each reference on the way.
// Kinds not named here have no references to release.
void ReleaseResourceReferences(_tdstBlockResourceMem* mem) {
    if (mem->ulKind == SND_RESOURCE_SAMPLE) {
        ReleaseRef(mem->stSample.hData);
        ReleaseRef(mem->stSample.hHead);
    } else if (mem->ulKind == SND_RESOURCE_MULTITRACK) {
        ReleaseRef(mem->stMultiTrack.hData);
        ReleaseRef(mem->stMultiTrack.hHead);
        auto* tracks = const_cast<_tdstMultiTrackElement*>(mem->GetTracks());
        // Each track holds a roll-off of its own, besides the sound data that all tracks share.
        for (uint32_t i = 0; i < mem->stMultiTrack.GetNbTracks(); ++i) {
            UnionFriendlyObjectHandle<tdstRolloff>::FromIndex(tracks[i].ulRolloff).ReleaseRef();
            tracks[i].ulRolloff = 0;
        }
    } else if (IsContainer(mem->ulKind)) {
        uint8_t* elements = Elements(mem);
        const uint32_t stride = Stride(mem);
        for (uint32_t i = 0; elements != nullptr && i < mem->stElements.ulElementCount; ++i) {
            UnionFriendlyObjectHandle<_tdstBlockResourceMem>::FromIndex(ElementReference(elements, stride, i)).ReleaseRef();
            // Only the leading reference is cleared; the other fields of the element stay as they
            // were.
            std::memset(elements + size_t{stride} * i, 0, 4);
        }
        // A theme keeps one more resource outside its element list, and WalkResource checks it
        // likewise.
        if (mem->ulKind == SND_RESOURCE_THEME) ReleaseRef(mem->stElements.hExtra);
    }
}

}  // namespace

// --- references -------------------------------------------------------------------
namespace Vusk::Private {

UnionFriendlyObjectHandle<SND_tdstBlockEvent> SND_GetEventReference(uint32_t id) {
    return UnionFriendlyObjectHandle<SND_tdstBlockEvent>::FromIndex(TakeIndex(id, true));
}
UnionFriendlyObjectHandle<_tdstBlockResourceMem> SND_GetResourceReference(uint32_t id) {
    return UnionFriendlyObjectHandle<_tdstBlockResourceMem>::FromIndex(TakeIndex(id, true));
}
UnionFriendlyObjectHandle<tdstRolloff> SND_GetRolloffReference(uint32_t id) {
    return UnionFriendlyObjectHandle<tdstRolloff>::FromIndex(TakeIndex(id, true));
}
// Unlike the getters above, this one lets the caller look up the index without taking a count;
// such a reference must not be released later.
UnionFriendlyObjectHandle<SndData> SND_GetSndDataReference(uint32_t id, bool takeCount) {
    return UnionFriendlyObjectHandle<SndData>::FromIndex(TakeIndex(id, takeCount));
}

}  // namespace Vusk::Private

// --- the engine's own resource kinds -----------------------------------------------
bool SND_fn_bLoadResBinarySnd(_tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char* fileName,
                              uint8_t* data) {
    // Dispatches to the loader of the kind named in the disk record. The range is tested before
    // the table is indexed, and a kind out of range or without a loader fails, upon which
    // LoadResource frees the block.
    const uint32_t kind = SND_ulReadDiskWord(*disk, SND_DISK_KIND);
    mem->ulKind = kind;
    if (kind == 0 || kind > SND_RESOURCE_SYNTHESIS || SND_g_ResourceLoaders.LoadKind[kind] == nullptr) return false;
    return SND_g_ResourceLoaders.LoadKind[kind](disk, mem, fileName, data);
}

// Decodes the words every kind shares. The disk record stays in big-endian order and is converted
// word by word as it is read, so the loaders never see a half-converted record.
void SND_fn_vLoadCommonResourceWords(const _tdstBlockResourceDisk& disk, _tdstBlockResourceMem* mem) {
    mem->ulId = SND_ulReadDiskWord(disk, SND_DISK_ID);
    mem->ulKind = SND_ulReadDiskWord(disk, SND_DISK_KIND);
    mem->lVolume = static_cast<int32_t>(SND_ulReadDiskWord(disk, SND_DISK_VOLUME));
    mem->ulFurther = SND_ulReadDiskWord(disk, SND_DISK_FURTHER);
    mem->ulLocalised = SND_ulReadDiskWord(disk, SND_DISK_LOCALISED) != 0 ? 1 : 0;
}

// Fills a sample from its disk record, refusing bad data before any reference is taken. That order
// matters: on failure LoadResource frees the block without giving references back, so a count
// taken earlier would be lost.
bool SND_fn_bLoadSampleResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem,
                                const char* /*fileName*/, uint8_t* /*data*/) {
    SND_fn_vLoadCommonResourceWords(*disk, mem);
    SND_tdstSampleMem& s = mem->stSample;
    auto word = [&](uint32_t w) { return SND_ulReadDiskWord(*disk, w); };
    s.ulIdentity = word(SND_DISK_IDENTITY);
    s.ulLoop = word(SND_DISK_LOOP) != 0;
    s.ulStreamed = word(SND_DISK_STREAMED) != 0;
    s.ulSoftware = word(SND_DISK_SOFTWARE) != 0;
    s.ulStereoPan = word(SND_DISK_STEREO_PAN);
    s.ulSpeaker = word(SND_DISK_SPEAKER);
    s.ulSend = word(SND_DISK_SEND);
    s.ulChannels = word(SND_DISK_CHANNELS);
    s.ulSampleRate = word(SND_DISK_SAMPLE_RATE);
    s.ulZip = word(SND_DISK_ZIP);
    s.ulDataRate = word(SND_DISK_DATA_RATE);
    s.ulFirstSamples = word(SND_DISK_FIRST_SAMPLES);
    s.ulFirstBytes = word(SND_DISK_FIRST_BYTES);
    s.ulLoopSamples = word(SND_DISK_LOOP_SAMPLES);
    s.ulLoopBytes = word(SND_DISK_LOOP_BYTES);
    // A head is the part of a streamed sound kept in memory, so the flag is dropped for a sample
    // that is not streamed. Later code may thus test ulHead alone.
    s.ulHead = s.ulStreamed != 0 && word(SND_DISK_HEAD) != 0;
    s.ulHeadBytes = word(SND_DISK_HEAD_BYTES);
    s.ulTotalBytes = word(SND_DISK_TOTAL_BYTES);
    s.ulMarkerCount = word(SND_DISK_MARKER_COUNT);
    s.ulMarkerOffset = word(SND_DISK_MARKER_OFFSET);
    s.ulNotify = word(SND_DISK_NOTIFY) != 0 ? 1 : 0;
    s.ulNotifyValue = word(SND_DISK_NOTIFY_VALUE);
    // Stays at this value for software samples; only the hardware branch below gives it a real
    // offset.
    s.ulAdpcmOffset = SND_C_NoOffset;
    // Mono or stereo with a non-zero rate is all that passes.
    if (s.ulChannels == 0 || s.ulChannels > 2 || s.ulSampleRate == 0) return false;
    if (!SND_fn_bLoadWaveMarkerList(s.ulMarkerCount, s.ulMarkerOffset, mem)) return false;
    if (s.ulSoftware == 0) {
        // A hardware sample plays the console's ADPCM; its channel records
        // lie in the resource's data, one after another.
        const uint32_t offset = word(SND_DISK_TABLE_OFFSET);
        // The sum is made in 64 bits, as a large offset from disk could wrap in 32 and pass. A
        // stereo sample needs room for two records from the offset on, a mono one for a single
        // record.
        if (uint64_t{offset} + uint64_t{s.ulChannels} * SND_C_ConsoleAdpcmRecordBytes > mem->ulDataBytes) return false;
        s.ulZip = SND_ZIP_CONSOLE_ADPCM;
        s.ulAdpcmOffset = offset;
    }
    const uint32_t dataId = word(SND_DISK_DATA_ID);
    s.hData = Vusk::Private::SND_GetSndDataReference(dataId, true);
    // Head and full data go by the same id, but each field takes its own count because the unload
    // releases both.
    if (s.ulHead != 0) s.hHead = Vusk::Private::SND_GetSndDataReference(dataId, true);
    return true;
}

// Checks the markers and converts them in place to this machine's byte order. Each is 8 bytes, a
// name offset and then a time, so 3 markers at offset 20 need ulDataBytes to be at least 44. No
// markers is a success whatever the offset says. It must run once per loaded block, since a second
// pass would read converted words as big-endian ones.
bool SND_fn_bLoadWaveMarkerList(uint32_t count, uint32_t offset, _tdstBlockResourceMem* mem) {
    if (count == 0) return true;
    if (offset % 4 != 0 || uint64_t{offset} + uint64_t{count} * sizeof(_tdstWaveMarker) > mem->ulDataBytes)
        return false;
    uint8_t* list = mem->Data() + offset;
    // First pass, reading only: every name must start inside the data and meet its terminating
    // zero there, so that it can later be used as a C string without running past the block.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t name = SND_ulReadBe32(list + 8 * i);
        if (name >= mem->ulDataBytes ||
            std::memchr(mem->Data() + name, 0, mem->ulDataBytes - name) == nullptr)
            return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        _tdstWaveMarker marker{SND_ulReadBe32(list + 8 * i), 0.0f};
        const uint32_t time = SND_ulReadBe32(list + 8 * i + 4);
        // The time is stored as the bits of a float. They are put in order as an integer first and
        // then copied, not converted, into the float.
        std::memcpy(&marker.fTime, &time, sizeof time);
        std::memcpy(list + 8 * i, &marker, sizeof marker);
    }
    return true;
}

// Gives a view of the markers and copies nothing: both pointers lead into the resource's own block
// and hold only while it stays loaded. Marker names are offsets from pData. A kind without
// markers, or a count of zero, gives the default list.
_tdstWaveMarkerList SND_fn_stGetWaveMarkerList(const _tdstBlockResourceMem& resource) {
    _tdstWaveMarkerList list;
    uint32_t count = 0, offset = SND_C_NoOffset;
    if (resource.ulKind == SND_RESOURCE_SAMPLE) {
        count = resource.stSample.ulMarkerCount;
        offset = resource.stSample.ulMarkerOffset;
    } else if (resource.ulKind == SND_RESOURCE_MULTITRACK) {
        count = resource.stMultiTrack.ulMarkerCount;
        offset = resource.stMultiTrack.ulMarkerOffset;
    }
    if (count == 0) return list;
    list.pMarkers = reinterpret_cast<const _tdstWaveMarker*>(resource.Data() + offset);
    list.ulCount = count;
    list.pData = resource.Data();
    return list;
}

bool SND_fn_bLoadSilenceResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem,
                                 const char* /*fileName*/, uint8_t* /*data*/) {
    SND_fn_vLoadCommonResourceWords(*disk, mem);
    const uint32_t bits = SND_ulReadDiskWord(*disk, SND_DISK_SILENCE_LENGTH);
    // The length is a float on disk, so its bits are copied; an assignment would convert the
    // integer's value instead.
    std::memcpy(&mem->stSilence.fLength, &bits, sizeof bits);
    return true;
}

// --- memory, unload and soft reload ------------------------------------------------
void* VuskObjectFactory::MallocAtomic(uint32_t size, uint32_t objectClass, uint32_t* info, uint32_t kind) {
    *info = objectClass;
    // The info word is written before the memory is asked for, and the owner bits added here are
    // what later lead FreeAtomic back to the same memory.
    if (kind == SND_C_AllocationSecondary) {
        *info = objectClass | kOwnerSecondary;
        return VuskExt::Memory::Alloc(size, 4, VuskExt::Memory::MEMORY_MEM2, VuskExt::Memory::ALLOCATOR_DEFAULT);
    }
    // The default memory needs no owner bits. A kind that is neither of the two gives null, which
    // the class loaders report as out of memory.
    if (kind == SND_C_AllocationDefault) {
        return VuskExt::Memory::Alloc(size, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    }
    return nullptr;
}

// Must get the info word MallocAtomic wrote for this object: alignment and memory have to match
// the allocation, and the owner bits are the only record of which pair was used.
void VuskObjectFactory::FreeAtomic(void* object, uint32_t info) {
    if ((info & kOwnerMask) == kOwnerSecondary) {
        VuskExt::Memory::Free(object, 4, VuskExt::Memory::MEMORY_MEM2, VuskExt::Memory::ALLOCATOR_DEFAULT);
    } else {
        VuskExt::Memory::Free(object, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    }
}

// Takes an object out of memory in a fixed order: what plays it is stopped, its references are
// given back, the class's hook is told, and the block is freed last. Stopping comes first because
// a playing voice may still read the block.
void VuskObjectFactory::UnloadObject(uint32_t id, void* object, uint32_t info, ObjectManagerUnloadType type) {
    if ((info & kOwnerMask) == kOwnerNone) return;
    const uint32_t objectClass = info & SND_C_ObjectClassMask;
    // An ordinary unload stops for good and a replaced copy asks for a restart; other unload types
    // stop nothing.
    if (type == OBJECT_UNLOAD_ORDINARY) StopOnAtomicUnload(id, objectClass, false);
    if (type == OBJECT_UNLOAD_REPLACED_COPY) StopOnAtomicUnload(id, objectClass, true);
    // An entry without memory still had its players stopped above, but has nothing to release or
    // free.
    if (object == nullptr) return;
    switch (objectClass) {
        case SND_C_ObjectClassEvent:
            ReleaseEventReferences(static_cast<SND_tdstBlockEvent*>(object));
            break;
        case SND_C_ObjectClassResource:
            ReleaseResourceReferences(static_cast<_tdstBlockResourceMem*>(object));
            // The hook runs after the references were zeroed, so it can free what it attached to
            // the resource but cannot find its sound data through it.
            if (SND_g_ResourceLoaders.UnloadResource != nullptr) {
                SND_g_ResourceLoaders.UnloadResource(static_cast<_tdstBlockResourceMem*>(object));
            }
            break;
        case SND_C_ObjectClassSoundData:
            if (SND_g_ResourceLoaders.UnloadSndData != nullptr) {
                SND_g_ResourceLoaders.UnloadSndData(static_cast<SndData*>(object));
            }
            break;
        case SND_C_ObjectClassProject:
            // The project record was made by the project reader and not by MallocAtomic, so it
            // goes back there and must not reach FreeAtomic.
            SND_vFreeProjectRecord(object);
            return;
        case SND_C_ObjectClassRolloff:
            break;
        default:
            return;  // registered by its owner, not made here
    }
    FreeAtomic(object, info);
}

// Tries to take over a fresh copy's values in the object already in memory, so that pointers to it
// stay good and playback need not stop. Any result other than SND_C_ResultOk leaves the current
// object untouched.
int32_t VuskObjectFactory::SoftReloadObject(uint32_t /*id*/, void* current, void* fresh, uint32_t freshInfo) {
    switch (freshInfo & SND_C_ObjectClassMask) {
        case SND_C_ObjectClassEvent: {
            auto* a = static_cast<SND_tdstBlockEvent*>(current);
            const auto* b = static_cast<const SND_tdstBlockEvent*>(fresh);
            // The kind must be the same, as it decides what the other words mean. No range is
            // passed as free to differ.
            if (a->aulWords[1] != b->aulWords[1] || !IsSoftReloadPossible(a, b, SND_C_EventRecordBytes, nullptr, 0)) {
                return SND_C_ResultFail;
            }
            std::memcpy(a, b, SND_C_EventRecordBytes);
            return SND_C_ResultOk;
        }
        case SND_C_ObjectClassResource: {
            auto* a = static_cast<_tdstBlockResourceMem*>(current);
            const auto* b = static_cast<const _tdstBlockResourceMem*>(fresh);
            // Only the resource volume (the third word) may differ.
            const _SND_tdstValidDataAddress volume{8, 12};
            // The data sizes are compared first because the record's offsets point into the data
            // behind it. Once the test passes, the copy below can change only the volume.
            if (a->ulKind != b->ulKind || a->ulDataBytes != b->ulDataBytes ||
                !IsSoftReloadPossible(a, b, sizeof(_tdstBlockResourceMem), &volume, 1)) {
                return SND_C_ResultFail;
            }
            std::memcpy(a, b, sizeof(_tdstBlockResourceMem));
            return SND_C_ResultOk;
        }
        case SND_C_ObjectClassRolloff:
            // Negative as an int32_t, so HookSoftReload reports it as a refusal.
            return static_cast<int32_t>(0x80004001u);
        default:
            return SND_C_ResultFail;
    }
}

namespace {

void* HookLoad(uint32_t id, const void* data, uint32_t size, uint32_t* userData) {
    return VuskObjectFactory::LoadObject(id, data, size, userData);
}
void HookUnload(uint32_t id, void* record, uint32_t userData, ObjectManagerUnloadType type) {
    VuskObjectFactory::UnloadObject(id, record, userData, type);
}
// The class is judged from the fresh copy's user data. The const is cast away only to fit the
// signature; SoftReloadObject reads the fresh copy and writes the current one.
bool HookSoftReload(uint32_t id, void* current, uint32_t /*currentUserData*/, const void* fresh, uint32_t freshUserData) {
    return VuskObjectFactory::SoftReloadObject(id, current, const_cast<void*>(fresh), freshUserData) == SND_C_ResultOk;
}

}  // namespace

// What the object manager calls back for atomic objects. The user data it hands to these functions
// is the info word of MallocAtomic, with class and owner bits together.
const VuskObjectLoaderHooks SND_C_AtomicObjectLoader = {&HookLoad, &HookUnload, &HookSoftReload,
                                                         &SND_VerifyAtomicDependencies,
                                                         &VuskObjectFactory::LoadDependencies};

// --- dependency walks ---------------------------------------------------------------
namespace {

// The two walks differ only at streamed samples: Load looks at the head in memory, while Verify
// can also ask for the stream's file.
enum class Visit { Load, Verify };

// Objects name each other by data, so a walk may meet an object again, or
// itself: each object is walked once per walk and its answer kept (an
// object met again while it is still being walked answers yes; its own walk
// decides), and a chain deeper than kMaxDepth is refused.
class DependencyWalk {
public:
    DependencyWalk(Visit visit, bool checkStreams) : m_eVisit(visit), m_bCheckStreams(checkStreams) {}

    bool Event(uint32_t index, uint32_t depth) { return Walk(index, depth, true); }
    bool Resource(uint32_t index, uint32_t depth) { return Walk(index, depth, false); }

private:
    // The root has depth 0, so an object at depth 64 is still walked and one at 65 is refused.
    // This bounds the stack a long chain of references can use.
    static constexpr uint32_t kMaxDepth = 64;
    enum State : uint8_t { WALKING = 1, PASSED = 2, FAILED = 3 };

    // One reference: a null reference passes. The loading walk would
    // prefetch first, which loads nothing under this manager's policy, so
    // both walks check the same way.
    static bool Check(uint32_t index) { return index == 0 || Vusk::Private::ObjectIndexView{index}.IsLoaded(); }

    // Events and resources share one set of states, as both are indexed in the same table. If A
    // names B and B names A, B finds A still WALKING and passes, and A then passes or fails on its
    // own checks.
    bool Walk(uint32_t index, uint32_t depth, bool event) {
        if (index == 0) return true;
        auto known = m_States.Find(index);
        if (known != m_States.end()) return known->second != FAILED;
        // An object refused for its depth is not entered in the map, so a shorter path may still
        // walk it. A failed insertion also refuses, since without its mark a cycle would not be
        // noticed.
        if (depth > kMaxDepth || !m_States.Insert(index, WALKING).second) return false;
        const bool passed = event ? WalkEvent(index, depth) : WalkResource(index, depth);
        // Looked up afresh, because the nested walks have inserted into the same map since the
        // mark was made.
        m_States.Find(index)->second = passed ? PASSED : FAILED;
        return passed;
    }

    // Answers yes without touching the disc when the caller did not ask for stream checks.
    bool StreamExists(uint32_t id) const {
        if (!m_bCheckStreams) return true;
        sndCString name;
        (void)SND_GetAtomicObjectFileName(id, true, true, &name);
        return SND_fn_bTestFileExistSnd(name);
    }

    // A sample in memory needs its data loaded. For a streamed one the loading walk needs just the
    // head, if it has one, and the verifying walk also needs the file.
    bool WalkSample(const SND_tdstSampleMem& s) const {
        if (s.ulStreamed == 0) return Check(s.hData.m_ulIndex);
        if (m_eVisit == Visit::Load) return s.ulHead == 0 || Check(s.hHead.m_ulIndex);
        bool ok = true;
        // A head as long as the whole sound makes the file unnecessary: with 4096 head bytes of
        // 4096 the file is not looked for, with 4096 of 90000 it is.
        if (s.ulHead == 0 || s.ulHeadBytes != s.ulTotalBytes) ok = StreamExists(s.hData.GetObjectId());
        if (s.ulHead != 0) ok = Check(s.hHead.m_ulIndex) && ok;
        return ok;
    }

    bool WalkResource(uint32_t index, uint32_t depth) {
        // Nested walks take this lock again while the outer ones still hold it, so it has to allow
        // repeated locking by one thread. Holding it keeps the record in place while its elements
        // are read.
        VuskDataAutoLock lock;
        auto* mem = static_cast<_tdstBlockResourceMem*>(Vusk::Private::ObjectIndexView{index}.GetObjectInternal());
        if (mem == nullptr) return false;
        if (mem->ulKind == SND_RESOURCE_SAMPLE) return WalkSample(mem->stSample);
        if (mem->ulKind == SND_RESOURCE_MULTITRACK) {
            const SND_tdstMultiTrackMem& m = mem->stMultiTrack;
            // A multi-track streams under the same rules as a sample, so the fields WalkSample
            // reads are copied into a temporary one; the rest stay zero.
            SND_tdstSampleMem s{};
            s.ulStreamed = m.ulStreamed;
            s.ulHead = m.ulHead;
            s.ulHeadBytes = m.ulHeadBytes;
            s.ulTotalBytes = m.ulTotalBytes;
            s.hData = m.hData;
            s.hHead = m.hHead;
            return WalkSample(s);
        }
        // A switch passes without a look at its elements, and so does a kind that is no container.
        if (mem->ulKind == SND_RESOURCE_SWITCH || !IsContainer(mem->ulKind)) return true;
        bool ok = true;
        const uint8_t* elements = Elements(mem);
        const uint32_t stride = Stride(mem);
        for (uint32_t i = 0; elements != nullptr && i < mem->stElements.ulElementCount; ++i) {
            const uint32_t element = ElementReference(elements, stride, i);
            // With ok on the right, a failed element does not end the loop and the remaining ones
            // are still walked. An element that is not loaded is not entered.
            ok = (Check(element) && Resource(element, depth + 1)) && ok;
        }
        if (mem->ulKind == SND_RESOURCE_THEME && mem->stElements.hExtra) {
            const uint32_t extra = mem->stElements.hExtra.m_ulIndex;
            ok = (Check(extra) && Resource(extra, depth + 1)) && ok;
        }
        return ok;
    }

    bool WalkEvent(uint32_t index, uint32_t depth) {
        VuskDataAutoLock lock;
        auto* event = static_cast<SND_tdstBlockEvent*>(Vusk::Private::ObjectIndexView{index}.GetObjectInternal());
        if (event == nullptr) return false;
        const uint32_t* w = event->aulWords;
        // Arguments are byte offsets, as in ReleaseEventReferences. Resource and roll-off must
        // both be loaded before the resource's own dependencies are walked.
        auto play = [&](uint32_t resource, uint32_t rolloff) {
            return Check(w[resource / 4]) && Check(w[rolloff / 4]) && Resource(w[resource / 4], depth + 1);
        };
        auto child = [&](uint32_t other) { return Check(other) && Event(other, depth + 1); };
        switch (w[1]) {
            case 1:
                return play(8, 28);
            case 5:
            case 6:
            case 7:
            case 9:
                return play(8, 24);
            case 2:
                return child(w[2]);
            case 3:
            case 8:
            case 10:
            case 11:
                return true;
            case 4:
                // The first of the two events is optional. If it is there and fails, the second is
                // not walked.
                if (w[2] != 0 && !child(w[2])) return false;
                return child(w[3]);
            case 12: {
                if (w[2] == SND_C_EventNoArray) return true;
                const uint8_t* ids = reinterpret_cast<const uint8_t*>(event) + SND_C_EventRecordBytes + w[2];
                bool ok = true;
                for (uint32_t i = 0; i < w[3]; ++i) {
                    uint32_t other;
                    std::memcpy(&other, ids + 4 * i, 4);
                    ok = child(other) && ok;
                }
                return ok;
            }
            default:
                // An unknown kind fails, since nothing can be said about what it needs.
                return false;
        }
    }

    Visit m_eVisit;
    bool m_bCheckStreams;
    SndVorn::SacMap<uint32_t, uint8_t> m_States;
};

// Starts a walk with an empty set of states, so no answer outlives the call. An object that is not
// in memory fails at once; classes that refer to nothing else pass without a walk.
bool RecurseDependencies(Visit visit, uint32_t id, bool checkStreams) {
    const ObjectInfoHandle handle = ObjManager()->GetObjectHandleNoCreate(id);
    if (!handle || handle.GetObjectInternal() == nullptr) return false;
    DependencyWalk walk(visit, checkStreams);
    switch (handle.GetUserData() & SND_C_ObjectClassMask) {
        case SND_C_ObjectClassEvent:
            return walk.Event(handle.GetInternalIndex(), 0);
        case SND_C_ObjectClassResource:
            return walk.Resource(handle.GetInternalIndex(), 0);
        case SND_C_ObjectClassSoundData:
        case SND_C_ObjectClassProject:
        case SND_C_ObjectClassStreamedData:
        case SND_C_ObjectClassRolloff:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool VuskObjectFactory::LoadDependencies(uint32_t id) { return RecurseDependencies(Visit::Load, id, false); }

bool SND_VerifyAtomicDependencies(uint32_t id, bool checkStreams) {
    return RecurseDependencies(Visit::Verify, id, checkStreams);
}

bool SND_IsLoadedAtomicObjectImpl(uint32_t id, bool withDependencies, bool checkStreams) {
    return ObjManager()->VerifyObject(id, withDependencies, checkStreams) >= 0;
}

namespace {
int32_t g_lForcedSwitchElement = 0;
}  // namespace

bool SND_VerifyAtomicDependenciesAfterLazyPrefetch(uint32_t eventId, int32_t forcedSwitchElement) {
    g_lForcedSwitchElement = forcedSwitchElement;
    return SND_IsLoadedAtomicObjectImpl(eventId, true, true);
}

// Strips the owner bits, so objects of one class compare equal whichever memory they lie in.
uint32_t SND_GetAtomicObjectType(const ObjectInfoHandle& handle) {
    return handle.GetUserData() & SND_C_ObjectClassMask;
}

// Finds the sound data a sample holds in memory: the head when it is streamed, the full data
// otherwise. The handle is null for other kinds, for a resource that is not loaded and for a
// stream without a head.
ObjectInfoHandle GetSndDataForResource(const ObjectInfoHandle& resource) {
    VuskDataAutoLock lock;
    const auto* mem = static_cast<const _tdstBlockResourceMem*>(resource.GetObjectInternal());
    if (mem == nullptr || mem->ulKind != SND_RESOURCE_SAMPLE) return ObjectInfoHandle();
    const SND_tdstSampleMem& s = mem->stSample;
    if (s.ulStreamed != 0 && s.ulHead == 0) return ObjectInfoHandle();
    const uint32_t index = s.ulStreamed != 0 ? s.hHead.m_ulIndex : s.hData.m_ulIndex;
    return index != 0 ? ObjectInfoHandle(index) : ObjectInfoHandle();
}

namespace {

// The associations are stopped outside the data lock: stopping a voice takes
// the tool lock, which goes first.
void ReloadResourceForLanguageChange(uint32_t id) {
    // The id was collected earlier and the lock released since, so the resource may be gone by
    // now; the null test below covers that. Resources that are not localised are left playing.
    const ObjectInfoHandle handle = ObjManager()->GetObjectHandleNoCreate(id);
    uint32_t resourceClass = 0, dataId = SND_C_NullObjectId, dataClass = 0;
    bool sample = false;
    {
        VuskDataAutoLock lock;
        const auto* mem = static_cast<const _tdstBlockResourceMem*>(handle.GetObjectInternal());
        if (mem == nullptr || mem->ulLocalised == 0) return;
        resourceClass = SND_GetAtomicObjectType(handle);
        sample = mem->ulKind == SND_RESOURCE_SAMPLE;
        if (const ObjectInfoHandle data = GetSndDataForResource(handle)) {
            dataId = data.GetObjectId();
            dataClass = SND_GetAtomicObjectType(data);
        }
    }
    // Both are stopped before either is reloaded, so nothing plays from a block about to be
    // replaced. The ids and classes were copied out under the lock because the records must not be
    // read after it is released.
    StopOnAtomicUnload(id, resourceClass, false);
    if (dataId != SND_C_NullObjectId) StopOnAtomicUnload(dataId, dataClass, false);
    if (sample && dataId != SND_C_NullObjectId) (void)ObjManager()->ReloadObject(dataId, nullptr, 0);
    (void)ObjManager()->ReloadObject(id, nullptr, 0);
}

}  // namespace

int32_t SND_fn_vReloadDataForLanguageChange_Atomic() {
    // The ids first: a reload may grow the table the walk runs over.
    SndVorn::SacVector<uint32_t> resources;
    {
        VuskDataAutoLock lock;
        Vusk::Private::ObjectManager* manager = ObjManager();
        for (auto it = manager->begin(); it != manager->end(); ++it) {
            if (it.IsLoaded() && (it.GetUserData() & SND_C_ObjectClassMask) == SND_C_ObjectClassResource) {
                if (!resources.PushBack(it.GetObjectId())) return 0;
            }
        }
    }
    // Runs after the lock's scope has ended, because each reload stops voices and so needs the
    // tool lock first.
    for (const uint32_t id : resources) ReloadResourceForLanguageChange(id);
    return 0;
}

bool SND_fn_bInitDataLoadSnd_Atomic() { return true; }
bool SND_fn_bDesInitDataLoadSnd_Atomic() { return true; }
