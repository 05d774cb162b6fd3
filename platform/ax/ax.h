// The console's audio interface and mixer calls the program makes around
// reset, power and disc errors. Not built yet: the host has no audio output;
// each call only keeps what a test can read back.
#pragma once

#include <cstdint>

using AIDCallback = void (*)();
using AXAuxCallback = void (*)(void* data, void* context);
using AXUserCallback = void (*)();

void AIInit(uint8_t* stack);
void AIStartDMA();
void AIStopDMA();
AIDCallback AIRegisterDMACallback(AIDCallback callback);
void AXSetMasterVolume(uint16_t volume);
uint16_t AXGetMasterVolume();
void AXRegisterAuxACallback(AXAuxCallback callback, void* context);
void AXRegisterAuxBCallback(AXAuxCallback callback, void* context);
void AXRegisterAuxCCallback(AXAuxCallback callback, void* context);
AXUserCallback AXRegisterCallback(AXUserCallback callback);
void AXSetAuxAReturnVolume(uint16_t volume);
void AXSetAuxBReturnVolume(uint16_t volume);
void AXSetAuxCReturnVolume(uint16_t volume);
// Host: whether the output runs (AIStartDMA / AIStopDMA).
bool AIHostIsDMARunning();
