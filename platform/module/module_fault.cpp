// The end of a run whose game-logic module faults: while a loaded module is
// linked, a processor fault (bad access, bad instruction, arithmetic trap)
// whose address or call chain lies in the module's memory ends the process
// with one line naming the module and exit code 1, and so does a jump from
// the routine the program called (OSHostModuleCall) to where no code is, or
// a call of an address the module gave as a routine where no code is (named
// while one module is linked).
// Any other fault goes on to the handler that was there before. The handler runs on the faulting
// thread, on a stack of its own (a module that wrecked its stack pointer
// leaves nothing to run on), and uses only what is safe in a signal handler
// (plus the unwinder, primed before it is needed).
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/module/module.h"
#include "platform/module/module_local.h"

namespace {

struct Range {
    std::atomic<uintptr_t> low{0};
    std::atomic<uintptr_t> high{0};
    char name[OS_MODULE_HOST_NAME_SIZE] = {};
    const void* handle = nullptr;
};

constexpr int kRanges = 8;
Range g_ranges[kRanges];

// The routine of a module the program's innermost call on this thread is
// in (OSHostModuleCall); read by the handler, so in the static TLS block.
thread_local const void* t_moduleRoutine __attribute__((tls_model("initial-exec"))) = nullptr;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
bool g_installed = false;

const Range* RangeOf(uintptr_t address) {
    for (const Range& r : g_ranges) {
        const uintptr_t low = r.low.load(std::memory_order_relaxed);
        if (low != 0 && address >= low && address < r.high.load(std::memory_order_relaxed)) return &r;
    }
    return nullptr;
}

// The one linked module's range; null when none or several are linked.
const Range* TheOnlyRange() {
    const Range* only = nullptr;
    for (const Range& r : g_ranges) {
        if (r.low.load(std::memory_order_relaxed) == 0) continue;
        if (only != nullptr) return nullptr;
        only = &r;
    }
    return only;
}

uintptr_t FaultingInstruction(void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

uintptr_t StackPointer(void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
    (void)uc;
    return 0;
#endif
}

// The word at the interrupted stack pointer, read by the kernel so that a
// wrecked pointer gives 0 instead of a second fault.
uintptr_t WordAt(uintptr_t address) {
    uintptr_t word = 0;
    iovec local{&word, sizeof word};
    iovec remote{reinterpret_cast<void*>(address), sizeof word};
    if (address == 0 || process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof word)) {
        return 0;
    }
    return word;
}

constexpr size_t kAltStackSize = 64 * 1024;

// Each thread that links a module gets a signal stack once, unless one is
// there already (the sanitizers set their own). Kept for the thread's life.
void EnsureSignalStack() {
    thread_local bool done = false;
    if (done) return;
    done = true;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    stack_t own{};
    own.ss_sp = new char[kAltStackSize];
    own.ss_size = kAltStackSize;
    (void)sigaltstack(&own, nullptr);
}

void Put(const char* text) {
    (void)!write(STDERR_FILENO, text, std::strlen(text));
}

void PutHex(uintptr_t value) {
    char digits[2 + 16 + 1] = "0x";
    int n = 0;
    char reversed[16];
    do {
        reversed[n++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0 && n < 16);
    for (int i = 0; i < n; ++i) digits[2 + i] = reversed[n - 1 - i];
    digits[2 + n] = 0;
    Put(digits);
}

void OnFault(int signal, siginfo_t* info, void* context) {
    const uintptr_t at = FaultingInstruction(context);
    const Range* range = RangeOf(at);
    uintptr_t where = at;
    const bool fetchFaulted = signal == SIGSEGV && reinterpret_cast<uintptr_t>(info->si_addr) == at;
    bool jumped = false;
    bool gave = false;
    if (range == nullptr && fetchFaulted) {
        // A jump or call to where no code can run: nothing unwinds from
        // there (the unwinder would read the code at it and fault again),
        // but a call left its return address on the stack.
        where = WordAt(StackPointer(context));
        range = RangeOf(where);
        if (range == nullptr) {
            // A jump in tail position left the return address of the
            // program's call into the routine: the routine is the one the
            // program marked as called.
            where = reinterpret_cast<uintptr_t>(t_moduleRoutine);
            range = RangeOf(where);
            jumped = range != nullptr;
        }
        if (range == nullptr && where != 0 && where == at) {
            // The marked routine itself is where no code is: an address the
            // module gave the program as one of its routines. Whose it is
            // shows only while one module is linked.
            range = TheOnlyRange();
            gave = range != nullptr;
        }
    } else if (range == nullptr) {
        // A fault in the program's code, called from the module's.
        void* frames[48];
        const int count = backtrace(frames, 48);
        for (int i = 0; i < count && range == nullptr; ++i) {
            where = reinterpret_cast<uintptr_t>(frames[i]);
            range = RangeOf(where);
        }
    }
    if (range == nullptr) {
        // Not the module's: the handler that was there before sees it when
        // the instruction faults again.
        for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
            if (kSignals[i] == signal) sigaction(signal, &g_previous[i], nullptr);
        }
        return;
    }
    Put("\nThe game-logic module \"");
    Put(range->name);
    Put("\" faulted (signal ");
    char number[4] = {static_cast<char>('0' + signal / 10 % 10), static_cast<char>('0' + signal % 10), 0};
    Put(signal >= 10 ? number : number + 1);
    if (gave) {
        Put(", the program called what it gave as a routine, at address ");
        PutHex(where);
        Put(", where no code is); the run ends.\n");
        _exit(1);
    }
    Put(jumped ? ", its routine at offset " : ", in its code at offset ");
    PutHex(where - range->low.load(std::memory_order_relaxed));
    Put(jumped ? " jumped to address " : ", address ");
    PutHex(reinterpret_cast<uintptr_t>(info->si_addr));
    Put(jumped ? ", where no code is); the run ends.\n" : "); the run ends.\n");
    _exit(1);
}

struct Search {
    uintptr_t base;
    const char* name;
    uintptr_t low;
    uintptr_t high;
};

int FindSegments(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    if (info->dlpi_addr != search->base || info->dlpi_name == nullptr ||
        std::strcmp(info->dlpi_name, search->name) != 0)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const uintptr_t low = info->dlpi_addr + segment.p_vaddr;
        const uintptr_t high = low + segment.p_memsz;
        if (search->low == 0 || low < search->low) search->low = low;
        if (high > search->high) search->high = high;
    }
    return 1;
}

void Install() {
    if (g_installed) return;
    g_installed = true;
    // The first call loads the unwinder, which must not happen in the handler.
    void* frame[1];
    (void)backtrace(frame, 1);
    struct sigaction action {};
    action.sa_sigaction = &OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

}  // namespace

OSHostModuleCall::OSHostModuleCall(const void* routine) : outer_(t_moduleRoutine) { t_moduleRoutine = routine; }

OSHostModuleCall::~OSHostModuleCall() { t_moduleRoutine = outer_; }

uintptr_t module_InstructionAt(void* context) { return FaultingInstruction(context); }

const char* module_NameAt(uintptr_t address, uintptr_t* offset) {
    const Range* range = RangeOf(address);
    if (range == nullptr) return nullptr;
    *offset = address - range->low.load(std::memory_order_relaxed);
    return range->name;
}

void module_WatchFaults(const OSModuleHeader* module) {
    EnsureSignalStack();
    link_map* map = nullptr;
    if (module->hostHandle == nullptr || dlinfo(module->hostHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return;
    }
    Search search{static_cast<uintptr_t>(map->l_addr), map->l_name, 0, 0};
    dl_iterate_phdr(&FindSegments, &search);
    if (search.low == 0) return;
    for (Range& r : g_ranges) {
        if (r.low.load() != 0) continue;
        std::memcpy(r.name, module->hostName, sizeof r.name);
        r.handle = module->hostHandle;
        r.high.store(search.high);
        r.low.store(search.low);
        Install();
        return;
    }
}

void module_ForgetFaults(const OSModuleHeader* module) {
    for (Range& r : g_ranges) {
        if (r.low.load() != 0 && r.handle == module->hostHandle) {
            r.low.store(0);
            r.high.store(0);
            r.handle = nullptr;
        }
    }
}
