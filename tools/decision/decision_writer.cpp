/*
 * Builds a decision-system file in memory, object by object. Each adder composes a record that
 * starts with Header and passes it to Add, which returns the index later objects use to refer to
 * it, so referenced objects are added first. Texts gather in two shared pools while the records
 * hold only offsets into them. The version given to the constructor decides which fields are
 * written, and it is applied as each record is made. Build then joins pools, objects and closing
 * indices in file order, so adders and setters must run before it.
 */
#include "tools/decision/decision_writer.h"

#include <cstring>

#include "engine/base/math/bas.h"

namespace DecisionWriter {

// Shifting out the low byte first makes the order independent of the host: 0x12345678 becomes 78
// 56 34 12.
void PutU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutF32(Bytes& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    PutU32(out, bits);
}

// Keeps the bit pattern of the float, not a converted number, under type 2: Real(1.5f) holds
// 0x3FC00000. The attribute stays kConstant.
Value Real(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return {bits, 2};
}

namespace {
void PutIndices(Bytes& out, const Indices& indices) {
    PutU32(out, static_cast<uint32_t>(indices.size()));
    for (uint32_t i : indices) PutU32(out, i);
}
void PutValue(Bytes& out, const Value& v) {
    PutU32(out, v.value);
    PutU32(out, v.type);
    PutU16(out, v.attribute);
}
void PutPool(Bytes& out, uint32_t identifier, const std::vector<char>& pool) {
    PutU32(out, identifier);
    PutU32(out, static_cast<uint32_t>(pool.size()));
    out.insert(out.end(), pool.begin(), pool.end());
}
uint32_t Crc(const std::string& text) {
    return BAS_g_CRC32.Get_CRC(text.data(), static_cast<uint32_t>(text.size()));
}
}  // namespace

File::File(uint32_t version, bool debugNames) : m_version(version), m_debugNames(debugNames) {}

// Texts are appended without a search for equal ones, so a repeated text gets a second offset. The
// closing zero counts: in an empty pool "ab" lies at 0 and the next text at 3.
uint32_t File::NameOffset(std::vector<char>& pool, const std::string& text) {
    const uint32_t offset = static_cast<uint32_t>(pool.size());
    pool.insert(pool.end(), text.begin(), text.end());
    pool.push_back('\0');
    return offset;
}

uint32_t File::String(const std::string& text) { return NameOffset(m_main, text); }

void File::Header(Bytes& out, const std::string& name) {
    // The id is based on the number of objects stored so far, which is the index the coming Add
    // will return; the third object gets 0x1002. No other object may be added between Header and
    // that Add, or both would carry the same id.
    PutU32(out, 0x1000u + static_cast<uint32_t>(m_objects.size()));
    if (m_version == 0) {
        PutU32(out, String(name));
    } else {
        PutU32(out, Crc(name));
        // The name enters the debug pool whatever m_debugNames says; that flag is only written out
        // by Build.
        PutU32(out, NameOffset(m_debug, name));
    }
    if (m_version >= 4) PutU32(out, 0);
}

void File::PredicatedHeader(Bytes& out, const std::string& name, const Predicated& p) {
    Header(out, name);
    PutIndices(out, p.predicates);
    PutU32(out, p.combine);
}

uint32_t File::Add(uint32_t classId, Bytes record) {
    Bytes object;
    PutU32(object, classId);
    object.insert(object.end(), record.begin(), record.end());
    m_objects.push_back(std::move(object));
    return static_cast<uint32_t>(m_objects.size() - 1);
}

uint32_t File::RuleSet(const std::string& name, const Indices& rules, const Indices& values) {
    Bytes r;
    Header(r, name);
    PutIndices(r, rules);
    PutIndices(r, values);
    return Add(1, r);
}

uint32_t File::ChunkSet(const std::string& name, const Predicated& p, const Indices& chunks, uint32_t enabled) {
    Bytes r;
    PredicatedHeader(r, name, p);
    PutIndices(r, chunks);
    PutU32(r, enabled);
    return Add(2, r);
}

uint32_t File::Rule(const std::string& name, const Predicated& p, const Indices& chunks, uint32_t value1,
                    uint32_t value3, uint16_t slot, uint32_t value2) {
    Bytes r;
    PredicatedHeader(r, name, p);
    PutIndices(r, chunks);
    PutU32(r, value1);
    PutU32(r, value3);
    // Versions 0 and 1 end the record here and drop slot and value2. Note that value3 goes before
    // value2 in the file.
    if (m_version >= 2) {
        PutU16(r, slot);
        PutU32(r, value2);
    }
    return Add(3, r);
}

// Shared body of classes 4 and 8, which differ only in the class id. After the header come the
// target, a fixed zero word and three values of 10 bytes each.
uint32_t File::Weighted(uint32_t classId, const std::string& name, uint32_t target, Value w, Value rep, Value c) {
    Bytes r;
    Header(r, name);
    PutU32(r, target);
    PutU32(r, 0);
    PutValue(r, w);
    PutValue(r, rep);
    PutValue(r, c);
    return Add(classId, r);
}
uint32_t File::WeightedRule(const std::string& name, uint32_t target, Value w, Value rep, Value c) {
    return Weighted(4, name, target, w, rep, c);
}
uint32_t File::WeightedBehaviour(const std::string& name, uint32_t target, Value w, Value rep, Value c) {
    return Weighted(8, name, target, w, rep, c);
}

uint32_t File::BehaviourSet(const std::string& name, const Predicated& p, const Indices& entries,
                            uint32_t weightSum, const Indices& second) {
    Bytes r;
    PredicatedHeader(r, name, p);
    PutIndices(r, entries);
    // The second list goes before the sum, the reverse of the parameter order. The sum is taken
    // from the caller and not computed from the entries.
    PutIndices(r, second);
    PutU32(r, weightSum);
    return Add(5, r);
}

uint32_t File::BehaviourSetRef(const std::string& name, const Predicated& p, uint32_t set) {
    Bytes r;
    PredicatedHeader(r, name, p);
    // Follows the layout of BehaviourSet with both lists empty and a zero sum, then appends the
    // index of the set referred to.
    PutIndices(r, {});
    PutIndices(r, {});
    PutU32(r, 0);
    PutU32(r, set);
    return Add(6, r);
}

uint32_t File::BehaviourInline(const std::string& name, const Predicated& p, uint32_t value, uint16_t slot,
                               const std::string& code) {
    Bytes r;
    PredicatedHeader(r, name, p);
    PutU32(r, value);
    if (m_version >= 2) PutU16(r, slot);
    // The code text goes into the main pool in every version, unlike names, which move to the
    // debug pool from version 1 on.
    PutU32(r, String(code));
    return Add(7, r);
}

uint32_t File::Mind(const std::string& name, const Indices& attributes, uint32_t wordsPerBlock,
                    const std::vector<Indices>& blocks) {
    Bytes r;
    Header(r, name);
    PutIndices(r, attributes);
    PutU32(r, wordsPerBlock);
    PutU32(r, static_cast<uint32_t>(blocks.size()));
    for (const Indices& block : blocks) {
        // Blocks carry no length of their own, so each is brought to wordsPerBlock: with 2 words,
        // {7} is written as 7, 0 and {1, 2, 3} as 1, 2.
        for (uint32_t w = 0; w < wordsPerBlock; ++w) PutU32(r, w < block.size() ? block[w] : 0);
    }
    return Add(9, r);
}

uint32_t File::Attribute(const std::string& name, uint32_t value, uint32_t type) {
    Bytes r;
    Header(r, name);
    PutU32(r, value);
    PutU32(r, type);
    return Add(10, r);
}

uint32_t File::AttributeRef(const std::string& name, uint32_t value, uint32_t type, uint32_t op, uint16_t ref1,
                            uint16_t ref2) {
    Bytes r;
    Header(r, name);
    PutU32(r, value);
    PutU32(r, type);
    PutU32(r, op);
    PutU16(r, ref1);
    // Before version 3 the record has room for one reference only, and ref2 is dropped.
    if (m_version >= 3) PutU16(r, ref2);
    return Add(11, r);
}

uint32_t File::Predicate(const std::string& name, uint32_t id, uint32_t inverse) {
    Bytes r;
    Header(r, name);
    PutU32(r, id);
    PutU32(r, inverse);
    return Add(12, r);
}

uint32_t File::PredicateSet(const std::string& name, const Predicated& p) {
    Bytes r;
    PredicatedHeader(r, name, p);
    return Add(13, r);
}

uint32_t File::PredicateSetRef(const std::string& name, uint32_t id, uint32_t inverse, uint32_t set) {
    Bytes r;
    Header(r, name);
    PutU32(r, id);
    PutU32(r, inverse);
    PutU32(r, set);
    return Add(14, r);
}

uint32_t File::Calibrator(const std::string& name, uint32_t columns,
                          const std::vector<std::pair<std::string, std::vector<float>>>& rows) {
    Bytes r;
    Header(r, name);
    PutU32(r, columns);
    PutU32(r, static_cast<uint32_t>(rows.size()));
    // With no columns the row count is still written, but neither row names nor values follow.
    if (columns != 0) {
        for (const auto& [rowName, values] : rows) {
            if (m_version == 0) {
                PutU32(r, String(rowName));
            } else {
                PutU32(r, Crc(rowName));
                PutU32(r, NameOffset(m_debug, rowName));
            }
            // Short rows are padded with 0.0 and long ones cut, since only the shared column count
            // tells where a row ends.
            for (uint32_t c = 0; c < columns; ++c) PutF32(r, c < values.size() ? values[c] : 0.0f);
        }
    }
    return Add(15, r);
}

// The bytes are copied unread, but the object still gets a header and an index, so the numbering
// of later chunks stays in step.
uint32_t File::Raw(uint32_t classId, const std::string& name, const Bytes& record) {
    Bytes r;
    Header(r, name);
    r.insert(r.end(), record.begin(), record.end());
    return Add(classId, r);
}

Bytes File::Build() const {
    Bytes out;
    PutU32(out, m_version);
    // Version 0 has no debug pool because its names lie in the main pool.
    if (m_version >= 1) {
        PutU32(out, m_debugNames ? 1 : 0);
        PutPool(out, 0x44424731, m_debug);
    }
    PutPool(out, 0x4D41494E, m_main);
    PutU32(out, static_cast<uint32_t>(m_objects.size()));
    // Objects follow each other without a length, so a reader has to know the record layout of
    // each class id to find the next one.
    for (const Bytes& object : m_objects) out.insert(out.end(), object.begin(), object.end());
    PutIndices(out, m_roots);
    if (m_version >= 2) {
        PutU32(out, m_slots.first);
        PutU32(out, m_slots.second);
    }
    PutU32(out, m_calibrator);
    PutU32(out, m_mind);
    return out;
}

}  // namespace DecisionWriter
