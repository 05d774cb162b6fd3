// The global texture and palette lists: fixed tables of 1,536 textures and
// 1,024 palettes found by index or bigfile key, reference-counted, with the
// entries not loaded in the device kept in ascending key order for the
// world's texture loading. Also the texture manager (the device's texture
// capabilities, the texture a palette-bound texture really reads, depth
// promotion), the last step of a texture's load into the device, and the
// texture memory cache, which is switched off in this system.
// Loading thread and main thread, one at a time (the loader's baton).
#pragma once

#include <cstdint>

struct TEX_tdst_File_Desc_;
struct LOA_tdst_Field_;
class GDInterface;

constexpr int16_t TEX_Cw_None = -1;
constexpr uint32_t TEX_Cul_MaxTextures = 1536;
constexpr uint32_t TEX_Cul_MaxPalettes = 1024;

// Entry state bits.
constexpr uint32_t TEX_Cul_State_HWLoaded = 0x1;
constexpr uint32_t TEX_Cul_State_InfoRead = 0x2;
constexpr uint32_t TEX_Cul_State_InUse = 0x4;
constexpr uint32_t TEX_Cul_State_OneRef = 0x8;
constexpr uint32_t TEX_Cul_State_NeverReclaimed = 0x100;  // kept on the device when no world uses it

// Texture entry flags.
constexpr uint16_t TEX_Cuw_Flag_SpriteGen = 0x20;
constexpr uint16_t TEX_Cuw_Flag_PaletteBound = 0x40;
constexpr uint16_t TEX_Cuw_Flag_Animated = 0x80;

struct TEX_tdst_Data_ {
    uint32_t ul_Key;
    // Own pixels: width and height. Palette-bound: palette and raw texture,
    // or -1 and the alpha texture. Animated: the second is the current
    // frame's texture.
    int16_t w_Index;
    int16_t w_Index2;
    uint16_t uw_Flags;
    int16_t w_Self;
    uint32_t ul_State;
    // A sprite-generator texture keeps its record here (the console packed
    // it into the two index words, which cannot hold a host pointer).
    void* p_SpriteGen;
    // The record that named the key first (0xFFFFFFFF: not known) and the
    // field it stands in (null: not known): a key that gives no texture is
    // said naming them.
    uint32_t ul_NamedBy;
    const LOA_tdst_Field_* pst_NamedIn;
};

// Palette flags.
constexpr uint16_t TEX_Cuw_PF_16 = 0x01;
constexpr uint16_t TEX_Cuw_PF_Alpha = 0x02;
constexpr uint16_t TEX_Cuw_PF_UnknownSize = 0x04;
constexpr uint16_t TEX_Cuw_PF_Loaded = 0x08;
constexpr uint16_t TEX_Cuw_PF_OwnColours = 0x10;

struct TEX_tdst_Palette_ {
    uint32_t ul_Key;
    uint8_t* puc_Colours;  // 16 or 256 colours of four bytes in memory order
    uint16_t uw_Flags;
    int16_t w_Self;
    uint32_t ul_State;
};

// A cursor of the enumerations.
struct TEX_tdst_Iterator_ {
    int16_t w_Index;
    void* p_Element;
};

// ---- the list -------------------------------------------------------------------

void TEX_List_Init();
void TEX_List_Free();
// The index for the key (-1 for 0xFFFFFFFF or a full table). The second
// argument has no effect; noListing makes a new entry outside the key
// search and the not-loaded list.
int16_t TEX_w_List_AddTexture(uint32_t key, bool ignored, bool noListing);
int16_t TEX_w_List_AddPalette(uint32_t key, bool noListing);
void TEX_List_AddRefTexture(int16_t index);
void TEX_List_AddRefPalette(int16_t index);
void TEX_List_DestroyTexture(int16_t index);
void TEX_List_DestroyPalette(int16_t index);
void TEX_List_UnloadFromHardware(int16_t index);
void TEX_List_SetPaletteUsed(int16_t texture, int16_t palette);
void TEX_List_SetRawUsed(int16_t texture, int16_t raw);
TEX_tdst_Data_* TEX_pst_List_FindTexture(uint32_t key);
// Notes the field of the record being read (LOA_ul_KeyBeingRead) that names
// the texture, unless a field is noted already.
void TEX_List_NoteNamedIn(int16_t index, const LOA_tdst_Field_* field);
TEX_tdst_Data_* TEX_List_GetTexture(int16_t index);
TEX_tdst_Palette_* TEX_List_GetPalette(int16_t index);
bool TEX_List_IsPaletteIndexValid(int16_t index);
uint32_t TEX_List_GetMaxNbTextures();
uint32_t TEX_List_GetMaxNbPalettes();
uint32_t TEX_List_GetNbTextures();
uint32_t TEX_List_GetNbPalettes();

void TEX_List_StartEnumeratingTextures(TEX_tdst_Iterator_* iterator);
TEX_tdst_Data_* TEX_List_GetNextTexture(TEX_tdst_Iterator_* iterator);
void TEX_List_StartEnumeratingNonLoadedTextures(TEX_tdst_Iterator_* iterator);
TEX_tdst_Data_* TEX_List_GetNextNonLoadedTexture(TEX_tdst_Iterator_* iterator);
void TEX_List_StartEnumeratingNonLoadedPalettes(TEX_tdst_Iterator_* iterator);
TEX_tdst_Palette_* TEX_List_GetNextNonLoadedPalette(TEX_tdst_Iterator_* iterator);

void TEX_List_SetTextureLoaded(int16_t index);
void TEX_List_SetPaletteLoaded(int16_t index);
void TEX_List_SetTextureHWLoaded(int16_t index);
void TEX_List_SetPaletteHWLoaded(int16_t index);
int32_t TEX_List_HasNewTextures();
void TEX_List_ResetNewTextureStatus();

// References held on an entry (state >> 3).
inline uint32_t TEX_ul_References(uint32_t state) { return state >> 3; }

// ---- the manager ------------------------------------------------------------------

struct TEX_tdst_Manager_ {
    uint32_t ul_Flags;  // capabilities
};

constexpr uint32_t TEX_Cul_ManagerCapabilities = 0x7105;
constexpr uint32_t TEX_Cul_MF_AlwaysReload = 0x2;
constexpr uint32_t TEX_Cul_MF_Mipmaps = 0x8;
constexpr uint32_t TEX_Cul_MF_24Bits = 0x200;
constexpr uint32_t TEX_Cul_MF_16Bits = 0x400;
constexpr uint32_t TEX_Cul_MF_BindWithAlpha = 0x7000;
constexpr uint32_t TEX_Cul_MF_SwapRB = 0x100000;
constexpr uint32_t TEX_Cul_MF_DeviceStore = 0x200000;
constexpr uint32_t TEX_Cul_MF_KeepPalettes = 0x800000;

void TEX_Manager_Init(TEX_tdst_Manager_* manager);
// For a palette-bound texture, the index of the texture whose data is read
// next; -1 otherwise.
int16_t TEX_w_Manager_ChooseGoodInTex(TEX_tdst_Manager_* manager, TEX_tdst_File_Desc_* desc,
                                      int16_t index);
// Raises depths the device cannot take, over the used textures whose
// device-store class equals storeClass (descriptions indexed by texture).
void TEX_Manager_ComputeCompression(TEX_tdst_Manager_* manager, TEX_tdst_File_Desc_* descriptions,
                                    int32_t storeClass);

// Reads the content (unless already there) and loads the texture into the
// device.
void TEX_Hardware_Load(GDInterface* device, TEX_tdst_Data_* entry, TEX_tdst_File_Desc_* desc,
                       int16_t index);

// ---- the memory cache (switched off: keeps nothing) ---------------------------------

void TEX_Memory_Init(uint32_t budget);
void TEX_Memory_Close();
TEX_tdst_File_Desc_* TEX_pst_Memory_FindTexture(uint32_t key);
int32_t TEX_l_Memory_AddTexture(uint32_t key, TEX_tdst_File_Desc_* desc);
int32_t TEX_l_Memory_DeleteTexture(uint32_t key);
