// The collision files' readers and load callbacks (col.h): game-material
// tables, cobs, collision maps, collision sets and instances. Every count
// and index is checked against the file before it is used; a damaged file
// gives no record and one log line with the key and the byte. Key
// references are filed only once a record has been read whole, so a record
// given up never receives a loaded address. Thread resolving key references.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/physics/col.h"
#include "engine/physics/col_local.h"
#include "engine/world/object/obj_reader.h"

namespace {

constexpr LOA_eBinFlags_ kText = OBJ_C_TextOnly;

// Gives null and a length of 0 when there is no manager or default archive. The load functions
// copy what they need out of the buffer and keep no pointer into it.
const char* ReadFile(uint32_t key, uint32_t* length) {
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    *length = 0;
    return archive != nullptr ? archive->ReadFileTmp(key, length, 1, 0) : nullptr;
}

// The result is false in every case, so a reader returning bool can log and give up in one
// statement. Nothing is freed here; that stays with the caller. The byte logged is where the
// reader stands, which is after the value that was refused if that value has been read.
bool Refuse(const char* what, uint32_t key, const OBJ_cl_Reader& r, const char* why) {
    LOG_Msg(0, 2, "COL: %s %08x: %s at byte %u\n", what, key, why, r.Offset());
    return false;
}

// A primitive block by kind, read into a new shape (null for another kind,
// which has none).
bool ReadShape(OBJ_cl_Reader& r, uint8_t kind, void** shape) {
    *shape = nullptr;
    // Each case fills a local structure and copies it only when all its fields were read, so a
    // short block leaves the shape null and nothing to free.
    switch (kind) {
        case COL_C_Zone_Sphere: {
            COL_tdst_Sphere_ s{};
            r.Vector(&s.st_Center);
            s.f_Radius = r.F32();
            if (r.Failed()) return false;
            *shape = COL_p_CopyShape(kind, &s);
            break;
        }
        case COL_C_Zone_Box: {
            COL_tdst_Box_ b{};
            // The larger corner comes first in the file, as it does in the boxes of the triangle
            // tree.
            r.Vector(&b.st_Max);
            r.Vector(&b.st_Min);
            if (r.Failed()) return false;
            *shape = COL_p_CopyShape(kind, &b);
            break;
        }
        case COL_C_Zone_Cylinder: {
            COL_tdst_Cylinder_ c{};
            r.Vector(&c.st_Center);
            c.f_Radius = r.F32();
            c.f_HalfHeight = r.F32();
            if (r.Failed()) return false;
            *shape = COL_p_CopyShape(kind, &c);
            break;
        }
        default:
            // Not an error: a zone of another kind is complete without a shape, and the reader has
            // not moved.
            return true;
    }
    // For the three shape kinds, true therefore means that a shape is there; a copy that could not
    // be made counts as a failure.
    return *shape != nullptr;
}

// A zone record; `leadByte` is the text-only byte that instance zones carry
// before their name.
bool ReadZone(OBJ_cl_Reader& r, COL_tdst_ZDx_* zone, bool leadByte) {
    // The type byte read here decides which shape block ends the record. The name between them is
    // passed over by its length and not kept.
    zone->uc_Flags = r.U8();
    zone->uc_Type = r.U8();
    zone->uc_Byte2 = r.U8();
    zone->uc_Byte3 = r.U8();
    if (leadByte) r.Skip(1, kText);
    const uint32_t nameLength = r.U32(kText);
    r.Skip(nameLength, kText);
    r.Skip(1, kText);
    if (r.Failed()) return false;
    return ReadShape(r, zone->uc_Type, &zone->p_Shape);
}

// Reads points, normals, elements with their triangles, then neighbours and the box tree where
// present. On false the partly filled record stays attached to the cob, and COL_LoadCob releases
// it through COL_DestroyCob.
bool ReadTriangles(uint32_t key, OBJ_cl_Reader& r, COL_tdst_Cob_* cob) {
    auto* t = static_cast<COL_tdst_IndexedTriangles_*>(COL_p_AllocZero(sizeof(COL_tdst_IndexedTriangles_)));
    if (t == nullptr) return false;
    // Attached before it is filled, so that destroying the cob after a failure further down finds
    // whatever was allocated by then.
    cob->pst_TriangleCob = t;
    t->ul_NbPoints = r.U32();
    // A point is three floats, 12 bytes. Testing the count against the remaining data first also
    // keeps the 32-bit product below from wrapping: 0x20000000 points times 12 would come out as
    // 0x80000000.
    if (!r.NeedCount(t->ul_NbPoints, 12)) return Refuse("cob", key, r, "point count past the end");
    if (t->ul_NbPoints > 0) {
        t->dst_Point = static_cast<MATH_tdst_Vector_*>(COL_p_AllocZero(t->ul_NbPoints * 12u));
        if (t->dst_Point == nullptr) return false;
        for (uint32_t i = 0; i < t->ul_NbPoints; ++i) r.Vector(&t->dst_Point[i]);
    }
    t->ul_NbFaces = r.U32();
    if (!r.NeedCount(t->ul_NbFaces, 12)) return Refuse("cob", key, r, "normal count past the end");
    if (t->ul_NbFaces > 0) {
        t->dst_FaceNormal = static_cast<MATH_tdst_Vector_*>(COL_p_AllocZero(t->ul_NbFaces * 12u));
        if (t->dst_FaceNormal == nullptr) return false;
        for (uint32_t i = 0; i < t->ul_NbFaces; ++i) r.Vector(&t->dst_FaceNormal[i]);
    }
    t->ul_NbElements = r.U32();
    // 8 bytes is the least an element takes: two 16-bit words and the material identifier. Its
    // triangles, 6 bytes each, are checked separately once their number is known.
    if (!r.NeedCount(t->ul_NbElements, 8)) return Refuse("cob", key, r, "element count past the end");
    uint32_t total = 0;
    if (t->ul_NbElements > 0) {
        t->dst_Element = static_cast<COL_tdst_ElementIndexedTriangles_*>(
            COL_p_AllocZero(t->ul_NbElements * static_cast<uint32_t>(sizeof(COL_tdst_ElementIndexedTriangles_))));
        if (t->dst_Element == nullptr) return false;
    }
    for (uint32_t e = 0; e < t->ul_NbElements; ++e) {
        COL_tdst_ElementIndexedTriangles_& element = t->dst_Element[e];
        element.uw_NbTriangles = r.U16();
        element.uw_Flags = r.U16();
        element.ul_MaterialId = r.U32();
        if (!r.NeedCount(element.uw_NbTriangles, 6)) return Refuse("cob", key, r, "triangles past the end");
        if (element.uw_NbTriangles == 0) continue;
        element.dst_Triangle = static_cast<COL_tdst_IndexedTriangle_*>(
            COL_p_AllocZero(element.uw_NbTriangles * static_cast<uint32_t>(sizeof(COL_tdst_IndexedTriangle_))));
        if (element.dst_Triangle == nullptr) return false;
        for (uint32_t i = 0; i < element.uw_NbTriangles; ++i) {
            COL_tdst_IndexedTriangle_& tri = element.dst_Triangle[i];
            for (uint16_t& index : tri.auw_Index) {
                index = r.U16();
                // With 3 points the valid indices are 0 to 2. Later code can then index the point
                // array without a test of its own.
                if (index >= t->ul_NbPoints) return Refuse("cob", key, r, "a triangle names a point past the count");
            }
            // This default stands when the data brings no neighbour block.
            for (uint16_t& n : tri.auw_Prox) n = COL_C_NoNeighbour;
        }
        // Triangles are numbered on through the elements: with elements of 3 and 2 triangles,
        // those of the second are 3 and 4, and the total is 5.
        total += element.uw_NbTriangles;
    }
    // Neighbours and normals are numbered through all elements in 16 bits.
    if (total > COL_C_NoNeighbour) return Refuse("cob", key, r, "more triangles than 16-bit indices can name");
    // Each triangle needs its normal under the same running number; surplus normals are accepted.
    if (t->ul_NbFaces < total) return Refuse("cob", key, r, "fewer normals than triangles");
    // Binary data has the neighbour block without a marker, while other data announces it by one.
    // The word is only peeked at, because without the marker it belongs to the event-object block
    // that EvtObj_Load reads next.
    const bool proximity = LOA_IsBinaryData() || r.PeekU32(0) == COL_C_ProximityMarker;
    if (proximity && !LOA_IsBinaryData()) r.Skip(4);
    if (proximity) {
        if (!r.NeedCount(total, 6)) return Refuse("cob", key, r, "neighbours past the end");
        for (uint32_t e = 0; e < t->ul_NbElements; ++e) {
            COL_tdst_ElementIndexedTriangles_& element = t->dst_Element[e];
            for (uint32_t i = 0; i < element.uw_NbTriangles; ++i) {
                for (uint16_t& n : element.dst_Triangle[i].auw_Prox) {
                    n = r.U16();
                    // The limit is the total and not the element's own count, since a neighbour
                    // may lie in another element.
                    if (n != COL_C_NoNeighbour && n >= total)
                        return Refuse("cob", key, r, "a neighbour names a triangle past the count");
                }
            }
        }
    }
    // Without neighbours no tree is read even when the flag is set; the next word is then left for
    // the event objects.
    if ((cob->uc_Flags & COL_C_Cob_OK3) != 0 && proximity) {
        const uint32_t boxes = r.U32();
        // A box takes at least 28 bytes: the entry count and two corners of 12 bytes each.
        if (!r.NeedCount(boxes, 28)) return Refuse("cob", key, r, "box count past the end");
        auto* tree = static_cast<COL_tdst_OK3_*>(COL_p_AllocZero(sizeof(COL_tdst_OK3_)));
        if (tree == nullptr) return false;
        t->pst_OK3 = tree;
        // The capacity is the full array size from the start, whereas ul_NumBox below rises with
        // each box begun.
        tree->ul_Capacity = boxes;
        if (boxes > 0) {
            tree->pst_OK3_Boxes = static_cast<COL_tdst_OK3_Box_*>(
                COL_p_AllocZero(boxes * static_cast<uint32_t>(sizeof(COL_tdst_OK3_Box_))));
            if (tree->pst_OK3_Boxes == nullptr) return false;
        }
        for (uint32_t b = 0; b < boxes; ++b) {
            COL_tdst_OK3_Box_& box = tree->pst_OK3_Boxes[b];
            const uint32_t entries = r.U32();
            r.Vector(&box.st_Max);
            r.Vector(&box.st_Min);
            if (!r.NeedCount(entries, 4)) return Refuse("cob", key, r, "box entries past the end");
            // Raised before the entries are allocated, so the box being read is already within the
            // count if a later step fails. The entry count below is raised early in the same way.
            tree->ul_NumBox = b + 1;
            if (entries > 0) {
                box.pst_OK3_Element = static_cast<COL_tdst_OK3_Element_*>(
                    COL_p_AllocZero(entries * static_cast<uint32_t>(sizeof(COL_tdst_OK3_Element_))));
                if (box.pst_OK3_Element == nullptr) return false;
            }
            for (uint32_t i = 0; i < entries; ++i) {
                COL_tdst_OK3_Element_& entry = box.pst_OK3_Element[i];
                entry.uw_Element = r.U16();
                entry.uw_NbTriangles = r.U16();
                box.ul_NbElements = i + 1;
                // This must come before the entry's element is used as an index to fetch the
                // triangle limit below.
                if (r.Failed() || entry.uw_Element >= t->ul_NbElements)
                    return Refuse("cob", key, r, "a box names an element past the count");
                if (!r.NeedCount(entry.uw_NbTriangles, 2)) return Refuse("cob", key, r, "box triangles past the end");
                if (entry.uw_NbTriangles == 0) continue;
                entry.puw_Triangles = static_cast<uint16_t*>(COL_p_AllocZero(entry.uw_NbTriangles * 2u));
                if (entry.puw_Triangles == nullptr) return false;
                // Triangles in a box are numbered within their element, unlike neighbours: for an
                // element of 2 triangles only 0 and 1 pass, wherever it stands in the running
                // order.
                const uint16_t limit = t->dst_Element[entry.uw_Element].uw_NbTriangles;
                for (uint32_t k = 0; k < entry.uw_NbTriangles; ++k) {
                    entry.puw_Triangles[k] = r.U16();
                    if (entry.puw_Triangles[k] >= limit)
                        return Refuse("cob", key, r, "a box names a triangle past its element's count");
                }
            }
        }
        // Called only after each box, element and triangle number of the tree has passed its range
        // check.
        COL_Cob_CheckData(key, cob);
    }
    // Catches a short read that none of the count checks above has reported.
    return !r.Failed();
}

}  // namespace

// ---------------------------------------------------------------------------
// Game materials
// ---------------------------------------------------------------------------

COL_tdst_GameMatList_* COL_LoadGameMaterial(uint32_t key, const char* data, uint32_t length) {
    OBJ_cl_Reader r(data, length);
    const uint32_t count = r.U32();
    // Each material needs 20 bytes: 4 for its identifier and 16 for its record. A count of 3 thus
    // asks for 60 bytes after the count word.
    if (r.Failed() || !r.NeedCount(count, 20)) {
        Refuse("game materials", key, r, "count past the end");
        return nullptr;
    }
    auto* list = static_cast<COL_tdst_GameMatList_*>(COL_p_AllocZero(sizeof(COL_tdst_GameMatList_)));
    if (list == nullptr) return nullptr;
    // An empty table is valid and gives a list with count 0 and null arrays, which is different
    // from the null returned for a failure.
    list->ul_Count = count;
    if (count > 0) {
        list->dul_Ids = static_cast<uint32_t*>(COL_p_AllocZero(count * 4u));
        list->dst_Materials = static_cast<COL_tdst_GameMat_*>(
            COL_p_AllocZero(count * static_cast<uint32_t>(sizeof(COL_tdst_GameMat_))));
        if (list->dul_Ids == nullptr || list->dst_Materials == nullptr) {
            COL_FreeGameMatList(list);
            return nullptr;
        }
    }
    // The file holds all identifiers first and then all records. The two arrays stay parallel:
    // entry i of one belongs to entry i of the other.
    for (uint32_t i = 0; i < count; ++i) list->dul_Ids[i] = r.U32();
    for (uint32_t i = 0; i < count; ++i) {
        COL_tdst_GameMat_& m = list->dst_Materials[i];
        m.ul_Flags = r.U32();
        m.f_Value1 = r.F32();
        m.f_Value2 = r.F32();
        m.uc_Byte1 = r.U8();
        m.uc_Byte2 = r.U8();
        m.uw_LastId = r.U16();
    }
    if (r.Failed()) {
        // NeedCount bounded the count; the read above cannot fall short.
        COL_FreeGameMatList(list);
        Refuse("game materials", key, r, "the list runs past the end");
        return nullptr;
    }
    // A look-up halves over the identifiers, which must ascend: a list out
    // of order is put in order (each material stays with its identifier).
    if (!std::is_sorted(list->dul_Ids, list->dul_Ids + count)) {
        std::vector<uint32_t> order(count);
        for (uint32_t i = 0; i < count; ++i) order[i] = i;
        // Positions are sorted instead of the data, so one order can be applied to both arrays:
        // identifiers 30, 10, 20 give the order 1, 2, 0. The stable sort keeps equal identifiers
        // in file order.
        std::stable_sort(order.begin(), order.end(),
                         [list](uint32_t a, uint32_t b) { return list->dul_Ids[a] < list->dul_Ids[b]; });
        std::vector<uint32_t> ids(count);
        std::vector<COL_tdst_GameMat_> materials(count);
        // Gathered into separate arrays first, because writing in place would overwrite entries
        // that are still to be read.
        for (uint32_t i = 0; i < count; ++i) {
            ids[i] = list->dul_Ids[order[i]];
            materials[i] = list->dst_Materials[order[i]];
        }
        std::copy(ids.begin(), ids.end(), list->dul_Ids);
        std::copy(materials.begin(), materials.end(), list->dst_Materials);
        LOG_Msg(0, 2, "COL: game materials %08x: the %u identifiers are not in ascending order; sorted\n", key,
                count);
    }
    return list;
}

// The result is 0 both for a file that could not be read and for a table that was given up, so the
// caller cannot tell them apart.
uintptr_t COL_ul_CallBackLoadGameMaterial(uint32_t key) {
    uint32_t length = 0;
    const char* data = ReadFile(key, &length);
    if (data == nullptr) return 0;
    return reinterpret_cast<uintptr_t>(COL_LoadGameMaterial(key, data, length));
}

// ---------------------------------------------------------------------------
// Cobs
// ---------------------------------------------------------------------------

COL_tdst_Cob_* COL_LoadCob(uint32_t key, const char* data, uint32_t length) {
    OBJ_cl_Reader r(data, length);
    const uint32_t materialKey = r.U32();
    const uint8_t kind = r.U8();
    const uint8_t flags = r.U8();
    if (r.Failed()) {
        Refuse("cob", key, r, "header past the end");
        return nullptr;
    }
    // Checked before anything is allocated, so an unknown kind needs no clean-up.
    const bool known = kind == COL_C_Zone_Box || kind == COL_C_Zone_Sphere || kind == COL_C_Zone_Cylinder ||
                       kind == COL_C_Cob_Triangles || kind == COL_C_Cob_None;
    if (!known) {
        Refuse("cob", key, r, "unknown kind");
        return nullptr;
    }
    auto* cob = static_cast<COL_tdst_Cob_*>(COL_p_AllocZero(sizeof(COL_tdst_Cob_)));
    if (cob == nullptr) return nullptr;
    cob->uc_Type = kind;
    // The file's own game-material bit is dropped. It is set again at the end only if there is a
    // material key, so the bit shows that a reference was filed and not what the file claimed.
    cob->uc_Flags = static_cast<uint8_t>(flags & ~COL_C_Cob_GameMat);
    bool ok = true;
    // Relies on the shape kinds being numbered no higher than the cylinder and on the other kinds
    // having been ruled out above, apart from triangles and none.
    if (kind <= COL_C_Zone_Cylinder) {
        cob->pst_MathCob = static_cast<COL_tdst_Mathematical_*>(COL_p_AllocZero(sizeof(COL_tdst_Mathematical_)));
        ok = cob->pst_MathCob != nullptr;
        if (ok) {
            cob->pst_MathCob->ul_MaterialId = r.U32();
            ok = ReadShape(r, kind, &cob->pst_MathCob->p_Shape) && !r.Failed();
            if (!ok) Refuse("cob", key, r, "shape past the end");
        }
    } else if (kind == COL_C_Cob_Triangles) {
        ok = ReadTriangles(key, r, cob);
    }
    if (ok) {
        // The block follows the geometry for every kind, including a cob without any. A null
        // result with the reader still good means that there are no event objects.
        cob->pst_EventObject = EvtObj_Load(r);
        ok = !r.Failed();
        if (!ok) Refuse("cob", key, r, "event objects damaged");
    }
    if (!ok) {
        // The cob may be half built here; its memory was zeroed, so parts not reached are still
        // null.
        COL_DestroyCob(cob);
        return nullptr;
    }
    if (materialKey != COL_C_NoKey) {
        cob->uc_Flags |= COL_C_Cob_GameMat;
        _LOA_MakeFileRef(materialKey, &cob->pst_GMatList, &COL_ul_CallBackLoadGameMaterial, LOA_C_ReportMissing,
                         nullptr);
    }
    return cob;
}

uintptr_t COL_ul_CallBackLoadCob(uint32_t key) {
    uint32_t length = 0;
    const char* data = ReadFile(key, &length);
    if (data == nullptr) return 0;
    return reinterpret_cast<uintptr_t>(COL_LoadCob(key, data, length));
}

// ---------------------------------------------------------------------------
// Collision maps
// ---------------------------------------------------------------------------

COL_tdst_ColMap_* COL_LoadColMap(uint32_t key, const char* data, uint32_t length) {
    OBJ_cl_Reader r(data, length);
    uint32_t keys[COL_C_MaxCobs] = {};
    uint8_t count = 0, form = 0, flags = 0, kept = 0;
    COL_tdst_EventObject_* event = nullptr;
    // A file of exactly 4 bytes is just the key of one cob. It is handled as form 255, which has
    // no event objects and no flags.
    if (length == 4) {
        count = 1;
        keys[0] = r.U32();
        form = 255;
    } else {
        count = r.U8();
        form = r.U8();
        flags = r.U8();
        kept = r.U8();
        // Has to precede the loop below, which writes into an array of COL_C_MaxCobs keys.
        if (r.Failed() || count > COL_C_MaxCobs) {
            Refuse("collision map", key, r, count > COL_C_MaxCobs ? "more than 8 cobs" : "header past the end");
            return nullptr;
        }
        for (uint8_t i = 0; i < count; ++i) keys[i] = r.U32();
        if (form != 255) event = EvtObj_Load(r);
        // Nothing needs freeing on this path: once the reader has failed, EvtObj_Load has returned
        // null.
        if (r.Failed()) {
            Refuse("collision map", key, r, "cob keys or event objects past the end");
            return nullptr;
        }
        // Forms 255 and 1 ignore both bytes from the file; other forms keep them. A form 1 map
        // with event objects thus ends up with the ownership flag alone, whatever its flags byte
        // held.
        if (form == 255 || form == 1) flags = kept = 0;
        if (form == 1 && event != nullptr) flags |= COL_C_ColMap_OwnEventObject;
    }
    auto* map = static_cast<COL_tdst_ColMap_*>(COL_p_AllocZero(sizeof(COL_tdst_ColMap_)));
    // A map without cobs is valid and keeps a null array, hence the test on the count beside the
    // null check below.
    auto** cobs = count > 0 ? static_cast<COL_tdst_Cob_**>(COL_p_AllocZero(count * sizeof(COL_tdst_Cob_*))) : nullptr;
    if (map == nullptr || (count > 0 && cobs == nullptr)) {
        _MEM_Free(map);
        _MEM_Free(cobs);
        // The event object was loaded before the map existed, so no record owns it yet and it must
        // be freed separately.
        COL_FreeEventObject(event);
        return nullptr;
    }
    map->uc_NbOfCob = count;
    map->uc_Activation = 0xFF;
    map->uc_Flags = flags;
    map->uc_Kept = kept;
    map->dpst_Cob = cobs;
    map->pst_EventObject = event;
    // A slot without a key stays null. Each reference is given the address of its slot, so the
    // array must stay in place until the references are resolved.
    for (uint8_t i = 0; i < count; ++i) {
        if (keys[i] != COL_C_NoKey)
            _LOA_MakeFileRef(keys[i], &map->dpst_Cob[i], &COL_ul_CallBackLoadCob, LOA_C_ReportMissing, nullptr);
    }
    return map;
}

uintptr_t COL_ul_CallBackLoadColMap(uint32_t key) {
    uint32_t length = 0;
    const char* data = ReadFile(key, &length);
    if (data == nullptr) return 0;
    return reinterpret_cast<uintptr_t>(COL_LoadColMap(key, data, length));
}

// ---------------------------------------------------------------------------
// Collision sets and instances
// ---------------------------------------------------------------------------

COL_tdst_ColSet_* COL_LoadColSet(uint32_t key, const char* data, uint32_t length) {
    OBJ_cl_Reader r(data, length);
    const uint8_t count = r.U8();
    const uint8_t kept = r.U8();
    r.Skip(2, kText);
    // Read into a local array first, so a short header is refused before a set has been allocated.
    uint8_t activation[COL_C_ActivationEntries];
    for (uint8_t& a : activation) a = r.U8();
    if (r.Failed()) {
        Refuse("collision set", key, r, "header past the end");
        return nullptr;
    }
    COL_tdst_ColSet_* set = COL_AllocColSet();
    if (set == nullptr) return nullptr;
    set->uc_Kept = kept;
    std::memcpy(set->pauc_AI_Indexes, activation, sizeof(activation));
    if (count > 0) {
        set->past_ZDx = static_cast<COL_tdst_ZDx_*>(COL_p_AllocZero(count * static_cast<uint32_t>(sizeof(COL_tdst_ZDx_))));
        if (set->past_ZDx == nullptr) {
            COL_FreeColSet(set);
            return nullptr;
        }
    }
    for (uint8_t i = 0; i < count; ++i) {
        // Counts the zone before it is read, so that COL_FreeColSet also covers one that fails
        // halfway. Its shape is null in that case, from the zeroed array or from ReadShape.
        set->uc_NbOfZDx = static_cast<uint8_t>(i + 1);
        if (!ReadZone(r, &set->past_ZDx[i], false)) {
            Refuse("collision set", key, r, "zone past the end");
            COL_FreeColSet(set);
            return nullptr;
        }
    }
    return set;
}

uintptr_t COL_ul_CallBackLoadColSet(uint32_t key) {
    uint32_t length = 0;
    const char* data = ReadFile(key, &length);
    if (data == nullptr) return 0;
    return reinterpret_cast<uintptr_t>(COL_LoadColSet(key, data, length));
}

// Fills an instance made by the caller and does not free it on failure; the callback at the end of
// the file does that.
bool COL_LoadInstance(uint32_t key, const char* data, uint32_t length, COL_tdst_Instance_* instance) {
    OBJ_cl_Reader r(data, length);
    const uint32_t setKey = r.U32();
    if (r.Failed()) return Refuse("collision instance", key, r, "set key past the end");
    // A file of 4 bytes names only the collision set; the other fields then keep the values the
    // instance came with.
    if (length > 4) {
        uint8_t zones = r.U8(), shared = r.U8(), own = r.U8();
        instance->uc_Priority = r.U8();
        if (r.Failed()) return Refuse("collision instance", key, r, "counts past the end");
        // The sum is computed as int, so it cannot wrap at 256: 200 shared and 100 own make 300
        // and do not match a zone count of 44. On a mismatch the rest of the file is left unread.
        if (zones != shared + own) {
            // Kept, with no zones.
            zones = shared = own = 0;
        } else {
            // The limit protects the index array below and also matches the 16-bit masks, which
            // have one bit for each slot.
            if (zones > COL_C_ActivationEntries) return Refuse("collision instance", key, r, "more than 16 zones");
            uint8_t indices[COL_C_ActivationEntries] = {};
            for (uint8_t i = 0; i < zones; ++i) indices[i] = r.U8();
            COL_tdst_ZDx_* ownZones = nullptr;
            if (own > 0) {
                ownZones = static_cast<COL_tdst_ZDx_*>(COL_p_AllocZero(own * static_cast<uint32_t>(sizeof(COL_tdst_ZDx_))));
                if (ownZones == nullptr) return false;
            }
            for (uint8_t i = 0; i < own; ++i) {
                if (!ReadZone(r, &ownZones[i], true)) {
                    // Includes zone i, which may have been read in part. Until the whole record
                    // has passed, the zones belong to this function, so each way out has to free
                    // them.
                    COL_FreeZones(ownZones, i + 1u);
                    return Refuse("collision instance", key, r, "own zone past the end");
                }
            }
            const uint16_t activation = r.U16();
            const uint16_t ownMask = r.U16();
            r.Skip(2, kText);
            const uint16_t crossable = r.U16();
            const uint16_t state = r.U16();
            const uint8_t byte1 = r.U8(), byte2 = r.U8();
            if (r.Failed()) {
                COL_FreeZones(ownZones, own);
                return Refuse("collision instance", key, r, "masks past the end");
            }
            // Each slot names a zone of its side: an own zone below the own
            // count; set zones are checked against the set at resolution.
            for (uint8_t i = 0; i < zones; ++i) {
                // Bit i of the mask says that slot i refers to an own zone. With 2 own zones, a
                // marked slot may hold 0 or 1, and a 2 is refused.
                if ((ownMask & (1u << i)) != 0 && indices[i] >= own) {
                    COL_FreeZones(ownZones, own);
                    return Refuse("collision instance", key, r, "a slot names an own zone past the count");
                }
            }
            if (zones > 0) {
                instance->dpst_ZDx = static_cast<uintptr_t*>(COL_p_AllocZero(zones * static_cast<uint32_t>(sizeof(uintptr_t))));
                if (instance->dpst_ZDx == nullptr) {
                    COL_FreeZones(ownZones, own);
                    return false;
                }
                // The slots start out holding plain indices, not addresses, so they must not be
                // followed as pointers before resolution.
                for (uint8_t i = 0; i < zones; ++i) instance->dpst_ZDx[i] = indices[i];
            }
            // No step after this can fail, so the instance takes over the own zones here and the
            // local pointer needs no more care.
            instance->past_Specific = ownZones;
            instance->uw_ActivationSet = activation;
            instance->uw_SpecificMask = ownMask;
            instance->uw_Crossable = crossable;
            instance->uw_Flags = state;
            instance->uc_Byte1 = byte1;
            instance->uc_Byte2 = byte2;
        }
        // Written for both branches: after a count mismatch these are all zero, and the instance
        // is still accepted.
        instance->uc_NbOfZDx = zones;
        instance->uc_NbOfShared = shared;
        instance->uc_NbOfSpecific = own;
    }
    instance->ul_Loaded = 1;
    // Static, so the address handed over with the reference remains valid after this function
    // returns.
    static const LOA_tdst_Field_ s_set{"collision instance", "collision set", "collision set"};
    _LOA_MakeFieldRef(setKey, &instance->pst_ColSet, &COL_ul_CallBackLoadColSet, LOA_C_ReportMissing, nullptr, &s_set);
    return true;
}

uintptr_t COL_ul_CallBackLoadInstance(uint32_t key) {
    uint32_t length = 0;
    const char* data = ReadFile(key, &length);
    if (data == nullptr) return 0;
    COL_tdst_Instance_* instance = COL_pst_NewInstance();
    if (instance == nullptr) return 0;
    // The instance exists before its file is parsed, so a refusal has to release it here, with
    // whatever had already been stored in it.
    if (!COL_LoadInstance(key, data, length, instance)) {
        COL_FreeLoadedInstance(instance);
        return 0;
    }
    return reinterpret_cast<uintptr_t>(instance);
}
