// The contract between the program and the game-logic module. The module
// fills the five AI2C pointers from its start routine when it is linked;
// the program only calls them. In the other direction the module reaches
// the runtime's operations and globals (ai_runtime.h) by name: the program
// executables are linked with their symbols exported (ENABLE_EXPORTS), and
// every name the module may use is declared extern "C++" here or in
// ai_runtime.h and never renamed. Main thread only.
#pragma once

#include <cstdint>

#include "script/ai_types.h"

namespace AI2C {
using tdpfni_IsLoaded = int (*)();
using tdpfnp_GetFCTPointerFromKey = AI_tdpfni_CompiledBody (*)(uint32_t key);
using tdpfnv_Initialize = void (*)();
using tdpfnp_GetVFuncDispForModel = void* (*)(uint32_t modelKey);
using tdpfnv_Shutdown = void (*)();

extern tdpfni_IsLoaded pfn_IsLoaded;
extern tdpfnp_GetFCTPointerFromKey pfn_GetFCTPointerFromKey;
extern tdpfnv_Initialize pfn_Initialize;
extern tdpfnp_GetVFuncDispForModel pfn_GetVFuncDispForModel;
extern tdpfnv_Shutdown pfn_Shutdown;
}  // namespace AI2C

// 1 in the program's data; the start-up report prints it. Only the game
// logic may change it.
extern int32_t g_bAI2CActive;

// True when the module filled all five pointers.
bool AI2C_b_ContractComplete();
// Clears the five pointers (the module is unlinked; tests link again).
void AI2C_ClearContract();

// Why linking the module failed.
enum class AI2C_eLinkResult : int32_t {
    Ok = 0,
    NoFile,          // the module file is not on the disc and no module is registered
    ReadFailed,      // the file could not be read whole
    LinkFailed,      // the platform's module linker refused it
    IncompleteContract,  // linked, but its start routine left a contract pointer null
    NotLoaded,           // the program's module loader could not read or link it
};

struct OSModuleHeader;
// The program's module loader (its LoadModule, which reports the module's
// header, and the matching unload). Without one LoadAI2C reads and links the
// module itself, as the script tests do.
struct AI2C_tdst_ModuleLoader {
    OSModuleHeader* (*pfn_Load)(const char* path);
    void (*pfn_Unload)(OSModuleHeader* module);
};
extern AI2C_tdst_ModuleLoader AI2C_g_ModuleLoader;
const char* AI2C_LinkResultText(AI2C_eLinkResult result);

// The module file on the disc.
inline constexpr const char* AI2C_C_ModulePath = "/AI2C_g.rel";

// Reads the module from the disc (or takes the statically registered one),
// links it and runs its start routine, then checks the five pointers. On any
// failure the pointers are cleared and one line naming the file is
// reported; the caller must stop starting. Prints "AI2C was loaded
// correctly" on success.
[[nodiscard]] AI2C_eLinkResult LoadAI2C(const char* path = AI2C_C_ModulePath);
// Runs the module's end routine and unlinks it; clears the pointers.
void UnloadAI2C();
