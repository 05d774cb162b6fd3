// Duplication of a game object into a world: the copy gets its own parts
// or shares some with the source (group, light without the own-light
// flag). Main thread.
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_local.h"
#include "engine/world/wor.h"

// Builds a second object from a first: it creates a record with the same identity flags, then
// fills in its status, extended part, matrices, base part, modifiers and the parts of other
// subsystems, and attaches it to the world last. Blocks the copy will free by itself are allocated
// anew, while shared resources gain a reference or a user that the copy's delete gives back.
// OBJ_CopyVisual does this for the visual. The counter here numbers the copies and is set back to
// 1 by OBJ_ResetDelayedVisualFree.
uint32_t sgul_ExtendedDuplicationOrder = 1;

// The copy gets its own colours, element counts and vertex buffer and shares
// no block with the source: the particle buffers and the light-occlusion
// record are built again for it by their owners, the extra block belongs to
// the source alone.
void OBJ_CopyVisual(GRO_tdst_Visu_* target, const GRO_tdst_Visu_* source) {
    const uint32_t* sourceColours = GRO_pul_VisuColors(source);
    void* colours = nullptr;
    if (sourceColours != nullptr && source->ul_NbColors != 0) {
        // Four bytes a colour: 100 colours take 400 bytes. If the allocation fails, the count is
        // set to 0 further down, so no reader walks a null block.
        colours = _MEM_p_Alloc(source->ul_NbColors * 4u, "OBJ::VisuColors");
        if (colours != nullptr) std::memcpy(colours, sourceColours, source->ul_NbColors * 4u);
    }
    uint16_t* elements = nullptr;
    if (source->puw_ElementCounts != nullptr) {
        // One zeroed entry more than needed is allocated, so the size is never 0: 3 elements take
        // 8 bytes, of which 6 are copied.
        elements = static_cast<uint16_t*>(OBJ_p_AllocZero(source->uw_NbElements * 2u + 2u, "OBJ::VisuElements"));
        if (elements != nullptr) std::memcpy(elements, source->puw_ElementCounts, source->uw_NbElements * 2u);
    }
    // The target's own two blocks are freed before their pointers are replaced. A mesh or material
    // it already held is not released here, so the target should be freshly created.
    _MEM_Free(target->p_Content);
    _MEM_Free(target->puw_ElementCounts);
    GRO_CopyVisuWords(target, source);
    // These fields are set after the words are copied, so that whatever the copied words contain,
    // the target ends up with its own blocks and not the source's.
    target->p_Content = colours;
    target->ul_NbColors = colours != nullptr ? source->ul_NbColors : 0;
    target->puw_ElementCounts = elements;
    target->uw_NbElements = elements != nullptr ? source->uw_NbElements : 0;
    target->pst_ParticleBuffers = nullptr;
    target->p_LightOcclusion = nullptr;
    if (OBJ_g_Services.GRO_CopyVisuVertexBuffer != nullptr) OBJ_g_Services.GRO_CopyVisuVertexBuffer(target, source);
    // The index came with the copied words, so the copy is one more user of the texture.
    // OBJ_GameObject_FreeVisual gives that reference back.
    if (target->w_TextureIndex != -1 && OBJ_g_Services.TEX_List_AddRefTexture != nullptr) {
        OBJ_g_Services.TEX_List_AddRefTexture(target->w_TextureIndex);
    }
    // The copy releases its mesh and material when it goes, attached or not.
    if (OBJ_g_Services.GRO_AddRef != nullptr) {
        if (target->pst_Object != nullptr) OBJ_g_Services.GRO_AddRef(target->pst_Object);
        if (target->pst_Material != nullptr) OBJ_g_Services.GRO_AddRef(target->pst_Material);
    }
}

// Returns null only when the record cannot be created; a part that fails to allocate later is
// simply missing from the copy. The source must not be null. With attach false the caller gets an
// object that is in no world yet.
OBJ_tdst_GameObject_* OBJ_GameObject_Duplicate(WOR_tdst_World_* world, OBJ_tdst_GameObject_* source, bool attach,
                                              bool keepInitialState, const MATH_tdst_Vector_* position, int unused,
                                              const char* name, OBJ_Duplicate_Flags flags) {
    (void)unused;
    (void)name;
    // 1. The record.
    OBJ_tdst_GameObject_* copy = OBJ_GameObject_Create(source->ul_IdentityFlags | OBJ_C_IdentityFlag_Generated);
    if (copy == nullptr) return nullptr;
    // The copy counts the mesh, material, light, group and sound banks it
    // shares as it takes them below, so its attach counts nothing more.
    copy->uc_HoldsCounted = 1;
    // The links of the source are not duplicated, so the copy must not claim to have them.
    copy->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Links;
    copy->uc_ProcessBits = source->uc_ProcessBits & static_cast<uint8_t>(~OBJ_C_ProcessMergedInSuperWorld);
    copy->uc_FileByteB = source->uc_FileByteB;
    copy->uc_FileByteC = source->uc_FileByteC;
    copy->uc_VisiByte = source->uc_VisiByte;
    copy->c_MiscFlags = source->c_MiscFlags;
    copy->f_VisibilityFactor = source->f_VisibilityFactor;
    copy->f_Opacity = source->f_Opacity;
    // 2. Status word.
    uint32_t word = (copy->ul_StatusAndControlFlags & 0xE77F00FFu) | (source->ul_StatusAndControlFlags & 0x1881FF00u);
    word |= OBJ_C_ControlFlag_InEngine;
    // Without keepInitialState the copy does not take over the source's initial inactive and
    // invisible bits in this step.
    if (keepInitialState)
        word |= source->ul_StatusAndControlFlags &
                (OBJ_C_ControlFlag_InitInactive | OBJ_C_ControlFlag_InitInvisible);
    // Bits 0x1000000 and 0x80000 lie in the part kept from the new record, so they have to be
    // added from the source separately.
    word |= source->ul_StatusAndControlFlags &
            (0x1000000u | OBJ_C_ControlFlag_KeepBV | OBJ_C_ControlFlag_SnPRegistered | 0x80000u);
    copy->ul_StatusAndControlFlags = word;
    if (source->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceDetectionList) {
        copy->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_ForceDetectionList;
        // The forced flag needs a detection list behind it, so one is allocated when the new
        // record came without.
        const COL_tdst_Base_* col = copy->pst_Extended != nullptr ? copy->pst_Extended->pst_Col : nullptr;
        if (col == nullptr || col->pst_DetectionList == nullptr) {
            OBJ_AllocDetectionList(copy);
            copy->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Detection;
        }
    }
    // 3. Extended part.
    OBJ_tdst_Extended_* se = source->pst_Extended;
    OBJ_tdst_Extended_* ce = copy->pst_Extended;
    if (se != nullptr && ce != nullptr) {
        ce->uw_ExtraFlags = se->uw_ExtraFlags;
        ce->i_AIDataFlags = se->i_AIDataFlags;
        // Both pointers are cleared first, so the copy never shares these blocks with the source.
        // The personalities are rebuilt below; no system context is made here.
        ce->pst_Personalities = nullptr;
        ce->pst_SystemContext = nullptr;
        if (se->pst_Personalities != nullptr) {
            ce->pst_Personalities = OBJ_AllocZero<OBJ_tdst_Personalities_>("OBJ::Personalities");
            if (ce->pst_Personalities != nullptr) {
                *ce->pst_Personalities = *se->pst_Personalities;
                // The block was copied with its pointers, so each personality found gains a
                // reference and the mask is built again from the slots in use: slots 0 and 2 give
                // 1 + 4 = 5.
                ce->pst_Personalities->ul_Mask = 0;
                for (int i = 0; i < 3; ++i) {
                    AI_Personality* p = ce->pst_Personalities->apst_Personality[i];
                    if (p == nullptr) continue;
                    if (OBJ_g_Services.AI_AddRefPersonality != nullptr) OBJ_g_Services.AI_AddRefPersonality(p);
                    ce->pst_Personalities->ul_Mask |= 1u << i;
                }
            }
        }
        // Tests the flag copied above. Each such copy gets a wind of its own, which
        // OBJ_FreeOwnedParts destroys.
        if ((copy->c_MiscFlags & OBJ_C_MiscFlag_StaticWind) && OBJ_g_Services.CCurrentStaticWind_Create != nullptr) {
            ce->pst_Wind = OBJ_g_Services.CCurrentStaticWind_Create();
        }
        // The top bit is masked off, so the stored number stays in the range 0 to 0x7FFFFFFF even
        // when the counter passes it.
        ce->ul_OrderWord = sgul_ExtendedDuplicationOrder & 0x7FFFFFFFu;
        ++sgul_ExtendedDuplicationOrder;
    }
    // 4. Matrices.
    *copy->pst_GlobalMatrix = *source->pst_GlobalMatrix;
    // The copy keeps the source's orientation and changes only its place; with no position it
    // stands exactly where the source does. This comes before the initial and flash matrices,
    // which take their translation from the global one.
    if (position != nullptr) MATH_SetTranslation(copy->pst_GlobalMatrix, position);
    if (MATH_tdst_Matrix_* init = OBJ_pst_GetInitialAbsoluteMatrix(copy)) {
        if (MATH_tdst_Matrix_* sourceInit = OBJ_pst_GetInitialAbsoluteMatrix(source)) *init = *sourceInit;
        MATH_SetTranslation(init, &copy->pst_GlobalMatrix->T);
    }
    if (MATH_tdst_Matrix_* flash = OBJ_pst_GetFlashMatrix(copy)) {
        *flash = *source->pst_GlobalMatrix;
        MATH_SetTranslation(flash, &copy->pst_GlobalMatrix->T);
    }
    // 5.-6. Base part.
    OBJ_tdst_Base_* sb = source->pst_Base;
    OBJ_tdst_Base_* cb = copy->pst_Base;
    if (sb != nullptr && cb != nullptr) {
        if (sb->pst_Visu != nullptr && cb->pst_Visu != nullptr &&
            (source->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu)) {
            OBJ_CopyVisual(cb->pst_Visu, sb->pst_Visu);
        }
        // The father pointers are copied as they are, so the copy hangs from the same father as
        // the source. For a group, GRP_RepercuteHierarchy redirects them afterwards.
        if (sb->pst_Hierarchy != nullptr && cb->pst_Hierarchy != nullptr) *cb->pst_Hierarchy = *sb->pst_Hierarchy;
        OBJ_tdst_AddMatrix_* sg = sb->pst_AddMatrix;
        OBJ_tdst_AddMatrix_* cg = cb->pst_AddMatrix;
        if (sg != nullptr && cg != nullptr && sg->l_Number != 0 && sg->dst_Gizmo != nullptr) {
            const bool onBones = (source->ul_IdentityFlags & OBJ_C_IdentityFlag_AddMatArePointer) != 0;
            // An entry is either a pointer record or a full matrix, and the flag tells which.
            // Using the wrong size would read past the source's block or copy only part of it.
            const uint32_t size =
                sg->l_Number * static_cast<uint32_t>(onBones ? sizeof(OBJ_tdst_GizmoPtr_)
                                                             : sizeof(MATH_tdst_Matrix_));
            cg->dst_Gizmo = _MEM_p_Alloc(size, "OBJ::Gizmo");
            if (cg->dst_Gizmo != nullptr) {
                std::memcpy(cg->dst_Gizmo, sg->dst_Gizmo, size);
                // The number is set only once the block exists, so it never promises entries that
                // were not allocated.
                cg->l_Number = sg->l_Number;
            }
        }
    }
    if (se != nullptr && ce != nullptr) {
        // One more user of the group, which its delete detaches from.
        ce->pst_Group = se->pst_Group;
        // This matches the decrement in GRP_ObjDetachGroup. Without it the group would be freed
        // while one of the two objects still points to it.
        if (ce->pst_Group != nullptr) ++ce->pst_Group->l_NbUsers;
        // 7.
        ce->uw_Capacities = se->uw_Capacities;
        ce->uw_ExtraFlags_Init = se->uw_ExtraFlags_Init;
        ce->uc_AiPrio = se->uc_AiPrio;
    }
    OBJ_DuplicateBV(source, copy);
    if (se != nullptr) {
        MDF_Modifier_DuplicateList(copy, se->pst_Modifiers);
        // Only the first modifier is looked at. The change is made on the copy's list, so the
        // source's fade keeps its flags.
        if (se->pst_Modifiers != nullptr && se->pst_Modifiers->i_Type == MDF_C_Modifier_AlphaFade &&
            copy->pst_Extended != nullptr && copy->pst_Extended->pst_Modifiers != nullptr) {
            MDF_Modifier* first = copy->pst_Extended->pst_Modifiers;
            first->ChangeFlags(first->ul_Flags & ~MDF_C_Modifier_ApplyGen);
        }
    }
    // 8. Parts of other subsystems.
    if ((source->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) &&
        OBJ_g_Services.ANI_pst_DuplicateGameObjectAnim != nullptr && cb != nullptr) {
        ANI_st_GameObjectAnim* anim = OBJ_g_Services.ANI_pst_DuplicateGameObjectAnim(world, copy, source);
        if (anim != nullptr) {
            // The animation made with the record is freed only after the duplicate has been
            // obtained, so a failed duplication leaves the copy with the one it had.
            OBJ_FreeAnim(copy, 0);
            cb->pst_GameObjectAnim = anim;
        }
    }
    if (ce != nullptr && se != nullptr) {
        if (se->pst_Ai != nullptr && OBJ_g_Services.AI_DuplicateInstance != nullptr)
            OBJ_g_Services.AI_DuplicateInstance(source, copy, 0);
        if (se->pst_Events != nullptr && OBJ_g_Services.EVE_Duplicate != nullptr)
            OBJ_g_Services.EVE_Duplicate(source, copy, 0);
        if (se->pst_SoundRolloff != nullptr && OBJ_g_Services.DuplicateSoundRolloff != nullptr) {
            OBJ_g_Services.DuplicateSoundRolloff(se->pst_SoundRolloff, &ce->pst_SoundRolloff);
        }
        if (se->pst_Light != nullptr) {
            if ((flags & OBJ_C_Duplicate_OwnLight) && OBJ_g_Services.LIGHT_Duplicate != nullptr) {
                OBJ_g_Services.LIGHT_Duplicate(copy, source, 0);
            } else {
                // A light the new record came with is released before the pointer is overwritten,
                // otherwise its reference would be lost.
                if (ce->pst_Light != nullptr && OBJ_g_Services.GRO_Release != nullptr)
                    OBJ_g_Services.GRO_Release(ce->pst_Light);
                // The copy's delete releases the light it holds: it is one
                // more holder of the source's light.
                ce->pst_Light = se->pst_Light;
                if (OBJ_g_Services.GRO_AddRef != nullptr) OBJ_g_Services.GRO_AddRef(ce->pst_Light);
            }
        }
        if ((source->ul_IdentityFlags & (OBJ_C_IdentityFlag_ZDM | OBJ_C_IdentityFlag_ZDE)) &&
            OBJ_g_Services.COL_DuplicateInstance != nullptr) {
            OBJ_g_Services.COL_DuplicateInstance(copy, source, 0);
        }
        if ((source->ul_IdentityFlags & OBJ_C_IdentityFlag_ColMap) && OBJ_g_Services.COL_DuplicateColMap != nullptr) {
            OBJ_g_Services.COL_DuplicateColMap(copy, source, 0);
        }
        if (se->pst_Design != nullptr && (source->ul_IdentityFlags & OBJ_C_IdentityFlag_DesignStruct)) {
            // The block may already exist from creation, so it is allocated only when missing,
            // then overwritten as a whole.
            if (ce->pst_Design == nullptr) ce->pst_Design = OBJ_AllocZero<OBJ_tdst_DesignStruct_>("OBJ::Design");
            if (ce->pst_Design != nullptr) *ce->pst_Design = *se->pst_Design;
        }
    }
    // 9.
    if (attach) WOR_World_AttachGameObject(world, copy, 1);
    return copy;
}
