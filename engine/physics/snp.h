// The sweep-and-prune broad phase: one engine singleton that keeps every
// registered object's world box as two sorted edges per axis and, for each
// object with a detection list, the registered objects whose boxes overlap
// it. Moving objects are re-sorted by insertion sort each update, which
// reports overlap changes as they happen; bulk additions and removals cost
// one full sort and one full rebuild of the lists. Every public call is
// bracketed by critical section 14: the main thread and the world loader's
// slices use it, never at the same moment.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;
struct TAB_tdst_PFtable_;

namespace SnP {

constexpr uint32_t C_MaxDynamicObjects = 1024;
constexpr uint32_t C_MaxObjects = 4500;
constexpr uint32_t C_MaxEdges = 2 * C_MaxObjects;
constexpr uint16_t C_NoId = 0xFFFF;
constexpr uint16_t C_NoEdge = 0xFFFF;
constexpr uint32_t C_EndOfList = 0xFFFFFFFFu;

// Manager flags.
constexpr uint16_t C_Flag_FullSort = 0x1;
constexpr uint16_t C_Flag_IndicesStale = 0x2;
constexpr uint16_t C_Flag_RebuildLists = 0x4;
constexpr uint16_t C_Flag_ListsMayHoldRemoved = 0x8;

// Edge flags.
constexpr uint16_t C_Edge_Min = 0x1;
constexpr uint16_t C_Edge_OwnerHasList = 0x2;

struct Edge {
    uint32_t key;  // the coordinate as an order-preserving unsigned key
    uint16_t id;
    uint16_t flags;
    Edge& operator=(const Edge& other) = default;
    bool IsMin() const { return (flags & C_Edge_Min) != 0; }
};

struct ObjectInfo {
    // The object, or while the slot is free the link (next id * 2) | 1, or
    // C_EndOfList; a free slot's word is always odd.
    uintptr_t word;
    // Per axis: position of the maximum edge, then of the minimum edge.
    // pos[0] == C_NoEdge: the slot has no edges.
    uint16_t pos[6];
    bool IsFree() const { return (word & 1u) != 0; }
    bool HasEdges() const { return pos[0] != C_NoEdge; }
    OBJ_tdst_GameObject_* Object() const { return reinterpret_cast<OBJ_tdst_GameObject_*>(word); }
    uint16_t MaxPos(int axis) const { return pos[axis * 2]; }
    uint16_t MinPos(int axis) const { return pos[axis * 2 + 1]; }
    // Overlap on one axis judged by positions in the sorted table.
    bool EdgesOverlap(const ObjectInfo& other, int axis) const {
        return other.MinPos(axis) <= MaxPos(axis) && other.MaxPos(axis) >= MinPos(axis);
    }
};

// The object's world box as (max x, min x, max y, min y, max z, min z).
void GetBVCoords(OBJ_tdst_GameObject_* object, float out[6]);
// Float bits to keys whose unsigned order is the floats' order.
void ConvertBVCoords(const float in[6], uint32_t out[6]);
uint32_t ConvertCoord(float value);

class Manager {
public:
    static Manager* sm_pInstance;
    static Manager* GetInstance() { return sm_pInstance; }

    Manager();
    ~Manager() = default;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    void Init();
    // Forgets every registered object (their ids become 0xFFFF).
    void Reinit();
    // deferred: the next update sorts everything and rebuilds every list.
    void AddObject(OBJ_tdst_GameObject_* object, int deferred);
    void RemoveObject(OBJ_tdst_GameObject_* object, int flag);
    void UpdateFromActiveObjects(TAB_tdst_PFtable_* table);
    void AddMissingObjectToSnP(OBJ_tdst_GameObject_* object, const char* caller);
    void EnsureDetectionListIsValid(OBJ_tdst_GameObject_* object);
    void Update(int rebuild);
    static bool IsObjectDynamic(OBJ_tdst_GameObject_* object);

    static void DetectionListAddOverlap(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b);
    static void DetectionListRemoveOverlap(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b);
    static void ClearDetectionList(OBJ_tdst_GameObject_* object);

    // Read access for the tests and the debug views.
    uint16_t Flags() const { return m_uwFlags; }
    uint16_t EdgeCount() const { return m_uwEdgeCount; }
    uint16_t DynamicIdCount() const { return m_uwDynamicCount; }
    const Edge* Edges(int axis) const { return m_aEdges[axis]; }
    const ObjectInfo& Info(uint16_t id) const { return m_aObjects[id]; }

private:
    uint16_t AllocateID(bool dynamic);
    void FreeID(uint16_t id);
    void CompactEdgeTables();
    void RebuildEdgeIndices();
    void CompactDynamicObjectIDs();
    void GetDynamicObjectBVs();
    void UpdateCoordFromDynBV(Edge& edge, int axis) const;
    void FullSortEdges();
    void InsertionSort();
    void RebuildAllDetectionLists();
    void AddObjectLocked(OBJ_tdst_GameObject_* object, int deferred);
    void UpdateLocked(int rebuild);

    Edge m_aEdges[3][C_MaxEdges];
    ObjectInfo m_aObjects[C_MaxObjects];
    uint32_t m_ulStaticHead;
    uint32_t m_ulDynamicHead;
    uint16_t m_uwDynamicCount;
    uint16_t m_uwFreedCount;
    uint16_t m_uwFlags;
    uint16_t m_uwEdgeCount;
    uint32_t m_aulDynamicBV[C_MaxDynamicObjects][6];
};

Manager* GetSnPManager();

}  // namespace SnP

// Fills the object services' broad-phase entries (run by COL_InitModule);
// they reach the singleton when it exists and do nothing otherwise.
void SnP_InitServices();
