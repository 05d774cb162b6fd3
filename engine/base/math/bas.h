// Sorted key -> value arrays with binary search (the bigfile's key buckets,
// the key <-> address record, action transitions) and the table-driven
// CRC-32. The arrays do not lock: users hold their critical section, and
// bulk loading (appending mode, BAS_bsort, sorted mode again) must not
// interleave with sorted insertions from another thread.
#pragma once

#include <cstdint>

// The value word often holds an address, so it is pointer-sized.
struct BAS_tdst_Key_ {
    uint32_t ul_Key;
    uintptr_t ul_Val;
};

struct BAS_tdst_barray_ {
    BAS_tdst_Key_* base;
    int32_t num;   // cells in use
    int32_t size;  // capacity
    int32_t gran;  // growth step
};

constexpr uintptr_t BAS_Cul_NotFound = 0xFFFFFFFFu;

// 1: sorted insertion (initially); 0: plain appending before BAS_bsort.
extern int32_t BAS_bsortmode;

// Count 0, capacity and growth step n; storage for n cells when n > 0.
void BAS_binit(BAS_tdst_barray_* array, int32_t n);
// Frees the storage; the growth step stays.
void BAS_bfree(BAS_tdst_barray_* array);
// The value stored with key, or BAS_Cul_NotFound. predecessor, when given,
// receives the cell just before the key's position (found or insertion
// point), or null when that position is the first.
uintptr_t BAS_bsearch(uint32_t key, const BAS_tdst_barray_* array,
                      BAS_tdst_Key_** predecessor = nullptr);
// Sorted mode: an existing key takes the new value, else the pair goes to
// its sorted place. Appending mode: the pair goes at the end. Grows by the
// growth step (at least one cell) when full.
void BAS_binsert(uint32_t key, uintptr_t value, BAS_tdst_barray_* array);
// Removes the key; *value gets its value (0 when the key is absent).
void BAS_bdeletegetval(uint32_t key, BAS_tdst_barray_* array, uintptr_t* value);
// Sorts the cells by unsigned key.
void BAS_bsort(BAS_tdst_barray_* array);
int BAS_barray_callback(const void* a, const void* b);

// CRC-32 with the IEEE 802.3 polynomial, reflected, initial value
// 0xFFFFFFFF and no final inversion: "123456789" gives 0x340BC6D9.
class BAS_CRC32 {
public:
    constexpr BAS_CRC32() { Init_CRC32_Table(); }
    constexpr void Init_CRC32_Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t v = Reflect(i, 8) << 24;
            for (int bit = 0; bit < 8; ++bit) v = (v << 1) ^ ((v & 0x80000000u) ? 0x04C11DB7u : 0u);
            m_table[i] = Reflect(v, 32);
        }
    }
    // The low n bits of value in reverse order (n <= 0: value unchanged; n
    // above 32 counts as 32).
    static constexpr uint32_t Reflect(uint32_t value, int32_t n) {
        if (n <= 0) return value;
        if (n > 32) n = 32;
        uint32_t r = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (value & 1u) r |= 1u << (n - 1 - i);
            value >>= 1;
        }
        return r;
    }
    uint32_t Get_CRC(const void* data, uint32_t length) const;
    constexpr uint32_t Entry(uint32_t i) const { return m_table[i & 0xFF]; }

private:
    uint32_t m_table[256] = {};
};

// Built at compile time, so any code, even a static initialiser, may use it.
extern const BAS_CRC32 BAS_g_CRC32;
