// The graph manager: it makes every graph, finds graphs by name and deletes
// a graph when the last object holding it lets it go (the manager goes with
// its last graph). Objects reach their graphs through the key-reference
// service (the load callback), the world's link after an object has loaded
// and the animation release. Main thread or the world loader thread.
#include <new>
#include <strings.h>

#include "engine/anim/ag_fightmatrix.h"
#include "engine/anim/ag_graph.h"
#include "engine/anim/ag_local.h"
#include "engine/anim/ani.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/object/act.h"
#include "engine/world/object/obj.h"

// Creates, shares and frees animation graphs through one manager that is built on first use. A
// key's file is read into a temporary buffer and loaded into a new graph, whose address is handed
// back to the key service. Linking an object adds a reference to its graph; releasing or switching
// graphs goes through DestroyAnimGraph, which takes one away. When the list of graphs becomes
// empty the manager destroys itself, so callers fetch it with Get each time and do not keep the
// pointer. AG_InitModule publishes the entry points, and AG_CloseModule withdraws them.
AG_AnimGraphMgr* AG_AnimGraphMgr::s_AnimGraphMgr = nullptr;

namespace {

// The fight-matrix database a graph names is loaded for the graphs' poses;
// no graph keeps its address.
uintptr_t s_FightMatrixSlot = 0;

// Null covers a null object, one without the animation flag and one without a base. The record
// itself may also be null, so callers test the result.
ANI_st_GameObjectAnim* RecordOf(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 ||
        object->pst_Base == nullptr) {
        return nullptr;
    }
    return object->pst_Base->pst_GameObjectAnim;
}

// The graph was built with placement new in memory from _MEM_p_AllocAlign, so the destructor is
// called by hand and the memory returned separately; delete would not match.
void DeleteGraph(AG_AnimGraph* graph) {
    graph->~AG_AnimGraph();
    _MEM_Free(graph);
}

}  // namespace

// ---------------------------------------------------------------------------
// The manager
// ---------------------------------------------------------------------------

AG_AnimGraphMgr::~AG_AnimGraphMgr() {
    if (s_AnimGraphMgr == this) s_AnimGraphMgr = nullptr;
}

AG_AnimGraphMgr* AG_AnimGraphMgr::Get() {
    if (s_AnimGraphMgr == nullptr) {
        void* memory = _MEM_p_AllocAlign(sizeof(AG_AnimGraphMgr), 16, "ENG::AG::AnimGraphMgr");
        if (memory == nullptr) return nullptr;
        s_AnimGraphMgr = new (memory) AG_AnimGraphMgr;
    }
    return s_AnimGraphMgr;
}

// A graph found by name is returned without a new reference. With a null name nothing is searched
// and a new graph is made each time.
AG_AnimGraph* AG_AnimGraphMgr::CreateAnimGraph(const char* name) {
    if (name != nullptr) {
        if (AG_AnimGraph* found = GetAnimGraph(name)) return found;
    }
    return CreateNewAnimGraph(name);
}

AG_AnimGraph* AG_AnimGraphMgr::CreateNewAnimGraph(const char* name) {
    void* memory = _MEM_p_AllocAlign(sizeof(AG_AnimGraph), 16, "ENG::AG::AnimGraph");
    if (memory == nullptr) return nullptr;
    auto* graph = new (memory) AG_AnimGraph;
    graph->SetName(name);
    // A graph that cannot be listed could never be found or released later, so it is deleted at
    // once.
    if (!m_Graphs.PushBack(graph)) {
        DeleteGraph(graph);
        return nullptr;
    }
    return graph;
}

AG_AnimGraph* AG_AnimGraphMgr::GetAnimGraph(const char* name) {
    if (name == nullptr) return nullptr;
    for (AG_AnimGraph* graph : m_Graphs) {
        if (strcasecmp(graph->ac_Name, name) == 0) return graph;
    }
    return nullptr;
}

int AG_AnimGraphMgr::RemoveAnimGraph(AG_AnimGraph* graph) {
    int found = 0;
    // Walks from the end, so that erasing an entry does not move those still to be visited.
    for (uint32_t i = m_Graphs.Size(); i-- > 0;) {
        if (m_Graphs[i] != graph) continue;
        m_Graphs.Erase(i);
        found = 1;
    }
    return found;
}

// Drops one reference: a count of 2 becomes 1 and the graph stays, while 1 becomes 0 and it goes.
// A graph whose count is already 0, never linked, goes at once.
void AG_AnimGraphMgr::DestroyAnimGraph(AG_AnimGraph* graph) {
    if (graph == nullptr) return;
    if (graph->l_RefCount > 0) {
        --graph->l_RefCount;
        if (graph->l_RefCount > 0) return;
    }
    // Leaving the list decides the deletion: a graph this manager does not list is not freed. Its
    // address is withdrawn from the bigfile manager before the memory goes.
    if (RemoveAnimGraph(graph) != 0) {
        if (BFManager* bigfile = BFManager::GetInstance()) bigfile->DeleteAddress(reinterpret_cast<uintptr_t>(graph));
        DeleteGraph(graph);
    }
    if (m_Graphs.Size() == 0) {
        // The manager frees itself here, so neither this nor the caller's pointer may be used
        // afterwards. The next Get builds a new one.
        this->~AG_AnimGraphMgr();
        _MEM_Free(this);
    }
}

// ---------------------------------------------------------------------------
// Objects and their graphs
// ---------------------------------------------------------------------------

char* AG_p_ReadKeyFile(uint32_t key, uint32_t* length) {
    *length = 0;
    BFManager* bigfile = BFManager::GetInstance();
    BFArchive* archive = bigfile != nullptr ? bigfile->GetDefaultBF() : nullptr;
    char* data = archive != nullptr ? archive->ReadFileTmp(key, length, 1, 0) : nullptr;
    return data != nullptr && *length != 0 ? data : nullptr;
}

// Returns the graph's address as the value for the key, or 0 when there are no bytes or no memory.
// The graph is made without a name and no reference is added here; that happens when an object is
// linked.
uintptr_t AG_ul_AnimGraphLoadingCallback(uint32_t key) {
    uint32_t length = 0;
    char* data = AG_p_ReadKeyFile(key, &length);
    if (data == nullptr) return 0;
    AG_AnimGraphMgr* manager = AG_AnimGraphMgr::Get();
    AG_AnimGraph* graph = manager != nullptr ? manager->CreateAnimGraph(nullptr) : nullptr;
    if (graph == nullptr) return 0;
    // A refused file leaves the graph empty; it is kept all the same, so
    // that its objects link and release it like any other.
    (void)graph->LoadBinary(data, length);
    const uint32_t fightKey = graph->ul_FightMatrixKey;
    // A refused load resets the key to 0, so no fight matrix is requested for it.
    if (fightKey != 0 && fightKey != AG_C_NoKey) {
        (void)_LOA_MakeFileRef(fightKey, &s_FightMatrixSlot, &AG_ul_FightMatrixCallback, LOA_C_ReportMissing,
                               nullptr);
    }
    return reinterpret_cast<uintptr_t>(graph);
}

void AG_LinkPossibleAGtoGAO(OBJ_tdst_GameObject_* object) {
    ANI_st_GameObjectAnim* record = RecordOf(object);
    if (record == nullptr || record->p_AnimGraph == nullptr) return;
    ++static_cast<AG_AnimGraph*>(record->p_AnimGraph)->l_RefCount;
}

AG_AnimGraph* ANI_p_GetAnimGraph(OBJ_tdst_GameObject_* object) {
    ANI_st_GameObjectAnim* record = RecordOf(object);
    return record != nullptr ? static_cast<AG_AnimGraph*>(record->p_AnimGraph) : nullptr;
}

void AG_UseInitialAnimGraph(OBJ_tdst_GameObject_* object) {
    ANI_st_GameObjectAnim* record = RecordOf(object);
    if (record == nullptr || record->p_AnimGraph == nullptr) {
        LOG_Msg(1, 2, "AG_UseInitialAnimGraph : Game object does not have an animgraph\n");
        return;
    }
    // Without an initial graph nothing is switched, and the current graph and its reference stay.
    if (record->p_InitialAnimGraph == nullptr) return;
    AGI_Driver* driver = record->pst_AGIDriver;
    if (driver != nullptr) {
        // The driver is reset while the old graph still exists, before the release below may
        // delete it.
        driver->ResetAGIDriver();
        driver->OnInitialAnimGraph(false);
    }
    if (AG_AnimGraphMgr* manager = AG_AnimGraphMgr::Get()) {
        manager->DestroyAnimGraph(static_cast<AG_AnimGraph*>(record->p_AnimGraph));
    }
    // The pointer is cleared before the action kit changes, so that nothing reached from there
    // finds the released graph. The initial graph is put in place afterwards, and only then is the
    // driver told.
    record->p_AnimGraph = nullptr;
    ACT_UseInitialActionKit(object);
    record->p_AnimGraph = record->p_InitialAnimGraph;
    record->p_InitialAnimGraph = nullptr;
    if (driver != nullptr) driver->OnInitialAnimGraph(true);
}

void AG_ReleaseObjectAnimGraph(OBJ_tdst_GameObject_* object) {
    ANI_st_GameObjectAnim* record = RecordOf(object);
    if (record == nullptr || record->p_AnimGraph == nullptr) return;
    // If the object had switched graphs, this drops the current one and brings back the initial
    // one, which is released next. Otherwise it changes nothing and the only graph is released.
    AG_UseInitialAnimGraph(object);
    if (AG_AnimGraphMgr* manager = AG_AnimGraphMgr::Get()) {
        manager->DestroyAnimGraph(static_cast<AG_AnimGraph*>(record->p_AnimGraph));
    }
    record->p_AnimGraph = nullptr;
}

static void* GetAnimGraphService(OBJ_tdst_GameObject_* object) { return ANI_p_GetAnimGraph(object); }

void AG_InitModule() {
    OBJ_g_Services.AG_ul_AnimGraphLoadingCallback = &AG_ul_AnimGraphLoadingCallback;
    OBJ_g_Services.AG_LinkPossibleAGtoGAO = &AG_LinkPossibleAGtoGAO;
    OBJ_g_Services.AG_ReleaseObjectAnimGraph = &AG_ReleaseObjectAnimGraph;
    OBJ_g_Services.ANI_p_GetAnimGraph = &GetAnimGraphService;
}

void AG_CloseModule() {
    OBJ_g_Services.AG_ul_AnimGraphLoadingCallback = nullptr;
    OBJ_g_Services.AG_LinkPossibleAGtoGAO = nullptr;
    OBJ_g_Services.AG_ReleaseObjectAnimGraph = nullptr;
    OBJ_g_Services.ANI_p_GetAnimGraph = nullptr;
}
