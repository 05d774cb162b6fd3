// The sweep-and-prune manager (snp.h). Ids 0 to 1,023 belong to moving
// objects and stay dense so their boxes form one compact array; static ids
// 1,024 to 4,499 come from a free list. Freed edges stay in the tables until
// the next compaction, so a removal costs nothing until an update.
#include "engine/physics/snp.h"

#include <cstring>
#include <utility>

#include "engine/base/cs.h"
#include "engine/base/log.h"
#include "engine/base/math/tab.h"
#include "engine/base/mem.h"
#include "engine/physics/col.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"

namespace SnP {

Manager* Manager::sm_pInstance = nullptr;
Manager* GetSnPManager() { return Manager::sm_pInstance; }

namespace {

constexpr uint32_t kStatusActive = 0x1;
constexpr uint32_t kStatusHasList = 0x20;
constexpr uint32_t kStatusRegistered = 0x80;
constexpr uint32_t kStatusInEngine = 0x40000;
constexpr uint32_t kStatusMoving = 0x100000;
constexpr uint32_t kDynamicIdentity = 0x420607;
constexpr uint8_t kCobMoving = 0x4;

// The word of an entry holds either an object pointer or a link to the next free id. The low bit
// tells them apart, since an aligned pointer has it clear. Link(5) is 11, and LinkId(11) is 5
// again.
constexpr uintptr_t Link(uint32_t id) { return (uintptr_t(id) << 1) | 1u; }
constexpr uint32_t LinkId(uintptr_t word) { return uint32_t(word >> 1); }

// Holds the spatial critical section for a scope, so early returns release it too. Copying is
// barred because a copy would leave the section a second time. Methods whose names end in Locked
// expect the caller to hold it already.
class Section {
public:
    Section() { CriticalSections::Enter(CriticalSections::Spatial); }
    ~Section() { CriticalSections::Leave(CriticalSections::Spatial); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
};

COL_tdst_DetectionList_* ListOf(OBJ_tdst_GameObject_* object) {
    if ((object->ul_StatusAndControlFlags & kStatusHasList) == 0 || object->pst_Extended == nullptr ||
        object->pst_Extended->pst_Col == nullptr) {
        return nullptr;
    }
    return static_cast<COL_tdst_DetectionList_*>(object->pst_Extended->pst_Col->pst_DetectionList);
}

bool ListHolds(const COL_tdst_DetectionList_* list, const OBJ_tdst_GameObject_* object) {
    for (uint32_t i = 0; i < list->ul_Count; ++i)
        if (list->dpst_Objects[i] == object) return true;
    return false;
}

// A list holding its initial room or more grows by exactly one entry.
bool GrowList(COL_tdst_DetectionList_* list) {
    LOG_Msg(16, 2, "SnP Warning : Too many overlapping objects. Reallocing...");
    // The new size comes from the count, so this must be called with the list full and before the
    // new entry is counted: 40 entries ask for room for 41.
    const uint32_t bytes = (list->ul_Count + 1) * uint32_t(sizeof(OBJ_tdst_GameObject_*));
    void* block = GetMEM2Allocator() != nullptr ? _MEM_p_Alloc2(bytes, "COL::Detection") : nullptr;
    if (block != nullptr) {
        std::memcpy(block, list->dpst_Objects, list->ul_Count * sizeof(OBJ_tdst_GameObject_*));
        _MEM_Free(list->dpst_Objects);
    } else {
        // Second choice, when the other allocator is absent or has no room. On failure the list
        // keeps its pointer and count, and just the new overlap is lost.
        block = _MEM_p_Realloc(list->dpst_Objects, bytes);
        if (block == nullptr) {
            LOG_Msg(16, 2, "SnP: no memory to grow a detection list; the overlap is not listed");
            return false;
        }
    }
    list->dpst_Objects = static_cast<OBJ_tdst_GameObject_**>(block);
    return true;
}

void AddTo(OBJ_tdst_GameObject_* owner, OBJ_tdst_GameObject_* other) {
    COL_tdst_DetectionList_* list = ListOf(owner);
    if (list == nullptr || list->dpst_Objects == nullptr || ListHolds(list, other)) return;
    // No capacity is stored, so the count stands in for it. The block is never smaller than the
    // initial size, so below that there is room; from there on each addition reallocates.
    if (list->ul_Count >= COL_C_DetectionListSize && !GrowList(list)) return;
    list->dpst_Objects[list->ul_Count++] = other;
}

// Closes the gap by moving the tail down, which keeps the order of the rest. Stopping at the first
// match is enough because AddTo refuses duplicates.
void RemoveFrom(OBJ_tdst_GameObject_* owner, OBJ_tdst_GameObject_* other) {
    COL_tdst_DetectionList_* list = ListOf(owner);
    if (list == nullptr || list->dpst_Objects == nullptr) return;
    for (uint32_t i = 0; i < list->ul_Count; ++i) {
        if (list->dpst_Objects[i] != other) continue;
        std::memmove(&list->dpst_Objects[i], &list->dpst_Objects[i + 1],
                     (list->ul_Count - i - 1) * sizeof(OBJ_tdst_GameObject_*));
        --list->ul_Count;
        return;
    }
}

bool IsDynamicId(uint16_t id) { return id < C_MaxDynamicObjects; }

}  // namespace

uint32_t ConvertCoord(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) != 0 ? bits ^ 0xFFFFFFFFu : bits ^ 0x80000000u;
}

void ConvertBVCoords(const float in[6], uint32_t out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = ConvertCoord(in[i]);
}

// Writes the box as maximum then minimum for x, y and z. The same order is used for the keys, the
// dynamic boxes and the pos entries, where axis * 2 is the maximum and axis * 2 + 1 the minimum.
void GetBVCoords(OBJ_tdst_GameObject_* object, float out[6]) {
    const float* bv = object->pst_BV;
    const MATH_tdst_Matrix_* m = object->pst_GlobalMatrix;
    if (bv == nullptr || m == nullptr) {
        // Without a volume the object is a point at its position.
        const MATH_tdst_Vector_ p = m != nullptr ? m->T : MATH_tdst_Vector_{0.0f, 0.0f, 0.0f};
        const float point[6] = {p.x, p.x, p.y, p.y, p.z, p.z};
        std::memcpy(out, point, sizeof point);
        return;
    }
    const int32_t kind = OBJ_BV_GetType(bv);
    if (kind == OBJ_C_BV_Sphere || kind == OBJ_C_BV_Cylinder) {
        const MATH_tdst_Vector_ local{bv[0], bv[1], bv[2]};
        MATH_tdst_Vector_ c;
        MATH_TransformVertexNoScale(&c, m, &local);
        const float r = bv[3];
        const float box[6] = {c.x + r, c.x - r, c.y + r, c.y - r, c.z + r, c.z - r};
        std::memcpy(out, box, sizeof box);
        return;
    }
    // The box is moved by the translation alone; the rest of the matrix has no effect on it. A
    // volume from (-1, -1, 0) to (1, 1, 2) at (10, 0, 5) gives 11, 9, 1, -1, 7, 5.
    const MATH_tdst_Vector_& t = m->T;
    const float box[6] = {bv[3] + t.x, bv[0] + t.x, bv[4] + t.y, bv[1] + t.y, bv[5] + t.z, bv[2] + t.z};
    std::memcpy(out, box, sizeof box);
}

Manager::Manager() { Init(); }

// Static ids start chained in rising order, the last one ending the list. Dynamic ids start
// outside any list, because AllocateID hands them out from a counter until some are freed.
void Manager::Init() {
    m_uwFlags = 0;
    m_uwEdgeCount = 0;
    m_uwDynamicCount = 0;
    m_uwFreedCount = 0;
    for (uint32_t id = 0; id < C_MaxObjects; ++id) {
        ObjectInfo& info = m_aObjects[id];
        if (id < C_MaxDynamicObjects)
            info.word = C_EndOfList;
        else
            info.word = id + 1 < C_MaxObjects ? Link(id + 1) : C_EndOfList;
        for (uint16_t& p : info.pos) p = C_NoEdge;
    }
    m_ulStaticHead = uint32_t(Link(C_MaxDynamicObjects));
    m_ulDynamicHead = C_EndOfList;
}

void Manager::Reinit() {
    Section section;
    // Objects must lose their ids before the tables are emptied; one that kept its id would be
    // refused by AddObjectLocked as already present.
    for (ObjectInfo& info : m_aObjects)
        if (!info.IsFree() && info.word != 0) info.Object()->uw_SnPId = C_NoId;
    Init();
}

// The answer picks the id range when the object is added and is not asked again, so a later change
// of these flags has no effect until it is removed and added anew. For a collision map the first
// element alone decides.
bool Manager::IsObjectDynamic(OBJ_tdst_GameObject_* object) {
    if ((object->ul_IdentityFlags & kDynamicIdentity) != 0) return true;
    if ((object->ul_StatusAndControlFlags & kStatusMoving) != 0) return true;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_ColMap) != 0) {
        const COL_tdst_ColMap_* map = COL_pst_GetColMap(object);
        if (map != nullptr && map->uc_NbOfCob > 0 && map->dpst_Cob != nullptr && map->dpst_Cob[0] != nullptr &&
            (map->dpst_Cob[0]->uc_Flags & kCobMoving) != 0) {
            return true;
        }
    }
    return false;
}

// Freed dynamic ids are reused before the counter grows, which keeps the range short for the loops
// that run up to m_uwDynamicCount. Returns C_NoId when the range is exhausted.
uint16_t Manager::AllocateID(bool dynamic) {
    uint32_t id;
    if (dynamic) {
        if (m_ulDynamicHead != C_EndOfList) {
            id = LinkId(m_ulDynamicHead);
            m_ulDynamicHead = uint32_t(m_aObjects[id].word);
        } else if (m_uwDynamicCount < C_MaxDynamicObjects) {
            id = m_uwDynamicCount++;
        } else {
            return C_NoId;
        }
    } else {
        if (m_ulStaticHead == C_EndOfList) return C_NoId;
        id = LinkId(m_ulStaticHead);
        m_ulStaticHead = uint32_t(m_aObjects[id].word);
    }
    // Zero means taken but without an object yet; the caller has to store the pointer.
    m_aObjects[id].word = 0;
    return uint16_t(id);
}

// Pushes the id on the front of its list and leaves its edges where they are. Ids that still own
// edges therefore come before those that do not, an order CompactEdgeTables relies on.
// m_uwFreedCount counts the ids whose edges are still waiting to be dropped.
void Manager::FreeID(uint16_t id) {
    uint32_t& head = id >= C_MaxDynamicObjects ? m_ulStaticHead : m_ulDynamicHead;
    m_aObjects[id].word = head;
    head = uint32_t(Link(id));
    ++m_uwFreedCount;
}

void Manager::AddObject(OBJ_tdst_GameObject_* object, int deferred) {
    Section section;
    AddObjectLocked(object, deferred);
}

void Manager::AddObjectLocked(OBJ_tdst_GameObject_* object, int deferred) {
    if (object == nullptr) return;
    const uint32_t status = object->ul_StatusAndControlFlags;
    // An object that already has an id is ignored, so adding twice does no harm.
    if ((status & kStatusInEngine) == 0 || (status & kStatusRegistered) == 0 || object->uw_SnPId != C_NoId) return;
    float box[6];
    GetBVCoords(object, box);
    uint32_t keys[6];
    ConvertBVCoords(box, keys);
    // A deferred add leaves placing to a full sort at the next update. An immediate one relies on
    // InsertionSort noticing overlaps as the new edges travel, so they must start at the end, past
    // all others; compacting first makes sure the id taken does not bring old slots from the
    // middle of the tables.
    if (deferred != 0) {
        m_uwFlags |= C_Flag_FullSort | C_Flag_RebuildLists;
    } else if (m_uwFreedCount != 0) {
        CompactEdgeTables();
        RebuildEdgeIndices();
    }
    const bool dynamic = IsObjectDynamic(object);
    const uint16_t id = AllocateID(dynamic);
    object->uw_SnPId = id;
    if (id == C_NoId) {
        // The tables are full: the object stays out of the broad phase, and
        // says so rather than silently colliding with nothing.
        LOG_Msg(16, 2, "SnP: no room for another %s object; it stays unregistered",
                dynamic ? "moving (1,024 at most)" : "static (3,476 at most)");
        return;
    }
    ObjectInfo& info = m_aObjects[id];
    info.word = reinterpret_cast<uintptr_t>(object);
    // A new pair goes to the end of all three tables: with 10 edges the minimum takes slot 10, the
    // maximum 11, and the count becomes 12. An id that still owns edges overwrites its old slots
    // instead and no longer counts as freed.
    if (!info.HasEdges()) {
        const uint16_t n = m_uwEdgeCount;
        for (int axis = 0; axis < 3; ++axis) {
            info.pos[axis * 2 + 1] = n;
            info.pos[axis * 2] = uint16_t(n + 1);
        }
        m_uwEdgeCount = uint16_t(n + 2);
    } else {
        --m_uwFreedCount;
    }
    for (int axis = 0; axis < 3; ++axis) {
        m_aEdges[axis][info.MaxPos(axis)] = Edge{keys[axis * 2], id, 0};
        m_aEdges[axis][info.MinPos(axis)] = Edge{keys[axis * 2 + 1], id, C_Edge_Min};
    }
}

void Manager::RemoveObject(OBJ_tdst_GameObject_* object, int) {
    Section section;
    if (object == nullptr || object->uw_SnPId == C_NoId) return;
    // Until lists are rebuilt they may still hold this object's pointer; the second flag lets
    // EnsureDetectionListIsValid see that.
    m_uwFlags |= C_Flag_RebuildLists | C_Flag_ListsMayHoldRemoved;
    FreeID(object->uw_SnPId);
    object->uw_SnPId = C_NoId;
}

// Adds what the table holds and is not yet present, skipping holes. The adds are deferred, so a
// long table costs one full sort at the next update rather than a sort per object.
void Manager::UpdateFromActiveObjects(TAB_tdst_PFtable_* table) {
    Section section;
    if (table == nullptr || table->p_Table == nullptr) return;
    for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        const uint32_t status = object->ul_StatusAndControlFlags;
        if ((status & kStatusRegistered) != 0 && (status & kStatusInEngine) != 0) AddObjectLocked(object, 1);
    }
}

void Manager::AddMissingObjectToSnP(OBJ_tdst_GameObject_* object, const char*) {
    Section section;
    if (object == nullptr) return;
    // The flag has to be set first, or AddObjectLocked would refuse the object. The update that
    // follows places its edges, so its overlaps are listed on return.
    object->ul_StatusAndControlFlags |= kStatusRegistered;
    AddObjectLocked(object, 0);
    UpdateLocked(0);
}

void Manager::EnsureDetectionListIsValid(OBJ_tdst_GameObject_*) {
    Section section;
    if ((m_uwFlags & C_Flag_ListsMayHoldRemoved) != 0) UpdateLocked(1);
}

void Manager::Update(int rebuild) {
    Section section;
    UpdateLocked(rebuild);
}

// The order of steps matters. Edges of freed ids go first; positions are then made current,
// because moving dynamic ids finds edges through them; boxes are read last, because they are
// stored by the ids just moved. The caller must hold the critical section.
void Manager::UpdateLocked(int rebuild) {
    if (rebuild != 0) m_uwFlags |= C_Flag_RebuildLists;
    if (m_uwFreedCount != 0) {
        CompactEdgeTables();
        RebuildEdgeIndices();
    }
    if ((m_uwFlags & C_Flag_IndicesStale) != 0) RebuildEdgeIndices();
    if (m_ulDynamicHead != C_EndOfList) CompactDynamicObjectIDs();
    GetDynamicObjectBVs();
    if ((m_uwFlags & C_Flag_FullSort) != 0) {
        // The sort must see present positions, so keys of moving objects are refreshed beforehand.
        // Static keys keep the value written when the object was added.
        for (int axis = 0; axis < 3; ++axis)
            for (uint16_t i = 0; i < m_uwEdgeCount; ++i)
                if (IsDynamicId(m_aEdges[axis][i].id)) UpdateCoordFromDynBV(m_aEdges[axis][i], axis);
        FullSortEdges();
        RebuildEdgeIndices();
        // The full sort does not report which edges passed each other, so lists cannot be patched
        // and are built again.
        RebuildAllDetectionLists();
        return;
    }
    // This uses the edge order from before the move. The lists then agree with that order, and
    // InsertionSort patches them as edges cross.
    if ((m_uwFlags & C_Flag_RebuildLists) != 0) RebuildAllDetectionLists();
    InsertionSort();
}

void Manager::GetDynamicObjectBVs() {
    for (uint16_t id = 0; id < m_uwDynamicCount; ++id) {
        const ObjectInfo& info = m_aObjects[id];
        if (info.IsFree() || info.word == 0) continue;
        float box[6];
        GetBVCoords(info.Object(), box);
        ConvertBVCoords(box, m_aulDynamicBV[id]);
    }
}

void Manager::UpdateCoordFromDynBV(Edge& edge, int axis) const {
    edge.key = m_aulDynamicBV[edge.id][axis * 2 + (edge.IsMin() ? 1 : 0)];
}

// Drops the edges of freed ids and keeps the others in their order, so a sorted table stays
// sorted. Each freed id has two edges per axis: 10 edges with 2 freed ids leave 6.
void Manager::CompactEdgeTables() {
    for (int axis = 0; axis < 3; ++axis) {
        Edge* edges = m_aEdges[axis];
        uint16_t kept = 0;
        for (uint16_t i = 0; i < m_uwEdgeCount; ++i)
            if (!m_aObjects[edges[i].id].IsFree()) edges[kept++] = edges[i];
    }
    m_uwEdgeCount = uint16_t(m_uwEdgeCount - 2 * m_uwFreedCount);
    m_uwFlags |= C_Flag_IndicesStale;
    for (uint32_t head : {m_ulStaticHead, m_ulDynamicHead}) {
        while (head != C_EndOfList) {
            ObjectInfo& info = m_aObjects[LinkId(head)];
            // Newly freed ids stand at the front, so the first one without edges ends the work for
            // this list.
            if (!info.HasEdges()) break;
            for (uint16_t& p : info.pos) p = C_NoEdge;
            --m_uwFreedCount;
            head = uint32_t(info.word);
        }
    }
}

void Manager::RebuildEdgeIndices() {
    for (int axis = 0; axis < 3; ++axis) {
        for (uint16_t i = 0; i < m_uwEdgeCount; ++i) {
            const Edge& e = m_aEdges[axis][i];
            m_aObjects[e.id].pos[axis * 2 + (e.IsMin() ? 1 : 0)] = i;
        }
    }
    m_uwFlags &= uint16_t(~C_Flag_IndicesStale);
}

// Fills holes in the dynamic range by moving the highest live id into a freed one. With ids 0 to 4
// and 1 freed, object 4 becomes 1 and the count drops to 4. Edge positions must be current and
// freed edges already gone. Detection lists hold object pointers, so they need no change.
void Manager::CompactDynamicObjectIDs() {
    if (m_uwEdgeCount == 0 || m_uwDynamicCount == 0) {
        m_uwDynamicCount = 0;
        m_ulDynamicHead = C_EndOfList;
        return;
    }
    int32_t h = int32_t(m_uwDynamicCount) - 1;
    while (m_ulDynamicHead != C_EndOfList) {
        const uint32_t f = LinkId(m_ulDynamicHead);
        // The head moves on before the entry is overwritten, since the link is stored in that same
        // entry.
        m_ulDynamicHead = uint32_t(m_aObjects[f].word);
        while (h >= 0 && m_aObjects[h].IsFree()) --h;
        if (h < 0) {
            m_uwDynamicCount = 0;
            m_ulDynamicHead = C_EndOfList;
            return;
        }
        // A free id above the highest live one needs no filling; it falls outside the new count
        // set at the end.
        if (int32_t(f) >= h) continue;
        ObjectInfo& from = m_aObjects[h];
        ObjectInfo& to = m_aObjects[f];
        to = from;
        from.word = C_EndOfList;
        for (uint16_t& p : from.pos) p = C_NoEdge;
        to.Object()->uw_SnPId = uint16_t(f);
        // Edges name their owner by id, so all six must follow the object to its new one.
        for (int axis = 0; axis < 3; ++axis) {
            m_aEdges[axis][to.MaxPos(axis)].id = uint16_t(f);
            m_aEdges[axis][to.MinPos(axis)].id = uint16_t(f);
        }
        --h;
    }
    while (h >= 0 && m_aObjects[h].IsFree()) --h;
    m_uwDynamicCount = uint16_t(h + 1);
}

void Manager::FullSortEdges() {
    // Median-of-three quicksort with an explicit stack; runs of four edges
    // or fewer are left to the final insertion pass.
    for (int axis = 0; axis < 3; ++axis) {
        Edge* a = m_aEdges[axis];
        const int32_t n = m_uwEdgeCount;
        // The smaller part is taken next, so each level at least halves the work. With at most
        // 9,000 edges that is about 13 levels of two entries, well inside 64.
        int32_t stack[64];
        int32_t top = 0;
        if (n > 4) {
            stack[top++] = 0;
            stack[top++] = n - 1;
        }
        while (top > 0) {
            const int32_t hi = stack[--top];
            const int32_t lo = stack[--top];
            const int32_t mid = lo + (hi - lo) / 2;
            if (a[mid].key < a[lo].key) std::swap(a[mid], a[lo]);
            if (a[hi].key < a[lo].key) std::swap(a[hi], a[lo]);
            if (a[hi].key < a[mid].key) std::swap(a[hi], a[mid]);
            // The key is copied because the swaps below may move the edge it came from. The three
            // ordered edges also stop both scans inside the range, so these need no bounds test.
            const uint32_t pivot = a[mid].key;
            int32_t i = lo, j = hi;
            while (i <= j) {
                while (a[i].key < pivot) ++i;
                while (a[j].key > pivot) --j;
                if (i <= j) std::swap(a[i++], a[j--]);
            }
            // The larger part goes on the stack first, so it stays shallow.
            const bool leftLarger = (j - lo) > (hi - i);
            const int32_t parts[2][2] = {{lo, j}, {i, hi}};
            for (int k = 0; k < 2; ++k) {
                const int32_t* p = parts[leftLarger ? k : 1 - k];
                if (p[1] - p[0] + 1 > 4) {
                    stack[top++] = p[0];
                    stack[top++] = p[1];
                }
            }
        }
        for (int32_t i = 1; i < n; ++i) {
            const Edge e = a[i];
            int32_t j = i - 1;
            while (j >= 0 && a[j].key > e.key) {
                a[j + 1] = a[j];
                --j;
            }
            a[j + 1] = e;
        }
    }
    m_uwFlags &= uint16_t(~C_Flag_FullSort);
}

// Puts moved edges back in order and updates the lists from the crossings met on the way. Objects
// move little between updates, so most edges cost one comparison. A pair is added on the axis
// where its last missing overlap begins and removed on the first where one ends.
void Manager::InsertionSort() {
    if (m_uwEdgeCount == 0) return;
    for (int axis = 0; axis < 3; ++axis) {
        const int other1 = (axis + 1) % 3;
        const int other2 = (axis + 2) % 3;
        Edge* edges = m_aEdges[axis];
        // The loop starts at the second edge, so the first has its key refreshed here.
        if (IsDynamicId(edges[0].id)) UpdateCoordFromDynBV(edges[0], axis);
        uint32_t runningMax = edges[0].key;
        for (uint16_t i = 1; i < m_uwEdgeCount; ++i) {
            Edge e = edges[i];
            if (IsDynamicId(e.id)) UpdateCoordFromDynBV(e, axis);
            if (e.key >= runningMax) {
                edges[i] = e;
                runningMax = e.key;
                continue;
            }
            // A minimum moving down past another object's maximum starts an overlap on this axis;
            // a maximum moving down past a minimum ends one.
            const int crossing = e.IsMin() ? 1 : 0;
            const ObjectInfo& infoE = m_aObjects[e.id];
            int32_t j = i - 1;
            for (; j >= 0 && edges[j].key > e.key; --j) {
                const Edge& other = edges[j];
                if (!IsDynamicId(e.id) && !IsDynamicId(other.id)) continue;
                if (other.id == e.id) continue;
                if (e.IsMin() == other.IsMin()) continue;
                const ObjectInfo& infoJ = m_aObjects[other.id];
                // Positions are not rewritten until the edge has landed, so this still tells the
                // state before the move; if it already equals the new state there is nothing to
                // report.
                if (int(infoJ.EdgesOverlap(infoE, axis)) == crossing) continue;
                // Without overlap on both other axes the pair does not belong in the lists, before
                // or after this crossing.
                if (!infoJ.EdgesOverlap(infoE, other1) || !infoJ.EdgesOverlap(infoE, other2)) continue;
                if (crossing != 0)
                    DetectionListAddOverlap(infoJ.Object(), infoE.Object());
                else
                    DetectionListRemoveOverlap(infoJ.Object(), infoE.Object());
            }
            const int32_t at = j + 1;
            std::memmove(&edges[at + 1], &edges[at], size_t(i - at) * sizeof(Edge));
            edges[at] = e;
            // Each shifted edge needs its position rewritten before the next edge is handled, as
            // the overlap tests read them. Going from slot 7 to 4 shifts three edges and rewrites
            // slots 4 to 7.
            for (int32_t k = at; k <= i; ++k)
                m_aObjects[edges[k].id].pos[axis * 2 + (edges[k].IsMin() ? 1 : 0)] = uint16_t(k);
            runningMax = edges[i].key;
        }
    }
}

// Sweeps the x axis: a minimum found between an object's own minimum and maximum overlaps it
// there, and positions settle y and z. Each pair is met once, from the minimum that comes first.
// The tables must be compacted and the positions current.
void Manager::RebuildAllDetectionLists() {
    Edge* x = m_aEdges[0];
    for (uint16_t i = 0; i < m_uwEdgeCount; ++i) {
        if (!x[i].IsMin()) continue;
        OBJ_tdst_GameObject_* object = m_aObjects[x[i].id].Object();
        if (ListOf(object) != nullptr) {
            x[i].flags |= C_Edge_OwnerHasList;
            // All lists are emptied before the sweep begins, because a pair is written to both
            // objects; clearing during the sweep would erase entries just added.
            ClearDetectionList(object);
        } else {
            x[i].flags &= uint16_t(~C_Edge_OwnerHasList);
        }
    }
    for (uint16_t i = 0; i < m_uwEdgeCount; ++i) {
        if (!x[i].IsMin()) continue;
        const ObjectInfo& a = m_aObjects[x[i].id];
        const uint16_t end = a.MaxPos(0);
        for (uint16_t k = uint16_t(i + 1); k < end; ++k) {
            const Edge& m = x[k];
            if (!m.IsMin()) continue;
            // The flags from the first pass save following both objects' pointers for pairs that
            // have no list to write to.
            if ((x[i].flags & C_Edge_OwnerHasList) == 0 && (m.flags & C_Edge_OwnerHasList) == 0) continue;
            const ObjectInfo& b = m_aObjects[m.id];
            if (a.EdgesOverlap(b, 1) && a.EdgesOverlap(b, 2)) DetectionListAddOverlap(a.Object(), b.Object());
        }
    }
    m_uwFlags &= uint16_t(~(C_Flag_RebuildLists | C_Flag_ListsMayHoldRemoved));
}

// Both objects must be active to be listed. The removal below has no such test, so a pair can
// still be taken out after one of them became inactive.
void Manager::DetectionListAddOverlap(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b) {
    if ((a->ul_StatusAndControlFlags & kStatusActive) == 0 || (b->ul_StatusAndControlFlags & kStatusActive) == 0)
        return;
    AddTo(a, b);
    AddTo(b, a);
}

void Manager::DetectionListRemoveOverlap(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b) {
    RemoveFrom(a, b);
    RemoveFrom(b, a);
}

void Manager::ClearDetectionList(OBJ_tdst_GameObject_* object) {
    COL_tdst_DetectionList_* list = ListOf(object);
    // Just the count is reset; the block stays, at whatever size it has grown to, for the next
    // overlaps.
    if (list != nullptr) list->ul_Count = 0;
}

}  // namespace SnP

namespace {

// With no manager instance the three service functions do nothing, so callers need not check for
// one.
void ServiceAdd(OBJ_tdst_GameObject_* object, int deferred) {
    if (SnP::Manager::sm_pInstance != nullptr) SnP::Manager::sm_pInstance->AddObject(object, deferred);
}
void ServiceRemove(OBJ_tdst_GameObject_* object, int flag) {
    if (SnP::Manager::sm_pInstance != nullptr) SnP::Manager::sm_pInstance->RemoveObject(object, flag);
}
void ServiceUpdate(int rebuild) {
    if (SnP::Manager::sm_pInstance != nullptr) SnP::Manager::sm_pInstance->Update(rebuild);
}

}  // namespace

// Fills the service table so that other code can reach the manager through pointers instead of
// calling it directly.
void SnP_InitServices() {
    OBJ_g_Services.SnP_AddObject = &ServiceAdd;
    OBJ_g_Services.SnP_RemoveObject = &ServiceRemove;
    OBJ_g_Services.SnP_Update = &ServiceUpdate;
}
