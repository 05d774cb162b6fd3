// OSLink over dlopen: the module's bytes go to an anonymous in-memory file
// that the host loader maps, so nothing outside the disc folder is ever
// loaded and no file is written. Main thread only.
#include <dlfcn.h>
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/module/module.h"
#include "platform/module/module_local.h"

namespace {

// Gives a module header callable entry points, taken either from a table of routines built into
// the program or from an image loaded at run time. OSHostModuleInit prepares the header, then
// OSLink tries the table by name and turns to LinkImage only when nothing matches. A null
// hostHandle marks the table case, so OSUnlink knows whether there is an image to close. Neither
// linking nor unlinking calls the prolog or epilog; that is left to the caller. Failed links and
// unlinks leave their reason in one shared text, which a success empties.
constexpr BOOL kTrue = 1;
constexpr BOOL kFalse = 0;

// A slot is free while prolog is null.
struct StaticModule {
    char name[OS_MODULE_HOST_NAME_SIZE];
    OSModuleEntry prolog;
    OSModuleEntry epilog;
};

constexpr int kStaticCount = 8;
StaticModule g_static[kStaticCount];
char g_error[256] = "";
// Not lowered on unlink, so a module linked again gets a new id; the first is 1.
uint32_t g_linkCount = 0;

void SetError(const char* format, const char* a, const char* b = "") {
    std::snprintf(g_error, sizeof(g_error), format, a, b);
}

// Folds ASCII letters only, whatever the locale: "/A.rel" equals "/a.REL". The zero test follows
// the mismatch test, so it means both names ended together.
bool SameName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a;
        char y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// Without the prolog test, an empty name would match a free slot.
const StaticModule* FindStatic(const char* name) {
    for (const StaticModule& entry : g_static) {
        if (entry.prolog != nullptr && SameName(entry.name, name)) return &entry;
    }
    return nullptr;
}

// Gives null for a missing symbol; LinkImage insists on _prolog alone.
OSModuleEntry Entry(void* handle, const char* symbol) {
    void* address = dlsym(handle, symbol);
    OSModuleEntry entry = nullptr;
    static_assert(sizeof(entry) == sizeof(address));
    std::memcpy(&entry, &address, sizeof(entry));
    return entry;
}

BOOL LinkImage(OSModuleHeader* module) {
    // The host loader trusts the file's structures; a damaged one would
    // fault inside it, so the file is checked first.
    if (const char* why = OSHostCheckModuleImage(module->hostImage, module->hostImageSize)) {
        SetError("%s: not a usable module: %s", module->hostName, why);
        return kFalse;
    }
    const int fd = memfd_create("module", MFD_CLOEXEC);
    if (fd < 0) {
        SetError("%s: no in-memory file for the module", module->hostName);
        return kFalse;
    }
    const char* bytes = static_cast<const char*>(module->hostImage);
    // A write may take only part: if 4096 of 10000 bytes go first, the next asks for 5904. Zero
    // counts as failure, or the loop could spin forever.
    for (uint32_t done = 0; done < module->hostImageSize;) {
        const ssize_t n = write(fd, bytes + done, module->hostImageSize - done);
        if (n <= 0) {
            close(fd);
            SetError("%s: the module could not be staged", module->hostName);
            return kFalse;
        }
        done += static_cast<uint32_t>(n);
    }
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    // RTLD_NOW makes an unresolved function fail the link here, not at its first call. RTLD_LOCAL
    // keeps one module's symbols from satisfying another's.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    // The mapping outlives the descriptor.
    close(fd);
    if (handle == nullptr) {
        const char* why = dlerror();
        SetError("%s: %s", module->hostName, why != nullptr ? why : "the loader refused it");
        return kFalse;
    }
    module->prolog = Entry(handle, "_prolog");
    module->epilog = Entry(handle, "_epilog");
    module->unresolved = Entry(handle, "_unresolved");
    if (module->prolog == nullptr) {
        dlclose(handle);
        SetError("%s: the module has no %s", module->hostName, "_prolog");
        return kFalse;
    }
    module->hostHandle = handle;
    // Needs hostHandle set, and comes before the caller can run the prolog, so a fault there is
    // already covered.
    module_WatchFaults(module);
    Elf64_Ehdr header;
    // Copied out because the image pointer promises no alignment.
    std::memcpy(&header, module->hostImage, sizeof(header));
    module->numSections = header.e_shnum;
    module->sectionInfoOffset = static_cast<uint32_t>(header.e_shoff);
    return kTrue;
}

}  // namespace

// Keeps the image pointer without copying, so the bytes must last through OSLink. Calling this on
// a linked module would wipe its handle.
void OSHostModuleInit(OSModuleHeader* module, const char* name, const void* image, uint32_t imageSize) {
    std::memset(module, 0, sizeof(*module));
    std::snprintf(module->hostName, sizeof(module->hostName), "%s", name != nullptr ? name : "");
    module->hostImage = image;
    module->hostImageSize = imageSize;
    module->version = 3;
    module->nameSize = static_cast<uint32_t>(std::strlen(module->hostName));
    module->align = 32;
    module->bssAlign = 32;
}

BOOL OSLink(OSModuleHeader* module, void* bss) {
    (void)bss;
    if (module == nullptr) {
        SetError("%s%s", "no module", "");
        return kFalse;
    }
    if (module->hostLinked != kFalse) {
        SetError("%s: already linked", module->hostName);
        return kFalse;
    }
    if (const StaticModule* entry = FindStatic(module->hostName)) {
        module->prolog = entry->prolog;
        module->epilog = entry->epilog;
        module->unresolved = nullptr;
        module->hostHandle = nullptr;
    } else if (LinkImage(module) == kFalse) {
        return kFalse;
    }
    module->hostLinked = kTrue;
    module->id = ++g_linkCount;
    g_error[0] = 0;
    return kTrue;
}

BOOL OSLinkFixed(OSModuleHeader* module, void* bss) { return OSLink(module, bss); }

BOOL OSUnlink(OSModuleHeader* module) {
    if (module == nullptr || module->hostLinked == kFalse) {
        SetError("%s%s", "module not linked", "");
        return kFalse;
    }
    if (module->hostHandle != nullptr) {
        // Must precede dlclose: once unmapped, the addresses may be reused, and a fault there
        // would be blamed on this module.
        module_ForgetFaults(module);
        dlclose(module->hostHandle);
    }
    module->hostHandle = nullptr;
    module->prolog = module->epilog = module->unresolved = nullptr;
    module->hostLinked = kFalse;
    g_error[0] = 0;
    return kTrue;
}

// Slots fill from the front and are only cleared together, so a known name is met before a free
// slot and its routines are replaced. Fails when all eight hold other names.
BOOL OSHostRegisterStaticModule(const char* name, OSModuleEntry prolog, OSModuleEntry epilog) {
    if (name == nullptr || prolog == nullptr) return kFalse;
    for (StaticModule& entry : g_static) {
        if (entry.prolog == nullptr || SameName(entry.name, name)) {
            std::snprintf(entry.name, sizeof(entry.name), "%s", name);
            entry.prolog = prolog;
            entry.epilog = epilog;
            return kTrue;
        }
    }
    return kFalse;
}

BOOL OSHostIsStaticModule(const char* name) { return name != nullptr && FindStatic(name) != nullptr ? kTrue : kFalse; }

// Modules already linked keep their own copies of the entry pointers.
void OSHostClearStaticModules() { std::memset(g_static, 0, sizeof(g_static)); }

const char* OSHostModuleError() { return g_error; }
