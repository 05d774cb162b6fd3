// The global texture and palette lists, the texture manager, the last step
// of a texture's load and the (switched-off) texture memory cache.
#include "render/model/tex_list.h"

#include <cstring>

#include "engine/base/keyref/loa.h"
#include "engine/base/math/tab.h"
#include "engine/base/mem.h"
#include "render/model/gdi.h"
#include "render/model/tex_anim.h"
#include "render/model/tex_file.h"

namespace {

// Two fixed tables and, beside them, two lists of the entries still to be sent to the device. List
// elements point straight into the tables, so a table must not move while its list holds elements.
// The first-free fields hold the lowest unused index, or the capacity when the table is full;
// additions and releases both keep that true.
struct GlobalTexList {
    uint32_t ul_MaxTextures;
    uint32_t ul_NbTextures;
    TEX_tdst_Data_* dst_Textures;
    int32_t b_NewTextures;
    int16_t w_FirstFreeTexture;
    int16_t w_FirstFreePalette;
    uint32_t ul_MaxPalettes;
    uint32_t ul_NbPalettes;
    TEX_tdst_Palette_* dst_Palettes;
    TAB_tdst_LList_ st_NonLoadedTextures;
    TAB_tdst_LList_ st_NonLoadedPalettes;
};
// Zeroed state stands for "no lists": with null tables the validity checks fail and additions
// return TEX_Cw_None, both before TEX_List_Init and after TEX_List_Free.
GlobalTexList TEX_gst_GlobalTexList{};

// Ascending keys; an equal key goes after the entries already filed.
int TextureSortOnKey(TAB_tdst_LListElem_* a, TAB_tdst_LListElem_* b) {
    return static_cast<TEX_tdst_Data_*>(a->p_Data)->ul_Key < static_cast<TEX_tdst_Data_*>(b->p_Data)->ul_Key ? -1 : 1;
}
int PaletteSortOnKey(TAB_tdst_LListElem_* a, TAB_tdst_LListElem_* b) {
    return static_cast<TEX_tdst_Palette_*>(a->p_Data)->ul_Key < static_cast<TEX_tdst_Palette_*>(b->p_Data)->ul_Key ? -1
                                                                                                                 : 1;
}

GlobalTexList& L() { return TEX_gst_GlobalTexList; }

// Both tests on the entry matter. In a zeroed table entry 0 already has w_Self equal to its index,
// so only the in-use flag tells it from a live one. An entry with no references yet still counts
// as valid.
bool ValidTexture(int16_t index) {
    const GlobalTexList& l = L();
    return l.dst_Textures != nullptr && index >= 0 && static_cast<uint32_t>(index) < l.ul_MaxTextures &&
           l.dst_Textures[index].w_Self == index && (l.dst_Textures[index].ul_State & TEX_Cul_State_InUse);
}
bool ValidPalette(int16_t index) {
    const GlobalTexList& l = L();
    return l.dst_Palettes != nullptr && index >= 0 && static_cast<uint32_t>(index) < l.ul_MaxPalettes &&
           l.dst_Palettes[index].w_Self == index && (l.dst_Palettes[index].ul_State & TEX_Cul_State_InUse);
}

// The next entry from `from` on that is not in use (the capacity when none).
template <typename Entry>
int16_t NextFree(const Entry* table, uint32_t max, int32_t from) {
    // The capacity is returned through int16_t as well, so a table may have at most 32767 entries.
    // A start equal to the capacity skips the loop and gives the capacity back.
    for (int32_t i = from; i < static_cast<int32_t>(max); ++i)
        if ((table[i].ul_State & TEX_Cul_State_InUse) == 0) return static_cast<int16_t>(i);
    return static_cast<int16_t>(max);
}

// Frees the list elements only; the table entries they point to are not touched. The next pointer
// is read before its element is freed.
void FreeList(TAB_tdst_LList_* list) {
    for (TAB_tdst_LListElem_* e = list->pst_First; e != nullptr;) {
        TAB_tdst_LListElem_* next = e->pst_Next;
        _MEM_Free(e);
        e = next;
    }
    list->pst_First = list->pst_Last = nullptr;
    list->ul_NbElems = 0;
}

}  // namespace

// Overwrites the whole state without freeing what it held, so a second call needs TEX_List_Free in
// between. The reset also puts both first-free indices at 0, which matches the empty tables.
void TEX_List_Init() {
    GlobalTexList& l = L();
    l = GlobalTexList{};
    l.ul_MaxTextures = TEX_Cul_MaxTextures;
    l.ul_MaxPalettes = TEX_Cul_MaxPalettes;
    l.dst_Textures = static_cast<TEX_tdst_Data_*>(
        _MEM_p_Alloc2(TEX_Cul_MaxTextures * uint32_t{sizeof(TEX_tdst_Data_)}, "TEX list"));
    l.dst_Palettes = static_cast<TEX_tdst_Palette_*>(
        _MEM_p_Alloc2(TEX_Cul_MaxPalettes * uint32_t{sizeof(TEX_tdst_Palette_)}, "TEX palettes"));
    // Zero bytes clear the in-use flags, which NextFree and the validity checks read on entries
    // that were never filled.
    std::memset(static_cast<void*>(l.dst_Textures), 0, TEX_Cul_MaxTextures * sizeof(TEX_tdst_Data_));
    std::memset(static_cast<void*>(l.dst_Palettes), 0, TEX_Cul_MaxPalettes * sizeof(TEX_tdst_Palette_));
    TAB_LList_Init(&l.st_NonLoadedTextures, &TextureSortOnKey);
    TAB_LList_Init(&l.st_NonLoadedPalettes, &PaletteSortOnKey);
}

// Ends with the state zeroed, so indices still held by callers fail the validity checks instead of
// reaching freed tables. References are ignored: entries go whatever their count.
void TEX_List_Free() {
    GlobalTexList& l = L();
    TEX_Anim_Close();
    _MEM_Free(l.dst_Textures);
    if (l.dst_Palettes != nullptr) {
        for (uint32_t i = 0; i < l.ul_MaxPalettes; ++i) {
            TEX_tdst_Palette_& p = l.dst_Palettes[i];
            // Colours without the ownership flag belong to someone else and are left alone. This
            // pass has to come before the palette table itself is freed.
            if ((p.ul_State & TEX_Cul_State_InUse) && (p.uw_Flags & TEX_Cuw_PF_OwnColours)) _MEM_Free(p.puc_Colours);
        }
    }
    _MEM_Free(l.dst_Palettes);
    // Freeing the lists after the tables works because FreeList does not follow p_Data.
    FreeList(&l.st_NonLoadedTextures);
    FreeList(&l.st_NonLoadedPalettes);
    l = GlobalTexList{};
}

// Gives the index of the entry for a key, adding it when needed. A new entry has no references;
// the caller takes one with TEX_List_AddRefTexture. With noListing the search is skipped, so a key
// can get a second entry, and the entry is not queued for loading. The unnamed parameter has no
// effect.
int16_t TEX_w_List_AddTexture(uint32_t key, bool, bool noListing) {
    GlobalTexList& l = L();
    if (key == TEX_Cul_NoKey || l.dst_Textures == nullptr) return TEX_Cw_None;
    if (!noListing) {
        // Raised before the search, so asking for a key already in the table sets it too.
        l.b_NewTextures = 1;
        if (TEX_tdst_Data_* found = TEX_pst_List_FindTexture(key)) return found->w_Self;
    }
    // A full table refuses the addition.
    if (l.ul_NbTextures >= l.ul_MaxTextures) return TEX_Cw_None;
    // The count test above guarantees that this index is a real free slot. Example: with 0 to 4 in
    // use and 2 then released, the first free is 2; the addition takes 2, and the scan from 3
    // finds 5.
    const int16_t index = l.w_FirstFreeTexture;
    ++l.ul_NbTextures;
    // The scan starts after index because this slot is not marked in use until further down.
    l.w_FirstFreeTexture = NextFree(l.dst_Textures, l.ul_MaxTextures, index + 1);
    TEX_tdst_Data_& entry = l.dst_Textures[index];
    entry = TEX_tdst_Data_{};
    entry.ul_Key = key;
    entry.w_Index = entry.w_Index2 = TEX_Cw_None;
    entry.w_Self = index;
    entry.ul_State = TEX_Cul_State_InUse;
    entry.ul_NamedBy = LOA_ul_KeyBeingRead();
    // Has to follow the assignment of ul_Key, since the list's comparison reads the key through
    // this pointer.
    if (!noListing) TAB_LList_InsertElementWithPtr(&l.st_NonLoadedTextures, &entry);
    return index;
}

// The palette counterpart of TEX_w_List_AddTexture: same sharing by key, same noListing rule and
// no reference on return. It does not raise the new-textures flag.
int16_t TEX_w_List_AddPalette(uint32_t key, bool noListing) {
    GlobalTexList& l = L();
    if (key == TEX_Cul_NoKey || l.dst_Palettes == nullptr) return TEX_Cw_None;
    if (!noListing) {
        // The count in the condition spares a walk through the table when no palette is held.
        for (uint32_t i = 0; i < l.ul_MaxPalettes && l.ul_NbPalettes != 0; ++i)
            if (ValidPalette(static_cast<int16_t>(i)) && l.dst_Palettes[i].ul_Key == key) return static_cast<int16_t>(i);
    }
    if (l.ul_NbPalettes >= l.ul_MaxPalettes) return TEX_Cw_None;
    const int16_t index = l.w_FirstFreePalette;
    ++l.ul_NbPalettes;
    l.w_FirstFreePalette = NextFree(l.dst_Palettes, l.ul_MaxPalettes, index + 1);
    TEX_tdst_Palette_& entry = l.dst_Palettes[index];
    entry = TEX_tdst_Palette_{};
    entry.ul_Key = key;
    entry.w_Self = index;
    entry.ul_State = TEX_Cul_State_InUse;
    if (!noListing) TAB_LList_InsertElementWithPtr(&l.st_NonLoadedPalettes, &entry);
    return index;
}

// The reference count shares ul_State with the state flags, so one reference is a step of
// TEX_Cul_State_OneRef, not 1.
void TEX_List_AddRefTexture(int16_t index) {
    if (ValidTexture(index)) L().dst_Textures[index].ul_State += TEX_Cul_State_OneRef;
}
void TEX_List_AddRefPalette(int16_t index) {
    if (ValidPalette(index)) L().dst_Palettes[index].ul_State += TEX_Cul_State_OneRef;
}

// Drops one reference and releases the entry when no outside reference remains. An entry whose
// count is already zero is left as it is, so a surplus call cannot wrap the count into the flags.
void TEX_List_DestroyTexture(int16_t index) {
    if (!ValidTexture(index)) return;
    GlobalTexList& l = L();
    TEX_tdst_Data_& entry = l.dst_Textures[index];
    if (TEX_ul_References(entry.ul_State) == 0) return;
    entry.ul_State -= TEX_Cul_State_OneRef;
    if (TEX_ul_References(entry.ul_State) != 0) {
        // An indexed TTX texture is its own raw texture and holds a reference to itself. With one
        // outside user the count is 2; dropping it leaves 1, which is the entry's own, and the
        // release must go on or the entry would stay for good.
        const bool onlyItsOwn = (entry.uw_Flags & TEX_Cuw_Flag_PaletteBound) &&
                                TEX_ul_References(entry.ul_State) == 1 && entry.w_Index2 == index;
        if (!onlyItsOwn) return;
    }
    // Lowering the index only when this slot is below it keeps it the lowest free one.
    if (index < l.w_FirstFreeTexture) l.w_FirstFreeTexture = index;
    // The loaded flag decides where the entry has to be withdrawn from: the device when it is set,
    // the non-loaded list when it is not. With no current device the entry is still released.
    if (entry.ul_State & TEX_Cul_State_HWLoaded) {
        if (GDInterface* device = GDInterface::GetCurrent()) device->UnloadTexture(static_cast<uint32_t>(index));
    } else {
        TAB_LList_RemoveElementWithPtr(&l.st_NonLoadedTextures, &entry);
    }
    entry.ul_State &= ~TEX_Cul_State_HWLoaded;
    if (entry.uw_Flags & TEX_Cuw_Flag_Animated) TEX_pst_Anim_Remove(index);
    // The flag must be tested before w_Index and w_Index2 are used as indices: for other kinds
    // TEX_Hardware_Load stores the width and height in them.
    if (entry.uw_Flags & TEX_Cuw_Flag_PaletteBound) {
        TEX_List_DestroyPalette(entry.w_Index);
        entry.uw_Flags &= static_cast<uint16_t>(~TEX_Cuw_Flag_PaletteBound);
        // A texture bound to itself: its own reference goes with the entry.
        if (entry.w_Index2 != index) TEX_List_DestroyTexture(entry.w_Index2);
    }
    --l.ul_NbTextures;
    // Clears the in-use flag and any self reference together. The key and w_Self stay behind, but
    // ValidTexture rejects the slot from here on.
    entry.ul_State = 0;
}

// Works like the texture release without the self-reference case: the last reference withdraws the
// palette from the device or the list, then frees its colours if it owns them.
void TEX_List_DestroyPalette(int16_t index) {
    if (!ValidPalette(index)) return;
    GlobalTexList& l = L();
    TEX_tdst_Palette_& entry = l.dst_Palettes[index];
    if (TEX_ul_References(entry.ul_State) == 0) return;
    entry.ul_State -= TEX_Cul_State_OneRef;
    if (TEX_ul_References(entry.ul_State) != 0) return;
    if (index < l.w_FirstFreePalette) l.w_FirstFreePalette = index;
    if (entry.ul_State & TEX_Cul_State_HWLoaded) {
        if (GDInterface* device = GDInterface::GetCurrent()) device->UnloadPalette(static_cast<uint32_t>(index));
    } else {
        TAB_LList_RemoveElementWithPtr(&l.st_NonLoadedPalettes, &entry);
    }
    if (entry.uw_Flags & TEX_Cuw_PF_OwnColours) {
        _MEM_Free(entry.puc_Colours);
        entry.puc_Colours = nullptr;
    }
    entry.ul_State = 0;
    --l.ul_NbPalettes;
}

// Puts the texture back in the non-loaded list so that a later pass can load it again. References,
// bindings and the information-read flag are kept.
void TEX_List_UnloadFromHardware(int16_t index) {
    if (!ValidTexture(index)) return;
    TEX_tdst_Data_& entry = L().dst_Textures[index];
    if ((entry.ul_State & TEX_Cul_State_HWLoaded) == 0) return;
    if (GDInterface* device = GDInterface::GetCurrent()) device->UnloadTexture(static_cast<uint32_t>(index));
    entry.ul_State &= ~TEX_Cul_State_HWLoaded;
    TAB_LList_InsertElementWithPtr(&L().st_NonLoadedTextures, &entry);
}

void TEX_List_SetPaletteUsed(int16_t texture, int16_t palette) {
    if (!ValidTexture(texture) || !ValidPalette(palette)) return;
    TEX_tdst_Data_& entry = L().dst_Textures[texture];
    entry.w_Index = palette;
    // The reference is taken only until the information is marked as read, so repeating the
    // binding later does not count it twice. TEX_List_SetTextureLoaded must therefore come after
    // the first binding. TEX_List_DestroyTexture gives the reference back only for entries flagged
    // TEX_Cuw_Flag_PaletteBound.
    if ((entry.ul_State & TEX_Cul_State_InfoRead) == 0) TEX_List_AddRefPalette(palette);
}

// raw may be the texture itself; that is how the self reference handled in TEX_List_DestroyTexture
// comes about.
void TEX_List_SetRawUsed(int16_t texture, int16_t raw) {
    if (!ValidTexture(texture) || !ValidTexture(raw)) return;
    TEX_tdst_Data_& entry = L().dst_Textures[texture];
    entry.w_Index2 = raw;
    if ((entry.ul_State & TEX_Cul_State_InfoRead) == 0) TEX_List_AddRefTexture(raw);
}

// The first field noted wins; later calls change nothing. The key being read is stored again here
// so that it belongs to the same record as the field.
void TEX_List_NoteNamedIn(int16_t index, const LOA_tdst_Field_* field) {
    if (!ValidTexture(index) || L().dst_Textures[index].pst_NamedIn != nullptr) return;
    L().dst_Textures[index].ul_NamedBy = LOA_ul_KeyBeingRead();
    L().dst_Textures[index].pst_NamedIn = field;
}

// A linear walk, so the lowest index wins when a key was added more than once with noListing.
TEX_tdst_Data_* TEX_pst_List_FindTexture(uint32_t key) {
    const GlobalTexList& l = L();
    if (l.ul_NbTextures == 0) return nullptr;
    for (uint32_t i = 0; i < l.ul_MaxTextures; ++i)
        if (ValidTexture(static_cast<int16_t>(i)) && l.dst_Textures[i].ul_Key == key) return &l.dst_Textures[i];
    return nullptr;
}

// The pointer is into the table: once the entry is released, the same address can be given to
// another key.
TEX_tdst_Data_* TEX_List_GetTexture(int16_t index) { return ValidTexture(index) ? &L().dst_Textures[index] : nullptr; }
TEX_tdst_Palette_* TEX_List_GetPalette(int16_t index) { return ValidPalette(index) ? &L().dst_Palettes[index] : nullptr; }
bool TEX_List_IsPaletteIndexValid(int16_t index) { return ValidPalette(index); }
// The fixed capacity, the same whether or not the lists exist. Arrays indexed by texture index are
// sized by this, not by the current count.
uint32_t TEX_List_GetMaxNbTextures() { return TEX_Cul_MaxTextures; }
uint32_t TEX_List_GetMaxNbPalettes() { return TEX_Cul_MaxPalettes; }
uint32_t TEX_List_GetNbTextures() { return L().ul_NbTextures; }
uint32_t TEX_List_GetNbPalettes() { return L().ul_NbPalettes; }

void TEX_List_StartEnumeratingTextures(TEX_tdst_Iterator_* iterator) {
    iterator->w_Index = 0;
    iterator->p_Element = nullptr;
}
TEX_tdst_Data_* TEX_List_GetNextTexture(TEX_tdst_Iterator_* iterator) {
    const GlobalTexList& l = L();
    while (iterator->w_Index >= 0 && static_cast<uint32_t>(iterator->w_Index) < l.ul_MaxTextures) {
        // The index moves on before the entry is returned, so the caller may destroy that texture
        // and continue.
        const int16_t i = iterator->w_Index++;
        if (ValidTexture(i)) return &l.dst_Textures[i];
    }
    return nullptr;
}

void TEX_List_StartEnumeratingNonLoadedTextures(TEX_tdst_Iterator_* iterator) {
    iterator->w_Index = 0;
    iterator->p_Element = L().st_NonLoadedTextures.pst_First;
}
// The following element is remembered before returning, so the returned texture may leave the list
// during the walk, as TEX_List_SetTextureHWLoaded makes it do. Removing the following one instead
// would leave the iterator on an element no longer in the list.
TEX_tdst_Data_* TEX_List_GetNextNonLoadedTexture(TEX_tdst_Iterator_* iterator) {
    auto* element = static_cast<TAB_tdst_LListElem_*>(iterator->p_Element);
    if (element == nullptr) return nullptr;
    iterator->p_Element = element->pst_Next;
    return static_cast<TEX_tdst_Data_*>(element->p_Data);
}
void TEX_List_StartEnumeratingNonLoadedPalettes(TEX_tdst_Iterator_* iterator) {
    iterator->w_Index = 0;
    iterator->p_Element = L().st_NonLoadedPalettes.pst_First;
}
TEX_tdst_Palette_* TEX_List_GetNextNonLoadedPalette(TEX_tdst_Iterator_* iterator) {
    auto* element = static_cast<TAB_tdst_LListElem_*>(iterator->p_Element);
    if (element == nullptr) return nullptr;
    iterator->p_Element = element->pst_Next;
    return static_cast<TEX_tdst_Palette_*>(element->p_Data);
}

// From here on TEX_List_SetPaletteUsed and TEX_List_SetRawUsed change the binding without taking a
// reference.
void TEX_List_SetTextureLoaded(int16_t index) {
    if (ValidTexture(index)) L().dst_Textures[index].ul_State |= TEX_Cul_State_InfoRead;
}
void TEX_List_SetPaletteLoaded(int16_t index) {
    if (ValidPalette(index)) L().dst_Palettes[index].ul_State |= TEX_Cul_State_InfoRead;
}
// The flag and the list change together. The early return keeps a second call from removing an
// element that is already gone.
void TEX_List_SetTextureHWLoaded(int16_t index) {
    if (!ValidTexture(index)) return;
    TEX_tdst_Data_& entry = L().dst_Textures[index];
    if (entry.ul_State & TEX_Cul_State_HWLoaded) return;
    entry.ul_State |= TEX_Cul_State_HWLoaded;
    TAB_LList_RemoveElementWithPtr(&L().st_NonLoadedTextures, &entry);
}
void TEX_List_SetPaletteHWLoaded(int16_t index) {
    if (!ValidPalette(index)) return;
    TEX_tdst_Palette_& entry = L().dst_Palettes[index];
    if (entry.ul_State & TEX_Cul_State_HWLoaded) return;
    entry.ul_State |= TEX_Cul_State_HWLoaded;
    TAB_LList_RemoveElementWithPtr(&L().st_NonLoadedPalettes, &entry);
}
int32_t TEX_List_HasNewTextures() { return L().b_NewTextures; }
void TEX_List_ResetNewTextureStatus() { L().b_NewTextures = 0; }

// ---------------------------------------------------------------------------
// The manager
// ---------------------------------------------------------------------------

void TEX_Manager_Init(TEX_tdst_Manager_* manager) { manager->ul_Flags = TEX_Cul_ManagerCapabilities; }

// Registers what a palette-bound texture depends on and returns the texture to use in its place,
// or TEX_Cw_None when it depends on nothing. The keys in the description are replaced by table
// indices, so it must run once per information read: a second run would take those indices for
// keys.
int16_t TEX_w_Manager_ChooseGoodInTex(TEX_tdst_Manager_* manager, TEX_tdst_File_Desc_* desc, int16_t index) {
    const bool bindingAllowed = (manager->ul_Flags & TEX_Cul_MF_BindWithAlpha) == TEX_Cul_MF_BindWithAlpha;
    const uint8_t kind = desc->st_Params.uc_Kind;
    const uint8_t format = desc->st_Params.uc_Format;
    int16_t result = TEX_Cw_None;
    int16_t palette = TEX_Cw_None;
    if (kind == TEX_Cuc_Kind_RawPal) {
        // Raw plus palette is the preferred form. A texture that also names an alpha texture takes
        // this path only if the manager can bind the two; otherwise it falls back to the alpha
        // texture alone.
        if (desc->ul_RawKey != TEX_Cul_NoKey && desc->ul_PaletteKey != TEX_Cul_NoKey &&
            (desc->ul_AlphaKey == TEX_Cul_NoKey || bindingAllowed)) {
            palette = TEX_w_List_AddPalette(desc->ul_PaletteKey, false);
            result = TEX_w_List_AddTexture(desc->ul_RawKey, false, false);
            TEX_List_SetPaletteUsed(index, palette);
            TEX_List_SetRawUsed(index, result);
            desc->ul_BindingMode = bindingAllowed ? 1 : 5;
            // Widening through int32_t keeps the sign: an index of -1 becomes 0xFFFFFFFF, which
            // equals TEX_Cul_NoKey, rather than 65535.
            desc->ul_PaletteKey = static_cast<uint32_t>(static_cast<int32_t>(palette));
            desc->ul_RawKey = static_cast<uint32_t>(static_cast<int32_t>(result));
            desc->st_Params.aul_Reused[0] = desc->ul_RawKey;
            desc->st_Params.aul_Reused[1] = desc->ul_PaletteKey;
        } else if (desc->ul_AlphaKey != TEX_Cul_NoKey) {
            result = TEX_w_List_AddTexture(desc->ul_AlphaKey, false, false);
            desc->ul_BindingMode = 2;
            desc->ul_AlphaKey = static_cast<uint32_t>(static_cast<int32_t>(result));
            desc->st_Params.aul_Reused[2] = desc->ul_AlphaKey;
            return result;
        } else {
            return TEX_Cw_None;
        }
    } else if (kind == TEX_Cuc_Kind_Ttx && (format == TEX_Cuc_Format_Index8 || format == TEX_Cuc_Format_Index4)) {
        palette = TEX_w_List_AddPalette(desc->ul_PaletteKey, false);
        TEX_List_SetPaletteUsed(index, palette);
        // The pixels are in the texture's own file, so it is bound to itself as raw texture and
        // takes a reference to itself.
        TEX_List_SetRawUsed(index, index);
        if (!bindingAllowed) desc->ul_BindingMode |= 4;
        desc->ul_PaletteKey = static_cast<uint32_t>(static_cast<int32_t>(palette));
        desc->ul_RawKey = static_cast<uint32_t>(static_cast<int32_t>(index));
        result = index;
    } else {
        return TEX_Cw_None;
    }
    // Palettes are shared by key, so these flags affect every texture bound to this palette.
    if ((desc->st_Params.uw_Flags & TEX_Cuw_TF_KeepPalette) && ValidPalette(palette))
        L().dst_Palettes[palette].uw_Flags |= 0x18;
    return result;
}

// Settles the depth at which textures of one store class will be loaded. Class 1 needs both the
// trailer flag and the manager's capability; everything else is class 0, so covering both takes
// two calls. descriptions is indexed by texture index and must reach the highest one in use.
void TEX_Manager_ComputeCompression(TEX_tdst_Manager_* manager, TEX_tdst_File_Desc_* descriptions, int32_t storeClass) {
    const uint32_t flags = manager->ul_Flags;
    TEX_tdst_Iterator_ it;
    TEX_List_StartEnumeratingTextures(&it);
    while (TEX_tdst_Data_* entry = TEX_List_GetNextTexture(&it)) {
        TEX_tdst_File_Desc_& desc = descriptions[entry->w_Self];
        if (desc.uw_Flags & TEX_Cuw_DF_Skip) continue;
        const int32_t cls = (desc.st_Params.uw_Flags & TEX_Cuw_TF_DeviceStore) && (flags & TEX_Cul_MF_DeviceStore) ? 1 : 0;
        if (cls != storeClass) continue;
        // Depths the manager lacks are widened to 32 bits: a 24-bit texture becomes 32 without
        // TEX_Cul_MF_24Bits. Raw textures with a palette are widened from 4 or 8 bits regardless,
        // while an indexed TTX keeps its depth.
        if ((desc.uc_BPP == 24 && !(flags & TEX_Cul_MF_24Bits)) || (desc.uc_BPP == 16 && !(flags & TEX_Cul_MF_16Bits)) ||
            ((desc.uc_BPP == 8 || desc.uc_BPP == 4) && desc.st_Params.uc_Kind == TEX_Cuc_Kind_RawPal))
            desc.uc_BPP = 32;
    }
}

// Gets the pixels (blank, cached, already converted or read from the file), hands them to the
// device, marks the entry as loaded and frees the description. When the content cannot be read it
// returns early and the entry stays unloaded.
void TEX_Hardware_Load(GDInterface* device, TEX_tdst_Data_* entry, TEX_tdst_File_Desc_* desc, int16_t index) {
    const uint32_t flags = device->st_TexManager.ul_Flags;
    const bool blank = (desc->uw_Flags & TEX_Cuw_DF_BlankPixels) != 0;
    bool reused = false;
    if (blank) {
        // Multiplying before dividing keeps 4-bit depths exact: 64 by 64 at 4 bits gives 2048
        // bytes. A zero size still allocates one byte, so p_Bitmap has a block to own.
        const uint32_t bytes = uint32_t{desc->uw_Width} * desc->uw_Height * desc->uc_BPP / 8;
        void* pixels = _MEM_p_AllocAlign2(bytes != 0 ? bytes : 1, 32, "TEX blank");
        std::memset(pixels, 0, bytes);
        desc->p_Bitmap = pixels;
        desc->ul_BitmapBytes = bytes;
    } else {
        if (TEX_tdst_File_Desc_* cached = TEX_pst_Memory_FindTexture(entry->ul_Key)) {
            if (cached->uw_Width == desc->uw_Width && cached->uw_Height == desc->uw_Height &&
                !(flags & TEX_Cul_MF_AlwaysReload)) {
                *desc = *cached;
                // The copy shares the cache's pixel pointers, so the end of the function must not
                // free them.
                reused = true;
            } else if (cached->uw_Width != desc->uw_Width || cached->uw_Height != desc->uw_Height) {
                TEX_l_Memory_DeleteTexture(entry->ul_Key);
            }
        }
        // A palette-bound raw texture that is at 32 bits and already has pixels was expanded
        // beforehand; reading its file again would be wrong, as that content is not the expanded
        // image.
        const bool converted = desc->st_Params.uc_Kind == TEX_Cuc_Kind_RawPal && desc->uc_BPP == 32 && desc->p_Bitmap != nullptr;
        if (!reused && !converted && !TEX_l_File_GetContent(entry->ul_Key, desc)) return;
        // The count comes from the bytes held, not from width times height, so the swap stays
        // within the block.
        if ((flags & TEX_Cul_MF_SwapRB) && desc->uc_BPP == 32 && desc->p_Bitmap != nullptr)
            TEX_Convert_32SwapRB(static_cast<uint8_t*>(desc->p_Bitmap), desc->ul_BitmapBytes / 4);
    }
    // The two excluded kinds keep their palette and raw indices in these fields, and
    // TEX_List_DestroyTexture needs them to return the references.
    if (desc->st_Params.uc_Kind != TEX_Cuc_Kind_Ttx && desc->st_Params.uc_Kind != TEX_Cuc_Kind_RawPal) {
        entry->w_Index = static_cast<int16_t>(desc->uw_Width);
        entry->w_Index2 = static_cast<int16_t>(desc->uw_Height);
    }
    if (!(flags & TEX_Cul_MF_Mipmaps)) desc->st_Params.uw_Flags &= static_cast<uint16_t>(~TEX_Cuw_TF_Mipmaps);
    bool stored = false;
    // A nonzero result from StoreTexture ends the function before the texture is marked as loaded
    // or its pixels are freed.
    if ((desc->st_Params.uw_Flags & TEX_Cuw_TF_DeviceStore) && (flags & TEX_Cul_MF_DeviceStore))
        stored = device->StoreTexture(entry, desc, static_cast<uint32_t>(index)) != 0;
    if (stored) return;
    device->LoadTexture(entry, desc, static_cast<uint32_t>(index));
    TEX_List_SetTextureHWLoaded(index);
    // The device keeps its own copy in its layout: blank pixels are freed
    // here too (they would otherwise be lost with the description).
    if (reused) return;
    // Blank pixels are not offered to the cache. For the rest, a zero from TEX_l_Memory_AddTexture
    // means the cache did not take the memory, so it is freed here.
    if (blank || !TEX_l_Memory_AddTexture(entry->ul_Key, desc)) TEX_File_FreeDescription(desc);
}

// ---------------------------------------------------------------------------
// The memory cache: switched off in this system (g_bUseTextureMemoryCache is
// never set), so it keeps nothing.
// ---------------------------------------------------------------------------

void TEX_Memory_Init(uint32_t) {}
void TEX_Memory_Close() {}
TEX_tdst_File_Desc_* TEX_pst_Memory_FindTexture(uint32_t) { return nullptr; }
// The zero makes TEX_Hardware_Load free the pixels; returning nonzero without keeping them would
// leak each texture loaded.
int32_t TEX_l_Memory_AddTexture(uint32_t, TEX_tdst_File_Desc_*) { return 0; }
int32_t TEX_l_Memory_DeleteTexture(uint32_t) { return 1; }
