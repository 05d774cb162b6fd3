// Test support of the script library's tests: memory and the bigfile
// manager (no disc) and the math tables,
// the script module with its reference manager and posted messages, a world
// with its tables as the current world and entry 0 of the universe's world
// table, objects made with the engine's own creation, and script instances
// whose callbacks count their runs. The engine hooks the library calls are
// recorded. Main thread.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "engine/testing/bigfile_session.h"
#include "foundation/testing/recorders.h"
#include "script/ai_types.h"

namespace libtest {

// What the engine hooks and the counting callbacks saw.
struct Calls {
    std::vector<std::pair<OBJ_tdst_GameObject_*, int32_t>> reinits;  // object, mode
    std::vector<std::pair<OBJ_tdst_GameObject_*, int32_t>> callbacks;  // object, callback number
    int reinitRequests = 0;
    bool eventRunning = false;
    // Instances of copies made by duplication (the copy shares the model).
    std::deque<AI_tdst_Instance_> copies;
};
extern Calls* g_calls;

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new object of the identity, at x, active in the world's tables when
    // asked; deleted at tear-down.
    OBJ_tdst_GameObject_* Make(uint32_t identity, float x = 0.0f, bool activate = true);
    // A scripted, message-receiving object with an instance whose model
    // runs the counting callbacks 4 and 5.
    OBJ_tdst_GameObject_* MakeScripted(float x = 0.0f);
    // The instance of a scripted object.
    AI_tdst_Instance_* InstanceOf(OBJ_tdst_GameObject_* object);
    // A function record with a compiled body (owned by the fixture).
    AI_tdst_Function_* Function(AI_tdpfni_CompiledBody body);
    // The callbacks of the object seen so far, in order.
    std::vector<int32_t> CallbacksOf(OBJ_tdst_GameObject_* object) const;

    WOR_tdst_World_* m_world = nullptr;
    WOR_tdst_World_* m_previousSuperWorld = nullptr;
    Calls m_calls;

private:
    BigfileSession m_session;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
    std::vector<std::unique_ptr<AI_tdst_Function_>> m_functions;
    std::vector<std::unique_ptr<AI_tdst_Instance_>> m_instances;
    AI_tdst_Model_ m_model{};
    AI_tdst_VarDes_ m_varDes{};
    AI_tdst_Function_* m_callbacks[6] = {};
    uint8_t m_values[64] = {};
};

}  // namespace libtest
