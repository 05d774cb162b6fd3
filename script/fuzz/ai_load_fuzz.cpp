// Fuzzes the script file readers and what runs on their output. The input's
// first byte chooses the file kind, the data form and whether compiled code
// is present; the rest is the file. Models, functions and variables are
// resolved after reading, a second variables file (after a 0xFE 0xFE split)
// is merged into an instance as its own, and message blocks are loaded
// into the object manager. With SCRIPT_FUZZ_SEED_DIR set, seeds made by the
// writers are written there at start.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "script/ai2c.h"
#include "script/ai_load.h"
#include "script/ai_msg.h"
#include "script/ai_runtime.h"
#include "engine/base/cs.h"
#include "engine/testing/bigfile_session.h"
#include "tools/script/script_writer.h"

namespace {

using ScriptWriter::Bytes;
using ScriptWriter::Form;

// The values are part of the input format: reordering them changes what saved inputs mean.
// kKindCount has to stay last, as the selector is reduced by it.
enum Kind : uint8_t { kModel, kFunction, kVars, kInstance, kMessages, kKindCount };

BigfileSession g_session;

// Stand for compiled code: it reports itself present, gives the same body for any key and has no
// table for any model.
int32_t Body() { return 0; }
int Compiled() { return 1; }
AI_tdpfni_CompiledBody BodyFor(uint32_t) { return &Body; }
void* Table(uint32_t) { return nullptr; }

void SetCompiled(bool compiled) {
    // Cleared for every input, so pointers set for one do not stay for the next.
    AI2C_ClearContract();
    if (!compiled) return;
    AI2C::pfn_IsLoaded = &Compiled;
    AI2C::pfn_GetFCTPointerFromKey = &BodyFor;
    AI2C::pfn_GetVFuncDispForModel = &Table;
}

// The selector is passed along as the seed's leading byte, where the target expects it.
void Save(const char* folder, const std::string& name, uint8_t selector, const Bytes& file) {
    (void)fuzzseeds::Write(folder, name, file, {selector});
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("SCRIPT_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    ScriptWriter::Vars vars;
    vars.pairs = {{1, 2}};
    vars.variables = {{"a", 0, 1, 0x20, 0x10}, {"obj", 4, (1u << 30) | 2u, 0x28, 0}, {"msg", 16, 1, 0x29, 0}};
    vars.initValues = ScriptWriter::Words({7, 2, 3, 0x0A000001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    vars.tracks = {0x0F000001, 0, 0, 0, 0};
    vars.callbacks = {0, 0, 0, 0, 0x0F000002};
    ScriptWriter::Function function;
    function.nodes = {{0, 0x26, 0, 1}, {5, 0x28, 0, 1}, {0, 0x1000, 0, 2}, {0, 0, 0, 31}};
    function.strings = "abc";
    ScriptWriter::Model model;
    model.hasHeader = true;
    model.headerValue = 9;
    model.entries = {{0x0D000001, ".ova"}, {0x0F000001, ".ofc"}, {0, ".ofc"}, {0x0B000001, ".ttt"}};
    std::vector<ScriptWriter::ObjectMessage> messages(2);
    messages[0].key = 1;
    // The two flag bits become 0x10, binary data, and 0x20, compiled code. Flags 3 with kFunction
    // gives 0x31.
    for (uint8_t flags = 0; flags < 4; ++flags) {
        // The form has to agree with bit 0x10, since the target sets the reading mode from that
        // bit.
        const Form form = (flags & 1) != 0 ? Form::Binary : Form::Editing;
        const std::string suffix = std::to_string(flags);
        Save(folder, "model" + suffix, static_cast<uint8_t>(kModel | flags << 4), ScriptWriter::WriteModel(model));
        Save(folder, "function" + suffix, static_cast<uint8_t>(kFunction | flags << 4),
             ScriptWriter::WriteFunction(function, form));
        Bytes pair = ScriptWriter::WriteVars(vars, form);
        Save(folder, "vars" + suffix, static_cast<uint8_t>(kVars | flags << 4), pair);
        // Saved once as a plain variables file, the bytes are now extended by the separator and a
        // second file to make the merge seed.
        pair.push_back(0xFE);
        pair.push_back(0xFE);
        const Bytes own = ScriptWriter::WriteVars(vars, form);
        pair.insert(pair.end(), own.begin(), own.end());
        Save(folder, "merge" + suffix, static_cast<uint8_t>(kVars | flags << 4), pair);
    }
    Save(folder, "instance", kInstance, ScriptWriter::WriteInstance(0x0E000001, 0x0D000002));
    Save(folder, "messages", kMessages, ScriptWriter::WriteMessageBlock(1, messages));
}

// The input's bytes in a block of their own, so that reads past the end are
// caught.
struct Owned {
    explicit Owned(const uint8_t* data, size_t size) : bytes(data, data + size) {}
    const char* data() const { return reinterpret_cast<const char*>(bytes.data()); }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    std::vector<uint8_t> bytes;
};

// Reads one or two variables files. The model and the instance live on the stack and borrow what
// was read, so the blocks are freed here one by one.
void FuzzVars(const Owned& file) {
    // An optional second file after the first 0xFE 0xFE.
    size_t split = file.bytes.size();
    // Written as i + 1 < size so that an empty file does not wrap around. The first pair found
    // counts, even when it lies within the first file's own data.
    for (size_t i = 0; i + 1 < file.bytes.size(); ++i) {
        if (file.bytes[i] == 0xFE && file.bytes[i + 1] == 0xFE) {
            split = i;
            break;
        }
    }
    Owned first(file.bytes.data(), split);
    AI_tdst_VarDes_* des = AI_pst_ReadVars(1, first.data(), first.size());
    if (des == nullptr) return;
    AI_tdst_Model_ model{};
    model.pst_VarDes = des;
    // True only when a separator was found: without one, split is the size itself. A separator at
    // the very end gives an empty second file.
    if (split + 2 <= file.bytes.size()) {
        Owned second(file.bytes.data() + split + 2, file.bytes.size() - split - 2);
        AI_tdst_Instance_ instance{};
        instance.pst_Model = &model;
        instance.pst_OwnVarDes = AI_pst_ReadVars(2, second.data(), second.size());
        // The model is resolved before the instance, whose own variables are merged with the
        // model's.
        AI_ResolveModelRef(&model);
        AI_InstanceAfterLoading(&instance);
        AI_FreeVarDes(instance.pst_OwnVarDes);
        _MEM_Free(instance.puc_InitValues);
        _MEM_Free(instance.puc_Values);
    } else {
        AI_ResolveModelRef(&model);
    }
    // Last, because the model refers to it until here and the instance through the model.
    AI_FreeVarDes(des);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The session has to stand before the modules are set up, and without it no input could be
    // run.
    if (!g_session.Start(nullptr)) std::abort();
    LOA_InitModule();
    AI_InitModule();
    AIObjectManager::Initialize();
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a first byte there is no selector.
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    // Five kinds share sixteen values: 0x0F is 15, and 15 % 5 gives kModel. The modulus also keeps
    // the default case below from being reached.
    const Kind kind = static_cast<Kind>((selector & 0x0F) % kKindCount);
    const bool binary = (selector & 0x10) != 0;
    SetCompiled((selector & 0x20) != 0);
    // Both globals are set for every input, so the form of the previous one does not carry over.
    LOA_gb_SpeedMode = binary ? 1 : 0;
    BIG_gi_ReadMode = binary ? 2 : 0;
    const Owned file(data + 1, size - 1);
    switch (kind) {
        case kModel: {
            AI_tdst_Model_* model = AI_pst_ReadModel(1, file.data(), file.size());
            LOA_ResetRing();
            AI_ResolveModelRef(model);
            AI_FreeModel(model, 0);
            break;
        }
        case kFunction: {
            AI_tdst_Function_* function = AI_pst_ReadFunction(1, file.data(), file.size());
            if (function != nullptr) {
                // A table of one entry on the stack lets a lone function be resolved like a
                // model's. It does not own the function.
                AI_tdst_Function_* table[1] = {function};
                AI_tdst_Model_ model{};
                model.ppst_Functions = table;
                model.ul_NbFunctions = 1;
                // References in the nodes are resolved first, as the run works on the resolved
                // ones.
                AI_ResolveAllFctRef(&model);
                AI_pst_RunFunction(function, &function->pst_Nodes, 0, 0, 0);
            }
            // Outside the check, so it is also reached with null after a refused file.
            AI_FreeFunction(function);
            break;
        }
        case kVars:
            FuzzVars(file);
            break;
        case kInstance:
            // Nothing runs on an instance alone, so it is freed as soon as it is read.
            _MEM_Free(AI_pst_ReadInstance(1, file.data(), file.size()));
            break;
        case kMessages:
            (void)AIObjectManager::sm_pInstance->LoadContent(file.data(), file.size());
            // The manager outlives the input. Resetting it, whether or not the load succeeded,
            // keeps messages from reaching the next one.
            AIObjectManager::sm_pInstance->Reset();
            break;
        default:
            break;
    }
    LOA_ResetRing();
    return 0;
}
