// The INO functions (ino.h): the lock rule, then the bridge. Main thread;
// INO_SetVibrationState also from the disc-error thread (the bridge's lock
// serialises the vibration commands).
#include "engine/base/input/ino.h"

#include "engine/base/input/ino_vorninput.h"

// Forwards pad queries and vibration commands to one bridge object, after testing the lock bits
// and whether the bridge exists. Button queries weigh the lock bits against the caller's mask,
// while the vector, weight and connection queries go quiet on any set bit. INO_InitModule creates
// the bridge, INO_Update drives it and INO_CloseModule deletes it; without it, queries answer
// false, zero or -1. The vibration functions share one flag, which they use under the bridge's
// update lock.
VornInput* g_pVornInput = nullptr;
uint32_t INO_gul_InputLogFlags = 0;
int32_t INO_gb_EnableVibration = 1;
INO_tdpfnv_PostPadMessage INO_gpfn_PostPadMessage = nullptr;

namespace {

// False when a lock bit outside the caller's mask silences it.
bool Allowed(unsigned long mask, int force) {
    // With lock bits 0x5 and mask 0x4, 0x5 & ~0x4 leaves 0x1, so the call is refused; mask 0x5
    // leaves 0 and passes.
    return force != 0 || (INO_gul_InputLogFlags & ~static_cast<uint32_t>(mask)) == 0;
}

bool Silenced() { return INO_gul_InputLogFlags != 0 || g_pVornInput == nullptr; }

// Holds the bridge's update lock (when there is a bridge) for its scope.
class BridgeGuard {
public:
    // The mutex is remembered so that the destructor unlocks the one locked here, even if
    // g_pVornInput has changed since.
    BridgeGuard() : m_lock(g_pVornInput != nullptr ? g_pVornInput->GetUpdateLock() : nullptr) {
        if (m_lock != nullptr) OSLockMutex(m_lock);
    }
    ~BridgeGuard() {
        if (m_lock != nullptr) OSUnlockMutex(m_lock);
    }
    BridgeGuard(const BridgeGuard&) = delete;
    BridgeGuard& operator=(const BridgeGuard&) = delete;

private:
    OSMutex* m_lock;
};

// The step through unsigned int prevents sign extension where long is 64 bits: pad -1 becomes
// 4294967295 there too.
unsigned long PadIndex(int pad) { return static_cast<unsigned long>(static_cast<unsigned int>(pad)); }

}  // namespace

bool INO_IsButtonDown(int pad, INO_tden_ButtonId_ id, unsigned long mask, int force) {
    if (!Allowed(mask, force) || g_pVornInput == nullptr) return false;
    return g_pVornInput->IsButtonPressed(PadIndex(pad), id);
}

bool INO_IsButtonJustDown(int pad, INO_tden_ButtonId_ id, unsigned long mask, int force) {
    if (!Allowed(mask, force) || g_pVornInput == nullptr) return false;
    return g_pVornInput->IsButtonJustPressed(PadIndex(pad), id);
}

bool INO_IsButtonJustUp(int pad, INO_tden_ButtonId_ id, unsigned long mask, int force) {
    if (!Allowed(mask, force) || g_pVornInput == nullptr) return false;
    return g_pVornInput->IsButtonJustReleased(PadIndex(pad), id);
}

bool INO_b_Pad_IsButtonJustDown(int pad, INO_tden_ButtonId_ id) {
    return g_pVornInput != nullptr && g_pVornInput->IsButtonJustPressed(PadIndex(pad), id);
}

void INO_GetPadVector(MATH_tdst_Vector_* out, int pad, int id) {
    if (Silenced()) {
        *out = {0.0f, 0.0f, 0.0f};
        return;
    }
    *out = g_pVornInput->GetPadVector(PadIndex(pad), static_cast<INO_tden_VectorId_>(id));
}

int INO_GetPadAccelerations(MATH_tdst_Vector_* out, int max, int pad) {
    // A negative max must stop here: cast to uint32_t, -1 would allow 4294967295 samples into out.
    if (Silenced() || max <= 0) return 0;
    return static_cast<int>(g_pVornInput->GetPadAccelerations(PadIndex(pad), out, static_cast<uint32_t>(max)));
}

int INO_GetPadFramesAway(int pad) {
    // Tested before the lock bits, so a missing bridge gives -1 even while input is locked.
    if (g_pVornInput == nullptr) return -1;
    return INO_gul_InputLogFlags != 0 ? 0 : g_pVornInput->GetPadFramesAway(PadIndex(pad));
}

void INO_GetPadWeights(float* out, int pad) {
    const float* weights = nullptr;
    if (!Silenced()) weights = g_pVornInput->GetWeights(PadIndex(pad));
    // A null from GetWeights also ends as four zeros, so out is filled on every path.
    for (int i = 0; i < 4; ++i) out[i] = weights != nullptr ? weights[i] : 0.0f;
}

bool INO_IsSomethingOnBalanceBoard(int pad) { return !Silenced() && g_pVornInput->IsWeight(PadIndex(pad)); }

bool INO_IsPadConnected(int pad) { return !Silenced() && g_pVornInput->IsPadConnected(PadIndex(pad)); }

bool INO_IsPadBatteryLow(int pad) { return !Silenced() && g_pVornInput->IsPadBatteryLow(PadIndex(pad)); }

void INO_UnlockInput(unsigned long bits) { INO_gul_InputLogFlags &= ~static_cast<uint32_t>(bits); }

void INO_SetPadPointerState(int on) {
    if (g_pVornInput != nullptr) g_pVornInput->SetPadPointerState(on != 0);
}

void INO_BalanceBoardExclusive(int) {}

void INO_PifSet(int pad, int duration) {
    BridgeGuard guard;
    // Tested with the guard held, so a switch-off on another thread can't fall between this test
    // and the command.
    if (INO_gb_EnableVibration == 0 || g_pVornInput == nullptr) return;
    g_pVornInput->SetPifVibration(PadIndex(pad), static_cast<unsigned long>(static_cast<unsigned int>(duration)));
}

int32_t INO_GetVibrationState() {
    BridgeGuard guard;
    return INO_gb_EnableVibration;
}

void INO_SetVibrationState(int on) {
    BridgeGuard guard;
    // Only a change from on to off sends the stops. The flag is cleared after them under the same
    // lock, so no INO_PifSet can restart a pad in between.
    if (INO_gb_EnableVibration != 0 && on == 0 && g_pVornInput != nullptr) {
        for (unsigned long pad = 0; pad <= static_cast<unsigned long>(INO_C_MaxPad); ++pad) {
            if (INO_gb_EnableVibration != 0) g_pVornInput->SetPafVibration(pad, 0, 0);
            if (INO_gb_EnableVibration != 0) g_pVornInput->SetPifVibration(pad, 0);
        }
    }
    INO_gb_EnableVibration = on;
}

void INO_InitModule() {
    g_pVornInput = new VornInput();
    g_pVornInput->Init();
    INO_SavInitModule();
}

void INO_Update() {
    if (g_pVornInput != nullptr) g_pVornInput->Update();
    INO_Save_Update();
}

void INO_Reinit() {
    if (g_pVornInput != nullptr) g_pVornInput->ReInit();
    INO_SavReinit();
}

void INO_CloseModule() {
    // Nulling the pointer makes later queries give their empty answers and a second close skip the
    // bridge.
    if (g_pVornInput != nullptr) {
        g_pVornInput->UnInit();
        delete g_pVornInput;
        g_pVornInput = nullptr;
    }
    INO_SavCloseModule();
}
