// The trade-off of recognised against unrelated moves accepted under
// rescaled valid scores: one common factor, and one factor per class or per
// array found by coordinate ascent over exact per-move thresholds
// (trade_off.h).
#include "bench/motion_quality/trade_off.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

namespace quality {

int classCount(const std::vector<tradeOffSet>& sets) {
    int classes = 0;
    for (const tradeOffSet& set : sets) {
        for (const short c : set.arrayClass) classes = std::max(classes, c + 1);
    }
    return classes;
}

// The common factor is every class at that factor: one decision serves both.
tradeOffPoint tradeOffAt(const std::vector<tradeOffSet>& sets, double factor) {
    const classFactorPoint p = tradeOffAtClassFactors(
        sets,
        std::vector<float>(static_cast<size_t>(classCount(sets)), static_cast<float>(factor)));
    return tradeOffPoint{factor, p.recognised, p.unrelated};
}

tradeOffPoint bestTradeOff(const std::vector<tradeOffSet>& sets, double bound) {
    std::vector<double> factors;
    for (int step = -48; step <= 48; ++step) factors.push_back(std::pow(2.0, step / 24.0));
    for (const tradeOffSet& set : sets) {
        for (size_t k = 0; k < set.matches.size(); ++k) {
            if (set.truth[k] >= 0) continue;
            double passes = INFINITY;  // the lowest factor at which an array accepts the move
            for (size_t i = 0; i < set.matches[k].size(); ++i) {
                if (set.validScores[i] > 0.0f)
                    passes = std::min(passes, static_cast<double>(set.matches[k][i].acceptAt / set.validScores[i]));
            }
            if (passes > 0.25 && passes <= 4.0) factors.push_back(passes * (1.0 - 1e-6));
        }
    }
    tradeOffPoint best;
    for (const double factor : factors) {
        const tradeOffPoint p = tradeOffAt(sets, factor);
        if (p.unrelated <= bound + 1e-9 && p.recognised > best.recognised) best = p;
    }
    return best;
}

namespace {

// Within a bound as bestTradeOff judges it (shares, with the same slack).
bool withinBound(int accepted, int unrelated, double bound) {
    const double share = unrelated ? static_cast<double>(accepted) / unrelated : 0.0;
    return share <= bound + 1e-9;
}

// The lowest factor f (a float, as the decision multiplies in floats) with
// f x validScore > acceptAt: the array accepts the move from f on, since the
// rounded product never falls as f grows. Infinite for an array that
// accepts at no factor (no positive valid score, or nothing finite to
// accept at).
float acceptsFrom(float acceptAt, float validScore) {
    if (!(validScore > 0.0f) || !(acceptAt < INFINITY)) return INFINITY;
    if (acceptAt < 0.0f) return 0.0f;
    float f = acceptAt / validScore;
    if (!(f < INFINITY)) return INFINITY;
    while (f > 0.0f && std::nextafter(f, 0.0f) * validScore > acceptAt) f = std::nextafter(f, 0.0f);
    while (!(f * validScore > acceptAt)) f = std::nextafter(f, INFINITY);
    return f;
}

// What a class (or the rest of the classes) offers a move: its best
// accepting array's score and index; array -1: none accepts.
struct offer {
    float score = INFINITY;
    int array = -1;
    short cls = -1;
};

// The decision's order: the lower score, on equal scores the lower array
// (the library's first); no offer loses to any.
bool beats(const offer& a, const offer& b) {
    if (a.array < 0) return false;
    if (b.array < 0) return true;
    return a.score < b.score || (a.score == b.score && a.array < b.array);
}

// Per evaluation move and class, the steps of the class's best offer as its
// factor grows: from `from` on, the best is (score, array). Only the steps
// where the best improves are kept, so they run in rising factors and
// strictly better offers.
struct rung {
    float from = 0.0f, score = 0.0f;
    int array = 0;
};

struct moveLadder {
    std::vector<rung> rungs;
    std::vector<uint32_t> classStart;  // per class, then the end
    int truth = -1;
};

std::vector<moveLadder> buildLadders(const std::vector<tradeOffSet>& sets, int classes) {
    std::vector<moveLadder> ladders;
    std::vector<std::vector<rung>> perClass(static_cast<size_t>(classes));
    for (const tradeOffSet& set : sets) {
        for (size_t k = 0; k < set.matches.size(); ++k) {
            for (auto& r : perClass) r.clear();
            for (size_t i = 0; i < set.matches[k].size(); ++i) {
                const trainer::arrayMatch& m = set.matches[k][i];
                const short c = set.arrayClass[i];
                const float from = acceptsFrom(m.acceptAt, set.validScores[i]);
                // An accepting array with no finite score is never taken (as
                // tradeOffAt decides).
                if (c < 0 || !(from < INFINITY) || !(m.score < INFINITY)) continue;
                perClass[static_cast<size_t>(c)].push_back(rung{from, m.score, static_cast<int>(i)});
            }
            moveLadder ladder;
            ladder.truth = set.truth[k];
            for (auto& candidates : perClass) {
                ladder.classStart.push_back(static_cast<uint32_t>(ladder.rungs.size()));
                std::sort(candidates.begin(), candidates.end(),
                          [](const rung& a, const rung& b) { return a.from < b.from; });
                for (const rung& r : candidates) {
                    const bool first = ladder.rungs.size() == ladder.classStart.back();
                    if (first || beats(offer{r.score, r.array},
                                       offer{ladder.rungs.back().score, ladder.rungs.back().array}))
                        ladder.rungs.push_back(r);
                }
            }
            ladder.classStart.push_back(static_cast<uint32_t>(ladder.rungs.size()));
            ladders.push_back(std::move(ladder));
        }
    }
    return ladders;
}

offer offerAt(const moveLadder& ladder, short cls, float factor) {
    const auto begin = ladder.rungs.begin() + ladder.classStart[static_cast<size_t>(cls)];
    const auto end = ladder.rungs.begin() + ladder.classStart[static_cast<size_t>(cls) + 1];
    const auto after = std::upper_bound(begin, end, factor, [](float f, const rung& r) { return f < r.from; });
    if (after == begin) return offer{};
    return offer{std::prev(after)->score, std::prev(after)->array, cls};
}

// Where one coordinate's factor hands a move over: from `from` on, the
// recognised and accepted counts change by these.
struct switchEvent {
    float from;
    int right, accepted;
};

// One coordinate's best factor with the others held, from its switches and
// the counts below the lowest one (base): the states between switches are
// [lo, hi) ranges of factors. Within the bound, the most recognised, then
// the fewest accepted; the new factor sits in the geometric middle of its
// range. Returns whether it beats the current factor's state (then factor
// and the counts take the new state's), which must match right and
// accepted.
bool bestFactor(std::vector<switchEvent>& events, int baseRight, int baseAccepted, int unrelated, double bound,
                float& factor, int& right, int& accepted) {
    std::sort(events.begin(), events.end(),
              [](const switchEvent& a, const switchEvent& b) { return a.from < b.from; });
    struct state {
        float lo, hi;
        int right, accepted;
    };
    std::optional<state> bestState, current;
    int r = baseRight, a = baseAccepted;
    float lo = 0.0f;
    for (size_t e = 0; e <= events.size(); ++e) {
        const float hi = e < events.size() ? events[e].from : INFINITY;
        if (hi > lo) {
            const state s{lo, hi, r, a};
            if (s.lo <= factor && factor < s.hi) current = s;
            if (withinBound(s.accepted, unrelated, bound) &&
                (!bestState || s.right > bestState->right ||
                 (s.right == bestState->right && s.accepted < bestState->accepted)))
                bestState = s;
        }
        if (e == events.size()) break;
        r += events[e].right;
        a += events[e].accepted;
        lo = events[e].from;
    }
    assert(current && "a factor lies in one state");
    assert(current->right == right && current->accepted == accepted && "the held counts match the switches");
    if (!bestState || (current->right == bestState->right && current->accepted == bestState->accepted))
        return false;
    float chosen = bestState->lo;
    if (bestState->lo > 0.0f && bestState->hi < INFINITY) {
        const float middle = static_cast<float>(std::sqrt(static_cast<double>(bestState->lo) * bestState->hi));
        if (middle >= bestState->lo && middle < bestState->hi) chosen = middle;
    } else if (bestState->lo == 0.0f) {
        chosen = bestState->hi / 2.0f;
    }
    factor = chosen;
    right = bestState->right;
    accepted = bestState->accepted;
    return true;
}

// The coordinate ascent from one start (trade_off.h).
class classFactorAscent {
public:
    classFactorAscent(const std::vector<moveLadder>& ladders, int classes, double bound)
        : ladders_(ladders), classes_(classes), bound_(bound) {
        for (const moveLadder& l : ladders_) unrelated_ += l.truth < 0;
    }

    // Returns whether the start kept within the bound (and the ascent ran).
    bool run(std::vector<float>& factors, int& right, int& accepted) {
        offers_.assign(ladders_.size() * static_cast<size_t>(classes_), offer{});
        for (short c = 0; c < classes_; ++c) refresh(c, factors[static_cast<size_t>(c)]);
        count(right, accepted);
        if (!withinBound(accepted, unrelated_, bound_)) return false;
        for (int sweep = 0; sweep < kClassFactorSweeps; ++sweep) {
            bool changed = false;
            for (short c = 0; c < classes_; ++c)
                changed |= improve(c, factors[static_cast<size_t>(c)], right, accepted);
            if (!changed) break;
        }
        return true;
    }

private:
    void refresh(short cls, float factor) {
        for (size_t k = 0; k < ladders_.size(); ++k)
            offers_[k * static_cast<size_t>(classes_) + static_cast<size_t>(cls)] =
                offerAt(ladders_[k], cls, factor);
    }

    offer decision(size_t k, short except) const {
        offer best;
        for (short c = 0; c < classes_; ++c) {
            const offer& o = offers_[k * static_cast<size_t>(classes_) + static_cast<size_t>(c)];
            if (c != except && beats(o, best)) best = o;
        }
        return best;
    }

    void count(int& right, int& accepted) const {
        right = accepted = 0;
        for (size_t k = 0; k < ladders_.size(); ++k) {
            const offer d = decision(k, -1);
            if (ladders_[k].truth < 0) accepted += d.array >= 0;
            else right += d.cls == ladders_[k].truth;
        }
    }

    // The class's best factor with the others held; returns whether it moved.
    // Each move keeps the other classes' decision until the class's offer
    // beats it, and the class's from there on: one switch per move.
    bool improve(short cls, float& factor, int& right, int& accepted) {
        int baseRight = 0, baseAccepted = 0;
        events_.clear();
        for (size_t k = 0; k < ladders_.size(); ++k) {
            const moveLadder& l = ladders_[k];
            const offer rest = decision(k, cls);
            const int truth = l.truth;
            const int restRight = truth >= 0 && rest.cls == truth, restAccepted = truth < 0 && rest.array >= 0;
            baseRight += restRight;
            baseAccepted += restAccepted;
            const auto begin = l.rungs.begin() + l.classStart[static_cast<size_t>(cls)];
            const auto end = l.rungs.begin() + l.classStart[static_cast<size_t>(cls) + 1];
            const auto takes = std::partition_point(
                begin, end, [&](const rung& r) { return !beats(offer{r.score, r.array, cls}, rest); });
            if (takes == end) continue;
            const switchEvent e{takes->from, (truth >= 0 && cls == truth) - restRight, (truth < 0) - restAccepted};
            if (e.right != 0 || e.accepted != 0) events_.push_back(e);
        }
        if (!bestFactor(events_, baseRight, baseAccepted, unrelated_, bound_, factor, right, accepted)) return false;
        refresh(cls, factor);
        return true;
    }

    const std::vector<moveLadder>& ladders_;
    const int classes_;
    const double bound_;
    int unrelated_ = 0;
    std::vector<offer> offers_;  // per move, per class: at the class's factor
    std::vector<switchEvent> events_;
};

}  // namespace

namespace {

// Recognised and unrelated shares when array i of a set accepts below
// factorOf(set, i) x its scaled valid score (a negative factor: never).
template <class FactorOf>
std::pair<double, double> decideAll(const std::vector<tradeOffSet>& sets, FactorOf factorOf) {
    int related = 0, unrelated = 0, right = 0, accepted = 0;
    for (const tradeOffSet& set : sets) {
        for (size_t k = 0; k < set.matches.size(); ++k) {
            float best = INFINITY;
            int found = -1;
            for (size_t i = 0; i < set.matches[k].size(); ++i) {
                const trainer::arrayMatch& m = set.matches[k][i];
                const float factor = factorOf(set, i);
                if (set.arrayClass[i] < 0 || factor < 0) continue;
                if (m.acceptAt < factor * set.validScores[i] && m.score < best) {
                    best = m.score;
                    found = set.arrayClass[i];
                }
            }
            if (set.truth[k] < 0) {
                ++unrelated;
                accepted += found >= 0;
            } else {
                ++related;
                right += found == set.truth[k];
            }
        }
    }
    return {related ? static_cast<double>(right) / related : 0.0,
            unrelated ? static_cast<double>(accepted) / unrelated : 0.0};
}

}  // namespace

classFactorPoint tradeOffAtClassFactors(const std::vector<tradeOffSet>& sets, const std::vector<float>& factors) {
    const auto [recognised, unrelated] = decideAll(sets, [&](const tradeOffSet& set, size_t i) {
        const short c = set.arrayClass[i];
        return c >= 0 && static_cast<size_t>(c) < factors.size() ? factors[static_cast<size_t>(c)] : -1.0f;
    });
    return classFactorPoint{factors, recognised, unrelated};
}

classFactorPoint bestClassFactors(const std::vector<tradeOffSet>& sets, double bound,
                                  const std::vector<std::vector<float>>& otherStarts) {
    const int classes = classCount(sets);
    const std::vector<moveLadder> ladders = buildLadders(sets, classes);
    std::vector<std::vector<float>> starts;
    const tradeOffPoint common = bestTradeOff(sets, bound);
    starts.emplace_back(static_cast<size_t>(classes),
                        common.recognised >= 0 ? static_cast<float>(common.factor) : 0.0f);
    for (std::vector<float> start : otherStarts) {
        start.resize(static_cast<size_t>(classes), 0.0f);
        starts.push_back(std::move(start));
    }
    [[maybe_unused]] int related = 0, unrelated = 0;
    for (const moveLadder& l : ladders) (l.truth < 0 ? unrelated : related) += 1;
    classFactorPoint best;
    classFactorAscent ascent(ladders, classes, bound);
    for (std::vector<float>& factors : starts) {
        int right = 0, accepted = 0;
        if (!ascent.run(factors, right, accepted)) continue;
        // The figures come from the plain decision, which the ascent's own
        // counts must repeat.
        const classFactorPoint p = tradeOffAtClassFactors(sets, factors);
        assert(std::lround(p.recognised * related) == right && std::lround(p.unrelated * unrelated) == accepted &&
               "the ascent's counts are the plain decision's");
        if (p.recognised > best.recognised || (p.recognised == best.recognised && p.unrelated < best.unrelated))
            best = p;
    }
    return best;
}

bool sameArrays(const std::vector<tradeOffSet>& sets) {
    if (sets.empty()) return false;
    const tradeOffSet& first = sets.front();
    const size_t arrays = first.validScores.size();
    // Valid scores compared bit for bit, so that a NaN one still matches itself.
    const auto sameScores = [](const std::vector<float>& a, const std::vector<float>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
                   return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y);
               });
    };
    for (const tradeOffSet& set : sets) {
        if (set.arraysKey != first.arraysKey || !sameScores(set.validScores, first.validScores) ||
            set.arrayClass != first.arrayClass || set.arrayClass.size() != arrays ||
            set.truth.size() != set.matches.size())
            return false;
        for (const std::vector<trainer::arrayMatch>& row : set.matches) {
            if (row.size() != arrays) return false;
        }
    }
    return true;
}

arrayFactorPoint tradeOffAtArrayFactors(const std::vector<tradeOffSet>& sets, const std::vector<float>& factors) {
    arrayFactorPoint p;
    p.factors = factors;
    if (!sameArrays(sets) || factors.size() != sets.front().validScores.size()) return p;
    std::tie(p.recognised, p.unrelated) =
        decideAll(sets, [&](const tradeOffSet&, size_t i) { return factors[i]; });
    return p;
}

std::vector<float> arrayFactorsOfClasses(const std::vector<tradeOffSet>& sets, const std::vector<float>& classFactors) {
    if (!sameArrays(sets)) return {};
    std::vector<float> factors;
    for (const short c : sets.front().arrayClass) {
        if (c >= 0 && static_cast<size_t>(c) >= classFactors.size()) return {};
        factors.push_back(c < 0 ? 0.0f : classFactors[static_cast<size_t>(c)]);
    }
    return factors;
}

namespace {

// The coordinate ascent over one classifier's arrays (trade_off.h). Per move
// it keeps the best and the second best accepting offer, so that what the
// other arrays decide, with any one array left out, is one look.
class arrayFactorAscent {
public:
    arrayFactorAscent(const std::vector<tradeOffSet>& sets, double bound)
        : arrays_(sets.front().validScores.size()), bound_(bound) {
        for (const short c : sets.front().arrayClass) cls_.push_back(c);
        for (const tradeOffSet& set : sets) {
            for (size_t k = 0; k < set.matches.size(); ++k) {
                truth_.push_back(set.truth[k]);
                unrelated_ += set.truth[k] < 0;
                for (size_t i = 0; i < arrays_; ++i) {
                    const trainer::arrayMatch& m = set.matches[k][i];
                    // An array that accepts with no finite score is never
                    // taken (as tradeOffAtArrayFactors decides).
                    const bool takes = cls_[i] >= 0 && m.score < INFINITY;
                    from_.push_back(takes ? acceptsFrom(m.acceptAt, set.validScores[i]) : INFINITY);
                    score_.push_back(m.score);
                }
            }
        }
    }

    // Returns whether the start kept within the bound (and the ascent ran).
    bool run(std::vector<float>& factors, int& right, int& accepted) {
        factors_ = factors;
        best_.assign(truth_.size(), offer{});
        second_.assign(truth_.size(), offer{});
        for (size_t k = 0; k < truth_.size(); ++k) rank(k);
        count(right, accepted);
        if (!withinBound(accepted, unrelated_, bound_)) return false;
        for (int sweep = 0; sweep < kArrayFactorSweeps; ++sweep) {
            bool changed = false;
            for (size_t i = 0; i < arrays_; ++i) changed |= improve(i, right, accepted);
            if (!changed) break;
        }
        factors = factors_;
        return true;
    }

private:
    bool accepts(size_t k, size_t i) const {
        const float from = from_[k * arrays_ + i];
        return from < INFINITY && factors_[i] >= from;
    }

    offer offerOf(size_t k, size_t i) const {
        return offer{score_[k * arrays_ + i], static_cast<int>(i), cls_[i]};
    }

    void insert(size_t k, const offer& o) {
        if (beats(o, best_[k])) {
            second_[k] = best_[k];
            best_[k] = o;
        } else if (beats(o, second_[k])) {
            second_[k] = o;
        }
    }

    void rank(size_t k) {
        best_[k] = second_[k] = offer{};
        for (size_t i = 0; i < arrays_; ++i) {
            if (accepts(k, i)) insert(k, offerOf(k, i));
        }
    }

    void count(int& right, int& accepted) const {
        right = accepted = 0;
        for (size_t k = 0; k < truth_.size(); ++k) {
            if (truth_[k] < 0) accepted += best_[k].array >= 0;
            else right += best_[k].cls == truth_[k];
        }
    }

    // The array's best factor with the others held; returns whether it
    // moved. A move keeps the other arrays' decision until this array
    // accepts it, and goes to this array from there on if its offer beats
    // theirs: at most one switch per move.
    bool improve(size_t i, int& right, int& accepted) {
        if (cls_[i] < 0) return false;
        int baseRight = 0, baseAccepted = 0;
        events_.clear();
        for (size_t k = 0; k < truth_.size(); ++k) {
            const offer& rest = best_[k].array == static_cast<int>(i) ? second_[k] : best_[k];
            const int truth = truth_[k];
            const int restRight = truth >= 0 && rest.cls == truth, restAccepted = truth < 0 && rest.array >= 0;
            baseRight += restRight;
            baseAccepted += restAccepted;
            const float from = from_[k * arrays_ + i];
            if (!(from < INFINITY) || !beats(offerOf(k, i), rest)) continue;
            const switchEvent e{from, (truth >= 0 && cls_[i] == truth) - restRight, (truth < 0) - restAccepted};
            if (e.right != 0 || e.accepted != 0) events_.push_back(e);
        }
        const float old = factors_[i];
        if (!bestFactor(events_, baseRight, baseAccepted, unrelated_, bound_, factors_[i], right, accepted))
            return false;
        for (size_t k = 0; k < truth_.size(); ++k) {
            const float from = from_[k * arrays_ + i];
            if (!(from < INFINITY) || (old >= from) == (factors_[i] >= from)) continue;
            if (factors_[i] >= from) insert(k, offerOf(k, i));
            else if (best_[k].array == static_cast<int>(i) || second_[k].array == static_cast<int>(i)) rank(k);
        }
        return true;
    }

    const size_t arrays_;
    const double bound_;
    int unrelated_ = 0;
    std::vector<short> cls_;
    std::vector<int> truth_;
    std::vector<float> from_, score_;  // per move, per array
    std::vector<float> factors_;
    std::vector<offer> best_, second_;  // per move: at the arrays' factors
    std::vector<switchEvent> events_;
};

}  // namespace

arrayFactorPoint bestArrayFactors(const std::vector<tradeOffSet>& sets, double bound,
                                  const std::vector<std::vector<float>>& starts) {
    arrayFactorPoint best;
    if (!sameArrays(sets)) return best;
    [[maybe_unused]] int related = 0, unrelated = 0;
    for (const tradeOffSet& set : sets) {
        for (const int truth : set.truth) (truth < 0 ? unrelated : related) += 1;
    }
    arrayFactorAscent ascent(sets, bound);
    for (const std::vector<float>& start : starts) {
        if (start.size() != sets.front().validScores.size()) continue;
        std::vector<float> factors = start;
        int right = 0, accepted = 0;
        if (!ascent.run(factors, right, accepted)) continue;
        arrayFactorPoint p = tradeOffAtArrayFactors(sets, factors);
        for (size_t i = 0; i < factors.size(); ++i) p.moved += factors[i] != start[i];
        assert(std::lround(p.recognised * related) == right && std::lround(p.unrelated * unrelated) == accepted &&
               "the ascent's counts are the plain decision's");
        if (p.recognised > best.recognised || (p.recognised == best.recognised && p.unrelated < best.unrelated))
            best = p;
    }
    return best;
}

}  // namespace quality
