// Shared by the container tests: a fixture that runs the memory system, and
// a container interface that counts its blocks and can be told to fail.
#pragma once

#include <gtest/gtest.h>

#include "foundation/container/container_interface.h"
#include "foundation/memory/memory.h"
#include "platform/os/os.h"

namespace containertest {

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        OSInit();
        OSResetArenas();
        Vorn::MemStartUp();
    }
    void TearDown() override { Vorn::MemShutDown(); }
};

// Over the default interface; `failAfter` successful allocations (-1: never
// fail) the next ones return null.
struct CountingInterface {
    static inline int allocations = 0;
    static inline int frees = 0;
    static inline int failAfter = -1;

    static void Reset() {
        allocations = 0;
        frees = 0;
        failAfter = -1;
    }
    static int Live() { return allocations - frees; }

    void* Allocate(uint32_t size, uint32_t alignment) {
        if (failAfter == 0) return nullptr;
        if (failAfter > 0) --failAfter;
        void* p = Vorn::VornDefaultContainerInterface::Allocate(size, alignment);
        if (p != nullptr) ++allocations;
        return p;
    }
    void Free(void* p) {
        if (p != nullptr) ++frees;
        Vorn::VornDefaultContainerInterface::Free(p);
    }
};

}  // namespace containertest
