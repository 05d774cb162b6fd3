// The readable manifest of the world-parts writer (format in README.md).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/manifest/manifest_lines.h"
#include "tools/worldparts/worldparts_writer.h"

namespace WorldParts {
namespace {

using Manifest::Float;
using Manifest::Number;

// Base 0 lets strtoll take decimal, 0x hexadecimal and leading-zero octal. A number too large for
// long long comes back saturated, so the int32_t range test refuses it as well.
bool Signed(const std::string& text, int32_t* out) {
    // On an empty string strtoll stops at once on the terminator and returns 0, which would pass
    // the tests below. This check is what makes "at=3," fail instead of reading y as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Keeps empty parts, so callers can check the field count: "a,,b" gives three parts and "a," gives
// two. Empty text gives no parts at all, which is why callers test for that before they read
// parts[0].
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline reports nothing after a final separator, so the empty last part is added by hand.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

using Manifest::Line;

// Turns manifest lines into records, one line at a time. Single-line commands append their record
// at once; grid, links and strings open a block, gather lines in the members below, and append
// only at "end". One instance serves one manifest, since the open block and its key live in the
// object.
class Parser {
public:
    Parser(Form form, std::vector<std::pair<uint32_t, Bytes>>* out) : m_form(form), m_out(out) {}

    bool Run(std::istream& in, std::string* error) {
        if (!Manifest::ForEachLine(in, [this](const Line& line, std::string* why) { return Apply(line, why); },
                                   error)) {
            return false;
        }
        // A block's record is written only at its "end", so a manifest that stops inside a block
        // would otherwise lose that record silently.
        if (m_in != Block::None) {
            *error = "the last block has no end";
            return false;
        }
        return true;
    }

private:
    enum class Block { None, Grid, Links, Strings };

    // An open block takes every line before the command names are looked at. So a command such as
    // "network" inside a grid is an error of that block, and m_key keeps the key of the line that
    // opened it.
    bool Apply(const Line& line, std::string* why) {
        switch (m_in) {
            case Block::Grid: return InGrid(line, why);
            case Block::Links: return InLinks(line, why);
            case Block::Strings: return InStrings(line, why);
            case Block::None: break;
        }
        // Outside a block the first word of each command is its key, so the handlers below read
        // their own arguments from words[1] on.
        if (line.words.empty() || !Number(line.words[0], &m_key)) {
            *why = "'" + line.command + "' needs a key";
            return false;
        }
        if (line.command == "gridgroup") return GridGroup(line, why);
        if (line.command == "grid") return GridStart(line, why);
        if (line.command == "networks") return Networks(line, why);
        if (line.command == "network") return OneNetwork(line, why);
        if (line.command == "links") {
            m_lists.clear();
            m_in = Block::Links;
            return true;
        }
        if (line.command == "worldtext") return WorldText(line, why);
        if (line.command == "strings") {
            m_strings.clear();
            m_in = Block::Strings;
            return true;
        }
        *why = "unknown command '" + line.command + "'";
        return false;
    }

    bool GridGroup(const Line& line, std::string* why) {
        std::vector<GridGroupEntry> entries;
        for (size_t i = 1; i < line.words.size(); ++i) {
            const std::vector<std::string> parts = Split(line.words[i], ':');
            GridGroupEntry e;
            // The order of the tests matters: parts[0] and parts[1] are read only once the list is
            // known to hold them. An extension, when given, has exactly four characters, the width
            // WriteGridGroup stores.
            if (parts.empty() || !Number(parts[0], &e.key) || parts.size() > 2 ||
                (parts.size() == 2 && parts[1].size() != 4)) {
                *why = "grid group entry '" + line.words[i] + "' is not <key>[:<4-character extension>]";
                return false;
            }
            if (parts.size() == 2) e.extension = parts[1];
            entries.push_back(e);
        }
        m_out->emplace_back(m_key, WriteGridGroup(entries));
        return true;
    }

    // Reads the options of a grid and opens its block. Nothing is written yet, because the size in
    // blocks and the block offsets are known only once the rows are in.
    bool GridStart(const Line& line, std::string* why) {
        // A fresh Grid drops the offsets and options of the grid before it, so one manifest can
        // hold several grids.
        m_grid = Grid{};
        m_rows.clear();
        m_keepEmpty = false;
        std::string v;
        uint32_t n = 0;
        if (!line.Get("data", &v) || !Number(v, &m_grid.compressedKey)) return Fail(why, "grid needs data=<key>");
        // The limit of 127 is the largest value the int8_t below can hold.
        if (!line.Get("block", &v) || !Number(v, &n) || n == 0 || n > 127)
            return Fail(why, "grid needs block=<1..127>");
        m_grid.blockSize = int8_t(n);
        if (line.Get("window", &v)) {
            // Splitting on 'x' means the sizes cannot carry a 0x prefix: "0x10x4" falls into three
            // parts and is refused, while "16x4" is read as 16 by 4.
            const std::vector<std::string> p = Split(v, 'x');
            uint32_t w = 0, h = 0;
            if (p.size() != 2 || !Number(p[0], &w) || !Number(p[1], &h) || w > 0x7FFF || h > 0x7FFF) {
                return Fail(why, "window=<w>x<h>");
            }
            m_grid.windowWidth = int16_t(w);
            m_grid.windowHeight = int16_t(h);
            // Without window= the window takes the size of the whole grid, which InGrid fills in
            // at "end".
            m_windowGiven = true;
        } else {
            m_windowGiven = false;
        }
        if (line.Get("at", &v)) {
            const std::vector<std::string> p = Split(v, ',');
            int32_t x = 0, y = 0;
            if (p.size() != 2 || !Signed(p[0], &x) || !Signed(p[1], &y)) return Fail(why, "at=<x>,<y>");
            m_grid.windowX = int16_t(x);
            m_grid.windowY = int16_t(y);
        }
        if (line.Get("floats", &v)) {
            const std::vector<std::string> p = Split(v, ',');
            // The pointers follow the order a to e in which WriteGrid stores the floats.
            float* f[5] = {&m_grid.a, &m_grid.b, &m_grid.c, &m_grid.d, &m_grid.e};
            if (p.size() != 5) return Fail(why, "floats=<a>,<b>,<c>,<d>,<e>");
            for (int i = 0; i < 5; ++i) {
                if (!Float(p[size_t(i)], f[i])) return Fail(why, "floats=<a>,<b>,<c>,<d>,<e>");
            }
        }
        for (const std::string& w : line.words) m_keepEmpty = m_keepEmpty || w == "keepempty";
        m_gridKey = m_key;
        m_in = Block::Grid;
        return true;
    }

    // Collects rows of cells and, at "end", cuts them into blocks and appends two records: the
    // grid under its own key and the compressed cells under the data= key.
    bool InGrid(const Line& line, std::string* why) {
        if (line.command == "row") {
            std::vector<uint8_t> row;
            for (const std::string& w : line.words) {
                uint32_t v = 0;
                if (!Number(w, &v) || v > kMaxCellValue) return Fail(why, "cell '" + w + "' is not 0..63");
                row.push_back(uint8_t(v));
            }
            // The first row sets the width. Equal lengths let the rows be joined into one flat
            // array and indexed by column count in CompressGrid.
            if (!m_rows.empty() && row.size() != m_rows[0].size()) return Fail(why, "rows differ in length");
            m_rows.push_back(row);
            return true;
        }
        if (line.command != "end") return Fail(why, "a grid holds 'row' lines and 'end'");
        m_in = Block::None;
        const size_t side = size_t(m_grid.blockSize);
        // Both dimensions must be multiples of the block side. The test for no rows comes first
        // because m_rows[0] is read right after it.
        if (m_rows.empty() || m_rows[0].size() % side != 0 || m_rows.size() % side != 0) {
            return Fail(why, "the rows do not make whole blocks");
        }
        GridImage image;
        image.blockSize = m_grid.blockSize;
        // Width and height count blocks, not cells: with block=4, 8 rows of 12 cells make a grid 3
        // wide and 2 high.
        image.width = int16_t(m_rows[0].size() / side);
        image.height = int16_t(m_rows.size() / side);
        for (const auto& row : m_rows) image.cells.insert(image.cells.end(), row.begin(), row.end());
        m_grid.width = image.width;
        m_grid.height = image.height;
        if (!m_windowGiven) {
            m_grid.windowWidth = image.width;
            m_grid.windowHeight = image.height;
        }
        Bytes compressed;
        // Must run before WriteGrid, since it fills m_grid.offsets, which WriteGrid stores at the
        // end of the grid record. The cells are compressed the same way in both forms; m_form
        // changes only the grid record.
        if (!CompressGrid(image, ByteOrder::Little, !m_keepEmpty, &compressed, &m_grid.offsets, why)) return false;
        m_out->emplace_back(m_gridKey, WriteGrid(m_grid, m_form));
        m_out->emplace_back(m_grid.compressedKey, compressed);
        return true;
    }

    bool Networks(const Line& line, std::string* why) {
        std::vector<uint32_t> keys;
        for (size_t i = 1; i < line.words.size(); ++i) {
            uint32_t k = 0;
            if (!Number(line.words[i], &k)) return Fail(why, "network key '" + line.words[i] + "'");
            keys.push_back(k);
        }
        // A key with no networks after it is accepted and gives an empty record.
        m_out->emplace_back(m_key, WriteNetworkList(keys, m_form));
        return true;
    }

    // All options may be left out; an absent one keeps the default of Network. The pair from
    // words= reaches the record only when word is negative, as WriteNetwork leaves it out
    // otherwise.
    bool OneNetwork(const Line& line, std::string* why) {
        Network n;
        std::string v;
        if (line.Get("root", &v) && !Number(v, &n.rootKey)) return Fail(why, "root=<key>");
        if (line.Get("word", &v) && !Signed(v, &n.word)) return Fail(why, "word=<n>");
        if (line.Get("words", &v)) {
            const std::vector<std::string> p = Split(v, ',');
            if (p.size() != 2 || !Signed(p[0], &n.word1) || !Signed(p[1], &n.word2)) return Fail(why, "words=<a>,<b>");
        }
        m_out->emplace_back(m_key, WriteNetwork(n));
        return true;
    }

    // Each "net" line adds one list, in manifest order, and "end" writes them all as a single
    // record under the key of the "links" line.
    bool InLinks(const Line& line, std::string* why) {
        if (line.command == "end") {
            m_in = Block::None;
            m_out->emplace_back(m_key, WriteLinkLists(m_lists));
            return true;
        }
        if (line.command != "net" || line.words.empty())
            return Fail(why, "a link block holds 'net <key> <links>' and 'end'");
        LinkList list;
        if (!Number(line.words[0], &list.networkKey)) return Fail(why, "network key '" + line.words[0] + "'");
        for (size_t i = 1; i < line.words.size(); ++i) {
            const std::vector<std::string> p = Split(line.words[i], ':');
            Link link;
            uint32_t value = 0, byte = 0, word = 0;
            // Each later field is read only if the ones before it were good, and a field left out
            // stays 0. "5:300" gives target 5, value 300, byte 0 and word 0; "5:70000" is refused
            // because the value must fit 16 bits.
            bool ok = !p.empty() && p.size() <= 4 && Number(p[0], &link.targetKey);
            if (ok && p.size() > 1) ok = Number(p[1], &value) && value <= 0xFFFF;
            if (ok && p.size() > 2) ok = Number(p[2], &byte) && byte <= 0xFF;
            if (ok && p.size() > 3) ok = Number(p[3], &word) && word <= 0xFFFF;
            if (!ok) return Fail(why, "link '" + line.words[i] + "' is not <target>[:<value>[:<byte>[:<word>]]]");
            link.value = uint16_t(value);
            link.byte = uint8_t(byte);
            link.word = uint16_t(word);
            list.links.push_back(link);
        }
        m_lists.push_back(list);
        return true;
    }

    bool WorldText(const Line& line, std::string* why) {
        std::string v;
        uint32_t language = 0;
        // The limit keeps the language within four bits of the key: BinarizedTextKey stores
        // language + 1, so 14 becomes 15, and one more would carry into bit 24.
        if (!line.Get("language", &v) || !Number(v, &language) || language > 14)
            return Fail(why, "worldtext needs language=<0..14>");
        std::vector<WorldTextEntry> entries;
        for (size_t i = 1; i < line.words.size(); ++i) {
            // The option stands among the words too, and would otherwise be taken for an entry
            // with the text key "language".
            if (line.words[i].rfind("language=", 0) == 0) continue;
            const std::vector<std::string> p = Split(line.words[i], '=');
            WorldTextEntry e;
            if (p.size() != 2 || !Number(p[0], &e.textKey) || !Number(p[1], &e.stringsKey)) {
                return Fail(why, "text entry '" + line.words[i] + "' is not <text key>=<strings key>");
            }
            entries.push_back(e);
        }
        // The record goes under a key derived from the manifest key and the language, so the same
        // manifest key can be used once for each language.
        m_out->emplace_back(BinarizedTextKey(m_key, language), WriteWorldText(entries));
        return true;
    }

    bool InStrings(const Line& line, std::string* why) {
        if (line.command == "end") {
            m_in = Block::None;
            m_out->emplace_back(m_key, WriteTextStrings(m_strings));
            return true;
        }
        TextString s;
        if (line.command != "s" || line.words.empty() || !Number(line.words[0], &s.id)) {
            return Fail(why, "a strings block holds 's <id> <text>' and 'end'");
        }
        // The text arrives as separate words and is joined again with one space between them: "s 7
        // Hello world" stores "Hello world". An id alone stores an empty string.
        for (size_t i = 1; i < line.words.size(); ++i) s.text += (i > 1 ? " " : "") + line.words[i];
        m_strings.push_back(s);
        return true;
    }

    // Returns false so that a handler can set the message and leave in one statement.
    static bool Fail(std::string* why, const std::string& text) {
        *why = text;
        return false;
    }

    Form m_form;
    // Not owned. Records are appended in the order they are finished, and those added before a
    // failing line stay in it.
    std::vector<std::pair<uint32_t, Bytes>>* m_out;
    // The open block, which decides who handles the next line; None between blocks.
    Block m_in = Block::None;
    // Key of the latest command outside a block. The links and strings blocks still need it at
    // their "end".
    uint32_t m_key = 0;
    uint32_t m_gridKey = 0;
    Grid m_grid;
    // Tells a window of 0x0 given in the manifest from no window at all.
    bool m_windowGiven = false;
    // When set, blocks of zeros are stored like the others instead of being marked with kNoBlock.
    bool m_keepEmpty = false;
    // Cells of the open grid, one vector per "row" line, each value at most 63.
    std::vector<std::vector<uint8_t>> m_rows;
    std::vector<LinkList> m_lists;
    std::vector<TextString> m_strings;
};

}  // namespace

// Appends to out without clearing it, so the records of several texts can be gathered in one list.
bool BuildFromText(const std::string& text, Form form, std::vector<std::pair<uint32_t, Bytes>>* out,
                   std::string* error) {
    std::istringstream in(text);
    Parser parser(form, out);
    return parser.Run(in, error);
}

bool BuildFromManifest(const std::string& manifestPath, Form form, std::vector<std::pair<uint32_t, Bytes>>* out,
                       std::string* error) {
    std::ifstream in(manifestPath);
    // Reported here, because an unopened stream would otherwise read like an empty manifest and
    // give no records.
    if (!in) {
        *error = "cannot read " + manifestPath;
        return false;
    }
    Parser parser(form, out);
    return parser.Run(in, error);
}

}  // namespace WorldParts
