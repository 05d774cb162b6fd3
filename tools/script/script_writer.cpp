// The script file writers (script_writer.h).
#include "tools/script/script_writer.h"

#include <cstring>

namespace ScriptWriter {

namespace {

// Shared by NameKey and the editing form of WriteVars, so the hashed name and the stored name are
// cut and padded alike.
constexpr uint32_t kNameField = 50;

// Shifting the bytes out makes the order independent of the host: 0x0E000001 becomes 01 00 00 0E.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutBE32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies the bit pattern instead of converting the number, so 1.0f becomes 3F 80 00 00.
void PutBEFloat(Bytes& b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutBE32(b, v);
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Reflected CRC-32 with the all-ones start and no final inversion.
uint32_t Crc32(const uint8_t* data, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // The subtraction gives an all-ones mask when the low bit is set and zero otherwise, which
        // applies the polynomial without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

}  // namespace

// The checksum runs over all 50 bytes, so the zero padding counts and hashing only the name's own
// length would give another key. Names that agree in their first 50 bytes share a key.
uint32_t NameKey(const std::string& name) {
    uint8_t field[kNameField] = {};
    std::memcpy(field, name.data(), name.size() < kNameField ? name.size() : kNameField);
    return Crc32(field, kNameField);
}

Bytes Words(const std::vector<uint32_t>& words) {
    Bytes b;
    for (uint32_t w : words) Put32(b, w);
    return b;
}

Bytes WriteModelList(const std::vector<uint32_t>& modelKeys) { return Words(modelKeys); }

// An optional 8-byte header, then 8 bytes per entry with no count: a header and two entries make
// 24 bytes.
Bytes WriteModel(const Model& model) {
    Bytes b;
    if (model.hasHeader) {
        Put32(b, 0x80000001u);
        Put32(b, model.headerValue);
    }
    for (const ModelEntry& entry : model.entries) {
        Put32(b, entry.key);
        char ext[4] = {};
        // A short extension is padded with zeros and a longer one is cut, so an entry keeps its
        // fixed size; at four characters there is no terminator.
        std::memcpy(ext, entry.extension.data(), entry.extension.size() < 4 ? entry.extension.size() : 4);
        b.insert(b.end(), ext, ext + 4);
    }
    return b;
}

// Each block follows its own size word, and the editing form adds blocks between and after those
// of the binary form. With no nodes or strings the result is 12 bytes in binary form and 88 in
// editing form.
Bytes WriteFunction(const Function& function, Form form) {
    Bytes b;
    Put32(b, static_cast<uint32_t>(function.fileWord));
    // A size in bytes, not a node count: each node below takes 4 + 2 + 1 + 1 = 8 bytes.
    Put32(b, static_cast<uint32_t>(function.nodes.size() * 8));
    for (const Node& node : function.nodes) {
        Put32(b, node.value);
        Put16(b, static_cast<uint16_t>(node.code));
        b.push_back(node.flags);
        b.push_back(static_cast<uint8_t>(node.category));
    }
    if (form == Form::Editing) Put32(b, 0);  // no second node block
    Put32(b, static_cast<uint32_t>(function.strings.size()));
    b.insert(b.end(), function.strings.begin(), function.strings.end());
    if (form == Form::Editing) {
        // Locals, stack frames, locals: one empty local in the first section.
        Put32(b, 60);
        b.insert(b.end(), 60, 0);
        Put32(b, 0);
        Put32(b, 0);
    }
    return b;
}

Bytes WriteVars(const Vars& vars, Form form) {
    Bytes b;
    uint32_t header = 0;
    // Bit 31 says that pairs follow, with their count in the low bits, and bit 30 marks the
    // editing form. Three pairs in the editing form give 0xC0000003.
    if (!vars.pairs.empty()) header = 0x80000000u | static_cast<uint32_t>(vars.pairs.size());
    if (form == Form::Editing) header |= 0x40000000u;
    Put32(b, header);
    if (form == Form::Editing) Put32(b, 0);
    for (const auto& pair : vars.pairs) {
        Put32(b, static_cast<uint32_t>(pair.first));
        Put32(b, static_cast<uint32_t>(pair.second));
    }
    // This block is sized in bytes (4 + 4 + 2 + 2 per variable), while the name block after it
    // starts with a count.
    Put32(b, static_cast<uint32_t>(vars.variables.size() * 12));
    for (const Variable& v : vars.variables) {
        Put32(b, v.offset);
        Put32(b, v.shape);
        Put16(b, static_cast<uint16_t>(v.type));
        Put16(b, static_cast<uint16_t>(v.flags));
    }
    Put32(b, static_cast<uint32_t>(vars.variables.size()));
    // Names carry no offset or index, so they must be written in the same order as the records
    // above. Each takes 4 bytes in binary form and 54 in editing form.
    for (const Variable& v : vars.variables) {
        if (form == Form::Binary) {
            Put32(b, NameKey(v.name));
        } else {
            char field[kNameField] = {};
            std::memcpy(field, v.name.data(), v.name.size() < kNameField ? v.name.size() : kNameField);
            b.insert(b.end(), field, field + kNameField);
            Put32(b, 0);
        }
    }
    if (form == Form::Editing) {
        // One editor record with a first name.
        Put32(b, 1);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, 1);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, 0);
        const char name[] = "record";
        // sizeof counts the terminator, so 7 bytes are written.
        b.insert(b.end(), name, name + sizeof(name));
    }
    Put32(b, static_cast<uint32_t>(vars.initValues.size()));
    Append(b, vars.initValues);
    for (uint32_t key : vars.tracks) Put32(b, key);
    // An empty list still writes a zero count; with hasCallbacks false the file ends right after
    // the tracks.
    if (vars.hasCallbacks) {
        Put32(b, static_cast<uint32_t>(vars.callbacks.size()));
        for (uint32_t key : vars.callbacks) Put32(b, key);
    }
    return b;
}

Bytes WriteInstance(uint32_t modelKey, uint32_t varsKey) { return Words({modelKey, varsKey}); }

// A 12-byte header, then 48 bytes per message in field order, so two messages make 108 bytes.
Bytes WriteMessageBlock(uint32_t version, const std::vector<ObjectMessage>& messages) {
    Bytes b;
    PutBE32(b, 0x4D4F4941u);
    PutBE32(b, version);
    PutBE32(b, static_cast<uint32_t>(messages.size()));
    for (const ObjectMessage& m : messages) {
        PutBE32(b, m.key);
        for (float f : m.vectorA) PutBEFloat(b, f);
        for (float f : m.vectorB) PutBEFloat(b, f);
        PutBEFloat(b, m.floatA);
        PutBEFloat(b, m.floatB);
        PutBE32(b, static_cast<uint32_t>(m.intA));
        PutBE32(b, static_cast<uint32_t>(m.intB));
        PutBE32(b, static_cast<uint32_t>(m.id));
    }
    return b;
}

}  // namespace ScriptWriter
