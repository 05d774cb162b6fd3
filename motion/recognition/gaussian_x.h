// The gaussian-X classifier: the trained template-matching model that the
// game loads from its classifier files. Training arrays (recorded motions
// labelled with a class) each carry a valid score, already scaled by their
// class's slack; the fancy-score kind keeps per array a table of the array's
// own direction codes. While a move is performed every input sample
// advances a time-warping alignment against every array (the state holds
// it); the end picks the best-matching array's class.
//
// Ownership: the classifier owns its arrays and point tables. A
// classification state belongs to one sample driver at a time; the
// classifier is shared read-only, except for the three last-result fields
// that the end of every classification writes and the flat copies of the
// arrays that a state's reset brings up to date. One thread at a time.
#pragma once

#include <cassert>
#include <cfloat>
#include <cstdint>
#include <limits>

#include "motion/base/kq_containers.h"
#include "motion/base/kq_matrix.h"
#include "motion/recognition/classifier.h"
#include "motion/recognition/motion_set.h"
#include "motion/recognition/score_function.h"

namespace zv {

class gaussianXMotionClassificationState;
class segmenter;

class gaussianXMotionClassifier : public motionClassifier {
public:
    gaussianXMotionClassifier();
    // Deletes the training arrays with the classifier.
    ~gaussianXMotionClassifier() override;

    // "@motionClassifier", "arrays", "arrayValidScores",
    // "scaledArrayValidScores", "classSummaries",
    // "allowRejectionByValidScores", "nonUserArrayCount", "userArrays",
    // "meanClusterDiameter" (from revision 39946), "classIDs".
    void persist(Kiviq::archive& ar) override;

    short classify(motionClassificationState& state) const override;
    short getBestGuessSoFarClassification(motionClassificationState& state, int x) const override;
    float getClassScore(motionClassificationState& state, short c) const override;
    const Kiviq::consoleList<float>* getClassScores(motionClassificationState& state) const override;
    float getClassScoreFull(motionClassificationState& state, short c) const override;
    float getClassScoreMin(motionClassificationState& state, short c) const override;
    float getClassTime(motionClassificationState& state, short c) const override;
    // floor(1 + arrays / maxUpdatesPerFrame): the driver's budget per call.
    int getProcessingLimit() const override;

    // The final decision over all arrays; fills a new accuracy calculator
    // into the state when accuracy calculation is on.
    short classifyByScoring(motionClassificationState& state) const;
    // Recomputes the state's class confidences, best arrays per class,
    // valid arrays per class and best guess. x has no effect.
    void calcClassConfidences(gaussianXMotionClassificationState& state, int x) const;

    int getArrayCount() const { return static_cast<int>(arrays.size()); }
    // The number of class ids the last read found (-1: not read).
    int getReadClassIDCount() const { return readClassIDCount; }

    // Training arrays; each motion's classID is the array's class.
    Kiviq::consolePersistList<motion*> arrays;
    Kiviq::consolePersistList<float> arrayValidScores;        // per array, before slack
    Kiviq::consolePersistList<float> scaledArrayValidScores;  // per array: v_i
    Kiviq::consolePersistList<Kiviq::consolePersistList<groupSummary>> classSummaries;
    // True: a move that beats no array's valid score is undetermined; false:
    // it takes the best array's class.
    bool allowRejectionByValidScores = false;
    int nonUserArrayCount = 0;
    Kiviq::consolePersistList<Kiviq::consolePersistList<int>> userArrays;  // per class
    Kiviq::consolePersistMap<short, float> meanClusterDiameter;            // per class

    // The last classification's result; not persisted.
    mutable int lastBestValidArray = 0;
    mutable float lastBestValidScore = 0.0f;
    mutable unsigned int lastElementCount = 0;

    // Arrays advanced per call: the budget divisor.
    static float maxUpdatesPerFrame;

    // Flat copies of the arrays, so that the per-sample pass walks contiguous
    // memory instead of each array's own sample list and point table. Array
    // i's samples are start[i] up to start[i + 1]; planes holds six planes of
    // start.back() values each: x, y, z and the three point-table codes (0
    // without a fitting table), then planePadding values of room.
    static constexpr uint32_t planePadding = 4;
    struct flatArrays {
        Kiviq::consoleList<uint32_t> start;  // arrays + 1
        Kiviq::consoleList<float> planes;
        // Per array its motion, sample storage and point table, to see
        // whether the copies still describe the arrays.
        Kiviq::consoleList<const void*> source;
    };
    // The copies, remade first when an array was added, removed, replaced
    // or changed length since they were made. A classification state
    // fetches them at reset; the arrays' samples are not changed in place
    // while the classifier is in use.
    const flatArrays& getFlatArrays() const;

protected:
    int readClassIDCount = -1;
    // As getFlatArrays last made them.
    mutable flatArrays flat;

private:
    bool flatArraysCurrent() const;
};

class gaussianXWithTablesMotionClassifier : public gaussianXMotionClassifier {
public:
    gaussianXWithTablesMotionClassifier();
    // Deletes the point tables.
    ~gaussianXWithTablesMotionClassifier() override;

    // The gaussian-X form, then "arrayPointTables".
    void persist(Kiviq::archive& ar) override;

    // Per array an n x 3 table: row j is the direction code of the array's
    // reduced sample j.
    Kiviq::consolePersistList<Kiviq::matrixDynamic<float>*> arrayPointTables;
};

// One implementation per score kind S (scoreByValue, fancyGaussianScore);
// the only classes a classifier file's root can be.
template <class S>
class gaussianXMotionClassifierImpl : public gaussianXWithTablesMotionClassifier {
    KQ_PERSISTENT_TEMPLATE(gaussianXMotionClassifierImpl, "gaussianXMotionClassifierImpl", S)
public:
    using scoreKind = S;

    void persist(Kiviq::archive& ar) override;
    bool processElement(motionClassificationState* state, const motionElement& e, int& arrayIndex,
                        int& budget, bool noThreshold) const override;
    bool processElement(motionClassificationState* state, const motionElement& e,
                        bool noThreshold) const override;
    motionClassificationState* newState() const override;
};

extern template class gaussianXMotionClassifierImpl<scoreByValue>;
extern template class gaussianXMotionClassifierImpl<fancyGaussianScore>;

// The alignment columns of all arrays in one block. Column i starts at cell
// i * stride(); the stride, a whole number of vectors of cells, is at least
// the longest column, so the alignment may read and write whole vectors of
// cells past a column's end within its slot; those cells hold padding, a
// not-a-number, which the alignment keeps. Two slots past the last column
// serve lanes that carry no array: one reads as zeros, the other takes
// their writes. Sized by reshape or assign; nothing else allocates.
class alignmentColumnBlock {
public:
    static constexpr uint32_t vectorCells = 4;
    static constexpr float padding = std::numeric_limits<float>::quiet_NaN();

    // One column's cells, as a list of its length.
    template <class T>
    class columnView {
    public:
        columnView(T* cells, uint32_t length) : cells_(cells), length_(length) {}
        T& operator[](size_t j) const {
            assert(j < length_ && "a cell past the column's end");
            return cells_[j];
        }
        size_t size() const { return length_; }
        bool empty() const { return length_ == 0; }
        T& back() const { return (*this)[length_ - 1]; }
        T* data() const { return cells_; }
        T* begin() const { return cells_; }
        T* end() const { return cells_ + length_; }

    private:
        T* cells_;
        uint32_t length_;
    };

    size_t size() const { return lengths_.size(); }
    columnView<float> operator[](size_t i) {
        return {cells_.data() + i * stride_, lengths_[i]};
    }
    columnView<const float> operator[](size_t i) const {
        return {cells_.data() + i * stride_, lengths_[i]};
    }
    uint32_t stride() const { return stride_; }
    float* slot(size_t i) { return cells_.data() + i * stride_; }
    const float* zeros() const { return cells_.data() + lengths_.size() * stride_; }
    float* sink() { return slot(lengths_.size() + 1); }

    // count columns, column i lengthOf(i) cells long; the cells past a
    // column's end become padding, the others hold what the storage held
    // (the first input sample writes them all). The same shape again
    // changes nothing: its padding is still in place, as the alignment
    // keeps it.
    template <class F>
    void reshape(size_t count, F lengthOf) {
        bool same = count == lengths_.size() && !cells_.empty();
        lengths_.resize(count);
        uint32_t longest = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t length = lengthOf(i);
            same = same && length == lengths_[i];
            lengths_[i] = length;
            if (length > longest) longest = length;
        }
        if (same) return;
        stride_ = (longest + vectorCells - 1) / vectorCells * vectorCells;
        cells_.resize((count + 2) * static_cast<size_t>(stride_));
        for (size_t i = 0; i < count; ++i) {
            for (uint32_t j = lengths_[i]; j < stride_; ++j) slot(i)[j] = padding;
        }
        for (uint32_t j = 0; j < stride_; ++j) cells_[count * stride_ + j] = 0.0f;
    }
    // count columns, each a copy of column.
    void assign(size_t count, const Kiviq::consoleList<float>& column) {
        reshape(count, [&](size_t) { return static_cast<uint32_t>(column.size()); });
        for (size_t i = 0; i < count; ++i) {
            for (size_t j = 0; j < column.size(); ++j) slot(i)[j] = column[j];
        }
    }

private:
    Kiviq::consoleList<float> cells_;
    Kiviq::consoleList<uint32_t> lengths_;
    uint32_t stride_ = 0;
};

// The per-classification state: one alignment column per training array,
// class confidences and progress, and the score function's memory. All
// storage is sized in reset and reused, so a classification allocates
// nothing per sample.
class gaussianXMotionClassificationState : public motionClassificationState {
public:
    struct validArray {
        int array = 0;
        float score = 0.0f;  // the adjusted score g
    };

    // Takes ownership of scoreFunction (kit heap); then resets.
    gaussianXMotionClassificationState(const gaussianXMotionClassifier* owner,
                                       scoreFunctionBase* scoreFunction);
    ~gaussianXMotionClassificationState() override;

    void reset() override;

    // The normalised score of array i against the whole input so far.
    float getCurrentNormalizedGaussianScore(uint32_t i) const;
    // The normalised score of array i reading the input as a move that may
    // still be going on. x has no effect.
    float getIncrementalGaussianScores(uint32_t i, int x) const;

    const gaussianXMotionClassifier* gx;
    // Cell j: cost of the cheapest alignment of the input so far ending on
    // sample j of the array; FLT_MAX for a pruned cell.
    alignmentColumnBlock alignmentColumns;
    Kiviq::consoleList<int> arrayCountPerClass;
    Kiviq::consoleList<float> classConfidences;     // nClasses + 1, undetermined last
    Kiviq::consoleList<float> previousConfidences;  // nClasses + 1
    Kiviq::consoleList<float> classTimes;           // nClasses: progress 0..1
    Kiviq::consoleList<int> classTimeStamps;        // nClasses
    Kiviq::consoleList<float> timeProgress;         // scratch, nArrays
    Kiviq::consoleList<float> timeWeights;          // scratch, nArrays
    Kiviq::consoleList<int> bestArrayOfClass;       // nClasses + 1; -1 none
    Kiviq::consoleList<Kiviq::consoleList<validArray>> validArraysOfClass;  // nClasses
    short bestGuess = zvUndeterminedClass;
    bool confidencesStale = false;
    Kiviq::consoleList<int> bestCell;       // nArrays
    Kiviq::consoleList<int> arrayDisabled;  // nArrays: 1 once rejected
    // Per array: a cheapest cell above this many times its valid score per
    // array sample rejects the array. Made at reset.
    static constexpr float rejectionFactor = 1.65f;
    Kiviq::consoleList<float> rejectionThresholds;  // nArrays
    uint32_t elementCount = 0;
    scoreFunctionBase* scoreFunction;

    // One input sample's cost against each of the classifier's flat samples,
    // and a column stride of room past them, so that the alignment may read
    // whole vectors of any array's costs.
    Kiviq::consoleList<float> sampleCosts;
    // The enabled arrays that one call reaches, in order.
    Kiviq::consoleList<uint32_t> reachedArrays;
};

// The segmenter that sample drivers copy for a classifier: a gaussian-X
// classifier's own, a pair's first member's, or null.
segmenter* getBaseSegmenterFromClassifier(const motionClassifier* c);

}  // namespace zv
