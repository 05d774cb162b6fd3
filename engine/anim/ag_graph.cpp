// An animation graph's life: construction and destruction, its records
// taken from and given back to its pools, and the unloading that returns a
// loaded graph to its empty state. The loader is ag_load.cpp.
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/anim/ag_fightmatrix.h"
#include "engine/anim/ag_graph.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"

// Keeps track of who owns the parts of an animation graph. Clips and poses are handed out in order
// from two arrays, and the smaller records come from the graph's pools. Each clip and pose points
// back to its graph and returns its records through that pointer. UnLoadBank therefore unloads
// clips and poses first, then frees the arrays, and destroys the pools last. A graph also holds
// one reference on the fight-matrix database from construction to destruction.
const char* AG_LoadResultText(AG_tden_LoadResult_ result) {
    switch (result) {
        case AG_e_LoadOk: return "loaded";
        case AG_e_LoadRefused: return "refused";
        case AG_e_LoadVersion: return "unsupported version";
        case AG_e_LoadTruncated: return "a field runs past the end of the file";
        case AG_e_LoadBadCount: return "a count or table size does not fit in the file";
        case AG_e_LoadNoMemory: return "out of memory";
    }
    return "unknown";
}

// ---------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------

AG_AnimGraph::AG_AnimGraph()
    : ac_Name{},
      ul_FightMatrixKey(0),
      l_RefCount(0),
      pst_Clips(nullptr),
      pst_Poses(nullptr),
      uw_NbClips(0),
      uw_NbPoses(0),
      uw_ClipCapacity(0),
      uw_PoseCapacity(0),
      puw_SecondIndex(nullptr),
      uw_NbSecondIndex(0),
      auw_FirstSmall{},
      auw_SecondSmall{},
      af_Values{},
      puw_FirstIndex(nullptr),
      ul_NbFirstIndex(0),
      ul_NbFirstIndexCopy(0),
      ul_Loaded(0) {
    for (uint16_t& entry : auw_Lookup) entry = 0xFFFF;
    ClearTables();
    // A provisional name until SetName: the low 32 bits of the address as eight hex digits, which
    // fit the 12 bytes with the terminator.
    std::snprintf(ac_Name, sizeof(ac_Name), "%08x", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
    if (AG_FightMatrixDB* db = AG_FightMatrixDB::Get()) db->IncRefCount();
}

AG_AnimGraph::~AG_AnimGraph() {
    AG_AnimGraphMgr* manager = AG_AnimGraphMgr::s_AnimGraphMgr;
    // The manager is asked by name, so a graph has to be off its list before it is deleted. One
    // that is still found is logged and not unloaded.
    if (manager != nullptr && manager->GetAnimGraph(ac_Name) != nullptr) {
        LOG_Msg(1, 3, "AG_AnimGraph::~AG_AnimGraph, Things are going really bad...");
    } else {
        UnLoadBank();
    }
    // Must follow UnLoadBank: unloading a pose calls AG_FightMatrixDB::Get, which would make a new
    // database if this release had just deleted the old one. The static pointer is read directly
    // for the same reason, so that nothing is created here.
    if (AG_FightMatrixDB* db = AG_FightMatrixDB::sp_FightMatrixDB) db->DecRefCount();
    st_PropertyPool.Destroy();
    st_GroupPropertiesPool.Destroy();
    st_RelatedClipsPool.Destroy();
    st_TriggerBindPool.Destroy();
    st_EventPool.Destroy();
}

void AG_AnimGraph::ClearTables() {
    std::memset(ast_DynamicEnums, 0, sizeof(ast_DynamicEnums));
    std::memset(ast_PropertyRegisters, 0, sizeof(ast_PropertyRegisters));
    // Both ids start at -1, the value the id lookups give for not found, because 0 can be a real
    // id.
    for (AG_ReconProperty& entry : ast_Recognized) entry = {-1, -1};
}

void AG_AnimGraph::SetName(const char* name) {
    if (name == nullptr) return;
    const size_t length = std::strlen(name);
    if (length >= kNameSize) {
        LOG_Msg(1, 3, "AG_AnimGraph, %s is an invalid name! Maximum length for name is %d\n", name,
                static_cast<int>(kNameSize - 1));
        return;
    }
    // Copies the terminator too: an 11-character name fills all 12 bytes. A refused name leaves
    // the previous one in place.
    std::memcpy(ac_Name, name, length + 1);
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

void DfTagClip::Init() {
    // Wipes the pointers as well without freeing anything, so a clip that still holds records must
    // go through UnLoad first. The graph pointer is lost too, which is why CreateClip sets it
    // after this call.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    w_Value = -1;
    uc_FirstByte = 1;
    uc_SecondByte = 64;
    af_Values[0] = -1.0f;
    af_Values[1] = 0.0f;
    af_Values[2] = 1.0f;
    aw_Values[0] = -1;
    aw_Values[1] = -1;
    aw_Values[2] = 10;
    aw_Values[3] = 0;
}

void DfTagClip::DeleteTriggerBindSequence() {
    for (DfTriggerBind* bind = pst_FirstTriggerBind; bind != nullptr;) {
        // The link is read first, because the bind belongs to the pool again once it is destroyed.
        DfTriggerBind* next = bind->pst_Next;
        pst_Graph->DestroyTriggerBind(bind);
        bind = next;
    }
    pst_FirstTriggerBind = nullptr;
}

// Returns the events but keeps the pointer array, which UnLoad frees afterwards.
void DfTagClip::DeleteAllEvents() {
    for (uint16_t i = 0; i < uw_NbEvents; ++i) pst_Graph->DestroyEvent(dpst_Events[i]);
    uw_NbEvents = 0;
}

void DfTagClip::EmptyGroupProperties() {
    // Each group gives back its own properties before it goes. A null entry is skipped by
    // DestroyGroupProperties.
    for (uint32_t i = 0; i < ul_NbGroups; ++i) pst_Graph->DestroyGroupProperties(dpst_Groups[i]);
    _MEM_Free(dpst_Groups);
    dpst_Groups = nullptr;
    ul_NbGroups = 0;
    ul_GroupValue = 0;
}

void DfTagClip::UnLoad() {
    // Without a graph there is no pool to give the records back to, so nothing is done.
    if (pst_Graph == nullptr) return;
    DeleteAllEvents();
    DeleteTriggerBindSequence();
    _MEM_Free(dpst_Events);
    dpst_Events = nullptr;
    EmptyGroupProperties();
    pst_Graph->DestroyRelatedClip(pst_RelatedClips);
    pst_RelatedClips = nullptr;
}

tTagEvent* DfTagClip::GetEvent(unsigned int position) const {
    if (dpst_Events == nullptr || position >= uw_NbEvents) return nullptr;
    return dpst_Events[position];
}

void DfTagPose::Init() {
    uw_TagId = 0;
    uw_First = 0;
    uw_Zero = 0;
    uw_Second = 0;
    pst_Graph = nullptr;
    const AG_FightMatrixDB* db = AG_FightMatrixDB::Get();
    // Only the low byte is kept: a default of 0x103 gives 3, and the initial all ones gives 255,
    // as does a missing database.
    uc_FightMatrix = static_cast<uint8_t>(db != nullptr ? db->ul_DefaultPose : 0xFFFFFFFFu);
    ul_Value = 2;
    pst_Group = nullptr;
}

void DfTagPose::UnLoad() {
    AG_AnimGraph* graph = pst_Graph;
    if (graph != nullptr) graph->DestroyGroupProperties(pst_Group);
    Init();
    // Init clears the graph pointer, so it is saved above and put back to keep the pose tied to
    // its graph.
    pst_Graph = graph;
}

void AG_GroupProperties::Clear(AG_AnimGraph* graph) {
    for (uint32_t i = 0; i < ul_NbProperties; ++i) graph->DestroyProperty(dpst_Properties[i]);
    _MEM_Free(dpst_Properties);
    dpst_Properties = nullptr;
    ul_NbProperties = 0;
}

DfTagClip* AG_AnimGraph::CreateClip(char*, unsigned short* index) {
    if (uw_NbClips >= uw_ClipCapacity) {
        LOG_Msg(1, 3, "ERROR AG_AnimGraph::CreateClip, Unable to create more clip\n");
        // When full, *index is not written and the clip returned is an existing one with its
        // contents. With capacity 2, the third call returns clip 0; with no array the result is
        // null.
        return pst_Clips;
    }
    DfTagClip* clip = pst_Clips + uw_NbClips;
    clip->Init();
    clip->pst_Graph = this;
    if (index != nullptr) *index = uw_NbClips;
    ++uw_NbClips;
    return clip;
}

DfTagPose* AG_AnimGraph::CreatePose(unsigned int tagId) {
    // Full is handled as in CreateClip but without a log line, so the caller may get pose 0, or
    // null with no array.
    if (uw_NbPoses >= uw_PoseCapacity) return pst_Poses;
    DfTagPose* pose = pst_Poses + uw_NbPoses++;
    pose->Init();
    pose->pst_Graph = this;
    pose->SetTagId(static_cast<uint16_t>(tagId));
    return pose;
}

// A record from its pool, built from the arguments; null, with the pool's
// message, when the pool is exhausted.
template <class T, class... Args>
static T* FromPool(Vorn::BasicObjectPool<T>& pool, const char* exhausted, Args... args) {
    T* record = nullptr;
    pool.AllocateInternal(record);
    if (record == nullptr) {
        LOG_Msg(1, 3, "%s", exhausted);
        return nullptr;
    }
    // Brace initialisation sets the whole record: plain structs get zero in members without an
    // argument, and DfTriggerBind runs its constructor.
    return new (record) T{args...};
}

DfTriggerBind* AG_AnimGraph::CreateTriggerBind() {
    return FromPool(st_TriggerBindPool, "AG_AnimGraph::CreateTriggerBind, failed to create more TriggerButton");
}

AG_RelatedClips* AG_AnimGraph::CreateRelatedClip() {
    return FromPool(st_RelatedClipsPool, "AG_AnimGraph::CreateRelatedClip, failed to create more RelatedClips");
}

AG_GroupProperties* AG_AnimGraph::CreateGroupProperties() {
    // The arguments follow the member order of AG_GroupProperties: no list, no properties, value
    // 0, group id -1. Their exact types matter, as braces reject narrowing conversions.
    return FromPool(st_GroupPropertiesPool,
                    "AG_AnimGraph::CreateGroupProperties, failed to create more GroupProperties",
                    static_cast<AG_Property**>(nullptr), 0u, uint64_t{0}, int32_t{-1});
}

AG_Property* AG_AnimGraph::CreateProperty() {
    return FromPool(st_PropertyPool, "AG_AnimGraph::CreateProperty, failed to create more Property", 0u, 0.0f);
}

void AG_AnimGraph::DestroyEvent(tTagEvent* event) { st_EventPool.Free(event); }
void AG_AnimGraph::DestroyTriggerBind(DfTriggerBind* bind) { st_TriggerBindPool.Free(bind); }
void AG_AnimGraph::DestroyRelatedClip(AG_RelatedClips* related) { st_RelatedClipsPool.Free(related); }
void AG_AnimGraph::DestroyProperty(AG_Property* property) { st_PropertyPool.Free(property); }

void AG_AnimGraph::DestroyGroupProperties(AG_GroupProperties* group) {
    if (group == nullptr) return;
    // Clear reads the list stored in the group, so it has to run before the group returns to its
    // pool.
    group->Clear(this);
    st_GroupPropertiesPool.Free(group);
}

// ---------------------------------------------------------------------------
// Unloading
// ---------------------------------------------------------------------------

void AG_AnimGraph::UnLoadBank() {
    for (uint16_t i = 0; i < uw_NbClips; ++i) pst_Clips[i].UnLoad();
    for (uint16_t i = 0; i < uw_NbPoses; ++i) pst_Poses[i].UnLoad();
    _MEM_Free(pst_Clips);
    _MEM_Free(pst_Poses);
    pst_Clips = nullptr;
    pst_Poses = nullptr;
    uw_NbClips = uw_NbPoses = 0;
    // With both capacities at zero, CreateClip and CreatePose hand out nothing until new arrays
    // are set up.
    uw_ClipCapacity = uw_PoseCapacity = 0;
    _MEM_Free(puw_FirstIndex);
    _MEM_Free(puw_SecondIndex);
    puw_FirstIndex = nullptr;
    puw_SecondIndex = nullptr;
    ul_NbFirstIndex = ul_NbFirstIndexCopy = 0;
    uw_NbSecondIndex = 0;
    ClearTables();
    st_EventPool.Destroy();
    st_TriggerBindPool.Destroy();
    st_RelatedClipsPool.Destroy();
    st_GroupPropertiesPool.Destroy();
    st_PropertyPool.Destroy();
    // The graph's name and reference count are not reset, so the graph can be emptied while it is
    // still listed and held.
    ul_Loaded = 0;
}
