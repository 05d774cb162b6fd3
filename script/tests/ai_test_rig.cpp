// The script tests' start-up (ai_test_rig.h).
#include "script/tests/ai_test_rig.h"

#include <cstdio>
#include <fstream>

#include <filesystem>

#include "engine/base/loa/loa_read.h"
#include "gamelogic/gl_static.h"
#include "platform/module/module.h"

namespace aitest {

namespace fs = std::filesystem;

// Sets up and takes down what the script tests run on: a scratch root folder, the session and
// clock, the script modules and, for world tests, a linked module with one loaded instance per
// object. Files and static registrations go in first, then Start, then the link and the loads;
// BuildWorld does all of this in order. TearDown frees what was started and restores the global
// read settings, so that one test does not change the next.
static bool EngineRunning() { return true; }

// "v<n>"; formatted by hand (GCC 12 warns wrongly on a concatenation here).
static std::string VarName(uint32_t v) {
    // Room for "v", the ten digits of the largest uint32_t and the final zero, 12 bytes in all.
    char name[16];
    std::snprintf(name, sizeof(name), "v%u", v);
    return name;
}


void ScriptTest::SetUp() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/script_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_savedSpeedMode = LOA_gb_SpeedMode;
    m_savedReadMode = BIG_gi_ReadMode;
    AI_g_EngineHooks = {};
    // Without this hook AI_ExecCallbackAll runs nothing and returns 0.
    AI_g_EngineHooks.pfn_IsEngineRunning = &EngineRunning;
}

void ScriptTest::TearDown() {
    if (m_started) {
        // Also reached when no module was linked, as in the object manager tests, or when the test
        // has already unloaded it.
        UnloadAI2C();
        AIHypervisor::Shutdown();
        AIObjectManager::Shutdown();
        CAIModelManager::DestroyInstance();
        AI_CloseModule();
        AI_Reset();
        LOA_CloseModule();
        m_clock.reset();
        m_session.Stop();
    }
    // Outside the condition because tests register modules before Start, so an entry can exist
    // even if the session never started.
    OSHostClearStaticModules();
    AI_g_EngineHooks = {};
    AIT_gpst_UniverseInstance = nullptr;
    LOA_gb_SpeedMode = m_savedSpeedMode;
    BIG_gi_ReadMode = m_savedReadMode;
    std::error_code ignored;
    // The error_code form does not throw, so a folder that cannot be removed does not fail the
    // test.
    fs::remove_all(m_root, ignored);
}

void ScriptTest::WriteFile(const std::string& name, const Bytes& bytes) {
    // The name must not begin with a slash: joining an absolute path would replace the root.
    // Module paths given to LoadAI2C do begin with one.
    const fs::path path = fs::path(m_root) / name;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

void ScriptTest::WriteArchive(const std::string& name, const BigWriter::ArchiveWriter& writer) {
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(writer.Build(&bytes, &error)) << error;
    WriteFile(name, bytes);
}

void ScriptTest::Start() {
    ASSERT_TRUE(m_session.Start(m_root.c_str()));
    // Set as soon as the session runs, so that TearDown stops it.
    m_started = true;
    LOA_InitModule();
    LOA_gb_SpeedMode = 0;
    BIG_gi_ReadMode = 0;
    m_clock = std::make_unique<CTimeManager>();
    AI_InitModule();
    CAIModelManager::CreateInstance();
    AIObjectManager::Initialize();
    AIHypervisor::Initialize();
}

BFArchive* ScriptTest::Open(const std::string& name) {
    return m_session.Manager().OpenArchive(name.c_str(), 1);
}

void ScriptTest::Step(float seconds) {
    m_clock->SetDT(seconds);
    m_clock->RaiseRepeatFlag();
    m_clock->Update();
}

void ScriptTest::SetBinaryData(bool binary) {
    // The two settings change together: 1 and 2 for binary data, 0 and 0 otherwise.
    LOA_gb_SpeedMode = binary ? 1 : 0;
    BIG_gi_ReadMode = binary ? 2 : 0;
}

const char* ModuleModeName(ModuleMode mode) { return mode == ModuleMode::Static ? "Static" : "SharedObject"; }

ScriptWriter::Vars TraceVars() {
    ScriptWriter::Vars vars;
    for (uint32_t v = 0; v < GameLogic::kVarCount; ++v) {
        // One word for each variable at offset 4 * v, so variable 3 lies at byte 12 and Vars(i)[3]
        // reads it.
        vars.variables.push_back({VarName(v), 4 * v, 1, 0x20, 0});
    }
    // Saved with the universe: the run count and the last word; the run
    // count is also reset by a partial re-initialisation.
    vars.variables[GameLogic::kRuns].flags = AI_C_VarSaved | AI_C_VarPartialReinit;
    vars.variables[GameLogic::kStartedFresh].flags = AI_C_VarSaved;
    vars.initValues.assign(4 * GameLogic::kVarCount, 0);
    // All five tracks share one body, which is why a full frame raises kRuns by 5.
    vars.tracks = {GameLogic::kFnScripted, GameLogic::kFnScripted, GameLogic::kFnScripted, GameLogic::kFnScripted,
                   GameLogic::kFnScripted};
    // Zero means no function, so callbacks not set below run nothing.
    vars.callbacks.assign(13, 0);
    vars.callbacks[AI_C_CbInit] = GameLogic::kCbInit;
    vars.callbacks[AI_C_CbPreInit] = GameLogic::kCbPreInit;
    vars.callbacks[AI_C_CbMessage] = GameLogic::kCbMessage;
    vars.callbacks[AI_C_CbUnbind] = GameLogic::kCbUnbind;
    return vars;
}

ScriptWriter::Model TraceModel() {
    ScriptWriter::Model model;
    // The order of the .ofc entries gives the functions their indices, 0 to 2; tests pick
    // functions by these.
    model.entries = {{kVarsTrace, ".ova"},
                     {GameLogic::kFnScripted, ".ofc"},
                     {GameLogic::kFnOther, ".ofc"},
                     {GameLogic::kFnSendSix, ".ofc"}};
    return model;
}

void ScriptWorldTest::SetUp() { ScriptTest::SetUp(); }

void ScriptWorldTest::TearDown() {
    for (auto& object : m_objects) {
        // Instances go before the base TearDown closes the model manager and the runtime they
        // belong to.
        AI_FreeInstance(object->pst_Instance, 0);
        object->pst_Instance = nullptr;
    }
    if (m_worldOpen) AIT_WorldClose(&m_world);
    ScriptTest::TearDown();
}

void ScriptWorldTest::BuildWorld(int count, bool speed) {
    using ScriptWriter::Form;
    BigWriter::ArchiveWriter archive;
    const uint32_t functions[] = {GameLogic::kFnScripted, GameLogic::kFnOther, GameLogic::kFnSendSix,
                                  GameLogic::kCbInit,     GameLogic::kCbPreInit, GameLogic::kCbMessage,
                                  GameLogic::kCbUnbind};
    if (speed) {
        // The records in the order the loaders ask for them: the list, the
        // model, its variables and functions, then the callbacks' functions.
        BigWriter::BinWriter bin(512);
        bin.AddRecord(ScriptWriter::kModelListKey, ScriptWriter::WriteModelList({GameLogic::kModelTrace}));
        bin.AddRecord(GameLogic::kModelTrace, ScriptWriter::WriteModel(TraceModel()));
        bin.AddRecord(kVarsTrace, ScriptWriter::WriteVars(TraceVars(), Form::Binary));
        // The records are empty because the bodies come from the linked module, found by key.
        for (uint32_t key : functions) bin.AddRecord(key, ScriptWriter::WriteFunction({}, Form::Binary));
        std::string error;
        ASSERT_TRUE(archive.AddBin(ScriptWriter::kModelListKey, bin, &error)) << error;
    } else {
        archive.AddFile(ScriptWriter::kModelListKey, ScriptWriter::WriteModelList({GameLogic::kModelTrace}));
        archive.AddFile(GameLogic::kModelTrace, ScriptWriter::WriteModel(TraceModel()));
        archive.AddFile(kVarsTrace, ScriptWriter::WriteVars(TraceVars(), Form::Editing));
        for (uint32_t key : functions) archive.AddFile(key, ScriptWriter::WriteFunction({}, Form::Editing));
    }
    for (int i = 0; i < count; ++i) {
        // Instances are plain files in both forms, so speed mode is on only while the models load
        // and is off again before AI_pst_LoadInstance.
        archive.AddFile(kInstanceBase + static_cast<uint32_t>(i),
                        ScriptWriter::WriteInstance(GameLogic::kModelTrace, 0));
    }
    archive.SetUniverseKey(kInstanceBase);
    WriteArchive("script.bf", archive);
    if (GetParam() == ModuleMode::SharedObject) {
        std::ifstream in(GAMELOGIC_MODULE_FILE, std::ios::binary);
        ASSERT_TRUE(in.good()) << GAMELOGIC_MODULE_FILE;
        Bytes module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        WriteFile("AI2C_g.rel", module);
    } else {
        ASSERT_TRUE(GameLogic_RegisterStatic(AI2C_C_ModulePath));
    }
    Start();
    ASSERT_EQ(LoadAI2C(), AI2C_eLinkResult::Ok);
    AI2C::pfn_Initialize();
    ASSERT_NE(Open("script.bf"), nullptr);
    // Start sets the mode to 0, so it can be raised only after it.
    LOA_gb_SpeedMode = speed ? 1 : 0;
    CAIModelManager::GetInstance()->Load();
    LOA_gb_SpeedMode = 0;
    ASSERT_EQ(BIG_gi_ReadMode, 0);
    AIT_WorldInit(&m_world, 16);
    m_worldOpen = true;
    for (int i = 0; i < count; ++i) {
        auto object = std::make_unique<AITestObject>();
        object->ul_Key = kInstanceBase + static_cast<uint32_t>(i);
        object->pst_Instance = AI_pst_LoadInstance(object->ul_Key);
        ASSERT_NE(object->pst_Instance, nullptr) << i;
        AIT_WorldAdd(&m_world, AIW_eScriptTable::All, object.get());
        // The world was given the raw pointer, while m_objects owns the object. Each object has
        // its own heap block, so its address survives this move and the vector's growth.
        m_objects.push_back(std::move(object));
    }
}

int32_t* ScriptWorldTest::Vars(int object) {
    return reinterpret_cast<int32_t*>(Obj(object).pst_Instance->puc_Values);
}

void ScriptWorldTest::Frame(float seconds) {
    // The clock moves first, so that the pass works with the new time and step.
    Step(seconds);
    AI_MainCall(AIT_World(&m_world));
}

}  // namespace aitest
