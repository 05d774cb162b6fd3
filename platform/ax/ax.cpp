// Not built yet: audio output on the host. The calls keep their values.
#include "platform/ax/ax.h"

#include <atomic>

namespace {
std::atomic<bool> g_dma{false};
std::atomic<uint16_t> g_master{0x8000};
std::atomic<AIDCallback> g_dmaCallback{nullptr};
std::atomic<AXUserCallback> g_frameCallback{nullptr};
}  // namespace

void AIInit(uint8_t*) {}
void AIStartDMA() { g_dma = true; }
void AIStopDMA() { g_dma = false; }
AIDCallback AIRegisterDMACallback(AIDCallback callback) { return g_dmaCallback.exchange(callback); }
void AXSetMasterVolume(uint16_t volume) { g_master = volume; }
uint16_t AXGetMasterVolume() { return g_master; }
// Not built yet.
void AXRegisterAuxACallback(AXAuxCallback, void*) {}
// Not built yet.
void AXRegisterAuxBCallback(AXAuxCallback, void*) {}
// Not built yet.
void AXRegisterAuxCCallback(AXAuxCallback, void*) {}
AXUserCallback AXRegisterCallback(AXUserCallback callback) { return g_frameCallback.exchange(callback); }
// Not built yet.
void AXSetAuxAReturnVolume(uint16_t) {}
// Not built yet.
void AXSetAuxBReturnVolume(uint16_t) {}
// Not built yet.
void AXSetAuxCReturnVolume(uint16_t) {}
bool AIHostIsDMARunning() { return g_dma; }
