// The trainer command: reads labelled recordings (README.md), trains a
// classifier and writes its file; prints what the calibration expects per
// class. A bad recording or option stops it with a message, writing nothing.
//   trainer [--floor SHARE] [--folds K] [--arrays-per-class N]
//           [--plain-score | --direction-score] RECORDINGS OUT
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

// A request for zero bytes becomes one byte, because malloc(0) may return null, which a caller
// could take for a lack of memory.
void* hostAllocate(unsigned long size) { return std::malloc(size ? size : 1); }
void hostFree(void* block) { std::free(block); }
// Accepts printf's arguments and drops them, so it can stand in for the library's print function.
void quietPrint(const char*, ...) {}

// Hands back status 2, so main can return it directly; a failure inside train gives 1 instead.
int usage() {
    std::fprintf(stderr,
                 "usage: trainer [--floor SHARE] [--folds K] [--arrays-per-class N] "
                 "[--plain-score | --direction-score] RECORDINGS OUT\n");
    return 2;
}

// The whole text must be the number: "5" passes, while "5x" fails because parsing stops at the x.
// An empty text, a leading space, a leading plus and a value too large for T fail too. A refused
// text such as "5x" may still have changed *out, so the result must be tested before the value is
// used.
template <class T>
bool parseNumber(const char* text, T* out) {
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, *out);
    return ec == std::errc() && p == end;
}

// The output path is opened only after reading, training and serialising have succeeded, so a
// failure in those steps leaves an existing file untouched.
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
    // The bytes are a separate vector, so the classifier can go before they are written. It is
    // deleted here while the memory callbacks from main are still in place; zvClose runs only
    // after this function returns.
    const std::vector<char> bytes = trainer::writeClassifier(*c);
    Kiviq::kqDelete(c);
    if (bytes.empty()) {
        std::fprintf(stderr, "trainer: the classifier could not be serialised\n");
        return 1;
    }
    FILE* f = std::fopen(outPath, "wb");
    // The result of fclose counts as well: buffered bytes may reach the disk only then, so a full
    // disk can first show itself there.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "trainer: cannot write %s\n", outPath);
        return 1;
    }
    // Shares are held as fractions and scaled for print: a floor of 0.9 appears as 90%.
    std::printf("%s: %zu bytes, %s score, floor %.0f%%; %d folds%s\n", outPath, bytes.size(),
                report.plainScore ? "plain" : "direction-weighted", 100 * options.recognitionFloor, report.folds,
                report.foldsByPerson ? " (one per person)" : " (over the moves: they estimate this person's "
                                                             "repetitions, not new people)");
    // A share of nothing says nothing: without unrelated moves the folds
    // cannot tell how many a new person's would pass.
    if (report.unrelatedMoves > 0) {
        std::printf("unrelated moves accepted on the folds: %.1f%% of %d\n", 100 * report.unrelatedAccepted,
                    report.unrelatedMoves);
    } else {
        std::printf("unrelated moves accepted: unknown (the recordings hold no moves of class \"%s\")\n",
                    trainer::kUnrelated);
    }
    if (report.stillStretches > 0) {
        std::printf("still stretches accepted on the folds: %.1f%% of %d\n", 100 * report.stillsAccepted,
                    report.stillStretches);
    }
    std::printf("%-16s %6s %6s %11s %9s\n", "class", "moves", "arrays", "recognised", "rejected");
    for (const trainer::classReport& k : report.classes) {
        std::printf("%-16s %6d %6d %10.1f%% %8.1f%%\n", k.name.c_str(), k.moves, k.arrays, 100 * k.recognised,
                    100 * k.rejected);
    }
    // Every class that the folds show crowded says by what: it falls short
    // of its floor on people it never saw, its floor let in moves it must
    // not take, or it takes such moves of people it never saw.
    for (const trainer::classReport& k : report.classes) {
        // Moves lost to other classes are not counted here, so a class that only loses some, yet
        // reaches the floor, gets no line.
        const bool takes = k.crowdUnrelated > 0 || k.crowdStills > 0 || !k.takesFrom.empty();
        // With a floor of 0.9, a class at 0.95 that takes nothing is skipped, while one at 0.85 is
        // printed.
        if (!k.floorWins && !takes && k.recognised >= options.recognitionFloor) continue;
        std::printf("%s: expects %.1f%% of new people's moves (floor %.0f%%)%s", k.name.c_str(), 100 * k.recognised,
                    100 * options.recognitionFloor,
                    k.floorWins ? "; its floor lets in moves it must not take" : "");
        // The first item printed carries the lead-in and later ones a comma: "; on the folds it
        // takes 3 unrelated moves, 2 still stretches". With no items the lead-in never appears.
        const char* sep = "; on the folds it takes ";
        if (k.crowdUnrelated > 0) {
            std::printf("%s%d unrelated moves", sep, k.crowdUnrelated);
            sep = ", ";
        }
        if (k.crowdStills > 0) {
            std::printf("%s%d still stretches", sep, k.crowdStills);
            sep = ", ";
        }
        for (const auto& [name, n] : k.takesFrom) {
            std::printf("%s%d moves of %s", sep, n, name.c_str());
            sep = ", ";
        }
        // Starts a new clause, and also discards the lead-in above if nothing used it.
        sep = "; loses ";
        for (const auto& [name, n] : k.losesTo) {
            std::printf("%s%d moves to %s", sep, n, name.c_str());
            sep = ", ";
        }
        if (k.rejected > 0) std::printf("; rejects %.1f%% of its moves", 100 * k.rejected);
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    trainer::trainerOptions options;
    int at = 1;
    // Options end at the first argument without two leading dashes, so they must come before the
    // paths.
    for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
        const std::string option = argv[at];
        // Both flags set the same field, so the later one wins. They take no value and must leave
        // the loop body before one is read.
        if (option == "--plain-score" || option == "--direction-score") {
            options.score = option == "--plain-score" ? trainer::scoreKind::plain
                                                      : trainer::scoreKind::directionWeighted;
            continue;
        }
        if (option != "--floor" && option != "--folds" && option != "--arrays-per-class") {
            std::fprintf(stderr, "trainer: unknown option %s\n", option.c_str());
            return usage();
        }
        if (at + 1 >= argc) return usage();
        // Steps onto the value, and the loop's own increment then steps past it: with "--folds 5",
        // at goes from 1 to 2 here and to 3 for the next round.
        const char* value = argv[++at];
        bool ok = false;
        // The names were screened above, so exactly one of these three lines parses the value.
        if (option == "--folds") ok = parseNumber(value, &options.folds);
        if (option == "--arrays-per-class") ok = parseNumber(value, &options.arraysPerClass);
        if (option == "--floor") ok = parseNumber(value, &options.recognitionFloor);
        if (!ok) {
            std::fprintf(stderr, "trainer: bad value \"%s\" for %s\n", value, option.c_str());
            return usage();
        }
    }
    // An option written after the paths is left over here too, and so ends in the usage text.
    if (argc - at != 2) return usage();
    Kiviq::kqPrintF = quietPrint;  // no banner before the report
    // Must come before train, which creates the library's objects, and zvClose after it, whether
    // or not training succeeded.
    zvOpenMemoryCallback(hostAllocate, hostFree);
    const int status = train(argv[at], argv[at + 1], options);
    zvClose();
    return status;
}
