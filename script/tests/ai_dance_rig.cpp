// Test support for the motion glue and the dance routine (ai_dance_rig.h).
#include "script/tests/ai_dance_rig.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "gamelogic/gl_static.h"
#include "motion/recognition/zv_api.h"
#include "platform/os/os.h"
#include "script/ai_gestura.h"
#include "tools/trainer/synthetic.h"
#include "tools/trainer/trainer.h"

namespace dancetest {

namespace {

// Trains small motion classifiers, turns a move into recorded remote input and steps a scripted
// world through the dance routine. Build puts the classifiers, scripts and recording into files
// and starts everything; each Frame then moves the clock, the input and the scripts, in that
// order. Time is virtual and moves only when this code advances it, so whatever waits for the
// loader thread must keep the clock going or wait until that thread sleeps again.
void* HostAllocate(unsigned long size) { return std::malloc(size); }
void HostFree(void* block) { std::free(block); }

// Trains on the recordings of the two named classes and returns the classifier as bytes. A failure
// is recorded with ADD_FAILURE, as ASSERT cannot be used in a function that returns a value; the
// empty result then stops Build at its first check.
std::vector<char> Train(const std::vector<trainer::recordedMove>& all, const char* a, const char* b) {
    std::vector<trainer::recordedMove> moves;
    for (const trainer::recordedMove& m : all) {
        if (m.className == a || m.className == b) moves.push_back(m);
    }
    zv::gaussianXWithTablesMotionClassifier* built = nullptr;
    trainer::trainingReport report;
    // Two people are too few for the default floor to reach an unseen
    // person's move; these tests are about the glue feeding the library, so
    // the classes reach as far as the generous floor takes them.
    trainer::trainerOptions options;
    options.recognitionFloor = 0.9f;
    if (trainer::trainClassifier(moves, options, &built, &report) != trainer::trainResult::ok) {
        ADD_FAILURE() << "training failed: " << report.detail;
        return {};
    }
    std::vector<char> bytes = trainer::writeClassifier(*built);
    Kiviq::kqDelete(built);
    return bytes;
}

Classifiers MakeClassifiers() {
    Classifiers c;
    const std::vector<const char*>& names = trainer::generatedClassNames();
    trainer::generatorOptions o;
    o.people = 2;
    o.movesPerClass = 4;
    // The library stays open for both trainings and is closed before returning, because
    // DirectEvaluation opens it again.
    zvOpenMemoryCallback(&HostAllocate, &HostFree);
    const std::vector<trainer::recordedMove> all = trainer::generateRecordings(o);
    c.move = Train(all, names[0], names[1]);
    c.other = Train(all, names[2], names[3]);
    zvClose();
    trainer::generatorOptions unseen;
    unseen.firstPerson = 5;
    unseen.movesPerClass = 1;
    unseen.seed = 11;
    for (const trainer::recordedMove& m : trainer::generateRecordings(unseen)) {
        // The empty check keeps the first recording of each class and ignores later ones.
        if (m.className == names[0] && c.rightMove.empty()) c.rightMove = m.samples;
        if (m.className == names[1] && c.wrongMove.empty()) c.wrongMove = m.samples;
    }
    return c;
}

}  // namespace

const Classifiers& Trained() {
    // Built on the first call only. That call opens and closes the recognition library, so the
    // library must not be in use at that moment.
    static const Classifiers classifiers = MakeClassifiers();
    return classifiers;
}

float DirectEvaluation(const std::vector<char>& classifier, const std::vector<zvAccState>& samples, float parameter,
                       short* cls) {
    zvOpenMemoryCallback(&HostAllocate, &HostFree);
    zvClassifier c = zvUnserializeClassifier(classifier.data(), static_cast<int>(classifier.size()));
    float accuracy = 0.0f;
    *cls = zvUndeterminedClass;
    // If the bytes do not give a classifier, the result is 0 with the undetermined class.
    if (c != nullptr) {
        zvSetCalcMotionAccuracy(c, true);
        zvAcc acc = zvNewAcc(0);
        zvBeginClassify(acc, c);
        for (const zvAccState& s : samples) zvUpdate(acc, &s);
        *cls = zvEndClassify(acc);
        // Accuracy is read for class 0 only. Any other class also returns 0, so callers need *cls
        // to tell the cases apart.
        if (*cls == 0) accuracy = zvGetMotionAccuracy(acc, 0, parameter);
    }
    zvClose();
    return accuracy;
}

zvAccState PadRounded(const zvAccState& s) {
    // Rounds towards positive infinity, not away from zero: 0.123 becomes 0.13, but -0.128 becomes
    // -0.12.
    auto r = [](float v) { return std::ceil(100.0f * v) / 100.0f; };
    return {r(s.accX), r(s.accY), r(s.accZ)};
}

void RecordRemote(const std::string& folder, const std::vector<zvAccState>& move, uint32_t quiet,
                  WPADHostScript* script, std::vector<zvAccState>* frames) {
    frames->clear();
    // The quiet frames hold the move's first and last samples, so no jump in acceleration is added
    // at either end. With 40 quiet frames and a move of 50, the move fills frames 40 to 89 of 130.
    const zvAccState rest = move.empty() ? zvAccState{0.0f, 0.0f, 1.0f} : move.front();
    const zvAccState end = move.empty() ? rest : move.back();
    for (uint32_t i = 0; i < quiet; ++i) frames->push_back(rest);
    frames->insert(frames->end(), move.begin(), move.end());
    for (uint32_t i = 0; i < quiet; ++i) frames->push_back(end);
    WPADHostScript built;
    built.Connect(0, 0);
    for (uint32_t f = 0; f < frames->size(); ++f) {
        const zvAccState& s = (*frames)[f];
        built.Accel(f, 0, {s.accX, s.accY, s.accZ});
    }
    built.Length(static_cast<uint32_t>(frames->size()) + 100);
    const std::string path = folder + "/remote.txt";
    ASSERT_EQ(WPADHostWriteRecording(&built, path.c_str()), WPADRecordingResult::Ok);
    uint32_t line = 0;
    ASSERT_EQ(WPADHostLoadRecording(path.c_str(), script, &line), WPADRecordingResult::Ok) << line;
}

// Closing waits for the loader, which may be asleep on the virtual clock. If this thread made the
// call itself, nobody would advance the clock and it could wait forever, so a helper thread closes
// while this one moves time on.
void CloseGlue() {
    std::atomic<bool> done{false};
    std::thread closer([&] {
        AI_GESTURA_CloseModule();
        done.store(true);
    });
    while (!done.load()) {
        // Time moves one poll interval at a time, and only while something sleeps on a manual
        // clock; otherwise the loop just yields until the close is done.
        if (OSGetClockMode() == OSClockMode::Manual && OSGetVirtualSleeperCount() > 0) {
            OSAdvanceVirtualClock(OSMillisecondsToTicks(AI_GESTURA_C_PollMs));
        }
        std::this_thread::yield();
    }
    closer.join();
}

void AdvanceFrameClock() {
    OSAdvanceVirtualClock(OSMillisecondsToTicks(16));
    if (!AI_GESTURA_b_ThreadRunning()) return;
    // Counting sleepers is not enough: just after the advance the loader can still be counted with
    // a deadline that has passed. With a deadline of 10 ms and the time at 16 ms the loop goes on
    // until the loader has woken, done its work and set a later deadline.
    while (!(OSGetVirtualSleeperCount() >= 1 && OSGetNextVirtualDeadline() > OSGetTime())) {
        std::this_thread::yield();
    }
}

// ---------------------------------------------------------------------------
// The dance world
// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t kDanceVars = 0x0D000020;
constexpr uint32_t kDanceInstance = 0x0C000020;

std::string VarName(uint32_t v) {
    char name[16];
    std::snprintf(name, sizeof(name), "d%u", v);
    return name;
}

}  // namespace

void DanceWorldTest::SetUp() {
    ScriptTest::SetUp();
    g_bDisableGestura = 0;
    // The remote model keeps its channels across tests: start from none.
    WPADHostReset();
}

void DanceWorldTest::TearDown() {
    // The loader thread has to end first, while the clock, the files and the script instance it
    // may depend on are still there.
    CloseGlue();
    m_input.Stop();
    AI_FreeInstance(m_object.pst_Instance, 0);
    m_object.pst_Instance = nullptr;
    // Build sets this only after the world is initialised, so a Build that stopped earlier has no
    // world to close.
    if (m_worldOpen) AIT_WorldClose(&m_world);
    g_bDisableGestura = 0;
    ScriptTest::TearDown();
    // A test may tear down and set up again within one fixture object, so the flag has to be reset
    // by hand.
    m_started = false;
    WPADHostReset();
}

std::vector<int32_t> DanceWorldTest::DefaultVars(uint32_t quiet, size_t moveFrames) {
    using namespace GameLogic;
    std::vector<int32_t> v(kDanceVarCount, 0);
    v[kDanceSlot] = 3;
    v[kDancePath] = 0;
    // The recording has 2 * quiet + moveFrames frames, so this is the last but one: with 40 and
    // 50, frame 128 of 0 to 129.
    v[kDanceEndAt] = static_cast<int32_t>(2 * quiet + moveFrames) - 2;
    const float parameter = kAccuracyParameter;
    // The script variables are 32-bit words, so the float is stored by its bits; Result reads one
    // back the same way.
    std::memcpy(&v[kDanceParam], &parameter, sizeof parameter);
    // Five less than the quiet stretch, so 35 for 40 quiet frames, which is before the move
    // begins.
    v[kDanceWaitLimit] = static_cast<int32_t>(quiet) - 5;
    return v;
}

void DanceWorldTest::Build(const std::vector<int32_t>& vars, const std::vector<zvAccState>& move,
                           aitest::ModuleMode mode) {
    using namespace GameLogic;
    const Classifiers& trained = Trained();
    ASSERT_FALSE(trained.move.empty());
    WriteFile("dance/move.zvc", aitest::Bytes(trained.move.begin(), trained.move.end()));
    WriteFile("dance/other.zvc", aitest::Bytes(trained.other.begin(), trained.other.end()));
    // The quiet length is fixed at 40 here, so vars must come from DefaultVars with the same 40 or
    // its frame numbers will not fit the recording.
    RecordRemote(m_root, move, 40, &m_remote, &m_frames);

    ScriptWriter::Vars v;
    // Each variable takes 4 bytes at offset 4 * i, so d3 lies at 12. Vars relies on this when it
    // reads the values as an array of int32_t.
    for (uint32_t i = 0; i < kDanceVarCount; ++i) v.variables.push_back({VarName(i), 4 * i, 1, 0x20, 0});
    for (int32_t word : vars) {
        // Writes the low byte first: 0x01020304 becomes 04 03 02 01.
        for (int b = 0; b < 4; ++b)
            v.initValues.push_back(static_cast<uint8_t>(static_cast<uint32_t>(word) >> (8 * b)));
    }
    v.tracks = {kFnDance, 0, 0, 0, 0};
    v.callbacks.assign(13, 0);
    ScriptWriter::Model model;
    model.entries = {{kDanceVars, ".ova"}, {kFnDance, ".ofc"}};
    BigWriter::ArchiveWriter archive;
    archive.AddFile(ScriptWriter::kModelListKey, ScriptWriter::WriteModelList({kModelDance}));
    archive.AddFile(kModelDance, ScriptWriter::WriteModel(model));
    archive.AddFile(kDanceVars, ScriptWriter::WriteVars(v, ScriptWriter::Form::Editing));
    archive.AddFile(kFnDance, ScriptWriter::WriteFunction({}, ScriptWriter::Form::Editing));
    archive.AddFile(kDanceInstance, ScriptWriter::WriteInstance(kModelDance, 0));
    archive.SetUniverseKey(kDanceInstance);
    WriteArchive("dance.bf", archive);
    // Either the built module file is copied to the disc for the loader to link, or the copy
    // linked into this program is registered under the module path. Both must be in place before
    // LoadAI2C.
    if (mode == aitest::ModuleMode::SharedObject) {
        std::ifstream in(GAMELOGIC_MODULE_FILE, std::ios::binary);
        ASSERT_TRUE(in.good()) << GAMELOGIC_MODULE_FILE;
        WriteFile("AI2C_g.rel", aitest::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    } else {
        ASSERT_TRUE(GameLogic_RegisterStatic(AI2C_C_ModulePath));
    }
    Start();
    ASSERT_EQ(LoadAI2C(), AI2C_eLinkResult::Ok);
    AI2C::pfn_Initialize();
    ASSERT_NE(Open("dance.bf"), nullptr);
    CAIModelManager::GetInstance()->Load();
    AIT_WorldInit(&m_world, 4);
    m_worldOpen = true;
    m_object.ul_Key = kDanceInstance;
    // The instance names kModelDance, so it is loaded after the model manager has read the models.
    m_object.pst_Instance = AI_pst_LoadInstance(kDanceInstance);
    ASSERT_NE(m_object.pst_Instance, nullptr);
    AIT_WorldAdd(&m_world, AIW_eScriptTable::All, &m_object);
    ASSERT_TRUE(m_input.Start(&m_remote));
}

void DanceWorldTest::Frame() {
    // The clock goes first so that the loader has finished its work for this step before the input
    // and scripts run; the frame in which a classifier becomes ready then does not depend on
    // thread timing.
    AdvanceFrameClock();
    m_input.FrameAtCurrentTime();
    AI_MainCall(AIT_World(&m_world));
    ++m_frame;
}

// The limit keeps a routine that never finishes from hanging the test.
bool DanceWorldTest::RunToEnd(int limit) {
    for (int i = 0; i < limit; ++i) {
        Frame();
        if (Vars()[GameLogic::kDancePhaseVar] == GameLogic::kDanceDone) return true;
    }
    return false;
}

// Points into the live instance, so values must be read before TearDown frees it.
int32_t* DanceWorldTest::Vars() { return reinterpret_cast<int32_t*>(m_object.pst_Instance->puc_Values); }

float DanceWorldTest::Result() {
    float f;
    std::memcpy(&f, &Vars()[GameLogic::kDanceResult], sizeof f);
    return f;
}

std::vector<zvAccState> DanceWorldTest::FedSamples() {
    std::vector<zvAccState> fed;
    const int32_t* v = Vars();
    // Both ends are included: a start at 12 and an end at 128 give 117 samples. They are rounded
    // because m_frames holds the values before the pad's rounding.
    for (int32_t f = v[GameLogic::kDanceStartFrame]; f <= v[GameLogic::kDanceEndAt]; ++f) {
        fed.push_back(PadRounded(m_frames[static_cast<size_t>(f)]));
    }
    return fed;
}

}  // namespace dancetest
