// The line form the writers' manifests share: a command word, then words
// that are "name=value" pairs or plain values; '#' starts a comment.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace Manifest {

struct Line {
    std::string command;
    std::vector<std::string> words;
    std::string text;  // the line as written, its comment included

    // The value of the word "name=value"; false when the line has none.
    bool Get(const std::string& name, std::string* value) const {
        for (const std::string& w : words) {
            if (w.rfind(name + "=", 0) == 0) {
                *value = w.substr(name.size() + 1);
                return true;
            }
        }
        return false;
    }
};

// A whole 32-bit unsigned number, decimal or 0x hexadecimal.
inline bool Number(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// A whole float, as strtof reads it.
inline bool Float(const std::string& text, float* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    *out = std::strtof(text.c_str(), &end);
    return end != nullptr && *end == '\0';
}

// Exactly n floats separated by commas ("x,y,z").
inline bool Floats(const std::string& text, float* out, int n) {
    std::stringstream in(text);
    std::string part;
    for (int i = 0; i < n; ++i) {
        if (!std::getline(in, part, ',') || !Float(part, &out[i])) return false;
    }
    return !std::getline(in, part, ',');
}

// Hands every line with a command to apply(line, &why); the first refusal
// stops the reading with "<where>N: why" in *error (where is "line " unless
// given). *lines, when given, receives the count of lines read.
template <class Apply>
bool ForEachLine(std::istream& in, Apply apply, std::string* error, const std::string& where = "line ",
                 int* lines = nullptr) {
    std::string text;
    int number = 0;
    bool ok = true;
    while (ok && std::getline(in, text)) {
        ++number;
        Line line;
        line.text = text;
        if (const size_t hash = text.find('#'); hash != std::string::npos) text.resize(hash);
        std::istringstream words(text);
        if (!(words >> line.command)) continue;
        for (std::string w; words >> w;) line.words.push_back(w);
        std::string why;
        if (!apply(line, &why)) {
            *error = where + std::to_string(number) + ": " + why;
            ok = false;
        }
    }
    if (lines != nullptr) *lines = number;
    return ok;
}

// ForEachLine over the file at path; "cannot read <path>" in *error when
// it cannot be opened.
template <class Apply>
bool ForEachLineOfFile(const std::string& path, Apply apply, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    return ForEachLine(in, apply, error);
}

// Every "name=value" word of the line must be known and well formed.
class Fields {
public:
    Fields(const Manifest::Line& line, std::string* why) : m_line(line), m_why(why) {}
    bool Number(const char* name, uint32_t* out, bool required) {
        std::string text;
        if (!m_line.Get(name, &text)) return Missing(name, required);
        if (Manifest::Number(text, out)) return true;
        *m_why = std::string("bad number for ") + name + ": " + text;
        return false;
    }
    bool Float(const char* name, float* out) {
        std::string text;
        if (!m_line.Get(name, &text)) return true;
        if (Manifest::Float(text, out)) return true;
        *m_why = std::string("bad number for ") + name + ": " + text;
        return false;
    }
    bool Text(const char* name, std::string* out) {
        std::string text;
        if (m_line.Get(name, &text)) *out = text;
        return true;
    }
    bool OnlyKnown(std::initializer_list<const char*> names) {
        for (const std::string& word : m_line.words) {
            bool known = false;
            for (const char* name : names) known = known || word.rfind(std::string(name) + "=", 0) == 0;
            if (!known) {
                *m_why = "unknown word " + word;
                return false;
            }
        }
        return true;
    }

private:
    bool Missing(const char* name, bool required) {
        if (!required) return true;
        *m_why = std::string("missing ") + name + "=";
        return false;
    }
    const Manifest::Line& m_line;
    std::string* m_why;
};

}  // namespace Manifest
