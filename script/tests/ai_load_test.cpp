// Script data loading from files made by the writers: the file forms, both
// data forms, with and without compiled code, reference resolution, the
// merge of an instance's own variables, and refusal of malformed files.
#include <cstring>

#include "engine/base/keyref/loa.h"
#include "engine/base/mem.h"
#include "foundation/testing/recorders.h"
#include "gamelogic/gl_static.h"
#include "script/tests/ai_test_rig.h"

namespace aitest {
namespace {

using ScriptWriter::Form;

constexpr uint32_t kModel = 0x0E000010;
constexpr uint32_t kFnA = 0x0F000101;
constexpr uint32_t kFnB = 0x0F000102;
constexpr uint32_t kVars = 0x0D000101;
constexpr uint32_t kLoadedFile = 0x0A000001;
constexpr uint32_t kMissingFile = 0x0A000002;

ScriptWriter::Function FunctionWithNodes() {
    ScriptWriter::Function f;
    f.fileWord = 3;
    f.nodes = {{4, 0x26, 0, 1}, {kLoadedFile, 0x27, 0, 1}, {0x1000, 0x1000, 0, 2}, {0, 0, 0, 31}};
    f.strings = std::string("hi\0there", 9);
    return f;
}

class LoadTest : public ScriptTest {
protected:
    // An archive with the model (three ".ofc" entries, one of key 0), its
    // functions and a variables file, then start.
    void StartWithModel(Form form, bool compiled) {
        BigWriter::ArchiveWriter archive;
        ScriptWriter::Model model;
        model.entries = {{kVars, ".OVA"}, {kFnA, ".ofc"}, {0, ".ofc"}, {kFnB, ".ofc"}, {0x0B000001, ".xyz"}};
        archive.AddFile(kModel, ScriptWriter::WriteModel(model));
        archive.AddFile(kFnA, ScriptWriter::WriteFunction(FunctionWithNodes(), form));
        archive.AddFile(kFnB, ScriptWriter::WriteFunction({}, form));
        ScriptWriter::Vars vars;
        vars.variables = {{"object", 0, 3, 0x28, 0}, {"file", 12, 1, 0x27, 0}};
        vars.initValues = ScriptWriter::Words({3, kLoadedFile, kMissingFile, kLoadedFile});
        vars.hasCallbacks = false;
        archive.AddFile(kVars, ScriptWriter::WriteVars(vars, form));
        archive.AddFile(kLoadedFile, ScriptWriter::Words({1}));
        archive.AddFile(kMissingFile, ScriptWriter::Words({2}));
        WriteArchive("load.bf", archive);
        if (compiled) {
            ASSERT_TRUE(GameLogic_RegisterStatic(AI2C_C_ModulePath));
        }
        Start();
        if (compiled) {
            ASSERT_EQ(LoadAI2C(), AI2C_eLinkResult::Ok);
        }
        ASSERT_NE(Open("load.bf"), nullptr);
        SetBinaryData(form == Form::Binary);
    }

    AI_tdst_Model_* LoadModel() {
        uintptr_t slot = 0;
        _LOA_MakeFileRef(kModel, &slot, &AI_ul_CallbackLoadModel, LOA_C_ReportMissing, nullptr);
        LOA_Resolve();
        m_model = reinterpret_cast<AI_tdst_Model_*>(slot);
        return m_model;
    }

    void TearDown() override {
        AI_FreeModel(m_model, 0);
        ScriptTest::TearDown();
    }

    AI_tdst_Model_* m_model = nullptr;
};

TEST_F(LoadTest, ModelWithoutCompiledCodeReadsNodesAndStrings) {
    StartWithModel(Form::Editing, false);
    AI_tdst_Model_* model = LoadModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->ul_HeaderValue, AI_C_None);
    EXPECT_EQ(model->uw_NbInstances, 1);
    ASSERT_EQ(model->ul_NbFunctions, 3u) << "the key-0 entry counts";
    ASSERT_NE(model->ppst_Functions[0], nullptr);
    ASSERT_NE(model->ppst_Functions[1], nullptr);
    EXPECT_EQ(model->ppst_Functions[2], nullptr) << "the slot no reference fills";
    AI_tdst_Function_* f = model->ppst_Functions[0];
    EXPECT_EQ(f->l_FileWord, 3);
    EXPECT_EQ(f->pfn_Body, nullptr);
    ASSERT_NE(f->pst_Nodes, nullptr);
    ASSERT_NE(f->pc_Strings, nullptr);
    EXPECT_STREQ(f->pc_Strings + 3, "there");
    ASSERT_NE(model->pst_VarDes, nullptr);
    EXPECT_EQ(model->pst_VarDes->ul_NbVars, 2u);
    EXPECT_EQ(model->pst_VarDes->pst_Names[0].ul_NameKey, ScriptWriter::NameKey("object"));

    AI_ResolveModelRef(model);
    EXPECT_EQ(model->uc_Resolved, 1);
    const uintptr_t strings = reinterpret_cast<uintptr_t>(f->pc_Strings);
    EXPECT_EQ(f->pst_Nodes[0].ul_Value, static_cast<uint32_t>(strings + 4)) << "string constant";
    EXPECT_EQ(f->pst_Nodes[0].c_Byte1, 0) << "category 1 is index 0";
    EXPECT_EQ(f->pst_Nodes[2].w_Value, 0) << "function 0x1000 is index 0";
    EXPECT_NE(f->pst_Nodes[0].c_Byte0 & AI_C_NodeArrayResolved, 0);
    EXPECT_EQ(model->pst_VarDes->pst_Vars[0].w_Type, 6) << "ids become indices";
}

TEST_F(LoadTest, BinaryDataWithCompiledCodeSkipsNodesAndStrings) {
    ASSERT_TRUE(GameLogic_RegisterStatic(AI2C_C_ModulePath));
    Start();
    ASSERT_EQ(LoadAI2C(), AI2C_eLinkResult::Ok);
    SetBinaryData(true);
    const Bytes function = ScriptWriter::WriteFunction(FunctionWithNodes(), Form::Binary);
    AI_tdst_Function_* f = AI_pst_ReadFunction(kFnA, reinterpret_cast<const char*>(function.data()),
                                               static_cast<uint32_t>(function.size()));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->l_FileWord, 3);
    EXPECT_EQ(f->pst_Nodes, nullptr);
    EXPECT_EQ(f->pc_Strings, nullptr);
    EXPECT_EQ(f->l_CompiledMarker, -1);
    AI_FreeFunction(f);
    // The editing form read as binary data would be refused or misread; the
    // binary form carries name keys instead of names.
    ScriptWriter::Vars vars;
    vars.variables = {{"file", 0, 1, 0x27, 0}};
    vars.initValues = ScriptWriter::Words({0});
    const Bytes binary = ScriptWriter::WriteVars(vars, Form::Binary);
    AI_tdst_VarDes_* des = AI_pst_ReadVars(kVars, reinterpret_cast<const char*>(binary.data()),
                                           static_cast<uint32_t>(binary.size()));
    ASSERT_NE(des, nullptr);
    EXPECT_EQ(des->pst_Names[0].ul_NameKey, ScriptWriter::NameKey("file"));
    LOA_ResetRing();
    AI_FreeVarDes(des);
    // Without compiled code the same bytes keep their nodes and strings.
    UnloadAI2C();
    f = AI_pst_ReadFunction(kFnA, reinterpret_cast<const char*>(function.data()),
                            static_cast<uint32_t>(function.size()));
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->pst_Nodes, nullptr);
    EXPECT_NE(f->pc_Strings, nullptr);
    EXPECT_EQ(f->l_CompiledMarker, 0);
    AI_FreeFunction(f);
}

TEST_F(LoadTest, ReferencesResolveByKey) {
    StartWithModel(Form::Editing, false);
    // Loaded files live in the engine's memory, below 4 GiB.
    void* loaded = _MEM_p_Alloc(16, "test file");
    ASSERT_NE(loaded, nullptr);
    m_session.Manager().AddAddressWithKey(kLoadedFile, reinterpret_cast<uintptr_t>(loaded));
    AI_tdst_Model_* model = LoadModel();
    ASSERT_NE(model, nullptr);
    AI_ResolveModelRef(model);
    uint32_t words[4];
    std::memcpy(words, model->pst_VarDes->puc_InitValues, sizeof(words));
    EXPECT_EQ(words[0], 3u) << "game-object values 1 to 4 stay";
    EXPECT_EQ(words[1], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(loaded)));
    EXPECT_EQ(words[2], AI_C_None) << "a valid key not loaded";
    EXPECT_EQ(words[3], words[1]);
    m_session.Manager().DeleteAddress(reinterpret_cast<uintptr_t>(loaded));
    _MEM_Free(loaded);
}

TEST_F(LoadTest, AnOwnVariableOfAnotherShapeOverridesOnlyWhatBothHold) {
    StartWithModel(Form::Editing, false);
    ScriptWriter::Vars mine;
    mine.variables = {{"counts", 0, (1u << 30) | 5u, 0x20, 0}, {"other", 24, 1, 0x20, 0}};
    mine.initValues = ScriptWriter::Words({5, 1, 1, 1, 1, 1, 9});
    ScriptWriter::Vars theirs;
    theirs.variables = {{"counts", 0, (1u << 30) | 8u, 0x20, 0}};
    theirs.initValues = ScriptWriter::Words({8, 2, 2, 2, 2, 2, 2, 2, 2});
    SetBinaryData(false);
    const Bytes a = ScriptWriter::WriteVars(mine, Form::Editing);
    const Bytes b = ScriptWriter::WriteVars(theirs, Form::Editing);
    AI_tdst_Model_ model{};
    model.pst_VarDes = AI_pst_ReadVars(1, reinterpret_cast<const char*>(a.data()), static_cast<uint32_t>(a.size()));
    AI_tdst_Instance_ instance{};
    instance.pst_Model = &model;
    instance.pst_OwnVarDes = AI_pst_ReadVars(2, reinterpret_cast<const char*>(b.data()),
                                             static_cast<uint32_t>(b.size()));
    LOA_ResetRing();
    ASSERT_NE(model.pst_VarDes, nullptr);
    ASSERT_NE(instance.pst_OwnVarDes, nullptr);
    AI_InstanceAfterLoading(&instance);
    EXPECT_EQ(instance.pst_OwnVarDes, nullptr) << "merged and freed";
    ASSERT_NE(instance.puc_InitValues, nullptr);
    uint32_t words[7];
    std::memcpy(words, instance.puc_InitValues, sizeof(words));
    EXPECT_EQ(words[0], 5u) << "the model's dimension word stays";
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(words[i], 2u) << i;
    EXPECT_EQ(words[6], 9u);
    EXPECT_EQ(model.uw_NbInstances, 1);
    _MEM_Free(instance.puc_InitValues);
    _MEM_Free(instance.puc_Values);
    AI_FreeVarDes(model.pst_VarDes);
}

TEST_F(LoadTest, MalformedFilesAreRefused) {
    Start();
    ScriptWriter::Vars vars;
    vars.variables = {{"x", 0, 1, 0x20, 0}};
    vars.initValues = ScriptWriter::Words({1});
    const Bytes goodVars = ScriptWriter::WriteVars(vars, Form::Binary);
    ScriptWriter::Vars outside = vars;
    outside.variables[0].offset = 8;  // past its 4-byte values
    const Bytes badOffset = ScriptWriter::WriteVars(outside, Form::Binary);
    ScriptWriter::Vars manyCallbacks = vars;
    manyCallbacks.callbacks = {1, 2};
    Bytes hugeCallbackCount = ScriptWriter::WriteVars(manyCallbacks, Form::Binary);
    hugeCallbackCount[hugeCallbackCount.size() - 12] = 0xFF;  // the count: 255 + ...
    const Bytes goodFunction = ScriptWriter::WriteFunction(FunctionWithNodes(), Form::Binary);
    Bytes hugeNodes = goodFunction;
    hugeNodes[7] = 0x7F;  // node block size far past the end

    struct Case {
        Bytes bytes;
        bool vars;  // else a function
        bool accepted;
        const char* why;
    };
    std::vector<Case> cases = {
        {goodVars, true, true, "sound variables"},
        {Bytes(goodVars.begin(), goodVars.end() - 24), true, false, "cut inside the track keys"},
        {Bytes(goodVars.begin(), goodVars.begin() + 6), true, false, "cut inside the list size"},
        {badOffset, true, false, "a variable outside the values"},
        {hugeCallbackCount, true, false, "more callbacks than bytes"},
        {goodFunction, false, true, "sound function"},
        {hugeNodes, false, false, "node block past the end"},
        {Bytes(goodFunction.begin(), goodFunction.end() - 3), false, false, "string block cut"},
        {Bytes(goodFunction.begin(), goodFunction.begin() + 2), false, false, "file word cut"},
    };
    SetBinaryData(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const char* data = reinterpret_cast<const char*>(c.bytes.data());
        const uint32_t size = static_cast<uint32_t>(c.bytes.size());
        if (c.vars) {
            AI_tdst_VarDes_* des = AI_pst_ReadVars(1, data, size);
            EXPECT_EQ(des != nullptr, c.accepted);
            AI_FreeVarDes(des);
        } else {
            AI_tdst_Function_* f = AI_pst_ReadFunction(1, data, size);
            EXPECT_EQ(f != nullptr, c.accepted);
            AI_FreeFunction(f);
        }
        LOA_ResetRing();
    }
    EXPECT_EQ(AI_pst_ReadInstance(1, "abc", 3), nullptr) << "instance shorter than its two keys";
}

TEST_F(LoadTest, EmptyFilesYieldEmptyRecords) {
    Start();
    AI_tdst_Function_* f = AI_pst_ReadFunction(1, nullptr, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->uw_ShareCount, 1);
    AI_FreeFunction(f);
    AI_tdst_VarDes_* des = AI_pst_ReadVars(1, nullptr, 0);
    ASSERT_NE(des, nullptr);
    EXPECT_EQ(des->ul_NbVars, 0u);
    AI_FreeVarDes(des);
    const Bytes header = ScriptWriter::WriteModel({true, 0x1234, {{kFnA, ".ttt"}}});
    AI_tdst_Model_* model = AI_pst_ReadModel(1, reinterpret_cast<const char*>(header.data()),
                                             static_cast<uint32_t>(header.size()));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->ul_HeaderValue, 0x1234u);
    EXPECT_EQ(model->ul_NbFunctions, 0u);
    LOA_ResetRing();
    AI_FreeModel(model, 0);
}

// Damage that drops what runs a script is said in one line naming the file,
// and the file is still read as its layout says: a model whose first word
// is taken for a header (its first entry read as the header's value) or
// whose variables entry has a damaged extension lists no variables, so
// nothing of it runs; an instance that names no model runs nothing (and
// is freed with its object); a model, function or variables key the
// bigfile does not hold leaves an empty record. A sound model says nothing.
TEST_F(LoadTest, DamageThatLeavesAScriptOutIsSaidInOneLine) {
    ScriptWriter::Model model;
    model.entries = {{kVars, ".ova"}, {kFnA, ".ofc"}};
    const Bytes sound = ScriptWriter::WriteModel(model);
    Bytes allOnes = sound;
    std::memset(allOnes.data(), 0xFF, 4);
    Bytes extension = sound;
    const uint8_t damaged[4] = {0, 0, 0, 0x80};
    std::memcpy(extension.data() + 4, damaged, 4);
    const Bytes noModel = ScriptWriter::WriteInstance(0xFFFFFFFFu, 0);
    BigWriter::ArchiveWriter archive;
    archive.AddFile(kFnA, ScriptWriter::WriteFunction({}, Form::Binary));
    WriteArchive("damaged.bf", archive);
    Start();
    ASSERT_NE(Open("damaged.bf"), nullptr);
    SetBinaryData(true);
    struct Case {
        const char* what;
        const Bytes* model;    // read as a model, else one of the two below
        const Bytes* instance;
        LOA_tdpfnul_Callback load;  // else: through its callback, by a key the bigfile lacks
        const char* says;      // null: nothing
    };
    const Case cases[] = {
        {"a sound model", &sound, nullptr, nullptr, nullptr},
        {"a model whose first word is all ones", &allOnes, nullptr, nullptr,
         "AI loader: model 00000001 names no variables file"},
        {"a model whose variables entry's extension is damaged", &extension, nullptr, nullptr,
         "AI loader: model 00000001 names no variables file"},
        {"an instance whose model key is all ones", nullptr, &noModel, nullptr,
         "AI loader: instance 00000001 names no script model (its model key is ffffffff); it runs no script"},
        {"a model the bigfile lacks", nullptr, nullptr, &AI_ul_CallbackLoadModel,
         "AI loader: model 0a0000f4 could not be read from the bigfile"},
        {"a function the bigfile lacks", nullptr, nullptr, &AI_ul_CallbackLoadFunction,
         "AI loader: function 0a0000f5 could not be read from the bigfile"},
        {"variables the bigfile lacks", nullptr, nullptr, &AI_ul_CallbackLoadVars,
         "AI loader: variables 0a0000f6 could not be read from the bigfile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memtest::ReportRecorder report;
        if (c.model != nullptr) {
            AI_tdst_Model_* m = AI_pst_ReadModel(1, reinterpret_cast<const char*>(c.model->data()),
                                                 static_cast<uint32_t>(c.model->size()));
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->ul_NbFunctions, 1u) << "the function entry is read";
            AI_FreeModel(m, 0);
        } else if (c.instance != nullptr) {
            AI_tdst_Instance_* i = AI_pst_ReadInstance(1, reinterpret_cast<const char*>(c.instance->data()),
                                                       static_cast<uint32_t>(c.instance->size()));
            ASSERT_NE(i, nullptr);
            EXPECT_EQ(i->pst_Model, nullptr);
            // Freed with its object, it leaves the key record: the next
            // object naming its key must not be handed freed memory.
            m_session.Manager().AddAddressWithKey(0x3D0000F0, reinterpret_cast<uintptr_t>(i));
            AI_FreeInstance(i, 0);
            EXPECT_EQ(m_session.Manager().SearchAddressWithKey(0x3D0000F0), BAS_Cul_NotFound);
        } else {
            // Read directly: no bin file streams here.
            SetBinaryData(false);
            uintptr_t slot = 0;
            // A key of its own: the record remembers what each key was loaded as.
            _LOA_MakeFileRef(0x0A0000F0 + static_cast<uint32_t>(&c - cases), &slot, c.load, LOA_C_ReportMissing,
                             nullptr);
            LOA_Resolve();
            EXPECT_NE(slot, 0u) << "an empty record";
            if (c.load == &AI_ul_CallbackLoadModel) AI_FreeModel(reinterpret_cast<AI_tdst_Model_*>(slot), 0);
            if (c.load == &AI_ul_CallbackLoadFunction) AI_FreeFunction(reinterpret_cast<AI_tdst_Function_*>(slot));
            if (c.load == &AI_ul_CallbackLoadVars) AI_FreeVarDes(reinterpret_cast<AI_tdst_VarDes_*>(slot));
        }
        LOA_ResetRing();
        // (A key the archive lacks is also said by the archive's reader.)
        std::vector<std::string> said;
        for (const std::string& line : report.Seen())
            if (line.find("AI loader:") != std::string::npos) said.push_back(line);
        if (c.says == nullptr) {
            EXPECT_TRUE(report.Seen().empty()) << report.Seen().front();
        } else {
            ASSERT_EQ(said.size(), 1u) << (said.empty() ? std::string("nothing") : said.front());
            EXPECT_NE(said[0].find(c.says), std::string::npos) << said[0];
        }
    }
}

// A game object's key in a script (a constant, a message's sender or
// object, an array of objects) names an object only when its file was
// loaded as one: a file of another kind under the key (a script function
// here) is no object, though a file reference still names it.
TEST_F(LoadTest, AGameObjectKeyLoadedAsAnotherKindNamesNoObject) {
    BigWriter::ArchiveWriter archive;
    archive.AddFile(kLoadedFile, ScriptWriter::Words({1}));
    WriteArchive("kinds.bf", archive);
    Start();
    ASSERT_NE(Open("kinds.bf"), nullptr);
    constexpr uint32_t kObjectKey = 0x01000020;
    constexpr uint32_t kFunctionKey = 0x0F000120;
    // Engine memory, as loaded files are: its addresses fit a script word.
    void* object = _MEM_p_Alloc(64, "test object");
    void* function = _MEM_p_Alloc(64, "test function");
    ASSERT_NE(object, nullptr);
    ASSERT_NE(function, nullptr);
    LOA_RecordAddressOfKind(kObjectKey, reinterpret_cast<uintptr_t>(object), &AIT_ul_LoadStandInObject);
    LOA_RecordAddressOfKind(kFunctionKey, reinterpret_cast<uintptr_t>(function), &AI_ul_CallbackLoadFunction);
    const auto word = [](void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
    struct Case {
        const char* what;
        int16_t type;
        uint32_t key;
        uint32_t resolved;
    };
    const Case cases[] = {
        {"an object's key as an object", AI_C_TypeGameObject, kObjectKey, word(object)},
        {"a function's key as an object", AI_C_TypeGameObject, kFunctionKey, 0},
        {"a function's key as a file", AI_C_TypeFileRef, kFunctionKey, word(function)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AI_ul_ResolveOneRef(c.type, c.key, 0), c.resolved);
    }
    AI_tdst_MessageVar_ message{};
    message.ul_Sender = kFunctionKey;
    message.ul_Object = kObjectKey;
    AI_ResolveMsg(0, &message);
    EXPECT_EQ(message.ul_Sender, 0u) << "a function is no sender";
    EXPECT_EQ(message.ul_Object, word(object));
    m_session.Manager().DeleteAddress(reinterpret_cast<uintptr_t>(object));
    m_session.Manager().DeleteAddress(reinterpret_cast<uintptr_t>(function));
    _MEM_Free(object);
    _MEM_Free(function);
}

}  // namespace
}  // namespace aitest
