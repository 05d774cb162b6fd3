// The game logic's dance-move routine: its function key, model key and the
// layout of its variables, shared with the data and the tests that build its
// script files. Plain constants; no code.
#pragma once

#include <cstdint>

namespace GameLogic {

constexpr uint32_t kFnDance = 0x0F000020;     // one frame of the dance routine
constexpr uint32_t kModelDance = 0x0E000002;

// The classifier files the routine may ask for (by kDancePath).
constexpr const char* kDancePaths[] = {"/dance/move.zvc", "/dance/missing.zvc", "/dance/other.zvc"};
constexpr int32_t kDancePathCount = 3;

// Phases of the routine.
enum DancePhase : int32_t {
    kDanceStart = 0,     // asks for the classifier
    kDanceLoading = 1,   // waits until the loader has finished
    kDanceMoving = 2,    // feeds the remote's acceleration
    kDanceDone = 3,      // the evaluation is in kDanceResult
};

// Variables of the dance model: 32-bit words at word index w (offset 4w);
// the float ones hold a float's bits.
enum DanceVar : uint32_t {
    kDanceFrame = 0,       // frames the routine has run
    kDancePhaseVar = 1,
    kDanceSlot = 2,        // classifier slot to load into and recognise with
    kDancePath = 3,        // index into kDancePaths
    kDancePad = 4,         // the remote read and the controller fed
    kDanceEndAt = 5,       // frame at which the move ends
    kDanceParam = 6,       // float: the accuracy parameter
    kDanceResult = 7,      // float: the evaluation
    kDanceStartFrame = 8,  // frame at which recognition started
    kDanceWaitLimit = 9,   // frames to wait for the loader before going on
    kDanceReplaceAt = 10,  // frame at which the slot is asked for again (0: never)
    kDanceReplacePath = 11,
    kDanceFed = 12,        // samples fed
    kDanceVarCount = 13,
};

}  // namespace GameLogic
