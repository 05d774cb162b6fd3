// Empty bodies of the save module's per-frame steps, so that the input
// module links before the save module lands.
#include "engine/base/input/ino.h"

void INO_SavInitModule() {}   // not built yet
void INO_Save_Update() {}     // not built yet
void INO_SavReinit() {}       // not built yet
void INO_SavCloseModule() {}  // not built yet
