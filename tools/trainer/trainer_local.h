// Shared only by the trainer's own files: the alignment of many inputs
// against many arrays, and the calibration of valid scores from the
// held-out alignments.
#pragma once

#include <string>
#include <vector>

#include "motion/recognition/gaussian_x.h"
#include "tools/trainer/trainer.h"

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
    std::vector<int> itemClass;  // -1 for a negative
    std::vector<int> itemKind;   // what an item is: the kinds below
    std::vector<int> itemFold;
    // a still stretch: the training move it was cut from, whose array never
    // judges it; else -1
    std::vector<int> itemSource;
    // arrays x items, as scoreMatrix: the score, and the score an array's
    // valid score must beat to accept the item (the larger of the score and
    // what surviving the rejection needs)
    std::vector<float> scores, acceptAt;
    // The share of its own held-out moves each class must recognise,
    // whatever that lets in.
    float recognitionFloor = kDefaultRecognitionFloor;
    int arraysPerClass = 0;
    // Whether the folds are people (the recordings name two or more): only
    // then do held-out moves stand for a new person's.
    bool foldsByPerson = false;
    // The most groups of folds the estimate holds out in turn.
    int estimateGroups = 5;
};

enum itemKind { ownMove = 0, unrelatedMove = 1, stillStretch = 2 };

// What crowds a class, on the folds (each classified by a placement made
// without it): the unrelated moves and still stretches it takes, other
// classes' moves it takes, and its own moves other classes take.
struct classCrowd {
    bool floorWins = false;  // its floor let in moves it must not take (the placement over every fold)
    int unrelated = 0, stills = 0;
    std::vector<int> byClass;  // per other class: its moves this class takes
    std::vector<int> lostTo;   // per other class: this class's moves it takes
};

struct calibrationResult {
    std::vector<char> kept;          // per array: a training array of the classifier
    std::vector<float> arrayValid;   // per array: the valid score placed
    std::vector<float> recognised, rejected;  // per class: held-out moves, by placements without their fold
    std::vector<classCrowd> crowds;  // per class
    int unrelatedMoves = 0, stillStretches = 0;
    float unrelatedAccepted = 0.0f;  // shares of the class "none" moves
    float stillsAccepted = 0.0f;     // and of the still stretches, likewise
};

calibrationResult calibrate(const calibrationInput& in);

}  // namespace trainer
