// Atomic sound objects: the stored image (a 40-byte header and a payload,
// big-endian), the records the loader builds from it in this machine's byte
// order, the object factory that the object manager loads, unloads and
// soft-reloads through, the reference getters the binders use, and the two
// dependency walks. Every call runs under the data lock it takes itself; the
// loader runs on the main thread or on the package loading thread.
#pragma once

#include <cstdint>

#include "sound/base/snd_objects.h"
#include "sound/base/snd_synth_types.h"

// --- the image ------------------------------------------------------------------
//
//   offset  size  field
//   0       32    not read (the writer puts the object id in the first word)
//   32      4     class word: 0x10000000 event, 0x20000000 resource,
//                 0x30000000 sound data, 0x40000000 project, 0x70000000 roll-off
//   36      4     allocation kind: 1 secondary memory, 2 default sound memory
//   40      ...   payload
constexpr uint32_t SND_C_AtomicHeaderBytes = 40;
constexpr uint32_t SND_C_AtomicOffsetClass = 32;
constexpr uint32_t SND_C_AtomicOffsetAllocation = 36;
constexpr uint32_t SND_C_AllocationSecondary = 1;
constexpr uint32_t SND_C_AllocationDefault = 2;

// An offset word that names no array (a 32-bit word cannot hold an address
// on this host, so records keep offsets and the accessors make pointers).
constexpr uint32_t SND_C_NoOffset = 0xFFFFFFFFu;

// --- events -----------------------------------------------------------------------
// The first 68 payload bytes are the record; the variable data follows. The
// loader turns the record's 17 words into this machine's order, and the id
// array of a multi-event (kind 12) too; a switch table (kind 11) stays as
// stored, for the play layer.
constexpr uint32_t SND_C_EventRecordBytes = sizeof(SND_tdstBlockEvent);

// --- roll-off curves --------------------------------------------------------------
// Payload: word 0 the point table's offset counted from payload byte 8, word 1
// the point count, then the points, each a (distance, volume) pair of 16.16
// words. In memory the offset stays an offset (SND_C_NoOffset for no points).
struct tdstRolloffPoint {
    int32_t lDistance;
    int32_t lVolume;
};
struct tdstRolloff {
    uint32_t ulPointOffset;
    uint32_t ulPointCount;
};
static_assert(sizeof(tdstRolloff) == 8 && sizeof(tdstRolloffPoint) == 8, "stored sizes");
// Null when the curve has no points.
const tdstRolloffPoint* SND_pGetRolloffPoints(const tdstRolloff* rolloff);

// --- sound data -------------------------------------------------------------------
// The payload as stored: opaque bytes that the sources and voices read.
struct SndData {
    uint8_t aucBytes[1];
};

// --- resources ----------------------------------------------------------------------
// The payload begins with the 128-byte disk record; the resource's data
// follows it. Its layout, by kind, is drawn in tools/sndpackage/README.md.
constexpr uint32_t SND_C_ResourceDiskBytes = 128;
struct _tdstBlockResourceDisk {
    uint32_t aulWords[SND_C_ResourceDiskBytes / 4];  // big-endian as stored
};
static_assert(sizeof(_tdstBlockResourceDisk) == SND_C_ResourceDiskBytes, "the disk record is 128 bytes");

enum SND_tdeResourceKind : uint32_t {
    SND_RESOURCE_SAMPLE = 1,
    SND_RESOURCE_SEQUENCE = 2,
    SND_RESOURCE_SWITCH = 3,
    SND_RESOURCE_RANDOM = 4,
    SND_RESOURCE_THEME = 5,
    SND_RESOURCE_MULTITRACK = 6,
    SND_RESOURCE_MULTILAYER = 7,
    SND_RESOURCE_SILENCE = 8,
    SND_RESOURCE_SYNTHESIS = 9,
};

// Disk words (byte offset / 4) common to every kind.
enum SND_tdeResourceDiskWord : uint32_t {
    SND_DISK_ID = 0,
    SND_DISK_KIND = 1,
    SND_DISK_LOCALISED = 2,
    SND_DISK_TABLE_OFFSET = 3,  // a kind's table in the data; a hardware sample's ADPCM records
    SND_DISK_IDENTITY = 4,
    SND_DISK_VOLUME = 5,  // signed 16.16 dB
    SND_DISK_FURTHER = 6,
    // sample
    SND_DISK_LOOP = 7,
    SND_DISK_STREAMED = 8,
    SND_DISK_SOFTWARE = 9,
    SND_DISK_STEREO_PAN = 10,
    SND_DISK_SPEAKER = 11,
    SND_DISK_SEND = 12,
    SND_DISK_CHANNELS = 13,
    SND_DISK_SAMPLE_RATE = 14,
    SND_DISK_ZIP = 15,
    SND_DISK_DATA_RATE = 16,
    SND_DISK_FIRST_SAMPLES = 17,
    SND_DISK_FIRST_BYTES = 18,
    SND_DISK_LOOP_SAMPLES = 19,
    SND_DISK_LOOP_BYTES = 20,
    SND_DISK_DATA_ID = 21,
    SND_DISK_HEAD = 22,
    SND_DISK_HEAD_BYTES = 23,
    SND_DISK_TOTAL_BYTES = 24,
    SND_DISK_MARKER_COUNT = 26,
    SND_DISK_MARKER_OFFSET = 27,
    SND_DISK_NOTIFY = 28,
    SND_DISK_NOTIFY_VALUE = 29,
    // silence
    SND_DISK_SILENCE_LENGTH = 7,  // float seconds
    // multitrack (the track table at SND_DISK_TABLE_OFFSET)
    SND_DISK_MTT_CHANNEL = 7,
    SND_DISK_MTT_TRACKS = 8,
    SND_DISK_MTT_LOOP = 10,
    SND_DISK_MTT_STREAMED = 11,
    SND_DISK_MTT_NOTIFY = 12,
    SND_DISK_MTT_USER_EFFECTS = 13,
    SND_DISK_MTT_NOTIFY_VALUE = 14,
    SND_DISK_MTT_HEAD = 15,
    SND_DISK_MTT_DATA_RATE = 16,
    SND_DISK_MTT_TOTAL_BYTES = 17,
    SND_DISK_MTT_DATA_ID = 18,
    SND_DISK_MTT_HEAD_BYTES = 20,
    SND_DISK_MTT_MARKER_COUNT = 21,
    SND_DISK_MTT_MARKER_OFFSET = 22,
    // theme (the part records at SND_DISK_TABLE_OFFSET)
    SND_DISK_THM_LOOP_START = 7,
    SND_DISK_THM_PASSES = 8,
    SND_DISK_THM_LENGTH = 9,  // float seconds
    SND_DISK_THM_PART_COUNT = 11,
    SND_DISK_THM_OUTRO = 12,  // byte offset from the part records, 0xFFFFFFFF for none
    SND_DISK_THM_FADE_IN = 13,
    SND_DISK_THM_FADE_OUT = 15,
    SND_DISK_THM_FADE_TYPE = 16,
    SND_DISK_THM_FADE_OUT_AT_ONCE = 17,
    SND_DISK_THM_NOTIFY = 18,
    SND_DISK_THM_NOTIFY_VALUE = 19,
    SND_DISK_THM_FADED_TRACKS = 20,
    SND_DISK_THM_TRANSITION = 21,
};

// Sample encodings (zip types).
enum SND_tdeSampleZip : uint32_t {
    SND_ZIP_PCM16 = 1,          // signed 16-bit little-endian, channels interleaved
    SND_ZIP_IMA_ADPCM = 3,      // the engine's IMA ADPCM blocks
    SND_ZIP_VORBIS = 4,         // an Ogg Vorbis stream
    SND_ZIP_CONSOLE_ADPCM = 9,  // the console's 4-bit ADPCM, 8-byte frames of 14 samples
};
constexpr uint32_t SND_C_ConsoleAdpcmRecordBytes = 64;
constexpr uint32_t SND_C_SpeakerNone = 7;

struct SND_tdstSampleMem {
    uint32_t ulIdentity, ulLoop, ulStreamed, ulSoftware, ulStereoPan, ulSpeaker, ulSend;
    uint32_t ulChannels, ulSampleRate, ulZip, ulDataRate;
    uint32_t ulFirstSamples, ulFirstBytes, ulLoopSamples, ulLoopBytes;
    uint32_t ulHead, ulHeadBytes, ulTotalBytes;
    uint32_t ulAdpcmOffset;  // in the resource's data; SND_C_NoOffset for none
    uint32_t ulMarkerCount, ulMarkerOffset;
    uint32_t ulNotify, ulNotifyValue;  // a resource-play notification, and its value
    // Memory sample: its data. Streamed: the streamed data, and the same
    // object once more as the preloaded head when there is one.
    Vusk::Private::UnionFriendlyObjectHandle<SndData> hData;
    Vusk::Private::UnionFriendlyObjectHandle<SndData> hHead;
};
struct SND_tdstSilenceMem {
    float fLength;
};
// Sequence, switch, random, theme and multilayer: elements stored in the
// data, each beginning with a resource reference (a table index); a theme's
// extra resource beside them. The kinds' own records below begin with the
// same four words, so the factory walks every container through this one.
struct SND_tdstElementsMem {
    uint32_t ulElementOffset;  // in the data; SND_C_NoOffset for none
    uint32_t ulElementCount;
    Vusk::Private::UnionFriendlyObjectHandle<_tdstBlockResourceMem> hExtra;
    uint32_t ulElementStride;  // bytes per element; 0 counts as 4 (a bare reference)
};
// A sequence: its elements are bare references.
struct SND_tdstSequenceMem {
    uint32_t ulElementOffset;
    uint32_t ulElementCount;
    Vusk::Private::UnionFriendlyObjectHandle<_tdstBlockResourceMem> hExtra;
    uint32_t ulElementStride;
    uint32_t ulLooping;    // not 0: the loop section repeats
    uint32_t ulLoopStart;  // first element of the loop section
    uint32_t ulLoopEnd;    // last element of the loop section
    uint32_t ulLoopCount;  // repetitions after the first pass; 0 endless
    float fLength;         // seconds
    float fSecond;         // carried along
};
// One element of a random container, in the data in this machine's order.
struct SND_tdstRandomElement {
    uint32_t ulResource;  // reference
    int32_t lWeight;      // 16.16 share of 1.0
    uint32_t ulRepeat;    // 0: never twice in a row (weighted mode)
    uint32_t ulUsed;      // chosen in the current shuffle cycle
};
static_assert(sizeof(SND_tdstRandomElement) == 16, "stored size");
// A random container and its selection state, shared by every play of it.
struct SND_tdstRandomMem {
    uint32_t ulElementOffset;
    uint32_t ulElementCount;
    Vusk::Private::UnionFriendlyObjectHandle<_tdstBlockResourceMem> hExtra;
    uint32_t ulElementStride;
    int32_t lSilenceWeight;   // 16.16
    uint32_t ulSilenceRepeat; // 0: no silence after a silence
    uint32_t ulShuffle;       // not 0: shuffle mode
    uint32_t ulResetPending;  // the next shuffle choice starts a cycle
    int32_t lLastResult;      // see the random container; -2 none
    int32_t lLastElement;     // -2 none
    uint32_t ulRemaining;
    uint32_t ulCycleStart;
    uint32_t ulSilenceUsed;
};
// A switch container: elements of two words, the reference and the switch
// value that selects it.
struct SND_tdstSwitchElement {
    uint32_t ulResource;  // reference
    uint32_t ulValue;
};
static_assert(sizeof(SND_tdstSwitchElement) == 8, "stored size");
struct SND_tdstSwitchMem {
    uint32_t ulElementOffset;
    uint32_t ulElementCount;
    Vusk::Private::UnionFriendlyObjectHandle<_tdstBlockResourceMem> hExtra;
    uint32_t ulElementStride;
    uint32_t ulSwitchId;
    uint32_t ulDefaultValue;  // 0xFFFFFFFF: none
    uint32_t ulDynamic;       // not 0: follows the game's value while it plays
};
// A multilayer's layer, its effect graphs and their points, in the data in
// this machine's order once loaded; offsets count from the data's start.
struct SND_tdstMultiLayerElement {
    uint32_t ulResource;  // reference
    uint32_t ulGraphCount;
    uint32_t ulGraphOffset;
    uint32_t ulFlagId;     // 0xFFFFFFFF: always active
    uint32_t ulInversion;  // not 0: active while the flag is 0
    uint32_t ulGraphs;     // the graphs' offset the player reads
    uint32_t ulGraphs2;    // the graph count the player reads
};
static_assert(sizeof(SND_tdstMultiLayerElement) == 28, "stored size");
struct SND_tdstEffectGraph {
    uint32_t ulType;  // 0 volume (dB), 1 pitch (ratio), 2 pan (position)
    uint32_t ulParameterId;
    uint32_t ulPointCount;
    uint32_t ulPointOffset;
    uint32_t ulPoints;       // the points' offset the player reads
    uint32_t ulPointCount2;  // the point count the player reads
};
static_assert(sizeof(SND_tdstEffectGraph) == 24, "stored size");
struct SND_tdstCoordinate {
    float fX;
    float fY;
};
static_assert(sizeof(SND_tdstCoordinate) == 8, "stored size");
struct SND_tdstMultiLayerMem {
    uint32_t ulElementOffset;
    uint32_t ulElementCount;
    Vusk::Private::UnionFriendlyObjectHandle<_tdstBlockResourceMem> hExtra;
    uint32_t ulElementStride;
    uint32_t ulLayerCount;  // the count every per-layer operation walks
};

// A theme's elements are part records of five words whose first word is the
// reference.
constexpr uint32_t SND_C_ThemePartWords = 5;

// A theme: the container words first, then what the themes and channels
// read. The outro (hExtra) is null for a theme without one.
struct SND_tdstThemeMem {
    uint32_t ulElementOffset;
    uint32_t ulElementCount;
    Vusk::Private::UnionFriendlyObjectHandle<_tdstBlockResourceMem> hExtra;
    uint32_t ulElementStride;  // 4 * SND_C_ThemePartWords
    uint32_t ulLoopStart;
    uint32_t ulPassCount;  // 0: for ever
    uint32_t ulFadeOutAtOnce;
    uint32_t ulNotify;
    uint32_t ulNotifyValue;
    int32_t lTransitionType;  // 3: the aligned switch
    int32_t lFadeType;
    uint32_t ulFadedTracks;  // bit i: track i fades at switches
    int32_t lFadeIn, lFadeOut;  // 16.16 seconds
    float fLength;
};

// A multitrack track element: ten words.
struct _tdstMultiTrackElement {
    uint32_t ulSampleRate, ulChannels, ulEncoding;
    int32_t lVolume;  // 16.16 dB
    uint32_t ulLengthSamples, aulHardware[2];
    uint32_t ulPositioning;  // 3: not positioned
    uint32_t ulSpeaker;
    uint32_t ulRolloff;  // a reference once loaded
    bool Is3DTrack() const { return ulPositioning != 3; }
};
static_assert(sizeof(_tdstMultiTrackElement) == 40, "ten words");

// A multitrack: its tracks interleaved in one stream (memory data, or
// streamed with an optional preloaded head, as a sample's).
struct SND_tdstMultiTrackMem {
    uint32_t ulTrackWord;  // the track count in the upper 16 bits
    uint32_t ulChannel;
    uint32_t ulLoop, ulStreamed, ulNotify, ulNotifyValue, ulUserEffects;
    uint32_t ulHead, ulHeadBytes, ulTotalBytes, ulDataRate;
    uint32_t ulElementOffset;  // the track elements in the data
    uint32_t ulMarkerCount, ulMarkerOffset;
    Vusk::Private::UnionFriendlyObjectHandle<SndData> hData;
    Vusk::Private::UnionFriendlyObjectHandle<SndData> hHead;
    uint32_t GetNbTracks() const { return ulTrackWord >> 16; }
};

// --- wave markers ---------------------------------------------------------------
// A sample's marker list (count at disk byte 104, list offset at 108) or a
// multitrack's (84, 88) lies in the resource's data, 8 bytes a marker, in
// time order:
//   0  name: byte offset in the resource's data of a zero-terminated name
//   4  time: float seconds from the start of the sound
// Stored big-endian; the loader checks the list and every name against the
// data and turns both words into this machine's order in place.
struct _tdstWaveMarker {
    uint32_t ulNameOffset;
    float fTime;
};
static_assert(sizeof(_tdstWaveMarker) == 8, "stored size");
// A loaded list: the markers (null when there are none), their count, and
// the resource's data the names lie in.
struct _tdstWaveMarkerList {
    const _tdstWaveMarker* pMarkers = nullptr;
    uint32_t ulCount = 0;
    const uint8_t* pData = nullptr;
    const char* Name(uint32_t i) const { return reinterpret_cast<const char*>(pData + pMarkers[i].ulNameOffset); }
};

// The resource in memory; its data (the payload after the disk record)
// follows the record.
struct _tdstBlockResourceMem {
    uint32_t ulId;
    uint32_t ulKind;
    int32_t lVolume;
    uint32_t ulFurther;
    uint32_t ulLocalised;
    uint32_t ulDataBytes;
    union {
        SND_tdstSampleMem stSample;
        SND_tdstSilenceMem stSilence;
        SND_tdstElementsMem stElements;
        SND_tdstSequenceMem stSequence;
        SND_tdstRandomMem stRandom;
        SND_tdstSwitchMem stSwitch;
        SND_tdstMultiLayerMem stMultiLayer;
        SND_tdstThemeMem stTheme;
        SND_tdstMultiTrackMem stMultiTrack;
        SND_tdstSynthMem stSynth;
    };
    // 1 when the resource plays forever once started: by its own flag, or
    // for a switch, random or multilayer when any element's resource does.
    int32_t IsLoopingResource() const;
    // Seconds; -1.0 when the kind has no length of its own (a multilayer of
    // one element has its element's).
    float GetResourceLength() const;
    // The track elements of a multitrack (GetNbTracks() of them), null for
    // another kind.
    const _tdstMultiTrackElement* GetTracks() const {
        return ulKind == 6 ? reinterpret_cast<const _tdstMultiTrackElement*>(Data() + stMultiTrack.ulElementOffset)
                           : nullptr;
    }
    // A theme's part record i (five words, the first a reference).
    const uint32_t* GetThemePart(uint32_t i) const {
        return reinterpret_cast<const uint32_t*>(Data() + stTheme.ulElementOffset) + i * SND_C_ThemePartWords;
    }
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
uint32_t SND_ulReadDiskWord(const _tdstBlockResourceDisk& disk, uint32_t word);
// Checks and converts the marker list of a loaded record's data: false (the
// data unchanged) for a list or a name outside the data, a list off a 4-byte
// boundary, or a name without its terminating zero inside the data.
bool SND_fn_bLoadWaveMarkerList(uint32_t count, uint32_t offset, _tdstBlockResourceMem* mem);
// The marker list of a sample or a multitrack; empty for any other kind.
_tdstWaveMarkerList SND_fn_stGetWaveMarkerList(const _tdstBlockResourceMem& resource);

// A big-endian word of an image.
uint32_t SND_ulReadBe32(const uint8_t* bytes);
// The id, kind, volume, further word and localised flag every kind shares.
void SND_fn_vLoadCommonResourceWords(const _tdstBlockResourceDisk& disk, _tdstBlockResourceMem* mem);

// The resource kind loaders. Sample and silence are the engine's own; the
// others, and the play layer's unload of a resource or of sound data, belong
// to the layers above, which install them here when they start. A kind
// without a loader is refused.
struct SND_tdstResourceLoaders {
    bool (*LoadKind[10])(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char* fileName,
                         uint8_t* data);
    void (*UnloadResource)(_tdstBlockResourceMem* mem);
    void (*UnloadSndData)(SndData* data);
    // Stops every association that plays the object (restart: a hard reload).
    void (*StopOnAtomicUnload)(uint32_t id, uint32_t objectClass, bool restart);
};
extern SND_tdstResourceLoaders SND_g_ResourceLoaders;
// Puts back the engine's own kind loaders (sample and silence only), as a
// layer that installed its own does when it stops.
void SND_fn_vRestoreEngineResourceLoaders();
// Copies the kind into the memory record and runs the kind's loader.
bool SND_fn_bLoadResBinarySnd(_tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char* fileName,
                              uint8_t* data);
bool SND_fn_bLoadSampleResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char* fileName,
                                uint8_t* data);
bool SND_fn_bLoadSilenceResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char* fileName,
                                 uint8_t* data);

// --- reference getters (one count taken; the null id gives the null reference) ---
namespace Vusk::Private {
UnionFriendlyObjectHandle<SND_tdstBlockEvent> SND_GetEventReference(uint32_t id);
UnionFriendlyObjectHandle<_tdstBlockResourceMem> SND_GetResourceReference(uint32_t id);
UnionFriendlyObjectHandle<tdstRolloff> SND_GetRolloffReference(uint32_t id);
UnionFriendlyObjectHandle<SndData> SND_GetSndDataReference(uint32_t id, bool takeCount);
}  // namespace Vusk::Private

// --- the factory ------------------------------------------------------------------
class VuskObjectFactory {
public:
    // What the loader fills for one image.
    struct AtomicObjectLoader {
        uint32_t ulId;
        const uint8_t* pPayload;
        uint32_t ulPayloadSize;
        void** ppObject;
        uint32_t* pAllocationInfo;
        uint32_t ulAllocationKind;
        uint32_t ulClass;

        int32_t LoadObject();
        int32_t LoadEvent();
        int32_t LoadResource();
        int32_t LoadRolloff();
        int32_t LoadMemorySoundData();
        int32_t LoadProjectSettings();
    };

    static void* LoadObject(uint32_t id, const void* image, uint32_t size, uint32_t* info);
    static int32_t VuskLoadObject(uint32_t id, const void* image, uint32_t size, void** object, uint32_t* info);
    static int32_t LoadObjectFromMemory(uint32_t id, const void* image, uint32_t size, void** object, uint32_t* info);
    static int32_t LoadObjectFromFile(uint32_t id, void** object, uint32_t* info);

    static void* MallocAtomic(uint32_t size, uint32_t objectClass, uint32_t* info, uint32_t kind);
    static void FreeAtomic(void* object, uint32_t info);
    static void UnloadObject(uint32_t id, void* object, uint32_t info, ObjectManagerUnloadType type);
    static int32_t SoftReloadObject(uint32_t id, void* current, void* fresh, uint32_t freshInfo);
    static bool LoadDependencies(uint32_t id);
};

// The loaders the object manager calls unless a test replaced them.
extern const VuskObjectLoaderHooks SND_C_AtomicObjectLoader;

// Always 1. In package mode every id but the project's names the streamed
// package file that holds its streamed data.
int32_t SND_GetAtomicObjectFileName(uint32_t id, bool streamed, bool resolve, sndCString* out);

uint32_t SND_GetAtomicObjectType(const Vusk::Private::ObjectInfoHandle& handle);
bool SND_VerifyAtomicDependencies(uint32_t id, bool checkStreams);
bool SND_IsLoadedAtomicObjectImpl(uint32_t id, bool withDependencies, bool checkStreams);
// Whether the event and everything it depends on, streams included, are
// loaded. The forced switch element is only stored: objects load explicitly
// here, never lazily, so it decides nothing.
bool SND_VerifyAtomicDependenciesAfterLazyPrefetch(uint32_t eventId, int32_t forcedSwitchElement);
// The handle of the resource's sound data kept in memory, or the null handle.
Vusk::Private::ObjectInfoHandle GetSndDataForResource(const Vusk::Private::ObjectInfoHandle& resource);
int32_t SND_fn_vReloadDataForLanguageChange_Atomic();
inline bool SND_IsAtomicLazy() { return false; }
bool SND_fn_bInitDataLoadSnd_Atomic();
bool SND_fn_bDesInitDataLoadSnd_Atomic();
