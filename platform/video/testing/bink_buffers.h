// Test support of the video kit: frame buffers in plain memory, each plane
// exactly as large as the kit's layout asks (so that a write past a plane is
// caught), registered with a handle. Header only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/video/bink.h"

namespace binktest {

struct Buffers {
    BINKFRAMEBUFFERS fb{};
    std::vector<std::vector<uint8_t>> planes;

    explicit Buffers(BINK* bink) {
        BinkGetFrameBuffersInfo(bink, &fb);
        for (int32_t i = 0; i < fb.TotalFrames; ++i) {
            BINKFRAMEPLANESET& set = fb.Frames[i];
            for (BINKPLANE* plane : {&set.YPlane, &set.APlane, &set.cRPlane, &set.cBPlane}) {
                if (!plane->Allocate) continue;
                const bool full = plane == &set.YPlane || plane == &set.APlane;
                const uint32_t w = full ? fb.YABufferWidth : fb.cRcBBufferWidth;
                const uint32_t h = full ? fb.YABufferHeight : fb.cRcBBufferHeight;
                planes.emplace_back(size_t{w} * h);
                plane->Buffer = planes.back().data();
                plane->BufferPitch = w;
            }
        }
        BinkRegisterFrameBuffers(bink, &fb);
    }
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;

    // The luma texel (x, y) of the current buffer, read through the tiles.
    uint8_t Luma(uint32_t x, uint32_t y) const {
        const auto* p = static_cast<const uint8_t*>(fb.Frames[fb.FrameNum].YPlane.Buffer);
        return p[(size_t{y / 4} * (fb.YABufferWidth / 8) + x / 8) * 32 + (y % 4) * 8 + x % 8];
    }
};

}  // namespace binktest
