// What guards the run against a game-logic module that goes wrong in ways a
// plain fault handler cannot see: a wrecked stack pointer, a call to where
// no code is, a routine that never returns.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/module/module.h"

namespace {

void* LinkFaultyModule() {
    std::ifstream in(MODULE_FAULT_FIXTURE_FILE, std::ios::binary);
    static const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static OSModuleHeader module;
    OSHostModuleInit(&module, "/faulty.rel", image.data(), static_cast<uint32_t>(image.size()));
    if (OSLink(&module, nullptr) == 0) std::_Exit(9);
    return module.hostHandle;
}

[[noreturn]] void RunRoutine(const char* routine) {
    void* handle = LinkFaultyModule();
    reinterpret_cast<void (*)()>(dlsym(handle, routine))();
    std::_Exit(8);
}

// As the program calls a module's routine: marked as a call into it.
[[noreturn]] void RunMarkedRoutine(const char* routine) {
    void* handle = LinkFaultyModule();
    OSHostCallModule(reinterpret_cast<void (*)()>(dlsym(handle, routine)));
    std::_Exit(8);
}

uint32_t NoFrameEnds() { return 7; }

[[noreturn, maybe_unused]] void RunWatched(const char* routine) {
    void* handle = LinkFaultyModule();
    OSHostModuleWatchdog(&NoFrameEnds, 1);
    reinterpret_cast<void (*)()>(dlsym(handle, routine))();
    std::_Exit(8);
}

TEST(ModuleGuardDeathTest, FaultsTheStackOrTheUnwinderCannotShowStillNameTheModule) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The address sanitizer gives every thread a signal stack of its own,
    // which would hide a handler without one: the child runs without it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string saved = asan != nullptr ? asan : "";
    setenv("ASAN_OPTIONS", (saved.empty() ? std::string() : saved + ":").append("use_sigaltstack=0").c_str(), 1);
    for (const char* routine : {"module_fixture_fault_without_stack", "module_fixture_call_nowhere"}) {
        SCOPED_TRACE(routine);
        EXPECT_EXIT(RunRoutine(routine), ::testing::ExitedWithCode(1), "module \"/faulty.rel\" faulted \\(signal 11");
    }
    if (asan != nullptr) setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
}

// A tail call through a null pointer leaves only the program's return
// address on the stack: the program's mark of the call names the module.
TEST(ModuleGuardDeathTest, ARoutineThatJumpsToAddressZeroIsNamed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunMarkedRoutine("module_fixture_jump_nowhere"), ::testing::ExitedWithCode(1),
                "module \"/faulty.rel\" faulted \\(signal 11, its routine at offset 0x[0-9a-f]+ jumped to address "
                "0x0, where no code is\\); the run ends");
}

// An address the module gave as a routine (a damaged table of its routines)
// where no code is: the call leaves only the program's return address, and
// the mark holds the address itself.
[[noreturn]] void CallWhatTheModuleGave() {
    (void)LinkFaultyModule();
    volatile uintptr_t nowhere = 16;
    OSHostCallModule(reinterpret_cast<void (*)()>(nowhere));
    std::_Exit(8);
}

TEST(ModuleGuardDeathTest, ARoutineTheModuleGaveWhereNoCodeIsIsNamed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CallWhatTheModuleGave(), ::testing::ExitedWithCode(1),
                "module \"/faulty.rel\" faulted \\(signal 11, the program called what it gave as a routine, at "
                "address 0x10, where no code is\\); the run ends");
}

TEST(ModuleGuardDeathTest, ARoutineThatNeverReturnsIsNamedAndTheRunEnds) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer holds a signal back until the spinning thread calls out, which it never does";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWatched("module_fixture_spin"), ::testing::ExitedWithCode(1),
                "module \"/faulty.rel\" has not returned in its routine module_fixture_spin \\(at offset 0x[0-9a-f]+ "
                "of its code\\) for 1 seconds");
#endif
}

// A thread that waits outside the module (a disc-error screen, say) is not
// stopped, however long the frames stand still; stopping the watchdog
// joins its thread.
[[noreturn]] void WaitWatched() {
    (void)LinkFaultyModule();
    OSHostModuleWatchdog(&NoFrameEnds, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    OSHostModuleWatchdog(nullptr, 0);
    std::_Exit(0);
}

TEST(ModuleGuardDeathTest, AThreadWaitingOutsideTheModuleIsLeftAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(WaitWatched(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
