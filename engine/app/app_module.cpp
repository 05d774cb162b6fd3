// LoadModule: the whole file read at priority 2 while the disc-error check
// runs between polls, the zero-initialised block, the link, the header
// report and the prolog. Boot (main) thread.
#include "engine/app/app_module.h"

#include <cstring>

#include "engine/app/reset.h"
#include "engine/base/mem.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"

namespace {

// Turns a path into a linked, running module and later undoes it. One heap record carries the
// header together with the file and bss blocks, so a failed load and an unload both release them
// through Free. A statically registered path skips the disc and leaves the file block null; any
// other path is read whole first. Both routes then meet at the link and the prolog, and the caller
// holds only the header pointer, which UnloadModule turns back into the record.
constexpr uint32_t kFileAlign = 32;
constexpr int32_t kReadPriority = 2;

// What LoadModule keeps beside the header: the file and the zeroed block.
struct LoadedModule {
    OSModuleHeader header;  // first: the header pointer is the record's
    void* file;
    void* bss;
};

// userData points at a local of ReadFile, so that frame must outlive the read; ReadFile polls to a
// final state before it returns.
void OnRead(int32_t result, DVDFileInfo* file) {
    *static_cast<int32_t*>(file->cb.userData) = result;
}

// Accepts a half-filled record, because LoadModule zeroes it before anything can fail. The record
// goes last, as it holds the other two pointers.
void Free(LoadedModule* loaded) {
    if (loaded->file != nullptr) _MEM_Free(loaded->file);
    if (loaded->bss != nullptr) _MEM_Free(loaded->bss);
    _MEM_Free(loaded);
}

// The file whole into a 32-aligned block of its length rounded up to 32.
bool ReadFile(const char* path, LoadedModule* loaded, uint32_t* length) {
    DVDFileInfo file;
    if (!DVDOpen(path, &file)) {
        OSReport("LoadModule: cannot open %s\n", path);
        return false;
    }
    *length = DVDGetLength(&file);
    // A length of 100 gives (100 + 31) & ~31 = 128, while 64 stays 64. Disc reads need a multiple
    // of 32.
    const uint32_t rounded = (*length + kFileAlign - 1) & ~(kFileAlign - 1);
    // An empty file still asks for 32 bytes, so a null block below means the allocation failed.
    loaded->file = _MEM_p_AllocAlign(rounded != 0 ? rounded : kFileAlign, kFileAlign, "Main::LoadModule");
    CHECK_MediaError();
    // Starts as a failure, so a read that ends without OnRead storing a byte count is rejected.
    int32_t result = DVD_RESULT_FATAL_ERROR;
    file.cb.userData = &result;
    bool ok = loaded->file != nullptr &&
              DVDReadAsyncPrio(&file, loaded->file, static_cast<int32_t>(rounded), 0, &OnRead, kReadPriority);
    if (ok) {
        for (;;) {
            const int32_t state = DVDGetCommandBlockStatus(&file.cb);
            if (state == DVD_STATE_END || state == DVD_STATE_FATAL_ERROR || state == DVD_STATE_CANCELED) break;
            CHECK_MediaError();
            OSYieldThread();
        }
        // A read that ended short or failed is no module either.
        ok = result >= static_cast<int32_t>(*length);
    }
    // The block stays in the record on failure; LoadModule's Free releases it.
    if (!ok) OSReport("LoadModule: cannot read %s\n", path);
    (void)DVDClose(&file);
    return ok;
}

void ReportHeader(const OSModuleHeader& h) {
    OSHostDetail("id                %d\n", int(h.id));
    OSHostDetail("numSections       %d\n", int(h.numSections));
    OSHostDetail("sectionInfoOffset %08xh\n", h.sectionInfoOffset);
    OSHostDetail("nameOffset        %08xh [%s]\n", h.nameOffset, h.hostName);
    OSHostDetail("nameSize          %d\n", int(h.nameSize));
    OSHostDetail("version           %d\n", int(h.version));
    OSHostDetail("\n");
    OSHostDetail("bssSize           %d\n", int(h.bssSize));
    OSHostDetail("relOffset         %08xh\n", h.relOffset);
    OSHostDetail("impOffset         %08xh\n", h.impOffset);
    OSHostDetail("impSize           %08xh\n", h.impSize);
    // The host's entry points are addresses; their low 32 bits are shown.
    OSHostDetail("prolog            %08xh\n", uint32_t(reinterpret_cast<uintptr_t>(h.prolog)));
    OSHostDetail("epilog            %08xh\n", uint32_t(reinterpret_cast<uintptr_t>(h.epilog)));
    OSHostDetail("unresolved        %08xh\n", uint32_t(reinterpret_cast<uintptr_t>(h.unresolved)));
    // The alignment fields exist from version 2 on, and fixSize from version 3.
    if (h.version >= 2) {
        OSHostDetail("align             %08xh\n", h.align);
        OSHostDetail("bssAlign          %08xh\n", h.bssAlign);
    }
    if (h.version >= 3) OSHostDetail("fixSize           %08xh\n", h.fixSize);
    OSHostDetail("\n");
}

}  // namespace

OSModuleHeader* LoadModule(const char* path) {
    OSHostDetail("Load module %s\n", path);
    CHECK_MediaError();
    auto* loaded = static_cast<LoadedModule*>(_MEM_p_Alloc(sizeof(LoadedModule), "Main::LoadModule"));
    if (loaded == nullptr) return nullptr;
    memset(loaded, 0, sizeof *loaded);
    uint32_t length = 0;
    if (OSHostIsStaticModule(path)) {
        OSHostModuleInit(&loaded->header, path, nullptr, 0);
    } else {
        if (!ReadFile(path, loaded, &length)) {
            Free(loaded);
            return nullptr;
        }
        OSHostModuleInit(&loaded->header, path, loaded->file, length);
    }
    OSModuleHeader& header = loaded->header;
    BOOL linked = 0;
    if (header.version >= 3) {
        // Only the low 16 bits count: 0x00010040 gives 64, and zero there falls back to 32.
        const uint32_t align = (header.bssAlign & 0xFFFF) != 0 ? (header.bssAlign & 0xFFFF) : kFileAlign;
        if (header.bssSize != 0) loaded->bss = _MEM_p_AllocAlign(header.bssSize, align, "Main::LoadModule");
        linked = OSLinkFixed(&header, loaded->bss);
    } else {
        if (header.bssSize != 0) loaded->bss = _MEM_p_AllocAlign(header.bssSize, kFileAlign, "Main::LoadModule");
        linked = OSLink(&header, loaded->bss);
    }
    if (!linked) {
        OSReport("LoadModule: problem linking Reloc module...\n");
        OSReport("LoadModule: %s\n", OSHostModuleError());
        Free(loaded);
        return nullptr;
    }
    ReportHeader(header);
    // Runs only after a successful link, since the prolog's code needs its relocations applied.
    OSHostCallModule(header.prolog);
    return &header;
}

void UnloadModule(OSModuleHeader* module) {
    if (module == nullptr) return;
    // Valid only for a pointer LoadModule returned, because the header sits at offset zero of its
    // record.
    auto* loaded = reinterpret_cast<LoadedModule*>(module);
    // The epilog runs while the module is still linked, and the memory goes only after the unlink.
    if (module->hostLinked) {
        if (module->epilog != nullptr) OSHostCallModule(module->epilog);
        (void)OSUnlink(module);
    }
    Free(loaded);
}
