// Vertex and index buffers: stream grouping and memory, the fixed-point
// conversions, copying, and the draw-command layout of index buffers.
// Memory goes through the engine's entry points (under the global memory
// lock); MEM2 requests fall back to the default allocator on a host run
// without a MEM2 allocator (the early tests).
#include "render/model/geo_buffers.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/base/mem.h"
#include "render/model/gdi.h"

namespace {

// Any null from the first call leads to the default allocator, and the caller is not told which
// one served it. That works because Clear releases blocks of either origin through the same
// _MEM_Free.
void* AllocMem2(uint32_t size, uint16_t alignment, const char* tag) {
    void* p = _MEM_p_AllocAlign2(size, alignment, tag);
    return p != nullptr ? p : _MEM_p_AllocAlign(size, alignment, tag);
}

// Blocks are asked for at 32-byte alignment whatever the usage. Null comes back when the allocator
// has nothing to give, when frame memory is wanted but no device is current, or when the usage
// value is none of the three.
void* AllocForUsage(GEO_VertexBuffer::UsageType usage, uint32_t size) {
    switch (usage) {
    case GEO_VertexBuffer::Usage_Mem2: return AllocMem2(size, 32, "GEO_VertexBuffer");
    case GEO_VertexBuffer::Usage_Default: return _MEM_p_AllocAlign(size, 32, "GEO_VertexBuffer");
    case GEO_VertexBuffer::Usage_FrameMemory: {
        GDInterface* device = GDInterface::GetCurrent();
        // GetFrameMemory takes the alignment first and the size second, the reverse of the _MEM_
        // calls above.
        return device != nullptr ? device->GetFrameMemory(32, size) : nullptr;
    }
    }
    return nullptr;
}

// Truncation toward zero kept to the low bits, as the console's conversion
// and store do; values out of the 32-bit range saturate first.
int32_t Trunc(float v) {
    // Only NaN differs from itself. It becomes 0 here because converting it to an integer is
    // undefined.
    if (!(v == v)) return 0;
    // As a float this constant is 2147483648, so the test catches everything from 2^31 up. The
    // largest float below that, 2147483520, converts without trouble.
    if (v >= 2147483647.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}
// Rounds to the nearest integer with halves going away from zero (2.5 gives 3, -2.5 gives -3),
// then clamps to the int16 range. The clamp has to come before the cast, since converting an
// out-of-range float is undefined.
int16_t Round16Saturated(float v) {
    if (!(v == v)) return 0;
    const float r = v < 0.0f ? std::ceil(v - 0.5f) : std::floor(v + 0.5f);
    if (r >= 32767.0f) return 32767;
    if (r <= -32768.0f) return -32768;
    return static_cast<int16_t>(r);
}
// Wraps instead of clamping: 130 is stored as -126. The steps through unsigned types are what keep
// just the low bits.
int8_t Low8(float v) { return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(Trunc(v)))); }
// The 16-bit counterpart, wrapping in the same way: 40000 is stored as -25536.
int16_t Low16(float v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(Trunc(v)))); }

// Fixes the order of streams inside an interleaved entry. It must stay in step with the Stream
// enum, because Clear walks the streams in enum order and relies on meeting the first stream of
// each block before the ones interleaved behind it.
constexpr GEO_VertexBuffer::Stream kPlacementOrder[GEO_VertexBuffer::Stream_Count] = {
    GEO_VertexBuffer::Stream_Positions, GEO_VertexBuffer::Stream_Normals, GEO_VertexBuffer::Stream_Colors,
    GEO_VertexBuffer::Stream_ConstColors, GEO_VertexBuffer::Stream_UV0, GEO_VertexBuffer::Stream_UV1};

}  // namespace

// The two compressed modes differ only in the position size; normals and texture coordinates take
// the same bytes in both, and colours are 4 bytes in all modes. The mode is range-checked, but the
// stream is not: it must be below Stream_Count.
uint32_t GEO_ul_StreamEntrySize(GEO_VertexBuffer::Stream stream, GEO_VertexBuffer::CompressionMode mode) {
    if (mode < GEO_VertexBuffer::Compression_None || mode > GEO_VertexBuffer::Compression_8) return 0;
    // Rows: position, normal, colour, constant colour, uv0, uv1; columns by mode.
    static constexpr uint8_t sizes[GEO_VertexBuffer::Stream_Count][3] = {
        {12, 6, 3}, {12, 3, 3}, {4, 4, 4}, {4, 4, 4}, {8, 4, 4}, {8, 4, 4}};
    return sizes[stream][mode];
}

// Writes eight words per round, then the rest singly: for a count of 19, two rounds cover 16 words
// and the tail writes 3. A zero or negative count writes nothing. The destination must be aligned
// for 32-bit words.
void speULongMemSet(void* destination, uint32_t value, int32_t count) {
    auto* words = static_cast<uint32_t*>(destination);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (int k = 0; k < 8; ++k) words[i + k] = value;
    for (; i < count; ++i) words[i] = value;
}

// ---------------------------------------------------------------------------
// Vertex buffer
// ---------------------------------------------------------------------------

GEO_VertexBuffer::~GEO_VertexBuffer() {
    Clear();
    // Comes after Clear, so the streams are already null when the device is told. There may be no
    // current device, for example once it has been torn down.
    if (GDInterface* device = GDInterface::GetCurrent(); device != nullptr) device->OnDestroy(this);
}

// The members hold their default initialisers at this point, so the Clear inside CopyFrom finds
// null streams and frees nothing. If memory runs out the new buffer is simply empty.
GEO_VertexBuffer::GEO_VertexBuffer(const GEO_VertexBuffer& other) { CopyFrom(other, 1, 1, 1, 1, 1); }

GEO_VertexBuffer& GEO_VertexBuffer::operator=(const GEO_VertexBuffer& other) {
    // Self-assignment must be skipped, because CopyFrom starts by clearing this buffer and would
    // lose the very streams it is about to read.
    if (this != &other) CopyFrom(other, 1, 1, 1, 1, 1);
    return *this;
}

// The bits are those of BitOf, which do not follow the enum order: UV0 is stream 4 but bit 0x08.
// Example: positions, normals and UV0 in Compression_16 give 6 + 3 + 4 = 13 bytes.
uint32_t GEO_VertexBuffer::VertexSize(uint32_t bits) const {
    uint32_t size = 0;
    for (int s = 0; s < Stream_Count; ++s)
        if (bits & BitOf(static_cast<Stream>(s))) size += GEO_ul_StreamEntrySize(static_cast<Stream>(s), me_Compression);
    return size;
}

bool GEO_VertexBuffer::Create(UsageType usage, uint32_t positions, uint32_t normals, uint32_t colours, uint32_t uv0,
                              uint32_t uv1, CompressionMode mode) {
    // Passing the position count for the constant colours puts both in the same group, so they
    // share one interleaved block.
    return CreateWithConstColor(usage, positions, normals, colours, positions, uv0, uv1, mode);
}

bool GEO_VertexBuffer::CreateWithoutConstColor(UsageType usage, uint32_t positions, uint32_t normals,
                                               uint32_t colours, uint32_t uv0, uint32_t uv1, CompressionMode mode) {
    return CreateWithConstColor(usage, positions, normals, colours, 0, uv0, uv1, mode);
}

// Streams with equal counts are gathered into groups, and each group gets one zeroed block in
// which its streams are interleaved. Example, uncompressed: 100 positions, normals and constant
// colours with 240 UV0 entries give a block of 100 * 28 bytes (offsets 0, 12 and 24) and a second
// one of 240 * 8 bytes.
bool GEO_VertexBuffer::CreateWithConstColor(UsageType usage, uint32_t positions, uint32_t normals, uint32_t colours,
                                            uint32_t constColours, uint32_t uv0, uint32_t uv1, CompressionMode mode) {
    // Must run before the new usage is stored: Clear looks at me_Usage to decide whether the old
    // streams are to be freed or belong to frame memory.
    Clear();
    me_Usage = usage;
    me_Compression = mode;
    const uint32_t counts[Stream_Count] = {positions, normals, colours, constColours, uv0, uv1};
    std::memcpy(mul_Counts, counts, sizeof counts);

    // A count of 0 marks an unused group. Six groups are enough even when all six streams have
    // different counts.
    struct Group {
        uint32_t bits = 0, count = 0;
    } groups[Stream_Count];
    for (Stream s : kPlacementOrder) {
        if (mul_Counts[s] == 0) continue;
        for (Group& g : groups) {
            // Takes the first group with the same count, or opens the first unused one. Groups
            // fill from the front, so a matching group is met before an unused one.
            if (g.count == 0 || g.count == mul_Counts[s]) {
                g.count = mul_Counts[s];
                g.bits |= BitOf(s);
                break;
            }
        }
    }
    for (const Group& g : groups) {
        if (g.count == 0) continue;
        const uint32_t entry = VertexSize(g.bits);
        // Computed in 64 bits so that a huge count cannot wrap to a small size and pass the limit
        // below.
        const uint64_t bytes = static_cast<uint64_t>(entry) * g.count;
        // An unknown mode makes the entry size 0. A group skipped here keeps its counts but its
        // stream pointers stay null, so HasStream reports false for it. The limit of 255 comes
        // from the strides being stored in one byte.
        if (entry == 0 || entry > 255 || bytes > 0x7FFFFFFFu) continue;
        auto* block = static_cast<uint8_t*>(AllocForUsage(usage, static_cast<uint32_t>(bytes)));
        if (block == nullptr) {
            // Releases the blocks that earlier groups already received, so a failure leaves no
            // half-built buffer.
            Clear();
            return false;
        }
        // Entries that nobody writes read as zero; after CopyFrom this is the state of the
        // constant colours.
        std::memset(block, 0, static_cast<size_t>(bytes));
        uint32_t offset = 0;
        for (Stream s : kPlacementOrder) {
            if ((g.bits & BitOf(s)) == 0) continue;
            mp_Streams[s] = block + offset;
            // Each stream of a group has the whole entry as its stride, not its own size, so
            // StreamEntry steps from vertex to vertex.
            muc_Strides[s] = static_cast<uint8_t>(entry);
            offset += GEO_ul_StreamEntrySize(s, mode);
        }
    }
    return true;
}

// Colours are 4 bytes in every mode, so they survive the change to Compression_None unaltered.
// With equal counts the colours and constant colours share a block with stride 8; otherwise each
// has its own block with stride 4.
void GEO_VertexBuffer::AllocColorConst(uint32_t count) {
    const UsageType usage = me_Usage;
    // A visual's own colours outlive a draw in one constant colour: the
    // next draw that takes them finds them still there.
    std::vector<uint32_t> kept(HasStream(Stream_Colors) ? GetNumColor() : 0);
    // The colours have to be read out before the buffer is re-created, since that clears the
    // streams. If the allocation then fails, the buffer stays empty and the kept colours are
    // dropped.
    for (uint32_t i = 0; i < kept.size(); ++i) kept[i] = GetColorCmpr(i);
    if (!CreateWithConstColor(usage, 0, 0, static_cast<uint32_t>(kept.size()), count, 0, 0, Compression_None)) return;
    for (uint32_t i = 0; i < kept.size(); ++i) SetColor(i, kept[i]);
}

void GEO_VertexBuffer::Clear() {
    // Several stream pointers can lie in one block, and only the pointer at its start may be
    // freed. Example: with stride 28, normals at +12 fall inside the first entry of the block
    // started by the positions and are passed over.
    if (me_Usage != Usage_FrameMemory) {
        // A stream lying inside the first entry of a block that an earlier
        // stream starts (same stride) is interleaved into that block. Only
        // block starts count: an interleaved stream's own first entry runs
        // past its block's end.
        int starts[Stream_Count];
        int startCount = 0;
        for (int s = 0; s < Stream_Count; ++s) {
            if (mp_Streams[s] == nullptr) continue;
            const auto* p = static_cast<const uint8_t*>(mp_Streams[s]);
            bool shared = false;
            for (int i = 0; i < startCount && !shared; ++i) {
                const int b = starts[i];
                const auto* base = static_cast<const uint8_t*>(mp_Streams[b]);
                shared = muc_Strides[b] == muc_Strides[s] && p >= base && p < base + muc_Strides[b];
            }
            if (shared) continue;
            starts[startCount++] = s;
            // The pointers are zeroed only after the loop, because later streams are still
            // compared with the starts freed here.
            _MEM_Free(mp_Streams[s]);
        }
    }
    std::memset(mul_Counts, 0, sizeof mul_Counts);
    std::memset(mp_Streams, 0, sizeof mp_Streams);
    std::memset(muc_Strides, 0, sizeof muc_Strides);
    ml_Locked = 0;
}

// Decodes each entry through the source's mode and stores plain floats. Precision lost in a
// compressed source is not regained: 1.3 held in Compression_16 arrives as 1.30078125.
void GEO_VertexBuffer::CopyFrom(const GEO_VertexBuffer& source, int positions, int normals, int colours, int uv0,
                                int uv1) {
    // A stream that is not flagged, or that the source lacks, gets a count of 0, so it is neither
    // created nor visited by the loops below.
    const auto count = [&](Stream s, int flag) { return flag != 0 && source.HasStream(s) ? source.mul_Counts[s] : 0u; };
    // A copy of a frame-memory buffer goes to the default allocator, so this buffer owns its
    // blocks and does not depend on the device's frame memory.
    if (!Create(source.me_Usage == Usage_FrameMemory ? Usage_Default : source.me_Usage, count(Stream_Positions, positions),
                count(Stream_Normals, normals), count(Stream_Colors, colours), count(Stream_UV0, uv0),
                count(Stream_UV1, uv1), Compression_None))
        return;
    float v[3];
    for (uint32_t i = 0; i < mul_Counts[Stream_Positions]; ++i) source.GetPositionCmpr(i, v), SetPosition(i, v);
    for (uint32_t i = 0; i < mul_Counts[Stream_Normals]; ++i) source.GetNormalCmpr(i, v), SetNormal(i, v);
    for (uint32_t i = 0; i < mul_Counts[Stream_Colors]; ++i) SetColor(i, source.GetColorCmpr(i));
    for (uint32_t i = 0; i < mul_Counts[Stream_UV0]; ++i) source.GetTexCoord0Cmpr(i, v), SetTexCoord0(i, v);
    for (uint32_t i = 0; i < mul_Counts[Stream_UV1]; ++i) source.GetTexCoord1Cmpr(i, v), SetTexCoord1(i, v);
    Unlock();
}

void GEO_VertexBuffer::SetPosition(uint32_t index, const float value[3]) {
    uint8_t* p = StreamEntry(Stream_Positions, index);
    if (me_Compression == Compression_None) {
        std::memcpy(p, value, 12);
    } else if (me_Compression == Compression_16) {
        const int16_t c[3] = {Round16Saturated(value[0] * 512.0f), Round16Saturated(value[1] * 512.0f),
                              Round16Saturated(value[2] * 512.0f)};
        std::memcpy(p, c, 6);
    } else {
        const int8_t c[3] = {Low8(value[0] * 128.0f), Low8(value[1] * 128.0f), Low8(value[2] * 128.0f)};
        std::memcpy(p, c, 3);
    }
}

void GEO_VertexBuffer::SetNormal(uint32_t index, const float value[3]) {
    uint8_t* p = StreamEntry(Stream_Normals, index);
    if (me_Compression == Compression_None) {
        std::memcpy(p, value, 12);
        return;
    }
    // Both compressed modes store three signed bytes and differ only in scale: 0.5 becomes 32 or
    // 64. GetNormalCmpr must pick its factor by the same rule, as the stored bytes do not tell
    // which one was used.
    const float f = me_Compression == Compression_16 ? 64.0f : 128.0f;
    const int8_t c[3] = {Low8(value[0] * f), Low8(value[1] * f), Low8(value[2] * f)};
    std::memcpy(p, c, 3);
}

void GEO_VertexBuffer::SetColor(uint32_t index, uint32_t colour) {
    // Copied bytewise because the entry may be unaligned: in Compression_16 a colour behind a
    // position and a normal starts at offset 9.
    std::memcpy(StreamEntry(Stream_Colors, index), &colour, 4);
}

void GEO_VertexBuffer::SetConstColor(uint32_t index, uint32_t colour) {
    std::memcpy(StreamEntry(Stream_ConstColors, index), &colour, 4);
}

void GEO_VertexBuffer::SetTexCoord0(uint32_t index, const float value[2]) {
    uint8_t* p = StreamEntry(Stream_UV0, index);
    if (me_Compression == Compression_None) {
        std::memcpy(p, value, 8);
        return;
    }
    // Signed with 9 fraction bits, truncated and not rounded: 0.7 * 512 = 358.4 is stored as 358
    // and read back as 0.69921875. Values outside -64 to just under 64 wrap.
    const int16_t c[2] = {Low16(value[0] * 512.0f), Low16(value[1] * 512.0f)};
    std::memcpy(p, c, 4);
}

void GEO_VertexBuffer::SetTexCoord1(uint32_t index, const float value[2]) {
    uint8_t* p = StreamEntry(Stream_UV1, index);
    if (me_Compression == Compression_None) {
        std::memcpy(p, value, 8);
        return;
    }
    // All 16 bits are fraction, so only the part within 0 to just under 1 is kept: 1.25 * 65536 =
    // 81920 leaves 16384, which reads back as 0.25.
    const uint16_t c[2] = {static_cast<uint16_t>(Low16(value[0] * 65536.0f)),
                           static_cast<uint16_t>(Low16(value[1] * 65536.0f))};
    std::memcpy(p, c, 4);
}

void GEO_VertexBuffer::GetPositionCmpr(uint32_t index, float out[3]) const {
    const uint8_t* p = StreamEntry(Stream_Positions, index);
    if (me_Compression == Compression_None) {
        std::memcpy(out, p, 12);
    } else if (me_Compression == Compression_16) {
        int16_t c[3];
        std::memcpy(c, p, 6);
        for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(c[k]) / 512.0f;
    } else {
        int8_t c[3];
        std::memcpy(c, p, 3);
        for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(c[k]) / 128.0f;
    }
}

void GEO_VertexBuffer::GetNormalCmpr(uint32_t index, float out[3]) const {
    const uint8_t* p = StreamEntry(Stream_Normals, index);
    if (me_Compression == Compression_None) {
        std::memcpy(out, p, 12);
        return;
    }
    const float f = me_Compression == Compression_16 ? 64.0f : 128.0f;
    int8_t c[3];
    std::memcpy(c, p, 3);
    for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(c[k]) / f;
}

uint32_t GEO_VertexBuffer::GetColorCmpr(uint32_t index) const {
    uint32_t c;
    std::memcpy(&c, StreamEntry(Stream_Colors, index), 4);
    return c;
}

void GEO_VertexBuffer::GetTexCoord0Cmpr(uint32_t index, float out[2]) const {
    const uint8_t* p = StreamEntry(Stream_UV0, index);
    if (me_Compression == Compression_None) {
        std::memcpy(out, p, 8);
        return;
    }
    int16_t c[2];
    std::memcpy(c, p, 4);
    out[0] = static_cast<float>(c[0]) / 512.0f;
    out[1] = static_cast<float>(c[1]) / 512.0f;
}

void GEO_VertexBuffer::GetTexCoord1Cmpr(uint32_t index, float out[2]) const {
    const uint8_t* p = StreamEntry(Stream_UV1, index);
    if (me_Compression == Compression_None) {
        std::memcpy(out, p, 8);
        return;
    }
    // Must be read as unsigned: 0.75 is stored as 49152, which a signed type would turn into
    // -0.25.
    uint16_t c[2];
    std::memcpy(c, p, 4);
    out[0] = static_cast<float>(c[0]) / 65536.0f;
    out[1] = static_cast<float>(c[1]) / 65536.0f;
}

// ---------------------------------------------------------------------------
// Index buffer
// ---------------------------------------------------------------------------

GEO_IndexBuffer::GEO_IndexBuffer(const GEO_IndexBuffer& other) { CopyFrom(other, 1, 1, 1, 1, 1, 1); }

GEO_IndexBuffer::~GEO_IndexBuffer() {
    Clear();
    if (GDInterface* device = GDInterface::GetCurrent(); device != nullptr) device->OnDestroy(this);
}

void GEO_IndexBuffer::Clear() {
    // mp_Data points behind the command header, so the header size is taken off to get back the
    // address that was allocated. ml_Usage must still describe this allocation, which is why
    // Create clears before it stores the new usage.
    if (mp_Data != nullptr && ml_Usage != Usage_FrameMemory) _MEM_Free(mp_Data - Cul_HeaderBytes);
    mp_Data = nullptr;
    mul_VertexCount = 0;
    mul_AllocatedSize = 0;
}

// Lays out one vertex first, then allocates and writes the command header. Example: wide indices
// with matrix, position, colour and UV0 put the matrix byte at 0, position at 1, colour at 3 and
// UV0 at 5, for a vertex of 7 bytes.
bool GEO_IndexBuffer::Create(UsageType usage, uint32_t count, int wide, uint32_t attributes, int strip) {
    Clear();
    ml_Usage = usage;
    ml_WideIndices = wide != 0 ? 1 : 0;
    ml_Strip = strip != 0 ? 1 : 0;
    uint8_t offset = 0;
    muc_Slots[Slot_Matrix] = Cuc_NoSlot;
    // The matrix index comes first in the vertex and takes one byte even when the other indices
    // are wide.
    if (attributes & Cul_Attr_Matrix) muc_Slots[Slot_Matrix] = offset++;
    const uint8_t width = ml_WideIndices != 0 ? 2 : 1;
    const uint32_t bits[5] = {Cul_Attr_Position, Cul_Attr_Normal, Cul_Attr_Color, Cul_Attr_UV0, Cul_Attr_UV1};
    for (int s = 0; s < 5; ++s) {
        if (attributes & bits[s]) {
            muc_Slots[s] = offset;
            offset = static_cast<uint8_t>(offset + width);
        } else {
            muc_Slots[s] = Cuc_NoSlot;
        }
    }
    muc_VertexSize = offset;
    // The command counts its vertices in 16 bits.
    if (count > 0xFFFF) return false;
    const uint32_t used = Cul_HeaderBytes + count * muc_VertexSize;
    // Rounded up to a multiple of 32, the unit GX reads display lists in: 9 vertices of 7 bytes
    // plus the header are 66 bytes, giving 96.
    const uint32_t size = (used + 31u) & ~31u;
    uint8_t* block = nullptr;
    if (usage == Usage_Mem2) {
        block = static_cast<uint8_t*>(AllocMem2(size, 32, "GEO_IndexBuffer"));
    } else if (GDInterface* device = GDInterface::GetCurrent(); device != nullptr) {
        block = static_cast<uint8_t*>(device->GetFrameMemory(32, size));
    }
    if (block == nullptr) return false;
    // Clears the padding too, which matters because GX reads the whole list and takes a zero byte
    // as a no-op.
    std::memset(block, 0, size);
    block[0] = ml_Strip != 0 ? Cuc_OpStrip : Cuc_OpTriangles;
    // High byte first, as the graphics processor expects: 300 vertices are stored as 0x01, 0x2C.
    block[1] = static_cast<uint8_t>(count >> 8);
    block[2] = static_cast<uint8_t>(count);
    // Set only once the block is complete, so each failure above leaves the buffer in the state
    // Clear gave it.
    mp_Data = block + Cul_HeaderBytes;
    mul_VertexCount = count;
    mul_AllocatedSize = size;
    return true;
}

bool GEO_IndexBuffer::Create(UsageType usage, uint32_t count, const GEO_VertexBuffer& v, int matrixIndex, int strip) {
    using VB = GEO_VertexBuffer;
    // One large stream makes all indices wide, since the width applies to the whole vertex. 254
    // entries still give narrow indices. The constant-colour count is not consulted.
    const bool wide = v.mul_Counts[VB::Stream_Positions] >= 255 || v.mul_Counts[VB::Stream_Normals] >= 255 ||
                      v.mul_Counts[VB::Stream_Colors] >= 255 || v.mul_Counts[VB::Stream_UV0] >= 255 ||
                      v.mul_Counts[VB::Stream_UV1] >= 255;
    uint32_t attributes = Cul_Attr_Color;
    if (v.mul_Counts[VB::Stream_Positions] != 0) attributes |= Cul_Attr_Position;
    if (v.mul_Counts[VB::Stream_Normals] != 0) attributes |= Cul_Attr_Normal;
    if (v.mul_Counts[VB::Stream_UV0] != 0) attributes |= Cul_Attr_UV0;
    if (v.mul_Counts[VB::Stream_UV1] != 0) attributes |= Cul_Attr_UV1;
    if (matrixIndex != 0) attributes |= Cul_Attr_Matrix;
    return Create(usage, count, wide ? 1 : 0, attributes, strip);
}

uint32_t GEO_IndexBuffer::Attributes() const {
    uint32_t a = 0;
    // The shift works because the attribute bits follow the slot order, unlike the stream bits of
    // the vertex buffer.
    for (int s = 0; s < Slot_Count; ++s)
        if (muc_Slots[s] != Cuc_NoSlot) a |= 1u << s;
    return a;
}

// Copies index by index, because leaving out an attribute moves the offsets of those behind it.
// The index width is taken from the source, so the values fit. The opcode is written afresh with
// vertex format 0; SyncVertexFormat has to set the format for the copy.
void GEO_IndexBuffer::CopyFrom(const GEO_IndexBuffer& source, int position, int normal, int colour, int uv0, int uv1,
                               int matrixIndex) {
    const int wanted[Slot_Count] = {position, normal, colour, uv0, uv1, matrixIndex};
    uint32_t attributes = 0;
    for (int s = 0; s < Slot_Count; ++s)
        if (wanted[s] != 0 && source.muc_Slots[s] != Cuc_NoSlot) attributes |= 1u << s;
    if (!Create(static_cast<UsageType>(source.ml_Usage), source.mul_VertexCount, source.ml_WideIndices, attributes,
                source.ml_Strip))
        return;
    for (uint32_t v = 0; v < mul_VertexCount; ++v) {
        for (int s = 0; s < Slot_Count; ++s) {
            if (muc_Slots[s] == Cuc_NoSlot) continue;
            uint32_t index = source.GetIndex(static_cast<Slot>(s), v);
            // Rounds down to a multiple of 3 (11 becomes 9), as a GX position matrix takes three
            // rows and is addressed by its first.
            if (s == Slot_Matrix) index -= index % 3;
            SetIndex(static_cast<Slot>(s), v, index);
        }
    }
}

void GEO_IndexBuffer::SyncVertexFormat(const GEO_VertexBuffer& vertices) {
    ml_Locked = 0;
    if (mp_Data == nullptr) return;
    // The cast to a signed type is needed: negating the unsigned 3 would give 4294967293 instead
    // of -3.
    uint8_t& op = mp_Data[-static_cast<int32_t>(Cul_HeaderBytes)];
    // Starting from the bare opcode makes repeated calls harmless and lets the format go back to
    // 0. With format 4 the results are 0x94 for triangles and 0x9C for a strip.
    const uint8_t base = ml_Strip != 0 ? Cuc_OpStrip : Cuc_OpTriangles;
    if (vertices.me_Compression == GEO_VertexBuffer::Compression_None) op = base;
    else if (vertices.me_Compression == GEO_VertexBuffer::Compression_16) op = base | 4;
}

uint32_t GEO_IndexBuffer::GetNumTriangles() const {
    if (mp_Data == nullptr) return 0;
    // Takes the count from the big-endian header bytes of the command itself, not from
    // mul_VertexCount.
    const uint32_t count = (static_cast<uint32_t>(mp_Data[-2]) << 8) | mp_Data[-1];
    // Ten vertices make 8 triangles as a strip but 3 as a list. The test keeps a strip of 0 or 1
    // vertices from wrapping below zero.
    if (ml_Strip != 0) return count >= 2 ? count - 2 : 0;
    return count / 3;
}

uint32_t GEO_IndexBuffer::GetIndex(Slot slot, uint32_t vertex) const {
    assert(muc_Slots[slot] != Cuc_NoSlot && vertex < mul_VertexCount && "read only a slot the vertices have");
    // With a 7-byte vertex and UV0 at offset 5, the UV0 index of vertex 2 is found at 2 * 7 + 5 =
    // 19.
    const uint8_t* p = mp_Data + static_cast<uintptr_t>(vertex) * muc_VertexSize + muc_Slots[slot];
    if (slot == Slot_Matrix || ml_WideIndices == 0) return p[0];
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

// Mirrors GetIndex. One-byte slots keep only the low 8 bits, so 300 would be stored as 44; the
// width chosen in Create must suit the largest index.
void GEO_IndexBuffer::SetIndex(Slot slot, uint32_t vertex, uint32_t index) {
    assert(muc_Slots[slot] != Cuc_NoSlot && vertex < mul_VertexCount && "write only a slot the vertices have");
    uint8_t* p = mp_Data + static_cast<uintptr_t>(vertex) * muc_VertexSize + muc_Slots[slot];
    if (slot == Slot_Matrix || ml_WideIndices == 0) {
        p[0] = static_cast<uint8_t>(index);
        return;
    }
    p[0] = static_cast<uint8_t>(index >> 8);
    p[1] = static_cast<uint8_t>(index);
}
