// Speed-mode bin files: the decoded stream of records cut into blocks, each
// block stored, packed once or packed twice with LZO1X. Blocks whose packed
// form exceeds the reader's limits are split in two until they fit; a bin
// file whose records the reader could not take in order is refused.
#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/bigfile/bigfile_writer.h"

namespace BigWriter {

namespace {

void Put32(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool Compress(const uint8_t* data, size_t size, bool best, Bytes* out) {
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready) return false;
    out->resize(size + size / 16 + 64 + 3);
    std::vector<uint8_t> work(best ? LZO1X_999_MEM_COMPRESS : LZO1X_1_MEM_COMPRESS);
    lzo_uint n = out->size();
    const int r = best ? lzo1x_999_compress(data, size, out->data(), &n, work.data())
                       : lzo1x_1_compress(data, size, out->data(), &n, work.data());
    if (r != LZO_E_OK) return false;
    out->resize(n);
    return true;
}

std::string RecordName(uint32_t key) {
    char text[32];
    std::snprintf(text, sizeof text, "record 0x%08X", key);
    return text;
}

void PutBlock(Bytes* out, uint32_t unpacked, uint32_t packedWord, const uint8_t* data, size_t n) {
    Put32(out, unpacked);
    Put32(out, packedWord);
    out->insert(out->end(), data, data + n);
}

}  // namespace

const char* BlockModeName(BlockMode mode) {
    switch (mode) {
        case BlockMode::Stored: return "stored";
        case BlockMode::Lzo: return "lzo";
        case BlockMode::Twice: return "twice";
    }
    return "?";
}

BinWriter::BinWriter(uint32_t blockSize)
    : m_blockSize(blockSize == 0 ? 1 : (blockSize > kMaxUnpacked ? kMaxUnpacked : blockSize)),
      m_modes{BlockMode::Lzo} {}

void BinWriter::SetModes(std::vector<BlockMode> modes) {
    m_modes = modes.empty() ? std::vector<BlockMode>{BlockMode::Lzo} : std::move(modes);
}

void BinWriter::Append(const uint8_t* data, size_t size) {
    m_decoded.insert(m_decoded.end(), data, data + size);
    while (size > 0) {
        if (m_segments.empty() || m_segments.back().raw ||
            m_segments.back().bytes.size() >= m_blockSize) {
            m_segments.push_back(Segment{false, {}});
        }
        Bytes& block = m_segments.back().bytes;
        const size_t n = std::min<size_t>(size, m_blockSize - block.size());
        block.insert(block.end(), data, data + n);
        data += n;
        size -= n;
    }
}

void BinWriter::AddRecord(uint32_t key, const Bytes& data, uint32_t word) {
    // The reader takes a record as two fetches: its head, then its data.
    const uint64_t at = m_decoded.size();
    m_fetches.push_back(Fetch{key, at, kRecordHead});
    m_fetches.push_back(Fetch{key, at + kRecordHead, data.size()});
    Bytes head;
    Put32(&head, static_cast<uint32_t>(data.size()));
    Put32(&head, word);
    Put32(&head, key);
    Append(head.data(), head.size());
    Append(data.data(), data.size());
}

void BinWriter::EditRecords(const RecordEdit& edit) {
    if (!edit) return;
    // Each record is two fetches: its head, then its data.
    for (size_t i = 1; i < m_fetches.size(); i += 2) {
        const Fetch& fetch = m_fetches[i];
        Bytes record(m_decoded.begin() + static_cast<long>(fetch.at),
                     m_decoded.begin() + static_cast<long>(fetch.at + fetch.size));
        edit(fetch.key, &record);
        if (record.size() != fetch.size) continue;
        std::copy(record.begin(), record.end(), m_decoded.begin() + static_cast<long>(fetch.at));
    }
    // The blocks hold the decoded stream cut in pieces, raw blocks aside.
    uint64_t at = 0;
    for (Segment& segment : m_segments) {
        if (segment.raw) continue;
        std::copy(m_decoded.begin() + static_cast<long>(at),
                  m_decoded.begin() + static_cast<long>(at + segment.bytes.size()), segment.bytes.begin());
        at += segment.bytes.size();
    }
}

void BinWriter::EndBlock() {
    if (!m_segments.empty() && !m_segments.back().raw && !m_segments.back().bytes.empty()) {
        m_segments.push_back(Segment{false, {}});
    }
}

void BinWriter::AddRawBlock(const Bytes& block) { m_segments.push_back(Segment{true, block}); }

bool BinWriter::Encode(const uint8_t* data, uint32_t size, uint64_t at, BlockMode mode,
                       Bytes* out, std::string* error) const {
    Bytes once;
    Bytes twice;
    BlockMode used = BlockMode::Stored;
    if (mode != BlockMode::Stored && Compress(data, size, m_best, &once) && once.size() < size) {
        used = BlockMode::Lzo;
        if (mode == BlockMode::Twice && once.size() <= kTwiceIntermediate &&
            Compress(once.data(), once.size(), m_best, &twice) && twice.size() < size) {
            used = BlockMode::Twice;
        }
    }
    const size_t packed = used == BlockMode::Twice ? twice.size()
                          : used == BlockMode::Lzo ? once.size()
                                                   : size;
    if (packed + 8 > kMaxBlock) {
        // Too big for the reader's compressed area: two smaller blocks.
        if (size < 2) {
            *error = "a block cannot be made small enough";
            return false;
        }
        const uint32_t half = size / 2;
        return Encode(data, half, at, mode, out, error) &&
               Encode(data + half, size - half, at + half, mode, out, error);
    }
    switch (used) {
        case BlockMode::Stored: PutBlock(out, size, size, data, size); break;
        case BlockMode::Lzo:
            PutBlock(out, size, static_cast<uint32_t>(once.size()), once.data(), once.size());
            break;
        case BlockMode::Twice:
            PutBlock(out, size, static_cast<uint32_t>(twice.size()) | 0x80000000u, twice.data(),
                     twice.size());
            break;
    }
    m_used.push_back(used);
    m_blocks.push_back(Block{at, size});
    return true;
}

// The reader decodes a block into the window only when it fits behind the
// bytes it holds and has not handed out; when a fetch needs more, it holds
// no bytes from before the fetch's start. So every block that starts inside
// a fetch must end within one window of the fetch's start.
bool BinWriter::CheckFetches(std::string* error) const {
    for (const Fetch& fetch : m_fetches) {
        if (fetch.size > kMaxUnpacked) {
            *error = RecordName(fetch.key) + ": " + std::to_string(fetch.size) +
                     " bytes in one fetch exceed the reader's window of " +
                     std::to_string(kMaxUnpacked);
            return false;
        }
        if (fetch.size == 0) continue;
        // The last block that starts before the fetch ends.
        auto after = std::upper_bound(
            m_blocks.begin(), m_blocks.end(), fetch.at + fetch.size - 1,
            [](uint64_t position, const Block& block) { return position < block.at; });
        if (after == m_blocks.begin()) continue;
        const Block& last = *(after - 1);
        if (last.at < fetch.at) continue;
        if (last.at + last.size > fetch.at + kMaxUnpacked) {
            *error = RecordName(fetch.key) + ": a block of " +
                     std::to_string(last.size) + " bytes does not fit the reader's window (" +
                     std::to_string(kMaxUnpacked - (last.at - fetch.at)) +
                     " bytes free) when the record is taken; use a smaller block size";
            return false;
        }
    }
    return true;
}

bool BinWriter::Build(Bytes* out, std::string* error) const {
    out->clear();
    m_used.clear();
    m_blocks.clear();
    size_t block = 0;
    uint64_t at = 0;
    bool raw = false;
    for (const Segment& segment : m_segments) {
        if (segment.raw) {
            out->insert(out->end(), segment.bytes.begin(), segment.bytes.end());
            raw = true;
            continue;
        }
        if (segment.bytes.empty()) continue;
        const BlockMode mode = m_modes[block++ % m_modes.size()];
        if (!Encode(segment.bytes.data(), static_cast<uint32_t>(segment.bytes.size()), at, mode,
                    out, error)) {
            return false;
        }
        at += segment.bytes.size();
    }
    // Raw blocks are malformed on purpose; the records around them are not
    // checked.
    if (!raw && !CheckFetches(error)) {
        out->clear();
        return false;
    }
    if (!m_omitEndMark) Put32(out, 0);
    return true;
}

}  // namespace BigWriter
