// Shared by the module linker's files only.
#pragma once

#include "platform/module/module.h"

// module_fault.cpp: a loaded module's memory is watched for faults from its
// link to its unlink.
void module_WatchFaults(const OSModuleHeader* module);
void module_ForgetFaults(const OSModuleHeader* module);
