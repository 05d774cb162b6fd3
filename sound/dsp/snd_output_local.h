// The sample layer's module state, shared by the hardware voices and the
// output stream.
#pragma once

#include <atomic>
#include <cstdint>

class NVoice;
class SilenceProvider;

namespace snd_output {

extern std::atomic<bool> g_bStereo;
extern std::atomic<uint32_t> g_ulFrameNum;
extern NVoice* g_stVoicesArray;  // 32 sample voices
extern SilenceProvider* g_pSilenceProvider;

}  // namespace snd_output
