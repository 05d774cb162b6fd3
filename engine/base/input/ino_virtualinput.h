// The input bridge's virtual input: containers for mapping physical controls
// onto virtual ones. The bridge builds it empty and destroys it; nothing in
// the program fills or reads it yet. Main thread.
#pragma once

#include <cstdint>

#include "foundation/container/sac_rbtree.h"
#include "foundation/container/sac_vector.h"

// N 32-bit words of flags, zero at construction.
template <int N>
struct DcBitfield {
    uint32_t words[N] = {};
};

class VirtualInput {
public:
    struct FourAxis {
        float axis[4] = {};
    };

    VirtualInput();
    ~VirtualInput();
    VirtualInput(const VirtualInput&) = delete;
    VirtualInput& operator=(const VirtualInput&) = delete;

private:
    Vorn::SacVector<Vorn::SacVector<Vorn::SacVector<int32_t>>> m_levels;
    Vorn::SacVector<int32_t> m_integers;
    Vorn::SacVector<float> m_floats;
    Vorn::SacMap<int32_t, int32_t> m_integerMap;
    Vorn::SacMap<int32_t, FourAxis> m_axisMap;
    DcBitfield<2> m_flags[4];
};
