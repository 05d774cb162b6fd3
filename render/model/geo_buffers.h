// Vertex and index buffers as the framework and the device see them: their
// fields, so that visual records and the device can embed them. Loading,
// compression, copying and locking are not built yet: the methods below keep
// their signatures with empty bodies (geo_buffers.cpp).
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

    GEO_VertexBuffer() = default;
    ~GEO_VertexBuffer();
    GEO_VertexBuffer(const GEO_VertexBuffer&) = delete;
    GEO_VertexBuffer& operator=(const GEO_VertexBuffer& other);

    // Not built yet.
    void Clear();
    void AllocColorConst();
    void* Lock();
    void Unlock();

    bool HasStream(Stream stream) const { return mp_Streams[stream] != nullptr && mul_Counts[stream] != 0; }

    UsageType me_Usage = Usage_Mem2;
    CompressionMode me_Compression = Compression_None;
    uint32_t mul_Counts[Stream_Count] = {};
    void* mp_Streams[Stream_Count] = {};
    uint8_t muc_Strides[Stream_Count] = {};
    int32_t ml_Locked = 0;
};

class GEO_IndexBuffer {
public:
    // Attribute slots, in field order; 255 when the vertex has none.
    enum Slot : int32_t { Slot_Position = 0, Slot_Normal, Slot_Color, Slot_UV0, Slot_UV1, Slot_Matrix, Slot_Count };
    static constexpr uint8_t Cuc_NoSlot = 255;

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

// A skinned element's bucket of stitches; the device reads its index buffer.
struct GEO_tdst_StitchBucket_ {
    GEO_IndexBuffer* pst_IndexBuffer;
};
