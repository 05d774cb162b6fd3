// Test harness for the recognition kit: opens the kit over counting host
// callbacks, captures what the kit prints and the fatal halts it raises, and
// checks at close that every block went back to the host.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "motion/base/kq_archive.h"
#include "motion/base/kq_heap.h"
#include "motion/base/kq_message.h"
#include "motion/base/zv_serial.h"
#include "platform/os/os.h"

namespace kqtest {

struct hostCounters {
    long outstanding = 0;
    long allocations = 0;
    long frees = 0;
    unsigned long lastSize = 0;
    void* lastBlock = nullptr;
    void* lastFreed = nullptr;
};

inline hostCounters host;

inline void* countingAllocate(unsigned long size) {
    void* block = std::malloc(size ? size : 1);
    ++host.outstanding;
    ++host.allocations;
    host.lastSize = size;
    host.lastBlock = block;
    return block;
}

inline void countingFree(void* block) {
    --host.outstanding;
    ++host.frees;
    host.lastFreed = block;
    std::free(block);
}

inline std::string printed;
inline std::vector<std::string> fatals;

inline void capturePrint(const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printed += text;
}

inline void recordFatal(const char* message) { fatals.emplace_back(message); }

// Each test runs inside one open of the kit. Kit objects must live inside
// the test body (they are gone before the kit closes in TearDown).
class kitTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = {};
        printed.clear();
        fatals.clear();
        ASSERT_TRUE(Kiviq::kqBuildDefaultHeap(countingAllocate, countingFree));
        previousFatal = OSSetFatalHook(recordFatal);
        previousPrint = Kiviq::kqPrintF;
        Kiviq::kqPrintF = capturePrint;
        Kiviq::version::runtimeVersion = zv::kSourceRevision;
    }

    void TearDown() override {
        Kiviq::cleanupObject::cleanupAll();
        Kiviq::kqForgetDefaultHeap();
        Kiviq::version::runtimeVersion = 0;
        Kiviq::kqPrintF = previousPrint;
        OSSetFatalHook(previousFatal);
        EXPECT_EQ(host.outstanding, 0) << "every kit block goes back to the host at close";
        if (!fatalExpected) {
            EXPECT_TRUE(fatals.empty()) << "unexpected halt: " << (fatals.empty() ? "" : fatals[0]);
        }
    }

    bool fatalExpected = false;

private:
    OSFatalHook previousFatal = nullptr;
    Kiviq::kqPrintFunction previousPrint = nullptr;
};

}  // namespace kqtest
