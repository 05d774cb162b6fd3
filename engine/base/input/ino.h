// The engine's input module (INO): what the engine and the game scripts ask
// of the pads once a frame, and the vibration commands. Behind it stands one
// input bridge (VornInput, ino_vorninput.h) over the foundation gamepads.
// Main thread; the disc-error thread also updates the pads and switches
// vibration, and the bridge serialises those calls with the main thread's.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;
class VornInput;

// Engine button identifiers. 0-15 and 55 go through the bridge's mapping,
// 56-119 are the acceleration hook's extra buttons, 120-129 its slash
// detectors; any other value reads gamepad button 0.
enum INO_tden_ButtonId_ : int32_t {
    INO_C_Button1 = 0,
    INO_C_Button2 = 1,
    INO_C_Button3 = 2,
    INO_C_Button4 = 3,
    INO_C_ShoulderLeft1 = 4,
    INO_C_ShoulderRight1 = 5,
    INO_C_ShoulderLeft2 = 6,
    INO_C_ShoulderRight2 = 7,
    INO_C_Select = 8,
    INO_C_Start = 9,
    INO_C_RightStickButton = 10,
    INO_C_LeftStickButton = 11,
    INO_C_PadUp = 12,
    INO_C_PadRight = 13,
    INO_C_PadDown = 14,
    INO_C_PadLeft = 15,
    INO_C_Home = 55,
    INO_C_ExtraFirst = 56,
    INO_C_SlashFirst = 120,
    INO_C_SlashLast = 129,
};

// Pad vectors; every answer is three floats.
enum INO_tden_VectorId_ : int32_t {
    INO_C_VecStick0 = 0,        // (x, y, 0)
    INO_C_VecStick1 = 1,
    INO_C_VecAccel = 2,         // the remote's acceleration, g
    INO_C_VecAccelExt = 3,      // the extension's
    INO_C_VecPointer01 = 4,     // ((x + 1) / 2, (y + 1) / 2, distance)
    INO_C_VecGravity = 5,
    INO_C_VecGravityExt = 6,
    INO_C_VecJerk = 7,
    INO_C_VecJerkExt = 8,
    INO_C_VecPointerRaw = 9,    // (x, y, average weight)
    INO_C_VecLast = 9,          // above: the zero vector
};

// Pads the callers may name (the script functions refuse higher numbers).
constexpr int32_t INO_C_MaxPad = 7;

// The bridge; null outside INO_InitModule .. INO_CloseModule.
extern VornInput* g_pVornInput;
// Lock mask: a set bit silences the pad queries of every caller whose own
// mask lacks it. Only INO_UnlockInput touches it.
extern uint32_t INO_gul_InputLogFlags;
// 1 while vibration is allowed.
extern int32_t INO_gb_EnableVibration;

// ---------------------------------------------------------------------------
// Queries. Buttons: with force 0 and a lock bit outside mask, false. The
// others answer nothing while any lock bit is set. A pad the bridge does not
// hold answers false or zero.
// ---------------------------------------------------------------------------

bool INO_IsButtonDown(int pad, INO_tden_ButtonId_ id, unsigned long mask, int force);
bool INO_IsButtonJustDown(int pad, INO_tden_ButtonId_ id, unsigned long mask, int force);
bool INO_IsButtonJustUp(int pad, INO_tden_ButtonId_ id, unsigned long mask, int force);
// Without the lock rule (start-up screens).
bool INO_b_Pad_IsButtonJustDown(int pad, INO_tden_ButtonId_ id);

// Always writes all three components (zero when there is nothing to read).
void INO_GetPadVector(MATH_tdst_Vector_* out, int pad, int id);
// The remote's acceleration in each sample it read this frame, oldest first,
// at most max; how many were written (0 while any lock bit is set).
int INO_GetPadAccelerations(MATH_tdst_Vector_* out, int max, int pad);
// The frames of this frame's read in which the pad's remote was away, whose
// statuses hold no sample (0 while any lock bit is set); -1 for a pad no
// remote has come to yet.
int INO_GetPadFramesAway(int pad);
// Writes four floats.
void INO_GetPadWeights(float* out, int pad);
bool INO_IsSomethingOnBalanceBoard(int pad);
bool INO_IsPadConnected(int pad);
bool INO_IsPadBatteryLow(int pad);

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void INO_UnlockInput(unsigned long bits);
void INO_SetPadPointerState(int on);
void INO_BalanceBoardExclusive(int);
// Full strength for duration ms (0 stops); nothing while vibration is off.
void INO_PifSet(int pad, int duration);
int32_t INO_GetVibrationState();
// Switching off first stops both vibrations of pads 0-7.
void INO_SetVibrationState(int on);

// ---------------------------------------------------------------------------
// Module: start, once a frame (before the scripts), world re-initialisation,
// close. Each also runs the save module's matching step.
// ---------------------------------------------------------------------------

void INO_InitModule();
void INO_Update();
void INO_Reinit();
void INO_CloseModule();

// ---------------------------------------------------------------------------
// The script runtime's side, filled by it at its start (the engine does not
// link the scripts): how a pad message reaches a registered object.
// ---------------------------------------------------------------------------

// The bridge's pad message; the receiver's script message gets these fields
// and zero everywhere else.
struct INO_tdst_PadMessage {
    float f_Class;   // 3 remote, 4 extension with accelerometer, 5, 6 other, 0 none
    float f_B;       // -1
    int32_t i_Pad;   // the pad number
    int32_t i_B;     // 1
    int32_t i_Id;    // INO_C_MsgConnected ...
};
constexpr int32_t INO_C_MsgConnected = 1;
constexpr int32_t INO_C_MsgDisconnected = 2;
constexpr int32_t INO_C_MsgCapabilities = 3;

using INO_tdpfnv_PostPadMessage = void (*)(OBJ_tdst_GameObject_* receiver, const INO_tdst_PadMessage* message);
// Null: messages are dropped.
extern INO_tdpfnv_PostPadMessage INO_gpfn_PostPadMessage;

// ---------------------------------------------------------------------------
// The save module's steps (engine/base/save).
// ---------------------------------------------------------------------------

void INO_SavInitModule();
void INO_Save_Update();
void INO_SavReinit();
void INO_SavCloseModule();
