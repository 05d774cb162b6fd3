// A module whose code faults, for the linker's fault handling: one function
// faults in the module's own code, the other calls back into the program,
// which faults there (as a damaged byte of a module's code could cause).
// Kept apart from the linker's main fixture, whose layout the damage sweep
// walks.
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

FIXTURE_EXPORT void _prolog() {}

// An address in the never-mapped first page (not null, which the sanitizers
// of the test build would catch before the processor does).
FIXTURE_EXPORT void module_fixture_fault() {
    // Through a volatile address, so the optimiser cannot prove the store
    // out of bounds and refuse the build.
    volatile unsigned long address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
}
// The module is on the call chain of a fault in the program's code only
// while a frame of its own waits for the call to return; a call in tail
// position leaves none (the optimiser makes one of a bare call), and the
// fault is then the program's own. So the count after the call.
FIXTURE_EXPORT int module_fixture_returns;
int module_fixture_returns = 0;
FIXTURE_EXPORT void module_fixture_call(void (*function)()) {
    function();
    ++module_fixture_returns;
}

// The stack pointer wrecked, then a fault: the handler needs a stack of its own.
FIXTURE_EXPORT void module_fixture_fault_without_stack() {
#if defined(__x86_64__)
    __asm__ volatile("xorl %%esp, %%esp\n\tmovl $1, 16" ::: "memory");
#else
    module_fixture_fault();
#endif
}

// A call to where no code is: the fault is outside the module, and only the
// return address the call left says whose it was. The count after the call
// keeps it a call, not a jump.
FIXTURE_EXPORT void module_fixture_call_nowhere() {
    volatile unsigned long address = 16;
    reinterpret_cast<void (*)()>(address)();
    ++module_fixture_returns;
}

// A routine whose last act is a tail call through a null pointer: a jump
// to address 0, which leaves nothing of the routine on the stack (written
// out, as the optimiser of this build may keep it a call).
#if defined(__x86_64__)
__asm__(".globl module_fixture_jump_nowhere\n"
        ".type module_fixture_jump_nowhere, @function\n"
        "module_fixture_jump_nowhere:\n"
        "    xorl %eax, %eax\n"
        "    jmp *%rax\n"
        ".size module_fixture_jump_nowhere, . - module_fixture_jump_nowhere\n");
#else
FIXTURE_EXPORT void module_fixture_jump_nowhere() { module_fixture_call_nowhere(); }
#endif

// The end routine, which the program runs when it unloads the module, is
// such a routine too.
#if defined(__x86_64__)
__asm__(".globl _epilog\n"
        ".type _epilog, @function\n"
        "_epilog:\n"
        "    xorl %eax, %eax\n"
        "    jmp *%rax\n"
        ".size _epilog, . - _epilog\n");
#else
FIXTURE_EXPORT void _epilog() { module_fixture_call_nowhere(); }
#endif

// A routine that never returns.
FIXTURE_EXPORT void module_fixture_spin() {
    for (;;) __asm__ volatile("" ::: "memory");
}
