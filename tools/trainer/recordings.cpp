// Reading and writing the quality program's recording format.
#include "tools/trainer/recordings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace trainer {

namespace {

// Moves p past the number only on success, so calls can be chained along one line; on failure p
// and *out keep their values. strtof skips leading blanks itself.
bool parseFloat(const char*& p, float* out) {
    char* end = nullptr;
    errno = 0;
    float v = std::strtof(p, &end);
    // end == p means no digits were found. strtof also accepts "nan" and "inf", which isfinite
    // turns away, and 1e99 overflows to ERANGE.
    if (end == p || errno == ERANGE || !std::isfinite(v)) return false;
    *out = v;
    p = end;
    return true;
}

// Dropping \r lets files with CRLF line ends read the same; a line of blanks alone becomes empty
// and so ends a block.
std::string trimmed(const std::string& line) {
    size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    size_t b = line.find_last_not_of(" \t\r");
    return line.substr(a, b - a + 1);
}

// "<name>" or "<name> person <tag>", each a single word.
bool parseClassLine(const std::string& text, std::string* name, std::string* person) {
    std::istringstream words(text);
    std::string keyword, extra;
    if (!(words >> *name)) return false;
    if (!(words >> keyword)) return true;
    // "swing person" without a tag fails here, and so does "swing person ana b", through extra.
    return keyword == "person" && (words >> *person) && !(words >> extra);
}

}  // namespace

bool readRecordings(const std::string& path, std::vector<recordedMove>& moves, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    return readRecordings(in, path, moves, error);
}

// Blocks are appended to whatever moves already holds, and those read before an error stay in it.
bool readRecordings(std::istream& in, const std::string& path, std::vector<recordedMove>& moves,
                    std::string* error) {
    std::string line;
    int lineNumber = 0;
    recordedMove* current = nullptr;
    auto fail = [&](const char* what) {
        *error = path + ":" + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        std::string text = trimmed(line);
        if (text.empty()) {
            current = nullptr;  // a blank line ends the block
            continue;
        }
        // A comment line leaves the block open, so it may stand between samples.
        if (text[0] == '#') continue;
        if (!current) {
            if (text.rfind("class ", 0) != 0) return fail("a block starts with \"class <name>\"");
            std::string name, person;
            if (!parseClassLine(trimmed(text.substr(6)), &name, &person)) {
                return fail("a block starts with \"class <name>\" or \"class <name> person <tag>\"");
            }
            moves.push_back({name, person, {}});
            // The pointer stays valid because moves grows only while no block is open, and it is
            // set anew after each push_back.
            current = &moves.back();
            continue;
        }
        // Inside an open block every other line must be a sample, so a class line without a blank
        // line before it is refused.
        zvAccState s;
        const char* p = text.c_str();
        if (!parseFloat(p, &s.accX) || !parseFloat(p, &s.accY) || !parseFloat(p, &s.accZ)) {
            return fail("a sample line holds three finite numbers");
        }
        while (*p == ' ' || *p == '\t') ++p;
        // "1 2 3 4" stops here with p at the 4.
        if (*p) return fail("a sample line holds three numbers only");
        current->samples.push_back(s);
    }
    for (const recordedMove& m : moves) {
        if (m.samples.empty()) {
            *error = path + ": a block of class " + m.className + " has no samples";
            return false;
        }
    }
    return true;
}

bool writeRecordings(const std::string& path, const std::vector<recordedMove>& moves) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "# one move per block: \"class <name> [person <tag>]\", then x y z in g per frame\n");
    for (const recordedMove& m : moves) {
        if (m.person.empty()) {
            // The leading newline gives the blank line that ends the block before.
            std::fprintf(f, "\nclass %s\n", m.className.c_str());
        } else {
            std::fprintf(f, "\nclass %s person %s\n", m.className.c_str(), m.person.c_str());
        }
        // Four decimals: 0.12345678 reads back as 0.1235.
        for (const zvAccState& s : m.samples) std::fprintf(f, "%.4f %.4f %.4f\n", s.accX, s.accY, s.accZ);
    }
    // fclose writes out what is still buffered, so a failure there also returns false.
    return std::fclose(f) == 0;
}

}  // namespace trainer
