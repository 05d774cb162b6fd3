// Shared only by the trainer's own files: the alignment of many inputs
// against many arrays, and the calibration of valid scores from the
// held-out alignments.
#pragma once

#include <string>
#include <vector>

#include "motion/recognition/gaussian_x.h"

namespace trainer {

// ---- trainer_align.cpp

// A training array as recording makes it: raw samples, reduced samples and
// their map, the move bounds over the whole recording; named after its class.
zv::embeddedMotion* recordMove(const std::vector<zvAccState>& raw, short classID, const std::string& name);

// The fancy score's direction-code table of an array (n x 3).
Kiviq::matrixDynamic<float>* directionTable(const zv::motion& m);

// Every input against every array, thresholds off; entry [i * inputs.size()
// + j] is input j against array i.
struct alignmentScores {
    std::vector<float> score;   // the normalised score at the end of the input
    // The lowest valid score with which the array survives the rejection
    // during the alignment: the cheapest cell of each column after the first
    // sample must stay within rejectionFactor x valid score x array length.
    std::vector<float> needed;
};
alignmentScores scoreMatrix(const std::vector<const zv::motion*>& arrays,
                            const std::vector<const Kiviq::matrixDynamic<float>*>& tables,
                            const std::vector<std::vector<zvAccState>>& inputs, bool fancyScore);

// ---- trainer_calibrate.cpp

// The held-out alignments. Items are what the calibration classifies: the
// training moves first (item i is array i's own move), then the negatives.
struct calibrationInput {
    int classes = 0;
    std::vector<int> arrayClass, arrayFold;
    // Per array: the training move it was made from (a restyled copy's
    // original); empty when every array is its own move's.
    std::vector<int> arrayOrigin;
    // Per array: the restyled copy set it belongs to, -1 for a recorded
    // move's; empty when every array is a recorded move's.
    std::vector<int> arrayCopySet;
    std::vector<int> itemClass;  // -1 for a negative
    std::vector<int> itemKind;   // what an item is: the kinds below
    std::vector<int> itemFold;
    // a still stretch or a pseudo-person's move: the training move it was
    // made from, whose arrays (its own and its restyled copies) never judge
    // it; else -1
    std::vector<int> itemSource;
    // arrays x items, as scoreMatrix: the score, and the score an array's
    // valid score must beat to accept the item (the larger of the score and
    // what surviving the rejection needs)
    std::vector<float> scores, acceptAt;
    float unrelatedTarget = 0.05f;
    int arraysPerClass = 0;
    // Whether the folds are people (the recordings name two or more): then
    // every held-out move is someone else's, and the coverage step trusts
    // smaller gains.
    bool foldsByPerson = false;
    // Whether the plain Euclidean score kind is trained: over folds that are
    // not people its classes keep less room beyond their own moves and hold
    // the pseudo-people's unrelated moves with a margin (trainer_calibrate.cpp).
    bool euclideanScore = false;
};

// A pseudo-person's unrelated move counts as a negative where the factors
// are placed and held to the target (apart from the recorded ones), but
// caps no array: the caps stay with what was recorded.
enum itemKind { ownMove = 0, unrelatedMove = 1, stillStretch = 2, restyledUnrelated = 3 };

struct calibrationResult {
    std::vector<char> kept;          // per array: a training array of the classifier
    std::vector<float> arrayScale;   // per array: its typical held-out own-class score
    float sharedFactor = 0.0f;       // valid score = sharedFactor x arrayScale
    std::vector<float> classFactor;  // per class: classFactor x arrayScale, the coverage step's start
    std::vector<float> arrayValid;   // per array: what the coverage step placed; the scaled valid
    std::vector<float> arrayCap;     // score is arrayValid, or the cap (FLT_MAX: no negatives) when lower
    std::vector<float> recognised, rejected;  // per class, on held-out moves
    float unrelatedAccepted = 0.0f;  // shares of the class "none" moves
    float stillsAccepted = 0.0f;     // and of the still stretches
    float restyledAccepted = 0.0f;   // and of the pseudo-people's unrelated moves
};

calibrationResult calibrate(const calibrationInput& in);

// The coverage step: from each kept array's valid score in start (no caps),
// array by array, the raise or cut that gains the most (see
// trainer_calibrate.cpp), until none gains enough. Per array the valid
// score placed.
std::vector<float> placeByCoverage(const calibrationInput& in, const std::vector<char>& kept,
                                   const std::vector<float>& start);

}  // namespace trainer
