// Sorted key -> value arrays with binary search. Not locked.
#include <cstdlib>
#include <cstring>

#include "engine/base/math/bas.h"
#include "engine/base/mem.h"
#include "platform/os/os.h"

// One switch for every array. Cells appended while it is 0 are in arrival order, so the array must
// go through BAS_bsort before it is searched, deleted from or inserted into in sorted mode.
int32_t BAS_bsortmode = 1;

namespace {

// Index of the first cell whose key is not below key (num when none).
int32_t LowerBound(const BAS_tdst_barray_* array, uint32_t key) {
    // Cells before low are below key and cells from high on are not; the loop ends when the two
    // meet. With keys 10, 20, 30 and key 25, middle is 1, so low becomes 2; then middle is 2 and
    // high becomes 2, the insertion point.
    int32_t low = 0, high = array->num;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (array->base[middle].ul_Key < key)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// One more growth step of cells; false (and the array unchanged) when
// memory is out.
bool Grow(BAS_tdst_barray_* array) {
    // A growth step of 0 would never make room.
    const int32_t step = array->gran > 0 ? array->gran : 1;
    // Computed in 64 bits so that an oversized request is seen by the check below instead of
    // wrapping.
    const int64_t capacity = static_cast<int64_t>(array->size) + step;
    const int64_t bytes = capacity * static_cast<int64_t>(sizeof(BAS_tdst_Key_));
    if (capacity > INT32_MAX || bytes > UINT32_MAX) {
        OSFatal("BAS_binsert: a sorted array of %lld cells does not fit in memory",
                static_cast<long long>(capacity));
        return false;
    }
    void* cells = array->base != nullptr
                      ? _MEM_p_Realloc(array->base, static_cast<uint32_t>(bytes))
                      : _MEM_p_Alloc(static_cast<uint32_t>(bytes), "BAS_binsert");
    if (cells == nullptr) {
        OSFatal("BAS_binsert: out of memory for %lld cells", static_cast<long long>(capacity));
        return false;
    }
    // Stored only after the null check, so a failed reallocation does not overwrite the old
    // pointer.
    array->base = static_cast<BAS_tdst_Key_*>(cells);
    array->size = static_cast<int32_t>(capacity);
    return true;
}

}  // namespace

void BAS_binit(BAS_tdst_barray_* array, int32_t n) {
    array->num = 0;
    array->size = n;
    array->gran = n;
    array->base = nullptr;
    if (n > 0) {
        array->base = static_cast<BAS_tdst_Key_*>(
            _MEM_p_Alloc(static_cast<uint32_t>(n) * sizeof(BAS_tdst_Key_), "BAS_binit"));
        if (array->base == nullptr) {
            OSFatal("BAS_binit: out of memory for %d cells", n);
            array->size = 0;
        }
    }
}

void BAS_bfree(BAS_tdst_barray_* array) {
    if (array->base != nullptr) _MEM_Free(array->base);
    array->base = nullptr;
    array->size = 0;
    array->num = 0;
}

// With keys 10, 20, 30, a search for 25 or for 30 gives the cell of 20 as predecessor. It points
// into the storage, so a later insertion or deletion may make it stale.
uintptr_t BAS_bsearch(uint32_t key, const BAS_tdst_barray_* array, BAS_tdst_Key_** predecessor) {
    const int32_t position = array->num > 0 ? LowerBound(array, key) : 0;
    if (predecessor != nullptr)
        *predecessor = position > 0 ? &array->base[position - 1] : nullptr;
    if (position < array->num && array->base[position].ul_Key == key)
        return array->base[position].ul_Val;
    return BAS_Cul_NotFound;
}

void BAS_binsert(uint32_t key, uintptr_t value, BAS_tdst_barray_* array) {
    // Room is made before the key is looked up, so a full array grows even if only a value is
    // replaced. If growing fails, the pair is dropped.
    if (array->num >= array->size && !Grow(array)) return;
    if (!BAS_bsortmode) {
        array->base[array->num++] = BAS_tdst_Key_{key, value};
        return;
    }
    const int32_t position = LowerBound(array, key);
    if (position < array->num && array->base[position].ul_Key == key) {
        array->base[position].ul_Val = value;
        return;
    }
    std::memmove(&array->base[position + 1], &array->base[position],
                 static_cast<size_t>(array->num - position) * sizeof(BAS_tdst_Key_));
    array->base[position] = BAS_tdst_Key_{key, value};
    ++array->num;
}

void BAS_bdeletegetval(uint32_t key, BAS_tdst_barray_* array, uintptr_t* value) {
    *value = 0;
    if (array->num <= 0) return;
    const int32_t position = LowerBound(array, key);
    if (position >= array->num || array->base[position].ul_Key != key) return;
    *value = array->base[position].ul_Val;
    // The ranges overlap, hence memmove. Capacity does not shrink.
    std::memmove(&array->base[position], &array->base[position + 1],
                 static_cast<size_t>(array->num - position - 1) * sizeof(BAS_tdst_Key_));
    --array->num;
}

// Compared, not subtracted: 0xFFFFFFFF minus 1 taken as an int would be negative and put the
// larger key first.
int BAS_barray_callback(const void* a, const void* b) {
    const uint32_t ka = static_cast<const BAS_tdst_Key_*>(a)->ul_Key;
    const uint32_t kb = static_cast<const BAS_tdst_Key_*>(b)->ul_Key;
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Appending can leave duplicate keys, and they stay after the sort. Since qsort does not fix the
// order of equal keys, any of their values may be the one found.
void BAS_bsort(BAS_tdst_barray_* array) {
    if (array->num > 1)
        std::qsort(array->base, static_cast<size_t>(array->num), sizeof(BAS_tdst_Key_),
                   BAS_barray_callback);
}
