// libFuzzer target: the reading path of the checksummed serial buffer, over
// every persistable type of the kit and of the recognition library
// (classifiers, motions, segmenters, features, the move tree) plus an owning
// node type. The first input byte picks the variant; the rest is the buffer.
//   bit 0: fix up the size and checksum words so the body is explored
//   bit 1: the recognition library's buffer (readable header) or the base one
//   bit 2: with the serial name "zvClassifier" or none
//   bit 3: minimum revision 0 instead of 36696
// A root that reads must write back, and read-write-read must be stable.
// KQ_FUZZ_SEED_DIR=<dir> writes a few valid seeds into <dir> at start-up:
// node trees, and a small trained classifier with a segmenter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "motion/base/kq_containers.h"
#include "motion/base/kq_matrix.h"
#include "motion/base/kq_serial.h"
#include "motion/base/zv_serial.h"
#include "motion/recognition/tests/support/trained_classifier.h"
#include "motion/recognition/tests/support/synthetic_moves.h"
#include "motion/recognition/zv_state.h"

namespace {

using namespace Kiviq;

void* hostAllocate(unsigned long size) { return std::malloc(size ? size : 1); }
void hostFree(void* block) { std::free(block); }
void quiet(const char*, ...) {}

// Owns everything it points to, so that every object a read keeps has an
// owner and any leak is a real one.
class fuzzNode : public persistent {
    KQ_PERSISTENT_TYPE(fuzzNode, "fuzzNode")

public:
    fuzzNode() { children.setElementsOwned(true); }
    ~fuzzNode() override {
        kqDelete(child);
        for (fuzzNode* node : children) kqDelete(node);
        kqDelete(matrix);
        kqDelete(anything);
    }
    void persist(archive& ar) override {
        ar.persist("label", label);
        ar.persistOwnedPointer("child", child);
        ar.persist("children", children);
        ar.persistOwnedPointer("matrix", matrix);
        ar.persistOwnedPointer("anything", anything);
        ar.persist("properties", properties);
        ar.persist("lists", lists);
        ar.persist("scores", scores);
        ar.persist("pairs", pairs);
        ar.persist("flag", flag);
        ar.persist("small", small);
    }

    string label;
    fuzzNode* child = nullptr;
    consolePersistList<fuzzNode*> children;
    matrixDynamic<float>* matrix = nullptr;
    persistent* anything = nullptr;
    propertyMap properties;
    consolePersistList<consolePersistList<int>> lists;
    consolePersistMap<short, float> scores;
    consolePersistList<persistPair<int, float>> pairs;
    bool flag = false;
    short small = 0;
};

void registerTypes() {
    zv::useAllPersistables();
    fuzzNode::getR2();
    propertyMap::getR2();
    consolePersistList<int>::getR2();
    consolePersistList<float>::getR2();
    consolePersistList<string>::getR2();
    consolePersistList<consolePersistList<int>>::getR2();
    consolePersistList<persistPair<int, float>>::getR2();
    consolePersistMap<short, float>::getR2();
    persistPair<int, float>::getR2();
}

std::vector<char> writeForm(bufferWithChecksumSerializer& serial, persistent* root) {
    int size = serial.serialize(root);
    if (size < 0) return {};
    return std::vector<char>(serial.getBuffer(), serial.getBuffer() + size);
}

void writeSeeds(const char* directory) {
    fuzzNode root;
    root.label = "root";
    root.child = kqNew<fuzzNode>();
    root.child->children.push_back(kqNew<fuzzNode>());
    root.matrix = kqNew<matrixDynamic<float>>();
    root.matrix->setRowColCount(2, 2);
    for (int i = 0; i < 4; ++i) root.matrix->data[i] = static_cast<float>(i);
    auto* ints = kqNew<matrixDynamic<int>>();
    ints->setRowColCount(1, 1);
    ints->data[0] = 7;
    root.anything = ints;
    root.properties.intProperties[string("a")] = 1;
    root.properties.stringProperties[string("b")] = string("c");
    root.lists.resize(2);
    root.lists[1].push_back(3);
    root.scores[2] = 0.5f;
    root.pairs.emplace_back(1, 2.0f);
    zv::serial recognition;
    bufferWithChecksumSerializer base;
    struct Seed {
        bufferWithChecksumSerializer* serial;
        unsigned char mode;
    } seeds[] = {{&recognition, 2}, {&recognition, 6}, {&base, 0}, {&base, 8}};
    int index = 0;
    auto save = [&](unsigned char mode, const std::vector<char>& form) {
        (void)fuzzseeds::Write(directory, "seed_" + std::to_string(index++), form, {mode});
    };
    for (const Seed& seed : seeds) save(seed.mode, writeForm(*seed.serial, &root));

    // Two classes of two short moves each, with a segmenter: small enough
    // for the fuzzer to mutate, and every recognition object in it.
    std::vector<recogtest::trainingClass> classes(2);
    const recogtest::moveShape shapes[] = {recogtest::moveShape::swingX,
                                           recogtest::moveShape::liftZ};
    std::mt19937 rng(5);
    recogtest::moveVariation shorter;
    shorter.lengthMin = 0.3f;
    shorter.lengthMax = 0.35f;
    for (size_t i = 0; i < classes.size(); ++i) {
        classes[i].name = "move" + std::to_string(i);
        for (int m = 0; m < 2; ++m) classes[i].moves.push_back(recogtest::variedMove(shapes[i], rng, shorter));
    }
    for (bool fancy : {true, false}) {
        recogtest::trainingOptions options;
        options.trainer.score = fancy ? trainer::scoreKind::directionWeighted : trainer::scoreKind::plain;
        options.withSegmenter = fancy;
        zv::gaussianXWithTablesMotionClassifier* built = recogtest::trainClassesOr(classes, options, nullptr);
        if (built == nullptr) std::abort();  // the seeds must exist
        save(fancy ? 6 : 2, recogtest::writeClassifier(*built));
        kqDelete(built);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!kqBuildDefaultHeap(hostAllocate, hostFree)) std::abort();
    kqPrintF = quiet;
    version::runtimeVersion = zv::kSourceRevision;
    registerTypes();
    if (const char* directory = fuzzseeds::Folder("KQ_FUZZ_SEED_DIR")) writeSeeds(directory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    unsigned char mode = data[0];
    std::vector<char> form(reinterpret_cast<const char*>(data) + 1,
                           reinterpret_cast<const char*>(data) + size);
    if ((mode & 1) && form.size() >= 8) {
        int32_t formSize = static_cast<int32_t>(form.size());
        int32_t checksum = kqChecksum(form.data() + 8, static_cast<unsigned>(form.size() - 8));
        for (int i = 0; i < 4; ++i) {
            form[static_cast<size_t>(i)] = static_cast<char>((formSize >> (8 * i)) & 0xFF);
            form[static_cast<size_t>(4 + i)] = static_cast<char>((checksum >> (8 * i)) & 0xFF);
        }
    }
    zv::serial recognition;
    bufferWithChecksumSerializer base;
    bufferWithChecksumSerializer& serial =
        (mode & 2) ? static_cast<bufferWithChecksumSerializer&>(recognition) : base;
    serial.setSerialName((mode & 4) ? "zvClassifier" : nullptr);
    unsigned minimum = (mode & 8) ? 0 : zv::kMinimumClassifierRevision;
    persistent* root = serial.unserialize(form.data(), static_cast<int>(form.size()), minimum);
    if (!root) return 0;

    zv::serial writer;
    std::vector<char> first = writeForm(writer, root);
    kqDelete(root);
    if (first.empty()) __builtin_trap();
    zv::serial reader;
    persistent* again = reader.unserialize(first.data(), static_cast<int>(first.size()), 0);
    if (!again) __builtin_trap();
    zv::serial rewriter;
    std::vector<char> second = writeForm(rewriter, again);
    kqDelete(again);
    if (second != first) __builtin_trap();
    return 0;
}
