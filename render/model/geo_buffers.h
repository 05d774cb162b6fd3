// Vertex and index buffers: the vertex streams of a mesh laid out as the GX
// vertex arrays read them (interleaved, optionally fixed point), and one
// element's triangles as a ready-to-send GX draw command. Meshes, visual
// records (per-object colours), the device and per-frame geometry use them.
// Memory by usage: the second heap (MEM2), the default allocator, or the
// device's frame memory (never freed by the buffer). The host has no data
// cache, so Unlock only clears the lock flag. Not thread-safe; a buffer is
// filled by one thread (the loader or the main thread) before it is drawn.
#pragma once

#include <cstdint>

class GEO_VertexBuffer {
public:
    enum UsageType : int32_t { Usage_Mem2 = 0, Usage_Default = 1, Usage_FrameMemory = 2 };
    enum CompressionMode : int32_t { Compression_None = 0, Compression_16 = 1, Compression_8 = 2 };
    // Streams, in field order.
    enum Stream : int32_t {
        Stream_Positions = 0,
        Stream_Normals,
        Stream_Colors,
        Stream_ConstColors,
        Stream_UV0,
        Stream_UV1,
        Stream_Count
    };
    // Stream bits of VertexSize and the grouping.
    static constexpr uint32_t Cul_Bit_Positions = 0x01;
    static constexpr uint32_t Cul_Bit_Normals = 0x02;
    static constexpr uint32_t Cul_Bit_Colors = 0x04;
    static constexpr uint32_t Cul_Bit_UV0 = 0x08;
    static constexpr uint32_t Cul_Bit_UV1 = 0x10;
    static constexpr uint32_t Cul_Bit_ConstColors = 0x20;
    static constexpr uint32_t BitOf(Stream stream) {
        constexpr uint32_t bits[Stream_Count] = {Cul_Bit_Positions, Cul_Bit_Normals, Cul_Bit_Colors,
                                                 Cul_Bit_ConstColors, Cul_Bit_UV0, Cul_Bit_UV1};
        return bits[stream];
    }

    GEO_VertexBuffer() = default;
    // Clears, then tells the current device.
    ~GEO_VertexBuffer();
    GEO_VertexBuffer(const GEO_VertexBuffer& other);
    // An uncompressed copy of every stream of other (constant colours are
    // made, not copied).
    GEO_VertexBuffer& operator=(const GEO_VertexBuffer& other);

    // With a constant-colour stream of one entry per position. False when
    // memory could not be had (the buffer is then empty).
    bool Create(UsageType usage, uint32_t positions, uint32_t normals, uint32_t colours, uint32_t uv0,
                uint32_t uv1, CompressionMode mode);
    bool CreateWithoutConstColor(UsageType usage, uint32_t positions, uint32_t normals, uint32_t colours,
                                 uint32_t uv0, uint32_t uv1, CompressionMode mode);
    bool CreateWithConstColor(UsageType usage, uint32_t positions, uint32_t normals, uint32_t colours,
                              uint32_t constColours, uint32_t uv0, uint32_t uv1, CompressionMode mode);
    // Re-creates the buffer (same usage, uncompressed) with `count`
    // constant colours, keeping only its colours.
    void AllocColorConst(uint32_t count);
    // Frees the streams (not frame memory) and zeroes counts, pointers and
    // strides.
    void Clear();
    void Lock() { ml_Locked = 1; }
    void Unlock() { ml_Locked = 0; }
    // Sum of the entry sizes of the stream bits in this buffer's mode; 0 for
    // an unknown mode.
    uint32_t VertexSize(uint32_t bits) const;
    // Copies the flagged streams of source as floats (the copy is
    // uncompressed).
    void CopyFrom(const GEO_VertexBuffer& source, int positions, int normals, int colours, int uv0, int uv1);

    // Writers and readers by entry index; compressed modes go through the
    // fixed-point conversions. The caller keeps the index below the count.
    void SetPosition(uint32_t index, const float value[3]);
    void SetNormal(uint32_t index, const float value[3]);
    void SetColor(uint32_t index, uint32_t colour);
    void SetConstColor(uint32_t index, uint32_t colour);
    void SetTexCoord0(uint32_t index, const float value[2]);
    void SetTexCoord1(uint32_t index, const float value[2]);
    void GetPositionCmpr(uint32_t index, float out[3]) const;
    void GetNormalCmpr(uint32_t index, float out[3]) const;
    uint32_t GetColorCmpr(uint32_t index) const;
    void GetTexCoord0Cmpr(uint32_t index, float out[2]) const;
    void GetTexCoord1Cmpr(uint32_t index, float out[2]) const;

    uint32_t GetNumPosition() const { return mul_Counts[Stream_Positions]; }
    uint32_t GetNumNormal() const { return mul_Counts[Stream_Normals]; }
    uint32_t GetNumColor() const { return mul_Counts[Stream_Colors]; }
    uint32_t GetNumTexCoord0() const { return mul_Counts[Stream_UV0]; }
    uint32_t GetNumTexCoord1() const { return mul_Counts[Stream_UV1]; }
    bool HasStream(Stream stream) const { return mp_Streams[stream] != nullptr && mul_Counts[stream] != 0; }
    uint8_t* StreamEntry(Stream stream, uint32_t index) const {
        return static_cast<uint8_t*>(mp_Streams[stream]) + static_cast<uintptr_t>(index) * muc_Strides[stream];
    }

    UsageType me_Usage = Usage_Mem2;
    CompressionMode me_Compression = Compression_None;
    uint32_t mul_Counts[Stream_Count] = {};
    void* mp_Streams[Stream_Count] = {};
    uint8_t muc_Strides[Stream_Count] = {};
    int32_t ml_Locked = 0;
};

// Fills count 32-bit words with value.
void speULongMemSet(void* destination, uint32_t value, int32_t count);

// Entry size of one stream in a compression mode (0 for an unknown mode).
uint32_t GEO_ul_StreamEntrySize(GEO_VertexBuffer::Stream stream, GEO_VertexBuffer::CompressionMode mode);

// Layout of a draw command (the allocation):
//   +0 GX opcode: 0x90 triangles / 0x98 strip, OR the vertex format (0 or 4)
//   +1 u16 vertex count, big-endian
//   +3 the vertices: [matrix byte] position normal colour uv0 uv1 indices,
//      each 1 byte (narrow) or 2 bytes big-endian (wide), present ones only
//   zero bytes up to the allocated size (a multiple of 32)
class GEO_IndexBuffer {
public:
    enum UsageType : int32_t { Usage_Mem2 = 0, Usage_FrameMemory = 1 };
    // Attribute slots, in field order; 255 when the vertex has none.
    enum Slot : int32_t { Slot_Position = 0, Slot_Normal, Slot_Color, Slot_UV0, Slot_UV1, Slot_Matrix, Slot_Count };
    static constexpr uint8_t Cuc_NoSlot = 255;
    static constexpr uint32_t Cul_Attr_Position = 0x01;
    static constexpr uint32_t Cul_Attr_Normal = 0x02;
    static constexpr uint32_t Cul_Attr_Color = 0x04;
    static constexpr uint32_t Cul_Attr_UV0 = 0x08;
    static constexpr uint32_t Cul_Attr_UV1 = 0x10;
    static constexpr uint32_t Cul_Attr_Matrix = 0x20;
    static constexpr uint8_t Cuc_OpTriangles = 0x90;
    static constexpr uint8_t Cuc_OpStrip = 0x98;
    static constexpr uint32_t Cul_HeaderBytes = 3;

    GEO_IndexBuffer() = default;
    GEO_IndexBuffer(const GEO_IndexBuffer& other);
    GEO_IndexBuffer& operator=(const GEO_IndexBuffer&) = delete;
    // Frees the allocation (unless frame memory), then tells the device.
    ~GEO_IndexBuffer();

    // False when memory could not be had or the count does not fit the
    // command's 16-bit vertex count (the buffer is then empty).
    bool Create(UsageType usage, uint32_t count, int wide, uint32_t attributes, int strip);
    // Arguments from a vertex buffer: wide indices when any stream count is
    // 255 or more; colour always; the matrix index when asked.
    bool Create(UsageType usage, uint32_t count, const GEO_VertexBuffer& vertices, int matrixIndex, int strip);
    void CopyFrom(const GEO_IndexBuffer& source, int position, int normal, int colour, int uv0, int uv1,
                  int matrixIndex);
    // As the destructor, without telling the device.
    void Clear();
    // Opcode from the strip flag and the vertex buffer's compression (mode 0:
    // format 0, mode 1: format 4, mode 2 leaves the opcode); clears the lock.
    void SyncVertexFormat(const GEO_VertexBuffer& vertices);
    void Lock() { ml_Locked = 1; }
    void Unlock() { ml_Locked = 0; }
    uint32_t GetNumTriangles() const;
    uint32_t Attributes() const;

    bool HasSlot(Slot slot) const { return muc_Slots[slot] != Cuc_NoSlot; }
    bool HasNormalIndices() const { return HasSlot(Slot_Normal); }
    bool HasColorIndices() const { return HasSlot(Slot_Color); }
    bool HasTexCoord0Indices() const { return HasSlot(Slot_UV0); }
    bool HasTexCoord1Indices() const { return HasSlot(Slot_UV1); }
    // The index in a slot of vertex v (the caller keeps v below the count
    // and the slot present); the matrix slot is one byte.
    uint32_t GetIndex(Slot slot, uint32_t vertex) const;
    void SetIndex(Slot slot, uint32_t vertex, uint32_t index);
    uint32_t GetPositionIndex(uint32_t v) const { return GetIndex(Slot_Position, v); }
    void SetPositionIndex(uint32_t v, uint32_t i) { SetIndex(Slot_Position, v, i); }
    void SetNormalIndex(uint32_t v, uint32_t i) { SetIndex(Slot_Normal, v, i); }
    void SetColorIndex(uint32_t v, uint32_t i) { SetIndex(Slot_Color, v, i); }
    uint32_t GetTexCoord0Index(uint32_t v) const { return GetIndex(Slot_UV0, v); }
    void SetTexCoord0Index(uint32_t v, uint32_t i) { SetIndex(Slot_UV0, v, i); }
    uint32_t GetTexCoord1Index(uint32_t v) const { return GetIndex(Slot_UV1, v); }
    void SetTexCoord1Index(uint32_t v, uint32_t i) { SetIndex(Slot_UV1, v, i); }
    // The whole command (the allocation) and its size.
    const uint8_t* Command() const { return mp_Data != nullptr ? mp_Data - Cul_HeaderBytes : nullptr; }

    int32_t ml_Usage = 0;
    uint8_t* mp_Data = nullptr;
    uint32_t mul_VertexCount = 0;
    uint32_t mul_AllocatedSize = 0;
    uint8_t muc_Slots[Slot_Count] = {Cuc_NoSlot, Cuc_NoSlot, Cuc_NoSlot, Cuc_NoSlot, Cuc_NoSlot, Cuc_NoSlot};
    uint8_t muc_VertexSize = 0;
    int32_t ml_Locked = 0;
    int32_t ml_WideIndices = 0;
    int32_t ml_Strip = 0;
};

// A skinned element's bucket: up to 10 stitches drawn with the hardware's
// 10 position-matrix slots; 0xFFFF ends the slot list early.
constexpr uint32_t GEO_Cul_BucketSlots = 10;
constexpr uint16_t GEO_Cuw_NoStitch = 0xFFFF;
struct GEO_tdst_StitchBucket_ {
    GEO_IndexBuffer o_IndexBuffer;
    uint16_t auw_Stitches[GEO_Cul_BucketSlots] = {GEO_Cuw_NoStitch, GEO_Cuw_NoStitch, GEO_Cuw_NoStitch,
                                                 GEO_Cuw_NoStitch, GEO_Cuw_NoStitch, GEO_Cuw_NoStitch,
                                                 GEO_Cuw_NoStitch, GEO_Cuw_NoStitch, GEO_Cuw_NoStitch,
                                                 GEO_Cuw_NoStitch};
};
