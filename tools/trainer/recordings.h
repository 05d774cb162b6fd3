// Recorded moves in the plain text recording format (see README.md): reading
// and writing whole sets, for the trainer and the quality program. Outside
// data: a malformed file is refused with a message naming the line, never
// trusted.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "motion/recognition/acc_state.h"

namespace trainer {

// The class name of moves that belong to no trained class.
inline const char* const kUnrelated = "none";

struct recordedMove {
    std::string className;
    std::string person;               // who performed it; empty when not named
    std::vector<zvAccState> samples;  // one per frame, in g
};

// False (with the reason in *error) when the file cannot be read or a line
// is malformed.
bool readRecordings(const std::string& path, std::vector<recordedMove>& moves, std::string* error);
// The same from a stream; path only names it in messages.
bool readRecordings(std::istream& in, const std::string& path, std::vector<recordedMove>& moves,
                    std::string* error);
bool writeRecordings(const std::string& path, const std::vector<recordedMove>& moves);

}  // namespace trainer
