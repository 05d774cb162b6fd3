// Test support of the script tests, the one header they include for
// start-up: the bigfile road over a temporary disc folder (BigfileSession),
// a clock stepped by hand, the script module and its managers, and the
// writers that make the fixtures. ScriptWorldTest adds our game-logic
// module (loaded from the disc, or registered statically) and a world of
// test objects whose instances load from a bigfile made by the writers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/testing/engine_memory.h"
#include "engine/base/timemanager.h"
#include "gamelogic/gl_keys.h"
#include "script/ai2c.h"
#include "script/ai_engine_hooks.h"
#include "script/ai_load.h"
#include "script/ai_managers.h"
#include "script/ai_msg.h"
#include "script/ai_runtime.h"
#include "script/tests/ai_test_world.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/base/cs.h"
#include "engine/testing/bigfile_session.h"
#include "tools/bigfile/bigfile_writer.h"
#include "tools/script/script_writer.h"

namespace aitest {

using ScriptWriter::Bytes;

// The script module and managers over the bigfile road; the disc folder is
// written first (WriteFile, WriteArchive), then Start mounts it.
class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void WriteFile(const std::string& name, const Bytes& bytes);
    void WriteArchive(const std::string& name, const BigWriter::ArchiveWriter& writer);
    // Mounts the disc and starts memory, the bigfile road, the clock and the
    // script module. Direct (editing-form) reads unless told otherwise.
    void Start();
    // Opens an archive of the disc as the default one.
    BFArchive* Open(const std::string& name);
    // One frame of the given length on the clock.
    void Step(float seconds);
    // Reads with the binary-data switches on, as speed mode would.
    void SetBinaryData(bool binary);

    std::string m_root;
    BigfileSession m_session;
    std::unique_ptr<CTimeManager> m_clock;
    bool m_started = false;

private:
    int32_t m_savedSpeedMode = 0;
    int32_t m_savedReadMode = 0;
};

enum class ModuleMode { SharedObject, Static };
const char* ModuleModeName(ModuleMode mode);

// Keys of the world fixture.
constexpr uint32_t kVarsTrace = 0x0D000001;
constexpr uint32_t kOwnVars = 0x0D000002;
constexpr uint32_t kInstanceBase = 0x0C000000;  // + object index
constexpr uint32_t kArchive = 0;

// The trace model's variables file: GameLogic::kVarCount integers and the
// callbacks 4, 5, 9 and 12 of the module.
ScriptWriter::Vars TraceVars();
ScriptWriter::Model TraceModel();

// The module linked one way or the other, the trace model loaded from a
// bigfile, and a world of objects each with an instance of it.
class ScriptWorldTest : public ScriptTest, public ::testing::WithParamInterface<ModuleMode> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the module and the archive, starts, links and loads `count`
    // objects in table order. speed: the models come from the speed-mode
    // stream (binary data) instead of direct reads (editing form).
    void BuildWorld(int count, bool speed = false);
    int32_t* Vars(int object);
    void Frame(float seconds = 1.0f / 60);
    AITestObject& Obj(int i) { return *m_objects[static_cast<size_t>(i)]; }

    std::vector<std::unique_ptr<AITestObject>> m_objects;
    AITestWorld m_world{};
    bool m_worldOpen = false;
};

}  // namespace aitest
