// The disc builder's recognition half: the classifiers trained on the
// synthetic people, and the recorded remote performing the routine. One
// build at a time: it opens and closes the recognition library around the
// training.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gamelogic/gl_routine_keys.h"
#include "motion/recognition/zv_api.h"
#include "platform/wpad/wpad_host.h"
#include "tools/sampledisc/sampledisc.h"
#include "tools/sampledisc/sampledisc_local.h"
#include "tools/trainer/synthetic.h"
#include "tools/trainer/trainer.h"

namespace SampleDisc {

namespace {

namespace fs = std::filesystem;
using namespace GameLogic;

// The console's button bits of A and HOME, and how long a recorded press
// holds a button.
constexpr uint32_t kButtonA = 0x0800, kButtonHome = 0x8000;
constexpr uint32_t kPressFrames = 6;
// The warning screen fades out over half a second after the press and is
// gone in the turn after: the turns it reads after the one that saw the press.
constexpr uint32_t kWarningLeaveFrames = 31;
// The HOME menu's press comes this long after the move's result.
constexpr uint32_t kHomeAfterResultFrames = 12;

void* Allocate(unsigned long size) { return std::malloc(size); }
void Release(void* block) { std::free(block); }

trainer::generatorOptions Generator(const People& p) {
    trainer::generatorOptions o;
    o.noise = p.noise;
    o.firstPerson = p.first;
    o.people = p.count;
    o.movesPerClass = p.movesPerClass;
    o.unrelatedMoves = p.unrelatedMoves;
    o.seed = p.seed;
    return o;
}

}  // namespace

// One classifier per move kind of the routine: the kind is class 0 (the
// class the script functions score), the routine's other kinds and the
// unrelated moves teach it what to refuse.
bool TrainClassifiers(const Routine& r, const fs::path& disc, Built* built, std::string* error) {
    std::vector<int32_t> kinds;
    for (const Move& m : r.moves) {
        if (std::find(kinds.begin(), kinds.end(), m.kind) == kinds.end()) kinds.push_back(m.kind);
    }
    if (kinds.size() < 2) {
        *error = "a routine needs at least two kinds of move (a classifier learns one against the others)";
        return false;
    }
    zvOpenMemoryCallback(&Allocate, &Release);
    const std::vector<trainer::recordedMove> all = trainer::generateRecordings(Generator(r.training));
    bool ok = true;
    for (int32_t kind : kinds) {
        std::vector<trainer::recordedMove> moves;
        auto take = [&](const std::string& name) {
            for (const trainer::recordedMove& m : all)
                if (m.className == name) moves.push_back(m);
        };
        take(kRoutineMoveKinds[kind].name);
        for (int32_t other : kinds)
            if (other != kind) take(kRoutineMoveKinds[other].name);
        take(trainer::kUnrelated);
        zv::gaussianXWithTablesMotionClassifier* classifier = nullptr;
        trainer::trainingReport report;
        const trainer::trainResult result = trainer::trainClassifier(moves, {}, &classifier, &report);
        if (result != trainer::trainResult::ok) {
            error->assign("training ");
            error->append(kRoutineMoveKinds[kind].name).append(": ").append(trainer::trainResultText(result));
            error->append(" ").append(report.detail);
            ok = false;
            break;
        }
        const std::vector<char> bytes = trainer::writeClassifier(*classifier);
        Kiviq::kqDelete(classifier);
        const std::string path = kRoutineMoveKinds[kind].classifier;
        if (bytes.empty()) {
            *error = path + ": the classifier could not be written";
            ok = false;
            break;
        }
        if (!WriteBytes(disc / path.substr(1), bytes.data(), bytes.size(), error)) {
            ok = false;
            break;
        }
        built->classifiers.push_back(path);
    }
    zvClose();
    return ok;
}

// The dancer's takes, the routine's timeline and the recording: still
// frames, then each move with quiet stretches on both sides (scored with
// it), a gap between moves where the remote goes from one rest to the next.
bool Perform(const Routine& r, const std::string& recordingPath, Built* built, std::string* error) {
    People dancer = r.dancer;
    dancer.count = 1;
    dancer.movesPerClass = std::max<int>(dancer.movesPerClass, int(r.moves.size()));
    const std::vector<trainer::recordedMove> takes = trainer::generateRecordings(Generator(dancer));
    std::vector<std::vector<zvAccState>> chosen;
    for (size_t m = 0; m < r.moves.size(); ++m) {
        const std::string name = kRoutineMoveKinds[r.moves[m].kind].name;
        size_t before = 0;
        for (size_t p = 0; p < m; ++p) before += r.moves[p].kind == r.moves[m].kind;
        for (const trainer::recordedMove& take : takes) {
            if (take.className != name || take.samples.empty()) continue;
            if (before-- == 0) {
                chosen.push_back(take.samples);
                break;
            }
        }
        if (chosen.size() != m + 1) {
            error->assign("the dancer has no take of ").append(name);
            return false;
        }
    }
    std::vector<zvAccState> frames(kLogoFlips + r.leadFrames, chosen.front().front());
    for (size_t m = 0; m < chosen.size(); ++m) {
        const std::vector<zvAccState>& move = chosen[m];
        Built::Scored scored;
        scored.name = kRoutineMoveKinds[r.moves[m].kind].name;
        scored.start = uint32_t(frames.size());
        scored.performed = r.moves[m].performed;
        frames.insert(frames.end(), r.quietFrames, move.front());
        // A missed move: the remote rests where the move would be.
        if (scored.performed) frames.insert(frames.end(), move.begin(), move.end());
        else frames.insert(frames.end(), move.size(), move.front());
        const zvAccState rest = scored.performed ? move.back() : move.front();
        frames.insert(frames.end(), r.quietFrames, rest);
        scored.end = uint32_t(frames.size()) - 2;
        built->moves.push_back(scored);
        const zvAccState next = m + 1 < chosen.size() ? chosen[m + 1].front() : rest;
        // The gap is stretched so that the next move starts on a bar of the
        // music, which begins with the first move.
        uint32_t gap = r.gapFrames;
        if (r.barFrames > 0 && m + 1 < chosen.size()) {
            const uint32_t since = uint32_t(frames.size()) + gap - built->moves.front().start;
            gap += (r.barFrames - since % r.barFrames) % r.barFrames;
        }
        frames.insert(frames.end(), gap / 2, rest);
        frames.insert(frames.end(), gap - gap / 2, next);
    }
    // The routine's last line comes the frame after the last move is scored;
    // the run then shows the results screen for half its time, the remote
    // lying still, so that the routine keeps the remote's time throughout.
    built->frames = built->moves.back().end + r.gapFrames + 10 + uint32_t(kRoutineResultsFrames / 2);
    if (frames.size() < built->frames) frames.resize(built->frames, frames.back());
    // The HOME menu's frames: the menu reads the remote while it is open, and
    // the routine, frozen, counts none of them. The press comes a little after
    // the move's result, the remote at rest.
    uint32_t homeAt = 0;
    if (r.homeAfterMove > 0) {
        homeAt = built->moves[r.homeAfterMove - 1].end + kHomeAfterResultFrames;
        frames.insert(frames.begin() + homeAt, r.homeMenuFrames, frames[homeAt]);
        built->frames += r.homeMenuFrames;
        built->homeFrame = homeAt;
        built->homeMenuFrames = r.homeMenuFrames;
    }
    // The warning screen's frames come first: the remote rests and presses A
    // at the frame asked; the screen fades out and is gone kWarningLeaveFrames
    // later.
    const uint32_t warning = r.warningPressFrame > 0 ? r.warningPressFrame + kWarningLeaveFrames : 0;
    built->warningFrames = warning;
    built->warningPress = r.warningPressFrame;
    frames.insert(frames.begin(), warning, frames.front());
    WPADHostScript script;
    script.Connect(0, r.pad);
    for (uint32_t f = 0; f < frames.size(); ++f)
        script.Accel(f, r.pad, {frames[f].accX, frames[f].accY, frames[f].accZ});
    const auto press = [&](uint32_t at, uint32_t button) {
        script.Buttons(at, r.pad, button);
        script.Buttons(at + kPressFrames, r.pad, 0);
    };
    if (warning > 0) press(r.warningPressFrame, kButtonA);
    // The game's frames begin after the warning screen's, whatever pace the
    // screen keeps in a replay.
    if (warning > 0) script.GameStart(warning);
    if (homeAt > 0) {
        // HOME, read by the game's last frame before the menu's, opens it; the
        // menu reads the frames put in for it, and HOME again in the last of
        // them closes it.
        press(warning + homeAt - 1, kButtonHome);
        press(warning + homeAt + r.homeMenuFrames - 1, kButtonHome);
    }
    script.Length(uint32_t(frames.size()));
    const WPADRecordingResult written = WPADHostWriteRecording(&script, recordingPath.c_str());
    if (written != WPADRecordingResult::Ok) {
        *error = recordingPath + ": " + WPADRecordingResultName(written);
        return false;
    }
    return true;
}

}  // namespace SampleDisc
