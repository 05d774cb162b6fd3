// State shared by the mixer's files. Everything here is touched under the
// global interrupt lock, except the host output, which the frame hands on.
#pragma once

#include <cstdint>

#include "platform/ax/ax.h"

namespace ax_local {

enum Bus : uint32_t {
    BUS_L, BUS_R, BUS_S,
    BUS_AL, BUS_AR, BUS_AS,
    BUS_BL, BUS_BR, BUS_BS,
    BUS_CL, BUS_CR, BUS_CS,
    BUS_COUNT
};
constexpr uint32_t RMT_COUNT = 4;

struct AuxSlot {
    AXAuxCallback callback;
    void* context;
    uint16_t returnVolume;
};

struct Mixer {
    bool init;
    uint32_t mode;
    uint16_t masterVolume;
    bool mono;  // the console's sound setting, read at AXInit
    AXUserCallback frameCallback;
    AuxSlot aux[3];
    AXVPB voices[AX_MAX_VOICES];
    int32_t bus[BUS_COUNT][AX_FRAME_SAMPLES];
    int32_t rmtBus[RMT_COUNT][AX_FRAME_SAMPLES];
    int16_t rmtRing[RMT_COUNT][AX_RMT_BUFFER_SAMPLES];
    uint32_t rmtWrite;  // samples written, all remotes alike
    uint32_t rmtRead;
    uint64_t frames;
    bool badAddressReported;
};
extern Mixer g_mixer;

// The bytes at a physical address (see AXHostPhysical).
inline const uint8_t* Bytes(uint32_t physical) {
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(physical));
}

// ax_mix.cpp: mixes one frame into out (interleaved stereo).
void MixFrame(int16_t out[AX_FRAME_SAMPLES * 2]);
void ResetVoice(AXVPB* voice, uint32_t index);

// ax_host.cpp: the frame, under the interrupt lock, and its output.
void HostStart();
void HostStop();

}  // namespace ax_local
