// The classifier trainer: turns labelled recorded moves into a gaussian-X
// classifier, the one way classifier files are made (tests, the quality
// program, the sample disc). Every training move becomes a training array
// (or a chosen subset does); each array's valid score is calibrated from
// held-out alignments within the training set, so that each class accepts
// a chosen share of the moves of people the training never saw, and keeps
// unrelated moves out as far as that allows. Needs an open recognition library (kit heap and
// registry); one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "motion/recognition/acc_state.h"
#include "motion/recognition/gaussian_x.h"
#include "tools/trainer/recordings.h"

namespace trainer {

// The score kind of the classifier (how an input sample's cost against an
// array sample is counted; the library reads either kind).
enum class scoreKind {
    // Plain Euclidean over folds that are not people (one person's moves),
    // direction-weighted where two or more people are named, as measured
    // with the earlier calibration (MEASUREMENTS.md, "Score kind"); not
    // measured again with the four rules.
    byFolds,
    directionWeighted,
    plain,
};

// The default share of its own held-out moves each class must recognise.
// Chosen by one stated rule, not tuned: the highest floor, in steps of 5
// points, at which the four-people classifiers of the training draws p0,
// p24 and p44 accept at most 10% of the harder synthetic set's unrelated
// moves, pooled over the development evaluation seeds 5 to 7 (README,
// "The default floor"). A floor above it recognises more of a known
// player's moves but lets in most moves of nobody's class.
inline constexpr float kDefaultRecognitionFloor = 0.55f;

struct trainerOptions {
    // The share of its own held-out moves each class must recognise on the
    // calibration folds, whatever that lets in (README, "Calibration").
    float recognitionFloor = kDefaultRecognitionFloor;
    // Folds over the moves when the recordings name fewer than two people;
    // with two people or more every person is a fold of its own. Also the
    // most groups of folds the estimate holds out in turn (more people are
    // dealt round that many groups).
    int folds = 5;
    // Training arrays kept per class; 0 keeps every move.
    int arraysPerClass = 0;
    scoreKind score = scoreKind::byFolds;
    bool allowRejection = true;
    bool calcAccuracy = true;
    int controllerType = 0;
};

// Whether the options train the plain Euclidean kind, for folds by person
// (two or more people named) or not.
bool plainScoreFor(const trainerOptions& options, bool foldsByPerson);

enum class trainResult {
    ok,
    noMoves,        // no move of a trained class
    oneClass,       // fewer than two trained classes
    emptyMove,      // a move without samples
    nonFinite,      // a sample that is not a finite number
    tooShort,       // a move too short to give a reduced sample
    badOptions,     // a floor outside [0, 1], folds below 2, or a negative count
};

const char* trainResultText(trainResult r);

// What the calibration expects of each class on moves it held out.
struct classReport {
    std::string name;
    int moves = 0;             // training moves of the class
    int arrays = 0;            // training arrays kept
    float recognised = 0.0f;   // share of held-out moves of the class found
    float rejected = 0.0f;     // share left undetermined
    // Its floor let in moves it must not take (unrelated moves, still
    // stretches, other classes' moves nearer to it than to their own).
    bool floorWins = false;
    // What crowds it on the folds, each fold classified by valid scores
    // placed without it: the unrelated moves and still stretches it takes,
    // other classes' moves it takes, and its own moves other classes take
    // (by class name; only those with any).
    int crowdUnrelated = 0;
    int crowdStills = 0;
    std::vector<std::pair<std::string, int>> takesFrom, losesTo;
};

struct trainingReport {
    std::vector<classReport> classes;
    int folds = 0;
    bool foldsByPerson = false;
    int unrelatedMoves = 0;       // moves of class "none"
    int stillStretches = 0;       // still stretches cut from the moves
    // Shares accepted on the folds; meaningful only where the counts above
    // are not 0.
    float unrelatedAccepted = 0;
    float stillsAccepted = 0;
    bool plainScore = false;      // the classifier is of the plain Euclidean kind
    std::string detail;           // on failure: which move or sample
};

// Trains a classifier from the moves (class "none" marks unrelated moves).
// On success *out gets a new classifier on the kit heap (the caller deletes
// it with kqDelete); on failure *out is untouched and report->detail names
// the move at fault.
[[nodiscard]] trainResult trainClassifier(const std::vector<recordedMove>& moves, const trainerOptions& options,
                                          zv::gaussianXWithTablesMotionClassifier** out,
                                          trainingReport* report);

// The classifier's serial form, written by the library's own serial buffer
// under the serial name "zvClassifier"; empty when the writer fails.
std::vector<char> writeClassifier(zv::motionClassifier& classifier);

// Figures of real remote moves that the synthetic people follow: a move's peak deviation from its mean acceleration lies
// within 0.8 to 2.4 g, median 1.4 g.
constexpr float kRealLeastPeak = 0.8f, kRealMedianPeak = 1.4f, kRealGreatestPeak = 2.4f;

// A move's peak deviation from its mean acceleration, in g (0 for no samples).
float peakDeviation(const std::vector<zvAccState>& move);

// The turn by `radians` about the unit `axis` (Rodrigues' formula): the
// synthetic people's holds and turns of the wrist.
void turnAbout(const float axis[3], float radians, float m[3][3]);

// The reduced samples that a classification sees for a whole move: the
// classification road's reduction, flushed at the end.
std::vector<zvAccState> reduceForClassification(const std::vector<zvAccState>& raw);

// One move classified as a sample driver without a segmenter would: reduced
// samples handed over one by one under the classifier's work budget, then
// the final decision. *accuracy gets the accuracy for the found class with
// factor 1 (0 when undetermined).
short classifyMove(const zv::motionClassifier& classifier, const std::vector<zvAccState>& raw,
                   float* accuracy = nullptr);

// The normalised score of a reduced input against one training array alone,
// as the classification computes it without thresholds.
float alignmentScore(const zv::gaussianXWithTablesMotionClassifier& classifier, size_t array,
                     const std::vector<zvAccState>& reducedInput);

// A reduced input against every training array, without thresholds: per
// array the normalised score and the lowest scaled valid score with which
// the array accepts the input (above the score and above what surviving the
// rejection during the alignment needs). With these, what the classifier
// decides under other valid scores can be worked out without classifying
// again (the quality program's trade-off of recognised against unrelated).
struct arrayMatch {
    float score = 0.0f;
    float acceptAt = 0.0f;
};
std::vector<arrayMatch> matchArrays(const zv::gaussianXWithTablesMotionClassifier& classifier,
                                    const std::vector<zvAccState>& reducedInput);

// Whether one training array alone, with its scaled valid score, accepts a
// move: the library classifies the raw move against a classifier holding
// only that array, with rejection on.
bool arrayAccepts(const zv::gaussianXWithTablesMotionClassifier& classifier, size_t array,
                  const std::vector<zvAccState>& raw);

}  // namespace trainer
