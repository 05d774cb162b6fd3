// The loader's companions: the garbage collector that defers frees asked
// for on the loader thread and performs them on the main thread within a
// per-call budget, the ordered destroyer that deletes a world's objects
// children first, the detach and deactivate queues, and the group removal
// list. Critical section 7 guards the collector's main array; the queues
// change world tables inside the loader's critical section.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/base/cs.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/loader.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "platform/os/os.h"

namespace {

// Puts off or orders the destruction of objects so that the loader thread can drop worlds while
// the main thread still runs frames. Frees asked for on the loader thread go into the collector's
// main array, some by way of a small temporary array, and DoGarbageCollect performs them later
// within a budget. DestroyWorldObjects sorts a world's objects by depth and deletes them inside
// the loader's critical section, while NotifyRemove strikes out entries that disappear on the way.
// The detach and deactivate queues are filled first and drained in one go. GroupObjList gathers
// group members before their group is deleted, and FreeObjects removes them afterwards.
constexpr uint32_t kGrowBy = 32;
constexpr uint32_t kTemporaryEntries = 32;
// Compared with the summed CostOf values in one collection: 16 plain objects or 4 animated ones
// use it up.
constexpr uint32_t kCollectBudget = 16;
constexpr uint32_t kAnimatedCost = 4;
constexpr uint32_t kDefaultCost = 1;
constexpr int64_t kDetachYieldMicroseconds = 10000;
constexpr uint32_t kMaxAudioRemembered = 512;
constexpr int32_t kGeneratedTopOrder = 64;

// A growable array that grows 32 entries at a time, from the engine heap.
template <class T>
class GrowArray {
public:
    ~GrowArray() { Free(); }
    // The 33rd element moves the array from 32 to 64 places. On failure the old block and count
    // stay as they were. Elements are moved by reallocation without constructors, so T must be
    // plain data.
    bool Push(const T& value) {
        if (m_count == m_capacity) {
            const uint32_t capacity = m_capacity + kGrowBy;
            auto* grown = static_cast<T*>(
                m_data == nullptr
                    ? _MEM_p_Alloc(capacity * static_cast<uint32_t>(sizeof(T)), "cLoader::Array")
                    : _MEM_p_Realloc(m_data, capacity * static_cast<uint32_t>(sizeof(T))));
            if (grown == nullptr) return false;
            m_data = grown;
            m_capacity = capacity;
        }
        m_data[m_count++] = value;
        return true;
    }
    void Free() {
        _MEM_Free(m_data);
        m_data = nullptr;
        m_count = m_capacity = 0;
    }
    T* Data() { return m_data; }
    uint32_t Count() const { return m_count; }
    // Meant for shortening after compaction: it neither allocates nor fills, so n must not exceed
    // the elements already written.
    void SetCount(uint32_t n) { m_count = n; }

private:
    T* m_data = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};

struct GCEntry {
    cLoaderGCType kind;
    void* object;
};

// The order is the object's depth below its topmost father in the world; a null world means the
// object is not detached one by one.
struct DestroyEntry {
    OBJ_tdst_GameObject_* object;
    WOR_tdst_World_* world;
    int32_t order;
};

// The main array is shared by the loader thread (adds) and the main thread
// (the collection); section 7 takes no lock, so the collector has its own.
struct GarbageCollector {
    // Recursive, so a release callback that comes back to the collector on the same thread does
    // not block itself.
    std::recursive_mutex lock;
    GrowArray<GCEntry> main;
    // Filled by the loader thread without the lock; only FlushTemporaryRequests moves these
    // entries to the main array.
    GCEntry temporary[kTemporaryEntries];
    uint32_t temporaryCount = 0;
};

struct ObjectDestroyHelper {
    WOR_tdst_World_* world = nullptr;
    GrowArray<DestroyEntry> entries;
    // Index of the entry being deleted; NotifyRemove looks only at those after it.
    uint32_t position = 0;
    bool running = false;
};

GarbageCollector* s_pGC = nullptr;
ObjectDestroyHelper* s_pDestroyer = nullptr;
GrowArray<OBJ_tdst_GameObject_*> s_oDetachQueue;
GrowArray<OBJ_tdst_GameObject_*> s_oDeactivateQueue;

// The hierarchy flag is tested first, so an object without one counts as a root.
OBJ_tdst_GameObject_* Father(OBJ_tdst_GameObject_* object) {
    return (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) ? OBJ_pst_GetFather(object) : nullptr;
}

uint32_t CostOf(const OBJ_tdst_GameObject_* object) {
    return (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) ? kAnimatedCost : kDefaultCost;
}

// Enters section 7 before taking the collector's lock; the other users of the main array keep the
// same order.
void DoAddObject(cLoaderGCType kind, void* object) {
    CriticalSections::AutoSection section(CriticalSections::LoaderGarbage);
    std::lock_guard<std::recursive_mutex> guard(s_pGC->lock);
    if (!s_pGC->main.Push({kind, object})) LOG_Msg(64, 2, "cLoader: no memory to defer a free\n");
}

void FlushTemporaryRequests() {
    if (s_pGC == nullptr || s_pGC->temporaryCount == 0) return;
    CriticalSections::AutoSection section(CriticalSections::LoaderGarbage);
    std::lock_guard<std::recursive_mutex> guard(s_pGC->lock);
    for (uint32_t i = 0; i < s_pGC->temporaryCount; ++i) (void)s_pGC->main.Push(s_pGC->temporary[i]);
    s_pGC->temporaryCount = 0;
}

// Members are gathered first, because the group's member table is reached through the object about
// to be deleted.
void DeleteWithGroups(OBJ_tdst_GameObject_* object) {
    GroupObjList.ParseGroups(object);
    OBJ_GameObject_Delete(object, 0);
}

void QueueForDestroy(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world) {
    if (!s_pDestroyer->entries.Push({object, world, 0})) {
        LOG_Msg(0, 2, "cLoader: no memory to order a destruction\n");
        return;
    }
    // Marks the object as queued: AddToGarbageCollect then accepts a second request without
    // storing it, and NotifyRemove knows there is an entry to look for.
    object->uw_RuntimeFlags |= OBJ_C_Runtime_LoaderDestroy;
}

// For orders 1 and 2 the result is (2 > 1) - (2 < 1) = 1, which puts the 2 in front. Equal orders
// have no fixed sequence, as qsort is not stable.
int CompareOrder(const void* a, const void* b) {
    const int32_t x = static_cast<const DestroyEntry*>(a)->order;
    const int32_t y = static_cast<const DestroyEntry*>(b)->order;
    return (y > x) - (y < x);  // highest first
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers' life
// ---------------------------------------------------------------------------

void cLoader::InitializeHelpers() {
    if (s_pGC == nullptr) s_pGC = new GarbageCollector();
    if (s_pDestroyer == nullptr) s_pDestroyer = new ObjectDestroyHelper();
}

void cLoader::ShutdownHelpers() {
    if (s_pGC != nullptr) {
        // What is still deferred is freed now, whatever the budget.
        while (s_pGC->main.Count() != 0 || s_pGC->temporaryCount != 0) {
            FlushTemporaryRequests();
            // Counted after the flush, so the test below measures only what the collection
            // removed. With 40 plain objects the rounds leave 24, 8 and 0; a round that frees
            // nothing ends the loop instead of repeating forever.
            const uint32_t before = s_pGC->main.Count();
            if (gpLoader != nullptr) gpLoader->DoGarbageCollect();
            if (s_pGC->main.Count() == before) break;
        }
        delete s_pGC;
        s_pGC = nullptr;
    }
    delete s_pDestroyer;
    s_pDestroyer = nullptr;
    s_oDetachQueue.Free();
    s_oDeactivateQueue.Free();
}

// ---------------------------------------------------------------------------
// Garbage collector
// ---------------------------------------------------------------------------

int cLoader::AddToGarbageCollect(cLoaderGCType kind, void* object) {
    // A result of 0 means the request was not taken and the caller still has to deal with the
    // object. That is so off the loader thread, while finishing, and without threading.
    if (s_pGC == nullptr || !InLoaderThread() || m_bFinishing.load() != 0 || m_bThreaded.load() == 0) return 0;
    if (kind != cLoaderGC_ScriptDestroyed) {
        DoAddObject(kind, object);
        return 1;
    }
    auto* o = static_cast<OBJ_tdst_GameObject_*>(object);
    // The ordered destroyer sets the same bit, so an object in its list is not queued a second
    // time here.
    if (o->uw_RuntimeFlags & OBJ_C_Runtime_LoaderDestroy) return 1;  // already queued
    if (s_pGC->temporaryCount == kTemporaryEntries) {
        LOG_Msg(64, 2, "Too many temporary garbage collection requests...\n");
        return 0;
    }
    if ((o->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) && o->pst_Base != nullptr &&
        o->pst_Base->pst_Hierarchy != nullptr) {
        // The father may be deleted before this object is collected, so the link is cut now.
        o->pst_Base->pst_Hierarchy->pst_Father = nullptr;
    }
    o->uw_RuntimeFlags |= OBJ_C_Runtime_LoaderDestroy;
    s_pGC->temporary[s_pGC->temporaryCount++] = {kind, object};
    return 1;
}

bool cLoader::HasEntriesToGarbageCollect() {
    if (s_pGC == nullptr) return false;
    CriticalSections::AutoSection section(CriticalSections::LoaderGarbage);
    std::lock_guard<std::recursive_mutex> guard(s_pGC->lock);
    return s_pGC->main.Count() != 0;
}

// Goes through the main array once and keeps what exceeds the budget. Only script-destroyed
// objects and lights count against it; the other kinds are released in the same call however many
// there are.
void cLoader::DoGarbageCollect() {
    if (s_pGC == nullptr) return;
    CriticalSections::AutoSection section(CriticalSections::LoaderGarbage);
    std::lock_guard<std::recursive_mutex> guard(s_pGC->lock);
    GrowArray<GCEntry>& a = s_pGC->main;
    if (a.Count() == 0) return;
    uint32_t budget = 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < a.Count(); ++i) {
        // Taken as a copy, because kept entries are written back into the same array.
        const GCEntry e = a.Data()[i];
        switch (e.kind) {
            case cLoaderGC_GraphicObject:
                if (OBJ_g_Services.GRO_Release != nullptr)
                    OBJ_g_Services.GRO_Release(static_cast<GRO_tdst_Struct_*>(e.object));
                break;
            case cLoaderGC_PersonalityList: {
                auto* list = static_cast<OBJ_tdst_Personalities_*>(e.object);
                // The collector owns the list: each personality in it is destroyed before the
                // block that holds the pointers is freed.
                for (AI_Personality* p : list->apst_Personality) {
                    if (p != nullptr && OBJ_g_Services.DestroyPersonality != nullptr)
                        OBJ_g_Services.DestroyPersonality(p);
                }
                _MEM_Free(list);
                break;
            }
            case cLoaderGC_SystemContext:
                if (OBJ_g_Services.DestroySystemContext != nullptr)
                    OBJ_g_Services.DestroySystemContext(static_cast<AI_SystemContext*>(e.object));
                break;
            case cLoaderGC_AudioState: {
                auto* o = static_cast<OBJ_tdst_GameObject_*>(e.object);
                if (WOR_g_Services.CAudioManager_SendMessage != nullptr)
                    WOR_g_Services.CAudioManager_SendMessage(18, o);
                o->uw_RuntimeFlags &= static_cast<uint16_t>(~OBJ_C_Runtime_AudioState);
                break;
            }
            case cLoaderGC_ScriptDestroyed:
            case cLoaderGC_Light: {
                auto* o = static_cast<OBJ_tdst_GameObject_*>(e.object);
                // Tested before the cost is added, so the last object may overshoot: at 15, an
                // animated one still goes and brings the total to 19. Once 16 is reached, the
                // remaining objects of these kinds wait.
                if (budget >= kCollectBudget) {
                    // kept never passes i, so the write cannot overwrite an entry that has not
                    // been read. Of 20 plain objects, the last 4 end up at indices 0 to 3, in
                    // their old order.
                    a.Data()[kept++] = e;  // waits for the next collection
                    break;
                }
                if (e.kind == cLoaderGC_ScriptDestroyed && WOR_gpst_CurrentWorld != nullptr) {
                    WOR_World_DetachObject(WOR_gpst_CurrentWorld, o);
                    if (OBJ_g_Services.SnP_RemoveObject != nullptr && o->uw_SnPId != OBJ_C_NoSnPId)
                        OBJ_g_Services.SnP_RemoveObject(o, 1);
                    // The object may belong to a world other than the current one, and that
                    // world's tables must not keep a pointer to it.
                    if (o->pst_World != nullptr && o->pst_World != WOR_gpst_CurrentWorld)
                        WOR_World_DetachObject(o->pst_World, o);
                }
                // The cost is read before the delete, since it comes from the object's own flags.
                budget += CostOf(o);
                DeleteWithGroups(o);
                break;
            }
            default:
                break;  // dropped
        }
    }
    a.SetCount(kept);
    if (kept == 0) a.Free();
}

// ---------------------------------------------------------------------------
// Ordered destroyer
// ---------------------------------------------------------------------------

int cLoader::DestroyWorldObjects(WOR_tdst_World_* world) {
    // Works in four steps: queue the world's objects, compute their order, delete them highest
    // first, then clear the table. The first two run before the critical section, so the main
    // thread is not held up by them.
    if (!InLoaderThread() || s_pDestroyer == nullptr) return 0;
    ObjectDestroyHelper& d = *s_pDestroyer;
    d.world = world;
    TAB_tdst_PFtable_* table = &world->st_AllWorldObjects;
    for (TAB_tdst_PFelem_* e = table->p_Table; e != nullptr && e < table->p_NextElem; ++e) {
        // Holes and odd values are not object addresses and must not be dereferenced.
        if (TAB_b_IsAHole(e->p_Pointer) || (reinterpret_cast<uintptr_t>(e->p_Pointer) & 1u) != 0) continue;
        auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        if (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) continue;
        // The null world skips the detach for each object; the whole table is cleared at the end
        // instead.
        QueueForDestroy(object, nullptr);
    }
    for (uint32_t i = 0; i < d.entries.Count(); ++i) {
        DestroyEntry& entry = d.entries.Data()[i];
        int32_t order = 0;
        OBJ_tdst_GameObject_* top = entry.object;
        // Climbs only while the father is in the same world. A root gets 0, its child 1 and its
        // grandchild 2, so the grandchild is deleted first.
        for (OBJ_tdst_GameObject_* f = Father(top); f != nullptr && f->pst_World == world; f = Father(f)) {
            ++order;
            top = f;
        }
        // Decided by the topmost father, so the whole tree moves together: under a generated root
        // the orders 0, 1, 2 become 64, 65, 66 and go before ordinary trees less than 64 deep.
        if (top->ul_IdentityFlags & OBJ_C_IdentityFlag_Generated) order += kGeneratedTopOrder;
        entry.order = order;
    }
    // Deletion touches engine-wide records (the key record, handles, the
    // delayed visuals, the current world's hierarchy tables): the main
    // thread stays parked meanwhile.
    cLoaderAutoCriticalSection section;
    if (d.entries.Count() != 0) {
        std::qsort(d.entries.Data(), d.entries.Count(), sizeof(DestroyEntry), &CompareOrder);
        // Done for all entries before the first delete, while the groups and their member tables
        // still exist.
        for (uint32_t i = 0; i < d.entries.Count(); ++i) GroupObjList.ParseGroups(d.entries.Data()[i].object);
        // From here until it is reset, NotifyRemove may null later entries, so a delete that also
        // removes another queued object does not lead to a second delete.
        d.running = true;
        for (d.position = 0; d.position < d.entries.Count(); ++d.position) {
            DestroyEntry entry = d.entries.Data()[d.position];
            if (entry.object == nullptr) continue;  // removed meanwhile
            // Children in this world have a higher order and have already had their turn.
            entry.object->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_HasChild;
            if (entry.world != nullptr) WOR_World_DetachObject(entry.world, entry.object);
            // Cleared before the delete, so the object no longer counts as queued when its own
            // removal is reported.
            entry.object->uw_RuntimeFlags &= static_cast<uint16_t>(~OBJ_C_Runtime_LoaderDestroy);
            // A light accepted by the collector is deleted later on the main thread. If the
            // request is refused, for instance while finishing, the light is deleted here like the
            // rest.
            if (!((entry.object->ul_IdentityFlags & OBJ_C_IdentityFlag_Lights) &&
                  AddToGarbageCollect(cLoaderGC_Light, entry.object))) {
                OBJ_GameObject_Delete(entry.object, 0);
            }
            // Emptied after each object, so the 32 temporary places only have to hold the requests
            // raised by one delete.
            FlushTemporaryRequests();
        }
        d.running = false;
    }
    // Still inside the section: the table holds pointers to deleted objects until this call.
    TAB_PFtable_Clear(table);
    d.entries.Free();
    d.position = 0;
    d.world = nullptr;
    return 1;
}

// Does nothing unless the ordered destroyer is running on this thread and the object carries the
// queued bit, which spares the search for other objects.
void cLoader::NotifyRemove(OBJ_tdst_GameObject_* object) {
    if (s_pDestroyer == nullptr || !s_pDestroyer->running || !InLoaderThread()) return;
    if ((object->uw_RuntimeFlags & OBJ_C_Runtime_LoaderDestroy) == 0) return;
    ObjectDestroyHelper& d = *s_pDestroyer;
    // Starts after the current entry, which is already being handled. Entries are nulled rather
    // than taken out, so the indices the loop relies on do not shift.
    for (uint32_t i = d.position + 1; i < d.entries.Count(); ++i) {
        if (d.entries.Data()[i].object == object) d.entries.Data()[i].object = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Detach and deactivate queues
// ---------------------------------------------------------------------------

void WOR_QueueObjectForDetach(OBJ_tdst_GameObject_* object) {
    if (!s_oDetachQueue.Push(object)) LOG_Msg(0, 2, "cLoader: no memory to queue a detach\n");
}

void WOR_DetachQueuedObjects(WOR_tdst_World_* world) {
    // An empty queue returns before the critical section, which would otherwise make the loader
    // wait for the main thread to park.
    if (s_oDetachQueue.Count() == 0) return;
    {
        cLoaderAutoCriticalSection section;
        int64_t lastYield = OSTicksToMicroseconds(OSGetTime());
        for (uint32_t i = 0; i < s_oDetachQueue.Count(); ++i) {
            OBJ_tdst_GameObject_* object = s_oDetachQueue.Data()[i];
            WOR_World_DetachObject(world, object);
            if (OBJ_g_Services.SnP_RemoveObject != nullptr && object->uw_SnPId != OBJ_C_NoSnPId)
                OBJ_g_Services.SnP_RemoveObject(object, 1);
            if (WOR_g_Services.COL_Report_RemoveGAOFromReport != nullptr) {
                WOR_g_Services.COL_Report_RemoveGAOFromReport(object, WOR_gpst_CurrentWorld);
            }
            const int64_t now = OSTicksToMicroseconds(OSGetTime());
            // The clock limits how often a yield is tried: 10,000 microseconds is 10 ms. The call
            // itself gives way only when the retrace counter has moved.
            if (now - lastYield > kDetachYieldMicroseconds) {
                WOR_LoaderCheckUsedTime();
                // Set to the time before the yield, so a long wait makes the next object try again
                // at once; within the same retrace that returns immediately.
                lastYield = now;
            }
        }
        // Done once after the whole queue, not for each object, and before the main thread can use
        // the tables again.
        WOR_RemoveHolesInTables(world);
    }
    s_oDetachQueue.Free();
}

void cLoader::QueueObjectForDetach(OBJ_tdst_GameObject_* object) { WOR_QueueObjectForDetach(object); }
void cLoader::DetachQueuedObjects(WOR_tdst_World_* world) { WOR_DetachQueuedObjects(world); }

void cLoader::QueueWorldForDeactivate(WOR_tdst_World_* world) {
    TAB_tdst_PFtable_* table = &world->st_AllWorldObjects;
    for (TAB_tdst_PFelem_* e = table->p_Table; e != nullptr && e < table->p_NextElem; ++e) {
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        // An object with a share count of 2 or more is still held by another world and stays
        // active.
        if (object->w_WorldShareCount <= 1) (void)s_oDeactivateQueue.Push(object);
    }
}

// Runs the script callback first, while the object is still registered and in the engine, then
// withdraws it from those services. The audio part is put off to the end so that only it needs the
// critical section.
void cLoader::DeactivateQueuedObjects() {
    std::vector<OBJ_tdst_GameObject_*> audio;
    for (uint32_t i = 0; i < s_oDeactivateQueue.Count(); ++i) {
        OBJ_tdst_GameObject_* object = s_oDeactivateQueue.Data()[i];
        if (object->pst_Extended != nullptr && object->pst_Extended->pst_Ai != nullptr &&
            (object->c_MiscFlags & OBJ_C_MiscFlag_AICallbacks) && OBJ_g_Services.AI_ExecCallback != nullptr) {
            OBJ_g_Services.AI_ExecCallback(object, 8, 0);
        }
        if ((object->uw_RuntimeFlags & OBJ_C_Runtime_AudioState) &&
            audio.size() < kMaxAudioRemembered)
            audio.push_back(object);
        if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_SnPRegistered) &&
            OBJ_g_Services.SnP_RemoveObject != nullptr) {
            OBJ_g_Services.SnP_RemoveObject(object, 1);
        }
        if (object->uw_RuntimeFlags & OBJ_C_Runtime_Handled) LOA_g_HandleManager.BaseObjectFree(object);
        object->ul_StatusAndControlFlags &= ~OBJ_C_ControlFlag_InEngine;
    }
    s_oDeactivateQueue.Free();
    // Opened after the first loop, so the main thread is not parked during the script callbacks.
    cLoaderAutoCriticalSection section;
    for (OBJ_tdst_GameObject_* object : audio) {
        if (WOR_g_Services.CAudioManager_SendMessage != nullptr) WOR_g_Services.CAudioManager_SendMessage(18, object);
        object->uw_RuntimeFlags &= static_cast<uint16_t>(~OBJ_C_Runtime_AudioState);
    }
}

// ---------------------------------------------------------------------------
// Group removal list
// ---------------------------------------------------------------------------

RObjList GroupObjList;

// m_pEntries points into the object itself until the list first grows, which is why the other
// methods compare it with m_astFirst before freeing.
RObjList::RObjList()
    : m_astFirst{},
      m_pEntries(m_astFirst),
      m_ulCapacity(kInitialEntries),
      m_ulCount(0),
      m_bFreeing(false) {}

// Doubles the capacity, from 256 to 512 the first time. The old entries stay in use until the new
// block is filled, so a failed allocation loses nothing.
bool RObjList::Grow() {
    const uint32_t capacity = m_ulCapacity * 2;
    auto* grown = static_cast<Entry*>(_MEM_p_Alloc(capacity * static_cast<uint32_t>(sizeof(Entry)), "RObjList"));
    if (grown == nullptr) return false;
    std::memcpy(grown, m_pEntries, m_ulCount * sizeof(Entry));
    // The first array is a member and not a heap block, so it must not be freed.
    if (m_pEntries != m_astFirst) _MEM_Free(m_pEntries);
    m_pEntries = grown;
    m_ulCapacity = capacity;
    return true;
}

void RObjList::AddObject(OBJ_tdst_GameObject_* object) {
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        if (m_pEntries[i].pst_Object != object) continue;
        // A count of 0 marks an object withdrawn by SubObject. Adding it again leaves it at 0, so
        // it stays excluded until FreeObjects empties the list.
        if (m_pEntries[i].i_RefCount != 0) ++m_pEntries[i].i_RefCount;
        return;
    }
    if (m_ulCount == m_ulCapacity && !Grow()) {
        LOG_Msg(0, 2, "RObjList: no memory for group member %p: it is not removed with its group\n",
                static_cast<void*>(object));
        return;
    }
    m_pEntries[m_ulCount] = {object, 1, m_ulCount};
    ++m_ulCount;
}

// Withdraws an object altogether, whatever its count: one added twice goes from 2 straight to 0.
// The entry remains as a mark for AddObject.
void RObjList::SubObject(OBJ_tdst_GameObject_* object) {
    // While FreeObjects removes an object, calls that come back here are ignored; it sets the
    // count itself afterwards.
    if (m_bFreeing) return;
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        if (m_pEntries[i].pst_Object == object && m_pEntries[i].i_RefCount != 0) {
            m_pEntries[i].i_RefCount = 0;
            return;
        }
    }
}

void RObjList::FreeObjects() {
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        Entry& e = m_pEntries[i];
        // Withdrawn objects are skipped without touching their pointer, which may no longer be
        // valid.
        if (e.i_RefCount == 0) continue;
        if (WOR_gpst_CurrentWorld != nullptr) WOR_World_DetachObject(WOR_gpst_CurrentWorld, e.pst_Object);
        // The object has just left the current world's tables, so its link to a world is cut
        // before the removal.
        e.pst_Object->pst_World = nullptr;
        m_bFreeing = true;
        OBJ_GameObject_Remove(e.pst_Object, 0);
        m_bFreeing = false;
        e.i_RefCount = 0;
    }
    m_ulCount = 0;
    // The list goes back to its built-in 256 places and is ready for use again.
    if (m_pEntries != m_astFirst) _MEM_Free(m_pEntries);
    m_pEntries = m_astFirst;
    m_ulCapacity = kInitialEntries;
}

// Adds the members of a group and, recursively, the members of groups among them. An object that
// is no group, or has no member table, adds nothing.
void RObjList::ParseGroups(OBJ_tdst_GameObject_* object) {
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Group) == 0 || object->pst_Extended == nullptr ||
        object->pst_Extended->pst_Group == nullptr || object->pst_Extended->pst_Group->pst_AllObjects == nullptr) {
        return;
    }
    TAB_tdst_PFtable_* members = object->pst_Extended->pst_Group->pst_AllObjects;
    for (TAB_tdst_PFelem_* e = members->p_Table; e < members->p_NextElem; ++e) {
        if (TAB_b_IsAHole(e->p_Pointer) || e->p_Pointer == object) continue;
        auto* member = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        // Listed before it is parsed, so that groups naming each other end.
        bool listed = false;
        // Checked before AddObject, which would make the answer true every time. If A and B name
        // each other, parsing A lists B, parsing B lists A, and the second look at A finds B
        // listed and stops, leaving counts of 2 for B and 1 for A.
        for (uint32_t i = 0; i < m_ulCount && !listed; ++i) listed = m_pEntries[i].pst_Object == member;
        AddObject(member);
        if (!listed) ParseGroups(member);
    }
}
