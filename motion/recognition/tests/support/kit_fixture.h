// Test fixture for the recognition library: the kit's own test harness
// (counting host callbacks, captured prints and halts, every block back at
// close) with every persistable type of the library registered.
#pragma once

#include "motion/base/tests/kq_test_kit.h"

namespace recogtest {

using kqtest::fatals;
using kqtest::host;
using kqtest::printed;

class kitTest : public kqtest::kitTest {
protected:
    void SetUp() override;
};

}  // namespace recogtest
