// The graph file reader, versions 0 to 8. Every count is checked against
// the bytes present before anything is allocated for it, and the pools are
// never made larger than the file could fill; a file that does not hold is
// refused whole (the graph is left unloaded and empty, one log line says
// why and where). Tables of the file larger than the graph keeps are read
// and their excess dropped.
//
// Graph file (little-endian; "opt" fields are absent from speed-mode
// binary data; v the version):
//   v | 12 reserved bytes (opt) | fight-matrix key | f32 f32 | u32 (v>=5)
//   | E A B P (v>=4; else 3 26 9 16) | E x (count, 64 hashes) | A x u16
//   | B x u16 | 2 x (u32, 160 bytes) (v<4) | P x (count, 64 hashes)
//   | clip capacity C u16 | pose capacity S u16 | X u32 | Y u16 | u32
//   | 4 pool sizes | C clips | S poses | X x u16 | Y x u16 | 2000 x u16
//   | recognised properties: v>=7 N u16 then N x (s32, s32); 2<=v<=6 13 x;
//     none below
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/anim/ag_graph.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj_reader.h"

namespace {

// The fewest bytes one record of each kind can take in any version; a
// count is refused when that many records cannot fit in what is left.
constexpr uint64_t kMinClipBytes = 64;
// The smallest pose is one from before version 4 whose optional name bytes are absent: three u16,
// one byte and two u32 make 6 + 1 + 8 = 15. Raising this would refuse files that hold.
constexpr uint64_t kMinPoseBytes = 15;
// Counted from version 0, which has one byte ahead of the bit words where later versions have two,
// and with no analog entries after the count.
constexpr uint64_t kMinTriggerBindBytes = 37;
// Group id 4, value 8, property count 4, and no properties.
constexpr uint64_t kMinGroupBytes = 16;
constexpr uint64_t kPropertyBytes = 8;
constexpr uint64_t kRelatedClipsBytes = 96;
constexpr uint64_t kAnalogBytes = 12;
constexpr uint64_t kNameTableBytes = 4 + 4 * AG_AnimGraph::kNamesPerTable;
constexpr uint32_t kThirteenRecognised = 13;

// Reads are not tested one by one. The loaders ask Failed() after a run of them, and before a
// value just read is used as a count, so they rely on a failure staying set.
AG_tden_LoadResult_ Status(const OBJ_cl_Reader& r) { return r.Failed() ? AG_e_LoadTruncated : AG_e_LoadOk; }

int16_t S16(OBJ_cl_Reader& r) { return static_cast<int16_t>(r.U16()); }

// An 8-byte value in the data's byte order.
uint64_t U64(OBJ_cl_Reader& r) {
    // The two words must be read in separate statements, first word first. For words 1 and 2 the
    // result is 0x0000000200000001 with the swapper active and 0x0000000100000002 without it.
    const uint64_t first = r.U32();
    const uint64_t second = r.U32();
    return LOA_IsSwapperActive() ? (first | (second << 32)) : ((first << 32) | second);
}

// Null means either no memory or a count of zero, so callers must rule out zero themselves before
// they report AG_e_LoadNoMemory. The records are only zeroed here; no constructor runs.
template <class T>
T* AllocZero(uint64_t count, const char* tag) {
    const uint64_t bytes = count * sizeof(T);
    if (count == 0 || bytes > 0xFFFFFFFFu) return nullptr;
    void* memory = _MEM_p_Alloc(static_cast<uint32_t>(bytes), tag);
    if (memory != nullptr) std::memset(memory, 0, static_cast<size_t>(bytes));
    return static_cast<T*>(memory);
}

// A name table of the file: its count and 64 hashes.
AG_tden_LoadResult_ LoadNameTable(OBJ_cl_Reader& r, uint32_t* count, uint32_t* hashes) {
    *count = r.U32();
    // All the hash slots are read whatever the count says, because the table has a fixed size in
    // the file and the next record starts after the last slot.
    for (uint32_t i = 0; i < AG_AnimGraph::kNamesPerTable; ++i) hashes[i] = r.U32();
    // Tested before the count, so that a file ending inside the table is reported as truncated and
    // not as a bad count.
    if (r.Failed()) return AG_e_LoadTruncated;
    // The count bounds every later search of the table.
    return *count > AG_AnimGraph::kNamesPerTable ? AG_e_LoadBadCount : AG_e_LoadOk;
}

// max(size, 2) records, but no more than the rest of the file could hold.
uint32_t PoolSize(uint32_t announced, const OBJ_cl_Reader& r, uint64_t recordBytes) {
    // With 370 bytes left and 37-byte records, an announced 1000 becomes 10; an announced 0
    // becomes 2. The result never exceeds the larger of the announced size and 2, so the cast
    // loses nothing.
    uint64_t size = announced;
    const uint64_t fits = r.Remaining() / recordBytes;
    if (size > fits) size = fits;
    return static_cast<uint32_t>(size < 2 ? 2 : size);
}

}  // namespace

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

AG_tden_LoadResult_ AG_AnimGraph::AG_DynamicEnum::LoadBinary(OBJ_cl_Reader& r, int) {
    return LoadNameTable(r, &ul_Count, aul_Hashes);
}

AG_tden_LoadResult_ AG_AnimGraph::stPropertyRegister::LoadBinary(OBJ_cl_Reader& r, int) {
    return LoadNameTable(r, &ul_Count, aul_Hashes);
}

// Both ids are signed: MapRecognizedProperties stores -1 in these same fields for a group or
// property it cannot find.
AG_tden_LoadResult_ AG_AnimGraph::AG_ReconProperty::LoadBinary(OBJ_cl_Reader& r, int) {
    l_GroupId = static_cast<int32_t>(r.U32());
    l_PropertyId = static_cast<int32_t>(r.U32());
    return Status(r);
}

AG_tden_LoadResult_ DfTriggerBind::LoadBinary(OBJ_cl_Reader& r, int version) {
    // The first byte goes to bits 16 to 23 and the second to bits 0 to 7: 0x12 then 0x34 gives
    // 0x120034. Version 0 has no second byte, and its low bits stay 0.
    ul_Packed = uint32_t{r.U8()} << 16;
    if (version >= 1) ul_Packed |= r.U8();
    for (DcBitfield<2>& bits : ast_Bits) {
        bits.aul_Words[0] = r.U32();
        bits.aul_Words[1] = r.U32();
    }
    const uint32_t count = r.U32();
    if (r.Failed()) return AG_e_LoadTruncated;
    if (!r.NeedCount(count, kAnalogBytes)) return AG_e_LoadBadCount;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t key = static_cast<int32_t>(r.U32());
        // The braces matter: a braced list is evaluated left to right, so the u32 is read before
        // the float. Arguments in parentheses would have no such order. The same holds for the
        // other records read this way below.
        const DfTriggerAnalog analog{r.U32(), r.F32()};
        // A key that comes twice keeps its last value. As known keys are handled here, a failed
        // Insert below can only mean that no room was found.
        auto found = map_Analog.Find(key);
        if (found != map_Analog.end()) {
            found->second = analog;
        } else if (!map_Analog.Insert(key, analog).second) {
            return AG_e_LoadNoMemory;
        }
    }
    return Status(r);
}

// The properties come from the pool of the graph passed in, while the array of pointers to them is
// a separate allocation of this record.
AG_tden_LoadResult_ AG_GroupProperties::LoadBinary(OBJ_cl_Reader& r, int, AG_AnimGraph* graph) {
    l_GroupId = static_cast<int32_t>(r.U32());
    ull_Value = U64(r);
    const uint32_t count = r.U32();
    if (r.Failed()) return AG_e_LoadTruncated;
    if (!r.NeedCount(count, kPropertyBytes)) return AG_e_LoadBadCount;
    // Must come before the allocation, since AllocZero answers null for zero and an empty group
    // would be taken for a lack of memory.
    if (count == 0) return AG_e_LoadOk;
    dpst_Properties = AllocZero<AG_Property*>(count, "ENG::AG::Properties");
    if (dpst_Properties == nullptr) return AG_e_LoadNoMemory;
    for (uint32_t i = 0; i < count; ++i) {
        // Read before a property is asked for, so the reader moves on by 8 bytes even when the
        // pool is empty.
        const AG_Property read{r.U32(), r.F32()};
        if (AG_Property* property = graph->CreateProperty()) {
            *property = read;
            // The array is filled without gaps. If 5 are announced and the pool gives 3,
            // ul_NbProperties ends at 3 and the last two slots stay null.
            dpst_Properties[ul_NbProperties++] = property;
        }
    }
    return Status(r);
}

// A group-properties record, taken from the pool; when the pool has none
// left the record is still read, then dropped. *out is null then.
static AG_tden_LoadResult_ LoadGroup(OBJ_cl_Reader& r, int version, AG_AnimGraph* graph, AG_GroupProperties** out) {
    AG_GroupProperties* group = graph->CreateGroupProperties();
    // Takes the record when the pool is empty. Its own properties may still have come from the
    // graph, hence the Clear after the read.
    AG_GroupProperties dropped{nullptr, 0, 0, -1};
    AG_tden_LoadResult_ result = (group != nullptr ? group : &dropped)->LoadBinary(r, version, graph);
    dropped.Clear(graph);
    // A half-read group goes back to the pool here, so the caller never receives one together with
    // an error.
    if (result != AG_e_LoadOk && group != nullptr) {
        graph->DestroyGroupProperties(group);
        group = nullptr;
    }
    *out = group;
    return result;
}

// pst_Graph must be set before the call, because trigger binds, groups and related clips are all
// taken from that graph. On an error the clip is left partly filled, and LoadBinary of the graph
// undoes the whole load.
AG_tden_LoadResult_ DfTagClip::LoadBinary(OBJ_cl_Reader& r, int version) {
    // Field sizes for files before version 4, which do not store them.
    uint32_t nameBytes = 64, shortBytes = 8, receiveCount = 4;
    if (version >= 4) {
        nameBytes = r.U32();
        shortBytes = r.U32();
        receiveCount = r.U32();
    }
    ul_ClipId = r.U32();
    r.Skip(nameBytes, OBJ_C_TextOnly);
    // Need must succeed before Cursor is read from, as memcpy does no check of its own.
    if (!r.Need(shortBytes)) return AG_e_LoadTruncated;
    // Copies no more than the array holds, then the full length is skipped, so a longer field does
    // not shift what follows. No terminator is added.
    std::memcpy(ac_ShortName, r.Cursor(), shortBytes < sizeof(ac_ShortName) ? shortBytes : sizeof(ac_ShortName));
    r.Skip(shortBytes);
    w_Value = S16(r);
    // The file has 16 bits here and the low 8 are kept: 0x0105 becomes 5. uc_SecondByte is cut
    // down from 32 bits in the same way.
    uc_FirstByte = static_cast<uint8_t>(r.U16());
    for (float& value : af_Values) value = r.F32();
    if (version < 4) r.Skip(8);
    uc_SecondByte = static_cast<uint8_t>(r.U32());
    if (r.Failed()) return AG_e_LoadTruncated;
    // Each entry is an s16 and a u32, 6 bytes. From version 4 the count comes from the file, so it
    // is checked before the loop.
    if (!r.NeedCount(receiveCount, 6)) return AG_e_LoadBadCount;
    // One receive info is kept; the file's others are read and dropped.
    for (uint32_t i = 0; i < receiveCount; ++i) {
        const AG_ReceiveInfo info{S16(r), r.U32()};
        if (i == 0) st_ReceiveInfo = info;
    }
    uc_AfterReceive = r.U8();
    for (int16_t& value : aw_Values) value = S16(r);
    if (version <= 2) r.Skip(2);
    f_Value = r.F32();
    // Versions 0 and 1 have 4 bytes here, which are dropped; later ones have 8, which are kept.
    // Getting a version's width wrong would misplace every later field of the file.
    if (version < 2) {
        r.Skip(4);
    } else {
        ul_Value = r.U32();
        auw_Values[0] = r.U16();
        auw_Values[1] = r.U16();
    }
    if (version < 6) r.Skip(4 + 16);

    const uint32_t binds = r.U32();
    if (r.Failed()) return AG_e_LoadTruncated;
    if (!r.NeedCount(binds, kMinTriggerBindBytes)) return AG_e_LoadBadCount;
    DfTriggerBind* last = nullptr;
    for (uint32_t i = 0; i < binds; ++i) {
        // With the pool empty, the bind is read into a local and lost, and the list simply has one
        // entry fewer.
        DfTriggerBind* bind = pst_Graph->CreateTriggerBind();
        DfTriggerBind dropped;
        const AG_tden_LoadResult_ result = (bind != nullptr ? bind : &dropped)->LoadBinary(r, version);
        // Appending at the tail keeps the file's order. The bind is linked before its result is
        // tested, so one that failed half way can still be reached from the clip when the load is
        // undone.
        if (bind != nullptr) {
            if (last != nullptr) {
                last->pst_Next = bind;
            } else {
                pst_FirstTriggerBind = bind;
            }
            last = bind;
        }
        if (result != AG_e_LoadOk) return result;
    }

    ul_GroupValue = r.U32();
    const uint32_t groups = r.U32();
    if (r.Failed()) return AG_e_LoadTruncated;
    if (!r.NeedCount(groups, kMinGroupBytes)) return AG_e_LoadBadCount;
    // A clip without groups keeps no array; asking AllocZero for zero entries would look like a
    // lack of memory.
    if (groups > 0) {
        dpst_Groups = AllocZero<AG_GroupProperties*>(groups, "ENG::AG::Groups");
        if (dpst_Groups == nullptr) return AG_e_LoadNoMemory;
    }
    for (uint32_t i = 0; i < groups; ++i) {
        AG_GroupProperties* group = nullptr;
        const AG_tden_LoadResult_ result = LoadGroup(r, version, pst_Graph, &group);
        if (result != AG_e_LoadOk) return result;
        // Only groups the pool could give are counted, so ul_NbGroups may be lower than the file's
        // count and the used slots have no holes.
        if (group != nullptr) dpst_Groups[ul_NbGroups++] = group;
    }

    // Any nonzero byte announces the record. It is read into a local first, so its bytes are
    // consumed even if the pool is empty, and nothing is taken from the pool for a truncated one.
    if (r.U8() != 0) {
        AG_RelatedClips read{};
        for (int16_t& clip : read.aw_Clips) clip = S16(r);
        for (uint8_t& byte : read.auc_Bytes) byte = r.U8();
        if (r.Failed()) return AG_e_LoadTruncated;
        pst_RelatedClips = pst_Graph->CreateRelatedClip();
        if (pst_RelatedClips != nullptr) *pst_RelatedClips = read;
    }
    uw_LastValue = static_cast<uint16_t>(r.U32());
    return Status(r);
}

AG_tden_LoadResult_ DfTagPose::LoadBinary(OBJ_cl_Reader& r, int version) {
    // Before version 4 the name length is not stored and is 8. From version 4 it precedes the ids,
    // although the name itself follows them.
    const uint32_t nameBytes = version >= 4 ? r.U32() : 8;
    uw_TagId = r.U16();
    uw_First = r.U16();
    uw_Second = r.U16();
    r.Skip(nameBytes, OBJ_C_TextOnly);
    uc_FightMatrix = r.U8();
    ul_Value = r.U32();
    const uint32_t hasGroup = r.U32();
    if (r.Failed()) return AG_e_LoadTruncated;
    if (hasGroup == 0) return AG_e_LoadOk;
    // An empty pool is not an error: pst_Group is then null and the pose loads without its group.
    return LoadGroup(r, version, pst_Graph, &pst_Group);
}

// ---------------------------------------------------------------------------
// The graph
// ---------------------------------------------------------------------------

AG_tden_LoadResult_ AG_AnimGraph::LoadBinary(char* buffer, unsigned long size) {
    // These refusals return before the graph is touched, so a second load leaves a loaded graph as
    // it was.
    if (ul_Loaded != 0) {
        LOG_Msg(1, 3, "AG_AnimGraph::LoadBinary, Already loaded!");
        return AG_e_LoadRefused;
    }
    if (buffer == nullptr) {
        LOG_Msg(1, 3, "AG_AnimGraph::LoadBinary, in_Buffer Null!");
        return AG_e_LoadRefused;
    }
    if (size == 0) {
        LOG_Msg(1, 3, "AG_AnimGraph::LoadBinary, in_Size of 0 bytes!");
        return AG_e_LoadRefused;
    }
    // The reader takes a 32-bit size, while unsigned long can be wider. A larger size is capped
    // instead of wrapping to a small one.
    OBJ_cl_Reader r(buffer, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
    const uint32_t version = r.U32();
    AG_tden_LoadResult_ result = r.Failed() ? AG_e_LoadTruncated : AG_e_LoadOk;
    // Nothing has been stored in the graph yet, so this return needs none of the clearing done
    // below.
    if (result == AG_e_LoadOk && version > AG_C_LatestVersion) {
        char text[96];
        std::snprintf(text, sizeof(text), "The AnimGraph %s is in a unsupported version format", ac_Name);
        LOG_Msg(1, 3, "AG_AnimGraph::LoadBinary, %s\n", text);
        return AG_e_LoadVersion;
    }
    if (result == AG_e_LoadOk) result = LoadBody(r, version);
    if (result != AG_e_LoadOk) {
        LOG_Msg(1, 3, "AG_AnimGraph::LoadBinary, graph %s: %s at byte %u\n", ac_Name, AG_LoadResultText(result),
                r.Offset());
        // Back to the state of a new graph: nothing half read is kept.
        UnLoadBank();
        ul_FightMatrixKey = 0;
        af_Values[0] = af_Values[1] = 0.0f;
        std::memset(auw_FirstSmall, 0, sizeof(auw_FirstSmall));
        std::memset(auw_SecondSmall, 0, sizeof(auw_SecondSmall));
        for (uint16_t& entry : auw_Lookup) entry = 0xFFFF;
        return result;
    }
    // Set only after the whole body has been read. Until then the graph does not count as loaded,
    // and LoadBinary may be tried again on it.
    ul_Loaded = 1;
    return AG_e_LoadOk;
}

// Reads in file order: header and tables, then sizes, then allocations and pools, then the records
// that draw on them. It returns at the first error with the graph partly filled and leaves the
// clearing to LoadBinary.
AG_tden_LoadResult_ AG_AnimGraph::LoadBody(OBJ_cl_Reader& r, uint32_t v) {
    const int version = static_cast<int>(v);
    r.Skip(12, OBJ_C_TextOnly);
    ul_FightMatrixKey = r.U32();
    af_Values[0] = r.F32();
    af_Values[1] = r.F32();
    if (v >= 5) (void)r.U32();
    // Before version 4 the four counts are fixed and not in the file.
    uint32_t enums = 3, firstSmall = kFirstSmallTable, secondSmall = kSecondSmallTable, registers = 16;
    if (v >= 4) {
        enums = r.U32();
        firstSmall = r.U32();
        secondSmall = r.U32();
        registers = r.U32();
    }
    if (r.Failed()) return AG_e_LoadTruncated;

    if (!r.NeedCount(enums, kNameTableBytes)) return AG_e_LoadBadCount;
    for (uint32_t i = 0; i < enums; ++i) {
        AG_DynamicEnum dropped;
        // Tables beyond those the graph keeps go to the local, so the reader still passes over
        // them. If the file has fewer, the remaining ones are not touched.
        const AG_tden_LoadResult_ result = (i < kDynamicEnums ? ast_DynamicEnums[i] : dropped).LoadBinary(r, version);
        if (result != AG_e_LoadOk) return result;
    }
    // Added in 64 bits, because two large u32 counts could wrap to a small sum and pass the check.
    if (!r.NeedCount(uint64_t{firstSmall} + secondSmall, 2)) return AG_e_LoadBadCount;
    for (uint32_t i = 0; i < firstSmall; ++i) {
        const uint16_t value = r.U16();
        if (i < kFirstSmallTable) auw_FirstSmall[i] = value;
    }
    for (uint32_t i = 0; i < secondSmall; ++i) {
        const uint16_t value = r.U16();
        if (i < kSecondSmallTable) auw_SecondSmall[i] = value;
    }
    if (v < 4) r.Skip(2 * (4 + 160));
    if (r.Failed()) return AG_e_LoadTruncated;
    if (!r.NeedCount(registers, kNameTableBytes)) return AG_e_LoadBadCount;
    for (uint32_t i = 0; i < registers; ++i) {
        stPropertyRegister dropped;
        const AG_tden_LoadResult_ result =
            (i < kPropertyRegisters ? ast_PropertyRegisters[i] : dropped).LoadBinary(r, version);
        if (result != AG_e_LoadOk) return result;
    }

    const uint16_t clips = r.U16();
    const uint16_t poses = r.U16();
    const uint32_t firstIndex = r.U32();
    const uint16_t secondIndex = r.U16();
    (void)r.U32();
    uint32_t pools[4];
    for (uint32_t& size : pools) size = r.U32();
    if (r.Failed()) return AG_e_LoadTruncated;
    // The sum is made in 64 bits and checked before any allocation. For 10 clips, 4 poses and
    // indexes of 100 and 50 entries it is 640 + 60 + 200 + 100, plus 4000 for a lookup of 2000
    // entries: 5000 bytes.
    const uint64_t least = clips * kMinClipBytes + poses * kMinPoseBytes + uint64_t{firstIndex} * 2 +
                           uint64_t{secondIndex} * 2 + uint64_t{kLookupSize} * 2;
    if (!r.NeedCount(least, 1)) return AG_e_LoadBadCount;

    pst_Clips = AllocZero<DfTagClip>(clips, "ENG::AG::Clips");
    pst_Poses = AllocZero<DfTagPose>(poses, "ENG::AG::Poses");
    puw_FirstIndex = AllocZero<uint16_t>(firstIndex, "ENG::AG::Index");
    puw_SecondIndex = AllocZero<uint16_t>(secondIndex, "ENG::AG::Index");
    // A null array is right when its count is zero, so each pointer is judged together with its
    // count.
    if ((clips != 0 && pst_Clips == nullptr) || (poses != 0 && pst_Poses == nullptr) ||
        (firstIndex != 0 && puw_FirstIndex == nullptr) || (secondIndex != 0 && puw_SecondIndex == nullptr)) {
        return AG_e_LoadNoMemory;
    }
    uw_ClipCapacity = clips;
    uw_PoseCapacity = poses;
    ul_NbFirstIndex = ul_NbFirstIndexCopy = firstIndex;
    uw_NbSecondIndex = secondIndex;

    // Each pool is capped on its own against all the bytes left, before any clip is read. The
    // pools must exist first, since clips and poses take their parts from them while loading.
    const uint32_t bindPool = PoolSize(pools[0], r, kMinTriggerBindBytes);
    const uint32_t relatedPool = PoolSize(pools[1], r, kRelatedClipsBytes);
    const uint32_t groupPool = PoolSize(pools[2], r, kMinGroupBytes);
    const uint32_t propertyPool = PoolSize(pools[3], r, kPropertyBytes);
    if (!st_TriggerBindPool.Create(bindPool, bindPool, 1.0f) ||
        !st_RelatedClipsPool.Create(relatedPool, relatedPool, 1.0f) ||
        !st_GroupPropertiesPool.Create(groupPool, groupPool, 1.0f) ||
        !st_PropertyPool.Create(propertyPool, propertyPool, 1.0f)) {
        return AG_e_LoadNoMemory;
    }

    for (uint32_t i = 0; i < clips; ++i) {
        // The result is used without a null test. The loop asks for exactly as many clips as
        // uw_ClipCapacity, set above; the poses follow the same rule.
        const AG_tden_LoadResult_ result = CreateClip(nullptr, nullptr)->LoadBinary(r, version);
        if (result != AG_e_LoadOk) return result;
    }
    for (uint32_t i = 0; i < poses; ++i) {
        const AG_tden_LoadResult_ result = CreatePose(0)->LoadBinary(r, version);
        if (result != AG_e_LoadOk) return result;
    }
    for (uint32_t i = 0; i < firstIndex; ++i) puw_FirstIndex[i] = r.U16();
    for (uint32_t i = 0; i < secondIndex; ++i) puw_SecondIndex[i] = r.U16();
    for (uint16_t& entry : auw_Lookup) entry = r.U16();
    if (r.Failed()) return AG_e_LoadTruncated;

    // Versions 0 and 1 store none, so ast_Recognized keeps what it held. Versions 2 to 6 store no
    // count, and entries past the thirteenth are likewise left alone.
    uint32_t recognised = 0;
    if (v >= 7) {
        recognised = r.U16();
    } else if (v >= 2) {
        recognised = kThirteenRecognised;
    }
    if (r.Failed()) return AG_e_LoadTruncated;
    if (!r.NeedCount(recognised, 8)) return AG_e_LoadBadCount;
    for (uint32_t i = 0; i < recognised; ++i) {
        AG_ReconProperty dropped;
        const AG_tden_LoadResult_ result = (i < kRecognized ? ast_Recognized[i] : dropped).LoadBinary(r, version);
        if (result != AG_e_LoadOk) return result;
    }
    return Status(r);
}
