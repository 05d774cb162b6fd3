// The speed-mode block decoder. Every length read from a block is checked
// against the bytes held and the room left before anything is read or
// written; LZO data goes through the library's bounds-checked decompressor.
#include "engine/base/bigfile/bigcomp.h"

#include <lzo/lzo1x.h>

#include <cstring>

#include "engine/base/log.h"
#include "foundation/byte_order.h"
#include "engine/base/mem.h"

namespace {

// The library checks its build once before first use.
bool LzoReady() {
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

// One LZO1X pass that must give exactly `expected` bytes into `dst`.
bool UnpackExactly(const uint8_t* src, uint32_t srcSize, uint8_t* dst, uint32_t expected) {
    lzo_uint out = expected;
    const int r = lzo1x_decompress_safe(src, srcSize, dst, &out, nullptr);
    return r == LZO_E_OK && out == expected;
}

// Decodes one LZO block into `size` bytes at dst: once, or (twice) through a
// scratch buffer of BIGcomp_Cul_TwiceBuffer bytes that itself holds LZO1X
// data. False when either pass fails or the scratch cannot be had.
bool s_DbleDecompression(const uint8_t* src, uint32_t packedWord, uint8_t* dst, uint32_t size) {
    const uint32_t packed = packedWord & BIGcomp_Cul_SizeMask;
    if (!LzoReady()) return false;
    if ((packedWord & BIGcomp_Cul_TwiceFlag) == 0) return UnpackExactly(src, packed, dst, size);

    auto* scratch = static_cast<uint8_t*>(_MEM_p_Alloc(BIGcomp_Cul_TwiceBuffer, "BIGcomp"));
    if (scratch == nullptr) return false;
    lzo_uint middle = BIGcomp_Cul_TwiceBuffer;
    bool ok = lzo1x_decompress_safe(src, packed, scratch, &middle, nullptr) == LZO_E_OK;
    ok = ok && UnpackExactly(scratch, static_cast<uint32_t>(middle), dst, size);
    _MEM_Free(scratch);
    return ok;
}

}  // namespace

uint32_t BIGcomp_ui_Read32(const void* bytes) { return Vorn::ReadLe32(bytes); }

int BIGcomp_CheckBlock(const uint8_t* block, int64_t held) {
    if (held < 4) return 0;
    if (BIGcomp_ui_Read32(block) == 0) return 1;
    if (held < 8) return 0;
    return held >= int64_t{BIGcomp_ui_Read32(block + 4) & BIGcomp_Cul_SizeMask} + 8 ? 1 : 0;
}

int BIGcomp_CheckBuffer(const uint8_t* block, int64_t room) {
    return room >= int64_t{BIGcomp_ui_Read32(block) & BIGcomp_Cul_SizeMask} ? 1 : 0;
}

const uint8_t* BIGcomp_DecodeAllAvailableBlocks(BIGcomp_tdst_DecompressParams_* params,
                                                const uint8_t* end, int64_t room,
                                                BIGcomp_tden_Stop_* stop) {
    BIGcomp_tden_Stop_ why = BIGcomp_e_NeedMore;
    params->i_Total = 0;
    params->i_Zero = 0;
    while (params->p_Src < end) {
        const uint8_t* block = params->p_Src;
        const int64_t held = end - block;
        if (!BIGcomp_CheckBlock(block, held)) break;
        const uint32_t unpacked = BIGcomp_ui_Read32(block);
        if (unpacked == 0) {
            params->p_Src = block + 4;
            why = BIGcomp_e_EndMark;
            break;
        }
        const uint32_t packedWord = BIGcomp_ui_Read32(block + 4);
        const uint32_t packed = packedWord & BIGcomp_Cul_SizeMask;
        if (unpacked > BIGcomp_Cul_MaxUnpacked || uint64_t{packed} + 8 > BIGcomp_Cul_MaxBlock) {
            LOG_Msg(0, 2, "BIGcomp: block of %u bytes (%u packed) exceeds the limits\n", unpacked,
                    packed);
            why = BIGcomp_e_Corrupt;
            break;
        }
        if (!BIGcomp_CheckBuffer(block, room)) break;
        const uint8_t* data = block + 8;
        if (packed >= unpacked) {
            std::memcpy(params->p_Dst, data, unpacked);
        } else if (!s_DbleDecompression(data, packedWord, params->p_Dst, unpacked)) {
            LOG_Msg(0, 2, "BIGcomp: corrupt packed block (%u -> %u bytes)\n", packed, unpacked);
            why = BIGcomp_e_Corrupt;
            break;
        }
        params->p_Src = data + packed;
        params->p_Dst += unpacked;
        params->i_Total += static_cast<int32_t>(unpacked);
        room -= unpacked;
    }
    if (stop != nullptr) *stop = why;
    return params->p_Src;
}
