// Small two-dimensional tables of the kit: a row count, a column count and
// one block of elements on the kit heap, row after row. matrixDynamic owns
// its elements. One thread at a time.
//
// Persisted form: "rows" int32, "cols" int32, then rows x cols elements in
// storage order with no count of their own.
#pragma once

#include <cassert>
#include <climits>

#include "motion/base/kq_archive.h"

namespace Kiviq {

template <class T>
class matrixBase {
public:
    matrixBase() = default;
    matrixBase(const matrixBase&) = default;
    matrixBase& operator=(const matrixBase&) = default;
    virtual ~matrixBase() = default;

    virtual void setRowColCount(int newRows, int newCols) {
        rows = newRows;
        cols = newCols;
    }
    virtual void setData(T* elements) { data = elements; }

    T& at(int r, int c) {
        assert(r >= 0 && r < rows && c >= 0 && c < cols && "matrix index out of range");
        return data[r * cols + c];
    }
    const T& at(int r, int c) const {
        assert(r >= 0 && r < rows && c >= 0 && c < cols && "matrix index out of range");
        return data[r * cols + c];
    }

    T* data = nullptr;  // element (r, c) at r * cols + c; null when empty
    int rows = 0;
    int cols = 0;
};

template <class T>
class matrixDynamic : public matrixBase<T>, public persistent {
    KQ_PERSISTENT_TEMPLATE(matrixDynamic, "matrixDynamic", T)

public:
    static constexpr unsigned minPersistedBytes = 8;

    matrixDynamic() = default;
    matrixDynamic(const matrixDynamic& other) : matrixBase<T>(), persistent(other) { copyFrom(other); }
    matrixDynamic& operator=(const matrixDynamic& other) {
        if (this != &other) copyFrom(other);
        return *this;
    }
    ~matrixDynamic() override { release(); }

    // A new element count allocates new, uninitialised elements (none for an
    // empty shape); the same count only reshapes and keeps the elements.
    // Out of kit memory: the matrix becomes 0 x 0.
    void setRowColCount(int newRows, int newCols) override {
        assert(newRows >= 0 && newCols >= 0 && "a matrix shape is never negative");
        long long count = static_cast<long long>(newRows) * newCols;
        assert(count <= INT_MAX && "a matrix larger than an int can count");
        if (count == static_cast<long long>(this->rows) * this->cols) {
            this->rows = newRows;
            this->cols = newCols;
            return;
        }
        release();
        this->rows = newRows;
        this->cols = newCols;
        if (count > 0) {
            this->data = kqNewArray<T>(static_cast<uint32_t>(count));
            if (!this->data) {
                this->rows = 0;
                this->cols = 0;
            }
        }
    }
    // A matrixDynamic keeps its own storage.
    void setData(T*) override {}

    // Reading refuses a negative shape or one larger than the data holds.
    void persist(archive& ar) override {
        int r = this->rows;
        int c = this->cols;
        ar.persist("rows", r);
        ar.persist("cols", c);
        if (ar.isReading()) {
            long long count = static_cast<long long>(r) * c;
            if (r < 0 || c < 0 || count > INT_MAX) {
                ar.setFailed("a matrix of impossible shape");
                r = c = 0;
            } else if (!ar.checkReadCount(count, static_cast<unsigned>(sizeof(T)))) {
                r = c = 0;
            }
            setRowColCount(r, c);
            r = this->rows;
            c = this->cols;
        }
        int previousWrap = 0;
        if (c != 1) previousWrap = ar.setArrayWrap(c);
        int count = r * c;
        if (count > 0) ar.persistArray("data", this->data, count);
        if (c != 1) ar.setArrayWrap(previousWrap);
    }

private:
    void release() {
        if (this->data) kqDeleteArray(this->data);
        this->data = nullptr;
    }
    void copyFrom(const matrixDynamic& other) {
        setRowColCount(other.rows, other.cols);
        long long count = static_cast<long long>(this->rows) * this->cols;
        for (long long i = 0; i < count; ++i) this->data[i] = other.data[i];
    }
};

}  // namespace Kiviq
