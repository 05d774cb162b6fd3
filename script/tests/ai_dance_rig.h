// Test support for the motion glue and the dance routine: classifiers made
// by the trainer from synthetic moves (once per process), the accuracy the
// library gives for samples computed directly, recorded remote input, and a
// fixture that runs a world whose scripted object runs the game logic's
// dance routine frame by frame over the input module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/testing/input_session.h"
#include "gamelogic/gl_dance_keys.h"
#include "motion/recognition/acc_state.h"
#include "script/tests/ai_test_rig.h"

namespace dancetest {

struct Classifiers {
    std::vector<char> move;   // classes: the right move (class 0) and the wrong one (class 1)
    std::vector<char> other;  // two other classes
    std::vector<zvAccState> rightMove;  // performed by someone the training never saw
    std::vector<zvAccState> wrongMove;
};
// Trained on first use (opens and closes the library).
const Classifiers& Trained();

// The library opened on its own, the classifier read from bytes, the samples
// classified: the class, and the accuracy for class 0 when it is 0. The
// library must be closed when called.
float DirectEvaluation(const std::vector<char>& classifier, const std::vector<zvAccState>& samples, float parameter,
                       short* cls);

// What the gamepad makes of a sample: each component rounded up to the hundredth.
zvAccState PadRounded(const zvAccState& s);

// The accuracy parameter the routine passes: a tolerance width factor.
constexpr float kAccuracyParameter = 0.1f;

// A remote on channel 0: quiet frames, the move, quiet frames; written to a
// recorded input file and read back into *script. The per-frame samples as
// recorded go to *frames.
void RecordRemote(const std::string& folder, const std::vector<zvAccState>& move, uint32_t quiet,
                  WPADHostScript* script, std::vector<zvAccState>* frames);

// Ends the glue from another thread while this one moves the virtual clock
// (the loader sleeps on it).
void CloseGlue();

// Moves the virtual clock one frame and waits until the loader thread (when
// it exists) sleeps again, so its loads fall between frames.
void AdvanceFrameClock();

class DanceWorldTest : public aitest::ScriptTest, public ::testing::WithParamInterface<aitest::ModuleMode> {
protected:
    void SetUp() override;
    void TearDown() override;

    // The disc: the classifier files, the dance model whose variables start
    // from `vars`, one object with its instance, the recorded remote, the
    // module; then everything started.
    void Build(const std::vector<int32_t>& vars, const std::vector<zvAccState>& move,
               aitest::ModuleMode mode = aitest::ModuleMode::Static);
    // One frame: clock, input, scripts.
    void Frame();
    // Frames until the routine is done (at most `limit`); false when not done.
    bool RunToEnd(int limit = 400);
    int32_t* Vars();
    float Result();
    // The samples the routine fed, as the pad gave them.
    std::vector<zvAccState> FedSamples();

    static std::vector<int32_t> DefaultVars(uint32_t quiet, size_t moveFrames);

    WPADHostScript m_remote;
    std::vector<zvAccState> m_frames;
    InputSession m_input;
    AITestObject m_object;
    AITestWorld m_world{};
    bool m_worldOpen = false;
    uint32_t m_frame = 0;
};

}  // namespace dancetest
