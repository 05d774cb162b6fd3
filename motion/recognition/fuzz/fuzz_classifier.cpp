// libFuzzer target: a classifier file through classification, as the game
// uses one. The first input byte picks the options; the rest is the file.
//   bit 0: the motion accuracy is calculated
//   bits 1-3: the move fed to the driver (a template shape, or a shake)
//   bits 4-7: how many of the move's samples are fed, in eighths (0: all)
// A file the library accepts is classified through the flat interface: a
// driver, the move sample by sample, the decision (one of the classes or
// undetermined), and the accuracy asked for each class. Nothing may crash, leak or
// read out of bounds, whatever the file says.
// ZV_FUZZ_SEED_DIR=<dir> writes small trained classifiers into <dir> at
// start-up.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "motion/base/kq_heap.h"
#include "motion/base/kq_message.h"
#include "motion/recognition/classifier.h"
#include "motion/recognition/tests/support/trained_classifier.h"
#include "motion/recognition/tests/support/synthetic_moves.h"
#include "motion/recognition/zv_api.h"

namespace {

void* hostAllocate(unsigned long size) { return std::malloc(size ? size : 1); }
void hostFree(void* block) { std::free(block); }
void quiet(const char*, ...) {}

constexpr int kShapes = 6;
std::vector<zvAccState> g_moves[kShapes];

void writeSeeds(const char* directory) {
    std::vector<recogtest::trainingClass> classes(3);
    const recogtest::moveShape shapes[] = {recogtest::moveShape::swingX,
                                           recogtest::moveShape::circleXY,
                                           recogtest::moveShape::liftZ};
    std::mt19937 rng(7);
    recogtest::moveVariation shorter;
    shorter.lengthMin = 0.3f;
    shorter.lengthMax = 0.4f;
    for (size_t i = 0; i < classes.size(); ++i) {
        classes[i].name = "move" + std::to_string(i);
        for (int m = 0; m < 2; ++m) {
            classes[i].moves.push_back(recogtest::variedMove(shapes[i], rng, shorter));
        }
    }
    int index = 0;
    for (int variant = 0; variant < 3; ++variant) {
        recogtest::trainingOptions options;
        options.trainer.score = variant != 1 ? trainer::scoreKind::directionWeighted : trainer::scoreKind::plain;
        options.trainer.allowRejection = variant != 2;
        options.withSegmenter = variant == 2;
        zv::gaussianXWithTablesMotionClassifier* built = recogtest::trainClassesOr(classes, options, nullptr);
        if (built == nullptr) std::abort();  // the seeds must exist
        const std::vector<char> form = recogtest::writeClassifier(*built);
        Kiviq::kqDelete(built);
        for (unsigned char mode : {0x01, 0x02, 0x45}) {
            (void)fuzzseeds::Write(directory, "classifier_" + std::to_string(index++), form,
                                   {static_cast<uint8_t>(mode ^ (variant << 1))});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Kiviq::kqPrintF = quiet;
    zvOpenMemoryCallback(hostAllocate, hostFree);
    const recogtest::moveShape shapes[kShapes] = {
        recogtest::moveShape::swingX,  recogtest::moveShape::swingY,
        recogtest::moveShape::circleXY, recogtest::moveShape::liftZ,
        recogtest::moveShape::stillness, recogtest::moveShape::shakeZ};
    // Short moves keep one run cheap; the classification road is the same.
    std::mt19937 rng(3);
    recogtest::moveVariation shorter;
    shorter.lengthMin = 0.3f;
    shorter.lengthMax = 0.4f;
    for (int i = 0; i < kShapes; ++i) g_moves[i] = recogtest::variedMove(shapes[i], rng, shorter);
    if (const char* directory = fuzzseeds::Folder("ZV_FUZZ_SEED_DIR")) writeSeeds(directory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const unsigned mode = data[0];
    zvClassifier classifier =
        zvUnserializeClassifier(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    if (classifier == nullptr) return 0;
    zvSetCalcMotionAccuracy(classifier, (mode & 1) != 0);
    const std::vector<zvAccState>& move = g_moves[((mode >> 1) & 7) % kShapes];
    const size_t eighths = mode >> 4;
    const size_t fed = eighths == 0 ? move.size() : move.size() * (eighths % 9) / 8;

    zvAcc driver = zvNewAcc(0);
    zvBeginClassify(driver, classifier);
    for (size_t i = 0; i < fed; ++i) zvUpdate(driver, &move[i]);
    const short found = zvEndClassify(driver);
    const int classes = classifier->getClassCount();
    if (found != zvUndeterminedClass && (found < 0 || found >= classes)) __builtin_trap();
    for (int id = 0; id < classes && id < 64; ++id) {
        const float accuracy = zvGetMotionAccuracy(driver, static_cast<short>(id), 1.0f);
        volatile float touch = accuracy;
        (void)touch;
    }
    zvDeleteAcc(driver);
    zvDeleteClassifier(classifier);
    return 0;
}
