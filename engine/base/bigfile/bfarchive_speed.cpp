// Speed mode: a bin file streams through the archive's prefetching stream
// into the compressed area of the streaming buffer and is decoded block by
// block into the 1 MiB window in front of it; each fetch hands out the next
// bytes of the window. A fetch the bin file cannot serve (its blocks run
// out, a block is malformed, or it does not fit the window) fails and
// leaves the caller's pointer alone. One bin file streams at a time, on the
// loading thread; the state is the static members below.
//
//   BIG_BinBuffer: [ window, 1 MiB | compressed area: at most 256 KiB held ]
#include <cstring>

#include "engine/base/bigfile/big_local.h"
#include "foundation/io/asynch_file.h"

uint8_t* BFArchive::sm_pCompressedBuffer_r = nullptr;
uint8_t* BFArchive::sm_pCompressedBuffer = nullptr;
int32_t BFArchive::sm_iCompressedSize = 0;
uint8_t* BFArchive::sm_pCompressedNextBlock = nullptr;
int32_t BFArchive::sm_iDecompressedSize = 0;
int32_t BFArchive::sm_iReadSize = 0;
uint64_t BFArchive::sm_ul64ReadSeek = 0;
uint64_t BFArchive::sm_ul64ReadPos = 0;
int32_t BFArchive::sm_iBinFileSize = 0;
int32_t BFArchive::sm_iBinFileReadSize = 0;
uint32_t BFArchive::sm_ulSizeOfCurrentBinFile = BIG_C_InvalidKey;
int32_t BFArchive::sm_iDecodeStop = BIGcomp_e_NeedMore;

namespace {

constexpr int32_t kMaxInt32 = 0x7FFFFFFF;

uint32_t Min32(uint64_t a, uint64_t b) { return static_cast<uint32_t>(a < b ? a : b); }

}  // namespace

void BFArchive::BeginSpeedMode(uint32_t key) {
    m_ulSpeedModeKey = key;
    sm_ul64ReadSeek = 0;
    BIG_gp_ReadBuffer = nullptr;
    sm_pCompressedBuffer = nullptr;
    sm_pCompressedNextBlock = nullptr;
    sm_iCompressedSize = 0;
    sm_iDecompressedSize = 0;
    sm_iReadSize = 0;
    sm_iDecodeStop = BIGcomp_e_NeedMore;
    BIG_gi_ReadMode = BIG_C_ReadModeDirect;
    m_ul64StreamTaken = 0;
    const uint64_t position = SearchKeyToPos(key);
    if (position == BIG_C_InvalidPos) return;
    sm_ul64ReadPos = position;
    BIG_gi_ReadMode = BIG_C_ReadModeBinary;
    sm_iReadSize = static_cast<int32_t>(BIG_C_WindowSize);
    sm_ulSizeOfCurrentBinFile = GetBinFileSize(key);
    if (m_pStream != nullptr && m_pStream->GetFile() != nullptr) {
        m_pStream->SetPrefetchSize(BIG_C_SpeedPrefetch);
        m_pStream->InitStream(position, sm_ulSizeOfCurrentBinFile);
    }
}

void BFArchive::EndSpeedMode() {
    if (BIG_gp_ReadBuffer != nullptr && BIG_gi_ReadMode == BIG_C_ReadModeBinary) {
        BIG_gp_ReadBuffer = nullptr;
        sm_pCompressedBuffer = nullptr;
        sm_pCompressedNextBlock = nullptr;
    }
    // Direct mode again even when nothing was fetched.
    BIG_gi_ReadMode = BIG_C_ReadModeDirect;
    sm_iReadSize = 0;
}

uint32_t BFArchive::ReadyToRead() {
    return m_pStream != nullptr && m_pStream->GetFile() != nullptr ? m_pStream->ReadyToRead() : 0;
}

// Never asks for bytes beyond the end of the archive or of the size-group
// window, so the wait below always ends: with the bytes, or short when a
// read failed as the program ends.
uint32_t BFArchive::GetDataFromStreamingBuffer(uint32_t wanted, void* dst, uint32_t maximum) {
    if (m_pStream == nullptr || m_pStream->GetFile() == nullptr) return 0;
    const uint32_t ready = m_pStream->ReadyToRead();
    if (ready > wanted) wanted = ready;
    wanted = Min32(wanted, maximum);
    uint64_t end = m_ul64FileSize;
    if (sm_ulSizeOfCurrentBinFile != BIG_C_InvalidKey &&
        sm_ul64ReadPos + sm_ulSizeOfCurrentBinFile < end) {
        end = sm_ul64ReadPos + sm_ulSizeOfCurrentBinFile;
    }
    const uint64_t at = sm_ul64ReadPos + m_ul64StreamTaken;
    wanted = Min32(wanted, at < end ? end - at : 0);

    auto* out = static_cast<uint8_t*>(dst);
    uint32_t done = 0;
    while (wanted > 0) {
        if (BIG_b_BinaryReadMode()) BIG_LoaderYield();
        BIG_CheckMediaError();
        const uint32_t got = m_pStream->Read(out + done, wanted);
        if (got == 0 && m_pStream->Failed()) break;
        if (got == 0) {
            // Waits for the fetch in flight instead of sleeping a fixed time.
            m_pStream->PollData(Vorn::AsynchDevice::kInfinite);
            continue;
        }
        done += got;
        wanted -= got;
    }
    m_ul64StreamTaken += done;
    return done;
}

int BFArchive::Read_SpeedMode(char** out, uint32_t n) {
    if (BIG_gi_ReadMode != BIG_C_ReadModeBinary || BIG_BinBuffer == nullptr) return Fail(e_StreamFailed);
    if (n > static_cast<uint32_t>(sm_iReadSize)) return Fail(e_WindowFull);
    if (BIG_gp_ReadBuffer == nullptr && !StartWindow()) return 0;
    if (sm_ul64ReadSeek + n > static_cast<uint64_t>(sm_iDecompressedSize) && !DecodeMore(n)) {
        return 0;
    }
    *out = reinterpret_cast<char*>(BIG_gp_ReadBuffer + sm_ul64ReadSeek);
    sm_ul64ReadSeek += n;
    return 1;
}

// A fetch leaves its bytes in the window: a later decode moves only what
// lies behind the cursor, and the cursor is never below the last fetch's n.
void BFArchive::Unread_SpeedMode(uint32_t n) {
    if (n <= sm_ul64ReadSeek) sm_ul64ReadSeek -= n;
}

// The first fetch after BeginSpeedMode: the bin file's size, its first chunk
// of at most 128 KiB, and every block of it that is wholly held.
bool BFArchive::StartWindow() {
    uint8_t* base = BIG_BinBuffer + BIG_C_WindowSize;
    sm_pCompressedBuffer_r = base;
    sm_pCompressedBuffer = base;
    const uint32_t got = GetDataFromStreamingBuffer(4, base, BIG_C_FirstChunk);
    if (got < 4) {
        // The stream gave nothing usable; later fetches fail too instead of
        // starting again in the middle of what it gave.
        if (got > 0) {
            BIG_gp_ReadBuffer = BIG_BinBuffer;
            sm_iDecompressedSize = 0;
            sm_ul64ReadSeek = 0;
            sm_iDecodeStop = BIGcomp_e_EndMark;
        }
        return Fail(e_StreamFailed);
    }

    uint64_t size = BIG_ul_Le32(base);
    if (sm_ulSizeOfCurrentBinFile != BIG_C_InvalidKey) size = sm_ulSizeOfCurrentBinFile;
    const uint32_t first = Min32(size, BIG_C_FirstChunk);
    const uint64_t left = size - first;
    sm_iBinFileSize = static_cast<int32_t>(left > kMaxInt32 ? kMaxInt32 : left);
    sm_iBinFileReadSize = static_cast<int32_t>(Min32(left, BIG_C_FirstChunk));

    uint32_t held = got < first ? got : first;
    if (first > got) {
        const uint32_t more = first - got;
        const uint32_t topped = GetDataFromStreamingBuffer(more, base + got, more);
        held = got + topped;
        if (topped < more) sm_iBinFileSize = 0;
    }
    sm_iCompressedSize = static_cast<int32_t>(held);
    BIG_gp_ReadBuffer = BIG_BinBuffer;

    // Blocks start behind the length word; a bin file too short to hold one
    // has nothing more to give.
    if (held <= 4) sm_iBinFileSize = 0;
    BIGcomp_tdst_DecompressParams_ params{base + (held < 4 ? held : 4), BIG_gp_ReadBuffer, 0, 0};
    BIGcomp_tden_Stop_ stop = BIGcomp_e_NeedMore;
    const uint8_t* next =
        BIGcomp_DecodeAllAvailableBlocks(&params, base + held, sm_iReadSize, &stop);
    BIG_LoaderYield();
    sm_pCompressedNextBlock = const_cast<uint8_t*>(next);
    sm_iDecompressedSize = params.i_Total;
    sm_ul64ReadSeek = 0;
    // The blocks before a malformed one stay readable; decoding ends there.
    if (stop != BIGcomp_e_NeedMore) sm_iDecodeStop = stop;
    return true;
}

// Keeps the unconsumed bytes at the start of the window and decodes behind
// them until n bytes are there, taking further chunks as blocks run out.
bool BFArchive::DecodeMore(uint32_t n) {
    const uint64_t keep = static_cast<uint64_t>(sm_iDecompressedSize) - sm_ul64ReadSeek;
    if (keep > 0 && sm_ul64ReadSeek > 0) {
        std::memmove(BIG_gp_ReadBuffer, BIG_gp_ReadBuffer + sm_ul64ReadSeek, keep);
    }
    sm_iDecompressedSize = static_cast<int32_t>(keep);
    sm_ul64ReadSeek = 0;

    uint8_t* base = sm_pCompressedBuffer_r;
    while (static_cast<uint32_t>(sm_iDecompressedSize) < n) {
        if (sm_iDecodeStop == BIGcomp_e_Corrupt) return Fail(e_BinCorrupt);
        if (sm_iDecodeStop == BIGcomp_e_EndMark) return Fail(e_BinExhausted);
        uint8_t* next = sm_pCompressedNextBlock;
        const int64_t partial = sm_pCompressedBuffer + sm_iCompressedSize - next;
        if (!BIGcomp_CheckBlock(next, partial)) {
            if (partial >= 8 &&
                uint64_t{BIG_ul_Le32(next + 4) & BIGcomp_Cul_SizeMask} + 8 > BIG_C_ChunkArea) {
                sm_iDecodeStop = BIGcomp_e_Corrupt;
                return Fail(e_BinCorrupt);
            }
            if (sm_iBinFileSize <= 0) return Fail(e_BinExhausted);
            if (partial > 0) std::memmove(base, next, static_cast<size_t>(partial));
            const uint32_t c = Min32(static_cast<uint64_t>(sm_iBinFileSize),
                                     BIG_C_ChunkArea - static_cast<uint64_t>(partial));
            const uint32_t got = GetDataFromStreamingBuffer(c, base + partial, c);
            sm_iBinFileSize = got < c ? 0 : sm_iBinFileSize - static_cast<int32_t>(c);
            sm_iBinFileReadSize =
                static_cast<int32_t>(Min32(static_cast<uint64_t>(sm_iBinFileSize), BIG_C_ChunkArea));
            sm_iCompressedSize = static_cast<int32_t>(partial + got);
            sm_pCompressedBuffer = base;
            sm_pCompressedNextBlock = base;
            BIG_LoaderYield();
            continue;
        }
        BIGcomp_tdst_DecompressParams_ params{next, BIG_gp_ReadBuffer + sm_iDecompressedSize, 0, 0};
        BIGcomp_tden_Stop_ stop = BIGcomp_e_NeedMore;
        const uint8_t* after = BIGcomp_DecodeAllAvailableBlocks(
            &params, sm_pCompressedBuffer + sm_iCompressedSize, sm_iReadSize - sm_iDecompressedSize,
            &stop);
        BIG_LoaderYield();
        sm_pCompressedNextBlock = const_cast<uint8_t*>(after);
        sm_iDecompressedSize += params.i_Total;
        if (stop != BIGcomp_e_NeedMore) {
            sm_iDecodeStop = stop;
        } else if (params.i_Total == 0) {
            // A wholly held block that produced nothing does not fit the room.
            return Fail(e_WindowFull);
        }
    }
    return true;
}
