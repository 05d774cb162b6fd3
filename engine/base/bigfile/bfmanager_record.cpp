// The address -> key half of the loaded-file record: a sorted array keyed
// by the whole pointer-sized address, grown by its granularity. Callers hold
// critical section 2.
#include <cstring>

#include "engine/base/bigfile/big_local.h"
#include "engine/base/mem.h"

namespace {

// Index of the first cell whose address is not below `address`.
int32_t LowerBound(const BIG_tdst_AddressArray_* array, uintptr_t address) {
    // Cells before lo are below the address, and cells from hi on are not. With addresses 10, 20,
    // 30, a search for 20 returns 1 and one for 25 returns 2, the place to insert it; 40 returns
    // 3, which is num, so callers check the index before reading the cell.
    int32_t lo = 0;
    int32_t hi = array->num;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (array->base[mid].ul_Address < address) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

}  // namespace

void BIG_AddressArrayInit(BIG_tdst_AddressArray_* array, int32_t granularity) {
    array->num = 0;
    array->gran = granularity > 0 ? granularity : 1;
    array->size = 0;
    array->base = static_cast<BIG_tdst_AddressKey_*>(
        _MEM_p_Alloc(static_cast<uint32_t>(array->gran * sizeof(BIG_tdst_AddressKey_)),
                     "BFManager::AddressToKey"));
    // If the allocation failed, size stays 0 and the next insert tries to grow the array.
    if (array->base != nullptr) array->size = array->gran;
}

// gran is kept, so an insert after this grows by the same step.
void BIG_AddressArrayFree(BIG_tdst_AddressArray_* array) {
    _MEM_Free(array->base);
    array->base = nullptr;
    array->num = 0;
    array->size = 0;
}

// The cell lies inside the array, so the pointer holds only until the next insert, delete or free.
const BIG_tdst_AddressKey_* BIG_AddressArraySearch(const BIG_tdst_AddressArray_* array, uintptr_t address) {
    const int32_t at = LowerBound(array, address);
    return at < array->num && array->base[at].ul_Address == address ? &array->base[at] : nullptr;
}

bool BIG_AddressArrayInsert(BIG_tdst_AddressArray_* array, uintptr_t address, uint32_t key, uint32_t kind) {
    const int32_t at = LowerBound(array, address);
    // A known address is overwritten in place, so each address has one cell.
    if (at < array->num && array->base[at].ul_Address == address) {
        array->base[at].ul_Key = key;
        array->base[at].ul_Kind = kind;
        return true;
    }
    if (array->num == array->size) {
        const int32_t grown = array->size + (array->gran > 0 ? array->gran : 1);
        void* fresh = _MEM_p_Realloc(array->base, static_cast<uint32_t>(grown * sizeof(BIG_tdst_AddressKey_)));
        // base and size change only after success, so a failed growth leaves the array as it was.
        if (fresh == nullptr) return false;
        array->base = static_cast<BIG_tdst_AddressKey_*>(fresh);
        array->size = grown;
    }
    // With 3 cells and at = 1, two cells move up by one. The ranges overlap, hence memmove.
    std::memmove(array->base + at + 1, array->base + at,
                 static_cast<size_t>(array->num - at) * sizeof(BIG_tdst_AddressKey_));
    array->base[at] = BIG_tdst_AddressKey_{address, key, kind};
    ++array->num;
    return true;
}

uint32_t BIG_AddressArrayDelete(BIG_tdst_AddressArray_* array, uintptr_t address) {
    const int32_t at = LowerBound(array, address);
    if (at >= array->num || array->base[at].ul_Address != address) return 0;
    // Read first, because the move below overwrites this cell.
    const uint32_t key = array->base[at].ul_Key;
    std::memmove(array->base + at, array->base + at + 1,
                 static_cast<size_t>(array->num - at - 1) * sizeof(BIG_tdst_AddressKey_));
    --array->num;
    return key;
}
