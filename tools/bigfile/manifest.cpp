// Archives from a text manifest or from a folder of files named by key.
// Errors name the manifest line at fault; nothing throws.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "tools/bigfile/bigfile_writer.h"
#include "tools/manifest/manifest_lines.h"

namespace BigWriter {

namespace {

// Accepts decimal, or hexadecimal after 0x or 0X, and only when the whole text is the number:
// "12z" fails because the parse stops before the z. There is no octal, so "010" is ten. A sign, a
// blank, an empty text or a value over 32 bits fails too. *value may already be written when the
// result is false ("12z" leaves 12), so callers must test the result first.
bool ParseNumber(const std::string& text, uint32_t* value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        first += 2;
        base = 16;
    }
    const auto result = std::from_chars(first, last, *value, base);
    return result.ec == std::errc() && result.ptr == last && first != last;
}

// Replaces what out held. An empty file is a success with no bytes; only a file that cannot be
// opened gives false.
bool ReadFile(const std::filesystem::path& path, Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The rest of the line after the first `skip` words, as bytes.
Bytes RestOfLine(const std::string& line, int skip) {
    size_t at = 0;
    for (int i = 0; i < skip; ++i) {
        // Each round skips the blanks before a word and then the word itself, so an indented line
        // works as well. With skip 2, "text 0x11000002 greeting # kept" leaves "greeting # kept";
        // blanks inside and at the end of the rest stay.
        at = line.find_first_not_of(" \t", at);
        at = line.find_first_of(" \t", at);
        if (at == std::string::npos) return {};
    }
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return {};
    return Bytes(line.begin() + static_cast<std::ptrdiff_t>(at), line.end());
}

// Names match exactly, in lower case; on an unknown name *mode is left unset.
bool ParseMode(const std::string& name, BlockMode* mode) {
    if (name == "stored") *mode = BlockMode::Stored;
    else if (name == "lzo") *mode = BlockMode::Lzo;
    else if (name == "twice") *mode = BlockMode::Twice;
    else return false;
    return true;
}

bool SetExtended(ExtendedKeys* x, const std::string& name, uint32_t value) {
    // Manifest names to fields of the caller's struct. The pointers lead into *x, so the table is
    // built anew for each call and must not outlive it.
    const std::map<std::string, uint32_t*> fields = {
        {"bigfile-id", &x->bigfileId},
        {"version-tag", &x->versionTagKey},
        {"editor-texture", &x->editorTextureKey},
        {"default-texture", &x->defaultTextureKey},
        {"debug-font-texture", &x->debugFontTextureKey},
        {"debug-font-descriptor", &x->debugFontDescriptorKey},
        {"material", &x->gmatKey},
        {"system-script", &x->systemAIFunctionKey},
        {"icon", &x->iconKey},
        {"loading-high", &x->loadingTextureHighKey},
        {"loading-norm", &x->loadingTextureNormKey},
    };
    const auto found = fields.find(name);
    if (found == fields.end()) return false;
    *found->second = value;
    return true;
}

}  // namespace

// Applies the manifest line by line to the writer. Lines before a bad one have already taken
// effect, so after false the writer holds part of an archive and should not be built from.
bool BuildFromManifest(const std::string& manifestPath, ArchiveWriter* writer, std::string* error) {
    std::ifstream in(manifestPath);
    if (!in) {
        *error = "cannot read " + manifestPath;
        return false;
    }
    // Joining with an absolute path drops the folder, so absolute paths in a manifest work too.
    const std::filesystem::path folder = std::filesystem::path(manifestPath).parent_path();
    // Set from a `bin` line to its `end`, and by that also the parser's state: while it is set,
    // lines are records of the bin and not archive commands. binKey and binSized belong to this
    // open bin.
    std::unique_ptr<BinWriter> bin;
    uint32_t binKey = 0;
    bool binSized = true;
    // The range check comes first, so a missing word counts as a bad number instead of reading
    // past the list.
    auto key = [&](const std::vector<std::string>& w, size_t i, uint32_t* out) {
        return i < w.size() && ParseNumber(w[i], out);
    };
    auto apply = [&](const Manifest::Line& manifestLine, std::string* refusal) {
        auto fail = [&](const std::string& why) {
            *refusal = why;
            return false;
        };
        // Texts are the rest of the line as written, comments included.
        const std::string& line = manifestLine.text;
        // The command is put back in front, so that w[1] is the first argument and word indexes
        // agree with the skip counts given to RestOfLine.
        std::vector<std::string> w{manifestLine.command};
        w.insert(w.end(), manifestLine.words.begin(), manifestLine.words.end());
        const std::string& op = w[0];
        uint32_t k = 0;
        uint32_t v = 0;

        // Archive commands are refused in here, and so is a record line with a bad key or word
        // count; both end in the same message below.
        if (bin) {
            if (op == "record" && w.size() == 3 && key(w, 1, &k)) {
                Bytes data;
                if (!ReadFile(folder / w[2], &data)) return fail("cannot read " + w[2]);
                bin->AddRecord(k, data);
            } else if (op == "recordtext" && key(w, 1, &k)) {
                // The text is the rest of the line as written, comments included.
                bin->AddRecord(k, RestOfLine(line, 2));
            } else if (op == "endblock" && w.size() == 1) {
                bin->EndBlock();
            } else if (op == "end" && w.size() == 1) {
                std::string why;
                // The bin enters the archive only now. `table` is not accepted inside a bin, so
                // the newest table is still the one that was newest at the `bin` line.
                if (!writer->AddBin(binKey, *bin, &why, binSized)) return fail(why);
                bin.reset();
            } else {
                return fail("expected record, recordtext, endblock or end");
            }
            return true;
        }

        // Word count and numbers are part of each condition, so a known command with wrong
        // arguments falls through to the last branch: "file zz a.bin" is reported as a line that
        // cannot be read.
        if (op == "version" && w.size() == 2 && key(w, 1, &v)) {
            writer->SetVersion(v);
        } else if (op == "universe" && w.size() == 2 && key(w, 1, &v)) {
            writer->SetUniverseKey(v);
        } else if (op == "extended" && w.size() == 3 && key(w, 2, &v)) {
            if (!SetExtended(&writer->Extended(), w[1], v)) return fail("no extended key " + w[1]);
        } else if (op == "descriptors" && w.size() == 2 && (w[1] == "linked" || w[1] == "row")) {
            writer->SetLinkedDescriptors(w[1] == "linked");
        } else if (op == "table" && w.size() == 1) {
            writer->NewTable();
        } else if (op == "file" && w.size() == 3 && key(w, 1, &k)) {
            Bytes data;
            if (!ReadFile(folder / w[2], &data)) return fail("cannot read " + w[2]);
            writer->AddFile(k, data);
        } else if (op == "text" && key(w, 1, &k)) {
            // No word count is checked, since the text may have any number of words, or none for
            // an empty file.
            writer->AddFile(k, RestOfLine(line, 2));
        } else if (op == "branch" && w.size() >= 3 && key(w, 1, &k)) {
            std::vector<uint32_t> keys;
            // Word i is the entry of platform i - 2, so platform 7 is the eighth key after the
            // branch's own. Zeros must be written out to hold the places of platforms without a
            // file.
            for (size_t i = 2; i < w.size(); ++i) {
                if (!key(w, i, &v)) return fail("bad key " + w[i]);
                keys.push_back(v);
            }
            writer->AddBranch(k, keys);
        } else if (op == "empty" && w.size() == 1) {
            writer->AddEmptySlot();
        } else if (op == "worldlist" && w.size() >= 3 && key(w, 1, &k)) {
            // The name is a single word; the members after it may be missing, which gives an empty
            // list.
            WorldList list{k, w[2], {}};
            for (size_t i = 3; i < w.size(); ++i) {
                if (!key(w, i, &v)) return fail("bad member key " + w[i]);
                list.members.push_back(v);
            }
            writer->AddWorldList(list);
        } else if (op == "versiontag" && w.size() >= 2) {
            const Bytes text = RestOfLine(line, 1);
            writer->SetVersionTag(std::string(text.begin(), text.end()));
        } else if (op == "bin" && key(w, 1, &k)) {
            uint32_t blockSize = 65536;
            std::vector<BlockMode> modes;
            // Shared by all bins of the manifest, so it is set back here; otherwise one `nosize`
            // would carry over to the bins after it.
            binSized = true;
            for (size_t i = 2; i < w.size(); ++i) {
                if (w[i].rfind("block=", 0) == 0) {
                    // Both prefixes, "block=" and "modes=", are 6 characters long. The size is not
                    // checked here, because BinWriter brings it into the range 1 to kMaxUnpacked.
                    if (!ParseNumber(w[i].substr(6), &blockSize)) return fail("bad block size");
                } else if (w[i].rfind("modes=", 0) == 0) {
                    std::istringstream list(w[i].substr(6));
                    // Names are added in order, and a second modes= option continues the list.
                    // With no names the list stays empty and SetModes falls back to LZO; an empty
                    // name between two commas is refused.
                    for (std::string name; std::getline(list, name, ',');) {
                        BlockMode mode;
                        if (!ParseMode(name, &mode)) return fail("no block mode " + name);
                        modes.push_back(mode);
                    }
                } else if (w[i] == "nosize") {
                    binSized = false;
                } else {
                    return fail("bad bin option " + w[i]);
                }
            }
            // Created only after all options have passed, so a refused `bin` line never leaves a
            // bin open.
            bin = std::make_unique<BinWriter>(blockSize);
            bin->SetModes(modes);
            binKey = k;
        } else {
            return fail("cannot read \"" + line + "\"");
        }
        return true;
    };
    int lines = 0;
    if (!Manifest::ForEachLine(in, apply, error, manifestPath + ":", &lines)) return false;
    if (bin) {
        *error = manifestPath + ":" + std::to_string(lines + 1) + ": bin without end";
        return false;
    }
    return true;
}

// Takes the folder's own files only, without going into subfolders. Names that are not keys are
// passed over without an error, but a file with a key name that cannot be read stops the work.
bool BuildFromFolder(const std::string& folder, ArchiveWriter* writer, std::string* error) {
    std::error_code ec;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    // When the folder cannot be opened the loop above simply runs zero times, so the error has to
    // be looked at afterwards.
    if (ec) {
        *error = "cannot list " + folder;
        return false;
    }
    // Directory order is unspecified; sorting makes the same folder give the same order of files
    // each time.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        const std::string name = path.filename().string();
        // The key is everything before the first dot, read as hexadecimal with or without 0x. The
        // prefix is added because ParseNumber would take a bare "11000001" as decimal. "readme"
        // fails at its r, while a name made of hexadecimal letters only, such as "add.txt", counts
        // as key 0xADD.
        std::string stem = name.substr(0, name.find('.'));
        if (stem.rfind("0x", 0) != 0) stem = "0x" + stem;
        uint32_t key = 0;
        if (!ParseNumber(stem, &key)) continue;
        Bytes data;
        if (!ReadFile(path, &data)) {
            *error = "cannot read " + path.string();
            return false;
        }
        writer->AddFile(key, data);
    }
    return true;
}

}  // namespace BigWriter
