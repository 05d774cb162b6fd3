// Test fixture for the recognition library: opens the kit over counting host
// callbacks with every persistable type registered, captures what the kit
// prints and the halts it raises, and checks at close that every block went
// back to the host. Kit objects must be gone before the test body ends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace recogtest {

struct hostCounters {
    long outstanding = 0;
    long allocations = 0;
    long frees = 0;
};

// The host's view of the kit's memory while a test runs.
extern hostCounters host;
// Everything the kit printed through its print hook.
extern std::string printed;
// The messages of every halt the kit raised.
extern std::vector<std::string> fatals;

class kitTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Set by a test that provokes a halt on purpose.
    bool fatalExpected = false;
};

}  // namespace recogtest
