// The decision system's data: rule sets, weighted rules and behaviours,
// predicates on a mind's state, minds with named attributes and a level
// calibrator, loaded from one file into the singleton AI_System, and the
// queries the data answers. Indices between chunks are resolved on use
// through GetChunk. Queries run on the main thread; loading runs where key
// references resolve.
#pragma once

#include <cstdint>
#include <vector>

class AI_System;
class AIMind;
class AIReader;

enum eAIClassId : uint32_t {
    AI_e_ClassNone = 0,
    AI_e_RuleSet = 1,
    AI_e_ChunkSet = 2,
    AI_e_Rule = 3,
    AI_e_WeightedRule = 4,
    AI_e_BehaviourSet = 5,
    AI_e_BehaviourSetRef = 6,
    AI_e_BehaviourInline = 7,
    AI_e_WeightedBehaviour = 8,
    AI_e_Mind = 9,
    AI_e_MindAttribute = 10,
    AI_e_MindAttributeRef = 11,
    AI_e_Predicate = 12,
    AI_e_PredicateSet = 13,
    AI_e_PredicateSetRef = 14,
    AI_e_LevelCalibrator = 15,
};

enum eAIAttributeType : uint32_t {
    AI_e_AttrInteger = 0,
    AI_e_AttrString = 1,
    AI_e_AttrReal = 2,
    AI_e_AttrCalibrated = 3,
    AI_e_AttrNone = 4,
};

enum eAIMemoryPlayed : uint32_t { AI_e_PlayedRules = 0, AI_e_PlayedBehaviours = 1 };

constexpr uint32_t AI_Cul_NoIndex = 0xFFFFFFFFu;
constexpr uint16_t AI_Cuw_NoAttribute = 0xFFFF;
constexpr uint32_t AI_Cul_SystemVersionMax = 4;

// CRC-32 of the text without its terminator; 0 for null.
uint32_t AI_crc32(const char* text);

class AIChunk {
public:
    explicit AIChunk(AI_System* system) : m_pSystem(system) {}
    virtual ~AIChunk() = default;
    // False when the record runs past the file or breaks its own limits.
    virtual bool LoadBinary(AIReader& in, uint32_t version);
    virtual void Reset() {}
    // Null: debug names are discarded by loading.
    const char* GetDebugName() const;

    uint32_t m_ulNameCRC = 0;
    uint32_t m_ulDebugName = AI_Cul_NoIndex;
    AI_System* m_pSystem;
    uint32_t m_ulChunkId = AI_Cul_NoIndex;  // stays so for run-time copies
    uint32_t m_eClassId = AI_e_ClassNone;
};

class AIChunkPredicated : public AIChunk {
public:
    using AIChunk::AIChunk;
    bool LoadBinary(AIReader& in, uint32_t version) override;
    // Mode 0: every predicate true (an empty list passes); 1: at least one
    // true (an empty list fails); any other mode fails.
    virtual bool IsOK(AIMind* mind);

    std::vector<uint32_t> m_aulPredicates;
    uint32_t m_ulCombine = 0;
};

class AIPredicate : public AIChunk {
public:
    explicit AIPredicate(AI_System* system) : AIChunk(system) { m_eClassId = AI_e_Predicate; }
    bool LoadBinary(AIReader& in, uint32_t version) override;
    // False for a null mind; the mind's predicate bit xor the inverse flag.
    virtual bool IsTrue(AIMind* mind);
    bool IsInverse() const { return m_ulInverse != 0; }

    uint32_t m_ulPredicateId = AI_Cul_NoIndex;
    uint32_t m_ulInverse = 0;
};

class AIPredicateSet : public AIChunkPredicated {
public:
    explicit AIPredicateSet(AI_System* system) : AIChunkPredicated(system) { m_eClassId = AI_e_PredicateSet; }
};

class AIPredicateSetRef : public AIPredicate {
public:
    explicit AIPredicateSetRef(AI_System* system) : AIPredicate(system) { m_eClassId = AI_e_PredicateSetRef; }
    bool LoadBinary(AIReader& in, uint32_t version) override;
    bool IsTrue(AIMind* mind) override;

    uint32_t m_ulSet = AI_Cul_NoIndex;
};

class AIChunkSet : public AIChunkPredicated {
public:
    explicit AIChunkSet(AI_System* system) : AIChunkPredicated(system) { m_eClassId = AI_e_ChunkSet; }
    bool LoadBinary(AIReader& in, uint32_t version) override;
    void Reset() override;
    bool IsOK(AIMind* mind) override;

    std::vector<uint32_t> m_aulChunks;
    uint32_t m_ulEnabled = 1;
};

class AIRule : public AIChunkPredicated {
public:
    explicit AIRule(AI_System* system) : AIChunkPredicated(system) { m_eClassId = AI_e_Rule; }
    bool LoadBinary(AIReader& in, uint32_t version) override;
    void Reset() override;

    std::vector<uint32_t> m_aulChunks;
    uint32_t m_ulValue1 = 1;
    uint32_t m_ulValue2 = 0;
    uint32_t m_ulValue3 = AI_Cul_NoIndex;
    uint16_t m_uwMemorySlot = 0xFFFF;
};

// A constant or a mind's attribute.
class AIValue {
public:
    AIValue(uint32_t value, uint32_t type) : m_ulValue(value), m_eType(type) {}
    virtual ~AIValue() = default;
    bool LoadBinary(AIReader& in);
    void Get(AIMind* mind, uint32_t& out) const;
    void Get(AIMind* mind, float& out) const;

    uint32_t m_ulValue;
    uint32_t m_eType;
    uint16_t m_uwAttribute = AI_Cuw_NoAttribute;
};

// One template for weighted rules and weighted behaviours.
template <class Target>
class WeightedChunk : public AIChunk {
public:
    explicit WeightedChunk(AI_System* system);
    bool LoadBinary(AIReader& in, uint32_t version) override;

    uint32_t m_ulTarget = AI_Cul_NoIndex;
    AIValue m_Weight{1, AI_e_AttrInteger};
    uint32_t m_ulEntryValue = 0;
    AIValue m_RepeatLimit{1000, AI_e_AttrInteger};
    AIValue m_Cooldown{0, AI_e_AttrReal};  // seconds
};
class AIBehaviour;
using AIWeightedRule = WeightedChunk<AIRule>;
using AIWeightedBehaviour = WeightedChunk<AIBehaviour>;

class AIBehaviour : public AIChunkPredicated {
public:
    using AIChunkPredicated::AIChunkPredicated;
    bool LoadBinary(AIReader& in, uint32_t version) override;
    virtual const char* GetCode() const { return nullptr; }

    uint32_t m_ulValue = AI_Cul_NoIndex;
    uint16_t m_uwMemorySlot = 0xFFFF;
};

class AIBehaviourInline : public AIBehaviour {
public:
    explicit AIBehaviourInline(AI_System* system) : AIBehaviour(system) { m_eClassId = AI_e_BehaviourInline; }
    bool LoadBinary(AIReader& in, uint32_t version) override;
    // Null when the offset names no text of the main pool.
    const char* GetCode() const override;

    uint32_t m_ulCode = AI_Cul_NoIndex;
};

class AIBehaviourSet : public AIChunkPredicated {
public:
    explicit AIBehaviourSet(AI_System* system) : AIChunkPredicated(system) { m_eClassId = AI_e_BehaviourSet; }
    bool LoadBinary(AIReader& in, uint32_t version) override;
    void Reset() override;
    virtual uint32_t GetWeightSum();
    virtual uint32_t Size();
    // Appends the entries eligible now from position count; the new count.
    virtual int Filter(AIMind* mind, AIWeightedBehaviour** out, int capacity, int count);

    std::vector<uint32_t> m_aulEntries;
    std::vector<uint32_t> m_aulSecond;
    uint32_t m_ulWeightSum = 0;
};

class AIBehaviourSetRef : public AIBehaviourSet {
public:
    explicit AIBehaviourSetRef(AI_System* system) : AIBehaviourSet(system) { m_eClassId = AI_e_BehaviourSetRef; }
    bool LoadBinary(AIReader& in, uint32_t version) override;
    void Reset() override;
    bool IsOK(AIMind* mind) override;
    uint32_t GetWeightSum() override;
    uint32_t Size() override;
    int Filter(AIMind* mind, AIWeightedBehaviour** out, int capacity, int count) override;

    uint32_t m_ulSet = AI_Cul_NoIndex;

private:
    AIBehaviourSet* Target();
};

class AIMindAttribute : public AIChunk {
public:
    explicit AIMindAttribute(AI_System* system);
    bool LoadBinary(AIReader& in, uint32_t version) override;
    virtual AIMindAttribute* AllocCopy(AIMind* mind);
    virtual bool IsRef() const { return false; }
    virtual uint32_t GetValueInteger(uint32_t level, int flag);
    virtual const char* GetValueString();
    virtual float GetValueReal(uint32_t level, int flag);

    uint32_t m_ulValue = 0;
    uint32_t m_eType = AI_e_AttrNone;
    AIMind* m_pMind;

protected:
    void Copy(const AIMindAttribute* from);
};

class AIMindAttributeRef : public AIMindAttribute {
public:
    explicit AIMindAttributeRef(AI_System* system) : AIMindAttribute(system) { m_eClassId = AI_e_MindAttributeRef; }
    bool LoadBinary(AIReader& in, uint32_t version) override;
    AIMindAttribute* AllocCopy(AIMind* mind) override;
    bool IsRef() const override { return true; }
    uint32_t GetValueInteger(uint32_t level, int flag) override;
    const char* GetValueString() override { return nullptr; }
    float GetValueReal(uint32_t level, int flag) override;
    // Chained references stop at a depth of AI_Cl_MaxAttributeDepth, and a
    // copy without a mind computes 0.
    float GetComputedValue(uint32_t level);

    uint32_t m_ulOperator = 7;
    uint16_t m_uwRef1 = AI_Cuw_NoAttribute;
    uint16_t m_uwRef2 = AI_Cuw_NoAttribute;

private:
    float Computed(uint32_t level, int depth);
    friend float AI_AttributeReal(AIMindAttribute* attribute, uint32_t level, int depth);
};
constexpr int AI_Cl_MaxAttributeDepth = 32;

class AIMemory {
public:
    struct Record {
        uint32_t ul_SlotCount = 0;
        std::vector<float> af_LastTimeDrawn;  // seconds
        AIChunk* p_LastPlayed = nullptr;
        uint32_t ul_TimesPlayed = 0;
    };
    virtual ~AIMemory() = default;
    uint32_t GetTimesPlayed(uint32_t kind, const AIChunk* chunk) const;
    float GetLastTimeDrawn(uint32_t kind, uint16_t slot) const;

    Record m_ast[2];
};

class AIMind : public AIChunk {
public:
    struct Block {
        uint32_t aul_Data[64];
        uint32_t aul_Truth[2];  // bit n: bit n % 32 of word n / 32
    };
    explicit AIMind(AI_System* system);
    bool LoadBinary(AIReader& in, uint32_t version) override;
    AIMindAttribute* GetAttribute(uint16_t index);
    float GetAttributeValue(uint16_t index);
    bool GetPredicateValue(uint16_t id) const;
    void PostLoadBinary(int flag);
    void FreeResources();
    ~AIMind() override { FreeResources(); }

    AIMemory m_Memory;
    std::vector<AIMindAttribute*> m_apAttributes;
    std::vector<uint32_t> m_aulAttributes;
    std::vector<Block> m_aBlocks;
    uint32_t m_ulLevel = 0;
};

class AILevelCalibrator : public AIChunk {
public:
    struct Row {
        uint32_t ul_DebugName;
        uint32_t ul_NameCRC;
        std::vector<float> af_Values;
    };
    explicit AILevelCalibrator(AI_System* system) : AIChunk(system) { m_eClassId = AI_e_LevelCalibrator; }
    bool LoadBinary(AIReader& in, uint32_t version) override;
    float GetCalibratorValue(uint32_t row, uint32_t column) const;
    void Unload();

    uint32_t m_ulColumns = 0;
    uint32_t m_ulRows = 0;
    std::vector<Row> m_aRows;
};

class AI_SystemContext {
public:
    virtual ~AI_SystemContext() = default;
};

class AI_System {
public:
    virtual ~AI_System();
    static AI_System* Get();
    static void Destroy();
    void DecRefCount();

    // False (logged) when the system is already loaded, the data is absent
    // or empty, the version is unknown, or the file is damaged; a refused
    // file leaves the system unloaded.
    bool LoadBinary(const char* data, uint32_t size);
    void Unload();
    AIChunk* CreateObject(uint32_t classId);
    AIChunk* GetChunk(uint32_t index) const;
    float GetLevelCalibratorValue(uint32_t row, uint32_t column) const;
    void DestroySystemContext(AI_SystemContext* context);
    // The text at an offset of the main pool; null unless it ends inside.
    const char* MainString(uint32_t offset) const;

    uint32_t m_bLoaded = 0;
    uint32_t m_ulVersion = AI_Cul_NoIndex;
    uint32_t m_ulRefCount = 0;
    std::vector<char> m_MainPool;
    std::vector<char> m_DebugPool;
    std::vector<AIChunk*> m_apChunks;
    std::vector<uint32_t> m_aulRoots;
    uint32_t m_ulRuleSlots = 0;
    uint32_t m_ulBehaviourSlots = 0;
    AILevelCalibrator* m_pCalibrator = nullptr;
    AIMind* m_pDefaultMind = nullptr;
    AI_SystemContext* m_apContexts[2] = {};

    static AI_System* msp_AI_System;
    static bool mb_UseDebugString;
    static bool mb_IsLogDebug;
    static int mi_WeightLevelFactor;

private:
    AI_System() = default;
    bool Parse(AIReader& in);
};

class AI_RuleSet : public AIChunk {
public:
    explicit AI_RuleSet(AI_System* system) : AIChunk(system) { m_eClassId = AI_e_RuleSet; }
    bool LoadBinary(AIReader& in, uint32_t version) override;

    std::vector<uint32_t> m_aulRules;
    uint32_t m_aulValues[4] = {AI_Cul_NoIndex, AI_Cul_NoIndex, AI_Cul_NoIndex, AI_Cul_NoIndex};
};

// The world's side (ai_system_glue.cpp). The load callback of the
// decision-system file: the system's address (loaded, or refused and left
// unloaded), 0 for an empty file (logged). Registered by the object loader.
uintptr_t AI_ul_SystemLoadingCallback(uint32_t key);
uintptr_t AI_ul_SystemLoadFromData(const char* data, uint32_t size);
bool AI_b_SystemLoaded();
// One reference per world that holds users of the system; the last release
// destroys it.
void AI_System_AddRef();
void AI_System_Release();
