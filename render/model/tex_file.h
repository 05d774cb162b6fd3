// Texture and palette files of the bigfile: the 32-byte trailer that says
// what a file holds, the description every reader fills, the readers of the
// ten kinds (TGA, BMP, sprite generator, procedural, raw, raw bound to a
// palette, animated, TTX with its mip levels and compressed formats), the
// palette files and the colour conversions of colour-indexed data.
//
// Normal form: the content, then the trailer (the file's last 32 bytes); a
// TTX content begins after its header of 8-byte records. Speed form: the
// record of the key holds the trailer first and the content after it. Every
// read is bounded by the bytes the file holds: a short or lying file is
// refused with a log line and a 0 result, never read past.
//
// Pixel and palette memory comes from MEM2. Loading thread (main thread or
// the world loader), one read at a time.
#pragma once

#include <cstdint>

struct TEX_tdst_Palette_;

// ---- the trailer ------------------------------------------------------------

constexpr uint32_t TEX_Cul_TrailerSize = 32;
constexpr uint32_t TEX_Cul_TrailerMarker = 0xFFFFFFFFu;
constexpr uint32_t TEX_Cul_Magic1 = 0xCAD01234u;
constexpr uint32_t TEX_Cul_Magic2 = 0x00FF00FFu;
constexpr uint32_t TEX_Cul_Magic3 = 0xC0DEC0DEu;

// Trailer flags.
constexpr uint16_t TEX_Cuw_TF_Mipmaps = 0x0008;
constexpr uint16_t TEX_Cuw_TF_Font = 0x0040;
constexpr uint16_t TEX_Cuw_TF_KeepPalette = 0x0100;
constexpr uint16_t TEX_Cuw_TF_DeviceStore = 0x0200;

// Kinds (trailer byte 6).
constexpr uint8_t TEX_Cuc_Kind_Tga = 1;
constexpr uint8_t TEX_Cuc_Kind_Bmp = 2;
constexpr uint8_t TEX_Cuc_Kind_Jpeg = 3;
constexpr uint8_t TEX_Cuc_Kind_SpriteGen = 4;
constexpr uint8_t TEX_Cuc_Kind_Procedural = 5;
constexpr uint8_t TEX_Cuc_Kind_Raw = 6;
constexpr uint8_t TEX_Cuc_Kind_RawPal = 7;
constexpr uint8_t TEX_Cuc_Kind_Animated = 9;
constexpr uint8_t TEX_Cuc_Kind_Ttx = 10;

// Format codes (trailer byte 7).
constexpr uint8_t TEX_Cuc_Format_32 = 0x10;
constexpr uint8_t TEX_Cuc_Format_24 = 0x20;
constexpr uint8_t TEX_Cuc_Format_16 = 0x30;
constexpr uint8_t TEX_Cuc_Format_16b = 0x31;
constexpr uint8_t TEX_Cuc_Format_Index8 = 0x40;
constexpr uint8_t TEX_Cuc_Format_Index4 = 0x50;
constexpr uint8_t TEX_Cuc_Format_S3TC4 = 0x60;  // the device's compressed format
constexpr uint8_t TEX_Cuc_Format_S3TC8a = 0x70;
constexpr uint8_t TEX_Cuc_Format_S3TC8b = 0x80;

// TTX formats with a fixed palette key.
constexpr uint32_t TEX_Cul_TtxPalette3 = 0x24001BFE;
constexpr uint32_t TEX_Cul_TtxPalette4 = 0x24001BFF;
constexpr uint32_t TEX_Cul_TtxPalette8 = 0x24002029;
constexpr uint32_t TEX_Cul_TtxPalette9 = 0x2400202B;
constexpr uint32_t TEX_Cul_TtxPalette10 = 0x24002028;
constexpr uint32_t TEX_Cul_TtxPalette11 = 0x2400202A;
constexpr uint32_t TEX_Cul_TtxFormatCount = 13;

// The trailer as the description keeps it. The three reused words hold
// pointers for some kinds (the frame array, a procedural type's data, the
// sprite-generator record), so on the host they are pointer-sized.
struct TEX_tdst_FileTrailer_ {
    uint32_t ul_Marker;
    uint16_t uw_Flags;
    uint8_t uc_Kind;
    uint8_t uc_Format;
    uint16_t uw_Width;
    uint16_t uw_Height;
    uint32_t ul_Reserved;
    // Sprite generator: [0] the record. Procedural: type index, type data,
    // procedural flags. Raw with palette: raw texture, palette, alpha
    // texture (keys, later indices). Animated: frame count, frame array,
    // animation flags. Otherwise the file's words at 16, 20 and 24.
    uintptr_t aul_Reused[3];
    uint32_t ul_LastMagic;
};

// Description request and state flags (uw_Flags).
constexpr uint16_t TEX_Cuw_DF_Info = 0x01;
constexpr uint16_t TEX_Cuw_DF_Content = 0x02;
constexpr uint16_t TEX_Cuw_DF_TrailerAnswers = 0x04;
constexpr uint16_t TEX_Cuw_DF_Skip = 0x10;
constexpr uint16_t TEX_Cuw_DF_BlankPixels = 0x20;
// Second flags.
constexpr uint16_t TEX_Cuw_DF2_Mipmaps = 0x10;

constexpr uint32_t TEX_Cul_NoKey = 0xFFFFFFFFu;

struct TEX_tdst_File_Desc_ {
    uint16_t uw_Flags;
    uint16_t uw_SecondFlags;
    uint16_t uw_Width;
    uint16_t uw_Height;
    uint8_t uc_BPP;
    uint8_t uc_PaletteBPC;      // palette entry size in bits
    uint16_t uw_PaletteLength;  // entries; the colours are owned when nonzero
    void* p_Palette;
    void* p_Bitmap;             // MEM2, owned
    void* p_SecondPlane;        // MEM2, owned (TTX format 12)
    uint32_t ul_AlphaKey;       // key or index, TEX_Cul_NoKey for none
    uint32_t ul_RawKey;
    uint32_t ul_PaletteKey;
    uint32_t ul_BindingMode;
    TEX_tdst_FileTrailer_ st_Params;
    uint8_t uc_MipCount;
    float f_LodBias;
    // Bytes held at p_Bitmap (and at p_SecondPlane when it is set), so that
    // nothing downstream reads past a block a file sized.
    uint32_t ul_BitmapBytes;
};

// One frame of an animated texture.
struct TEX_tdst_AnimFrame_ {
    uint32_t ul_Key;
    int16_t w_Duration;  // ticks of 1/60 s
    int16_t w_Texture;   // -1 until resolved
};

// ---- reading ----------------------------------------------------------------

// Clears the content request, sets the information request, the
// trailer-answers flag from trailerSuffices, and reads. Nonzero on success.
// While a world's textures are read in streamed order, whether a texture key
// is still to be read in that section: a key whose stream holds one of those
// (or the section's end) next is not in it, and its read takes nothing
// instead of passing over them. Unset (null), a read passes over records of
// other keys. Loading thread.
using TEX_tdpfnb_StillToCome = bool (*)(uint32_t key, void* user);
void TEX_File_SetStillToCome(TEX_tdpfnb_StillToCome stillToCome, void* user);
int32_t TEX_l_File_GetInfo(uint32_t key, TEX_tdst_File_Desc_* desc, int32_t trailerSuffices);
// The content request alone, then the read.
int32_t TEX_l_File_GetContent(uint32_t key, TEX_tdst_File_Desc_* desc);
// The reader behind both.
int32_t TEX_l_File_Read(uint32_t key, TEX_tdst_File_Desc_* desc);
// Reads a file already in memory (the archive's buffer, a test's or a
// fuzzer's bytes). speedForm: the trailer comes first.
int32_t TEX_l_File_ReadBuffer(uint32_t key, const char* data, uint32_t size, bool speedForm,
                              TEX_tdst_File_Desc_* desc);
// Width and height from the trailer copy, the depth from its format code.
void TEX_File_DevelopParams(TEX_tdst_File_Desc_* desc);
// Bytes the texture will take.
uint32_t TEX_l_MemoryNeeded(const TEX_tdst_File_Desc_* desc);
// Frees the owned palette colours, the pixels and the second plane.
void TEX_File_FreeDescription(TEX_tdst_File_Desc_* desc);
// Bytes of a TTX pixel block: the base level and mipCount further levels.
uint32_t TEX_ul_File_TtxBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t mipCount);

// Reads a palette file into the entry (its key set). Nonzero on success.
int32_t TEX_File_LoadPalette(TEX_tdst_Palette_* palette, int32_t swapRedBlue);
// The same on bytes in memory.
int32_t TEX_File_LoadPaletteBuffer(TEX_tdst_Palette_* palette, const char* data, uint32_t size,
                                   int32_t swapRedBlue);

// The run-length decoder of TGA pixels: fills outBytes bytes of pixels of
// pixelBytes each from at most inSize input bytes. False when the input
// ends first or a run would pass the output's end.
bool TEX_b_File_TgaUncompress(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outBytes,
                              uint32_t pixelBytes);

// ---- colour conversions ------------------------------------------------------
// A colour is four bytes in memory order. Each writes one colour per index
// (4-bit indices: the high nibble first) and advances *dst and *src; a null
// colour table or a zero count does nothing.
void TEX_Convert_8To32(uint8_t** dst, const uint8_t** src, const uint8_t* colours, uint32_t count);
void TEX_Convert_4To32(uint8_t** dst, const uint8_t** src, const uint8_t* colours, uint32_t count);
// The same with the first and third bytes of each colour swapped.
void TEX_Convert_8To32SwapRB(uint8_t** dst, const uint8_t** src, const uint8_t* colours,
                             uint32_t count);
void TEX_Convert_4To32SwapRB(uint8_t** dst, const uint8_t** src, const uint8_t* colours,
                             uint32_t count);
// Swaps the first and third bytes of count 32-bit pixels in place.
void TEX_Convert_32SwapRB(uint8_t* pixels, uint32_t count);
