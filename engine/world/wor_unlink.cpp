// The links a script's world-list load must not leave dangling: before the
// load, the objects of the current world let go of what they hold of files
// the load may destroy; after it, those still there are given what their
// keys name now. A design block's files are resolved here too. Main thread
// (the script's load); the pending links live from one to the other, and
// the objects deleted meanwhile are noted by the deletion, on the loader
// thread too while the main thread waits for its pass.
#include <vector>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "engine/world/wor_pointer_set.h"

namespace {

// An object as the unlink saw it: its address and key (WOR_C_NoKey for an
// object made at run time, which no file names).
struct Known {
    OBJ_tdst_GameObject_* object = nullptr;
    uint32_t key = WOR_C_NoKey;
};

// What one object gave up before the load.
struct Unlinked {
    OBJ_tdst_GameObject_* owner = nullptr;
    bool visual = false;
    Known ambient;  // the visual's light links
    Known fogZone;
    bool design = false;
};

// Between an unlink and its relink: what the objects gave up, and the
// addresses of the objects deleted since (an address the load gives to a
// new object names another object than the one that was unlinked).
struct PendingRelink {
    std::vector<Unlinked> unlinked;
    WOR_PointerSet deleted;
};
PendingRelink* s_pPendingRelink = nullptr;
// The world's main light, which every object without a sector light takes
// as its ambient: the load may free it with the world that brought it.
Known s_mainLight;

uint32_t KeyOf(const void* address) {
    BFManager* manager = BFManager::GetInstance();
    return address != nullptr && manager != nullptr
               ? manager->SearchKeyFromAddress(reinterpret_cast<uintptr_t>(address))
               : WOR_C_NoKey;
}

Known Know(OBJ_tdst_GameObject_* object) { return {object, KeyOf(object)}; }

bool IsKey(uint32_t key) { return key != WOR_C_NoKey && key != 0; }

// A light link let go of: the object it names, and its key, which the
// visual keeps from one load to the next (a link whose file the load drops
// is found again when a later load brings it back). An object made at run
// time has no key: it is found again only while it is there.
Known LetGo(OBJ_tdst_GameObject_*& link, uint32_t* keptKey) {
    Known known{link, IsKey(*keptKey) ? *keptKey : WOR_C_NoKey};
    if (link != nullptr) {
        known.key = KeyOf(link);
        *keptKey = IsKey(known.key) ? known.key : 0;
    }
    link = nullptr;
    return known;
}

// The same object as before the load: still in the world, and not deleted
// meanwhile, whatever made it (a file, a copy, a skeleton's bones).
bool StillThere(OBJ_tdst_GameObject_* object, const WOR_PointerSet& present) {
    return present.Contains(object) && !s_pPendingRelink->deleted.Contains(object);
}

// The object the link names after the load: the one its key names now, or,
// for an object no file names, itself when it is still there. Null when it
// is gone. An object of a file loaded again meanwhile is the new one (its
// old address may even have been reused).
OBJ_tdst_GameObject_* Now(const Known& known, const WOR_PointerSet& present) {
    if (IsKey(known.key)) {
        // Only a game object: the key's file may since be loaded as another kind.
        const uintptr_t a = LOA_ul_SearchAddressOfKind(known.key, &OBJ_ul_GameObjectCallback);
        return a == BAS_Cul_NotFound || a == 0 ? nullptr : reinterpret_cast<OBJ_tdst_GameObject_*>(a);
    }
    return StillThere(known.object, present) ? known.object : nullptr;
}

GRO_tdst_Visu_* VisualOf(OBJ_tdst_GameObject_* object) {
    return (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) && object->pst_Base != nullptr
               ? object->pst_Base->pst_Visu
               : nullptr;
}

ANI_st_GameObjectAnim* AnimationOf(OBJ_tdst_GameObject_* object) {
    return (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) && object->pst_Base != nullptr
               ? object->pst_Base->pst_GameObjectAnim
               : nullptr;
}

OBJ_tdst_DesignStruct_* DesignOf(OBJ_tdst_GameObject_* object) {
    return (object->ul_IdentityFlags & OBJ_C_IdentityFlag_DesignStruct) && object->pst_Extended != nullptr
               ? object->pst_Extended->pst_Design
               : nullptr;
}

// Each object of the world once, and each bone of their skeletons: a bone
// is drawn with its own visual and light links, and need not be listed in
// the world's table.
template <class Visit>
void ForEachObjectAndBone(WOR_tdst_World_* world, Visit visit) {
    if (world == nullptr || world->st_AllWorldObjects.p_Table == nullptr) return;
    WOR_PointerSet seen;
    const auto once = [&](void* p) {
        if (!TAB_b_IsAHole(p) && seen.Insert(p)) visit(static_cast<OBJ_tdst_GameObject_*>(p));
    };
    TAB_tdst_PFtable_* table = &world->st_AllWorldObjects;
    for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        once(e->p_Pointer);
        const ANI_st_GameObjectAnim* anim = AnimationOf(static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer));
        const TAB_tdst_PFtable_* bones = anim != nullptr ? anim->pst_Skeleton : nullptr;
        if (bones == nullptr || bones->p_Table == nullptr) continue;
        for (const TAB_tdst_PFelem_* b = bones->p_Table; b < bones->p_NextElem; ++b) once(b->p_Pointer);
    }
}

}  // namespace

void WOR_ResolveDesignKeys(OBJ_tdst_GameObject_* object) {
    OBJ_tdst_DesignStruct_* design = DesignOf(object);
    if (design == nullptr) return;
    BFManager* manager = BFManager::GetInstance();
    // The third and fourth keys first, then the first and second.
    for (const uint32_t i : {2u, 3u, 0u, 1u}) {
        const uint32_t key = OBJ_ul_DesignKey(design, i);
        design->ap_Files[i] = nullptr;
        if (key == 0) continue;
        const uintptr_t a = manager != nullptr ? manager->SearchAddressWithKey(key) : BAS_Cul_NotFound;
        if (a == BAS_Cul_NotFound || a == 0) {
            LOG_Msg(0, 2,
                    "WOR: game object %08x: its design block's key %u (%08x) names no loaded file; it is left empty\n",
                    KeyOf(object), i + 1, key);
            continue;
        }
        design->ap_Files[i] = reinterpret_cast<void*>(a);
    }
}

void WOR_UnlinkObjectsBeforeLoad(WOR_tdst_World_* world) {
    if (s_pPendingRelink == nullptr) s_pPendingRelink = new PendingRelink();
    s_pPendingRelink->unlinked.clear();
    s_pPendingRelink->deleted.Clear();
    s_mainLight = {};
    if (world == nullptr) return;
    s_mainLight = Know(world->pst_MainLight);
    world->pst_MainLight = nullptr;
    ForEachObjectAndBone(world, [](OBJ_tdst_GameObject_* object) {
        Unlinked u;
        if (GRO_tdst_Visu_* visual = VisualOf(object)) {
            u.ambient = LetGo(visual->pst_Ambient, &visual->ul_AmbientKey);
            u.fogZone = LetGo(visual->pst_FogZone, &visual->ul_FogZoneKey);
            u.visual = u.ambient.object != nullptr || IsKey(u.ambient.key) || u.fogZone.object != nullptr ||
                       IsKey(u.fogZone.key);
        }
        // The animation's loaded data and its handle are not given back:
        // the data came with a stored visual, the handle names a file of
        // the world the object was loaded with.
        if (ANI_st_GameObjectAnim* anim = AnimationOf(object)) {
            if (anim->uc_VisuFlags & ANI_C_VisuResetData) anim->p_VisuData1 = nullptr;
            LOA_g_HandleManager.ReleaseHandle(anim->h_Handle1);
            anim->h_Handle1 = nullptr;
            if (anim->uc_VisuFlags & ANI_C_VisuLoadedData2) anim->p_VisuData2 = nullptr;
        }
        if (OBJ_tdst_DesignStruct_* design = DesignOf(object)) {
            for (void*& file : design->ap_Files) file = nullptr;
            u.design = true;
        }
        if (!u.visual && !u.design) return;
        u.owner = object;
        s_pPendingRelink->unlinked.push_back(u);
    });
}

void WOR_NoteObjectDeleted(OBJ_tdst_GameObject_* object) {
    if (s_pPendingRelink != nullptr && object != nullptr) (void)s_pPendingRelink->deleted.Insert(object);
}

void WOR_RelinkObjectsAfterLoad(WOR_tdst_World_* world) {
    if (s_pPendingRelink == nullptr) return;
    WOR_PointerSet present;
    ForEachObjectAndBone(world, [&present](OBJ_tdst_GameObject_* object) { present.Insert(object); });
    // The main light the world had when it is still there, else the one
    // its lights now give, as a load finds it.
    if (world != nullptr && world->pst_MainLight == nullptr) {
        OBJ_tdst_GameObject_* light = s_mainLight.object != nullptr ? Now(s_mainLight, present) : nullptr;
        world->pst_MainLight = present.Contains(light) ? light : WOR_pst_FirstMainLight(&world->st_VisibleLights);
    }
    s_mainLight = {};
    for (const Unlinked& u : s_pPendingRelink->unlinked) {
        // Only the same object: one loaded again, or a new one at its
        // address, came with links of its own.
        OBJ_tdst_GameObject_* owner = u.owner;
        if (!StillThere(owner, present)) continue;
        if (GRO_tdst_Visu_* visual = VisualOf(owner); visual != nullptr && u.visual) {
            visual->pst_Ambient = Now(u.ambient, present);
            visual->pst_FogZone = Now(u.fogZone, present);
            WOR_ValidateLightLinks(owner, visual);
        }
        if (u.design) WOR_ResolveDesignKeys(owner);
    }
    delete s_pPendingRelink;
    s_pPendingRelink = nullptr;
}
