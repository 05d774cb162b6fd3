// The sample disc builder: from the routine manifest (sample/routine.manifest)
// and the world manifest it names, writes the disc folder (the bigfile with
// the world list, the world and the universe's script that runs the dance
// routine; the classifier file of every move kind the routine uses, trained
// on synthetic recordings) and the recorded remote input that performs the
// routine (a synthetic person the classifiers never saw); and the sound
// project when the routine names one. Deterministic: the
// same manifest gives the same files. Host tool; one build at a time (it
// opens and closes the recognition library).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/bigfile/bigfile_writer.h"

namespace SampleDisc {

// The synthetic people a set of recordings comes from.
struct People {
    int first = 0;
    int count = 1;
    int movesPerClass = 1;
    int unrelatedMoves = 0;
    uint32_t seed = 1;
    float noise = 0.05f;
};

struct Move {
    int32_t kind = 0;  // index into the game logic's move kinds
    bool performed = true;  // false: the recorded remote rests through it (a missed move)
};

// The routine manifest, read (format in tools/sampledisc/README.md).
struct Routine {
    uint32_t universeKey = 0;
    std::string worldsManifest;  // path, relative to the routine manifest's folder
    std::string soundManifest;   // the sound project's manifest, the same way; empty: none
    std::vector<std::string> packageManifests; // the sound packages' manifests, the same way
    std::string warningScreen;   // the start-up warning screen's source, the same way; empty: none
    std::string logoJingle;      // the logo video's jingle source, the same way; empty: a silent logo
    std::string homeLayout;      // the HOME menu's layout and icon screens, the same way; empty: none
    std::string homeIcon;
    uint32_t listKey = 0;
    // A list the routine's load step loads at its second run, loading its
    // own list again at its sixth (0: none): the world-list reload road
    // taken on the real scene.
    uint32_t visitListKey = 0;
    int32_t pad = 0;
    float parameter = 0.1f;
    People training;
    People dancer{.first = 100};  // by default far from the trained people
    uint32_t leadFrames = 30;   // still frames before the first move's stretch
    uint32_t quietFrames = 30;  // still frames on each side of a move, scored with it
    uint32_t gapFrames = 20;    // frames between two moves' stretches
    uint32_t barFrames = 0;     // a bar of the music: each move starts on one (0: anywhere)
    uint32_t loadWaitMs = 5000;
    // The recorded remote presses A on the start-up warning screen at this
    // frame of it (0: it presses nothing, and the screen stays its time).
    uint32_t warningPressFrame = 0;
    // The recorded remote opens the HOME menu after this move's result (1 to
    // the move count; 0: never) and closes it after homeMenuFrames frames.
    uint32_t homeAfterMove = 0;
    uint32_t homeMenuFrames = 0;
    std::vector<Move> moves;
    // Interface movies of the Flash package: the entry's name and the
    // movie source's path (relative, as above).
    std::vector<std::pair<std::string, std::string>> flashMovies;
    // The text package: its column count and its table's path ("" for none).
    uint32_t textColumns = 0;
    std::string textTable;
};

// False (error names the line) for a malformed manifest.
[[nodiscard]] bool ReadRoutine(const std::string& path, Routine* routine, std::string* error);

// What a build made.
struct Built {
    // The run's length: frames to run to see every move scored (the game's
    // and the HOME menu's frames, as +frames counts them).
    uint32_t frames = 0;
    // The recording's frames the warning screen reads before the game's
    // first frame (0 when the remote presses nothing there).
    uint32_t warningFrames = 0;
    uint32_t warningPress = 0;  // the frame of the press on it
    // The recording's frame at which the game's frames come to the HOME
    // menu's press (0: none), and the frames the menu stays open.
    uint32_t homeFrame = 0;
    uint32_t homeMenuFrames = 0;
    uint32_t background = 0;  // the started list's background colour (its last world's valid one)
    std::vector<std::string> classifiers;  // disc paths
    struct Scored {
        std::string name;
        uint32_t start = 0;  // routine frame its recognition starts (the menu's frames not counted)
        uint32_t end = 0;    // routine frame it is scored
        bool performed = true;  // whether the recording performs it
    };
    std::vector<Scored> moves;
};

// Builds the disc folder (created when missing) and the recording file.
// False (error set) when a manifest is malformed, training fails or a file
// cannot be written. `damage`, when given, changes the bigfile's files and
// records as they are written (a damaged copy of the disc, for tests).
[[nodiscard]] bool Build(const std::string& routineManifest, const std::string& discFolder,
                         const std::string& recordingPath, Built* built, std::string* error,
                         const BigWriter::RecordEdit& damage = {});

}  // namespace SampleDisc
