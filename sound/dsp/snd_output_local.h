// The sample layer's module state, shared by the hardware voices and the
// output stream.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os/os.h"

class NVoice;
class SilenceProvider;

namespace snd_output {

extern std::atomic<bool> g_bStereo;
extern std::atomic<uint32_t> g_ulFrameNum;
extern NVoice* g_stVoicesArray;  // 32 sample voices
extern SilenceProvider* g_pSilenceProvider;

}  // namespace snd_output

// Holds the interrupt lock for a scope: platform voices change under it,
// since their drop callbacks run in the audio interrupt.
class SND_InterruptLock {
public:
    SND_InterruptLock() : level_(OSDisableInterrupts()) {}
    ~SND_InterruptLock() { OSRestoreInterrupts(level_); }
    SND_InterruptLock(const SND_InterruptLock&) = delete;
    SND_InterruptLock& operator=(const SND_InterruptLock&) = delete;

private:
    BOOL level_;
};
