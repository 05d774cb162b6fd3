// Deletion of a game object with every part it owns and every registration
// made for it, and the delayed release of visuals: a deleted object's
// visual may outlive it by four display frames in a fixed ring, so that
// display work still queued never meets a freed visual. Main thread; the
// hierarchy tables under critical section 1.
#include "engine/base/bigfile/big.h"
#include "engine/base/cs.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/timemanager.h"
#include "engine/base/timers.h"
#include "engine/world/loader.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_local.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"

// Takes a game object apart in a fixed order: outside registrations first, while its parts can
// still be read, then the parts, then the record itself. OBJ_GameObject_Remove tells the loader
// and the groups before it calls OBJ_GameObject_Delete, which ends in OBJ_FreeOwnedParts. Visuals
// of qualifying objects move into a ring between the start and current indexes, and
// OBJ_GameObject_DoDelayedVisualFree releases them once the display frame counter reaches their
// due frame. Work that belongs to other subsystems goes through OBJ_g_Services, whose entries are
// tested for null before they are called.
OBJ_tdst_DelayedFreeVisu_ OBJ_g_DelayedFreeVisuList[OBJ_C_DelayedFreeSize];
uint32_t OBJ_g_StartDelayIndex = 0;
uint32_t OBJ_g_CurrentDelayIndex = 0;
bool OBJ_gb_DelayedVisualFreeActive = true;
// While true, an object's visual is queued even if the object lacks the Generated flag.
// OBJ_GameObject_Delete turns it on for the length of one delete.
bool OBJ_g_ForceVisuFreeDelay = false;
uint32_t OBJ_gul_DisplayFrameCounter = 0;

// Sets the indexes back without releasing what is queued, so the ring should be drained first with
// OBJ_GameObject_DoDelayedVisualFree(true). The numbering of duplicated objects restarts at 1 as
// well.
void OBJ_ResetDelayedVisualFree() {
    OBJ_g_StartDelayIndex = 0;
    OBJ_g_CurrentDelayIndex = 0;
    OBJ_gb_DelayedVisualFreeActive = true;
    OBJ_g_ForceVisuFreeDelay = false;
    sgul_ExtendedDuplicationOrder = 1;
}

void OBJ_GameObject_SetDelayedVisualFreeState(bool active) { OBJ_gb_DelayedVisualFreeActive = active; }

// The service gives back what the buffers hold, then the block itself is freed here. The cleared
// pointer makes a second call do nothing.
void OBJ_FreeVisuParticleBuffers(GRO_tdst_Visu_* visual) {
    if (visual == nullptr || visual->pst_ParticleBuffers == nullptr) return;
    if (OBJ_g_Services.PAG_FreeBuffers != nullptr) OBJ_g_Services.PAG_FreeBuffers(visual->pst_ParticleBuffers);
    _MEM_Free(visual->pst_ParticleBuffers);
    visual->pst_ParticleBuffers = nullptr;
}

void OBJ_GameObject_FreeVisual(GRO_tdst_Visu_* visual) {
    if (visual == nullptr) return;
    // Whatever the graphic object shows now: a visual whose object changed
    // kind may still hold the buffers of the generator it showed before.
    OBJ_FreeVisuParticleBuffers(visual);
    if (visual->pst_Object != nullptr && OBJ_g_Services.GRO_Release != nullptr)
        OBJ_g_Services.GRO_Release(visual->pst_Object);
    if (visual->pst_Material != nullptr && OBJ_g_Services.MAT_Release != nullptr)
        OBJ_g_Services.MAT_Release(visual->pst_Material);
    visual->pst_Object = nullptr;
    visual->pst_Material = nullptr;
    // An index of -1 means the visual has no texture. The release here answers the reference that
    // OBJ_CopyVisual adds for a copy.
    if (visual->w_TextureIndex != -1 && OBJ_g_Services.TEX_List_DestroyTexture != nullptr) {
        OBJ_g_Services.TEX_List_DestroyTexture(visual->w_TextureIndex);
    }
    OBJ_FreeVisuRecord(visual);
}

// Moves the visual from the object to the ring: the object loses both its pointer and its Visu
// flag, so that it cannot be freed twice. When nothing can be queued the object stays unchanged,
// which is how the caller finds out.
void OBJ_GameObject_AddToDelayedVisualFree(OBJ_tdst_GameObject_* object) {
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0 || object->pst_Base == nullptr ||
        object->pst_Base->pst_Visu == nullptr) {
        return;
    }
    // Equal indexes mean an empty ring, so one slot is left unused to tell full from empty: with 8
    // slots, 7 visuals fit. A visual that finds no room stays with its object and is freed at once
    // by OBJ_FreeOwnedParts.
    if (OBJ_g_StartDelayIndex == (OBJ_g_CurrentDelayIndex + 1) % OBJ_C_DelayedFreeSize) return;  // full
    OBJ_tdst_DelayedFreeVisu_& entry = OBJ_g_DelayedFreeVisuList[OBJ_g_CurrentDelayIndex];
    entry.pst_Visu = object->pst_Base->pst_Visu;
    entry.ul_Frame = OBJ_gul_DisplayFrameCounter + OBJ_C_DelayedFreeFrames;
    object->pst_Base->pst_Visu = nullptr;
    object->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Visu;
    OBJ_g_CurrentDelayIndex = (OBJ_g_CurrentDelayIndex + 1) % OBJ_C_DelayedFreeSize;
}

// Entries were queued in frame order, so the first one not yet due ends the pass. With force the
// due frames are ignored and the ring is emptied.
void OBJ_GameObject_DoDelayedVisualFree(bool force) {
    while (OBJ_g_StartDelayIndex != OBJ_g_CurrentDelayIndex) {
        OBJ_tdst_DelayedFreeVisu_& entry = OBJ_g_DelayedFreeVisuList[OBJ_g_StartDelayIndex];
        // Frame numbers compared by their difference, so that the counter may wrap.
        if (!force && static_cast<int32_t>(entry.ul_Frame - OBJ_gul_DisplayFrameCounter) > 0) return;
        OBJ_GameObject_FreeVisual(entry.pst_Visu);
        entry.pst_Visu = nullptr;
        OBJ_g_StartDelayIndex = (OBJ_g_StartDelayIndex + 1) % OBJ_C_DelayedFreeSize;
    }
    // Reached only when the ring is empty, so both indexes can go back to the first slot.
    OBJ_g_StartDelayIndex = 0;
    OBJ_g_CurrentDelayIndex = 0;
}

// Gives up the object's hold on each personality, then frees the block of pointers and clears the
// flag that announces it. OBJ_GameObject_Duplicate takes the matching references.
void OBJ_GameObject_DestroyAIPersonalityInfo(OBJ_tdst_GameObject_* object) {
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    if (ext == nullptr || ext->pst_Personalities == nullptr) return;
    for (AI_Personality* p : ext->pst_Personalities->apst_Personality) {
        if (p != nullptr && OBJ_g_Services.DestroyPersonality != nullptr) OBJ_g_Services.DestroyPersonality(p);
    }
    _MEM_Free(ext->pst_Personalities);
    ext->pst_Personalities = nullptr;
    ext->i_AIDataFlags &= ~OBJ_C_AIData_Personalities;
}

namespace {

bool TimerObjectTicking(const OBJ_tdst_GameObject_* object) {
    return (object->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Active) != 0 &&
           (object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_NeverActive) == 0;
}
// Returns false and leaves the factor untouched when the object has no extended part.
bool TimerObjectFactor(const OBJ_tdst_GameObject_* object, float* factor) {
    if (object->pst_Extended == nullptr) return false;
    *factor = object->pst_Extended->f_TimeFactor;
    return true;
}
// OBJ_GameObject_Delete looks at this flag to decide whether the timer list has to be searched, so
// a timer attached without it would outlive its object.
void MarkTimersAttached(OBJ_tdst_GameObject_* object) { object->uw_RuntimeFlags |= OBJ_C_Runtime_Timers; }

// The timer list is given the address of this table, so it must have static lifetime.
constexpr CTimerObjectAccess kTimerAccess{&TimerObjectTicking, &TimerObjectFactor, &MarkTimersAttached};

}  // namespace

void OBJ_ConnectTimers() { CTimerList::SetObjectAccess(&kTimerAccess); }
void OBJ_DisconnectTimers() { CTimerList::SetObjectAccess(nullptr); }

void OBJ_ConnectLoaderHandles() {
    // The flag is added to those already set, and bits above the lowest 16 are dropped by the
    // cast.
    LOA_gpfn_SetObjectRuntimeFlag = [](OBJ_tdst_GameObject_* object, uint32_t flag) {
        object->uw_RuntimeFlags |= static_cast<uint16_t>(flag);
    };
}
void OBJ_DisconnectLoaderHandles() { LOA_gpfn_SetObjectRuntimeFlag = nullptr; }

void OBJ_DestroyAISystemContext(OBJ_tdst_GameObject_* object) {
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    if (ext == nullptr || ext->pst_SystemContext == nullptr) return;
    if (OBJ_g_Services.DestroySystemContext != nullptr) OBJ_g_Services.DestroySystemContext(ext->pst_SystemContext);
    ext->pst_SystemContext = nullptr;
}

void OBJ_GameObject_Remove(OBJ_tdst_GameObject_* object, int flag) {
    if (object == nullptr) return;
    // The loader and the groups are told while the object still exists; its memory is gone when
    // OBJ_GameObject_Delete returns.
    if (gpLoader != nullptr) gpLoader->NotifyRemove(object);
    GroupObjList.ParseGroups(object);
    OBJ_GameObject_Delete(object, flag);
}

void OBJ_GameObject_Delete(OBJ_tdst_GameObject_* object, int flag) {
    if (object == nullptr) return;
    GroupObjList.SubObject(object);
    // 1.-3. Registrations.
    if (object->uw_SnPId != OBJ_C_NoSnPId && OBJ_g_Services.SnP_RemoveObject != nullptr)
        OBJ_g_Services.SnP_RemoveObject(object, 1);
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    if (ext != nullptr) {
        // Each leaves the list before it goes: a modifier's destruction may
        // look through the object's list (a sector element's does).
        MDF_Modifier* m = ext->pst_Modifiers;
        while (m != nullptr) {
            MDF_Modifier* next = m->pst_Next;
            // The next modifier becomes the head and loses its back link before the current one is
            // destroyed, so the list stays well formed at each step.
            ext->pst_Modifiers = next;
            if (next != nullptr) next->pst_Prev = nullptr;
            MDF_Modifier_Destroy(m);
            m = next;
        }
    }
    LOA_g_HandleManager.BaseObjectFree(object);
    // 4. The visual waits in the ring when the object was made at run time.
    bool queued = false;
    bool turnedOnForce = false;
    if (OBJ_gb_DelayedVisualFreeActive &&
        (OBJ_g_ForceVisuFreeDelay || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Generated) != 0)) {
        // Queueing reports no result, so success is read from the pointer: it was set before and
        // is null after. The test of before comes first and also guards the access to pst_Base,
        // which may be null.
        const GRO_tdst_Visu_* before = object->pst_Base != nullptr ? object->pst_Base->pst_Visu : nullptr;
        OBJ_GameObject_AddToDelayedVisualFree(object);
        queued = before != nullptr && object->pst_Base->pst_Visu == nullptr;
        // Objects deleted before this call ends have their visuals queued too, even if they are
        // not Generated. Only the call that turned the switch on turns it off, so a nested delete
        // does not end it early.
        if (!OBJ_g_ForceVisuFreeDelay) {
            OBJ_g_ForceVisuFreeDelay = true;
            turnedOnForce = true;
        }
    }
    // 5.-7. Script, audio, timers and layers.
    if (OBJ_g_Services.AI_ClearMainActor != nullptr) OBJ_g_Services.AI_ClearMainActor(object);
    // The runtime flag catches objects that scripts refer to though they carry neither script
    // identity flag.
    const bool scripted = (object->ul_IdentityFlags & (OBJ_C_IdentityFlag_Msg | OBJ_C_IdentityFlag_AI)) != 0 ||
                          (object->uw_RuntimeFlags & OBJ_C_Runtime_AIReferenced) != 0;
    if (scripted) {
        // The callback runs before the references are unlinked and before any base or extended
        // part is freed by OBJ_FreeOwnedParts. It is also called outside the critical section.
        if (OBJ_g_Services.AI_ExecCallback != nullptr) OBJ_g_Services.AI_ExecCallback(object, 6, 0);
        {
            CriticalSections::AutoSection section(CriticalSections::ScriptRuntime);
            if (OBJ_g_Services.AI_UnlinkReferences != nullptr) OBJ_g_Services.AI_UnlinkReferences(object);
            object->uw_RuntimeFlags &= static_cast<uint16_t>(~OBJ_C_Runtime_AIReferenced);
        }
        if (OBJ_g_Services.AI_RemoveActorFromPostedMessages != nullptr)
            OBJ_g_Services.AI_RemoveActorFromPostedMessages(object);
    }
    // The bigfile manager must not keep an address whose memory is about to be freed and may be
    // used again.
    if (BFManager* manager = BFManager::GetInstance()) manager->DeleteAddress(reinterpret_cast<uintptr_t>(object));
    if ((object->uw_RuntimeFlags & OBJ_C_Runtime_Timers) != 0) {
        if (CTimeManager* clock = CTimeManager::GetInstance(); clock != nullptr && clock->GetTimerList() != nullptr)
            clock->GetTimerList()->RemoveAllTimersOnObject(object);
    }
    if ((object->uw_RuntimeFlags & OBJ_C_Runtime_Layers) && OBJ_g_Services.RemoveAllLayersOnObject != nullptr) {
        OBJ_g_Services.RemoveAllLayersOnObject(object);
    }
    if (OBJ_g_Services.GFX_RemoveOwner != nullptr) OBJ_g_Services.GFX_RemoveOwner(object);
    if (OBJ_g_Services.GameObjectDeleted != nullptr) OBJ_g_Services.GameObjectDeleted(object);
    OBJ_FreeOwnedParts(object, flag, queued);
    if (turnedOnForce) OBJ_g_ForceVisuFreeDelay = false;
}

// Frees the parts and then the object, so the pointer is dead on return. Any registration that
// needs the parts must have been undone by then, as OBJ_GameObject_Delete does.
void OBJ_FreeOwnedParts(OBJ_tdst_GameObject_* object, int flag, bool visualQueued) {
    // 8. Base part.
    OBJ_tdst_Base_* base = object->pst_Base;
    if (base != nullptr) {
        if (!visualQueued && base->pst_Visu != nullptr) {
            OBJ_GameObject_FreeVisual(base->pst_Visu);
            base->pst_Visu = nullptr;
        }
        OBJ_FreeAnim(object, flag);
        if (base->pst_Dyna != nullptr && OBJ_g_Services.DYN_Dyna_Close != nullptr)
            OBJ_g_Services.DYN_Dyna_Close(base->pst_Dyna);
        base->pst_Dyna = nullptr;
        // With DontOwnMatrices set, the hierarchy block and the global matrix belong to someone
        // else and must be left alone; the same test guards the global matrix near the end.
        if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_DontOwnMatrices) == 0) {
            _MEM_Free(base->pst_Hierarchy);
            base->pst_Hierarchy = nullptr;
        }
        if (WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
            world != nullptr && world->st_EOT.st_Hierarchy.p_Table != nullptr) {
            // Both tables store plain object pointers, so the object has to leave them before its
            // record is freed. The section covers the two removals together.
            CriticalSections::AutoSection section(CriticalSections::ObjectTables);
            TAB_PFtable_RemoveElemWithPointer(&world->st_EOT.st_Hierarchy, object);
            TAB_PFtable_RemoveElemWithPointer(&world->st_EOT.st_ChildrenOfBones, object);
        }
        OBJ_FreeGizmo(base);
        _MEM_Free(base);
        object->pst_Base = nullptr;
        // The flags that promise a base part or its contents go with it, so later steps do not
        // follow them to freed memory.
        object->ul_IdentityFlags &= ~(OBJ_C_IdentityFlag_Visu | OBJ_C_IdentityFlag_Anims | OBJ_C_IdentityFlag_Dyna |
                                      OBJ_C_IdentityFlag_Hierarchy | OBJ_C_IdentityFlag_AdditionalMatrix |
                                      OBJ_C_IdentityFlag_AddMatArePointer | OBJ_C_IdentityFlag_BaseObject);
    }
    // 9. Extended part.
    if (OBJ_tdst_Extended_* ext = object->pst_Extended; ext != nullptr) {
        // Has to come while the extended part exists, because the group pointer is kept there. It
        // frees the group when this object was its last user.
        GRP_ObjDetachGroup(object, 0);
        if (ext->pst_Ai != nullptr && OBJ_g_Services.AI_FreeInstance != nullptr)
            OBJ_g_Services.AI_FreeInstance(ext->pst_Ai, flag);
        ext->pst_Ai = nullptr;
        OBJ_GameObject_DestroyAIPersonalityInfo(object);
        OBJ_DestroyAISystemContext(object);
        OBJ_FreeEvents(object);
        if (ext->pst_Links_Way != nullptr && OBJ_g_Services.WAY_FreeStruct != nullptr)
            OBJ_g_Services.WAY_FreeStruct(object);
        if (ext->pst_Light != nullptr && OBJ_g_Services.GRO_Release != nullptr)
            OBJ_g_Services.GRO_Release(ext->pst_Light);
        _MEM_Free(ext->pst_Links);
        _MEM_Free(ext->pst_Design);
        _MEM_Free(ext->pst_Msg);
        if (ext->pst_Wind != nullptr && OBJ_g_Services.Wind_Destroy != nullptr)
            OBJ_g_Services.Wind_Destroy(ext->pst_Wind);
        // The collision service gets the whole object and must run before the collision record is
        // freed on the next step.
        if (OBJ_g_Services.COL_Free != nullptr) OBJ_g_Services.COL_Free(object);
        _MEM_Free(ext->pst_Col);
        if (ext->pst_SoundRolloff != nullptr && OBJ_g_Services.FreeSoundRolloff != nullptr) {
            OBJ_g_Services.FreeSoundRolloff(&ext->pst_SoundRolloff);
        }
        _MEM_Free(ext);
        object->pst_Extended = nullptr;
    }
    // 10.
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_DontOwnMatrices) == 0) _MEM_Free(object->pst_GlobalMatrix);
    _MEM_Free(object->pst_BV);
    // A world-list load's relink must not take a new object at this address
    // for this one.
    WOR_NoteObjectDeleted(object);
    _MEM_Free(object);
}
