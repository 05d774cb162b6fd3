// The recognition tests' kit fixture.
#include "motion/recognition/tests/support/kit_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "motion/base/kq_archive.h"
#include "motion/base/kq_heap.h"
#include "motion/base/kq_message.h"
#include "motion/base/zv_serial.h"
#include "motion/recognition/classifier_check.h"
#include "motion/recognition/feature.h"
#include "platform/os/os.h"

namespace recogtest {

hostCounters host;
std::string printed;
std::vector<std::string> fatals;

namespace {

void* countingAllocate(unsigned long size) {
    ++host.outstanding;
    ++host.allocations;
    return std::malloc(size ? size : 1);
}

void countingFree(void* block) {
    --host.outstanding;
    ++host.frees;
    std::free(block);
}

void capturePrint(const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printed += text;
}

void recordFatal(const char* message) { fatals.emplace_back(message); }

OSFatalHook previousFatal = nullptr;
Kiviq::kqPrintFunction previousPrint = nullptr;

}  // namespace

void kitTest::SetUp() {
    host = {};
    printed.clear();
    fatals.clear();
    ASSERT_TRUE(Kiviq::kqBuildDefaultHeap(countingAllocate, countingFree));
    previousFatal = OSSetFatalHook(recordFatal);
    previousPrint = Kiviq::kqPrintF;
    Kiviq::kqPrintF = capturePrint;
    Kiviq::version::runtimeVersion = zv::kSourceRevision;
    zv::zvFeature::counter = 0;
    zv::useBasePersistables();
    zv::useRecognitionPersistables();
}

void kitTest::TearDown() {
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

}  // namespace recogtest
