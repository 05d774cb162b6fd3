// The world's texture loading: which textures a world uses, their file
// information, the palettes, the depth choices, the loads into the device,
// the palette bindings, and in streamed order the pass over the rest of the
// world's texture section. All working memory comes from MEM2 and is freed
// before the call returns. Loading thread (main thread or the world loader
// at its baton).
#include <cstring>
#include <vector>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/tex_anim.h"
#include "render/model/tex_file.h"
#include "render/model/tex_list.h"

namespace {

// The first word of the record that ends a world's texture section.
constexpr uint32_t kStreamEndMarker = 0x0FF7C0DE;

// Finds the textures a world uses and brings the ones not yet loaded into the device. A byte table
// indexed like the texture list links the steps: the marking functions fill it from objects, bones
// and modifiers, and LoadWorldTextures turns it into a work list. Successive passes over that list
// read file information, settle palette bindings, choose depths, load pixels and bind palettes,
// each using what the one before left in the descriptions. The list can grow during the first
// pass, because a texture may name others. GDI_ReclaimUnusedTextures uses the same table the other
// way round, to unload what no world needs.
int16_t AsIndex(uintptr_t word) { return static_cast<int16_t>(static_cast<uint16_t>(word)); }
// Keeps the low 16 bits as a signed index: 0x00000005 gives 5, and 0xFFFFFFFF gives -1, which
// IndexIn then refuses.
int16_t AsIndex(uint32_t word) { return static_cast<int16_t>(static_cast<uint16_t>(word)); }

// Accepts 0 up to count - 1. It has to come before the table access, since an absent texture is a
// negative index.
bool IndexIn(int32_t index, uint32_t count) { return index >= 0 && static_cast<uint32_t>(index) < count; }

// Appends index to the work list and marks it used, unless it is there.
void AppendNew(int16_t index, uint32_t* count, uint32_t* workList, char* used) {
    // A negative index is ignored. Others must lie within the used table, which is why callers run
    // GrowArrays first. As an index enters the list at most once, a list as long as the table
    // cannot overflow.
    if (index < 0 || used[index]) return;
    used[index] = 1;
    workList[(*count)++] = static_cast<uint32_t>(index);
}

// The arrays follow the list's maximum (fixed here; kept for a list that
// grows): new parts are zeroed.
void GrowArrays(uint32_t* capacity, uint32_t** workList, TEX_tdst_File_Desc_** descriptors, char** used) {
    const uint32_t max = TEX_List_GetMaxNbTextures();
    // The normal way out: nothing moves while the list's maximum is unchanged.
    if (max <= *capacity) return;
    auto* list = static_cast<uint32_t*>(_MEM_p_Alloc2(max * 4, "TEX work list"));
    auto* descs = static_cast<TEX_tdst_File_Desc_*>(_MEM_p_Alloc2(max * uint32_t{sizeof(TEX_tdst_File_Desc_)}, "TEX descs"));
    auto* flags = static_cast<char*>(_MEM_p_Alloc2(max, "TEX used"));
    std::memcpy(list, *workList, *capacity * 4);
    // The descriptions are copied as raw bytes, so any pointers they hold pass to the new array.
    // The old array is then freed as plain memory, without freeing what its descriptions point to.
    std::memcpy(static_cast<void*>(descs), *descriptors, *capacity * sizeof(TEX_tdst_File_Desc_));
    for (uint32_t i = *capacity; i < max; ++i) descs[i] = TEX_tdst_File_Desc_{};
    std::memcpy(flags, *used, *capacity);
    std::memset(flags + *capacity, 0, max - *capacity);
    // From here on, pointers and references into the old arrays are dead. Callers must read the
    // arrays again through the double pointers.
    _MEM_Free(*workList);
    _MEM_Free(*descriptors);
    _MEM_Free(*used);
    *workList = list;
    *descriptors = descs;
    *used = flags;
    *capacity = max;
}

// In streamed order: takes file after file until the one whose first word is
// the section's end marker, or until the stream ends.
void SkipTextureStream() {
    // Outside streamed binary reading there is no section to pass over, so the call does nothing.
    if (!LOA_gb_SpeedMode || BIG_gi_ReadMode != BIG_C_ReadModeBinary) return;
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    if (archive == nullptr) return;
    // The files below are taken by their place in the stream with the invalid key, so key checks
    // are suspended for the loop. Both ways out of the loop reach the line that turns the override
    // off.
    LOA_OverrideKeyChecks(true);
    for (;;) {
        uint32_t size = 0;
        char* data = archive->ReadFileTmp(BIG_C_InvalidKey, &size, 1, 0);
        if (data == nullptr) {
            LOG_Msg(0, 2, "TEX: the stream ended before the end of its texture section\n");
            break;
        }
        // A file under 4 bytes cannot hold the marker and is passed over. The marker's own record
        // has been taken when the loop ends, so the next read starts behind the section.
        if (size >= 4 && static_cast<uint32_t>(_LOA_ReadULong(&data, LOA_eBinFlags_Field)) == kStreamEndMarker) break;
    }
    LOA_OverrideKeyChecks(false);
}

// The working arrays of one LoadWorldTextures call, as the stream's reads
// see them: a texture still to come is used in this call and not read yet.
struct SectionPlan {
    // Both members point at the caller's variables, not at the arrays, so the plan stays valid
    // after GrowArrays has replaced them.
    char** used;
    const uint32_t* capacity;
};
bool StillToCome(uint32_t key, void* user) {
    const auto* plan = static_cast<const SectionPlan*>(user);
    const TEX_tdst_Data_* texture = TEX_pst_List_FindTexture(key);
    // The range test guards the table access after it. An unknown key, an unused texture or one
    // whose information is already read gives false.
    return texture != nullptr && IndexIn(texture->w_Self, *plan->capacity) && (*plan->used)[texture->w_Self] == 1 &&
           (texture->ul_State & TEX_Cul_State_InfoRead) == 0;
}

// One visual's textures: its own, and through its graphic object those of
// its material.
void MarkVisual(GRO_tdst_Visu_* visual, char* used, uint32_t bytes) {
    // A visual without a graphic object marks nothing here, not even its own texture.
    if (visual == nullptr || visual->pst_Object == nullptr) return;
    if (IndexIn(visual->w_TextureIndex, bytes)) used[visual->w_TextureIndex] = 1;
    GRO_tdst_Struct_* resource = visual->pst_Object;
    // The function is optional for a resource type. It receives the material because the textures
    // belong to the material, while the geometry says which are used.
    if (resource->i->GetTexturesUsed != nullptr) resource->i->GetTexturesUsed(resource, used, visual->pst_Material);
}

void MarkModifiers(OBJ_tdst_GameObject_* object, char* used) {
    // The flag and both pointers are tested, since the modifiers hang from the extended part of an
    // object.
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_ExtendedObject) && object->pst_Extended != nullptr &&
        object->pst_Extended->pst_Modifiers != nullptr)
        MDF_GetUsedTextures(object->pst_Extended->pst_Modifiers, used);
}

// The textures of a group of bones (or of a bone's alternative visuals),
// each group once per scan: characters sharing a skeleton model share it.
void MarkBones(OBJ_tdst_Group_* group, char* used, uint32_t bytes, std::vector<const OBJ_tdst_Group_*>* seen) {
    // Scans one group: visuals and modifiers of its members. A missing group or table marks
    // nothing.
    if (group == nullptr || group->pst_AllObjects == nullptr) return;
    for (const OBJ_tdst_Group_* g : *seen)
        if (g == group) return;
    // Entered before the members are scanned, so a group met again for another character returns
    // at the search above.
    seen->push_back(group);
    TAB_tdst_PFtable_* table = group->pst_AllObjects;
    // p_NextElem is one past the last element in use, and an empty table ends the loop at once.
    for (TAB_tdst_PFelem_* e = table->p_Table; e != nullptr && e < table->p_NextElem; ++e) {
        auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        // Removed members leave holes in the table, which must be recognised before the element is
        // used as an object.
        if (object == nullptr || TAB_b_IsAHole(object)) continue;
        const uint32_t identity = object->ul_IdentityFlags;
        // Both identity bits are needed before asking for the visual. The modifiers below are
        // marked either way, so a bone without a visual still contributes.
        if ((identity & OBJ_C_IdentityFlag_BaseObject) && (identity & OBJ_C_IdentityFlag_Visu))
            MarkVisual(OBJ_GetVisu(object), used, bytes);
        MarkModifiers(object, used);
    }
}

// A character's bones and each bone's group of alternative visuals.
void MarkCharacter(OBJ_tdst_GameObject_* object, char* used, uint32_t bytes, std::vector<const OBJ_tdst_Group_*>* seen) {
    // Objects that are not animated, or that lack a skeleton, are left to the ordinary scan in
    // MarkWorld.
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || object->pst_Base == nullptr) return;
    const ANI_st_GameObjectAnim* anim = object->pst_Base->pst_GameObjectAnim;
    if (anim == nullptr || anim->pst_SkeletonGroup == nullptr) return;
    MarkBones(anim->pst_SkeletonGroup, used, bytes, seen);
    TAB_tdst_PFtable_* bones = anim->pst_SkeletonGroup->pst_AllObjects;
    // The second walk over the skeleton looks for bones with a group of their own. MarkBones has
    // already handled the bones' current visuals, and this adds the ones they may switch to.
    for (TAB_tdst_PFelem_* e = bones != nullptr ? bones->p_Table : nullptr; e != nullptr && e < bones->p_NextElem; ++e) {
        auto* bone = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        if (bone == nullptr || TAB_b_IsAHole(bone)) continue;
        if ((bone->ul_IdentityFlags & OBJ_C_IdentityFlag_Group) && bone->pst_Extended != nullptr)
            MarkBones(bone->pst_Extended->pst_Group, used, bytes, seen);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Used textures of a world
// ---------------------------------------------------------------------------

namespace {

void MarkWorld(WOR_tdst_World_* world, char* used, uint32_t bytes) {
    if (world == nullptr) return;
    TAB_tdst_PFtable_* table = &world->st_AllWorldObjects;
    if (table->p_Table == nullptr) return;
    // Lives for one world, so a skeleton shared by two worlds is scanned again for the second
    // one's table.
    std::vector<const OBJ_tdst_Group_*> seen;
    // The last element is included here, unlike the loops above, which stop before p_NextElem.
    for (TAB_tdst_PFelem_* e = TAB_pst_PFtable_GetFirstElem(table); e <= TAB_pst_PFtable_GetLastElem(table); ++e) {
        const auto bits = reinterpret_cast<uintptr_t>(e->p_Pointer);
        // Skips empty elements and holes. A hole carries 1 in its two lowest bits, while the
        // address of an aligned object has 0 there.
        if (bits == 0 || (bits & 3) == 1) continue;
        auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        // Bones and modifiers come before the identity test, so an object without a visual of its
        // own still has their textures marked.
        MarkCharacter(object, used, bytes, &seen);
        MarkModifiers(object, used);
        const uint32_t identity = OBJ_ul_FlagsIdentityGet(object);
        if ((identity & OBJ_C_IdentityFlag_BaseObject) == 0 || (identity & OBJ_C_IdentityFlag_Visu) == 0) continue;
        GRO_tdst_Visu_* visual = OBJ_GetVisu(object);
        if (visual == nullptr) continue;
        // With a material but no graphic object, the material's textures are still collected, by
        // calling the geometry function with null for the geometry.
        if (visual->pst_Object == nullptr) {
            if (visual->pst_Material != nullptr) GEO_GetTexturesUsed(nullptr, used, visual->pst_Material);
            continue;
        }
        GRO_tdst_Struct_* resource = visual->pst_Object;
        // The visual's own texture, also without a material (a text visual
        // without one draws with it).
        if (IndexIn(visual->w_TextureIndex, bytes)) used[visual->w_TextureIndex] = 1;
        if (resource->i->GetTexturesUsed == nullptr) continue;
        // Most resources draw their textures through a material, so without one there is nothing
        // to ask for. A projector is asked even then, and gets null as the material.
        if (resource->i->l_Type != GRO_Cul_Projector && visual->pst_Material == nullptr) continue;
        resource->i->GetTexturesUsed(resource, used, visual->pst_Material);
    }
}

}  // namespace

char* MAT_pc_GetAllUsedTextureIndex(GDInterface*, int32_t size, WOR_tdst_World_* world) {
    // A size of zero or less still yields a one-byte table, so the caller has a block to free in
    // each case.
    const uint32_t bytes = size > 0 ? static_cast<uint32_t>(size) : 1;
    auto* used = static_cast<char*>(_MEM_p_Alloc(bytes, "MAT used textures"));
    std::memset(used, 0, bytes);
    MarkWorld(world, used, bytes);
    // A shadow's owner may sit in no table the scan reaches (a group's
    // model, an object held outside its world): its texture is marked
    // from the shadow list. The hook writes by texture-list index, so only
    // a table that covers the list is handed to it.
    if (GDI_g_Hooks.pfn_ModifierShadowDetectUsedTextures != nullptr && bytes >= TEX_List_GetMaxNbTextures())
        GDI_g_Hooks.pfn_ModifierShadowDetectUsedTextures(used);
    return used;
}

// Builds one table for the given worlds, extends it to textures reached indirectly, and unloads
// the rest. With a count of 0 nothing is marked from a world, so each loaded texture without the
// never-reclaim mark goes.
void GDI_ReclaimUnusedTextures(WOR_tdst_World_* const* worlds, uint32_t count) {
    const uint32_t capacity = TEX_List_GetMaxNbTextures();
    auto* used = static_cast<char*>(_MEM_p_Alloc(capacity, "TEX reclaim"));
    std::memset(used, 0, capacity);
    for (uint32_t w = 0; w < count; ++w) {
        if (worlds[w] == nullptr) continue;
        char* table = MAT_pc_GetAllUsedTextureIndex(nullptr, static_cast<int32_t>(capacity), worlds[w]);
        // The tables are merged with OR, so one world's use is enough to keep a texture.
        for (uint32_t i = 0; i < capacity; ++i) used[i] |= table[i];
        _MEM_Free(table);
    }
    // What a used texture draws through was loaded with it and stays with it.
    for (int32_t a = 0; a < TEX_gi_NbAnimated; ++a) {
        const TEX_tdst_Animated_& anim = TEX_gdst_Animated[a];
        if (anim.uc_NbFrames == 0 || !IndexIn(anim.w_Texture, capacity) || !used[anim.w_Texture]) continue;
        for (uint8_t f = 0; anim.dst_Frames != nullptr && f < anim.uc_NbFrames; ++f)
            if (IndexIn(anim.dst_Frames[f].w_Texture, capacity)) used[anim.dst_Frames[f].w_Texture] = 1;
    }
    TEX_tdst_Iterator_ it;
    TEX_List_StartEnumeratingTextures(&it);
    while (const TEX_tdst_Data_* entry = TEX_List_GetNextTexture(&it)) {
        // For a palette-bound texture, w_Index2 names the raw or alpha texture it draws through.
        // The flag must be tested, since procedural textures keep a height in the same field.
        if (used[entry->w_Self] && (entry->uw_Flags & TEX_Cuw_Flag_PaletteBound) && IndexIn(entry->w_Index2, capacity))
            used[entry->w_Index2] = 1;
    }
    // Unloading needs a fresh enumeration, because a texture early in the list may be marked by
    // one that comes later.
    TEX_List_StartEnumeratingTextures(&it);
    while (const TEX_tdst_Data_* entry = TEX_List_GetNextTexture(&it)) {
        if ((entry->ul_State & TEX_Cul_State_HWLoaded) == 0 || (entry->ul_State & TEX_Cul_State_NeverReclaimed) != 0)
            continue;
        if (!used[entry->w_Self]) TEX_List_UnloadFromHardware(entry->w_Self);
    }
    _MEM_Free(used);
}

// ---------------------------------------------------------------------------
// The world's textures
// ---------------------------------------------------------------------------

void GDInterface::LoadWorldTextures(WOR_tdst_World_* world) {
    uint32_t capacity = TEX_List_GetMaxNbTextures();
    const uint32_t maxPalettes = TEX_List_GetMaxNbPalettes();
    char* used = MAT_pc_GetAllUsedTextureIndex(this, static_cast<int32_t>(capacity), world);
    auto* descs = static_cast<TEX_tdst_File_Desc_*>(_MEM_p_Alloc2(capacity * uint32_t{sizeof(TEX_tdst_File_Desc_)}, "TEX descs"));
    // The block comes raw from the allocator, so each description is set to its defaults. The
    // clean-up at the end frees descriptions for the whole capacity and relies on that.
    for (uint32_t i = 0; i < capacity; ++i) descs[i] = TEX_tdst_File_Desc_{};
    auto* work = static_cast<uint32_t*>(_MEM_p_Alloc2(capacity * 4, "TEX work list"));
    auto* palettes = static_cast<int16_t*>(_MEM_p_Alloc2(maxPalettes * 2, "TEX palettes loaded"));
    uint32_t count = 0;
    uint32_t paletteCount = 0;

    TEX_tdst_Iterator_ it;
    TEX_List_StartEnumeratingNonLoadedTextures(&it);
    // Only textures not loaded yet enter the work list; a used one already loaded keeps its mark
    // and needs no further work.
    while (TEX_tdst_Data_* entry = TEX_List_GetNextNonLoadedTexture(&it))
        if (used[entry->w_Self] == 1) work[count++] = static_cast<uint32_t>(entry->w_Self);

    if (count == 0) {
        // With nothing to load, the new-texture status is still cleared, so the next AttachWorld
        // does not come back here for the same entries. The stream is passed over as well, since
        // its section is there regardless.
        TEX_List_ResetNewTextureStatus();
        _MEM_Free(used);
        _MEM_Free(descs);
        _MEM_Free(work);
        _MEM_Free(palettes);
        SkipTextureStream();
        return;
    }

    SectionPlan plan{&used, &capacity};
    // Registered for the information pass alone and removed right after it, because the plan is a
    // local variable.
    TEX_File_SetStillToCome(&StillToCome, &plan);
    // The count is read again on each turn, since ReadInfoForTexture may append. If the list holds
    // only texture 4, animated with frames 9 and 10, the count goes from 1 to 3 and the loop
    // reaches both frames.
    for (uint32_t k = 0; k < count; ++k) {
        const auto index = static_cast<int16_t>(work[k]);
        // Skip is the starting state and is lifted only after the information has been read. A
        // texture whose read fails therefore stays out of the later passes and is not marked
        // loaded.
        descs[index].uw_Flags |= TEX_Cuw_DF_Skip;
        if (used[index] == 1 && ReadInfoForTexture(TEX_List_GetTexture(index), &descs[index], &count, &capacity, &work,
                                                   &descs, &used))
            TEX_List_SetTextureLoaded(index);
    }
    TEX_File_SetStillToCome(nullptr, nullptr);

    const int32_t swap = (st_TexManager.ul_Flags & TEX_Cul_MF_SwapRB) != 0;
    TEX_List_StartEnumeratingNonLoadedPalettes(&it);
    while (TEX_tdst_Palette_* palette = TEX_List_GetNextNonLoadedPalette(&it)) {
        // A palette that cannot be read is not handed to the device empty.
        if (!TEX_File_LoadPalette(palette, swap)) continue;
        // The indices are remembered for two later uses: loading the palettes into the device and
        // freeing their colours.
        palettes[paletteCount++] = palette->w_Self;
        TEX_List_SetPaletteLoaded(palette->w_Self);
    }
    TEX_List_ResetNewTextureStatus();

    for (uint32_t k = 0; k < count; ++k) {
        const auto index = static_cast<int16_t>(work[k]);
        TEX_tdst_File_Desc_& desc = descs[index];
        TEX_tdst_Data_* texture = TEX_List_GetTexture(index);
        const uint8_t kind = desc.st_Params.uc_Kind;
        const uint8_t format = desc.st_Params.uc_Format;
        if (texture == nullptr || (desc.uw_Flags & TEX_Cuw_DF_Skip)) continue;
        // Only palette-based kinds need a binding: raw-plus-palette textures, and the other kind
        // when its format is 4-bit or 8-bit indexed.
        if (kind != TEX_Cuc_Kind_RawPal &&
            !(kind == TEX_Cuc_Kind_Ttx && (format == TEX_Cuc_Format_Index4 || format == TEX_Cuc_Format_Index8)))
            continue;
        // Bit 2 of the binding mode means the texture draws through its alpha texture. It gets no
        // palette, and nothing of its own goes to the device.
        if (desc.ul_BindingMode & 2) {
            texture->w_Index = TEX_Cw_None;
            texture->w_Index2 = AsIndex(desc.ul_AlphaKey);
            desc.uw_Flags |= TEX_Cuw_DF_Skip;
            continue;
        }
        // The palette and raw fields are read as list indices. Palette 2 and raw 7 give w_Index 2
        // and w_Index2 7, which the binding pass hands to the device.
        texture->w_Index = AsIndex(desc.ul_PaletteKey);
        texture->w_Index2 = AsIndex(desc.ul_RawKey);
        // Bit 4 means the raw texture is expanded through the palette into this one, so this
        // texture is loaded and the raw one is not.
        if (desc.ul_BindingMode & 4) {
            const int16_t raw = AsIndex(desc.ul_RawKey);
            if (!IndexIn(raw, capacity)) {
                desc.uw_Flags |= TEX_Cuw_DF_Skip;
            } else {
                TEX_tdst_File_Desc_& rawDesc = descs[raw];
                rawDesc.uw_Flags |= TEX_Cuw_DF_Skip;
                // The expansion has one pixel for each raw index, so size and format come from the
                // raw texture. The derived values are then recomputed from them by
                // TEX_File_DevelopParams.
                desc.st_Params.uc_Format = rawDesc.st_Params.uc_Format;
                desc.st_Params.uw_Width = rawDesc.st_Params.uw_Width;
                desc.st_Params.uw_Height = rawDesc.st_Params.uw_Height;
                TEX_File_DevelopParams(&desc);
            }
        } else if (kind == TEX_Cuc_Kind_RawPal) {
            // Without expansion, the device draws the raw texture with the palette, so this entry
            // has no pixels to load.
            desc.uw_Flags |= TEX_Cuw_DF_Skip;
        }
    }

    // Both runs come after the pass above, so they see the final skip flags and the sizes taken
    // from raw textures, and before the loads that use their choice.
    TEX_Manager_ComputeCompression(&st_TexManager, descs, 0);
    TEX_Manager_ComputeCompression(&st_TexManager, descs, 1);

    for (uint32_t k = 0; k < count; ++k) {
        const auto index = static_cast<int16_t>(work[k]);
        TEX_tdst_File_Desc_& desc = descs[index];
        TEX_tdst_Data_* texture = TEX_List_GetTexture(index);
        // An animated texture has no pixels of its own; its frames are separate entries in the
        // list.
        if (texture == nullptr || (desc.uw_Flags & TEX_Cuw_DF_Skip) || (texture->uw_Flags & TEX_Cuw_Flag_Animated)) continue;
        ++aul_TexturesLoaded[(desc.st_Params.uw_Flags & TEX_Cuw_TF_DeviceStore) ? 1 : 0];
        // A raw-plus-palette texture that gets this far is one to be expanded, as the others were
        // set to skip. Its bitmap must be built before the hardware load below.
        if (desc.st_Params.uc_Kind == TEX_Cuc_Kind_RawPal) {
            const int16_t raw = AsIndex(desc.st_Params.aul_Reused[0]);
            if (IndexIn(raw, capacity)) TransformUnsupportedRawPal(texture, &desc, &descs[raw]);
        }
        TEX_Hardware_Load(this, texture, &desc, index);
    }

    // Palettes go to the device after the textures and before the binding pass, so a binding finds
    // both sides present.
    for (uint32_t k = 0; k < paletteCount; ++k) {
        LoadPalette(TEX_List_GetPalette(palettes[k]), static_cast<uint32_t>(palettes[k]));
        TEX_List_SetPaletteHWLoaded(palettes[k]);
    }

    for (uint32_t k = 0; k < count; ++k) {
        const auto index = static_cast<int16_t>(work[k]);
        const TEX_tdst_Data_* texture = TEX_List_GetTexture(index);
        // The depth test leaves out textures expanded to 32 bits, which need no palette any more.
        // The indices are widened with their sign, so -1 reaches the device as 0xFFFFFFFF, the
        // same value passed for the absent alpha texture.
        if (texture != nullptr && descs[index].uc_BPP <= 8 && (texture->uw_Flags & TEX_Cuw_Flag_PaletteBound))
            SetTexturePalette(static_cast<uint32_t>(index), static_cast<uint32_t>(static_cast<int32_t>(texture->w_Index2)),
                              static_cast<uint32_t>(static_cast<int32_t>(texture->w_Index)), 0xFFFFFFFFu);
    }

    TEX_Procedural_AfterLoad(this);
    // Whatever a failed or skipped load left in a description goes with it.
    for (uint32_t i = 0; i < capacity; ++i) TEX_File_FreeDescription(&descs[i]);
    _MEM_Free(used);
    _MEM_Free(descs);

    // The colours can go once the device has its palettes and the expansions are done, both of
    // which read them. Palettes flagged as having their own colours keep them, and the manager's
    // flag keeps them all.
    if ((st_TexManager.ul_Flags & TEX_Cul_MF_KeepPalettes) == 0) {
        for (uint32_t k = 0; k < paletteCount; ++k) {
            TEX_tdst_Palette_* palette = TEX_List_GetPalette(palettes[k]);
            if (palette != nullptr && (palette->uw_Flags & TEX_Cuw_PF_OwnColours) == 0) {
                _MEM_Free(palette->puc_Colours);
                // Cleared so that later code sees a palette without colours and not a freed block.
                palette->puc_Colours = nullptr;
            }
        }
    }
    _MEM_Free(work);
    _MEM_Free(palettes);
    // Runs after the load pass, when the font keys added by TransformUnsupportedRawPal have been
    // collected.
    if (GDI_g_Hooks.pfn_FontResolveAlternativeKey != nullptr) GDI_g_Hooks.pfn_FontResolveAlternativeKey();
    // Comes last, because the files left in the section are those behind the ones read above.
    SkipTextureStream();
}

// Reads one texture's file information and records what its kind needs, adding to the work list
// the textures it depends on. It returns 0 for a missing texture or a failed read, and 1
// otherwise. The arrays are passed by double pointer because adding textures may replace them.
int GDInterface::ReadInfoForTexture(TEX_tdst_Data_* texture, TEX_tdst_File_Desc_* descriptor, uint32_t* count,
                                    uint32_t* capacity, uint32_t** workList, TEX_tdst_File_Desc_** descriptors,
                                    char** usedFlags) {
    if (texture == nullptr) return 0;
    if (!TEX_l_File_GetInfo(texture->ul_Key, descriptor, 1)) return 0;
    const int16_t index = texture->w_Self;
    TEX_tdst_FileTrailer_& params = descriptor->st_Params;
    if (params.uc_Kind == TEX_Cuc_Kind_SpriteGen) {
        // The generator's record was made when its file was read
        // (MAT_pst_SpriteGen_Load); the texture keeps it for the sprite
        // rasteriser, and nothing of its own goes to the hardware.
        texture->uw_Flags |= TEX_Cuw_Flag_SpriteGen;
        texture->p_SpriteGen = reinterpret_cast<void*>(params.aul_Reused[0]);
        // Returns before the skip flag is lifted, which is what keeps the load pass away from this
        // texture.
        return 1;
    }
    descriptor->uw_Flags &= static_cast<uint16_t>(~TEX_Cuw_DF_Skip);
    // Mipmaps need both the file's flag and the manager's permission; without the latter the
    // file's request is dropped.
    if ((st_TexManager.ul_Flags & TEX_Cul_MF_Mipmaps) == 0) params.uw_Flags &= static_cast<uint16_t>(~TEX_Cuw_TF_Mipmaps);
    switch (params.uc_Kind) {
        case TEX_Cuc_Kind_Procedural:
            // For a procedural texture the two index fields hold width and height, not a palette
            // and a raw texture.
            texture->w_Index = static_cast<int16_t>(descriptor->uw_Width);
            texture->w_Index2 = static_cast<int16_t>(descriptor->uw_Height);
            TEX_Procedural_Add(index, static_cast<uint32_t>(params.aul_Reused[0]), static_cast<uint16_t>(params.aul_Reused[2]),
                               reinterpret_cast<void*>(params.aul_Reused[1]));
            break;
        case TEX_Cuc_Kind_Animated: {
            texture->uw_Flags |= TEX_Cuw_Flag_Animated;
            // The count is cut to 8 bits, so it is at most 255, and the 8-bit loop counter below
            // can reach it and stop.
            const auto frameCount = static_cast<uint8_t>(params.aul_Reused[0]);
            auto* frames = reinterpret_cast<TEX_tdst_AnimFrame_*>(params.aul_Reused[1]);
            // The record owns the frames from here on.
            params.aul_Reused[1] = 0;
            TEX_tdst_Animated_* record = TEX_pst_Anim_Add(index, frameCount, static_cast<uint16_t>(params.aul_Reused[2]), frames);
            // The loop is skipped when no record was made or the file gave no frames.
            for (uint8_t f = 0; record != nullptr && frames != nullptr && f < frameCount; ++f) {
                const int16_t frame = TEX_w_List_AddTexture(frames[f].ul_Key, false, false);
                TEX_List_AddRefTexture(frame);
                // Adding a frame may raise the list's maximum, so the arrays are brought up to
                // size before AppendNew uses the new index. The description passed in may have
                // moved by then and is not used after this.
                GrowArrays(capacity, workList, descriptors, usedFlags);
                frames[f].w_Texture = frame;
                AppendNew(frame, count, *workList, *usedFlags);
            }
            // The animation starts on its first frame; without frames the field says none.
            texture->w_Index2 = frames != nullptr && frameCount != 0 ? frames[0].w_Texture : TEX_Cw_None;
            break;
        }
        case TEX_Cuc_Kind_RawPal:
        case TEX_Cuc_Kind_Ttx:
            // The non-indexed formats of this kind carry their own colours, so they get no binding
            // and are loaded as they are.
            if (params.uc_Kind == TEX_Cuc_Kind_Ttx && params.uc_Format != TEX_Cuc_Format_Index4 &&
                params.uc_Format != TEX_Cuc_Format_Index8)
                break;
            {
                texture->uw_Flags |= TEX_Cuw_Flag_PaletteBound;
                // Returns the texture to read as the source of the indices. The arrays are resized
                // after it in case the list has grown, and a negative result is ignored by
                // AppendNew.
                const int16_t in = TEX_w_Manager_ChooseGoodInTex(&st_TexManager, descriptor, index);
                GrowArrays(capacity, workList, descriptors, usedFlags);
                AppendNew(in, count, *workList, *usedFlags);
            }
            break;
        default: break;
    }
    return 1;
}

// Builds a 32-bit image from a raw texture's indices and a palette, for bindings that ask for
// expansion. On the early returns the descriptor keeps the bitmap it had.
void GDInterface::TransformUnsupportedRawPal(TEX_tdst_Data_* texture, TEX_tdst_File_Desc_* descriptor,
                                             TEX_tdst_File_Desc_* sourceDescriptor) {
    const TEX_tdst_Data_* raw = TEX_List_GetTexture(AsIndex(descriptor->st_Params.aul_Reused[0]));
    const TEX_tdst_Palette_* palette = TEX_List_GetPalette(AsIndex(descriptor->st_Params.aul_Reused[1]));
    if (raw == nullptr) return;
    // Pairs the raw font texture's key with this texture's, since the raw one is not loaded
    // itself. LoadWorldTextures has the pairs resolved at its end.
    if ((sourceDescriptor->st_Params.uw_Flags & TEX_Cuw_TF_Font) && GDI_g_Hooks.pfn_FontAddAlternativeKey != nullptr)
        GDI_g_Hooks.pfn_FontAddAlternativeKey(raw->ul_Key, texture->ul_Key);
    if (!TEX_l_File_GetContent(raw->ul_Key, sourceDescriptor)) return;
    const uint32_t width = descriptor->st_Params.uw_Width;
    const uint32_t height = descriptor->st_Params.uw_Height;
    const uint32_t pixels = width * height;
    const uint32_t depth = sourceDescriptor->uc_BPP;
    // The raw texture must hold an index for every pixel of the image.
    if ((depth == 4 || depth == 8) && uint64_t{pixels} * depth / 8 > sourceDescriptor->ul_BitmapBytes) {
        LOG_Msg(0, 2, "TEX: raw texture %08x holds fewer indices than texture %08x has pixels\n", raw->ul_Key,
                texture->ul_Key);
        // The indices were read by this call, so they are released here before giving up.
        TEX_File_FreeDescription(sourceDescriptor);
        return;
    }
    // An image without pixels still gets 4 bytes, so the descriptor receives a real block.
    auto* out = static_cast<uint8_t*>(_MEM_p_AllocAlign2(pixels != 0 ? pixels * 4 : 4, 32, "TEX rawpal"));
    // Zeroed because no conversion may follow: a depth other than 4 or 8, or 8-bit indices with an
    // unsuitable palette, leaves an image of zeros.
    std::memset(out, 0, pixels * 4);
    // The converters take both pointers by address and may move them, so the start of the block
    // stays in out.
    uint8_t* dst = out;
    const auto* src = static_cast<const uint8_t*>(sourceDescriptor->p_Bitmap);
    const uint8_t* colours = palette != nullptr ? palette->puc_Colours : nullptr;
    const bool swap = (st_TexManager.ul_Flags & TEX_Cul_MF_SwapRB) != 0;
    // A 16-entry palette holds 16 colours: 8-bit indices above 15 would
    // read past them, so such a palette only serves 4-bit indices.
    const bool fits = depth == 4 || (palette != nullptr && (palette->uw_Flags & TEX_Cuw_PF_16) == 0);
    if (depth == 8 && fits) (swap ? TEX_Convert_8To32SwapRB : TEX_Convert_8To32)(&dst, &src, colours, pixels);
    else if (depth == 4) (swap ? TEX_Convert_4To32SwapRB : TEX_Convert_4To32)(&dst, &src, colours, pixels);
    // The old bitmap is released before the new one takes its place; from here the descriptor owns
    // the expanded image.
    _MEM_Free(descriptor->p_Bitmap);
    descriptor->p_Bitmap = out;
    descriptor->ul_BitmapBytes = pixels * 4;
    // The new depth also tells the binding pass in LoadWorldTextures to leave this texture without
    // a palette.
    descriptor->uc_BPP = 32;
    // The raw indices are dropped after each expansion, so another texture using the same raw one
    // reads them again.
    TEX_File_FreeDescription(sourceDescriptor);
}
