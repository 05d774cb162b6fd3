// The script-data manifest: one file per line, written with the writers of
// script_writer.h (format in README.md).
#include <charconv>
#include <cstdio>
#include <sstream>

#include "tools/manifest/manifest_lines.h"
#include "tools/script/script_writer.h"

namespace ScriptWriter {

namespace {

// Accepts decimal, or hex after 0x or 0X, and only when the whole text is one number that fits 32
// bits: "0x1F" gives 31, while "12z", "" and "0x" are refused. After a refusal *out may already
// hold the digits read so far, so callers must not use it.
bool Number(const std::string& text, uint32_t* out) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    // from_chars takes no 0x prefix, sign or leading space for an unsigned value, which is why the
    // prefix is stepped over by hand above.
    auto [ptr, ec] = std::from_chars(begin, end, *out, base);
    return ec == std::errc() && ptr == end && begin != end;
}

// Empty text gives an empty list and true, so a caller that needs a certain count has to check the
// size itself. An empty item inside the list ("1,,2") is refused by Number, but a comma at the
// very end adds no item.
bool NumberList(const std::string& text, std::vector<uint32_t>* out) {
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        uint32_t v;
        if (!Number(item, &v)) return false;
        out->push_back(v);
    }
    return true;
}

// The "=" is part of the compared prefix, so the name must match in full. The value may come back
// empty ("ints="), which Number then refuses; it is left alone when the option does not match.
bool Option(const std::string& token, const char* name, std::string* value) {
    const std::string prefix = std::string(name) + "=";
    if (token.compare(0, prefix.size(), prefix) != 0) return false;
    *value = token.substr(prefix.size());
    return true;
}

// The longest result, "v" with ten digits and the terminator, takes 12 of the 16 bytes.
std::string VarName(uint32_t v) {
    char name[16];
    std::snprintf(name, sizeof(name), "v%u", v);
    return name;
}

}  // namespace

// Runs one callback per manifest line; each accepted line except "form" appends one (key, bytes)
// pair in manifest order. The pairs go straight into *files, so those of lines accepted before a
// refusal stay there. Duplicate keys are not checked here.
bool BuildFromManifest(const std::string& text, std::vector<std::pair<uint32_t, Bytes>>* files, std::string* error) {
    std::stringstream lines(text);
    // Lives outside the callback so that a "form" line holds for the lines after it, until the
    // next one. Only function and vars files depend on it.
    Form form = Form::Binary;
    auto apply = [&](const Manifest::Line& line, std::string* refusal) {
        auto fail = [&](const std::string& why) {
            *refusal = why;
            return false;
        };
        // Puts the command at index 0, so in the branches below the key is t[1] and the operands
        // start at t[2].
        std::vector<std::string> t{line.command};
        t.insert(t.end(), line.words.begin(), line.words.end());
        const std::string& command = t[0];
        uint32_t key = 0;
        if (command == "form") {
            // Handled before the key check because this command carries no key and writes no file.
            if (t.size() != 2 || (t[1] != "binary" && t[1] != "editing")) return fail("form binary|editing");
            form = t[1] == "binary" ? Form::Binary : Form::Editing;
            return true;
        }
        if (t.size() < 2 || !Number(t[1], &key)) return fail("a key must follow " + command);
        if (command == "modellist") {
            std::vector<uint32_t> models;
            for (size_t i = 2; i < t.size(); ++i) {
                uint32_t k;
                if (!Number(t[i], &k)) return fail("bad model key " + t[i]);
                models.push_back(k);
            }
            files->push_back({key, WriteModelList(models)});
        } else if (command == "model") {
            Model model;
            for (size_t i = 2; i < t.size(); ++i) {
                std::string value;
                // Tried before the entry syntax, since header=5 has no dot and would be refused as
                // an entry.
                if (Option(t[i], "header", &value)) {
                    model.hasHeader = true;
                    if (!Number(value, &model.headerValue)) return fail("bad header value");
                    continue;
                }
                // The extension keeps its dot: "0x0D000001.ova" splits into the key 0x0D000001 and
                // ".ova", which fills the four bytes WriteModel stores.
                const size_t dot = t[i].find('.');
                uint32_t k;
                if (dot == std::string::npos || !Number(t[i].substr(0, dot), &k)) return fail("entry <key>.<ext>");
                model.entries.push_back({k, t[i].substr(dot)});
            }
            files->push_back({key, WriteModel(model)});
        } else if (command == "function") {
            Function function;
            std::string value;
            uint32_t word = 0;
            // The word is optional and stays 0 without it. The nodes and strings are left empty,
            // so the file has only its fixed parts.
            if (t.size() > 2 && Option(t[2], "word", &value) && !Number(value, &word)) return fail("bad word");
            function.fileWord = static_cast<int32_t>(word);
            files->push_back({key, WriteFunction(function, form)});
        } else if (command == "vars") {
            Vars vars;
            uint32_t ints = 0;
            for (size_t i = 2; i < t.size(); ++i) {
                std::string value;
                std::vector<uint32_t> list;
                if (Option(t[i], "tracks", &value)) {
                    // Exactly five keys are needed because the file stores the tracks without a
                    // count.
                    if (!NumberList(value, &list) || list.size() != 5) return fail("tracks=k0,k1,k2,k3,k4");
                    for (size_t k = 0; k < 5; ++k) vars.tracks[k] = list[k];
                } else if (Option(t[i], "callbacks", &value)) {
                    if (!NumberList(value, &list)) return fail("callbacks=c0,c1,...");
                    vars.callbacks = list;
                } else if (Option(t[i], "ints", &value)) {
                    // The cap bounds what one short line can allocate: 4096 variables make 49152
                    // bytes of records and 16384 bytes of initial values.
                    if (!Number(value, &ints) || ints > 4096) return fail("ints=<count up to 4096>");
                } else {
                    return fail("unknown option " + t[i]);
                }
            }
            // Done after all options are read, so the place of ints= in the line does not matter.
            // Offsets and initial values must agree: ints=2 gives v0 at 0, v1 at 4 and 8 zero
            // bytes.
            for (uint32_t v = 0; v < ints; ++v) vars.variables.push_back({VarName(v), 4 * v, 1, 0x20, 0});
            vars.initValues.assign(4 * ints, 0);
            files->push_back({key, WriteVars(vars, form)});
        } else if (command == "instance") {
            uint32_t model = 0;
            uint32_t varsKey = 0;
            if (t.size() != 4 || !Number(t[2], &model) || !Number(t[3], &varsKey))
                return fail("instance <key> <model> <vars>");
            files->push_back({key, WriteInstance(model, varsKey)});
        } else {
            return fail("unknown command " + command);
        }
        return true;
    };
    return Manifest::ForEachLine(lines, apply, error);
}

}  // namespace ScriptWriter
