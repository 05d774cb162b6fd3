// Calibration of the valid scores from held-out alignments: four rules, each
// with its reason (README, "Calibration").
//
// 1. Held out. An array judges only moves of other folds (other people when
//    the recordings name them) and never the still stretch cut from its own
//    move: what it meets is what a move of someone unseen would be.
// 2. Keep out. Each array's valid score starts just below the nearest move
//    it must not take: an unrelated move, a still stretch (of any person,
//    its own move's excepted), or another class's move it would take from
//    that move's own class (it scores the move lower than every array of
//    the move's class). It sits in the middle (geometrically) of the gap
//    between the last own-class move it accepts and that move.
// 3. Floor. A class that then recognises less than the floor share of its
//    held-out moves (default 90%) is raised, one array at a time: each step
//    raises the array that wins the most own moves per move it lets in that
//    it must not take, to just above its next own move, until the floor is
//    met, but never past a still stretch: a remote held still is no move,
//    whatever the floor. A class is never given up to keep other moves
//    out; what its floor lets in is reported as what crowds it. A class
//    that recognises more than its floor is taken in, all its arrays by one
//    factor, until the floor binds: what lies beyond the moves the floor
//    asks for is where a new person's unrelated moves fall. Only where the
//    folds are people: over one person's folds the held-out moves are that
//    person's own repetitions, nearer than anyone else's, and a class taken
//    in to them would fit that person alone.
// 4. Estimate. What the trainer expects of people it never saw is measured
//    the same way it is made: rules 1 to 3 are run again without a group
//    of folds, and that group's moves are classified with the valid scores
//    so placed, for every group in turn (each fold its own group, up to
//    `estimateGroups`: more people are dealt round that many groups, which
//    bounds the training time). Moves that placed a valid score never
//    measure it.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tools/trainer/trainer_local.h"

namespace trainer {

namespace {

constexpr unsigned kNone = ~0u;

struct entry {
    float key;
    unsigned index;
};
bool byKey(const entry& a, const entry& b) { return a.key < b.key || (a.key == b.key && a.index < b.index); }

// Whether array i judges item j: only arrays of other folds (someone
// unseen) judge a move, and never the array its still stretch was cut from.
bool judges(const calibrationInput& in, size_t i, size_t j) {
    return in.arrayFold[i] != in.itemFold[j] && in.itemSource[j] != static_cast<int>(i);
}

// One placement of the valid scores (rules 1 to 3) over every fold but
// those of the held-out group (folds f with f % groups == heldOut; -1: over
// all of them).
class placement {
public:
    placement(const calibrationInput& in, const std::vector<char>& kept, int heldOut, int groups)
        : in_(in), items_(in.itemClass.size()), arrays_(in.arrayClass.size()) {
        active_.assign(arrays_, 0);
        for (size_t i = 0; i < arrays_; ++i) active_[i] = kept[i] && in.arrayFold[i] % groups != heldOut;
        itemActive_.assign(items_, 0);
        for (size_t j = 0; j < items_; ++j) itemActive_[j] = in.itemFold[j] % groups != heldOut;
        index();
        keepOut();
        decided_.assign(items_, kNone);
        for (size_t j = 0; j < items_; ++j) decided_[j] = decider(j);
        floorWins.assign(static_cast<size_t>(in.classes), 0);
        for (int round = 0; round < in.classes; ++round) {
            bool raised = false;
            for (int c = 0; c < in.classes; ++c) raised = raiseToFloor(c) || raised;
            if (!raised) break;  // a raise can take another class's moves: look again
        }
        if (in.foldsByPerson) {
            for (int c = 0; c < in.classes; ++c) tighten(c);
            for (size_t j = 0; j < items_; ++j) decided_[j] = decider(j);
        }
    }

    std::vector<float> valid;     // per array
    std::vector<char> floorWins;  // per class: its floor let in moves it must not take

    // The class item j is given (-1: none) by the arrays placed here.
    int classOf(size_t j) const { return decided_[j] == kNone ? -1 : in_.arrayClass[decided_[j]]; }
    bool judgedHere(size_t i, size_t j) const { return active_[i] && itemActive_[j] && judges(in_, i, j); }
    // Whether array i, were it to accept item j, would take it from its decider.
    bool wouldTake(size_t i, size_t j) const {
        const unsigned d = decided_[j];
        if (d == kNone) return true;
        const float s = score(i, j), t = score(d, j);
        return s < t || (s == t && i < d);
    }
    // Whether item j is a move array i must not take (rule 2).
    bool mustRefuse(size_t i, size_t j) const {
        const int truth = in_.itemClass[j];
        if (truth < 0) return true;
        return truth != in_.arrayClass[i] && score(i, j) < ownBest_[j];
    }

private:
    float score(size_t i, size_t j) const { return in_.scores[i * items_ + j]; }
    float acceptAt(size_t i, size_t j) const { return in_.acceptAt[i * items_ + j]; }

    void index() {
        byAccept_.assign(arrays_, {});
        byScore_.assign(items_, {});
        ownBest_.assign(items_, FLT_MAX);
        for (size_t i = 0; i < arrays_; ++i) {
            if (!active_[i]) continue;
            for (size_t j = 0; j < items_; ++j) {
                if (!judgedHere(i, j)) continue;
                byAccept_[i].push_back({acceptAt(i, j), static_cast<unsigned>(j)});
                byScore_[j].push_back({score(i, j), static_cast<unsigned>(i)});
                if (in_.itemClass[j] == in_.arrayClass[i]) ownBest_[j] = std::min(ownBest_[j], score(i, j));
            }
            std::sort(byAccept_[i].begin(), byAccept_[i].end(), byKey);
        }
        for (auto& l : byScore_) std::sort(l.begin(), l.end(), byKey);
    }

    // Rule 2. The still stretches and unrelated moves of the array's own
    // fold count too: the same person holds the remote the same way, and
    // that person's arrays are the likeliest to take them.
    void keepOut() {
        valid.assign(arrays_, 0.0f);
        stillCap_.assign(arrays_, FLT_MAX);
        for (size_t i = 0; i < arrays_; ++i) {
            if (!active_[i]) continue;
            float cap = FLT_MAX;
            for (size_t j = 0; j < items_; ++j) {
                if (!itemActive_[j] || in_.itemSource[j] == static_cast<int>(i)) continue;
                if (in_.itemClass[j] < 0 || (judges(in_, i, j) && mustRefuse(i, j))) cap = std::min(cap, acceptAt(i, j));
                if (in_.itemKind[j] == stillStretch) stillCap_[i] = std::min(stillCap_[i], acceptAt(i, j));
            }
            float lastOwn = 0.0f;
            for (const entry& e : byAccept_[i]) {
                if (e.key >= cap) break;
                if (in_.itemClass[e.index] == in_.arrayClass[i]) lastOwn = e.key;
            }
            if (lastOwn > 0.0f) {
                valid[i] = cap < FLT_MAX ? std::sqrt(lastOwn * cap) : std::nextafter(lastOwn, FLT_MAX);
            }
        }
    }

    // The deciding array of item j: the accepting array of lowest score, as
    // the library decides (ties to the first array).
    unsigned decider(size_t j) const {
        for (const entry& e : byScore_[j]) {
            if (acceptAt(e.index, j) < valid[e.index]) return e.index;
        }
        return kNone;
    }

    int recognised(int c) const {
        int n = 0;
        for (size_t j = 0; j < items_; ++j) n += itemActive_[j] && in_.itemClass[j] == c && classOf(j) == c;
        return n;
    }
    int wanted(int c) const {
        int judged = 0;
        for (size_t j = 0; j < items_; ++j) {
            if (!itemActive_[j] || in_.itemClass[j] != c) continue;
            bool any = false;
            for (const entry& e : byScore_[j]) any = any || in_.arrayClass[e.index] == c;
            judged += any;
        }
        return static_cast<int>(std::ceil(in_.recognitionFloor * static_cast<float>(judged) - 1e-4f));
    }

    // Rule 3 for class c; whether any array was raised.
    bool raiseToFloor(int c) {
        const int want = wanted(c);
        int now = recognised(c);
        bool raised = false;
        while (now < want) {
            size_t bestArray = arrays_;
            float bestValid = 0.0f;
            double bestWorth = -1.0;
            int bestCost = 0;
            for (size_t i = 0; i < arrays_; ++i) {
                if (!active_[i] || in_.arrayClass[i] != c) continue;
                const std::vector<entry>& list = byAccept_[i];
                int gain = 0, cost = 0;
                size_t p = static_cast<size_t>(std::lower_bound(list.begin(), list.end(), entry{valid[i], 0u}, byKey) -
                                               list.begin());
                for (; p < list.size(); ++p) {
                    const size_t j = list[p].index;
                    if (list[p].key < valid[i] || !wouldTake(i, j)) continue;
                    if (in_.itemClass[j] == c) {
                        gain += classOf(j) != c;
                    } else if (mustRefuse(i, j) && (in_.itemClass[j] >= 0 || classOf(j) < 0)) {
                        ++cost;  // an unrelated move newly accepted, or a move taken from its class
                    }
                    if (in_.itemClass[j] != c || gain == 0) continue;
                    if (p + 1 < list.size() && list[p + 1].key == list[p].key) continue;
                    const double worth = static_cast<double>(gain) / (1.0 + cost);
                    float candidate = p + 1 < list.size() ? std::sqrt(list[p].key * list[p + 1].key)
                                                          : std::nextafter(list[p].key, FLT_MAX);
                    // A remote held still is no move, whatever the floor.
                    if (list[p].key >= stillCap_[i]) break;
                    candidate = std::min(candidate, stillCap_[i]);
                    // Ties: fewer moves let in, then the nearer move.
                    if (worth > bestWorth ||
                        (worth == bestWorth && (cost < bestCost || (cost == bestCost && candidate < bestValid)))) {
                        bestWorth = worth;
                        bestCost = cost;
                        bestArray = i;
                        bestValid = candidate;
                    }
                    break;  // one own move more at a time
                }
            }
            if (bestArray == arrays_) break;  // nothing left to win: the floor is out of reach
            valid[bestArray] = bestValid;
            for (const entry& e : byAccept_[bestArray]) {
                if (e.key >= bestValid) break;
                decided_[e.index] = decider(e.index);
            }
            if (bestCost > 0) floorWins[static_cast<size_t>(c)] = 1;
            raised = true;
            now = recognised(c);
        }
        return raised;
    }

    // Rule 3, the other way: a class that recognises more than its floor
    // share takes its arrays in together, by one factor, as far as the floor
    // allows (to a thousandth of the factor), keeping out what lies beyond.
    // Only its own moves' decisions are looked at while it does; the others
    // are decided again at the end.
    void tighten(int c) {
        const int want = wanted(c);
        std::vector<size_t> own;
        for (size_t j = 0; j < items_; ++j) {
            if (itemActive_[j] && in_.itemClass[j] == c) own.push_back(j);
        }
        const std::vector<float> base = valid;
        auto holds = [&](float f) {
            for (size_t i = 0; i < arrays_; ++i) {
                if (active_[i] && in_.arrayClass[i] == c) valid[i] = base[i] * f;
            }
            int n = 0;
            for (size_t j : own) {
                decided_[j] = decider(j);
                n += classOf(j) == c;
            }
            return n >= want;
        };
        if (!holds(1.0f)) return;
        float lo = 0.0f, hi = 1.0f;
        while (hi - lo > 1e-3f) {
            const float mid = 0.5f * (lo + hi);
            (holds(mid) ? hi : lo) = mid;
        }
        holds(hi);
    }

    const calibrationInput& in_;
    size_t items_, arrays_;
    std::vector<char> active_, itemActive_;
    std::vector<std::vector<entry>> byAccept_, byScore_;
    std::vector<float> ownBest_;  // per item of a class: its lowest score among its class's arrays
    std::vector<float> stillCap_; // per array: the lowest acceptAt of a still stretch (its own move's excepted)
    std::vector<unsigned> decided_;
};

float median(std::vector<float>& v) {
    if (v.empty()) return 0.0f;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
    return v[mid];
}

// Greedy choice of arraysPerClass arrays per class: each next array is the
// one that accepts, at its median held-out own-class acceptAt, the most
// moves of its class not yet accepted by one chosen before.
std::vector<char> chooseArrays(const calibrationInput& in) {
    const size_t arrays = in.arrayClass.size(), items = in.itemClass.size();
    std::vector<float> scale(arrays, 0.0f), own;
    for (size_t i = 0; i < arrays; ++i) {
        own.clear();
        for (size_t j = 0; j < items; ++j) {
            if (in.itemClass[j] == in.arrayClass[i] && judges(in, i, j)) own.push_back(in.acceptAt[i * items + j]);
        }
        scale[i] = median(own);
    }
    std::vector<char> kept(arrays, 0);
    for (int c = 0; c < in.classes; ++c) {
        std::vector<char> covered(items, 0);
        for (int round = 0; round < in.arraysPerClass; ++round) {
            long bestGain = -1;
            size_t best = arrays;
            for (size_t i = 0; i < arrays; ++i) {
                if (kept[i] || in.arrayClass[i] != c) continue;
                long gain = 0;
                for (size_t j = 0; j < items; ++j) {
                    gain += in.itemClass[j] == c && !covered[j] && in.acceptAt[i * items + j] < scale[i];
                }
                if (gain > bestGain) {
                    bestGain = gain;
                    best = i;
                }
            }
            if (best == arrays) break;
            kept[best] = 1;
            for (size_t j = 0; j < items; ++j) {
                if (in.acceptAt[best * items + j] < scale[best]) covered[j] = 1;
            }
        }
    }
    return kept;
}

}  // namespace

calibrationResult calibrate(const calibrationInput& in) {
    calibrationResult r;
    const size_t items = in.itemClass.size(), arrays = in.arrayClass.size();
    const size_t classes = static_cast<size_t>(in.classes);
    r.kept.assign(arrays, 1);
    if (in.arraysPerClass > 0) r.kept = chooseArrays(in);

    // Rule 4: each fold classified by a placement it took no part in. What
    // crowds a class is counted there too: the moves of people it never
    // saw that it takes or loses.
    int folds = 0;
    for (int f : in.itemFold) folds = std::max(folds, f + 1);
    const int groups = std::max(1, std::min(folds, in.estimateGroups));
    r.recognised.assign(classes, 0.0f);
    r.rejected.assign(classes, 0.0f);
    r.crowds.assign(classes, {});
    for (classCrowd& crowd : r.crowds) crowd.byClass.assign(classes, 0), crowd.lostTo.assign(classes, 0);
    std::vector<int> count(classes, 0);
    int unrelatedAccepted = 0, stillsAccepted = 0;
    for (int g = 0; g < groups; ++g) {
        const placement without(in, r.kept, g, groups);
        for (size_t j = 0; j < items; ++j) {
            if (in.itemFold[j] % groups != g) continue;
            float best = FLT_MAX;
            int found = -1;
            for (size_t i = 0; i < arrays; ++i) {
                if (!r.kept[i] || in.arrayFold[i] % groups == g || !judges(in, i, j)) continue;
                const float s = in.scores[i * items + j];
                if (in.acceptAt[i * items + j] < without.valid[i] && s < best) {
                    best = s;
                    found = in.arrayClass[i];
                }
            }
            const int truth = in.itemClass[j];
            if (found >= 0 && found != truth) {
                classCrowd& crowd = r.crowds[static_cast<size_t>(found)];
                if (in.itemKind[j] == unrelatedMove) ++crowd.unrelated;
                if (in.itemKind[j] == stillStretch) ++crowd.stills;
                if (truth >= 0) ++crowd.byClass[static_cast<size_t>(truth)];
                if (truth >= 0) ++r.crowds[static_cast<size_t>(truth)].lostTo[static_cast<size_t>(found)];
            }
            if (in.itemKind[j] == unrelatedMove) unrelatedAccepted += found >= 0;
            if (in.itemKind[j] == stillStretch) stillsAccepted += found >= 0;
            if (truth < 0) continue;
            ++count[static_cast<size_t>(truth)];
            r.recognised[static_cast<size_t>(truth)] += found == truth;
            r.rejected[static_cast<size_t>(truth)] += found < 0;
        }
    }
    for (size_t c = 0; c < classes; ++c) {
        if (count[c] == 0) continue;
        r.recognised[c] /= static_cast<float>(count[c]);
        r.rejected[c] /= static_cast<float>(count[c]);
    }

    // The classifier's own placement, over every fold.
    const placement all(in, r.kept, -1, groups);
    r.arrayValid = all.valid;
    for (size_t c = 0; c < classes; ++c) r.crowds[c].floorWins = all.floorWins[c] != 0;
    // An array that accepts none of its class's moves before a move it must
    // not take, and was not raised, is left out: it could only take moves.
    for (size_t i = 0; i < arrays; ++i) r.kept[i] = r.kept[i] && r.arrayValid[i] > 0.0f;
    r.unrelatedMoves = static_cast<int>(std::count(in.itemKind.begin(), in.itemKind.end(), unrelatedMove));
    r.stillStretches = static_cast<int>(std::count(in.itemKind.begin(), in.itemKind.end(), stillStretch));
    r.unrelatedAccepted =
        r.unrelatedMoves ? static_cast<float>(unrelatedAccepted) / static_cast<float>(r.unrelatedMoves) : 0.0f;
    r.stillsAccepted =
        r.stillStretches ? static_cast<float>(stillsAccepted) / static_cast<float>(r.stillStretches) : 0.0f;
    return r;
}

}  // namespace trainer
