// The records of a world's parts and the grid run-length encoder.
#include <cstring>

#include "tools/worldparts/worldparts_writer.h"

namespace WorldParts {
namespace {

void Put8(Bytes* out, uint8_t v) { out->push_back(v); }
// Low byte first, whatever the host's own byte order; the same holds for Put32 and, through it,
// PutF.
void Put16(Bytes* out, uint16_t v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}
void Put32(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
void PutF(Bytes* out, float f) {
    uint32_t v;
    // Copies the bits of the float, so the value is stored exactly and without a pointer cast that
    // would break aliasing rules.
    std::memcpy(&v, &f, 4);
    Put32(out, v);
}
void Put16In(Bytes* out, uint16_t v, ByteOrder order) {
    if (order == ByteOrder::Little) {
        Put16(out, v);
    } else {
        out->push_back(uint8_t(v >> 8));
        out->push_back(uint8_t(v));
    }
}
// Overwrites four bytes already in the buffer, so at + 4 must not pass its end. CompressGrid uses
// it to fill in a block size it learns only after encoding.
void Set32In(Bytes* out, size_t at, uint32_t v, ByteOrder order) {
    for (int i = 0; i < 4; ++i) {
        const int shift = order == ByteOrder::Little ? 8 * i : 8 * (3 - i);
        (*out)[at + i] = uint8_t(v >> shift);
    }
}

// One run as the shortest token that holds it.
void PutRun(Bytes* out, uint8_t value, uint32_t run, ByteOrder order) {
    // Cells are below 64, so a first byte under 0x40 is a cell by itself and the values from 0x40
    // up are free to mark runs. A run of 5 cells of value 9 becomes C5 09, a run of 200 becomes 80
    // C8 09, and a run of 300 in little-endian order becomes 40 2C 01 09.
    while (run != 0) {
        if (run == 1) {
            Put8(out, value);  // values stay below 64: the single-cell token
            return;
        }
        if (run <= 0x3F) {
            Put8(out, uint8_t(0xC0 | run));
            Put8(out, value);
            return;
        }
        if (run <= 0xFF) {
            Put8(out, 0x80);
            Put8(out, uint8_t(run));
            Put8(out, value);
            return;
        }
        // A 16-bit length holds at most 65535 cells, so a longer run is split and the loop encodes
        // the rest: 65537 cells give one token of 65535 and one of 2.
        const uint32_t part = run < 0xFFFF ? run : 0xFFFF;
        Put8(out, 0x40);
        Put16In(out, uint16_t(part), order);
        Put8(out, value);
        run -= part;
    }
}

}  // namespace

// Eight bytes for each entry, with no count in front, so only the record's length tells how many
// there are.
Bytes WriteGridGroup(const std::vector<GridGroupEntry>& entries) {
    Bytes out;
    for (const GridGroupEntry& e : entries) {
        Put32(&out, e.key);
        char extension[4] = {0, 0, 0, 0};
        // A shorter extension is padded with zeros and a longer one cut, so the entry keeps its
        // fixed size.
        std::memcpy(extension, e.extension.data(), e.extension.size() < 4 ? e.extension.size() : 4);
        for (char ch : extension) Put8(&out, uint8_t(ch));
    }
    return out;
}

// The binary record is 37 bytes followed by four for each block offset. The ordinary form adds 23
// zero bytes: 8 before the key, 8 after it and 7 after the block size. The offsets come last and
// without a count; CompressGrid makes width * height of them.
Bytes WriteGrid(const Grid& grid, Form form) {
    const bool text = form == Form::Ordinary;
    Bytes out;
    if (text) {
        Put32(&out, 0);
        Put32(&out, 0);
    }
    Put32(&out, grid.compressedKey);
    if (text) {
        Put32(&out, 0);
        Put32(&out, 0);
    }
    for (float f : {grid.a, grid.b, grid.c, grid.d, grid.e}) PutF(&out, f);
    for (int16_t v : {grid.width, grid.height, grid.windowWidth, grid.windowHeight, grid.windowX, grid.windowY}) {
        Put16(&out, uint16_t(v));
    }
    Put8(&out, uint8_t(grid.blockSize));
    if (text) {
        Put32(&out, 0);
        for (int i = 0; i < 3; ++i) Put8(&out, 0);
    }
    for (uint32_t offset : grid.offsets) Put32(&out, offset);
    return out;
}

// Checks all cells before it writes any, so a refused block adds nothing to out. A value of 64 or
// more would be read as a run marker.
bool EncodeBlock(const uint8_t* cells, uint32_t count, ByteOrder order, Bytes* out, std::string* error) {
    for (uint32_t i = 0; i < count; ++i) {
        if (cells[i] > kMaxCellValue) {
            *error = "cell value " + std::to_string(cells[i]) + " is above 63";
            return false;
        }
    }
    uint32_t i = 0;
    while (i < count) {
        uint32_t run = 1;
        while (i + run < count && cells[i + run] == cells[i]) ++run;
        PutRun(out, cells[i], run, order);
        i += run;
    }
    return true;
}

// Encodes the blocks row by row, left to right, and gives each one an entry in offsets, so block
// (bx, by) is entry by * width + bx. Both outputs are cleared first; if a cell is refused they are
// left partly filled.
bool CompressGrid(const GridImage& image, ByteOrder order, bool omitEmpty, Bytes* compressed,
                  std::vector<uint32_t>* offsets, std::string* error) {
    if (image.width < 0 || image.height < 0 || image.blockSize <= 0) {
        *error = "a grid needs a positive block size and no negative size";
        return false;
    }
    const size_t side = size_t(image.blockSize);
    const size_t columns = size_t(image.width) * side;
    const size_t rows = size_t(image.height) * side;
    // The copy loop below indexes cells without further checks and relies on this exact count.
    if (image.cells.size() != columns * rows) {
        *error = "the grid has " + std::to_string(image.cells.size()) + " cells, not " + std::to_string(columns * rows);
        return false;
    }
    compressed->clear();
    offsets->clear();
    std::vector<uint8_t> block(side * side);
    for (size_t by = 0; by < size_t(image.height); ++by) {
        for (size_t bx = 0; bx < size_t(image.width); ++bx) {
            bool empty = true;
            for (size_t y = 0; y < side; ++y) {
                for (size_t x = 0; x < side; ++x) {
                    // Picks a cell of the flat image by its row and column. With side 4 and width
                    // 2 there are 8 columns, so cell x=2, y=1 of block (1, 0) is at 1 * 8 + 4 + 2
                    // = 14.
                    const uint8_t v = image.cells[(by * side + y) * columns + bx * side + x];
                    block[y * side + x] = v;
                    empty = empty && v == 0;
                }
            }
            if (empty && omitEmpty) {
                // An omitted block still takes its entry, or the entries after it would belong to
                // the wrong blocks.
                offsets->push_back(kNoBlock);
                continue;
            }
            const size_t at = compressed->size();
            offsets->push_back(uint32_t(at));
            // Holds the place of the block size, and the offset just stored points at it. The size
            // counts these four bytes too: 16 equal cells encode to 2 bytes, so the word becomes
            // 6.
            Put32(compressed, 0);
            if (!EncodeBlock(block.data(), uint32_t(block.size()), order, compressed, error)) return false;
            Set32In(compressed, at, uint32_t(compressed->size() - at), order);
        }
    }
    return true;
}

Bytes WriteNetworkList(const std::vector<uint32_t>& networkKeys, Form form) {
    Bytes out;
    for (uint32_t key : networkKeys) {
        Put32(&out, key);
        // Each key is followed by a zero word in the ordinary form only, so an entry takes 8 bytes
        // there and 4 in binary.
        if (form == Form::Ordinary) Put32(&out, 0);
    }
    return out;
}

Bytes WriteNetwork(const Network& network) {
    Bytes out;
    Put32(&out, network.rootKey);
    Put32(&out, uint32_t(network.word));
    // The sign of word decides the length: 8 bytes when it is zero or positive, 20 when it is
    // negative.
    if (network.word < 0) {
        Put32(&out, 0);
        Put32(&out, uint32_t(network.word1));
        Put32(&out, uint32_t(network.word2));
    }
    return out;
}

Bytes WriteLinkLists(const std::vector<LinkList>& lists) {
    Bytes out;
    Put32(&out, uint32_t(lists.size()));
    for (const LinkList& list : lists) {
        Put32(&out, list.networkKey);
        Put32(&out, uint32_t(list.links.size()));
        for (const Link& link : list.links) {
            // A link takes 9 bytes with no padding, so its 32-bit key is not aligned. The fields
            // are written one by one because a struct copy could bring padding along.
            Put16(&out, link.value);
            Put32(&out, link.targetKey);
            Put8(&out, link.byte);
            Put16(&out, link.word);
        }
    }
    return out;
}

// Sets bit 19 and puts language + 1 into the bits from 20 up, so language 0 also leaves a mark.
// Key 0x12 with language 2 gives 0x00380012.
uint32_t BinarizedTextKey(uint32_t key, uint32_t textBankLanguage) {
    return key | 0x00080000u | ((textBankLanguage + 1) << 20);
}

Bytes WriteWorldText(const std::vector<WorldTextEntry>& entries) {
    Bytes out;
    for (const WorldTextEntry& e : entries) {
        Put32(&out, e.textKey);
        Put32(&out, e.stringsKey);
    }
    return out;
}

// Writes a count, a table of id and offset pairs, then the texts. Offsets count from the first
// text byte, after the table: "ab" and "c" get 0 and 3, as each text is followed by a zero byte.
Bytes WriteTextStrings(const std::vector<TextString>& strings) {
    Bytes out;
    Put32(&out, uint32_t(strings.size()));
    uint32_t offset = 0;
    for (const TextString& s : strings) {
        Put32(&out, s.id);
        Put32(&out, offset);
        offset += uint32_t(s.text.size()) + 1;
    }
    // Must go through the strings in the same order as the table loop, since the offsets were
    // summed in that order.
    for (const TextString& s : strings) {
        out.insert(out.end(), s.text.begin(), s.text.end());
        out.push_back(0);
    }
    return out;
}

}  // namespace WorldParts
