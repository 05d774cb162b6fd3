// Writers of the script files: the model key list, models, function files
// (".ofc"), variables files (".ova"), instance files and the object
// manager's message block, in both data forms (the binary form of the
// speed-mode bigfile, which lacks the editor-only fields, and the editing
// form, which has them). Bigfile words are little-endian; the message block
// is big-endian. A host tool: it allocates with the host's containers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ScriptWriter {

using Bytes = std::vector<uint8_t>;

enum class Form { Binary, Editing };

constexpr uint32_t kModelListKey = 0xFC000006u;

struct Node {
    uint32_t value = 0;
    int16_t code = 0;
    uint8_t flags = 0;
    int8_t category = 0;
};

struct Function {
    int32_t fileWord = 0;
    std::vector<Node> nodes;  // written as given (end it with a category-31 node)
    std::string strings;      // the string block (its size written as given, 0 for none)
};

struct Variable {
    std::string name;  // at most 50 bytes are kept
    uint32_t offset = 0;
    uint32_t shape = 1;  // bits 30-31 dimensions, bits 0-29 elements
    int16_t type = 0x20;
    int16_t flags = 0;
};

struct Vars {
    std::vector<std::pair<int32_t, int32_t>> pairs;
    std::vector<Variable> variables;
    Bytes initValues;                        // in file order (little-endian words)
    std::array<uint32_t, 5> tracks{};        // function keys, 0 = none
    bool hasCallbacks = true;
    std::vector<uint32_t> callbacks;         // by callback number, 0 = none
};

struct ModelEntry {
    uint32_t key;
    std::string extension;  // ".ofc", ".ova", ".ttt"; 4 characters kept
};

struct Model {
    bool hasHeader = false;
    uint32_t headerValue = 0;  // written when hasHeader (a header word of 0x80000001)
    std::vector<ModelEntry> entries;
};

struct ObjectMessage {
    uint32_t key = 0;
    float vectorA[3] = {};
    float vectorB[3] = {};
    float floatA = 0;
    float floatB = 0;
    int32_t intA = 0;
    int32_t intB = 0;
    int32_t id = 0;
};

// CRC-32 of a variable's 50-byte name field, as the loader computes it.
uint32_t NameKey(const std::string& name);
// Words in file order.
Bytes Words(const std::vector<uint32_t>& words);

Bytes WriteModelList(const std::vector<uint32_t>& modelKeys);
Bytes WriteModel(const Model& model);
Bytes WriteFunction(const Function& function, Form form);
Bytes WriteVars(const Vars& vars, Form form);
Bytes WriteInstance(uint32_t modelKey, uint32_t varsKey);
Bytes WriteMessageBlock(uint32_t version, const std::vector<ObjectMessage>& messages);

// The script files of a manifest (format in tools/script/README.md), each
// as (key, bytes). False with an error naming the line on a bad line.
bool BuildFromManifest(const std::string& text, std::vector<std::pair<uint32_t, Bytes>>* files,
                       std::string* error);

}  // namespace ScriptWriter
