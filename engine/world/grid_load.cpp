// Load callbacks of grid group files, grid files and compressed grid data.
// They run on the loading thread inside LOA_Resolve. A grid file is checked
// whole before anything is allocated or any reference filed, so a refused
// file leaves nothing behind.
#include <cstring>
#include <vector>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/grid.h"
#include "engine/world/grid_local.h"
#include "engine/world/object/obj_reader.h"
#include "engine/world/part_load.h"

// Turns grid group files, grid files and compressed grid data into records in memory. Each
// callback returns an address, or 0 on failure, and files references naming the callback for the
// next level down: a group leads to its grids, a grid to its compressed data. Holder counts tie
// the levels together: the Add...User functions raise them as references are met, and the release
// functions lower them until the last holder frees the memory. Compressed data leaves here with
// big-endian block lengths and long runs, the form that the block decoder reads.
int32_t GRID_gi_Current = 0;

namespace {

constexpr char kGridExtension[4] = {'.', 'g', 'r', 'i'};
constexpr uint32_t kGroupEntryBytes = 8;
// A working buffer larger than this is refused as malformed.
constexpr uint64_t kMaxBufferCells = 64ull << 20;

// Counts the grid's users of its compressed data, loaded now or earlier.
void AddCompressedUser(uintptr_t address) {
    if (address != 0) GRID_CompressedHeader(reinterpret_cast<uint8_t*>(address))->l_Users++;
}

// One more group holds the grid, loaded now or earlier.
void AddGridUser(uintptr_t address) {
    // Each count added here is taken back by a GRID_Del call with destroy set.
    if (address != 0) reinterpret_cast<GRID_tdst_World_*>(address)->l_Users++;
}

}  // namespace

// The matching release is GRI_DestroyAllGrids, which lets one holder go per call.
void GRID_AddGroupUser(uintptr_t address) {
    if (address != 0) reinterpret_cast<GRID_tdst_AllGrids_*>(address)->l_Users++;
}

// ---------------------------------------------------------------------------
// Grid group
// ---------------------------------------------------------------------------

uintptr_t GRID_ul_GridGroupCallback(uint32_t key) {
    uint32_t length = 0;
    const char* data = WOR_pc_ReadPartFile(key, &length);
    if (data == nullptr) return 0;
    auto* all = static_cast<GRID_tdst_AllGrids_*>(WOR_p_AllocZeroPart(sizeof(GRID_tdst_AllGrids_), "GRID::AllGrids"));
    if (all == nullptr) return 0;
    // Bytes after the last whole entry are ignored: a file of 20 bytes gives 2 entries. One
    // shorter than 8 bytes gives a record with a null array, which is a valid empty group.
    const uint32_t entries = length / kGroupEntryBytes;
    if (entries == 0) return reinterpret_cast<uintptr_t>(all);
    all->dpst_Grid = static_cast<GRID_tdst_World_**>(
        WOR_p_AllocZeroPart(uint64_t{entries} * sizeof(GRID_tdst_World_*), "GRID::AllGrids"));
    if (all->dpst_Grid == nullptr) {
        LOG_Msg(0, 2, "GRID: no memory for the %u entries of grid group %08x\n", entries, key);
        // The record is still returned, with a null array and a count of 0, which GRID_AddAll and
        // GRI_DestroyAllGrids both accept.
        return reinterpret_cast<uintptr_t>(all);
    }
    // Entries that are not grid files take key 0, which files nothing.
    std::vector<uint32_t> keys(entries, 0);
    OBJ_cl_Reader r(data, entries * kGroupEntryBytes);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t fileKey = r.U32();
        // The extension's characters in file order, whatever the byte order.
        if (std::memcmp(r.Cursor(), kGridExtension, 4) == 0) keys[i] = fileKey;
        // The comparison above reads at the cursor without moving it, so the extension has to be
        // stepped over to reach the next key.
        r.Skip(4);
    }
    // The array has room for every entry, but the count kept is the one returned here. That count
    // bounds the loops in GRID_AddAll and GRI_DestroyAllGrids.
    all->l_NbGrids = static_cast<int32_t>(WOR_ul_FileRefsToDistinctKeys(
        keys.data(), entries, reinterpret_cast<void**>(all->dpst_Grid), &GRID_ul_CallbackWorldGrid, &AddGridUser));
    if (all->l_NbGrids == 0) {
        _MEM_Free(all->dpst_Grid);
        all->dpst_Grid = nullptr;
    }
    return reinterpret_cast<uintptr_t>(all);
}

// ---------------------------------------------------------------------------
// Grid file
// ---------------------------------------------------------------------------

uintptr_t GRID_ul_CallbackWorldGrid(uint32_t key) {
    GRID_gi_Current = 0;
    uint32_t length = 0;
    const char* data = WOR_pc_ReadPartFile(key, &length);
    if (data == nullptr) return 0;

    OBJ_cl_Reader r(data, length);
    r.Skip(8, OBJ_C_TextOnly);
    const uint32_t compressedKey = r.U32();
    r.Skip(8, OBJ_C_TextOnly);
    // The header is read into a local record, so the refusals below can return without freeing
    // anything.
    GRID_tdst_World_ head{};
    head.f_A = r.F32();
    head.f_B = r.F32();
    head.f_C = r.F32();
    head.f_D = r.F32();
    head.f_E = r.F32();
    head.w_Width = static_cast<int16_t>(r.U16());
    head.w_Height = static_cast<int16_t>(r.U16());
    head.w_WindowWidth = static_cast<int16_t>(r.U16());
    head.w_WindowHeight = static_cast<int16_t>(r.U16());
    head.w_WindowX = static_cast<int16_t>(r.U16());
    head.w_WindowY = static_cast<int16_t>(r.U16());
    head.c_BlockSize = static_cast<int8_t>(r.U8());
    r.Skip(7, OBJ_C_TextOnly);
    // This one test stands for all the header reads above, so no header value is used before it.
    if (r.Failed()) {
        LOG_Msg(0, 2, "GRID: grid file %08x of %u bytes is cut short in its header\n", key, length);
        return 0;
    }
    // Signs are tested before the casts to unsigned below, where -1 would become a huge count.
    // Zero sizes pass and simply get no buffers. The window position may be negative, since
    // GRI_UnCompress skips source blocks outside the grid.
    if (head.w_Width < 0 || head.w_Height < 0 || head.w_WindowWidth < 0 ||
        head.w_WindowHeight < 0 || head.c_BlockSize < 0) {
        LOG_Msg(0, 2,
                "GRID: grid file %08x has a negative size (%d x %d, window %d x %d, block %d)\n",
                key, head.w_Width, head.w_Height, head.w_WindowWidth, head.w_WindowHeight,
                head.c_BlockSize);
        return 0;
    }
    const uint64_t blocks = uint64_t(head.w_Width) * uint64_t(head.w_Height);
    const uint64_t side = uint64_t(head.c_BlockSize);
    // A 4 x 3 window of 16-cell blocks gives 64 x 48 = 3072 cells. Even the largest 16-bit sizes
    // with 127-cell blocks stay far below the 64-bit limit.
    const uint64_t cells = uint64_t(head.w_WindowWidth) * side * uint64_t(head.w_WindowHeight) * side;
    // Tested before allocating, so a file cannot ask for a bigger offset table than it holds data
    // for, and the loop that reads the offsets stays inside the file.
    if (!r.NeedCount(blocks, 4)) {
        LOG_Msg(0, 2, "GRID: grid file %08x holds fewer than its %llu block offsets\n", key,
                static_cast<unsigned long long>(blocks));
        return 0;
    }
    if (cells > kMaxBufferCells) {
        LOG_Msg(0, 2, "GRID: grid file %08x asks for a working buffer of %llu cells\n", key,
                static_cast<unsigned long long>(cells));
        return 0;
    }
    // The limits themselves are kept: 500 stays, 500.5 becomes 0.
    if (head.f_A < -GRID_C_FloatALimit || head.f_A > GRID_C_FloatALimit) head.f_A = 0.0f;

    auto* grid = static_cast<GRID_tdst_World_*>(WOR_p_AllocZeroPart(sizeof(GRID_tdst_World_), "GRID::World"));
    if (grid == nullptr) return 0;
    *grid = head;
    bool ok = true;
    if (blocks != 0) {
        grid->pul_BlockOffsets = static_cast<uint32_t*>(WOR_p_AllocZeroPart(blocks * 4, "GRID::Offsets"));
        grid->ppuc_PrivateBlocks =
            static_cast<uint8_t**>(WOR_p_AllocZeroPart(blocks * sizeof(uint8_t*), "GRID::Private"));
        ok = grid->pul_BlockOffsets != nullptr && grid->ppuc_PrivateBlocks != nullptr;
    }
    if (ok && cells != 0) {
        grid->puc_Buffer = static_cast<uint8_t*>(WOR_p_AllocZeroPart(cells, "GRID::Buffer"));
        // Three words make 12 bytes per cell, so the largest accepted buffer of 67108864 cells
        // needs 805306368 bytes here, which still fits in 32 bits.
        grid->pul_CellData = static_cast<uint32_t*>(WOR_p_AllocZeroPart(cells * GRID_C_CellWords * 4, "GRID::Cells"));
        ok = grid->puc_Buffer != nullptr && grid->pul_CellData != nullptr;
    }
    if (!ok) {
        LOG_Msg(0, 2, "GRID: no memory for grid %08x\n", key);
        // The record came from a zeroed header, so whatever was not allocated is still null, and
        // no compressed data is attached yet.
        GRI_Destroy(grid);
        return 0;
    }
    for (uint64_t i = 0; i < blocks; ++i) grid->pul_BlockOffsets[i] = r.U32();
    // Filed last, once no failure can follow: the reference keeps the address of a field inside
    // the grid, which must not be freed by an error path after this.
    if (compressedKey != 0 && compressedKey != BIG_C_InvalidKey) {
        _LOA_MakeFileRef(compressedKey, &grid->puc_CompressedData, &GRID_ul_CallbackCompressedGrid, LOA_C_ReportMissing,
                         &AddCompressedUser);
    }
    return reinterpret_cast<uintptr_t>(grid);
}

// ---------------------------------------------------------------------------
// Compressed data
// ---------------------------------------------------------------------------

void GRID_SwapCompressedData(const uint8_t* src, uint8_t* dst, uint32_t n) {
    // Blocks are walked back to back from the start, without the grid's offsets. src and dst must
    // be separate buffers, because swapping a run in place would overwrite a byte before it is
    // read. pos never passes n, so n - pos cannot wrap.
    uint32_t pos = 0;
    while (n - pos >= 4) {
        const uint32_t blockLength = GRID_ul_Le32(src + pos);
        GRID_PutBe32(dst + pos, blockLength);
        // A length that cannot hold itself would never move on: the rest
        // is copied as it is.
        if (blockLength < 4) {
            pos += 4;
            break;
        }
        // Comparing with the bytes left, rather than adding first, keeps a length such as
        // 0xFFFFFFFF from wrapping pos + blockLength.
        const uint32_t end = blockLength <= n - pos ? pos + blockLength : n;
        pos += 4;
        while (pos < end) {
            const uint8_t token = src[pos];
            dst[pos++] = token;
            if (token == GRID_C_TokenRun) {
                for (int i = 0; i < 2 && pos < end; ++i, ++pos) dst[pos] = src[pos];
            } else if (token == GRID_C_TokenLongRun) {
                // A run of 0x1234 is stored as 34 12 and written as 12 34. If only one byte of the
                // block is left, it is copied unswapped below.
                if (end - pos >= 2) {
                    dst[pos] = src[pos + 1];
                    dst[pos + 1] = src[pos];
                    pos += 2;
                }
                if (pos < end) {
                    dst[pos] = src[pos];
                    ++pos;
                }
            }
        }
    }
    // Copies what the loop left: a tail shorter than a length word, or everything after an
    // unusable length.
    if (pos < n) std::memcpy(dst + pos, src + pos, n - pos);
}

uint8_t* GRID_puc_MakeCompressed(const uint8_t* bytes, uint32_t length) {
    // An empty file stands for one zeroed word.
    const uint32_t size = length != 0 ? length : 4;
    // Header and data share one allocation, and callers get the address just past the header. Such
    // a pointer must therefore go to GRID_ReleaseCompressed, not straight to _MEM_Free.
    auto* base = static_cast<uint8_t*>(WOR_p_AllocZeroPart(
        uint64_t{sizeof(GRID_tdst_CompressedHeader_)} + size, "GRID::Compressed"));
    if (base == nullptr) return nullptr;
    auto* header = reinterpret_cast<GRID_tdst_CompressedHeader_*>(base);
    header->ul_Size = size;
    // Starts at 0 because the user is counted separately, by AddCompressedUser when the reference
    // is met.
    header->l_Users = 0;
    uint8_t* out = base + sizeof(GRID_tdst_CompressedHeader_);
    if (length != 0) {
        if (LOA_IsSwapperActive()) {
            GRID_SwapCompressedData(bytes, out, length);
        } else {
            std::memcpy(out, bytes, length);
        }
    }
    return out;
}

uintptr_t GRID_ul_CallbackCompressedGrid(uint32_t key) {
    uint32_t length = 0;
    const char* data = WOR_pc_ReadPartFile(key, &length);
    if (data == nullptr) return 0;
    uint8_t* out = GRID_puc_MakeCompressed(reinterpret_cast<const uint8_t*>(data), length);
    if (out == nullptr) LOG_Msg(0, 2, "GRID: no memory for the %u bytes of compressed grid %08x\n", length, key);
    return reinterpret_cast<uintptr_t>(out);
}

uint32_t GRID_ul_CompressedSizeOf(const uint8_t* data) {
    return data != nullptr ? GRID_CompressedHeader(const_cast<uint8_t*>(data))->ul_Size : 0;
}

void GRID_ReleaseCompressed(uint8_t* data) {
    if (data == nullptr) return;
    GRID_tdst_CompressedHeader_* header = GRID_CompressedHeader(data);
    if (--header->l_Users > 0) return;
    WOR_DropPartAddress(data);
    // The allocation begins at the header, so that is the address to free, not data.
    _MEM_Free(header);
}
