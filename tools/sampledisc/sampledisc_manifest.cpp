// Reads the routine manifest (README.md): one command per line. Outside
// input: every value is checked and a bad line is refused with its number.
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "gamelogic/gl_routine_keys.h"
#include "tools/manifest/manifest_lines.h"
#include "tools/sampledisc/sampledisc.h"

namespace SampleDisc {
namespace {

// Fills a local Routine line by line and hands it over only when the whole manifest holds.
// ReadRoutine gives each line to Apply, which picks the branch by the command word and checks the
// values that can be judged alone. Rules that join two commands, such as the dancer against the
// trained people, wait until the last line is read. Repeating a command replaces its value, except
// that 'move', 'package' and 'flash' append, and 'train' and 'dancer' change just the fields they
// name.
bool Float(const std::string& text, float* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    // The whole text must be used up: '0.5x' stops at the x and is refused, and 'abc' stops at its
    // first letter. A NaN is the one value not equal to itself, so the last test refuses 'nan'.
    if (end == nullptr || *end != '\0' || !(v == v)) return false;
    *out = v;
    return true;
}

// Reads "name=value" words into the fields named; every word must be known.
struct Field {
    const char* name;
    // An entry must set one of the two pointers: ReadFields takes number when it is set and
    // otherwise writes through real without a test.
    uint32_t* number = nullptr;
    float* real = nullptr;
};
// Fields the line does not name keep what the caller put there, which is how defaults survive.
// Words before a bad one have already been stored when this returns false.
bool ReadFields(const Manifest::Line& line, std::initializer_list<Field> fields, std::string* why) {
    for (const std::string& word : line.words) {
        const size_t eq = word.find('=');
        const Field* found = nullptr;
        for (const Field& f : fields) {
            // The part before '=' must be the whole name: in 'people=3' eq is 6 and only 'people'
            // matches. A word without '=' matches nothing and is refused as unknown.
            if (eq != std::string::npos && word.compare(0, eq, f.name) == 0 && std::strlen(f.name) == eq) found = &f;
        }
        if (found == nullptr) {
            *why = "unknown word '" + word + "'";
            return false;
        }
        const std::string value = word.substr(eq + 1);
        const bool ok = found->number != nullptr ? Manifest::Number(value, found->number) : Float(value, found->real);
        if (!ok) {
            *why = "bad value in '" + word + "'";
            return false;
        }
    }
    return true;
}

bool ReadPeople(const Manifest::Line& line, People* people, std::string* why) {
    // The counts go through unsigned copies that start from the present values, so 'dancer
    // moves=2' still keeps person 100. Seed and noise are written straight into people.
    uint32_t first = uint32_t(people->first), count = uint32_t(people->count), moves = uint32_t(people->movesPerClass),
             unrelated = uint32_t(people->unrelatedMoves);
    if (!ReadFields(line,
                    {{"person", &first}, {"people", &count}, {"moves", &moves}, {"unrelated", &unrelated},
                     {"seed", &people->seed}, {"noise", nullptr, &people->noise}},
                    why)) {
        return false;
    }
    // These limits also keep the sums small: first plus count is at most 1050, so the comparison
    // in ReadRoutine cannot overflow an int.
    if (first > 1000 || count < 1 || count > 50 || moves < 1 || moves > 50 || unrelated > 50 || people->noise < 0.0f ||
        people->noise > 1.0f) {
        *why = "people, moves or noise out of range";
        return false;
    }
    people->first = int(first);
    people->count = int(count);
    people->movesPerClass = int(moves);
    people->unrelatedMoves = int(unrelated);
    return true;
}

bool Single(const Manifest::Line& line, uint32_t* out, std::string* why) {
    // The word count is tested first, so words[0] is read only when it exists.
    if (line.words.size() != 1 || !Manifest::Number(line.words[0], out)) {
        *why = "'" + line.command + "' takes one number";
        return false;
    }
    return true;
}

// The branch for the command returns its own result, so reaching the end means the command is
// unknown. After false, r may be partly changed; ReadRoutine then drops it.
bool Apply(const Manifest::Line& line, Routine* r, std::string* why) {
    const std::string& c = line.command;
    uint32_t n = 0;
    if (c == "universe") return Single(line, &r->universeKey, why);
    if (c == "list") return Single(line, &r->listKey, why);
    if (c == "visit") return Single(line, &r->visitListKey, why);
    if (c == "lead") return Single(line, &r->leadFrames, why);
    if (c == "quiet") return Single(line, &r->quietFrames, why);
    if (c == "gap") return Single(line, &r->gapFrames, why);
    if (c == "bar") return Single(line, &r->barFrames, why);
    if (c == "loadwait") return Single(line, &r->loadWaitMs, why);
    if (c == "warningpress") {
        if (!Single(line, &r->warningPressFrame, why)) return false;
        // The screen takes a button only after 1.5 s, and shows 10.25 s.
        if (r->warningPressFrame <= 90 || r->warningPressFrame >= 615) {
            *why = "'warningpress' takes a frame after 90 (1.5 s) and before 615 (10.25 s)";
            return false;
        }
        return true;
    }
    if (c == "homemenu") {
        // This n hides the outer one. 'homemenu 2 120' opens the menu after the second move's
        // result for 120 frames. The move number has no upper limit here, because more moves may
        // follow further down; ReadRoutine compares it with the final count.
        uint32_t n[2] = {};
        if (line.words.size() != 2 || !Manifest::Number(line.words[0], &n[0]) ||
            !Manifest::Number(line.words[1], &n[1]) || n[0] == 0 || n[1] < 30 || n[1] > 3600) {
            *why = "'homemenu' takes the move after whose result the menu opens (from 1) and its frames open, 30 to 3600";
            return false;
        }
        r->homeAfterMove = n[0];
        r->homeMenuFrames = n[1];
        return true;
    }
    if (c == "pad") {
        if (!Single(line, &n, why)) return false;
        if (n > 3) {
            *why = "the remote is 0 to 3";
            return false;
        }
        r->pad = int32_t(n);
        return true;
    }
    if (c == "parameter") {
        if (line.words.size() != 1 || !Float(line.words[0], &r->parameter) || r->parameter <= 0.0f) {
            *why = "'parameter' takes one number above 0";
            return false;
        }
        return true;
    }
    if (c == "worlds") {
        if (line.words.size() != 1) {
            *why = "'worlds' takes one path";
            return false;
        }
        r->worldsManifest = line.words[0];
        return true;
    }
    if (c == "sound") {
        if (line.words.size() != 1) {
            *why = "'sound' takes one path";
            return false;
        }
        r->soundManifest = line.words[0];
        return true;
    }
    if (c == "warning") {
        if (line.words.size() != 1) {
            *why = "'warning' takes one path";
            return false;
        }
        r->warningScreen = line.words[0];
        return true;
    }
    if (c == "logo") {
        if (line.words.size() != 1) {
            *why = "'logo' takes one path";
            return false;
        }
        r->logoJingle = line.words[0];
        return true;
    }
    if (c == "home") {
        if (line.words.size() != 2) {
            *why = "'home' takes the menu's layout and its icon";
            return false;
        }
        r->homeLayout = line.words[0];
        r->homeIcon = line.words[1];
        return true;
    }
    if (c == "package") {
        if (line.words.size() != 1) {
            *why = "'package' takes one path";
            return false;
        }
        r->packageManifests.push_back(line.words[0]);
        return true;
    }
    if (c == "flash") {
        if (line.words.size() != 2 || line.words[0].empty() || line.words[0].size() > 64) {
            *why = "'flash' takes an entry name (at most 64 bytes) and a movie source";
            return false;
        }
        r->flashMovies.emplace_back(line.words[0], line.words[1]);
        return true;
    }
    if (c == "texts") {
        char* end = nullptr;
        // With a wrong word count nothing is parsed and end stays null; the test below looks at
        // the count first, so it never reads through end then. '4x' fails because end stops at the
        // x, and a number too large for the type comes back as the largest value, above 64.
        const unsigned long columns = line.words.size() == 2 ? std::strtoul(line.words[0].c_str(), &end, 10) : 0;
        if (line.words.size() != 2 || end == line.words[0].c_str() || *end != 0 || columns == 0 || columns > 64) {
            *why = "'texts' takes a column count (1 to 64) and a table of texts";
            return false;
        }
        r->textColumns = static_cast<uint32_t>(columns);
        r->textTable = line.words[1];
        return true;
    }
    if (c == "train") return ReadPeople(line, &r->training, why);
    if (c == "dancer") return ReadPeople(line, &r->dancer, why);
    if (c == "move") {
        const bool missed = line.words.size() == 2 && line.words[1] == "missed";
        if (line.words.size() != 1 && !missed) {
            *why = "'move' takes one move name, and 'missed' for a move the recording leaves out";
            return false;
        }
        if (r->moves.size() >= size_t(GameLogic::kRoutineMaxMoves)) {
            *why = "a routine holds at most " + std::to_string(GameLogic::kRoutineMaxMoves) + " moves";
            return false;
        }
        // The kind stored is the index in the game logic's table, so a manifest follows the names
        // and the built disc follows the table's order.
        for (int32_t k = 0; k < GameLogic::kRoutineMoveKindCount; ++k) {
            if (line.words[0] == GameLogic::kRoutineMoveKinds[k].name) {
                r->moves.push_back({k, !missed});
                return true;
            }
        }
        *why = "no move kind '" + line.words[0] + "'";
        return false;
    }
    *why = "unknown command '" + c + "'";
    return false;
}

}  // namespace

bool ReadRoutine(const std::string& path, Routine* routine, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    // Read into a local so that the caller's routine is unchanged when any check fails.
    Routine read;
    std::string why;
    if (!Manifest::ForEachLine(in, [&](const Manifest::Line& line, std::string* w) { return Apply(line, &read, w); },
                               &why)) {
        *error = path + ": " + why;
        return false;
    }
    // Zero and empty stand for not given, so 'universe 0' is refused just as a manifest without
    // the command.
    if (read.universeKey == 0 || read.listKey == 0 || read.worldsManifest.empty() || read.moves.empty()) {
        *error = path + ": needs 'universe', 'list', 'worlds' and at least one 'move'";
        return false;
    }
    // The trained people run from first up to, but not including, first plus count: with first 0
    // and count 10, dancer 9 is refused and dancer 10 passes.
    if (read.dancer.first < read.training.first + read.training.count && read.dancer.first >= read.training.first) {
        *error = path + ": the dancer must be a person the classifiers were not trained on";
        return false;
    }
    if (read.quietFrames < 2) {
        *error = path + ": 'quiet' must be at least 2 frames";
        return false;
    }
    // The menu opens in the gap after a move that another move follows.
    if (read.homeAfterMove >= read.moves.size()) {
        *error = path + ": 'homemenu' must name a move that another move follows";
        return false;
    }
    *routine = read;
    return true;
}

}  // namespace SampleDisc
