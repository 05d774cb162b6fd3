// The recognition quality program: trains a classifier on one set of
// recorded moves with the trainer, classifies another set through the flat
// interface one sample per frame, and prints the confusion matrix, the
// shares recognised and rejected, the time per zvUpdate and the time per
// move against two plain time-warping nearest-neighbour searches: one with
// the classifier's own element cost, one with the Euclidean cost. The
// synthetic sets are person-independent: the people evaluated are never
// trained on.
// Usage: motion_quality                 synthetic sets (README.md)
//        motion_quality TRAIN EVAL      two recording files (README.md)
//        motion_quality --write DIR     writes the synthetic sets as files
//        motion_quality --spread --cross-seeds 5,6,7
//                                       the trade-offs' factors chosen on
//                                       other seeds than they are applied to
//        motion_quality --spread --first-evaluated 24
//                                       the spread over later people
//        motion_quality --spread --first-trained 44
//                                       the spread of classifiers trained
//                                       on other people
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/motion_quality/trade_off.h"
#include "motion/base/kq_heap.h"
#include "motion/base/kq_message.h"
#include "motion/recognition/gaussian_x.h"
#include "motion/recognition/zv_api.h"
#include "tools/trainer/recordings.h"
#include "tools/trainer/synthetic.h"
#include "tools/trainer/trainer.h"

namespace {

using quality::tradeOffPoint;
using quality::tradeOffSet;
using trainer::recordedMove;
using clock_type = std::chrono::steady_clock;

// Which synthetic set the program draws: today's people, or the harder set
// (mirror-image classes, paths that differ in shape, 100 Hz resampled).
bool g_harder = false;

// The still frames the game's routine gives recognition on each side of a
// move (the sample routine's "quiet"): the remote's first and last sample
// held. The synthetic sets, trained and evaluated, are padded so, so that
// what is measured is what the game sees and records.
constexpr int kRoutineQuietFrames = 30;

std::vector<recordedMove> paddedAsTheRoutineDoes(const std::vector<recordedMove>& moves) {
    std::vector<recordedMove> out = moves;
    for (recordedMove& m : out) {
        if (m.samples.empty()) continue;
        m.samples.insert(m.samples.begin(), kRoutineQuietFrames, m.samples.front());
        m.samples.insert(m.samples.end(), kRoutineQuietFrames, m.samples.back());
    }
    return out;
}

void* hostAllocate(unsigned long size) { return std::malloc(size ? size : 1); }
void hostFree(void* block) { std::free(block); }

double nanos(clock_type::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The plain search: full dynamic time warping of the reduced input against
// every training array, Euclidean cost, no pruning; the nearest array's class.
int plainNearest(const zv::gaussianXMotionClassifier& c, const std::vector<zvAccState>& input,
                 std::vector<float>& row0, std::vector<float>& row1) {
    float best = INFINITY;
    int bestClass = -1;
    for (const zv::motion* array : c.arrays) {
        const auto& ref = array->gproc;
        const size_t m = ref.size();
        row0.assign(m + 1, INFINITY);
        row1.assign(m + 1, INFINITY);
        row0[0] = 0.0f;
        for (const zvAccState& a : input) {
            row1[0] = INFINITY;
            for (size_t j = 1; j <= m; ++j) {
                const float dx = a.accX - ref[j - 1].accX, dy = a.accY - ref[j - 1].accY,
                            dz = a.accZ - ref[j - 1].accZ;
                const float cost = std::sqrt(dx * dx + dy * dy + dz * dz);
                row1[j] = cost + std::min({row0[j], row0[j - 1], row1[j - 1]});
            }
            std::swap(row0, row1);
        }
        const float score = row0[m] / static_cast<float>(input.size() + m);
        if (score < best) {
            best = score;
            bestClass = array->classID;
        }
    }
    return bestClass;
}

// The plain search with the classifier's own element cost and normalised
// score: the library's alignment of every array against the whole input,
// one array at a time, without pruning or rejection, and the nearest
// array's class. What the library saves over this is its own doing.
template <class S>
int plainNearestSameCost(const zv::gaussianXWithTablesMotionClassifier& c, const std::vector<zvAccState>& input,
                         std::vector<float>& column) {
    // The input's element-cost functions, once per move (the fancy kind's
    // holds the sample's direction code).
    thread_local std::vector<typename S::sampleCost> costs;
    costs.clear();
    S score;
    for (size_t k = 0; k < input.size(); ++k) {
        score.updateMotionLeftColumnZ(input[k], static_cast<uint32_t>(k));
        costs.push_back(score.costFor(input[k]));
    }
    float best = INFINITY;
    int bestClass = -1;
    const size_t m = input.size();
    for (size_t i = 0; i < c.arrays.size(); ++i) {
        const zv::motionData& a = c.arrays[i]->gproc;
        const float* table = c.arrayPointTables[i]->data;
        const size_t n = a.size();
        if (n == 0 || m == 0) continue;
        column.assign(n, 0.0f);
        for (size_t k = 0; k < m; ++k) {
            const typename S::sampleCost& cost = costs[k];
            float oldPrevious = column[0];
            column[0] += cost(a[0], table);
            for (size_t j = 1; j < n; ++j) {
                const float oldHere = column[j];
                const float p = k == 0 ? column[j - 1] : std::min({oldHere, oldPrevious, column[j - 1]});
                oldPrevious = oldHere;
                column[j] = p + cost(a[j], table + 3 * j);
            }
        }
        const float fn = static_cast<float>(n), fm = static_cast<float>(m);
        const float r = m <= n ? fm / fn : fn / fm;
        const float s = column[n - 1] / std::sqrt(fn * fn + fm * fm) + (1.0f - r) * (1.0f - r);
        if (s < best) {
            best = s;
            bestClass = c.arrays[i]->classID;
        }
    }
    return bestClass;
}

using sameCostSearch = int (*)(const zv::gaussianXWithTablesMotionClassifier&, const std::vector<zvAccState>&,
                               std::vector<float>&);

sameCostSearch sameCostSearchFor(const zv::gaussianXMotionClassifier& c) {
    if (dynamic_cast<const zv::gaussianXMotionClassifierImpl<zv::fancyGaussianScore>*>(&c))
        return plainNearestSameCost<zv::fancyGaussianScore>;
    if (dynamic_cast<const zv::gaussianXMotionClassifierImpl<zv::scoreByValue>*>(&c))
        return plainNearestSameCost<zv::scoreByValue>;
    return nullptr;
}

void quietPrint(const char*, ...) {}

// Where the rejections come from and how close the unrelated moves come:
// per class, a move's ratio is the lowest acceptAt / scaled valid score over
// the class's arrays (below 1 the class accepts it). For the class's own
// moves that no array accepted, the median ratio (how far they missed); for
// the unrelated moves, how many lie within 1, 1.25 and 1.5 times the
// class's valid scores (1: accepted by the class).
void printCloseness(const zv::gaussianXWithTablesMotionClassifier& c, const std::vector<recordedMove>& eval,
                    const std::vector<std::vector<trainer::arrayMatch>>& matches,
                    const std::map<std::string, short>& classOf) {
    const size_t classes = classOf.size();
    std::vector<std::string> names(classes);
    for (const auto& [name, id] : classOf) names[static_cast<size_t>(id)] = name;
    std::vector<std::vector<float>> ratio(eval.size(), std::vector<float>(classes, INFINITY));
    std::vector<char> acceptedByAny(eval.size(), 0);
    for (size_t k = 0; k < eval.size(); ++k) {
        for (size_t i = 0; i < matches[k].size(); ++i) {
            const float v = c.scaledArrayValidScores[i];
            const size_t cls = static_cast<size_t>(c.arrays[i]->classID);
            if (cls >= classes || !(v > 0.0f)) continue;
            ratio[k][cls] = std::min(ratio[k][cls], matches[k][i].acceptAt / v);
            if (matches[k][i].acceptAt < v) acceptedByAny[k] = 1;
        }
    }
    std::printf(
        "closeness (a move's ratio to a class: lowest acceptAt / scaled valid score over the "
        "class's arrays)\n");
    std::printf("%-12s %6s %9s %15s %28s\n", "class", "moves", "rejected", "their ratio",
                "unrelated within x1/x1.25/x1.5");
    for (size_t cls = 0; cls < classes; ++cls) {
        int moves = 0;
        std::vector<float> missed;
        int within[3] = {0, 0, 0};
        for (size_t k = 0; k < eval.size(); ++k) {
            const auto known = classOf.find(eval[k].className);
            if (known == classOf.end()) {
                const float r = ratio[k][cls];
                within[0] += r < 1.0f;
                within[1] += r < 1.25f;
                within[2] += r < 1.5f;
            } else if (static_cast<size_t>(known->second) == cls) {
                ++moves;
                if (!acceptedByAny[k]) missed.push_back(ratio[k][cls]);
            }
        }
        std::sort(missed.begin(), missed.end());
        char median[32] = "-";
        if (!missed.empty()) std::snprintf(median, sizeof median, "median %.2f", missed[missed.size() / 2]);
        std::printf("%-12.12s %6d %9zu %15s %18d / %3d / %3d\n", names[cls].c_str(), moves, missed.size(), median,
                    within[0], within[1], within[2]);
    }
}

// Tells written classifiers apart (64-bit FNV-1a over the bytes), so that
// factors chosen per array are applied only to the arrays they were chosen on.
uint64_t classifierKey(const std::vector<char>& bytes) {
    uint64_t key = 14695981039346656037ull;
    for (const char b : bytes) key = (key ^ static_cast<unsigned char>(b)) * 1099511628211ull;
    return key;
}

// The trade-off the arrays allow: every scaled valid score times one factor,
// what the classifier would then recognise and accept of the evaluation
// set (worked out from each move's match against each array, as the library
// decides: the lowest score among the arrays that accept). Shows how far
// the calibration's own choice lies from the best single factor, and what
// the arrays can give at an unrelated share at all. The factor is chosen on
// the evaluation moves themselves: a diagnostic of how well the arrays
// separate, never something the trainer could set.
tradeOffSet matchEvaluation(const zv::gaussianXWithTablesMotionClassifier& c, const std::vector<recordedMove>& eval,
                            const std::vector<std::vector<zvAccState>>& reduced,
                            const std::map<std::string, short>& classOf, uint64_t arraysKey) {
    tradeOffSet set;
    set.arraysKey = arraysKey;
    for (size_t i = 0; i < c.arrays.size(); ++i) {
        set.validScores.push_back(c.scaledArrayValidScores[i]);
        set.arrayClass.push_back(c.arrays[i]->classID);
    }
    for (size_t k = 0; k < eval.size(); ++k) {
        set.matches.push_back(trainer::matchArrays(c, reduced[k]));
        const auto known = classOf.find(eval[k].className);
        set.truth.push_back(known == classOf.end() ? -1 : known->second);
    }
    return set;
}

void printTradeOff(const zv::gaussianXWithTablesMotionClassifier& c, const std::vector<recordedMove>& eval,
                   const std::vector<std::vector<zvAccState>>& reduced, const std::map<std::string, short>& classOf) {
    const std::vector<tradeOffSet> sets{matchEvaluation(c, eval, reduced, classOf, 0)};
    const tradeOffPoint own = quality::tradeOffAt(sets, 1.0);
    const tradeOffPoint best = quality::bestTradeOff(sets, 0.05);
    std::printf("trade-off, every valid score times one factor chosen on this evaluation (a diagnostic, not a "
                "trainer setting): at 1 (as trained) %.1f%% recognised, %.1f%% unrelated accepted; best with at "
                "most 5%% unrelated: %.1f%% recognised (factor %.2f, %.1f%% unrelated)\n",
                100 * own.recognised, 100 * own.unrelated, 100 * best.recognised, best.factor, 100 * best.unrelated);
    printCloseness(c, eval, sets[0].matches, classOf);
}

constexpr int kTimingRounds = 5;

volatile long answerSink = 0;

struct figures {
    double recognised = 0, rejected = 0, unrelatedAccepted = 0, plainCorrect = 0, sameCostCorrect = 0;
    double updateMedianNs = 0, updateP99Ns = 0, moveLibraryUs = 0, movePlainUs = 0, moveSameCostUs = 0;
    double foldUnrelatedAccepted = 0;  // what the trainer expected on its folds
    int foldUnrelatedMoves = 0;        // how many it judged there: none says nothing
    float floor = 0;                   // the recognition floor it trained with
    // per trained class: moves evaluated, recognised, found by the plain search
    std::vector<int> classMoves, classRecognised, classPlain;
};

// A training set and the classifier trained on it, written out, so that
// several evaluations read one training: the trainer is deterministic, and
// it takes most of a spread's time.
struct trainedSet {
    std::vector<recordedMove> moves;
    std::vector<char> bytes;  // empty when the trainer refused the set
    double foldUnrelatedAccepted = 0;
    int foldUnrelatedMoves = 0;
    float floor = 0;
    trainer::trainingReport report;  // the trainer's estimates per class
};

trainedSet trainedOn(std::vector<recordedMove> moves, const trainer::trainerOptions& options) {
    trainedSet t;
    t.moves = std::move(moves);
    t.floor = options.recognitionFloor;
    Kiviq::kqPrintF = quietPrint;  // no banner between the figures
    zvOpenMemoryCallback(hostAllocate, hostFree);
    zv::gaussianXWithTablesMotionClassifier* built = nullptr;
    trainer::trainingReport report;
    const trainer::trainResult trained = trainer::trainClassifier(t.moves, options, &built, &report);
    if (trained == trainer::trainResult::ok) {
        t.foldUnrelatedAccepted = report.unrelatedAccepted;
        t.foldUnrelatedMoves = report.unrelatedMoves;
        t.report = report;
        t.bytes = trainer::writeClassifier(*built);
        Kiviq::kqDelete(built);
    } else {
        std::printf("the trainer refused the training set: %s: %s\n", trainer::trainResultText(trained),
                    report.detail.c_str());
    }
    zvClose();
    return t;
}

// What an evaluation prints besides its figures.
struct measureSettings {
    bool printMatrix = false;
    bool timed = true;  // the time per update and per move, beside the plain searches
    // When given, gains the evaluation's matches for a trade-off over
    // several evaluation sets.
    std::vector<tradeOffSet>* pooled = nullptr;
};

figures measure(const trainedSet& trained, const std::vector<recordedMove>& eval, const measureSettings& settings) {
    figures f;
    if (trained.bytes.empty()) return f;
    std::vector<std::string> names;
    std::map<std::string, short> classOf;
    for (const recordedMove& m : trained.moves) {
        if (m.className == trainer::kUnrelated || classOf.count(m.className)) continue;
        classOf[m.className] = static_cast<short>(names.size());
        names.push_back(m.className);
    }

    Kiviq::kqPrintF = quietPrint;
    zvOpenMemoryCallback(hostAllocate, hostFree);
    f.foldUnrelatedAccepted = trained.foldUnrelatedAccepted;
    f.foldUnrelatedMoves = trained.foldUnrelatedMoves;
    f.floor = trained.floor;
    const std::vector<char>& bytes = trained.bytes;
    const uint64_t arraysKey = classifierKey(bytes);
    zvClassifier c = zvUnserializeClassifier(bytes.data(), static_cast<int>(bytes.size()));
    if (!c) {
        std::printf("the trained classifier did not read back\n");
        zvClose();
        return f;
    }
    zvSetCalcMotionAccuracy(c, true);
    const auto& gx = dynamic_cast<const zv::gaussianXMotionClassifier&>(*c);
    const sameCostSearch sameCost = sameCostSearchFor(gx);
    const auto* tables = dynamic_cast<const zv::gaussianXWithTablesMotionClassifier*>(&gx);
    if (!sameCost || !tables) {
        std::printf("the trained classifier is not a gaussian-X classifier with tables\n");
        zvDeleteClassifier(c);
        zvClose();
        return f;
    }
    zvAcc acc = zvNewAcc(0);

    const size_t n = names.size();
    f.classMoves.assign(n, 0);
    f.classRecognised.assign(n, 0);
    f.classPlain.assign(n, 0);
    std::vector<std::vector<int>> confusion(n + 1, std::vector<int>(n + 1, 0));  // last: none/undetermined
    std::vector<std::vector<int>> plainConfusion = confusion;  // the own-cost plain search's answers
    std::vector<double> updates;
    int related = 0, unrelated = 0, plainRight = 0, sameCostRight = 0;
    std::vector<float> row0, row1, column;
    std::vector<std::vector<zvAccState>> reducedMoves;
    for (const recordedMove& m : eval) reducedMoves.push_back(trainer::reduceForClassification(m.samples));
    for (size_t k = 0; k < eval.size(); ++k) {
        const recordedMove& m = eval[k];
        auto known = classOf.find(m.className);
        const size_t truth = known == classOf.end() ? n : static_cast<size_t>(known->second);
        zvBeginClassify(acc, c);
        for (const zvAccState& s : m.samples) {
            auto t0 = clock_type::now();
            zvUpdate(acc, &s);
            updates.push_back(nanos(clock_type::now() - t0));
        }
        short found = zvEndClassify(acc);
        const int nearest = plainNearest(gx, reducedMoves[k], row0, row1);
        const int nearestSameCost = sameCost(*tables, reducedMoves[k], column);

        const size_t got = found == zvUndeterminedClass ? n : static_cast<size_t>(found);
        ++confusion[truth][got];
        ++plainConfusion[truth][nearestSameCost < 0 ? n : static_cast<size_t>(nearestSameCost)];
        if (truth == n) {
            ++unrelated;
            if (got != n) f.unrelatedAccepted += 1;
        } else {
            ++related;
            if (got == truth) f.recognised += 1;
            if (got == n) f.rejected += 1;
            if (nearest == static_cast<int>(truth)) ++plainRight;
            if (nearestSameCost == static_cast<int>(truth)) ++sameCostRight;
            ++f.classMoves[truth];
            f.classRecognised[truth] += got == truth;
            f.classPlain[truth] += nearestSameCost == static_cast<int>(truth);
        }
    }
    // The time per move, side by side: whole moves through the library (no
    // clock read per update) against the plain searches on the same reduced
    // samples, the fastest of a few rounds each so that a busy machine
    // spoils no figure. The searches' answers are summed so that no
    // compiler drops them.
    double libraryNs = 0, plainNs = 0, sameCostNs = 0;
    long answers = 0;
    for (int round = 0; settings.timed && round < kTimingRounds; ++round) {
        auto start = clock_type::now();
        for (const recordedMove& m : eval) {
            zvBeginClassify(acc, c);
            for (const zvAccState& s : m.samples) zvUpdate(acc, &s);
            answers += zvEndClassify(acc);
        }
        const double library = nanos(clock_type::now() - start);
        start = clock_type::now();
        for (const std::vector<zvAccState>& reduced : reducedMoves) answers += plainNearest(gx, reduced, row0, row1);
        const double plain = nanos(clock_type::now() - start);
        start = clock_type::now();
        for (const std::vector<zvAccState>& reduced : reducedMoves) answers += sameCost(*tables, reduced, column);
        const double same = nanos(clock_type::now() - start);
        libraryNs = round == 0 ? library : std::min(libraryNs, library);
        plainNs = round == 0 ? plain : std::min(plainNs, plain);
        sameCostNs = round == 0 ? same : std::min(sameCostNs, same);
    }
    answerSink = answers;
    if (settings.printMatrix) printTradeOff(*tables, eval, reducedMoves, classOf);
    if (settings.pooled) settings.pooled->push_back(matchEvaluation(*tables, eval, reducedMoves, classOf, arraysKey));
    zvEndClassify(acc);
    zvDeleteAcc(acc);
    zvDeleteClassifier(c);
    zvClose();

    if (related) {
        f.recognised /= related;
        f.rejected /= related;
        f.plainCorrect = static_cast<double>(plainRight) / related;
        f.sameCostCorrect = static_cast<double>(sameCostRight) / related;
    }
    if (unrelated) f.unrelatedAccepted /= unrelated;
    f.updateMedianNs = percentile(updates, 0.5);
    f.updateP99Ns = percentile(updates, 0.99);
    f.moveLibraryUs = eval.empty() ? 0 : libraryNs / 1000.0 / static_cast<double>(eval.size());
    f.movePlainUs = eval.empty() ? 0 : plainNs / 1000.0 / static_cast<double>(eval.size());
    f.moveSameCostUs = eval.empty() ? 0 : sameCostNs / 1000.0 / static_cast<double>(eval.size());

    if (settings.printMatrix) {
        const auto print = [&](const char* title, const std::vector<std::vector<int>>& m) {
            std::printf("%s (rows: truth, columns: found; last = none/undetermined)\n%-12s", title, "");
            for (size_t j = 0; j <= n; ++j) std::printf(" %10.10s", j < n ? names[j].c_str() : "undet");
            std::printf("\n");
            for (size_t i = 0; i <= n; ++i) {
                std::printf("%-12.12s", i < n ? names[i].c_str() : "none");
                for (size_t j = 0; j <= n; ++j) std::printf(" %10d", m[i][j]);
                std::printf("\n");
            }
        };
        print("library", confusion);
        print("plain search, own cost (never rejects)", plainConfusion);
    }
    return f;
}

void printFigures(const char* label, const figures& f) {
    const auto ratio = [&](double plain) { return plain > 0 ? f.moveLibraryUs / plain : 0.0; };
    // Training without unrelated moves, the folds cannot estimate their share.
    char folds[96];
    if (f.foldUnrelatedMoves > 0) {
        std::snprintf(folds, sizeof folds, "trainer's folds %.1f%%", 100 * f.foldUnrelatedAccepted);
    } else {
        std::snprintf(folds, sizeof folds, "trainer's folds: unknown, no unrelated move trained");
    }
    std::printf("%-10s trained with the recognition floor %.0f%%\n", label, 100 * f.floor);
    std::printf(
        "%-10s recognised %5.1f%%  rejected %5.1f%%  unrelated accepted %5.1f%% (%s)\n"
        "%-10s nearest by plain search: own cost %5.1f%% correct, Euclidean %5.1f%% correct\n"
        "%-10s zvUpdate median %.0f ns, p99 %.0f ns\n"
        "%-10s per move: library %.1f us; plain search, own cost %.1f us (library/plain %.2f), "
        "Euclidean %.1f us (library/plain %.2f)\n",
        label, 100 * f.recognised, 100 * f.rejected, 100 * f.unrelatedAccepted, folds, "",
        100 * f.sameCostCorrect, 100 * f.plainCorrect, "", f.updateMedianNs, f.updateP99Ns, "", f.moveLibraryUs,
        f.moveSameCostUs, ratio(f.moveSameCostUs), f.movePlainUs, ratio(f.movePlainUs));
}

void printTableHead() {
    std::printf("%-7s %10s %8s %10s %8s %8s %14s %9s %16s %16s\n", "noise g", "recognised", "rejected",
                "unrelated", "NN own", "NN eucl", "zvUpdate ns", "lib us", "own-cost us", "Euclidean us");
    std::printf("%-7s %10s %8s %10s %8s %8s %14s %9s %16s %16s\n", "", "", "", "accepted", "correct", "correct",
                "median / p99", "per move", "(lib/plain)", "(lib/plain)");
}

void printTableRow(float noise, const figures& f) {
    const auto ratio = [&](double plain) { return plain > 0 ? f.moveLibraryUs / plain : 0.0; };
    std::printf("%-7.2f %9.1f%% %7.1f%% %9.1f%% %7.1f%% %7.1f%% %6.0f / %5.0f %9.1f %8.1f (%5.2f) %8.1f (%5.2f)\n",
                noise, 100 * f.recognised, 100 * f.rejected, 100 * f.unrelatedAccepted, 100 * f.sameCostCorrect,
                100 * f.plainCorrect, f.updateMedianNs, f.updateP99Ns, f.moveLibraryUs, f.moveSameCostUs,
                ratio(f.moveSameCostUs), f.movePlainUs, ratio(f.movePlainUs));
}

// The person-independent sets: training on trainPeople people from p0
// (10 moves per class each, 10 unrelated unless asked for more or fewer),
// evaluation on four others from p4 (10 moves per class each, 10 unrelated).
constexpr int kEvaluatedFirst = 4, kEvaluatedPeople = 4;
constexpr int kTrainedUnrelated = 10;
// More unrelated moves than the tables' come from a seed of their own: the
// generator draws every person's moves from one sequence, so asking the
// generator itself for more would redraw the later people's class moves too,
// and a change of the unrelated count would not be all that changed.
constexpr uint32_t kMoreUnrelatedSeed = 101;
constexpr int kMostTrainedUnrelated = 1000;

// Which people are trained on (p0, or others, so that a choice made on one
// training draw can be checked on another) with how many unrelated moves
// each, and the first of the spread's five groups evaluated
// (kEvaluatedFirst, or later people that no setting was ever chosen on).
struct spreadPeople {
    int firstTrained = 0;
    int trainedUnrelated = kTrainedUnrelated;
    int firstEvaluated = kEvaluatedFirst;
};

// The class moves and each person's first unrelated moves (up to the
// tables' 10) are the same whatever the unrelated count; the ones beyond
// follow, each person's in the order drawn.
std::vector<recordedMove> trainingSet(float noise, int trainPeople, const spreadPeople& people = {}) {
    trainer::generatorOptions o;
    o.noise = noise;
    o.firstPerson = people.firstTrained;
    o.people = trainPeople;
    o.movesPerClass = 10;
    o.unrelatedMoves = kTrainedUnrelated;
    o.seed = 1;
    o.harder = g_harder;
    std::vector<recordedMove> moves = paddedAsTheRoutineDoes(trainer::generateRecordings(o));
    if (people.trainedUnrelated < kTrainedUnrelated) {
        std::map<std::string, int> kept;
        std::erase_if(moves, [&](const recordedMove& m) {
            return m.className == trainer::kUnrelated && ++kept[m.person] > people.trainedUnrelated;
        });
    } else if (people.trainedUnrelated > kTrainedUnrelated) {
        // Drawn as a set of trainedUnrelated each, of which the first 10 stand
        // in for the tables' own: the shapes then come in the generator's
        // rotation, as they would in a set asked for so many.
        o.movesPerClass = 0;
        o.unrelatedMoves = people.trainedUnrelated;
        o.seed = kMoreUnrelatedSeed;
        std::map<std::string, int> seen;
        for (recordedMove& m : paddedAsTheRoutineDoes(trainer::generateRecordings(o))) {
            if (++seen[m.person] > kTrainedUnrelated) moves.push_back(std::move(m));
        }
    }
    return moves;
}

trainer::generatorOptions evaluationOptions(float noise, uint32_t seed = 2, int firstPerson = kEvaluatedFirst) {
    trainer::generatorOptions o;
    o.noise = noise;
    o.firstPerson = firstPerson;
    o.people = kEvaluatedPeople;
    o.movesPerClass = 10;
    o.unrelatedMoves = 10;
    o.seed = seed;
    o.harder = g_harder;
    return o;
}

std::vector<recordedMove> evaluationSet(float noise, uint32_t seed = 2, int firstPerson = kEvaluatedFirst) {
    return paddedAsTheRoutineDoes(trainer::generateRecordings(evaluationOptions(noise, seed, firstPerson)));
}

// The same training evaluated on other groups of four people (p4-p7 is the
// table's): each person's style is drawn once, so another evaluation seed
// only draws other repetitions of the same four styles, and a figure from
// one group says as much about those four people as about the classifier.
constexpr int kSpreadGroups = 5;
// The noise the spread trains and evaluates at (the tables' row at it is
// the same training).
constexpr float kSpreadNoise = 0.05f;

// The unrelated shares the pooled trade-offs keep within.
constexpr double kTradeOffBounds[] = {0.03, 0.05, 0.07};

// One factor per class at each bound. The ascent finds a local optimum, so
// it also starts from every class at one factor of 2^(-1/4) to 2^(1/4) in
// 48 steps an octave (those within the bound), and a looser bound from the
// tighter one's factors, so that it never recognises less.
constexpr int kClassFactorStartSteps = 12;

std::vector<quality::classFactorPoint> classFactorTradeOffs(const std::vector<tradeOffSet>& sets) {
    const size_t classes = static_cast<size_t>(quality::classCount(sets));
    std::vector<std::vector<float>> uniform;
    for (int step = -kClassFactorStartSteps; step <= kClassFactorStartSteps; ++step)
        uniform.emplace_back(classes, static_cast<float>(std::pow(2.0, step / 48.0)));
    std::vector<quality::classFactorPoint> points;
    for (const double bound : kTradeOffBounds) {
        std::vector<std::vector<float>> starts = uniform;
        if (!points.empty() && points.back().recognised >= 0) starts.push_back(points.back().factors);
        points.push_back(quality::bestClassFactors(sets, bound, starts));
    }
    return points;
}

// One factor per array at each bound, from the per-class factors at that
// bound spread over their arrays and, at a looser bound, from the tighter
// one's per-array factors, so that it never recognises less. Empty when the
// sets carry different arrays.
std::vector<quality::arrayFactorPoint> arrayFactorTradeOffs(const std::vector<tradeOffSet>& sets,
                                                            const std::vector<quality::classFactorPoint>& perClass) {
    std::vector<quality::arrayFactorPoint> points;
    if (!quality::sameArrays(sets)) return points;
    for (size_t b = 0; b < std::size(kTradeOffBounds); ++b) {
        std::vector<std::vector<float>> starts{quality::arrayFactorsOfClasses(sets, perClass[b].factors)};
        if (!points.empty() && points.back().recognised >= 0) starts.push_back(points.back().factors);
        points.push_back(quality::bestArrayFactors(sets, kTradeOffBounds[b], starts));
    }
    return points;
}

// Returns the five groups' matches pooled, for the trade-offs across seeds.
// trained: trainingSet(kSpreadNoise, trainPeople, people) trained with options.
std::vector<tradeOffSet> printSpread(int trainPeople, uint32_t seed, const trainer::trainerOptions& options,
                                     const spreadPeople& people, const trainedSet& trained) {
    char unrelated[48] = "";
    if (people.trainedUnrelated != kTrainedUnrelated)
        std::snprintf(unrelated, sizeof unrelated, " with %d unrelated moves each", people.trainedUnrelated);
    std::printf(
        "spread over the people evaluated (%.2f g, trained on %d %s from p%d%s, evaluation seed %u, "
        "%s score, %s set, moves padded with %d still frames each side as the routine gives them)\n",
        kSpreadNoise, trainPeople, trainPeople == 1 ? "person" : "people", people.firstTrained, unrelated, seed,
        trainer::plainScoreFor(options, trainPeople >= 2) ? "plain" : "direction-weighted",
        g_harder ? "harder" : "first", kRoutineQuietFrames);
    std::printf("%-10s %10s %8s %10s %8s\n", "evaluated", "recognised", "rejected", "unrelated", "NN own");
    figures sum;
    std::vector<int> classMoves, classRecognised, classPlain;
    std::vector<tradeOffSet> pooled;
    for (int g = 0; g < kSpreadGroups; ++g) {
        const int first = people.firstEvaluated + kEvaluatedPeople * g;
        const figures f =
            measure(trained, evaluationSet(kSpreadNoise, seed, first), {.timed = false, .pooled = &pooled});
        char who[16];
        std::snprintf(who, sizeof who, "p%d-p%d", first, first + kEvaluatedPeople - 1);
        std::printf("%-10s %9.1f%% %7.1f%% %9.1f%% %7.1f%%\n", who, 100 * f.recognised, 100 * f.rejected,
                    100 * f.unrelatedAccepted, 100 * f.sameCostCorrect);
        sum.recognised += f.recognised / kSpreadGroups;
        sum.rejected += f.rejected / kSpreadGroups;
        sum.unrelatedAccepted += f.unrelatedAccepted / kSpreadGroups;
        sum.sameCostCorrect += f.sameCostCorrect / kSpreadGroups;
        classMoves.resize(f.classMoves.size());
        classRecognised.resize(f.classMoves.size());
        classPlain.resize(f.classMoves.size());
        for (size_t c = 0; c < f.classMoves.size(); ++c) {
            classMoves[c] += f.classMoves[c];
            classRecognised[c] += f.classRecognised[c];
            classPlain[c] += f.classPlain[c];
        }
    }
    std::printf("%-10s %9.1f%% %7.1f%% %9.1f%% %7.1f%%\n", "all", 100 * sum.recognised, 100 * sum.rejected,
                100 * sum.unrelatedAccepted, 100 * sum.sameCostCorrect);
    // Whether the trainer's estimate per class is what people it never saw get.
    std::printf("per class over all groups: the trainer's estimate on its folds, what the evaluated people got, the "
                "plain search\n");
    std::printf("%-16s %9s %9s %6s %9s %s\n", "class", "estimate", "measured", "diff", "NN own", "floor");
    for (size_t c = 0; c < classMoves.size() && c < trained.report.classes.size(); ++c) {
        const trainer::classReport& k = trained.report.classes[c];
        const double measured = classMoves[c] ? static_cast<double>(classRecognised[c]) / classMoves[c] : 0.0;
        const double plain = classMoves[c] ? static_cast<double>(classPlain[c]) / classMoves[c] : 0.0;
        std::printf("%-16s %8.1f%% %8.1f%% %+6.1f %8.1f%% %s\n", k.name.c_str(), 100 * k.recognised, 100 * measured,
                    100 * (measured - k.recognised), 100 * plain, k.floorWins ? "wins (crowded)" : "");
    }
    // How well the arrays separate, whatever the calibration's own point:
    // the trade-off over the five groups' moves together.
    std::printf("trade-off over all groups, every valid score times one factor chosen on these evaluation moves (a "
                "diagnostic, not a trainer setting): recognised at most 3%% / 5%% / 7%% unrelated accepted");
    for (const double bound : kTradeOffBounds) {
        const tradeOffPoint p = quality::bestTradeOff(pooled, bound);
        std::printf("%s %.1f%% (factor %.3f, %.1f%% unrelated)", bound == kTradeOffBounds[0] ? ":" : ";",
                    100 * p.recognised, p.factor, 100 * p.unrelated);
    }
    std::printf("\n");
    // Whether what is left lies in where the classes' factors stand or in
    // the arrays themselves: the most any class-level calibration of these
    // arrays could give.
    std::printf("trade-off over all groups, one factor per class chosen on these evaluation moves (a diagnostic: "
                "the ceiling of a class-level calibration of these arrays, as far as coordinate ascent finds it): "
                "recognised at most 3%% / 5%% / 7%% unrelated accepted");
    const std::vector<quality::classFactorPoint> perClass = classFactorTradeOffs(pooled);
    for (size_t b = 0; b < perClass.size(); ++b) {
        const quality::classFactorPoint& p = perClass[b];
        std::printf("%s %.1f%% (%.1f%% unrelated; factors", b == 0 ? ":" : ";", 100 * p.recognised,
                    100 * p.unrelated);
        for (const float f : p.factors) std::printf(" %.3f", f);
        std::printf(")");
    }
    std::printf("\n");
    // Whether any placement of these arrays' valid scores reaches what the
    // class-level one does not, or the arrays themselves cannot separate.
    std::printf("trade-off over all groups, one factor per array chosen on these evaluation moves (a diagnostic, "
                "fitted on these moves: how far placing each array's valid score reaches, as far as coordinate "
                "ascent finds it from the per-class factors): recognised at most 3%% / 5%% / 7%% unrelated "
                "accepted");
    const std::vector<quality::arrayFactorPoint> perArray = arrayFactorTradeOffs(pooled, perClass);
    if (perArray.empty()) std::printf(": refused, the groups' classifiers hold different arrays");
    for (size_t b = 0; b < perArray.size(); ++b) {
        const quality::arrayFactorPoint& p = perArray[b];
        if (p.recognised < 0) {
            std::printf("%s none within the bound", b == 0 ? ":" : ";");
            continue;
        }
        std::printf("%s %.1f%% (%.1f%% unrelated; %d of %zu arrays moved)", b == 0 ? ":" : ";", 100 * p.recognised,
                    100 * p.unrelated, p.moved, p.factors.size());
    }
    std::printf("\n\n");
    return pooled;
}

// The factors' generalisation: chosen on the pooled moves of every seed but
// one, applied to the one left out, common, per class and per array. The
// people are the same across seeds (only the repetitions redraw), so the
// figures are optimistic for new people. Per-array factors need the same
// arrays at every seed (the training does not depend on the evaluation
// seed); they are refused otherwise.
void printCrossSeeds(int trainPeople, const std::vector<uint32_t>& seeds,
                     const std::vector<std::vector<tradeOffSet>>& pooledBySeed) {
    std::printf("factors chosen on the other seeds' pooled moves, applied to one seed's (trained on %d %s; optimistic: "
                "the same people, other repetitions): recognised / unrelated accepted, chosen for at most 3%% / 5%% "
                "/ 7%% unrelated\n",
                trainPeople, trainPeople == 1 ? "person" : "people");
    std::vector<tradeOffSet> everySeed;
    for (const std::vector<tradeOffSet>& pooled : pooledBySeed)
        everySeed.insert(everySeed.end(), pooled.begin(), pooled.end());
    const bool perArrayShared = quality::sameArrays(everySeed);
    constexpr size_t kBounds = std::size(kTradeOffBounds);
    double commonSum[kBounds][2] = {}, perClassSum[kBounds][2] = {}, perArraySum[kBounds][2] = {};
    bool perArrayWithin[kBounds];
    std::fill(std::begin(perArrayWithin), std::end(perArrayWithin), perArrayShared);
    const auto printPoint = [](double recognised, double unrelated) {
        if (recognised < 0) std::printf("  none within");
        else std::printf(" %5.1f / %4.1f", 100 * recognised, 100 * unrelated);
    };
    for (size_t held = 0; held < seeds.size(); ++held) {
        std::vector<tradeOffSet> chosenOn;
        std::string others;
        for (size_t s = 0; s < seeds.size(); ++s) {
            if (s == held) continue;
            chosenOn.insert(chosenOn.end(), pooledBySeed[s].begin(), pooledBySeed[s].end());
            others += (others.empty() ? "" : ", ") + std::to_string(seeds[s]);
        }
        std::printf("seed %u (chosen on %s): common", seeds[held], others.c_str());
        for (size_t b = 0; b < kBounds; ++b) {
            const tradeOffPoint chosen = quality::bestTradeOff(chosenOn, kTradeOffBounds[b]);
            const tradeOffPoint p = quality::tradeOffAt(pooledBySeed[held], chosen.factor);
            std::printf(" %5.1f / %4.1f", 100 * p.recognised, 100 * p.unrelated);
            commonSum[b][0] += p.recognised / static_cast<double>(seeds.size());
            commonSum[b][1] += p.unrelated / static_cast<double>(seeds.size());
        }
        std::printf("; per class");
        const std::vector<quality::classFactorPoint> chosen = classFactorTradeOffs(chosenOn);
        for (size_t b = 0; b < kBounds; ++b) {
            const quality::classFactorPoint p = quality::tradeOffAtClassFactors(pooledBySeed[held], chosen[b].factors);
            std::printf(" %5.1f / %4.1f", 100 * p.recognised, 100 * p.unrelated);
            perClassSum[b][0] += p.recognised / static_cast<double>(seeds.size());
            perClassSum[b][1] += p.unrelated / static_cast<double>(seeds.size());
        }
        std::printf("; per array");
        if (!perArrayShared) {
            std::printf(" refused, the seeds' classifiers hold different arrays\n");
            continue;
        }
        const std::vector<quality::arrayFactorPoint> chosenPerArray = arrayFactorTradeOffs(chosenOn, chosen);
        for (size_t b = 0; b < kBounds; ++b) {
            quality::arrayFactorPoint p;
            if (chosenPerArray[b].recognised >= 0)
                p = quality::tradeOffAtArrayFactors(pooledBySeed[held], chosenPerArray[b].factors);
            printPoint(p.recognised, p.unrelated);
            perArrayWithin[b] &= p.recognised >= 0;
            perArraySum[b][0] += p.recognised / static_cast<double>(seeds.size());
            perArraySum[b][1] += p.unrelated / static_cast<double>(seeds.size());
        }
        std::printf("\n");
    }
    std::printf("mean%*s common", static_cast<int>(std::strlen("seed 0 (chosen on 0, 0)")) - 4, "");
    for (size_t b = 0; b < kBounds; ++b) std::printf(" %5.1f / %4.1f", 100 * commonSum[b][0], 100 * commonSum[b][1]);
    std::printf("; per class");
    for (size_t b = 0; b < kBounds; ++b)
        std::printf(" %5.1f / %4.1f", 100 * perClassSum[b][0], 100 * perClassSum[b][1]);
    std::printf("; per array");
    if (!perArrayShared) std::printf(" refused");
    for (size_t b = 0; b < kBounds && perArrayShared; ++b)
        printPoint(perArrayWithin[b] ? perArraySum[b][0] : -1.0, perArraySum[b][1]);
    std::printf("\n\n");
}

// A list of distinct evaluation seeds, "5,6,7": at least two.
bool parseSeeds(const std::string& text, std::vector<uint32_t>& seeds) {
    seeds.clear();
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (true) {
        uint32_t seed = 0;
        const auto [next, error] = std::from_chars(at, end, seed);
        if (error != std::errc() || seed > 1000000 || std::find(seeds.begin(), seeds.end(), seed) != seeds.end())
            return false;
        seeds.push_back(seed);
        if (next == end) break;
        if (*next != ',') return false;
        at = next + 1;
    }
    return seeds.size() >= 2;
}

// What the synthetic moves look like, all together and per shape, beside
// what real remote moves show: about 75 frames with the still frames, peak
// deviation from the move's mean 0.8 to 2.4 g (median 1.4 g), 2 to 16
// reduced samples (median 6).
void printShapeFigures() {
    trainer::generatorOptions o = evaluationOptions(0.05f);
    const std::vector<recordedMove> moves = paddedAsTheRoutineDoes(trainer::generateRecordings(o));
    const std::vector<std::string> shapes = trainer::generatedShapeNames(o);
    std::printf("synthetic moves at 0.05 g (people p4-p7); real moves: ~75 frames, peak 0.8 to 2.4 g (median 1.4), "
                "2 to 16 reduced samples (median 6)\n");
    std::printf("%-14s %6s %7s %22s %16s\n", "shape", "moves", "frames", "peak g min/median/max",
                "reduced min/med/max");
    const auto row = [](const char* name, const std::vector<recordedMove>& set) {
        const trainer::recordingFigures g = trainer::describeRecordings(set);
        std::printf("%-14s %6zu %7.0f %8.2f /%5.2f /%5.2f %6d /%3d /%3d\n", name, set.size(), g.framesMedian,
                    g.peakMin, g.peakMedian, g.peakMax, g.reducedMin, g.reducedMedian, g.reducedMax);
    };
    std::vector<std::string> order;
    for (const std::string& s : shapes) {
        if (std::find(order.begin(), order.end(), s) == order.end()) order.push_back(s);
    }
    for (const std::string& name : order) {
        std::vector<recordedMove> set;
        for (size_t k = 0; k < moves.size(); ++k) {
            if (shapes[k] == name) set.push_back(moves[k]);
        }
        row(name.c_str(), set);
    }
    row("all", moves);
    std::printf("\n");
}

// Whether the trainer's estimate per class is what new people get, over
// many draws of the people trained: each draw trains `drawPeople` people
// (draw d: people from p(d x drawPeople)), and the classifier is evaluated
// on twenty people from p200 that no draw holds. Where every person is a
// group of the estimate (five people or fewer), each person is also held
// out in turn: a classifier trained without them classifies their moves
// (the estimate's own parts) and the twenty new people (what the estimate
// measures: a classifier of one person fewer). How far the estimate lands
// from the measure, and what moves it: the people drawn, the one person
// fewer, the twenty people measured.
constexpr int kDrawsEvaluatedFirst = 200, kDrawsEvaluatedPeople = 20;

// Per class (in the trained classifier's order), per person: moves and
// moves recognised; and the unrelated moves accepted.
struct sharesByPerson {
    std::vector<std::map<std::string, std::pair<int, int>>> classes;
    int unrelated = 0, unrelatedAccepted = 0;
    double share(size_t c) const {
        int n = 0, r = 0;
        for (const auto& [person, counts] : classes[c]) n += counts.first, r += counts.second;
        return n ? static_cast<double>(r) / n : 0.0;
    }
};

sharesByPerson classifiedByPerson(const trainedSet& trained, const std::vector<recordedMove>& eval) {
    sharesByPerson s;
    s.classes.resize(trained.report.classes.size());
    Kiviq::kqPrintF = quietPrint;
    zvOpenMemoryCallback(hostAllocate, hostFree);
    zvClassifier c = zvUnserializeClassifier(trained.bytes.data(), static_cast<int>(trained.bytes.size()));
    for (const recordedMove& m : eval) {
        const short found = c ? trainer::classifyMove(*c, m.samples) : zvUndeterminedClass;
        if (m.className == trainer::kUnrelated) {
            ++s.unrelated;
            s.unrelatedAccepted += found != zvUndeterminedClass;
            continue;
        }
        for (size_t k = 0; k < s.classes.size(); ++k) {
            if (trained.report.classes[k].name != m.className) continue;
            std::pair<int, int>& counts = s.classes[k][m.person];
            ++counts.first;
            counts.second += found == static_cast<short>(k);
        }
    }
    if (c) zvDeleteClassifier(c);
    zvClose();
    return s;
}

double meanOf(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

double spreadOf(const std::vector<double>& v) {  // the sample standard deviation
    const double m = meanOf(v);
    double sum = 0;
    for (double x : v) sum += (x - m) * (x - m);
    return v.size() > 1 ? std::sqrt(sum / static_cast<double>(v.size() - 1)) : 0.0;
}

void printEstimateDraws(int draws, int drawPeople, const trainer::trainerOptions& options) {
    trainer::generatorOptions o = evaluationOptions(kSpreadNoise, 2, kDrawsEvaluatedFirst);
    o.people = kDrawsEvaluatedPeople;
    const std::vector<recordedMove> eval = paddedAsTheRoutineDoes(trainer::generateRecordings(o));
    const bool heldOut = drawPeople <= kSpreadGroups;
    std::printf("the trainer's estimate per class against %d new people (p%d-p%d, evaluation seed 2), %d draws of %d "
                "people trained (0.05 g, %s set)%s\n",
                kDrawsEvaluatedPeople, kDrawsEvaluatedFirst, kDrawsEvaluatedFirst + kDrawsEvaluatedPeople - 1, draws,
                drawPeople, g_harder ? "harder" : "first",
                heldOut ? "; each person also held out in turn (classifiers of one person fewer)" : "");
    std::vector<double> errors, fewerErrors, fewerShifts, heldOutSpreads, newSpreads, drawErrors, unrelated;
    int within5 = 0, withinSpread = 0;
    for (int d = 0; d < draws; ++d) {
        spreadPeople people;
        people.firstTrained = d * drawPeople;
        const std::vector<recordedMove> train = trainingSet(kSpreadNoise, drawPeople, people);
        const trainedSet all = trainedOn(train, options);
        if (all.bytes.empty()) continue;
        const sharesByPerson measured = classifiedByPerson(all, eval);
        const size_t classes = all.report.classes.size();
        std::vector<std::vector<double>> parts(classes), fewer(classes);
        for (int h = 0; heldOut && h < drawPeople; ++h) {
            std::string person = std::to_string(people.firstTrained + h);
            person.insert(person.begin(), 'p');
            std::vector<recordedMove> kept, out;
            for (const recordedMove& m : train) (m.person == person ? out : kept).push_back(m);
            const trainedSet without = trainedOn(std::move(kept), options);
            if (without.bytes.empty()) continue;
            const sharesByPerson own = classifiedByPerson(without, out), others = classifiedByPerson(without, eval);
            for (size_t k = 0; k < classes && k < own.classes.size(); ++k) {
                parts[k].push_back(own.share(k));
                fewer[k].push_back(others.share(k));
            }
        }
        unrelated.push_back(measured.unrelated ? static_cast<double>(measured.unrelatedAccepted) / measured.unrelated
                                               : 0.0);
        std::printf("draw p%d-p%d: unrelated accepted %.1f%%\n%-16s %8s %8s %8s %6s  %s\n", people.firstTrained,
                    people.firstTrained + drawPeople - 1, 100 * unrelated.back(), "class", "estimate", "measured",
                    "fewer", "diff", heldOut ? "held-out people (estimate's parts)" : "");
        std::vector<double> drawError;
        for (size_t k = 0; k < classes; ++k) {
            const double e = all.report.classes[k].recognised, m = measured.share(k);
            std::vector<double> perNewPerson;
            for (const auto& [person, counts] : measured.classes[k])
                perNewPerson.push_back(static_cast<double>(counts.second) / counts.first);
            errors.push_back(m - e);
            drawError.push_back(m - e);
            newSpreads.push_back(spreadOf(perNewPerson));
            within5 += std::fabs(e - m) <= 0.05;
            std::printf("%-16s %7.1f%% %7.1f%% ", all.report.classes[k].name.c_str(), 100 * e, 100 * m);
            if (heldOut && !fewer[k].empty()) {
                const double f = meanOf(fewer[k]), spread = spreadOf(parts[k]);
                fewerErrors.push_back(f - e);
                fewerShifts.push_back(m - f);
                heldOutSpreads.push_back(spread);
                // The estimate with twice its standard error from the
                // held-out people's spread: does it hold the measure?
                withinSpread += std::fabs(e - m) <= 2 * spread / std::sqrt(static_cast<double>(parts[k].size()));
                std::printf("%7.1f%% %+6.1f ", 100 * f, 100 * (m - e));
                for (double p : parts[k]) std::printf(" %5.1f", 100 * p);
            } else {
                std::printf("%8s %+6.1f ", "", 100 * (m - e));
            }
            std::printf("\n");
        }
        drawErrors.push_back(meanOf(drawError));
    }
    auto meanAbs = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += std::fabs(x);
        return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
    };
    auto rms = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x * x;
        return v.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(v.size()));
    };
    std::vector<double> measureNoise;
    for (double s : newSpreads) measureNoise.push_back(s / std::sqrt(static_cast<double>(kDrawsEvaluatedPeople)));
    std::printf("over %zu classes of %zu draws: the measure minus the estimate %+.1f on average, %.1f apart on "
                "average (root mean square %.1f; the measure's own error from the new people's spread %.1f); within "
                "5 points %d; unrelated accepted %.1f%% on average; the draws' mean differences:",
                errors.size(), drawErrors.size(), 100 * meanOf(errors), 100 * meanAbs(errors), 100 * rms(errors),
                100 * rms(measureNoise), within5, 100 * meanOf(unrelated));
    for (double e : drawErrors) std::printf(" %+.1f", 100 * e);
    std::printf("\n");
    if (!fewerErrors.empty()) {
        std::printf("one person fewer: their measure minus the estimate %+.1f on average, %.1f apart; the "
                    "classifier's measure minus theirs %+.1f on average, %.1f apart; the held-out people's spread per class "
                    "%.1f, the new people's %.1f; the measure within twice the estimate's standard error from that "
                    "spread: %d of %zu\n",
                    100 * meanOf(fewerErrors), 100 * meanAbs(fewerErrors), 100 * meanOf(fewerShifts),
                    100 * meanAbs(fewerShifts), 100 * meanOf(heldOutSpreads), 100 * meanOf(newSpreads), withinSpread,
                    fewerErrors.size());
    }
}

// The training time of 2,000 moves: 25 people, 10 moves of each class each
// (8 unrelated moves each on top), once with the people named, once
// without (one person's folds); then the table's training set of four
// people as the tables train it. Memory and time for a whole run are
// measured from outside (/usr/bin/time -v, README).
// The 2,000 moves: 25 people, 10 moves of each class each, 8 unrelated each.
std::vector<recordedMove> manyMoves() {
    trainer::generatorOptions o;
    o.noise = 0.05f;
    o.people = 25;
    o.movesPerClass = 10;
    o.unrelatedMoves = 8;
    o.harder = g_harder;
    return paddedAsTheRoutineDoes(trainer::generateRecordings(o));
}

void printTrainingTime(const trainer::trainerOptions& asked, const spreadPeople& people) {
    const std::vector<recordedMove> many = manyMoves();
    std::vector<recordedMove> untagged = many;
    for (recordedMove& m : untagged) m.person.clear();
    const std::vector<recordedMove> four = trainingSet(0.05f, 4, people);
    for (const int run : {0, 1, 2}) {
        const std::vector<recordedMove>& moves = run == 0 ? many : run == 1 ? untagged : four;
        zvOpenMemoryCallback(hostAllocate, hostFree);
        zv::gaussianXWithTablesMotionClassifier* c = nullptr;
        trainer::trainingReport report;
        const auto start = clock_type::now();
        const trainer::trainResult r = trainer::trainClassifier(moves, run == 2 ? asked : trainer::trainerOptions{},
                                                                &c, &report);
        const double seconds = nanos(clock_type::now() - start) / 1e9;
        if (r == trainer::trainResult::ok) {
            std::printf("training %zu moves (%d folds%s, %d still stretches as negatives): %.2f s; still "
                        "stretches accepted on the folds %.1f%%\n",
                        moves.size(), report.folds, report.foldsByPerson ? ", one per person" : "",
                        report.stillStretches, seconds, 100 * report.stillsAccepted);
            Kiviq::kqDelete(c);
        } else {
            std::printf("training %zu moves failed: %s\n", moves.size(), trainer::trainResultText(r));
        }
        zvClose();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Options first: --spread (only the spread over the people evaluated,
    // for both setups), --plain-score or --direction-score (one score kind
    // for both setups instead of the trainer's choice by setup; the plain
    // search uses the kind trained), --harder (the harder synthetic set),
    // the trainer's recognition floor, the evaluation set's seed (other
    // repetitions of the same people) or, with --spread, several seeds to
    // choose the trade-offs' factors on all but one and apply them to that
    // one.
    trainer::trainerOptions options;
    uint32_t evaluationSeed = 2;
    bool seedGiven = false;
    spreadPeople people;
    int estimateDraws = 0, drawPeople = 4;
    std::vector<uint32_t> crossSeeds;
    bool spreadOnly = false;
    int at = 1;
    for (; at < argc; ++at) {
        const std::string flag = argv[at];
        if (flag == "--spread") {
            spreadOnly = true;
        } else if (flag == "--plain-score") {
            options.score = trainer::scoreKind::plain;
        } else if (flag == "--direction-score") {
            options.score = trainer::scoreKind::directionWeighted;
        } else if (flag == "--harder") {
            g_harder = true;
        } else {
            break;
        }
    }
    for (; at + 1 < argc; at += 2) {
        const std::string option = argv[at];
        const char* value = argv[at + 1];
        char* end = nullptr;
        const long number = std::strtol(value, &end, 10);
        const bool numeric = end != value && *end == '\0' && number >= 0 && number <= 1000000;
        if (option == "--floor" && numeric && number <= 100) {
            options.recognitionFloor = static_cast<float>(number) / 100.0f;
        } else if (option == "--eval-seed" && numeric) {
            evaluationSeed = static_cast<uint32_t>(number);
            seedGiven = true;
        } else if (option == "--first-evaluated" && numeric && number >= kEvaluatedFirst) {
            people.firstEvaluated = static_cast<int>(number);
        } else if (option == "--first-trained" && numeric) {
            people.firstTrained = static_cast<int>(number);
        } else if (option == "--estimate-draws" && numeric && number >= 1) {
            estimateDraws = static_cast<int>(number);
        } else if (option == "--draw-people" && numeric && number >= 2) {
            drawPeople = static_cast<int>(number);
        } else if (option == "--estimate-draws" || option == "--draw-people") {
            std::fprintf(stderr, "%s takes a whole number from %d: %s\n", option.c_str(),
                         option == "--draw-people" ? 2 : 1, value);
            return 2;
        } else if (option == "--train-unrelated" && numeric && number <= kMostTrainedUnrelated) {
            people.trainedUnrelated = static_cast<int>(number);
        } else if (option == "--train-unrelated") {
            std::fprintf(stderr, "--train-unrelated takes a whole number from 0 to %d: %s\n", kMostTrainedUnrelated,
                         value);
            return 2;
        } else if (option == "--first-evaluated" && numeric) {
            std::fprintf(stderr, "--first-evaluated starts at %d or later: the people before it are trained: %s\n",
                         kEvaluatedFirst, value);
            return 2;
        } else if (option == "--floor") {
            std::fprintf(stderr, "--floor takes a whole percentage from 0 to 100: %s\n", value);
            return 2;
        } else if ((option == "--eval-seed" ||
                    option == "--first-evaluated" || option == "--first-trained") &&
                   !numeric) {
            std::fprintf(stderr, "%s takes a whole number from 0 to 1000000: %s\n", option.c_str(), value);
            return 2;
        } else if (option == "--cross-seeds") {
            if (!parseSeeds(value, crossSeeds)) {
                std::fprintf(stderr, "--cross-seeds takes two or more distinct seeds, as 5,6,7: %s\n", value);
                return 2;
            }
        } else {
            break;
        }
    }
    const char* const program = argv[0];
    argc -= at - 1;
    argv += at - 1;
    if (argc == 3 && std::string(argv[1]) == "--write") {
        bool ok = trainer::writeRecordings(std::string(argv[2]) + "/train.txt", trainingSet(0.05f, 4, people));
        ok = ok && trainer::writeRecordings(std::string(argv[2]) + "/eval.txt",
                                            evaluationSet(0.05f, evaluationSeed, people.firstEvaluated));
        if (!ok) std::fprintf(stderr, "cannot write into %s\n", argv[2]);
        return ok ? 0 : 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--write-many") {
        std::vector<recordedMove> untagged = manyMoves();
        bool ok = trainer::writeRecordings(std::string(argv[2]) + "/many.txt", untagged);
        for (recordedMove& m : untagged) m.person.clear();
        ok = ok && trainer::writeRecordings(std::string(argv[2]) + "/many_untagged.txt", untagged);
        if (!ok) std::fprintf(stderr, "cannot write into %s\n", argv[2]);
        return ok ? 0 : 1;
    }
    if (argc == 3 && people.trainedUnrelated != kTrainedUnrelated) {
        std::fprintf(stderr, "--train-unrelated draws the synthetic training set; recording files hold their own\n");
        return 2;
    }
    if (argc == 3) {
        std::vector<recordedMove> train, eval;
        std::string error;
        if (!trainer::readRecordings(argv[1], train, &error) || !trainer::readRecordings(argv[2], eval, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        printFigures("recordings", measure(trainedOn(std::move(train), options), eval, {.printMatrix = true}));
        return 0;
    }
    if (estimateDraws > 0 || drawPeople != 4) {
        // Every draw's people lie before the twenty evaluated; the draws
        // choose their own people and evaluation.
        const bool ownPeople = people.firstEvaluated == kEvaluatedFirst && people.firstTrained == 0 &&
                               people.trainedUnrelated == kTrainedUnrelated;
        if (argc != 1 || estimateDraws < 1 || spreadOnly || seedGiven || !crossSeeds.empty() || !ownPeople ||
            static_cast<long>(estimateDraws) * drawPeople > kDrawsEvaluatedFirst) {
            std::fprintf(stderr,
                         "usage: %s [--harder] [--floor PERCENT] --estimate-draws N [--draw-people K]: N draws of K "
                         "people, at most %d people together\n",
                         program, kDrawsEvaluatedFirst);
            return 2;
        }
        printEstimateDraws(estimateDraws, drawPeople, options);
        return 0;
    }
    const bool otherPeople = people.firstEvaluated != kEvaluatedFirst || people.firstTrained != 0;
    if (argc != 1 || (!crossSeeds.empty() && (!spreadOnly || seedGiven)) || (otherPeople && !spreadOnly)) {
        std::fprintf(stderr,
                     "usage: %s [--spread] [--plain-score | --direction-score] [--harder] [--floor PERCENT] "
                     "[--train-unrelated N] [--eval-seed N] "
                     "[TRAIN EVAL | --write DIR | --write-many DIR]\n"
                     "       %s --spread [--plain-score | --direction-score] [--harder] [--floor PERCENT] "
                     "[--train-unrelated N] [--first-evaluated N] [--first-trained N] "
                     "[--eval-seed N | --cross-seeds N,N[,N...]]\n"
                     "       %s [--harder] [--floor PERCENT] --estimate-draws N [--draw-people K]\n",
                     program, program, program);
        return 2;
    }
    // The four people trained (the larger setup) must be none of the twenty
    // evaluated, or the spread would measure moves of people it knows.
    constexpr int kMostTrained = 4;
    const int evaluatedEnd = people.firstEvaluated + kEvaluatedPeople * kSpreadGroups;
    if (people.firstTrained < evaluatedEnd && people.firstEvaluated < people.firstTrained + kMostTrained) {
        std::fprintf(stderr, "--first-trained %d would train on people evaluated (p%d-p%d)\n", people.firstTrained,
                     people.firstEvaluated, evaluatedEnd - 1);
        return 2;
    }
    const struct {
        const char* title;
        int trainPeople;
    } setups[] = {
        {"trained on 4 people (p0-p3, 10 moves per class each), evaluated on 4 others (p4-p7)", 4},
        {"trained on 1 person (p0, 10 moves per class), evaluated on 4 others (p4-p7)", 1},
    };
    if (spreadOnly && !crossSeeds.empty()) {
        for (const auto& setup : setups) {
            const trainedSet trained = trainedOn(trainingSet(kSpreadNoise, setup.trainPeople, people), options);
            std::vector<std::vector<tradeOffSet>> pooledBySeed;
            for (const uint32_t seed : crossSeeds)
                pooledBySeed.push_back(printSpread(setup.trainPeople, seed, options, people, trained));
            printCrossSeeds(setup.trainPeople, crossSeeds, pooledBySeed);
        }
        return 0;
    }
    if (spreadOnly) {
        for (const auto& setup : setups)
            printSpread(setup.trainPeople, evaluationSeed, options, people,
                        trainedOn(trainingSet(kSpreadNoise, setup.trainPeople, people), options));
        return 0;
    }
    printShapeFigures();
    const float noises[] = {0.02f, 0.05f, 0.1f, 0.2f};
    for (const auto& setup : setups) {
        std::printf("== %s; 8 classes plus unrelated moves\n", setup.title);
        std::vector<figures> rows;
        trainedSet atSpreadNoise;  // the table's row at the spread's noise is its training
        for (float noise : noises) {
            const bool matrix = noise == kSpreadNoise;
            trainedSet trained = trainedOn(trainingSet(noise, setup.trainPeople, people), options);
            rows.push_back(measure(trained, evaluationSet(noise, evaluationSeed), {.printMatrix = matrix}));
            if (noise == kSpreadNoise) atSpreadNoise = std::move(trained);
        }
        printTableHead();
        for (size_t k = 0; k < rows.size(); ++k) printTableRow(noises[k], rows[k]);
        std::printf("\n");
        printSpread(setup.trainPeople, evaluationSeed, options, people, atSpreadNoise);
    }
    printTrainingTime(options, people);
    return 0;
}
