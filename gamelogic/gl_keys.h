// The game logic's own names for its script data: the function file keys it
// has bodies for and the layout of the variables those bodies use. The
// sample data and the tests build their script files from these, so data and
// module agree. Plain constants; no code.
#pragma once

#include <cstdint>

namespace GameLogic {

// Function file keys the module has compiled bodies for.
constexpr uint32_t kFnScripted = 0x0F000001;  // the generic track body (below)
constexpr uint32_t kFnOther = 0x0F000002;     // the body a track may switch to
constexpr uint32_t kFnSendSix = 0x0F000003;   // sends six messages to main actor 0
constexpr uint32_t kFnEmpty = 0x0F000004;     // returns 0 at once
constexpr uint32_t kCbPreInit = 0x0F000010;   // callback 5
constexpr uint32_t kCbInit = 0x0F000011;      // callback 4
constexpr uint32_t kCbMessage = 0x0F000012;   // callback 9
constexpr uint32_t kCbUnbind = 0x0F000013;    // callback 12

// Model keys the module has per-model tables for.
constexpr uint32_t kModelTrace = 0x0E000001;

// Variables of the trace model: 32-bit integers at word index w (offset 4w).
enum Var : uint32_t {
    kRuns = 0,              // bodies of kFnScripted run
    kStamp = 1,             // 1..5: order stamp of each track's last run
    kResult = 6,            // 6..10: the result each track's run returns
    kChangeNow = 11,        // 11..15: AI_gi_TrackChangeNowRes set by each track (0: none)
    kSwitchTo = 16,         // 16..20: 1 = the track switches to kFnOther before returning
    kPreInitCount = 21,
    kInitCount = 22,
    kPreInitStamp = 23,
    kInitStamp = 24,
    kMessageCount = 25,
    kUnbindCount = 26,
    kUnbindSeen = 27,       // 1 when callback 12 named the destroyed object
    kOtherStamp = 28,
    kOtherRuns = 29,
    kStartedFresh = 30,     // 1 when the last run of kFnScripted started from its beginning
    kVarCount = 31,
};

// The resume marker the bodies leave in their node slot when they return 0.
constexpr uintptr_t kResumeMarker = 0x10;

}  // namespace GameLogic
