// The bigfile writer: builds archives (both header versions, several FATs
// chained or in a row, duplicate keys, branch tables, the reserved index
// files) and speed-mode bin files of stored, LZO1X and twice-packed blocks
// holding records in the order the loaders will ask for them. A host tool:
// it allocates with the host's containers. The tests, the fuzzers and the
// sample disc are made with it. Not thread-safe; one writer per thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace BigWriter {

using Bytes = std::vector<uint8_t>;
// Changes a record's bytes in place, for tests of damaged data; its length
// stays what it was (a change of length is not taken).
using RecordEdit = std::function<void(uint32_t key, Bytes* record)>;

constexpr uint32_t kWOLInfoKey = 0xFC000001u;
constexpr uint32_t kSizeGroupKey = 0xFC000002u;
constexpr uint32_t kVersionTagKey = 0xFC000003u;
constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
constexpr uint32_t kMaxUnpacked = 1u << 20;     // a block's unpacked size
constexpr uint32_t kMaxBlock = 262144;          // a block's head and data
constexpr uint32_t kTwiceIntermediate = 131072; // the middle stage of a twice-packed block
// The content of a file at least this long (the disc reader's direct-read
// minimum) starts on a multiple of kContentAlign (the disc's alignment), so
// that a reader can take it straight from the disc into memory aligned the
// same way, with no move afterwards.
constexpr uint32_t kAlignedContentMin = 32768;
constexpr uint32_t kContentAlign = 32;

enum class BlockMode { Stored, Lzo, Twice };
const char* BlockModeName(BlockMode mode);

// A speed-mode bin file. Records are appended to one decoded stream that is
// cut into blocks of at most the block size (records may straddle blocks);
// successive blocks take the modes in turn. A block that does not pack
// smaller than its unpacked size is stored, so that the reader sees the
// mode the writer meant.
class BinWriter {
public:
    explicit BinWriter(uint32_t blockSize = 65536);

    // Cycled block after block (default: LZO only).
    void SetModes(std::vector<BlockMode> modes);
    // LZO1X-999 (smaller, slower) instead of LZO1X-1.
    void SetBestCompression(bool best) { m_best = best; }
    // A record: its size, a word the reader does not interpret, its key,
    // then the data.
    void AddRecord(uint32_t key, const Bytes& data, uint32_t word = 0);
    // Ends the current block here (a record boundary when called between
    // records).
    void EndBlock();
    // A block written as given, for tests of malformed input; it ends the
    // current block first.
    void AddRawBlock(const Bytes& block);
    // Leaves out the end mark (a bin file cut short).
    void OmitEndMark(bool omit) { m_omitEndMark = omit; }
    // Passes the data of every record added so far through the edit.
    void EditRecords(const RecordEdit& edit);

    // The bin file's content: the blocks and the end mark. False (error set)
    // when a block cannot be written within the limits, or when a reader
    // taking the records in order could not stream it: a record larger than
    // the window, or a block that a record needs larger than the window's
    // free room at that fetch.
    [[nodiscard]] bool Build(Bytes* out, std::string* error) const;
    // The modes the last Build actually used, block by block.
    const std::vector<BlockMode>& UsedModes() const { return m_used; }
    // The decoded stream (the records back to back), as the reader sees it.
    const Bytes& Decoded() const { return m_decoded; }

private:
    struct Segment {
        bool raw;
        Bytes bytes;  // decoded bytes, or a raw block
    };
    // A stretch of the decoded stream that the reader takes in one fetch.
    struct Fetch {
        uint32_t key;
        uint64_t at;
        uint64_t size;
    };
    // A block written, in decoded-stream positions.
    struct Block {
        uint64_t at;
        uint32_t size;
    };
    static constexpr uint64_t kRecordHead = 12;
    bool Encode(const uint8_t* data, uint32_t size, uint64_t at, BlockMode mode, Bytes* out,
                std::string* error) const;
    bool CheckFetches(std::string* error) const;
    void Append(const uint8_t* data, size_t size);

    uint32_t m_blockSize;
    std::vector<BlockMode> m_modes;
    bool m_best = false;
    bool m_omitEndMark = false;
    std::vector<Segment> m_segments;
    Bytes m_decoded;
    std::vector<Fetch> m_fetches;
    mutable std::vector<BlockMode> m_used;
    mutable std::vector<Block> m_blocks;
};

// The eleven keys of the extended header (version 43 and above).
struct ExtendedKeys {
    uint32_t bigfileId = 0;
    uint32_t versionTagKey = kVersionTagKey;
    uint32_t editorTextureKey = 0;
    uint32_t defaultTextureKey = 0;
    uint32_t debugFontTextureKey = 0;
    uint32_t debugFontDescriptorKey = 0;
    uint32_t gmatKey = 0;
    uint32_t systemAIFunctionKey = 0;
    uint32_t iconKey = 0;
    uint32_t loadingTextureHighKey = 0;
    uint32_t loadingTextureNormKey = 0;
};

struct WorldList {
    uint32_t key;
    std::string name;  // at most 31 characters are kept
    std::vector<uint32_t> members;
};

class ArchiveWriter {
public:
    explicit ArchiveWriter(uint32_t version = 43);

    void SetVersion(uint32_t version) { m_version = version; }
    void SetUniverseKey(uint32_t key) { m_universeKey = key; }
    ExtendedKeys& Extended() { return m_extended; }
    // Descriptors each just before their table and linked (true, default),
    // or all in a row after the header, unlinked.
    void SetLinkedDescriptors(bool linked) { m_linked = linked; }
    // Large files' content on the disc's alignment (true, default), or
    // every file on the next 4-byte boundary only, as archives laid out by
    // other means may be.
    void SetAlignLargeContent(bool align) { m_alignLarge = align; }

    // Starts a new FAT; files go to the newest one. Returns its index.
    int NewTable();
    int TableCount() const { return static_cast<int>(m_tables.size()); }
    void AddFile(uint32_t key, const Bytes& content);
    // A platform branch table: entry i names the file of platform i (0: none).
    void AddBranch(uint32_t key, const std::vector<uint32_t>& keys);
    void AddEmptySlot();
    // A bin file; listed in the size group unless told not to.
    [[nodiscard]] bool AddBin(uint32_t key, const BinWriter& bin, std::string* error, bool inSizeGroup = true);
    void AddWorldList(const WorldList& list);
    void SetVersionTag(const std::string& text);
    // A file placed with the given raw length word (for malformed input).
    void AddRawFile(uint32_t key, uint32_t lengthWord, const Bytes& content);
    // Every file and every bin file's record added from now on passes
    // through the edit first (for damaged copies of an archive).
    void SetRecordEdit(RecordEdit edit) { m_edit = std::move(edit); }

    // Index files go into the first table. False (error set) on a limit.
    [[nodiscard]] bool Build(Bytes* out, std::string* error) const;
    [[nodiscard]] bool WriteFile(const std::string& path, std::string* error) const;

private:
    struct Entry {
        uint32_t key;
        int file;  // index in m_files, -1 for an empty slot
    };
    struct File {
        uint32_t lengthWord;
        Bytes content;
    };
    void AddEntry(uint32_t key, uint32_t lengthWord, const Bytes& content, int table);

    uint32_t m_version;
    uint32_t m_universeKey = 0;
    ExtendedKeys m_extended;
    bool m_linked = true;
    bool m_alignLarge = true;
    std::vector<std::vector<Entry>> m_tables;
    std::vector<File> m_files;
    std::vector<std::pair<uint32_t, uint32_t>> m_sizes;
    std::vector<WorldList> m_worldLists;
    bool m_hasVersionTag = false;
    std::string m_versionTag;
    RecordEdit m_edit;
};

// Builds an archive from a text manifest (format in tools/bigfile/README.md);
// paths are relative to the manifest's folder.
[[nodiscard]] bool BuildFromManifest(const std::string& manifestPath, ArchiveWriter* writer, std::string* error);
// Every regular file of the folder whose name starts with a hexadecimal key
// ("11000001.bin", "0x11000001") becomes that key's file, in name order.
[[nodiscard]] bool BuildFromFolder(const std::string& folder, ArchiveWriter* writer, std::string* error);

}  // namespace BigWriter
