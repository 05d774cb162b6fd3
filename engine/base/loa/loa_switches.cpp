// The loader's switches: the byte swapper (set at start-up), the speed-mode
// switch and the bigfile read mode that together make data "binary".
#include "engine/base/loa/loa_read.h"

int32_t LOA_gb_SwapperActive = 0;
int32_t LOA_gb_SpeedMode = 1;
int32_t BIG_gi_ReadMode = BIG_C_ReadModeDirect;

void LOA_SetIsSwapperActive(int32_t active) { LOA_gb_SwapperActive = active; }

int32_t LOA_IsSwapperActive() { return LOA_gb_SwapperActive; }

bool LOA_IsBinaryData() { return LOA_gb_SpeedMode != 0 && BIG_gi_ReadMode == BIG_C_ReadModeBinary; }
