// Reading meshes: the load callback of graphic-resource keys, the mesh
// record in its list form (versions below 15) and buffer form (15 and on,
// with the stitch table and buckets of a skinned mesh from 16), and the file
// forms of vertex and index buffers. Every count is checked against the
// bytes present before anything is allocated for it, and a refused record
// frees what it had built. Runs on the thread that resolves key references;
// the record bound is per thread.
#include <cstring>
#include <new>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/wor.h"
#include "render/model/cam.h"
#include "render/model/geo.h"
#include "render/model/geo_reader.h"

// Turns the bytes of one archive record into a resource. GEO_ul_Load_ObjectCallback reads the
// record, publishes its end for the thread and hands the cursor to the type's loader; for a mesh
// that leads to GEO_p_ReadObject. There a bounded reader walks header words, the list or buffer
// form, closing words and an optional platform block, in that fixed order, and each stage starts
// where the last one left the cursor. An error code travels back up, and the caller's cursor moves
// only when the whole mesh was read.
thread_local uint32_t GDK_g_CurrentGroSize = 0;

namespace {
// Null means that no record is being read on this thread; mesh loading then refuses to start,
// since it would have no bound.
thread_local const char* s_recordEnd = nullptr;
}  // namespace

void GEO_SetRecordEnd(const char* end) { s_recordEnd = end; }
const char* GEO_GetRecordEnd() { return s_recordEnd; }

const char* GEO_LoadErrorText(GEO_eLoad error) {
    switch (error) {
    case GEO_eLoad::Ok: return "ok";
    case GEO_eLoad::Truncated: return "a count or block runs past the end of the record";
    case GEO_eLoad::BadCount: return "a count no buffer can hold";
    case GEO_eLoad::NoMemory: return "out of memory";
    case GEO_eLoad::BadIndexBuffer: return "an index past its vertex stream";
    case GEO_eLoad::BadSkin: return "a skin block that does not fit";
    }
    return "?";
}

// ---------------------------------------------------------------------------
// Vertex and index buffers
// ---------------------------------------------------------------------------

namespace {

using VB = GEO_VertexBuffer;

// Components of one stream entry, each read in the bigfile's byte order.
void ReadEntry(GEO_Reader& r, uint8_t* dst, uint32_t entrySize, uint32_t components) {
    // The width is derived from the entry, so one loop serves plain and compressed streams: 12
    // bytes over 3 components gives 4-byte reads, 6 bytes over 3 gives 2-byte reads. Each
    // component is read separately because byte order applies to a component, not to a whole
    // entry.
    const uint32_t width = entrySize / components;
    for (uint32_t k = 0; k < components; ++k, dst += width) {
        if (width == 4) {
            const uint32_t v = r.U32();
            // Copying through memcpy puts no alignment demand on the destination, which may be any
            // offset inside a packed stream.
            std::memcpy(dst, &v, 4);
        } else if (width == 2) {
            const uint16_t v = r.U16();
            std::memcpy(dst, &v, 2);
        } else {
            *dst = r.U8();
        }
    }
}

}  // namespace

// Reads the header, proves that all five streams are present, creates the buffer and then fills
// stream after stream in file order. The cursor is written back only on success, so a caller that
// gets an error still holds the old position.
GEO_eLoad GEO_VertexBuffer_Load(GEO_VertexBuffer* buffer, char** cursor, const char* end) {
    GEO_Reader r(*cursor, end, false);
    const uint32_t version = r.U32();
    const uint32_t usage = r.U32();
    // The compression word exists from version 2 on; reading it for an older buffer would take the
    // first count for a mode.
    const uint32_t mode = version >= 2 ? r.U32() : 0;
    uint32_t counts[5];
    for (uint32_t& c : counts) c = r.U32();
    if (!r.ok) return GEO_eLoad::Truncated;
    // Both words are cast to enums and used to size streams further down, so values outside the
    // known range have to be refused before that.
    if (usage > VB::Usage_Default || mode > VB::Compression_8) return GEO_eLoad::BadCount;
    const VB::Stream streams[5] = {VB::Stream_Positions, VB::Stream_Normals, VB::Stream_Colors, VB::Stream_UV0,
                                   VB::Stream_UV1};
    const uint32_t components[5] = {3, 3, 1, 2, 2};
    // The sum is 64-bit because a 32-bit count times an entry size can wrap: 0x20000000 entries of
    // 12 bytes would come out as 0x80000000 in 32 bits and pass for less than they need.
    uint64_t bytes = 0;
    for (int s = 0; s < 5; ++s)
        bytes += static_cast<uint64_t>(counts[s]) *
                 GEO_ul_StreamEntrySize(streams[s], static_cast<VB::CompressionMode>(mode));
    if (!r.Has(bytes)) return GEO_eLoad::Truncated;
    if (!buffer->Create(static_cast<VB::UsageType>(usage), counts[0], counts[1], counts[2], counts[3], counts[4],
                        static_cast<VB::CompressionMode>(mode)))
        return GEO_eLoad::NoMemory;
    for (int s = 0; s < 5; ++s) {
        const uint32_t size = GEO_ul_StreamEntrySize(streams[s], static_cast<VB::CompressionMode>(mode));
        for (uint32_t i = 0; i < counts[s]; ++i) ReadEntry(r, buffer->StreamEntry(streams[s], i), size, components[s]);
    }
    buffer->Unlock();
    *cursor = r.cur;
    return GEO_eLoad::Ok;
}

GEO_eLoad GEO_IndexBuffer_Load(GEO_IndexBuffer* buffer, char** cursor, const char* end) {
    GEO_Reader r(*cursor, end, false);
    const uint32_t version = r.U32();
    (void)r.U32();  // usage: a loaded buffer always lives in MEM2
    const uint32_t count = r.U32();
    const uint32_t wide = r.U32();
    // Only six attribute bits are kept: the low five each announce a list of 16-bit indices, and
    // the matrix bit announces a list of single bytes.
    uint32_t attributes = r.U32() & 0x3F;
    const uint32_t strip = version >= 2 ? r.U32() : 0;
    if (!r.ok) return GEO_eLoad::Truncated;
    // Before version 3 the matrix bit does not count, so it is cleared ahead of the size sum and
    // of Create; otherwise count bytes would be expected that such a record is not read as having.
    if (version < 3) attributes &= ~GEO_IndexBuffer::Cul_Attr_Matrix;
    if (count > 0xFFFF) return GEO_eLoad::BadCount;
    uint32_t present = 0;
    for (int s = 0; s < 5; ++s) present += (attributes >> s) & 1u;
    // With 300 vertices, two index lists and the matrix list this gives 300 * 2 * 2 + 300 = 1500
    // bytes.
    const uint64_t bytes = static_cast<uint64_t>(count) * present * 2 +
                           ((attributes & GEO_IndexBuffer::Cul_Attr_Matrix) ? count : 0u);
    if (!r.Has(bytes)) return GEO_eLoad::Truncated;
    if (!buffer->Create(GEO_IndexBuffer::Usage_Mem2, count, wide != 0, attributes, strip != 0))
        return GEO_eLoad::NoMemory;
    // The lists lie one after another, not interleaved by vertex, and a slot that is absent takes
    // no bytes in the file.
    for (int s = 0; s < 5; ++s) {
        if (!buffer->HasSlot(static_cast<GEO_IndexBuffer::Slot>(s))) continue;
        for (uint32_t v = 0; v < count; ++v) buffer->SetIndex(static_cast<GEO_IndexBuffer::Slot>(s), v, r.U16());
    }
    if (buffer->HasSlot(GEO_IndexBuffer::Slot_Matrix)) {
        for (uint32_t v = 0; v < count; ++v) {
            // So 27 is accepted as slot 9, 28 is refused as no multiple of 3, and 30 is refused
            // because it would be slot 10. The buffer is cleared before the error goes back.
            const uint8_t slot = r.U8();
            // A matrix slot is 0 to 9, stored times 3.
            if (slot % 3 != 0 || slot / 3 >= GEO_Cul_BucketSlots) {
                buffer->Clear();
                return GEO_eLoad::BadIndexBuffer;
            }
            buffer->SetIndex(GEO_IndexBuffer::Slot_Matrix, v, slot);
        }
    }
    buffer->Unlock();
    *cursor = r.cur;
    return GEO_eLoad::Ok;
}

namespace {

// Every index of a loaded buffer must name an entry of the stream it reads.
bool IndicesFit(const GEO_IndexBuffer& ib, const GEO_VertexBuffer& vb) {
    // The two colour streams share one index, so the smaller non-empty one sets the limit: 40
    // colours with 1 constant colour leave only index 0 valid. With neither stream present the
    // limit stays at its maximum and no 16-bit colour index is refused.
    uint32_t colourLimit = 0xFFFFFFFFu;
    if (vb.mul_Counts[VB::Stream_Colors] != 0) colourLimit = vb.mul_Counts[VB::Stream_Colors];
    if (vb.mul_Counts[VB::Stream_ConstColors] != 0 && vb.mul_Counts[VB::Stream_ConstColors] < colourLimit)
        colourLimit = vb.mul_Counts[VB::Stream_ConstColors];
    const uint32_t limits[5] = {vb.mul_Counts[VB::Stream_Positions], vb.mul_Counts[VB::Stream_Normals], colourLimit,
                                vb.mul_Counts[VB::Stream_UV0], vb.mul_Counts[VB::Stream_UV1]};
    for (int s = 0; s < 5; ++s) {
        const auto slot = static_cast<GEO_IndexBuffer::Slot>(s);
        // A slot the buffer lacks is skipped. A slot that is present over an empty stream has
        // limit 0, so its first index fails the test.
        if (!ib.HasSlot(slot)) continue;
        for (uint32_t v = 0; v < ib.mul_VertexCount; ++v)
            if (ib.GetIndex(slot, v) >= limits[s]) return false;
    }
    return true;
}

GEO_eLoad LoadElementIndexBuffer(GEO_IndexBuffer* ib, GEO_Reader& r, const GEO_VertexBuffer& vb) {
    // The nested load works directly on this reader's cursor, so after success the next read
    // continues behind the index buffer.
    const GEO_eLoad result = GEO_IndexBuffer_Load(ib, &r.cur, r.end);
    if (result != GEO_eLoad::Ok) return result;
    ib->SyncVertexFormat(vb);
    return IndicesFit(*ib, vb) ? GEO_eLoad::Ok : GEO_eLoad::BadIndexBuffer;
}

// ---------------------------------------------------------------------------
// The list form
// ---------------------------------------------------------------------------

GEO_eLoad ReadListForm(GEO_tdst_Object_* mesh, GEO_Reader& r, uint32_t version) {
    // List form: counts, an optional skin block, the vertex arrays, all element headers, then all
    // triangle lists. The counts are read signed and tested together for negatives, before any of
    // them is widened to an unsigned size.
    const int32_t points = r.S32();
    const uint32_t colours = r.U32();
    const uint32_t hasColours = version >= 3 ? r.U32() : 0;
    const int32_t uvs = r.S32();
    const int32_t elements = r.S32();
    int32_t records = 0, secondUvs = 0;
    if (version >= 14) {
        records = r.S32();
        secondUvs = r.S32();
    }
    r.SkipNb(1);
    const uint32_t marker = r.U32();
    if (!r.ok) return GEO_eLoad::Truncated;
    if (points < 0 || uvs < 0 || elements < 0 || records < 0 || secondUvs < 0) return GEO_eLoad::BadCount;
    if (marker == GEO_Cul_SkinMarker) {
        // The skin loader returns the bytes it consumed, or a negative value on failure. It has to
        // run before the vertex buffer is created, because the buffer's usage below depends on
        // whether the mesh is skinned.
        const int32_t used = GEO_SKN_Load(r.cur, r.end, mesh, r.binary);
        if (used < 0) return GEO_eLoad::BadSkin;
        r.cur += used;
    }
    const uint32_t hasNormals = r.U32();
    if (!r.ok) return GEO_eLoad::Truncated;

    const auto p = static_cast<uint64_t>(points);
    // Colours are counted up to the number of points: 150 colours on 100 points are treated as
    // 100, both in the size sum and in the reading.
    const uint64_t shownColours = colours < p ? colours : p;
    uint64_t bytes = p * 12 + (hasNormals != 0 ? p * 12 : 0) + static_cast<uint64_t>(uvs) * 8 +
                     static_cast<uint64_t>(records) * 16 + static_cast<uint64_t>(secondUvs) * 8;
    // When the colour flag is off, a non-binary record still holds the colour words, and they are
    // skipped later; a binary one has none. This condition must match the two branches that read
    // or skip them.
    if (hasColours != 0 || (colours != 0 && !r.binary)) bytes += shownColours * 4;
    if (!r.Has(bytes)) return GEO_eLoad::Truncated;
    // Each element needs at least its two counts.
    if (!r.Has(static_cast<uint64_t>(elements) * 8)) return GEO_eLoad::Truncated;

    const auto usage = GEO_SKN_IsSkinned(mesh) ? VB::Usage_Default : VB::Usage_Mem2;
    GEO_VertexBuffer& vb = mesh->o_VertexBuffer;
    // Colours past the points are never drawn: the stream holds the ones read.
    const auto colourCount = static_cast<uint32_t>(shownColours);
    if (!vb.Create(usage, static_cast<uint32_t>(points), hasNormals != 0 ? static_cast<uint32_t>(points) : 0, colourCount,
                   static_cast<uint32_t>(uvs), static_cast<uint32_t>(secondUvs), VB::Compression_None))
        return GEO_eLoad::NoMemory;
    vb.Lock();
    float v[3];
    for (int32_t i = 0; i < points; ++i) {
        for (float& c : v) c = r.F32();
        vb.SetPosition(static_cast<uint32_t>(i), v);
    }
    if (hasNormals != 0) {
        for (int32_t i = 0; i < points; ++i) {
            for (float& c : v) c = r.F32();
            vb.SetNormal(static_cast<uint32_t>(i), v);
        }
    }
    if (hasColours != 0) {
        for (uint64_t i = 0; i < shownColours; ++i) vb.SetColor(static_cast<uint32_t>(i), r.U32());
    } else if (colours != 0) {
        r.SkipNb(static_cast<uint32_t>(shownColours));
    }
    for (int32_t i = 0; i < uvs; ++i) {
        v[0] = r.F32();
        v[1] = r.F32();
        vb.SetTexCoord0(static_cast<uint32_t>(i), v);
    }
    // These 16-byte records are not kept, but they sit between the two UV arrays, so the cursor
    // must pass them to reach the second set.
    r.Skip(static_cast<uint64_t>(records) * 16);
    for (int32_t i = 0; i < secondUvs; ++i) {
        v[0] = r.F32();
        v[1] = r.F32();
        vb.SetTexCoord1(static_cast<uint32_t>(i), v);
    }
    vb.Unlock();

    // GEO_AllocContent receives no element count, only the mesh, so the field must be set before
    // the call.
    mesh->l_NbElements = elements;
    GEO_AllocContent(mesh, hasNormals != 0);
    if (elements != 0 && mesh->dst_Element == nullptr) return GEO_eLoad::NoMemory;
    // The first pass reads every element's header and creates its index buffer. The triangle lists
    // follow only after the last header, which is why a second loop fills the buffers.
    for (int32_t e = 0; e < elements; ++e) {
        GEO_tdst_ElementIndexedTriangles_& el = mesh->dst_Element[e];
        const int32_t triangles = r.S32();
        el.l_MaterialId = static_cast<int16_t>(r.S32());
        r.SkipNb(6);
        if (!r.ok) return GEO_eLoad::Truncated;
        // Three indices per triangle must fit a 16-bit count: 21845 triangles give 65535 and pass,
        // 21846 are refused.
        if (triangles < 0 || static_cast<uint64_t>(triangles) * 3 > 0xFFFF) return GEO_eLoad::BadCount;
        if (!el.o_IndexBuffer.Create(GEO_IndexBuffer::Usage_Mem2, static_cast<uint32_t>(triangles) * 3, vb, 0, 0))
            return GEO_eLoad::NoMemory;
        GEO_AllocElementContent(&el);
    }
    // A triangle is six 16-bit indices and one word, 16 bytes; a non-binary record adds a word,
    // and version 14 adds 12 bytes for the second UV set. The size thus runs from 16 to 32 bytes
    // and must stay in step with the reads in the loop below.
    const uint32_t triangleBytes = 12 + 4 + (r.binary ? 0 : 4) + (version >= 14 ? 12 : 0);
    // An index past its stream is pulled back to the last entry, where the buffer form would
    // refuse the mesh: with 10 entries, 12 becomes 9. With a count of 0 the index passes through
    // unchanged, so callers test for the slot first where it may be missing.
    const auto clampTo = [](uint32_t index, uint32_t count) { return count != 0 && index >= count ? count - 1 : index; };
    for (int32_t e = 0; e < elements; ++e) {
        GEO_IndexBuffer& ib = mesh->dst_Element[e].o_IndexBuffer;
        const uint32_t triangles = ib.mul_VertexCount / 3;
        if (!r.Has(static_cast<uint64_t>(triangles) * triangleBytes)) return GEO_eLoad::Truncated;
        ib.Lock();
        for (uint32_t t = 0; t < triangles; ++t) {
            // The file gives a triangle corner one vertex index and its UV indices. The vertex
            // index serves position, normal and colour alike.
            uint16_t vertex[3], uv[3], uv1[3] = {0, 0, 0};
            for (uint16_t& x : vertex) x = r.U16();
            for (uint16_t& x : uv) x = r.U16();
            (void)r.U32();
            r.SkipNb(1);
            if (version >= 14) {
                r.Skip(6);
                for (uint16_t& x : uv1) x = r.U16();
            }
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t n = 3 * t + k;
                const uint32_t position = clampTo(vertex[k], static_cast<uint32_t>(points));
                // A mesh without points has no position slot to write.
                if (ib.HasSlot(GEO_IndexBuffer::Slot_Position)) ib.SetPositionIndex(n, position);
                if (ib.HasNormalIndices()) ib.SetNormalIndex(n, position);
                // A short colour array is read no further than its last colour.
                ib.SetColorIndex(n, clampTo(position, colourCount));
                if (ib.HasTexCoord0Indices()) ib.SetTexCoord0Index(n, clampTo(uv[k], static_cast<uint32_t>(uvs)));
                // The slot can exist below version 14 as well; there the file has no second UV
                // index and 0 is written.
                if (ib.HasTexCoord1Indices())
                    ib.SetTexCoord1Index(n, version >= 14 ? clampTo(uv1[k], static_cast<uint32_t>(secondUvs)) : 0);
            }
        }
        ib.Unlock();
    }
    return r.ok ? GEO_eLoad::Ok : GEO_eLoad::Truncated;
}

// ---------------------------------------------------------------------------
// The buffer form
// ---------------------------------------------------------------------------

GEO_eLoad ReadBufferForm(GEO_tdst_Object_* mesh, GEO_Reader& r, uint32_t version) {
    // Buffer form: the streams come ready to use, followed by an optional skin block, one index
    // buffer per element and, for skinned meshes of later versions, stitches and buckets. The
    // vertex buffer must be complete first, as the index buffers are tested against its counts.
    GEO_eLoad result = GEO_VertexBuffer_Load(&mesh->o_VertexBuffer, &r.cur, r.end);
    if (result != GEO_eLoad::Ok) return result;
    const GEO_VertexBuffer& vb = mesh->o_VertexBuffer;
    const int32_t elements = r.S32();
    const uint32_t marker = r.U32();
    if (!r.ok) return GEO_eLoad::Truncated;
    if (elements < 0) return GEO_eLoad::BadCount;
    if (marker == GEO_Cul_SkinMarker) {
        const int32_t used = GEO_SKN_Load(r.cur, r.end, mesh, r.binary);
        if (used < 0) return GEO_eLoad::BadSkin;
        r.cur += used;
    }
    // An element is at least its material and an index-buffer header.
    if (!r.Has(static_cast<uint64_t>(elements) * 24)) return GEO_eLoad::Truncated;
    mesh->l_NbElements = elements;
    GEO_AllocContent(mesh, false);
    if (elements != 0 && mesh->dst_Element == nullptr) return GEO_eLoad::NoMemory;
    for (int32_t e = 0; e < elements; ++e) {
        GEO_tdst_ElementIndexedTriangles_& el = mesh->dst_Element[e];
        el.l_MaterialId = static_cast<int16_t>(r.S32());
        if (!r.ok) return GEO_eLoad::Truncated;
        result = LoadElementIndexBuffer(&el.o_IndexBuffer, r, vb);
        if (result != GEO_eLoad::Ok) return result;
    }
    // The skin record exists only if the skin block above was read. Without it there is nowhere to
    // hang stitches, and reading goes straight on to the closing words.
    GEO_tdst_ObjectPonderation_* skin = mesh->p_SKN_Objectponderation;
    if (version < GEO_Cul_FirstStitchVersion || skin == nullptr) return GEO_eLoad::Ok;

    const uint32_t stitches = r.U16();
    // One stitch is three pairs of a 32-bit word and a float, 24 bytes.
    if (!r.Has(static_cast<uint64_t>(stitches) * 24)) return GEO_eLoad::Truncated;
    // The device holds 512 stitch matrices: the rest are read past.
    const uint32_t kept = stitches < GEO_Cuw_MaxStitches ? stitches : GEO_Cuw_MaxStitches;
    if (kept != 0) {
        skin->pst_Stitches = static_cast<GEO_tdst_Stitch_*>(
            _MEM_p_AllocAlign(kept * static_cast<uint32_t>(sizeof(GEO_tdst_Stitch_)), 16, "GEO_Stitches"));
        if (skin->pst_Stitches == nullptr) return GEO_eLoad::NoMemory;
        // The count is set only once the array exists, so a failed allocation leaves no count
        // without its array.
        skin->uw_NbStitches = static_cast<uint16_t>(kept);
    }
    // The loop runs over all stitches in the file, not just those kept: with 600 present, 512 are
    // stored and 88 are read and dropped, which leaves the cursor on the first element's bucket
    // count.
    for (uint32_t s = 0; s < stitches; ++s) {
        GEO_tdst_Stitch_ stitch;
        for (int k = 0; k < 3; ++k) {
            stitch.aul_List[k] = r.U32();
            stitch.af_Weight[k] = r.F32();
        }
        if (s < kept) skin->pst_Stitches[s] = stitch;
    }
    for (int32_t e = 0; e < elements; ++e) {
        GEO_tdst_ElementIndexedTriangles_& el = mesh->dst_Element[e];
        const uint8_t buckets = r.U8();
        if (!r.Has(static_cast<uint64_t>(buckets) * 44)) return GEO_eLoad::Truncated;
        if (buckets == 0) continue;
        el.pst_StitchBuckets = new (std::nothrow) GEO_tdst_StitchBucket_[buckets];
        if (el.pst_StitchBuckets == nullptr) return GEO_eLoad::NoMemory;
        // Stored before the buckets are filled, so an error half way leaves an element whose count
        // matches its allocated array when the mesh is discarded.
        el.uc_NbStitchBuckets = buckets;
        for (uint32_t b = 0; b < buckets; ++b) {
            GEO_tdst_StitchBucket_& bucket = el.pst_StitchBuckets[b];
            for (uint16_t& slot : bucket.auw_Stitches) {
                // With 600 stitches in the file, slot 511 is accepted and 512 is refused, because
                // it names a stitch that was dropped.
                slot = r.U16();
                // A slot names one of the stitches kept, or ends the list.
                if (slot != GEO_Cuw_NoStitch && slot >= kept) return GEO_eLoad::BadSkin;
            }
            result = LoadElementIndexBuffer(&bucket.o_IndexBuffer, r, vb);
            if (result != GEO_eLoad::Ok) return result;
        }
    }
    return r.ok ? GEO_eLoad::Ok : GEO_eLoad::Truncated;
}

// Strip lists and the second counted block: read past.
GEO_eLoad ReadClosingWords(GEO_tdst_Object_* mesh, GEO_Reader& r, uint32_t version, uint32_t* companionKey) {
    // Nothing here is kept except the companion key, yet each block must be walked to its exact
    // end, because the platform block may follow directly.
    const uint32_t stripFlag = r.U32();
    if (stripFlag & 1u) {
        for (int32_t e = 0; e < mesh->l_NbElements && r.ok; ++e) {
            (void)r.U32();
            const uint32_t strips = r.U32();
            if (!r.Has(static_cast<uint64_t>(strips) * 4)) return GEO_eLoad::Truncated;
            for (uint32_t s = 0; s < strips && r.ok; ++s) {
                // The top bit is not part of the count and is masked off before the size is
                // computed.
                const uint32_t pairs = r.U32() & 0x7FFFFFFFu;
                r.Skip(static_cast<uint64_t>(pairs) * 4);
            }
        }
    }
    const int32_t count = r.S32();
    // If the read itself failed, the value means nothing, so truncation is reported in preference
    // to a bad count.
    if (count < 0) return r.ok ? GEO_eLoad::BadCount : GEO_eLoad::Truncated;
    if (count != 0) {
        (void)r.U32();
        // An entry takes at least 16 bytes, 12 skipped ones and its own count; the lists that
        // follow the counts are bounded one by one as they are skipped.
        if (!r.Has(static_cast<uint64_t>(count) * 16)) return GEO_eLoad::Truncated;
        for (int32_t m = 0; m < count && r.ok; ++m) {
            r.Skip(12);
            const int32_t n = r.S32();
            if (n < 0) return r.ok ? GEO_eLoad::BadCount : GEO_eLoad::Truncated;
            r.Skip(static_cast<uint64_t>(n) * 4);
        }
    }
    if (version >= 7) r.SkipNb(4);
    *companionKey = GEO_Cul_NoKey;
    // A binary record from version 13 on stores no key, so 0 is reported instead of the no-key
    // value. GEO_LoadGCGeoObject uses that difference to decide whether one more word follows its
    // block.
    if (version >= 13) {
        *companionKey = 0;
        if (!r.binary) {
            (void)r.U32();
            *companionKey = r.U32();
            (void)r.U32();
        }
    }
    return r.ok ? GEO_eLoad::Ok : GEO_eLoad::Truncated;
}

// The mesh memory goes back through _MEM_Free, which runs no destructor, so the vertex buffer is
// destroyed by hand, after the content and before the block itself.
void Discard(GEO_tdst_Object_* mesh) {
    mesh->st_Id.ul_NbReferences = 0;
    GEO_FreeContent(mesh);
    mesh->o_VertexBuffer.~GEO_VertexBuffer();
    _MEM_Free(mesh);
}

}  // namespace

// Runs the stages on one local reader, each only if the previous one succeeded. Any failure ends
// in Discard and a null result, with the cursor and the companion key output left untouched. Both
// output pointers may be null.
GEO_tdst_Object_* GEO_p_ReadObject(char** cursor, const char* end, uint32_t version, bool binary, GEO_eLoad* error,
                                   uint32_t* companionKeyOut) {
    GEO_eLoad dummy;
    GEO_eLoad& result = error != nullptr ? *error : dummy;
    GEO_Reader r(*cursor, end, binary);
    GEO_tdst_Object_* mesh = GEO_pst_Create(0, 0, 0, 0, 0, 0, 1);
    if (mesh == nullptr) {
        result = GEO_eLoad::NoMemory;
        return nullptr;
    }
    uint32_t loadFlags = 0;
    if (version >= 4) mesh->ul_Flags = GEO_ApplyOverrides(r.U32());
    if (version == 6) {
        r.SkipNb(5);
        (void)r.U32();
    }
    // Below version 7 the word is absent and the flags stay 0, so such a mesh is not read as
    // having a platform block.
    if (version >= 7) loadFlags = r.U32();
    result = r.ok ? GEO_eLoad::Ok : GEO_eLoad::Truncated;
    if (result == GEO_eLoad::Ok)
        result = version < GEO_Cul_FirstBufferVersion ? ReadListForm(mesh, r, version) : ReadBufferForm(mesh, r, version);
    uint32_t companionKey = GEO_Cul_NoKey;
    if (result == GEO_eLoad::Ok) result = ReadClosingWords(mesh, r, version, &companionKey);
    if (result == GEO_eLoad::Ok && (loadFlags & GEO_Cul_LoadFlag_PlatformBlock) != 0)
        result = GEO_LoadGCGeoObject(mesh, &r.cur, r.end, companionKey, true, binary);
    if (result != GEO_eLoad::Ok) {
        Discard(mesh);
        return nullptr;
    }
    if (companionKeyOut != nullptr) *companionKeyOut = companionKey;
    *cursor = r.cur;
    return mesh;
}

GRO_tdst_Struct_* GEO_p_CreateFromBuffer(GRO_tdst_Struct_*, char** cursor, WOR_tdst_World_*, uint32_t version) {
    const char* end = GEO_GetRecordEnd();
    // Without a published end, or with a cursor already behind it, nothing can be bounded and the
    // mesh is refused before any read.
    if (end == nullptr || *cursor > end) return nullptr;
    GEO_eLoad error = GEO_eLoad::Ok;
    char* start = *cursor;
    GEO_tdst_Object_* mesh = GEO_p_ReadObject(cursor, end, version, LOA_IsBinaryData(), &error);
    if (mesh == nullptr) {
        LOG_Msg(0, 2, "GEO: mesh %x refused: %s (version %u, %u bytes)\n", LOA_ul_GetCurrentKey(),
                GEO_LoadErrorText(error), version, static_cast<uint32_t>(end - start));
        return nullptr;
    }
    return &mesh->st_Id;
}

// Returns the resource's address, or 0 when the data is missing, too short, of a type without a
// loader, or refused by that loader.
uintptr_t GEO_ul_Load_ObjectCallback(uint32_t key) {
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    uint32_t length = 0;
    char* data = archive != nullptr ? archive->ReadFileTmp(key, &length, 1, 0) : nullptr;
    GDK_g_CurrentGroSize = length;
    if (data == nullptr || length < static_cast<uint32_t>(GRO_Cl_FileHeaderSize)) return 0;
    GRO_tdst_Struct_ header;
    uint32_t version = 0;
    char* cursor = data + GRO_l_Struct_Load(&header, data, &version);
    const uint32_t type = GRO_ul_Struct_GetType(&header);
    // The camera's record has a fixed size and is read without a bound.
    if (type == GRO_Cul_Camera && length < GRO_Cl_FileHeaderSize + CAM_Cul_CameraRecordSize) return 0;
    if (header.i->CreateFromBuffer == nullptr) return 0;
    // The previous end is put back after the call, so a load that runs inside another one on the
    // same thread does not leave the outer record with the wrong bound.
    const char* previous = GEO_GetRecordEnd();
    GEO_SetRecordEnd(data + length);
    GRO_tdst_Struct_* resource = header.i->CreateFromBuffer(&header, &cursor, WOR_gpst_WorldToLoadIn, version);
    GEO_SetRecordEnd(previous);
    return reinterpret_cast<uintptr_t>(resource);
}
