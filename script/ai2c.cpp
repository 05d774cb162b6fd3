// The contract's five pointers and the linking of the game-logic module.
// The module file is read from the disc only; its start routine fills the
// pointers, which are checked before anything may call them. Main thread,
// at start-up (and again in tests).
#include "script/ai2c.h"

#include "engine/base/mem.h"
#include "platform/dvd/dvd.h"
#include "platform/module/module.h"
#include "platform/os/os.h"

namespace AI2C {
// Links one game-logic module at a time and guards the pointers through which the program calls
// it. LoadAI2C first drops any earlier module and clears the pointers, then takes the module from
// the registered loader or reads and links it here. The pointers are checked only after that, and
// a failed load leaves them all null. Two handles record who owns the module: s_pLoaded for one
// from the loader, s_module with s_pModuleImage for one linked here. UnloadAI2C looks at both, so
// it fits either route.
tdpfni_IsLoaded pfn_IsLoaded = nullptr;
tdpfnp_GetFCTPointerFromKey pfn_GetFCTPointerFromKey = nullptr;
tdpfnv_Initialize pfn_Initialize = nullptr;
tdpfnp_GetVFuncDispForModel pfn_GetVFuncDispForModel = nullptr;
tdpfnv_Shutdown pfn_Shutdown = nullptr;
}  // namespace AI2C

int32_t g_bAI2CActive = 1;

// The linked module and its file, kept for the module's lifetime.
static OSModuleHeader s_module;
static void* s_pModuleImage = nullptr;
// The module the program's loader linked, when it has one.
static OSModuleHeader* s_pLoaded = nullptr;
// A null pfn_Load selects the built-in reading and linking. pfn_Unload is tested on its own, so a
// loader may leave it null.
AI2C_tdst_ModuleLoader AI2C_g_ModuleLoader = {nullptr, nullptr};
static constexpr uint32_t kModuleAlign = 32;

bool AI2C_b_ContractComplete() {
    return AI2C::pfn_IsLoaded != nullptr && AI2C::pfn_GetFCTPointerFromKey != nullptr &&
           AI2C::pfn_Initialize != nullptr && AI2C::pfn_GetVFuncDispForModel != nullptr &&
           AI2C::pfn_Shutdown != nullptr;
}

void AI2C_ClearContract() {
    AI2C::pfn_IsLoaded = nullptr;
    AI2C::pfn_GetFCTPointerFromKey = nullptr;
    AI2C::pfn_Initialize = nullptr;
    AI2C::pfn_GetVFuncDispForModel = nullptr;
    AI2C::pfn_Shutdown = nullptr;
}

const char* AI2C_LinkResultText(AI2C_eLinkResult result) {
    switch (result) {
        case AI2C_eLinkResult::Ok: return "linked";
        case AI2C_eLinkResult::NoFile: return "the module file is not on the disc";
        case AI2C_eLinkResult::ReadFailed: return "the module file could not be read";
        case AI2C_eLinkResult::LinkFailed: return "the module could not be linked";
        case AI2C_eLinkResult::IncompleteContract: return "the module left a contract pointer empty";
        case AI2C_eLinkResult::NotLoaded: return "the module could not be read or linked";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "unknown";
}

static void AI2C_FreeImage() {
    _MEM_Free(s_pModuleImage);
    s_pModuleImage = nullptr;
}

// Reads the whole file into a 32-aligned block of its length rounded up to 32.
static AI2C_eLinkResult AI2C_ReadImage(const char* path, uint32_t* length) {
    DVDFileInfo file;
    if (DVDOpen(path, &file) == 0) return AI2C_eLinkResult::NoFile;
    *length = DVDGetLength(&file);
    // Disc reads go in whole 32-byte units: a length of 100 gives (100 + 31) & ~31 = 128, and 96
    // stays 96.
    const uint32_t rounded = (*length + kModuleAlign - 1) & ~(kModuleAlign - 1);
    // An empty file rounds to 0, so one unit of 32 bytes is requested instead of a zero-sized
    // block.
    s_pModuleImage = _MEM_p_AllocAlign(rounded != 0 ? rounded : kModuleAlign, kModuleAlign, "Main::LoadModule");
    AI2C_eLinkResult result = AI2C_eLinkResult::Ok;
    // The read asks for the rounded size but only the file's true length must arrive. The
    // comparison is signed, so a negative error result also counts as too short.
    if (s_pModuleImage == nullptr ||
        DVDReadPrio(&file, s_pModuleImage, static_cast<int32_t>(rounded), 0, 2) < static_cast<int32_t>(*length)) {
        result = AI2C_eLinkResult::ReadFailed;
        AI2C_FreeImage();
    }
    DVDClose(&file);
    return result;
}

static AI2C_eLinkResult AI2C_LoadModule(const char* path) {
    OSHostDetail("Load module %s\n", path);
    uint32_t length = 0;
    // A statically registered module has no file image, so it is set up with a null image and
    // length 0, and s_pModuleImage stays null.
    if (OSHostIsStaticModule(path) != 0) {
        OSHostModuleInit(&s_module, path, nullptr, 0);
    } else {
        const AI2C_eLinkResult read = AI2C_ReadImage(path, &length);
        if (read != AI2C_eLinkResult::Ok) return read;
        OSHostModuleInit(&s_module, path, s_pModuleImage, length);
    }
    if (OSLinkFixed(&s_module, nullptr) == 0) {
        OSReport("LoadModule: problem linking Reloc module...\n");
        OSReport("LoadModule: %s\n", OSHostModuleError());
        AI2C_FreeImage();
        return AI2C_eLinkResult::LinkFailed;
    }
    OSHostDetail("id                %d\n", static_cast<int>(s_module.id));
    OSHostDetail("version           %d\n", static_cast<int>(s_module.version));
    OSHostDetail("bssSize           %d\n", static_cast<int>(s_module.bssSize));
    // The start routine fills the contract pointers, so it must run after linking and before
    // LoadAI2C checks them.
    OSHostCallModule(s_module.prolog);
    return AI2C_eLinkResult::Ok;
}

AI2C_eLinkResult LoadAI2C(const char* path) {
    // An earlier module has to go first, because s_module and s_pModuleImage are about to be
    // reused.
    if (s_module.hostLinked != 0 || s_pLoaded != nullptr) UnloadAI2C();
    // Clearing before the load ensures that the check below sees only what this module filled in.
    AI2C_ClearContract();
    AI2C_eLinkResult result = AI2C_eLinkResult::Ok;
    if (AI2C_g_ModuleLoader.pfn_Load != nullptr) {
        s_pLoaded = AI2C_g_ModuleLoader.pfn_Load(path);
        if (s_pLoaded == nullptr) result = AI2C_eLinkResult::NotLoaded;
    } else {
        result = AI2C_LoadModule(path);
    }
    if (result == AI2C_eLinkResult::Ok && !AI2C_b_ContractComplete()) {
        result = AI2C_eLinkResult::IncompleteContract;
        if (s_pLoaded != nullptr) {
            if (AI2C_g_ModuleLoader.pfn_Unload != nullptr) AI2C_g_ModuleLoader.pfn_Unload(s_pLoaded);
            s_pLoaded = nullptr;
        } else {
            OSUnlink(&s_module);
            AI2C_FreeImage();
        }
    }
    if (result != AI2C_eLinkResult::Ok) {
        AI2C_ClearContract();
        OSReport("AI2C: %s: %s; start-up cannot go on\n", path, AI2C_LinkResultText(result));
        return result;
    }
    OSHostDetail("AI2C was loaded correctly\n");
    return result;
}

void UnloadAI2C() {
    if (s_pLoaded != nullptr) {
        if (AI2C_g_ModuleLoader.pfn_Unload != nullptr) AI2C_g_ModuleLoader.pfn_Unload(s_pLoaded);
        s_pLoaded = nullptr;
    }
    if (s_module.hostLinked != 0) {
        // The end routine is part of the module, so it runs before the unlink, and the image is
        // freed only after both.
        if (s_module.epilog != nullptr) OSHostCallModule(s_module.epilog);
        OSUnlink(&s_module);
    }
    AI2C_FreeImage();
    AI2C_ClearContract();
}
