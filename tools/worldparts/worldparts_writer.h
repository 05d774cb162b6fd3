// The writer of a world's parts: grid group files, grid files and their
// run-length coded data (with the encoder), waypoint network lists,
// networks and link lists, and world text files with their strings.
// Little-endian, as in the bigfile, in the ordinary form (with the fields
// only text data carries) or the binary form of speed-mode bin files. A
// host tool: tests, fuzzers and the sample disc are made with it. Not
// thread-safe; one writer per thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace WorldParts {

using Bytes = std::vector<uint8_t>;

enum class Form { Ordinary, Binary };
// The byte order of a compressed grid file's block lengths and long runs:
// the bigfile's (little-endian), or the in-memory form (big-endian) that
// the loader keeps when its byte swapper is off.
enum class ByteOrder { Little, Big };

constexpr uint32_t kNoKey = 0xFFFFFFFFu;
constexpr uint32_t kNoBlock = 0xFFFFFFFFu;
constexpr uint8_t kMaxCellValue = 63;

// ---------------------------------------------------------------------------
// Grids
// ---------------------------------------------------------------------------

struct GridGroupEntry {
    uint32_t key = 0;
    std::string extension = ".gri";  // 4 characters
};
Bytes WriteGridGroup(const std::vector<GridGroupEntry>& entries);

struct Grid {
    uint32_t compressedKey = kNoKey;
    float a = 0, b = 0, c = 0, d = 0, e = 0;
    int16_t width = 0, height = 0;              // blocks
    int16_t windowWidth = 0, windowHeight = 0;  // blocks of the working buffer
    int16_t windowX = 0, windowY = 0;
    int8_t blockSize = 0;                       // cells per block side
    std::vector<uint32_t> offsets;              // width x height (kNoBlock: absent)
};
Bytes WriteGrid(const Grid& grid, Form form);

// Appends the tokens of one block's cells (values 0 to 63, row by row).
// False (error set) for a value above 63.
bool EncodeBlock(const uint8_t* cells, uint32_t count, ByteOrder order, Bytes* out, std::string* error);

// A grid's cells: (width x blockSize) columns by (height x blockSize) rows.
struct GridImage {
    int16_t width = 0, height = 0;
    int8_t blockSize = 0;
    std::vector<uint8_t> cells;  // row-major, values 0 to 63
};
// The compressed file and each block's offset in it (row by row). Blocks
// whose cells are all 0 are left absent when omitEmpty is set.
bool CompressGrid(const GridImage& image, ByteOrder order, bool omitEmpty, Bytes* compressed,
                  std::vector<uint32_t>* offsets, std::string* error);

// ---------------------------------------------------------------------------
// Waypoint networks
// ---------------------------------------------------------------------------

Bytes WriteNetworkList(const std::vector<uint32_t>& networkKeys, Form form);

struct Network {
    uint32_t rootKey = kNoKey;
    int32_t word = 0;    // negative: the two further words follow
    int32_t word1 = -1;
    int32_t word2 = -1;
};
Bytes WriteNetwork(const Network& network);

struct Link {
    uint16_t value = 0;
    uint32_t targetKey = kNoKey;
    uint8_t byte = 0;
    uint16_t word = 0;
};
struct LinkList {
    uint32_t networkKey = kNoKey;
    std::vector<Link> links;
};
Bytes WriteLinkLists(const std::vector<LinkList>& lists);

// ---------------------------------------------------------------------------
// World texts
// ---------------------------------------------------------------------------

// The key a world text file is stored under for a text-bank language.
uint32_t BinarizedTextKey(uint32_t key, uint32_t textBankLanguage);

struct WorldTextEntry {
    uint32_t textKey = 0;
    uint32_t stringsKey = kNoKey;  // the text's strings file
};
Bytes WriteWorldText(const std::vector<WorldTextEntry>& entries);

struct TextString {
    uint32_t id = 0;
    std::string text;  // without zero bytes
};
Bytes WriteTextStrings(const std::vector<TextString>& strings);

// Builds every file of a manifest (format in tools/worldparts/README.md)
// into `out` as (key, bytes) pairs in manifest order. False with the line
// at fault in `error`.
bool BuildFromManifest(const std::string& manifestPath, Form form, std::vector<std::pair<uint32_t, Bytes>>* out,
                       std::string* error);
bool BuildFromText(const std::string& text, Form form, std::vector<std::pair<uint32_t, Bytes>>* out,
                   std::string* error);

}  // namespace WorldParts
