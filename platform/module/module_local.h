// Shared by the module linker's files only.
#pragma once

#include <cstdint>

#include "platform/module/module.h"

// module_fault.cpp: a loaded module's memory is watched for faults from its
// link to its unlink.
void module_WatchFaults(const OSModuleHeader* module);
void module_ForgetFaults(const OSModuleHeader* module);
// The instruction a signal interrupted, from the handler's context.
uintptr_t module_InstructionAt(void* context);
// The name of the linked module whose memory holds the address, and the
// address's offset in it; null when no module's does. Safe in a handler.
const char* module_NameAt(uintptr_t address, uintptr_t* offset);
