// Reading and linking a relocatable module from the disc, with its header
// report, for the program's start-up. Boot (main) thread. The module and its
// file stay in memory until UnloadModule.
#pragma once

#include "platform/module/module.h"

// Reads the whole file (the host's statically registered modules are taken
// without a read), links it, reports its header and runs its prolog. Null,
// with a line saying why, when the file cannot be opened or read or the
// module cannot be linked.
[[nodiscard]] OSModuleHeader* LoadModule(const char* path);
// Runs the epilog, unlinks and frees what LoadModule kept; null accepted.
void UnloadModule(OSModuleHeader* module);
