// Track-list files: the load callback, the parser of a list and its events
// (both the compact and the plain key forms, shared lists, the fast-track
// bitmask) and the resolution of references after a world's files are
// loaded. Every count, size and offset is checked against the bytes present
// and the key-data block before anything is stored; a list that does not
// hold is refused whole (nothing kept, one log line). Object references are
// filed only once the whole list has been read. Main thread, or the loading
// thread while the main thread waits.
#include <cstring>

#include "engine/anim/eve.h"
#include "engine/anim/eve_key.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"

// EVE_ul_CallbackLoadListTracks and TRS_Load turn a file into a list through EVE_LoadListTracks,
// which runs ParseList over a bounds-checked reader and then files the object references.
// ParseList reads the shared list first and its own tracks after it, while LoadListEvents lays a
// track's keys one after another in a single block. A failing step records its reason in the parse
// state and the callers above free what they hold. Resolution is a later step: EVE_ResolveRefs
// prepares an object's run data, has the index pairs of shared keys replaced by key values once
// per list, and may count a reference.
EVE_tdst_ListTracks_* EVE_gpst_CurrentReolve = nullptr;

// A failed shared list shows here as the failure of the list that named it, because ParseList
// passes the inner reason on.
static EVE_tden_LoadResult_ s_lastResult = EVE_e_LoadOk;

EVE_tden_LoadResult_ EVE_e_LastLoadResult() { return s_lastResult; }

const char* EVE_LoadResultText(EVE_tden_LoadResult_ result) {
    switch (result) {
        case EVE_e_LoadOk: return "loaded";
        case EVE_e_LoadNoFile: return "no file";
        case EVE_e_LoadTruncated: return "a field runs past the end of the file";
        case EVE_e_LoadBadCount: return "a count or size does not fit in the file";
        case EVE_e_LoadBadKey: return "a key record does not fit in its key-data block";
        case EVE_e_LoadNoMemory: return "out of memory";
        case EVE_e_LoadNotFinite: return "a key holds a value that is not a finite number (not a number, or infinite)";
    }
    return "unknown";
}

namespace {

// A list being parsed: the object key of each track, filed once it is whole.
struct EVE_tdst_Parse_ {
    // Belongs to whoever called ParseList, which sets it only on success; a zero entry means the
    // track names no object.
    uint32_t* pul_ObjectKeys = nullptr;
    EVE_tden_LoadResult_ e_Result = EVE_e_LoadOk;
};

// A block of the key data may not be larger than the file could fill: no
// key record expands its file bytes more than this many times.
constexpr uint64_t kMaxExpansion = 64;

EVE_tden_LoadResult_ Fail(EVE_tdst_Parse_& parse, EVE_tden_LoadResult_ why) {
    // The first reason stays. ParseList calls this with EVE_e_LoadTruncated after any track that
    // failed, yet a bad key recorded deeper down is what comes back.
    if (parse.e_Result == EVE_e_LoadOk) parse.e_Result = why;
    return parse.e_Result;
}

void FreeTracks(EVE_tdst_Track_* tracks, uint32_t count) {
    // A failed parse passes the full track count, so the walk also meets tracks not read yet;
    // their pointers are null because ParseList zeroes the array first.
    for (uint32_t i = 0; tracks != nullptr && i < count; ++i) {
        _MEM_Free(tracks[i].pc_KeyData);
        _MEM_Free(tracks[i].pst_AllEvents);
    }
    _MEM_Free(tracks);
}

uint16_t RecordSize(const char* record) {
    int16_t size;
    // Copied rather than read through a cast, so the record may start at any address; the caller
    // must know that two bytes are there.
    std::memcpy(&size, record, 2);
    return static_cast<uint16_t>(size);
}

EVE_tden_LoadResult_ LoadListEvents(EVE_tdst_Track_* track, OBJ_cl_Reader& r, uint16_t format, uint32_t keyDataSize,
                                    uint16_t formatWord, EVE_tdst_Parse_& parse) {
    track->uw_KeyFormat = 0;
    // Raised again below only when an event needs resolving, whatever the file's flags said, since
    // EVE_ResolveTrackRef skips a track without it.
    track->uw_Flags &= static_cast<uint16_t>(~EVE_C_Track_HasRefs);
    const uint32_t count = r.U32() & 0xFFFF;
    if (r.Failed()) return Fail(parse, EVE_e_LoadTruncated);
    if (count == 0) return EVE_e_LoadOk;
    // The smallest event is one byte, a byte duration whose flags come from the first event, so a
    // count above the bytes left cannot hold. Testing here keeps a false count from sizing the
    // allocations.
    if (count > r.Remaining()) return Fail(parse, EVE_e_LoadBadCount);
    const bool byteDuration = (format & EVE_C_Format_ByteDuration) != 0;
    const bool wideFlags = formatWord >= 0x8000;

    // Key-data block.
    uint64_t blockSize = 0;
    bool sharedRotation = false;
    if (keyDataSize != 0) {
        if (format & EVE_C_Format_Compact) {
            // A second reader looks ahead at the first event's duration, flags, size and type,
            // because the block must be sized before the events are read. The main reader does not
            // move, and the loop reads the same bytes again.
            OBJ_cl_Reader peek(r.Cursor(), r.Remaining());
            if (byteDuration) {
                peek.U8();
            } else {
                peek.U16();
            }
            if (wideFlags) {
                peek.U32();
            } else {
                peek.U16();
            }
            int32_t size = static_cast<int16_t>(peek.U16());
            const uint16_t type = peek.U16();
            if (peek.Failed()) return Fail(parse, EVE_e_LoadTruncated);
            if ((type & EVE_C_Key_RotationMask) == EVE_C_Key_Quaternion) {
                size = 8;
                // Shared rotations keep their values in the events' data words, so the track gets
                // no block and the key loader is later handed a null destination.
                if (format & EVE_C_Format_SharedRotation) {
                    track->uw_KeyFormat = type | EVE_C_KeyFormat_SharedRotation;
                    sharedRotation = true;
                }
            } else if ((type & 0x0801) && (type & 0xF000)) {
                size = 16;
            } else if (type & EVE_C_Key_Scale) {
                track->uw_KeyFormat = type | EVE_C_Key_Scale;
            }
            // Four bytes of the size are not stored per key. Ten quaternion keys of size 8 need 10
            // * 4 = 40 bytes, ten keys of size 16 need 120. A size of 4 or less, negative ones
            // included, gives no block.
            blockSize = sharedRotation ? 0 : count * static_cast<uint64_t>(size > 4 ? size - 4 : 0);
        } else {
            blockSize = keyDataSize;
        }
    }
    // With 100 bytes left the limit is 64 * 100 + 256 = 6656, so a block size taken from the file
    // cannot ask for memory out of proportion to the file.
    if (blockSize > kMaxExpansion * r.Remaining() + 256) return Fail(parse, EVE_e_LoadBadCount);
    char* block = nullptr;
    if (blockSize != 0) {
        block = static_cast<char*>(_MEM_p_Alloc2(static_cast<uint32_t>(blockSize), "EVE::KeyData"));
        if (block == nullptr) {
            track->uw_KeyFormat = 0;
            sharedRotation = false;
            block = static_cast<char*>(_MEM_p_Alloc(static_cast<uint32_t>(blockSize), "EVE::KeyData"));
        }
        if (block == nullptr) return Fail(parse, EVE_e_LoadNoMemory);
        // Zeroed because records may not fill the block to its end.
        std::memset(block, 0, blockSize);
    }
    auto* events = static_cast<EVE_tdst_Event_*>(EVE_p_AllocMem2First(count * sizeof(EVE_tdst_Event_), "EVE::Events"));
    if (events == nullptr) {
        // The block is not on the track yet, so FreeTracks would not find it and it has to be
        // freed here.
        _MEM_Free(block);
        return Fail(parse, EVE_e_LoadNoMemory);
    }
    std::memset(events, 0, count * sizeof(EVE_tdst_Event_));
    // The track takes both allocations before the first event is read. From here on an error can
    // simply return, and ParseList frees them through FreeTracks.
    track->pst_AllEvents = events;
    track->pc_KeyData = block;
    track->ul_KeyDataSize = static_cast<uint32_t>(blockSize);
    track->uw_NumEvents = static_cast<uint16_t>(count);

    int64_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        EVE_tdst_Event_* event = &events[i];
        event->uw_NumFrames = byteDuration ? r.U8() : r.U16();
        uint16_t flags;
        // In this format later events store no flags and take those of the first, less the flash
        // bit, so a flash stays with the first event.
        if (i > 0 && (format & EVE_C_Format_FirstFlagsOnly)) {
            flags = events[0].w_Flags & static_cast<uint16_t>(~EVE_C_EventFlag_Flash);
        } else {
            flags = wideFlags ? static_cast<uint16_t>(r.U32()) : r.U16();
        }
        if (r.Failed()) return Fail(parse, EVE_e_LoadTruncated);
        flags &= static_cast<uint16_t>(~EVE_C_EventFlag_ClearedAtLoad);
        event->w_Flags = flags;
        event->p_Data = 0;
        if (flags & EVE_C_EventFlag_SharedData) track->uw_Flags |= EVE_C_Track_HasRefs;
        char* dst = block != nullptr ? block + offset : nullptr;
        // The subtraction cannot wrap: the check at the end of the loop keeps the offset between
        // zero and the block size, and the path that skips that check leaves the offset alone.
        const uint32_t room = static_cast<uint32_t>(blockSize - static_cast<uint64_t>(offset));
        const uint16_t kind = EVE_uw_Event_GetType(event);
        if (kind == EVE_C_EventFlag_AIFunction) {
            const uint32_t used = EVE_Event_AIFunction_Load(event, r.Cursor(), r.Remaining(), dst, room);
            if (used > r.Remaining()) return Fail(parse, EVE_e_LoadBadKey);
            r.Advance(used);
            // A function record that used exactly four file bytes takes no room in the block, so
            // the next record starts at the same place.
            if (used != 4) offset += used;
            track->uw_Flags |= EVE_C_Track_HasRefs;
        } else if (kind == EVE_C_EventFlag_InterpolationKey) {
            if (flags & EVE_C_EventFlag_SharedData) {
                // For now the word holds a track index and an event index. EVE_ResolveTrackRef
                // swaps it for the source key's data once the whole list exists.
                event->p_Data = r.U32();
                if (r.Failed()) return Fail(parse, EVE_e_LoadTruncated);
                continue;
            }
            // The first event has no predecessor and gets at most the compact flag; later ones get
            // the track's format bits together with the event before them.
            uint32_t loadFlags = i > 0 ? format : 0u;
            if (i == 0 && (format & EVE_C_Format_Compact)) loadFlags |= EVE_C_KeyLoad_Compact;
            uint32_t written = 0;
            const uint32_t used = EVE_Event_InterpolationKey_Load(
                event, i > 0 ? &events[i - 1] : nullptr, r.Cursor(), r.Remaining(), sharedRotation ? nullptr : dst,
                sharedRotation ? 0 : room, track, loadFlags, &written);
            // Tested ahead of the length check so that a value that is not finite is reported as
            // such and not as a bad key.
            if (used == EVE_C_KeyNotFinite) return Fail(parse, EVE_e_LoadNotFinite);
            if (used > r.Remaining()) return Fail(parse, EVE_e_LoadBadKey);
            r.Advance(used);
            if (!sharedRotation) {
                // Compact keys have no size word in the block, so the step comes from the event's
                // data word, less the same four bytes left out when the block was sized. Plain
                // keys state their size in their first two bytes.
                if (format & EVE_C_Format_Compact) {
                    offset += static_cast<int64_t>(EVE_uw_DataLow(event) >> 1) - 4;
                } else if (written >= 2) {
                    offset += static_cast<int16_t>(RecordSize(dst));
                }
            }
        } else if (kind == EVE_C_EventFlag_MorphKey || kind == EVE_C_EventFlag_MagicKey) {
            const uint32_t used = kind == EVE_C_EventFlag_MorphKey
                                      ? EVE_Event_MorphKey_Load(event, r.Cursor(), r.Remaining(), dst, room)
                                      : EVE_Event_MagicKey_Load(event, r.Cursor(), r.Remaining(), dst, room);
            // Both loaders answer with one more than the bytes left when they refuse, including
            // for a null destination. Past this test a record has been written, so its size word
            // can be read below.
            if (used > r.Remaining()) return Fail(parse, EVE_e_LoadBadKey);
            r.Advance(used);
            offset += static_cast<int16_t>(RecordSize(dst));
        }
        // A step may come from a size word in the file, so the new offset is checked before the
        // next event turns it into an address.
        if (offset < 0 || static_cast<uint64_t>(offset) > blockSize) return Fail(parse, EVE_e_LoadBadKey);
    }
    return EVE_e_LoadOk;
}

EVE_tden_LoadResult_ ParseList(EVE_tdst_ListTracks_* list, OBJ_cl_Reader& r, EVE_tdst_Parse_& parse, int depth);

// The shared list of a record: nested in native binary data, else its own file.
EVE_tden_LoadResult_ LoadSharedList(uint32_t key, OBJ_cl_Reader& r, EVE_tdst_ListTracks_* shared,
                                    EVE_tdst_Parse_& sharedParse, int depth) {
    if (LOA_IsBinaryData()) {
        // Nested data may hold one shared list but not another inside it, which bounds the
        // recursion.
        if (depth > 0) return Fail(sharedParse, EVE_e_LoadBadCount);
        return ParseList(shared, r, sharedParse, depth + 1);
    }
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    uint32_t length = 0;
    // Below the top level no file is read, so a shared list that names a further one loads without
    // it, and two lists naming each other cannot loop.
    char* buffer = archive != nullptr && depth == 0 ? archive->ReadFileTmpMustFree(key, &length, 1, 0) : nullptr;
    if (buffer == nullptr || length == 0) {
        _MEM_Free(buffer);
        return EVE_e_LoadOk;  // treated as no shared list
    }
    OBJ_cl_Reader own(buffer, length);
    const EVE_tden_LoadResult_ result = ParseList(shared, own, sharedParse, depth + 1);
    _MEM_Free(buffer);
    return result;
}

EVE_tden_LoadResult_ ParseList(EVE_tdst_ListTracks_* list, OBJ_cl_Reader& r, EVE_tdst_Parse_& parse, int depth) {
    // The shared list comes before the track count because in binary data its bytes follow this
    // key directly; reading on first would lose the place. The value 0xFFFFFFFF means there is
    // none.
    const uint32_t sharedKey = r.U32();
    if (r.Failed()) return Fail(parse, EVE_e_LoadTruncated);
    EVE_tdst_ListTracks_ shared{};
    EVE_tdst_Parse_ sharedParse;
    if (sharedKey != 0xFFFFFFFFu) {
        if (LoadSharedList(sharedKey, r, &shared, sharedParse, depth) != EVE_e_LoadOk) {
            FreeTracks(shared.pst_AllTracks, shared.uw_NumTracks);
            _MEM_Free(sharedParse.pul_ObjectKeys);
            return Fail(parse, sharedParse.e_Result);
        }
    }
    auto dropShared = [&]() {
        FreeTracks(shared.pst_AllTracks, shared.uw_NumTracks);
        _MEM_Free(sharedParse.pul_ObjectKeys);
    };
    uint32_t formatWord = r.U16();
    uint32_t own = formatWord;
    // The first word is either a format word or the count itself. 0x0005 means five tracks and no
    // format; 0x8001 followed by 0x0005 means five tracks whose events store 32-bit flags.
    if (formatWord >= 0x8000) {
        own = r.U16();
    } else {
        formatWord = 0;
    }
    const uint16_t listFlags = r.U16();
    if (r.Failed()) {
        dropShared();
        return Fail(parse, EVE_e_LoadTruncated);
    }
    // The list's track count has 16 bits, so own and shared tracks together may not pass 65535.
    // The 12 bytes are 2 + 2 + 4 for the start of a track record and 4 for its event count.
    const uint32_t total = own + shared.uw_NumTracks;
    // A track record takes at least 12 bytes.
    if (total > 0xFFFF || uint64_t{own} * 12 > r.Remaining()) {
        dropShared();
        return Fail(parse, EVE_e_LoadBadCount);
    }
    list->uw_Flags = listFlags & static_cast<uint16_t>(~0x8002u);
    EVE_tdst_Track_* tracks = nullptr;
    uint32_t* keys = nullptr;
    if (total != 0) {
        tracks = static_cast<EVE_tdst_Track_*>(EVE_p_AllocMem2First(total * sizeof(EVE_tdst_Track_), "EVE::Tracks"));
        keys = static_cast<uint32_t*>(_MEM_p_Alloc(total * sizeof(uint32_t), "EVE::Keys"));
        if (tracks == nullptr || keys == nullptr) {
            _MEM_Free(tracks);
            _MEM_Free(keys);
            dropShared();
            return Fail(parse, EVE_e_LoadNoMemory);
        }
        std::memset(tracks, 0, total * sizeof(EVE_tdst_Track_));
        std::memset(keys, 0, total * sizeof(uint32_t));
    }
    for (uint32_t t = 0; t < own; ++t) {
        EVE_tdst_Track_* track = &tracks[t];
        const uint16_t fileFlags = r.U16();
        track->uw_Gizmo = r.U16();
        const uint32_t keyDataSize = r.U32();
        const uint16_t format = fileFlags & 0x3F00;
        // Without the top bit an object key follows, with 16 bytes that binary data leaves out.
        // With it the key entry stays zero, and one more word is read and dropped when no format
        // bit is set. So 0x8100 has format 0x0100, no object key and no extra word.
        if ((fileFlags & 0x8000) == 0) {
            keys[t] = r.U32();
            r.Skip(15, LOA_eBinFlags_NotInBinary);
            r.Skip(1, LOA_eBinFlags_NotInBinary);
        } else if (format == 0) {
            r.U32();
        }
        track->uw_Flags = fileFlags & 0x40BF;
        if (r.Failed() || LoadListEvents(track, r, format, keyDataSize, static_cast<uint16_t>(formatWord), parse) !=
                              EVE_e_LoadOk) {
            // The whole array is passed, not just the tracks read so far. The shared tracks have
            // not been copied in yet, so freeing them separately frees nothing twice.
            FreeTracks(tracks, total);
            _MEM_Free(keys);
            dropShared();
            return Fail(parse, EVE_e_LoadTruncated);
        }
    }
    if (shared.uw_NumTracks != 0) {
        // Shared tracks go after the list's own: with three own and two shared they become tracks
        // 3 and 4. The copy takes over their events and key blocks, so only the outer arrays are
        // freed; FreeTracks here would leave dangling pointers.
        std::memcpy(&tracks[own], shared.pst_AllTracks, shared.uw_NumTracks * sizeof(EVE_tdst_Track_));
        std::memcpy(&keys[own], sharedParse.pul_ObjectKeys, shared.uw_NumTracks * sizeof(uint32_t));
        _MEM_Free(shared.pst_AllTracks);
        _MEM_Free(sharedParse.pul_ObjectKeys);
    }
    // The list receives its tracks only now, so after a failure it still has none.
    list->pst_AllTracks = tracks;
    list->uw_NumTracks = static_cast<uint16_t>(total);
    parse.pul_ObjectKeys = keys;
    return EVE_e_LoadOk;
}

void FileObjectRefs(EVE_tdst_ListTracks_* list, const uint32_t* keys) {
    for (uint32_t t = 0; keys != nullptr && t < list->uw_NumTracks; ++t) {
        if (keys[t] != 0) {
            // The address of the field inside the track array is handed over, so this must run
            // after the shared tracks have been merged and the array has its final place.
            _LOA_MakeFileRef(keys[t], &list->pst_AllTracks[t].pst_GO, &OBJ_ul_GameObjectCallback, LOA_C_ReportMissing,
                             nullptr);
        }
    }
}

}  // namespace

EVE_tden_LoadResult_ EVE_LoadListTracks(EVE_tdst_ListTracks_* list, const char* data, uint32_t length,
                                        uint32_t* size, uint32_t* where) {
    OBJ_cl_Reader r(data, length);
    EVE_tdst_Parse_ parse;
    // Emptied before parsing, so a failed load leaves a list with no tracks for the caller to
    // free; the list structure itself stays the caller's.
    list->pst_AllTracks = nullptr;
    list->uw_NumTracks = 0;
    const EVE_tden_LoadResult_ result = data != nullptr ? ParseList(list, r, parse, 0) : EVE_e_LoadNoFile;
    // Both outputs get the reader's position: the bytes used on success, or where reading stopped
    // on failure. The load callback uses it first for its log line and then to find the bitmask.
    if (size != nullptr) *size = r.Offset();
    if (where != nullptr) *where = r.Offset();
    s_lastResult = result;
    if (result != EVE_e_LoadOk) return result;
    FileObjectRefs(list, parse.pul_ObjectKeys);
    _MEM_Free(parse.pul_ObjectKeys);
    return result;
}

uint32_t EVE_MarkFastInterpolationKeyTracks(EVE_tdst_ListTracks_* list, const char* data, uint32_t length) {
    if (!LOA_IsBinaryData() || list->uw_NumTracks == 0) return 0;
    // One bit per track, shared ones included, highest bit first. Ten tracks take two bytes, and
    // track 9 is bit 0x40 of the second. When the bytes are not all there no track is marked and
    // the result is zero.
    const uint32_t bytes = (list->uw_NumTracks + 7u) / 8u;
    if (bytes > length) return 0;
    for (uint32_t t = 0; t < list->uw_NumTracks; ++t) {
        const auto byte = static_cast<uint8_t>(data[t / 8]);
        if (byte & (0x80u >> (t % 8))) list->pst_AllTracks[t].uw_KeyFormat |= EVE_C_KeyFormat_Fast;
    }
    return bytes;
}

uintptr_t EVE_ul_CallbackLoadListTracks(uint32_t key) {
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    uint32_t length = 0;
    const char* data = archive != nullptr ? archive->ReadFileTmp(key, &length, 1, 0) : nullptr;
    if (data == nullptr || length == 0) {
        s_lastResult = EVE_e_LoadNoFile;
        return 0;
    }
    auto* list = static_cast<EVE_tdst_ListTracks_*>(_MEM_p_Alloc(sizeof(EVE_tdst_ListTracks_), "EVE::List"));
    if (list == nullptr) return 0;
    std::memset(list, 0, sizeof(*list));
    uint32_t used = 0;
    const EVE_tden_LoadResult_ result = EVE_LoadListTracks(list, data, length, &used, nullptr);
    if (result != EVE_e_LoadOk) {
        LOG_Msg(0, 2, "EVE: track list %x: %s at byte %u; the list is left out\n", key, EVE_LoadResultText(result),
                used);
        _MEM_Free(list);
        return 0;
    }
    // The bitmask starts right after the list, so it can be found only once the list has been
    // parsed and its length is known.
    EVE_MarkFastInterpolationKeyTracks(list, data + used, length - used);
    return reinterpret_cast<uintptr_t>(list);
}

EVE_tdst_ListTracks_* TRS_Load(uint32_t key) {
    // This key stands for no list, so nothing is looked up.
    if (key == 0xFFFFFFFFu) return nullptr;
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    uint32_t length = 0;
    char* buffer = archive != nullptr ? archive->ReadFileTmpMustFree(key, &length, 1, 0) : nullptr;
    if (buffer == nullptr || length == 0) {
        _MEM_Free(buffer);
        return nullptr;
    }
    auto* list = static_cast<EVE_tdst_ListTracks_*>(_MEM_p_Alloc(sizeof(EVE_tdst_ListTracks_), "EVE::List"));
    if (list != nullptr) {
        std::memset(list, 0, sizeof(*list));
        if (EVE_LoadListTracks(list, buffer, length, nullptr, nullptr) != EVE_e_LoadOk) {
            _MEM_Free(list);
            list = nullptr;
        }
    }
    // The buffer is freed here whether or not the list loaded; a list that is returned belongs to
    // the caller.
    _MEM_Free(buffer);
    return list;
}

// ---------------------------------------------------------------------------
// Resolution
// ---------------------------------------------------------------------------

void EVE_ResolveTrackRef(EVE_tdst_ListTracks_* list, EVE_tdst_Track_* track, int flag) {
    // Loading sets the flag for tracks with shared keys or AI functions; the others have nothing
    // to resolve.
    if (track->pst_AllEvents == nullptr || (track->uw_Flags & EVE_C_Track_HasRefs) == 0) return;
    EVE_gpst_CurrentReolve = list;
    for (uint32_t e = 0; e < track->uw_NumEvents; ++e) {
        EVE_tdst_Event_* event = &track->pst_AllEvents[e];
        if (event->w_Flags & EVE_C_EventFlag_SharedData) {
            // The two halves are read as signed, so an index of 0x8000 or more turns negative and
            // fails the range tests below.
            const auto trackIndex = static_cast<int16_t>(EVE_uw_DataLow(event));
            const auto eventIndex = static_cast<int16_t>(EVE_uw_DataHigh(event));
            const EVE_tdst_Event_* source = nullptr;
            if (trackIndex >= 0 && trackIndex < list->uw_NumTracks) {
                const EVE_tdst_Track_& other = list->pst_AllTracks[trackIndex];
                // A track of shared rotations keeps each key's value in its
                // data word, others an address: a word is only shared
                // between tracks that keep it the same way.
                const uint16_t inlineValues = EVE_C_KeyFormat_SharedRotation;
                const bool inlineHere = (track->uw_KeyFormat & inlineValues) != 0;
                const bool sameStorage = inlineHere == ((other.uw_KeyFormat & inlineValues) != 0) &&
                                         (!inlineHere || other.uw_KeyFormat == track->uw_KeyFormat);
                if (other.pst_AllEvents != nullptr && eventIndex >= 0 && eventIndex < other.uw_NumEvents && sameStorage)
                    source = &other.pst_AllEvents[eventIndex];
            }
            // Only the key of an event of the same kind that is itself a key.
            if (source != nullptr && EVE_uw_Event_GetType(source) == EVE_uw_Event_GetType(event) &&
                (source->w_Flags & EVE_C_EventFlag_SharedData) == 0) {
                // A source that is itself shared was refused above, so the value copied is one set
                // at load and the order in which tracks are resolved does not matter. The data
                // still belongs to the source's track.
                event->p_Data = source->p_Data;
            } else {
                LOG_Msg(0, 2, "EVE: shared key (track %d, event %d) names no key of its kind\n", trackIndex,
                        eventIndex);
                // Zero marks an event without data, so the leftover indices cannot be taken for an
                // address.
                event->p_Data = 0;
            }
        } else if (EVE_b_Event_IsOfType(event, EVE_C_EventFlag_AIFunction)) {
            EVE_Event_AIFunction_Resolve(event, flag);
        }
    }
}

void EVE_ResolveListTrackRef(EVE_tdst_ListTracks_* list, int flag) {
    // A list may serve several objects but must be resolved once: shared keys keep their flag
    // afterwards, so a second pass would read their new data as indices.
    if (list == nullptr || (list->uw_Flags & EVE_C_ListTracks_Resolved)) return;
    list->uw_Flags |= EVE_C_ListTracks_Resolved;
    for (uint32_t t = 0; t < list->uw_NumTracks; ++t) EVE_ResolveTrackRef(list, &list->pst_AllTracks[t], flag);
}

void EVE_ResolveRefs(OBJ_tdst_GameObject_* object, int addReference) {
    if (object == nullptr || object->pst_Extended == nullptr) return;
    EVE_tdst_Data_* data = object->pst_Extended->pst_Events;
    if (data == nullptr || data->pst_ListTracks == nullptr) return;
    EVE_tdst_ListTracks_* list = data->pst_ListTracks;
    // When the run data cannot be set up, the list is neither resolved nor counted for this
    // object. A list without tracks skips this step and is still counted.
    if (list->uw_NumTracks != 0 && !EVE_InitData(data, list)) return;
    EVE_ResolveListTrackRef(list, 1);
    EVE_ReinitData(data);
    if (addReference != 0) ++list->l_NbRef;
}
