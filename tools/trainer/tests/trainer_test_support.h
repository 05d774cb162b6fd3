// The trainer tests' one support header: the recognition library opened
// through its flat interface over counting host callbacks, with prints
// captured; every host block must be back when the library closes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "motion/base/tests/kq_test_kit.h"
#include "motion/recognition/zv_api.h"

namespace trainertest {

class openLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        kqtest::host = {};
        kqtest::printed.clear();
        previousPrint = Kiviq::kqPrintF;
        Kiviq::kqPrintF = kqtest::capturePrint;
        zvOpenMemoryCallback(kqtest::countingAllocate, kqtest::countingFree);
    }
    void TearDown() override {
        zvClose();
        Kiviq::kqPrintF = previousPrint;
        EXPECT_EQ(kqtest::host.outstanding, 0) << "the close returns every host block";
    }

private:
    Kiviq::kqPrintFunction previousPrint = nullptr;
};

}  // namespace trainertest
