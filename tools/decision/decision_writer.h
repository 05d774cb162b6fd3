// The writer of decision-system files, for the tests, the fuzzer's seeds
// and the sample disc. Chunks are added in file order and named by the
// index each adder returns.
//
// File, every value little-endian, no padding:
//   version (u32); V >= 1: debug-names flag (u32), debug pool;
//   main pool; object count N; N x (class id u32, record);
//   root count R, R indices; V >= 2: rule and behaviour memory slot counts;
//   calibrator index; default mind index.
// A pool is: identifier (u32), byte size S (u32), S bytes of texts.
// A record starts with: chunk id; V = 0: name offset in the main pool;
// V >= 1: name CRC, debug-name offset; V >= 4: one more word.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace DecisionWriter {

using Bytes = std::vector<uint8_t>;
using Indices = std::vector<uint32_t>;

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint16_t kConstant = 0xFFFF;

// A weight, repeat limit or cooldown: a constant or a mind's attribute.
struct Value {
    uint32_t value;
    uint32_t type = 0;
    uint16_t attribute = kConstant;
};
Value Real(float value);

struct Predicated {
    Indices predicates;
    uint32_t combine = 0;  // 0 all, 1 any
};

class File {
public:
    explicit File(uint32_t version, bool debugNames = false);

    // An offset of the main pool.
    uint32_t String(const std::string& text);

    uint32_t RuleSet(const std::string& name, const Indices& rules, const Indices& values);
    uint32_t ChunkSet(const std::string& name, const Predicated& p, const Indices& chunks, uint32_t enabled = 1);
    uint32_t Rule(const std::string& name, const Predicated& p, const Indices& chunks, uint32_t value1 = 1,
                  uint32_t value3 = kNone, uint16_t slot = 0xFFFF, uint32_t value2 = 0);
    uint32_t WeightedRule(const std::string& name, uint32_t target, Value weight, Value repeat, Value cooldown);
    uint32_t WeightedBehaviour(const std::string& name, uint32_t target, Value weight, Value repeat, Value cooldown);
    uint32_t BehaviourSet(const std::string& name, const Predicated& p, const Indices& entries, uint32_t weightSum,
                          const Indices& second = {});
    uint32_t BehaviourSetRef(const std::string& name, const Predicated& p, uint32_t set);
    uint32_t BehaviourInline(const std::string& name, const Predicated& p, uint32_t value, uint16_t slot,
                             const std::string& code);
    uint32_t Mind(const std::string& name, const Indices& attributes, uint32_t wordsPerBlock,
                  const std::vector<Indices>& blocks);
    uint32_t Attribute(const std::string& name, uint32_t value, uint32_t type);
    uint32_t AttributeRef(const std::string& name, uint32_t value, uint32_t type, uint32_t op, uint16_t ref1,
                          uint16_t ref2 = 0xFFFF);
    uint32_t Predicate(const std::string& name, uint32_t id, uint32_t inverse = 0);
    uint32_t PredicateSet(const std::string& name, const Predicated& p);
    uint32_t PredicateSetRef(const std::string& name, uint32_t id, uint32_t inverse, uint32_t set);
    uint32_t Calibrator(const std::string& name, uint32_t columns,
                        const std::vector<std::pair<std::string, std::vector<float>>>& rows);
    // A record of any class id, written as given after the chunk header.
    uint32_t Raw(uint32_t classId, const std::string& name, const Bytes& record);

    void SetRoots(const Indices& roots) { m_roots = roots; }
    void SetMemorySlots(uint32_t rules, uint32_t behaviours) { m_slots = {rules, behaviours}; }
    void SetCalibrator(uint32_t index) { m_calibrator = index; }
    void SetDefaultMind(uint32_t index) { m_mind = index; }

    Bytes Build() const;

private:
    void Header(Bytes& out, const std::string& name);
    void PredicatedHeader(Bytes& out, const std::string& name, const Predicated& p);
    uint32_t Add(uint32_t classId, Bytes record);
    uint32_t Weighted(uint32_t classId, const std::string& name, uint32_t target, Value w, Value r, Value c);
    uint32_t NameOffset(std::vector<char>& pool, const std::string& text);

    uint32_t m_version;
    bool m_debugNames;
    std::vector<char> m_main;
    std::vector<char> m_debug;
    std::vector<Bytes> m_objects;
    Indices m_roots;
    std::pair<uint32_t, uint32_t> m_slots{0, 0};
    uint32_t m_calibrator = kNone;
    uint32_t m_mind = kNone;
};

void PutU32(Bytes& out, uint32_t value);
void PutU16(Bytes& out, uint16_t value);
void PutF32(Bytes& out, float value);

}  // namespace DecisionWriter
