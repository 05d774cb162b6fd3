// The trainer command: reads labelled recordings (README.md), trains a
// classifier and writes its file; prints what the calibration expects per
// class. A bad recording or option stops it with a message, writing nothing.
//   trainer [--target SHARE] [--folds K] [--arrays-per-class N] [--pseudo-people N]
//           [--restyled-arrays N] [--plain-score | --direction-score] [--centre-restyles]
//           RECORDINGS OUT
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "motion/base/kq_message.h"
#include "motion/recognition/zv_api.h"
#include "tools/trainer/trainer.h"

namespace {

void* hostAllocate(unsigned long size) { return std::malloc(size ? size : 1); }
void hostFree(void* block) { std::free(block); }
void quietPrint(const char*, ...) {}

int usage() {
    std::fprintf(stderr,
                 "usage: trainer [--target SHARE] [--folds K] [--arrays-per-class N] [--pseudo-people N] "
                 "[--restyled-arrays N] [--plain-score | --direction-score] [--centre-restyles] "
                 "RECORDINGS OUT\n");
    return 2;
}

template <class T>
bool parseNumber(const char* text, T* out) {
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, *out);
    return ec == std::errc() && p == end;
}

int train(const char* recordingsPath, const char* outPath, const trainer::trainerOptions& options) {
    std::vector<trainer::recordedMove> moves;
    std::string error;
    if (!trainer::readRecordings(recordingsPath, moves, &error)) {
        std::fprintf(stderr, "trainer: %s\n", error.c_str());
        return 1;
    }
    zv::gaussianXWithTablesMotionClassifier* c = nullptr;
    trainer::trainingReport report;
    const trainer::trainResult r = trainer::trainClassifier(moves, options, &c, &report);
    if (r != trainer::trainResult::ok) {
        std::fprintf(stderr, "trainer: %s: %s: %s\n", recordingsPath, trainer::trainResultText(r),
                     report.detail.c_str());
        return 1;
    }
    const std::vector<char> bytes = trainer::writeClassifier(*c);
    Kiviq::kqDelete(c);
    if (bytes.empty()) {
        std::fprintf(stderr, "trainer: the classifier could not be serialised\n");
        return 1;
    }
    FILE* f = std::fopen(outPath, "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "trainer: cannot write %s\n", outPath);
        return 1;
    }
    std::printf("%s: %zu bytes, %s score; %d folds%s; accepted on the folds: %.1f%% of %d unrelated moves, "
                "%.1f%% of %d still stretches (target %.1f%%)\n",
                outPath, bytes.size(), report.plainScore ? "plain" : "direction-weighted", report.folds,
                report.foldsByPerson ? " (one per person)" : "",
                100 * report.unrelatedAccepted, report.unrelatedMoves, 100 * report.stillsAccepted,
                report.stillStretches, 100 * options.unrelatedTarget);
    if (report.restyledMoves > 0) {
        std::printf("pseudo-people: %d restyled moves held out; %.1f%% of their unrelated moves accepted\n",
                    report.restyledMoves, 100 * report.restyledAccepted);
    }
    if (report.restyledArrays > 0) std::printf("restyled copies kept as arrays: %d\n", report.restyledArrays);
    std::printf("%-16s %6s %6s %6s %11s %9s\n", "class", "moves", "arrays", "scale", "recognised", "rejected");
    for (const trainer::classReport& k : report.classes) {
        std::printf("%-16s %6d %6d %6.2f %10.1f%% %8.1f%%\n", k.name.c_str(), k.moves, k.arrays, k.scale,
                    100 * k.recognised, 100 * k.rejected);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    trainer::trainerOptions options;
    int at = 1;
    for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
        const std::string option = argv[at];
        if (option == "--plain-score" || option == "--direction-score") {
            options.score = option == "--plain-score" ? trainer::scoreKind::plain
                                                      : trainer::scoreKind::directionWeighted;
            continue;
        }
        if (option == "--centre-restyles") {
            options.centreRestyles = true;
            continue;
        }
        if (at + 1 >= argc) return usage();
        const char* value = argv[++at];
        bool ok = false;
        if (option == "--target") ok = parseNumber(value, &options.unrelatedTarget);
        if (option == "--folds") ok = parseNumber(value, &options.folds);
        if (option == "--arrays-per-class") ok = parseNumber(value, &options.arraysPerClass);
        if (option == "--pseudo-people") ok = parseNumber(value, &options.pseudoPeople);
        if (option == "--restyled-arrays") {
            int count = 0;
            ok = parseNumber(value, &count);
            if (ok) options.restyledArrays = count;
        }
        if (!ok) {
            std::fprintf(stderr, "trainer: bad value \"%s\" for %s\n", value, option.c_str());
            return usage();
        }
    }
    if (argc - at != 2) return usage();
    Kiviq::kqPrintF = quietPrint;  // no banner before the report
    zvOpenMemoryCallback(hostAllocate, hostFree);
    const int status = train(argv[at], argv[at + 1], options);
    zvClose();
    return status;
}
