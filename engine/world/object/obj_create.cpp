// Creation of game objects and their parts, the small queries, per-frame
// process marks and world membership. Main thread.
#include <initializer_list>

#include "engine/base/log.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_local.h"
#include "engine/world/wor.h"

// Builds game objects from an identity word, whose bits select the parts to allocate, and frees
// several of those parts again. OBJ_GameObject_Create drives the work: it stores each part in the
// object as it is made, so a failure part way can hand the whole object to one cleanup. Parts
// owned by other modules come through the service table, in several cases with plain zeroed memory
// as the substitute when an entry is not set. The rest answers small questions about matrices and
// visuals, keeps per-frame process marks and moves objects between worlds.
OBJ_tdst_GameObject_* OBJ_g_pCurrentInitObject = nullptr;
OBJ_tdst_GameObject_* OBJ_gpst_ObjectToLoadIn = nullptr;

// One contiguous block holds all of an object's matrices, so it is freed as a whole and the
// getters below find theirs by index. The second allocator is tried when the first has no room;
// null means both failed.
MATH_tdst_Matrix_* OBJ_pst_AllocMatrixBlock(uint32_t count) {
    const uint32_t size = count * static_cast<uint32_t>(sizeof(MATH_tdst_Matrix_));
    auto* block = static_cast<MATH_tdst_Matrix_*>(_MEM_p_Alloc2(size, "OBJ::Matrix"));
    if (block == nullptr) block = static_cast<MATH_tdst_Matrix_*>(_MEM_p_Alloc(size, "OBJ::Matrix"));
    if (block == nullptr) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        MATH_SetIdentityMatrix(&block[i]);
        block[i].lType &= ~MATH_Ci_Not33Identity;
    }
    return block;
}

// The zeroed words read as an empty box, so OBJ_HasNoBV holds until a volume is computed. The size
// is 72 bytes with an oriented box and 48 without, and the identity bit must not be switched on
// later for a block of the smaller size.
float* OBJ_pf_AllocBV(uint32_t identity) {
    const uint32_t words = (identity & OBJ_C_IdentityFlag_OBBox) ? 18u : 12u;
    return static_cast<float*>(OBJ_p_AllocZero(words * 4u, "OBJ::BV"));
}

GRO_tdst_Visu_* OBJ_pst_CreateVisu() {
    GRO_tdst_Visu_* visual = OBJ_g_Services._GRO_AllocVisu != nullptr
                                 ? OBJ_g_Services._GRO_AllocVisu("OBJ::Visu")
                                 : OBJ_AllocZero<GRO_tdst_Visu_>("OBJ::Visu");
    if (visual == nullptr) return nullptr;
    visual->l_Index = -1;
    // This can only clear bits: a record from the zeroed fallback stays at zero, while one from
    // the render service keeps those of its preset bits that the mask lets through.
    visual->ul_DrawMask &= OBJ_C_VisuCreateFlagsMask;
    visual->uc_DrawFlags |= 0x10;
    visual->w_TextureIndex = -1;
    return visual;
}

// Takes the caller's pointer by reference and clears it, so the field that held the visual does
// not dangle. The contents go before the record because the pointers to them are stored in it.
void OBJ_FreeVisuRecord(GRO_tdst_Visu_*& visual) {
    if (visual == nullptr) return;
    // A visual that loses its visual identity may still hold buffers.
    OBJ_FreeVisuParticleBuffers(visual);
    if (OBJ_g_Services.GRO_FreeVisuContent != nullptr) {
        OBJ_g_Services.GRO_FreeVisuContent(visual, 1);
    } else {
        _MEM_Free(visual->p_Content);
        visual->p_Content = nullptr;
        visual->ul_NbColors = 0;
    }
    // The element counts are the object code's own block: the render model
    // does not know them.
    _MEM_Free(visual->puw_ElementCounts);
    visual->puw_ElementCounts = nullptr;
    visual->uw_NbElements = 0;
    if (OBJ_g_Services.GRO_FreeVisu != nullptr) {
        OBJ_g_Services.GRO_FreeVisu(visual);
    } else {
        _MEM_Free(visual);
    }
    visual = nullptr;
}

ANI_st_GameObjectAnim* OBJ_pst_CreateAnim() {
    ANI_st_GameObjectAnim* anim = OBJ_g_Services.ANI_pst_CreateGameObjectAnim != nullptr
                                      ? OBJ_g_Services.ANI_pst_CreateGameObjectAnim()
                                      : OBJ_AllocZero<ANI_st_GameObjectAnim>("OBJ::Anim");
    // Only the zeroed fallback needs its action fields marked as no action; a record made by the
    // animation service is taken as it comes.
    if (anim != nullptr && OBJ_g_Services.ANI_pst_CreateGameObjectAnim == nullptr) {
        anim->uw_CurrentAction = ACT_C_NoAction;
        anim->uw_TransitionDest = ACT_C_NoAction;
        anim->st_PendingTransition.uw_Action = ACT_C_NoAction;
    }
    return anim;
}

// With the animation service present the whole teardown is left to it, and flag matters only
// there. Otherwise the record is taken apart here. Both ways end with the base's pointer cleared,
// so a second call does nothing.
void OBJ_FreeAnim(OBJ_tdst_GameObject_* object, int flag) {
    OBJ_tdst_Base_* base = object->pst_Base;
    if (base == nullptr || base->pst_GameObjectAnim == nullptr) return;
    if (OBJ_g_Services.ANI_Free != nullptr) {
        OBJ_g_Services.ANI_Free(object, flag);
        base->pst_GameObjectAnim = nullptr;
        return;
    }
    // Called while the animation record is still attached to the object, before any of it is
    // freed.
    if (OBJ_g_Services.AG_ReleaseObjectAnimGraph != nullptr) OBJ_g_Services.AG_ReleaseObjectAnimGraph(object);
    ANI_st_GameObjectAnim* anim = base->pst_GameObjectAnim;
    if (anim->dpst_CanalVisu != nullptr) {
        // Each stored visual holds a count of what it names.
        for (uint32_t i = 0; i < anim->ul_NbCanalVisu; ++i) OBJ_GameObject_FreeVisual(anim->dpst_CanalVisu[i]);
        _MEM_Free(anim->dpst_CanalVisu);
    }
    for (ANI_tdst_Anim_* animation : {anim->pst_LeadAnim, anim->pst_BlendAnim}) {
        if (animation == nullptr) continue;
        // The slots are reached through the animation record, so they have to go first.
        _MEM_Free(animation->st_Mixer.pst_Slots);
        _MEM_Free(animation);
    }
    _MEM_Free(anim->pst_Animix);
    if (anim->pst_Animask != nullptr && OBJ_g_Services.ANI_cl_Animask_Destroy != nullptr) {
        OBJ_g_Services.ANI_cl_Animask_Destroy(anim->pst_Animask);
    }
    _MEM_Free(anim);
    base->pst_GameObjectAnim = nullptr;
}

DYN_tdst_Dyna_* OBJ_pst_CreateDyna(OBJ_tdst_GameObject_* object) {
    if (OBJ_g_Services.DYN_pst_Dyna_Create == nullptr) return nullptr;
    DYN_tdst_Dyna_* dyna = OBJ_g_Services.DYN_pst_Dyna_Create();
    if (dyna != nullptr && OBJ_g_Services.DYN_Dyna_Init != nullptr) {
        MATH_tdst_Vector_ speed = {0.0f, 0.0f, 0.0f};
        // The dynamics are given the address of the position inside the global matrix, so the
        // matrix block must exist before this runs. OBJ_GameObject_Create allocates it ahead of
        // all parts for that reason among others.
        OBJ_g_Services.DYN_Dyna_Init(dyna, 0x80000041u, 1.0f, 3.402822e38f, 3.402822e38f, &speed,
                                     &object->pst_GlobalMatrix->T);
    }
    return dyna;
}

// Adds the extended part first when it is missing, which also sets its identity bit; no collision
// bit is set here. Null means memory ran out, and an existing base is returned unchanged.
COL_tdst_Base_* OBJ_pst_GetOrCreateColBase(OBJ_tdst_GameObject_* object) {
    if (!OBJ_GameObject_CreateExtendedIfNot(object)) return nullptr;
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    if (ext->pst_Col == nullptr) ext->pst_Col = OBJ_AllocZero<COL_tdst_Base_>("OBJ::ColBase");
    return ext->pst_Col;
}

void OBJ_AllocDetectionList(OBJ_tdst_GameObject_* object) {
    if (OBJ_g_Services.COL_AllocDetectionList != nullptr) OBJ_g_Services.COL_AllocDetectionList(object);
}

// Accepts a missing base or gizmo record. The two inner blocks are freed before the record that
// points to them.
void OBJ_FreeGizmo(OBJ_tdst_Base_* base) {
    if (base == nullptr || base->pst_AddMatrix == nullptr) return;
    _MEM_Free(base->pst_AddMatrix->dst_Gizmo);
    _MEM_Free(base->pst_AddMatrix->p_Extra);
    _MEM_Free(base->pst_AddMatrix);
    base->pst_AddMatrix = nullptr;
}

void OBJ_FreeEvents(OBJ_tdst_GameObject_* object) {
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    if (ext == nullptr || ext->pst_Events == nullptr) return;
    if (OBJ_g_Services.EVE_FreeMainStruct != nullptr) {
        OBJ_g_Services.EVE_FreeMainStruct(object);
    } else {
        _MEM_Free(ext->pst_Events);
    }
    // Cleared after either route, so the extended part can outlive its events and a repeated call
    // returns early.
    ext->pst_Events = nullptr;
}

OBJ_tdst_Hierarchy_* OBJ_pst_CreateHierarchy() {
    auto* hie = OBJ_AllocZero<OBJ_tdst_Hierarchy_>("OBJ::Hierarchy");
    // A zeroed matrix would collapse everything placed under it to a point; identity leaves a
    // child exactly at its father.
    if (hie != nullptr) MATH_SetIdentityMatrix(&hie->st_LocalMatrix);
    return hie;
}

// Does not look for an extended part already there, so calling it on an object that has one would
// lose the old block. It leaves the identity word alone; OBJ_GameObject_CreateExtendedIfNot
// handles both.
bool OBJ_GameObject_CreateExtended(OBJ_tdst_GameObject_* object) {
    auto* ext = OBJ_AllocZero<OBJ_tdst_Extended_>("OBJ::Extended");
    if (ext == nullptr) return false;
    ext->uc_AiPrio = OBJ_C_DefaultPriority;
    ext->f_TimeFactor = 1.0f;
    object->pst_Extended = ext;
    return true;
}

// Brings pointer and identity bit into agreement: a part without the bit only gains the bit, and a
// bit without a part gets one allocated. If the allocation fails the identity word is unchanged.
bool OBJ_GameObject_CreateExtendedIfNot(OBJ_tdst_GameObject_* object) {
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_ExtendedObject) != 0 &&
        object->pst_Extended != nullptr)
        return true;
    if (object->pst_Extended == nullptr && !OBJ_GameObject_CreateExtended(object)) return false;
    object->ul_IdentityFlags |= OBJ_C_IdentityFlag_ExtendedObject;
    return true;
}

// A creation that ran out of engine memory: nobody has seen the object yet,
// so its parts are freed without any of deletion's notices. The matrix block
// and hierarchy record creation made are the object's own whatever the word
// says about matrices.
static OBJ_tdst_GameObject_* CreationFailed(OBJ_tdst_GameObject_* object, uint32_t identity, const char* part) {
    LOG_Msg(0, 2, "OBJ: no memory for the %s of a new game object (identity %x): not created\n", part, identity);
    if (object != nullptr) {
        object->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_DontOwnMatrices;
        OBJ_FreeOwnedParts(object, 0, false);
    }
    return nullptr;
}

// Returns a complete object or null. The argument stays as requested while the object's own word
// is adjusted on the way, so the two can differ and the tests below choose between them on
// purpose.
OBJ_tdst_GameObject_* OBJ_GameObject_Create(uint32_t identity) {
    auto* object = OBJ_AllocZero<OBJ_tdst_GameObject_>("OBJ::GameObject");
    if (object == nullptr) return CreationFailed(nullptr, identity, "record");
    object->ul_IdentityFlags = identity;
    object->uw_SnPId = OBJ_C_NoSnPId;
    object->f_VisibilityFactor = 1.0f;
    object->f_Opacity = 1.0f;
    // Comes before the other parts because the dynamics keep hold of an address inside this block.
    object->pst_GlobalMatrix = OBJ_pst_AllocMatrixBlock(OBJ_ul_MatrixCount(identity));
    if (object->pst_GlobalMatrix == nullptr) return CreationFailed(object, identity, "matrix block");

    if (identity & OBJ_C_IdentityFlag_BaseObject) {
        OBJ_tdst_Base_* base = OBJ_AllocZero<OBJ_tdst_Base_>("OBJ::Base");
        // Stored before the null check, like the parts that follow, so that CreationFailed finds
        // everything made so far through the object.
        object->pst_Base = base;
        if (base == nullptr) return CreationFailed(object, identity, "base part");
        if (identity & OBJ_C_IdentityFlag_Visu) {
            base->pst_Visu = OBJ_pst_CreateVisu();
            if (base->pst_Visu == nullptr) return CreationFailed(object, identity, "visual");
            // A visual rules out an animation record. The test below reads the object's word, so
            // an identity asking for both gets the visual only, and with it no animation mask.
            object->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Anims;
        }
        if (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) {
            base->pst_GameObjectAnim = OBJ_pst_CreateAnim();
            if (base->pst_GameObjectAnim == nullptr) return CreationFailed(object, identity, "animation record");
            if ((identity & OBJ_C_IdentityFlag_AnimMask) && OBJ_g_Services.ANI_cl_Animask_Create != nullptr) {
                // When the service exists a failed mask fails the whole creation; without the
                // service the object is simply made without one.
                base->pst_GameObjectAnim->pst_Animask = OBJ_g_Services.ANI_cl_Animask_Create();
                if (base->pst_GameObjectAnim->pst_Animask == nullptr)
                    return CreationFailed(object, identity, "animation mask");
            }
        }
        // Without the dynamics module there are no dynamics to make.
        if ((identity & OBJ_C_IdentityFlag_Dyna) && OBJ_g_Services.DYN_pst_Dyna_Create != nullptr) {
            base->pst_Dyna = OBJ_pst_CreateDyna(object);
            if (base->pst_Dyna == nullptr) return CreationFailed(object, identity, "dynamics");
        }
        if (identity & OBJ_C_IdentityFlag_Hierarchy) {
            base->pst_Hierarchy = OBJ_pst_CreateHierarchy();
            if (base->pst_Hierarchy == nullptr) return CreationFailed(object, identity, "hierarchy record");
        }
        // Asking for matrices held as pointers implies having additional matrices, so the bit is
        // added before the test that allocates the record.
        if (identity & OBJ_C_IdentityFlag_AddMatArePointer)
            object->ul_IdentityFlags |= OBJ_C_IdentityFlag_AdditionalMatrix;
        if (object->ul_IdentityFlags & OBJ_C_IdentityFlag_AdditionalMatrix) {
            base->pst_AddMatrix = OBJ_AllocZero<OBJ_tdst_AddMatrix_>("OBJ::Gizmo");
            if (base->pst_AddMatrix == nullptr) return CreationFailed(object, identity, "gizmo record");
        }
    }
    // Outside the base part on purpose of the layout: an object without a base still gets a
    // volume, sized by its identity.
    object->pst_BV = OBJ_pf_AllocBV(identity);
    if (object->pst_BV == nullptr) return CreationFailed(object, identity, "bounding volume");
    // Collision, AI and message bits have an effect here only together with the extended bit,
    // since their data hangs off the extended part.
    if (identity & OBJ_C_IdentityFlag_ExtendedObject) {
        if (!OBJ_GameObject_CreateExtended(object)) return CreationFailed(object, identity, "extended part");
        OBJ_tdst_Extended_* ext = object->pst_Extended;
        // The three collision bits share one base, so any of them, or all together, lead to a
        // single allocation.
        if (identity & (OBJ_C_IdentityFlag_ColMap | OBJ_C_IdentityFlag_ZDM | OBJ_C_IdentityFlag_ZDE)) {
            ext->pst_Col = OBJ_AllocZero<COL_tdst_Base_>("OBJ::ColBase");
            if (ext->pst_Col == nullptr) return CreationFailed(object, identity, "collision base");
        }
        if (identity & OBJ_C_IdentityFlag_AI) {
            object->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Detection;
            OBJ_AllocDetectionList(object);
        }
        if (identity & OBJ_C_IdentityFlag_Msg) {
            ext->pst_Msg = OBJ_AllocZero<OBJ_tdst_MessageBlock_>("OBJ::Msg");
            if (ext->pst_Msg == nullptr) return CreationFailed(object, identity, "message block");
        }
        ext->uc_AiPrio = OBJ_C_DefaultPriority;
    }
    return object;
}

MATH_tdst_Matrix_* OBJ_pst_GetAbsoluteMatrix(OBJ_tdst_GameObject_* object) { return object->pst_GlobalMatrix; }

// Null unless the object carries an initial position. The matrix sits directly after the absolute
// one, so the identity bit has to match the one the block was allocated with.
MATH_tdst_Matrix_* OBJ_pst_GetInitialAbsoluteMatrix(OBJ_tdst_GameObject_* object) {
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_HasInitialPos) == 0) return nullptr;
    return object->pst_GlobalMatrix + 1;
}

MATH_tdst_Matrix_* OBJ_pst_GetFlashMatrix(OBJ_tdst_GameObject_* object) {
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_FlashMatrix) == 0) return nullptr;
    // The flash matrix comes after the optional initial one: index 2 when an initial position is
    // present, index 1 when it is not. Changing that bit on a live object would therefore move
    // this lookup to another matrix.
    return object->pst_GlobalMatrix + ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_HasInitialPos) ? 2 : 1);
}

// The pointer leads into the hierarchy record and is valid only as long as that record. Objects
// without a hierarchy have no local matrix and get null.
MATH_tdst_Matrix_* OBJ_pst_GetLocalMatrix(OBJ_tdst_GameObject_* object) {
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) == 0 || object->pst_Base == nullptr ||
        object->pst_Base->pst_Hierarchy == nullptr) {
        return nullptr;
    }
    return &object->pst_Base->pst_Hierarchy->st_LocalMatrix;
}

// An animated object usually shows another object's visual, so the search goes through its
// animation reference first. When either animation service is missing the object itself is
// examined instead.
GRO_tdst_Visu_* OBJ_GetVisu(OBJ_tdst_GameObject_* object) {
    if (object == nullptr) return nullptr;
    OBJ_tdst_GameObject_* looked = object;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) && OBJ_g_Services.ANI_pst_GetObjectByAICanal != nullptr &&
        OBJ_g_Services.ANI_pst_GetReference != nullptr) {
        looked = OBJ_g_Services.ANI_pst_GetObjectByAICanal(OBJ_g_Services.ANI_pst_GetReference(object), 255);
        // A failed lookup ends the search; it does not fall back to the animated object's own
        // visual.
        if (looked == nullptr) return nullptr;
    }
    if ((looked->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0 || looked->pst_Base == nullptr) return nullptr;
    return looked->pst_Base->pst_Visu;
}

GRO_tdst_Struct_* OBJ_p_GetGro(OBJ_tdst_GameObject_* object) {
    GRO_tdst_Visu_* visual = OBJ_GetVisu(object);
    return visual != nullptr ? visual->pst_Object : nullptr;
}

bool OBJ_b_IsChild(const OBJ_tdst_GameObject_* object) { return OBJ_pst_GetFather(object) != nullptr; }

// Looks only at the object's own visual and does not follow the animation as OBJ_GetVisu does. A
// visual without a graphic object is refused even when its draw mask has the bit.
bool OBJ_CanReceiveTextureProjection(OBJ_tdst_GameObject_* object) {
    if (object->pst_Base == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0) return false;
    const GRO_tdst_Visu_* visual = object->pst_Base->pst_Visu;
    if (visual == nullptr || visual->pst_Object == nullptr) return false;
    return (visual->ul_DrawMask & 0x40000) != 0;
}

void OBJ_AddToSnPAndUpdate(OBJ_tdst_GameObject_* object) {
    // The object is added before the update so that the update already takes it into account.
    if (OBJ_g_Services.SnP_AddObject != nullptr) OBJ_g_Services.SnP_AddObject(object, 0);
    if (OBJ_g_Services.SnP_Update != nullptr) OBJ_g_Services.SnP_Update(0);
}

// The meaning of a bit flips with the frame's parity, which saves clearing all marks each frame. A
// bit set in frame 4 reads as processed in 4 and as not processed in 5. Left alone through frame 5
// it would read as processed again in 6, so marks rely on being renewed or reset every frame.
bool OBJ_b_HasBeenProcess(const OBJ_tdst_GameObject_* object, uint32_t frame, uint8_t mask) {
    const bool set = (object->uc_ProcessBits & mask) != 0;
    return (frame & 1u) ? !set : set;
}

// Writes the value that OBJ_b_HasBeenProcess takes as done for this parity: cleared on odd frames,
// set on even ones. The other bits of the byte are kept.
void OBJ_SetProcess(OBJ_tdst_GameObject_* object, uint32_t frame, uint8_t mask) {
    if (frame & 1u) {
        object->uc_ProcessBits &= static_cast<uint8_t>(~mask);
    } else {
        object->uc_ProcessBits |= mask;
    }
}

void OBJ_ResetProcess(OBJ_tdst_GameObject_* object, uint32_t frame, uint8_t mask) {
    // Marking for the opposite parity is the same as unmarking for this one: for frame 4 it clears
    // the bit, which frame 4 reads as not processed. Wrapping from the highest frame number to 0
    // still flips the parity.
    OBJ_SetProcess(object, frame + 1u, mask);
}

// A null world is ignored, so this cannot take an object out of its world. Moving to the current
// world returns early, which also avoids listing the object there twice.
void OBJ_SetWorldOfObject(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world) {
    if (object == nullptr || world == nullptr || object->pst_World == world) return;
    // Only generated objects are moved between the worlds' object tables here; for others just the
    // world pointer changes. The pointer is replaced last because the removal needs the old world.
    if (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Generated) {
        if (object->pst_World != nullptr)
            TAB_PFtable_RemoveElemWithPointer(&object->pst_World->st_AllWorldObjects, object);
        TAB_PFtable_AddElemWithDataAndResize(&world->st_AllWorldObjects, object, 0);
    }
    object->pst_World = world;
}

// Puts the object in the other one's world. If the other object is null or has no world, the
// object stays where it is.
void OBJ_SetWorldOfObject(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* other) {
    if (other != nullptr) OBJ_SetWorldOfObject(object, other->pst_World);
}

void OBJ_AssignToSuperWorld(OBJ_tdst_GameObject_* object) { OBJ_SetWorldOfObject(object, WOR_GetSuperWorld()); }
