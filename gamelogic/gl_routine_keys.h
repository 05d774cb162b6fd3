// The sample disc's dance routine: the universe's script runs it. Its
// function and model keys, the move kinds it knows (named after the
// synthetic recordings' classes, each with its classifier file) and the
// layout of its variables, shared with the disc builder that writes the
// routine's data and with the tests. Constants, and how a score is told.
#pragma once

#include <cstdint>

namespace GameLogic {

constexpr uint32_t kFnRoutine = 0x0F000030;     // one frame of the routine
// The dancer of the sample world (sample/world.worlds): its action n is the
// animation of the routine's move n.
constexpr uint32_t kRoutineDancerKey = 0x23000002;
constexpr uint32_t kModelRoutine = 0x0E000003;
// The dancer's character-effects group for a recognised move, on its skin
// (AI canal 0; sample/dancer.skeleton): sparks from the particle generator
// 0x23000070 and a flash of the dancer.
constexpr int kRoutineSkinCanal = 0;
// The sparks (sample/world.worlds): a particle generator whose bursts the
// dancer's character effects add, beside the dancer.
constexpr uint32_t kRoutineSparksKey = 0x23000070;
constexpr int kRoutineCelebrationGroup = 1;
// The stage camera's script (the camera object of sample/world.worlds runs
// an instance of this model): the world's view follows the camera and
// narrows as the camera's event tracks bring it towards the dancer.
constexpr uint32_t kFnStageCamera = 0x0F0000E0;
constexpr uint32_t kModelStageCamera = 0x0E0000E0;
// Its variables: 32-bit words at word index w (offset 4w).
enum StageCameraVar : uint32_t {
    kCameraRuns = 0,  // the script's runs (one a simulated frame)
    kCameraVarCount = 1,
};
// The dancer's script (the dancer of sample/world.worlds runs an instance
// of this model): the music the routine plays on the dancer marks each
// move's start with a wave marker, and the marker reaches the dancer's
// callback 14, which tells it.
constexpr uint32_t kCbDancerMarker = 0x0F0000F0;
constexpr uint32_t kModelDancer = 0x0E0000F0;
constexpr uint32_t kDancerMarkerCallback = 14;
// Its variables: 32-bit words at word index w (offset 4w).
enum DancerVar : uint32_t {
    kDancerMarkers = 0,  // the music's markers the dancer was told of
    kDancerVarCount = 1,
};
// The sound events of the disc's sound package (sample/sound.package): the
// music at the first move, a hit and a struck bar for a recognised move, a
// miss otherwise,
// and at the routine's end the music faded out with a pause after it.
constexpr uint32_t kSoundMusic = 0x10000001;
// The song key of the music package that holds the music
// (sample/music.package, "Music_0x100000e8").
constexpr int32_t kSongKey = 0x100000E8;
constexpr uint32_t kSoundHit = 0x10000002;
constexpr uint32_t kSoundMiss = 0x10000003;
constexpr uint32_t kSoundEnd = 0x10000005;
// The dancer's sound bank (sample/world.worlds) holds the hit and the miss
// at these entries.
constexpr int kBankEntryHit = 0;
constexpr int kBankEntryMiss = 1;
// The bar struck on each recognised move, and the switch on the move's
// score that picks the hit's chime: the rising pair below half marks, one
// brighter chime from there.
constexpr uint32_t kSoundImpact = 0x100000B0;
// The audio types the routine plays them as: the music one song under the
// music's policy, the rest effects (the end's fade-out too, so that it is
// the event's own fade and not a song change's).
constexpr int32_t kAudioTypeMusic = 4, kAudioTypeEffect = 13;
// The music's master type, and how fast it fades when the HOME menu pauses
// every sound and when it resumes them: the game stops at once, and music
// that went on for a fade-out while the game stood still would come back
// that far ahead of the moves; one frame's fade keeps them together
// without a click. The fade back in runs with the game.
constexpr int32_t kMusicMasterType = 0;
constexpr float kMusicPauseFadeSeconds = 1.0f / 60.0f, kMusicResumeFadeSeconds = 0.2f;
constexpr int32_t kHitSwitch = 0xB0;
constexpr int32_t kHitLow = 1, kHitHigh = 2;
constexpr float kHitHighFromScore = 0.5f;

// The move kinds: their names (as the recordings' classes), the disc files
// of their classifiers and what a player calls them, by kind index.
struct RoutineMoveKind {
    const char* name;
    const char* classifier;
    const char* title;
};
constexpr RoutineMoveKind kRoutineMoveKinds[] = {
    {"thrust_x", "/dance/thrust_x.zvc", "Side punch"},
    {"thrust_y", "/dance/thrust_y.zvc", "Forward push"},
    {"thrust_z", "/dance/thrust_z.zvc", "Reach up"},
    {"circle_cw", "/dance/circle_cw.zvc", "Arm roll right"},
    {"circle_ccw", "/dance/circle_ccw.zvc", "Arm roll left"},
    {"wave_x", "/dance/wave_x.zvc", "Wave"},
    {"circle_xz", "/dance/circle_xz.zvc", "Big circle"},
    {"up_down", "/dance/up_down.zvc", "Bounce"},
};

// A scored move as the player is told it: the evaluation's internal codes
// (0: no move found, -1: another move found) become words, and the score
// shown stays within 0 to 1.
struct RoutineResult {
    const char* word;
    float shown;
};
// A recognised move's word by the band its score falls in, each band's
// floor in hundredths of the score as shown, so that the word agrees with
// the two decimals the player sees: "Perfect" from 0.95, "Good" from 0.50,
// "OK" from 0.20 and "Poor" below (recognised, but barely).
struct RoutineBand {
    int32_t fromHundredths;
    const char* word;
};
constexpr RoutineBand kRoutineBands[] = {{95, "Perfect"}, {50, "Good"}, {20, "OK"}, {0, "Poor"}};
constexpr RoutineResult RoutineResultOf(float evaluation) {
    if (evaluation < 0.0f) return {"Another move", 0.0f};
    if (!(evaluation > 0.0f)) return {"Missed", 0.0f};
    const float shown = evaluation > 1.0f ? 1.0f : evaluation;
    const int32_t hundredths = static_cast<int32_t>(shown * 100.0f + 0.5f);
    for (const RoutineBand& band : kRoutineBands) {
        if (hundredths >= band.fromHundredths) return {band.word, shown};
    }
    return {"Poor", shown};
}
constexpr int32_t kRoutineMoveKindCount = 8;
constexpr int32_t kRoutineMaxMoves = 6;

// How long the results screen shows before the title comes back: 4 s.
constexpr int32_t kRoutineResultsFrames = 240;

enum RoutinePhase : int32_t {
    kRoutineSetUp = 0,    // loads the world list and asks for the classifiers
    kRoutineDancing = 1,  // scores the moves one after the other
    kRoutineOver = 2,     // shows the results, then the title again
    kRoutineLoading = 3,  // waits, frame after frame, for the classifiers
};

// Variables of the routine model: 32-bit words at word index w (offset 4w);
// the float ones hold a float's bits. Frames are the remote's (60 a second),
// from 0 at the routine's first run: a run counts every sample the remote
// delivered since the previous one and every frame it was away (before any
// remote came, a frame a run).
enum RoutineVar : uint32_t {
    kRoutineFrame = 0,
    kRoutinePhaseVar = 1,
    kRoutineListKey = 2,      // the world list started when no start key is given
    kRoutinePad = 3,          // the remote read and the controller fed
    kRoutineParam = 4,        // float: the accuracy parameter
    kRoutineMoveCount = 5,
    kRoutineCurrent = 6,      // the move under way (kRoutineMoveCount when over)
    kRoutineRecognised = 7,   // moves recognised so far
    kRoutineLoadWaitMs = 8,   // how long set-up waits for the classifier loads
    // A list the load step visits (0: none): loaded at the step's second
    // run, the start list again at its sixth, one load a frame, before the
    // first move.
    kRoutineVisitListKey = 9,
    kRoutineFirstMove = 10,   // then kRoutineMoveVars words per move
    // After the moves: the frame the routine ended (its results screen shows
    // from then on, for kRoutineResultsFrames).
    kRoutineOverFrame = 10 + 5 * kRoutineMaxMoves,
    // float: the best total score of the runs on this console, kept in the
    // save (the one variable flagged as saved).
    kRoutineBestScore = 11 + 5 * kRoutineMaxMoves,
    kRoutineSaveStep = 12 + 5 * kRoutineMaxMoves,  // RoutineSaveStep
    kRoutineVarCount = 13 + 5 * kRoutineMaxMoves,
};

// Where the routine is with the save (its kRoutineSaveStep word).
enum RoutineSaveStep : int32_t {
    kSaveBoot = 0,      // asks the save to find and read its file
    kSaveChecking = 1,  // answers its questions until it is done
    kSaveDeleting = 2,  // a damaged file is being deleted; then the check again
    kSaveReady = 3,     // the best score is restored
    kSaveWriting = 4,   // a new best score is being written
    kSaveOff = 5,       // no save on this console: the best score is not kept
    // After a damaged file was deleted: the check once more; a file still
    // damaged then (one the console memory cannot replace) turns the save off.
    kSaveBootAgain = 6,
    kSaveCheckingAgain = 7,
};

// A move's state (its kMoveDone word).
enum RoutineMoveState : int32_t {
    kMoveWaiting = 0,
    kMoveScored = 1,
    kMoveUnderWay = 2,  // recognition started, at the move's first frame the routine saw
    kMoveAnnounced = 3, // named on screen as the coming move; not started yet
    kMoveFadingIn = 4,  // announced, and the dip to black before it has begun
};

// A move's words, after kRoutineFirstMove + kRoutineMoveVars * move.
enum RoutineMoveVar : uint32_t {
    kMoveKind = 0,     // index into kRoutineMoveKinds
    kMoveStart = 1,    // frame recognition starts
    kMoveEnd = 2,      // frame it ends and the move is scored
    kMoveScore = 3,    // float: the evaluation (0: not recognised, -1: another move)
    kMoveDone = 4,     // kMoveWaiting, kMoveAnnounced, kMoveFadingIn, kMoveUnderWay, then kMoveScored
    kRoutineMoveVars = 5,
};

}  // namespace GameLogic
