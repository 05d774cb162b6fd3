// The decision system's singleton, its chunks' creation and lifetime, and
// the queries the loaded data answers.
#include <cmath>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/timemanager.h"
#include "script/decision/ai_system.h"
#include "script/decision/ai_system_local.h"

// Keeps the decision system: one shared object that owns a table of chunks, which name each other
// by index, and answers queries over them. A mind supplies the state: predicates read its truth
// bits, attributes compute numbers from its attribute table and the calibrator, and a behaviour
// set's Filter combines both with the mind's memory to collect the entries that may play. Indices
// are looked up in the table when a query needs them, and one that names nothing suitable gives a
// neutral answer. Minds need their PostLoadBinary after the table is filled, and the system goes
// when its reference count reaches 0.
AI_System* AI_System::msp_AI_System = nullptr;
bool AI_System::mb_UseDebugString = false;
bool AI_System::mb_IsLogDebug = false;
int AI_System::mi_WeightLevelFactor = 1000;

// ---------------------------------------------------------------------------
// The system
// ---------------------------------------------------------------------------

AI_System* AI_System::Get() {
    if (msp_AI_System == nullptr) msp_AI_System = new AI_System();
    return msp_AI_System;
}

void AI_System::Destroy() {
    delete msp_AI_System;
    // Cleared after the delete, so code run by the destructor still sees the system.
    msp_AI_System = nullptr;
}

void AI_System::DecRefCount() {
    // A count already at 0 stays there instead of wrapping. When the singleton reaches 0 this
    // object is deleted, so callers must not touch it afterwards.
    if (m_ulRefCount > 0) --m_ulRefCount;
    if (m_ulRefCount == 0 && this == msp_AI_System) Destroy();
}

AI_System::~AI_System() {
    // Contexts go while the chunks still exist; Unload frees the chunks after them.
    for (AI_SystemContext*& context : m_apContexts) {
        delete context;
        context = nullptr;
    }
    Unload();
}

void AI_System::Unload() {
    // Minds first: their tables point at attributes of the chunk table.
    for (AIChunk* chunk : m_apChunks) {
        if (auto* mind = dynamic_cast<AIMind*>(chunk)) mind->FreeResources();
    }
    // The table owns its chunks. FreeResources has already deleted the attributes private to a
    // mind, which are not listed here.
    for (AIChunk* chunk : m_apChunks) delete chunk;
    // Swapping with an empty vector gives the memory back, where clear would keep the capacity.
    std::vector<AIChunk*>().swap(m_apChunks);
    std::vector<uint32_t>().swap(m_aulRoots);
    // These may point at chunks just deleted, and later queries test the calibrator pointer for
    // null.
    m_pCalibrator = nullptr;
    m_pDefaultMind = nullptr;
    std::vector<char>().swap(m_MainPool);
    std::vector<char>().swap(m_DebugPool);
    mb_UseDebugString = false;
    m_bLoaded = 0;
}

AIChunk* AI_System::CreateObject(uint32_t classId) {
    // The caller owns the new chunk; nothing here adds it to the table. An unknown class id gives
    // null, which callers must test.
    switch (classId) {
        case AI_e_RuleSet: return new AI_RuleSet(this);
        case AI_e_ChunkSet: return new AIChunkSet(this);
        case AI_e_Rule: return new AIRule(this);
        case AI_e_WeightedRule: return new AIWeightedRule(this);
        case AI_e_BehaviourSet: return new AIBehaviourSet(this);
        case AI_e_BehaviourSetRef: return new AIBehaviourSetRef(this);
        case AI_e_BehaviourInline: return new AIBehaviourInline(this);
        case AI_e_WeightedBehaviour: return new AIWeightedBehaviour(this);
        case AI_e_Mind: return new AIMind(this);
        case AI_e_MindAttribute: return new AIMindAttribute(this);
        case AI_e_MindAttributeRef: return new AIMindAttributeRef(this);
        case AI_e_Predicate: return new AIPredicate(this);
        case AI_e_PredicateSet: return new AIPredicateSet(this);
        case AI_e_PredicateSetRef: return new AIPredicateSetRef(this);
        case AI_e_LevelCalibrator: return new AILevelCalibrator(this);
        default:
            LOG_Msg(AI_Cul_SystemLogId, 3, "AI_System::CreateObject, object %i undefined\n", static_cast<int>(classId));
            return nullptr;
    }
}

// An index past the table gives null. As a dynamic_cast of null is null too, callers need a single
// test for a bad index and a chunk of the wrong class.
AIChunk* AI_System::GetChunk(uint32_t index) const { return index < m_apChunks.size() ? m_apChunks[index] : nullptr; }

float AI_System::GetLevelCalibratorValue(uint32_t row, uint32_t column) const {
    return m_pCalibrator != nullptr ? m_pCalibrator->GetCalibratorValue(row, column) : 0.0f;
}

void AI_System::DestroySystemContext(AI_SystemContext* context) {
    for (AI_SystemContext*& slot : m_apContexts) {
        // Free slots hold null, so a null context would match one and take away a reference that
        // it never held.
        if (context == nullptr || slot != context) continue;
        delete slot;
        slot = nullptr;
        // This may delete the system, so the return must follow at once, with no further look at
        // the slots.
        DecRefCount();
        return;
    }
}

const char* AI_System::MainString(uint32_t offset) const {
    if (offset >= m_MainPool.size()) return nullptr;
    const char* text = m_MainPool.data() + offset;
    // The text must end inside the pool. In the five bytes a, b, 0, c, d, offset 1 gives "b" and
    // offset 3 gives null.
    return std::memchr(text, '\0', m_MainPool.size() - offset) != nullptr ? text : nullptr;
}

const char* AIChunk::GetDebugName() const {
    if (m_pSystem == nullptr || m_ulDebugName >= m_pSystem->m_DebugPool.size()) return nullptr;
    const std::vector<char>& pool = m_pSystem->m_DebugPool;
    const char* text = pool.data() + m_ulDebugName;
    return std::memchr(text, '\0', pool.size() - m_ulDebugName) != nullptr ? text : nullptr;
}


// ---------------------------------------------------------------------------
// Lists and references between chunks may form loops in a file: every
// query that follows them stops at a depth and gives its neutral answer.
// ---------------------------------------------------------------------------

namespace {
// Counts nested guards, not chunks: following a predicate set reference takes two levels, one in
// its IsTrue and one in the set's IsOK.
constexpr int kMaxChunkDepth = 64;
// Lists that name the same chunks many times over multiply the work of a
// walk: one outermost query takes at most this many steps.
constexpr int kMaxChunkSteps = 100000;
// Each thread has its own counters. Within a thread the different kinds of query share them, so a
// walk that passes from one kind to another is still bounded.
thread_local int t_chunkDepth = 0;
thread_local int t_chunkSteps = 0;
// Lives on the stack of each function that follows chunks. The function must ask Deeper before
// going on and give its neutral answer when that is true.
class DepthGuard {
public:
    DepthGuard() {
        // Depth 0 means an outermost query begins, so it gets a full allowance of steps.
        if (t_chunkDepth == 0) t_chunkSteps = 0;
        ++t_chunkDepth;
        // Stops one past the limit, at 100001, so the counter cannot overflow and the rest of the
        // walk stays refused.
        if (t_chunkSteps <= kMaxChunkSteps) ++t_chunkSteps;
        m_ok = t_chunkDepth <= kMaxChunkDepth && t_chunkSteps <= kMaxChunkSteps;
    }
    // Runs for refused guards too, since the constructor raised the depth for them as well.
    ~DepthGuard() { --t_chunkDepth; }
    // A copy would lower the depth twice for one raise.
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool Deeper() const { return !m_ok; }

private:
    bool m_ok;
};
}  // namespace

// ---------------------------------------------------------------------------
// Predicates
// ---------------------------------------------------------------------------

bool AIChunkPredicated::IsOK(AIMind* mind) {
    const DepthGuard depth;
    // Only the combine modes 0 (all must hold) and 1 (one is enough) are known; another value
    // fails.
    if (depth.Deeper() || m_ulCombine > 1) return false;
    const bool all = m_ulCombine == 0;
    for (uint32_t index : m_aulPredicates) {
        auto* predicate = dynamic_cast<AIPredicate*>(m_pSystem->GetChunk(index));
        // An index that names no predicate counts as unmet: it fails the "all" mode and is passed
        // over in the other.
        const bool value = predicate != nullptr && predicate->IsTrue(mind);
        if (all && !value) {
            if (AI_System::mb_IsLogDebug && AI_System::mb_UseDebugString && predicate != nullptr) {
                const char* name = predicate->GetDebugName();
                LOG_Msg(AI_Cul_SystemLogId, 0, "REJECTED because of %s%s\n", predicate->IsInverse() ? "not " : "",
                        name != nullptr ? name : "");
            }
            return false;
        }
        if (!all && value) return true;
    }
    // Reached when no predicate settled the answer early. An empty list is therefore true in mode
    // 0 and false in mode 1.
    return all;
}

bool AIPredicate::IsTrue(AIMind* mind) {
    // Comes before the inversion, so without a mind even an inverse predicate is false.
    if (mind == nullptr) return false;
    // The comparison flips the truth bit when the predicate is inverse: a set bit gives false, a
    // clear bit true.
    return mind->GetPredicateValue(static_cast<uint16_t>(m_ulPredicateId & 0xFFFF)) != IsInverse();
}

bool AIPredicateSetRef::IsTrue(AIMind* mind) {
    const DepthGuard depth;
    // These two cases are false whatever the inversion. A set index that fails to resolve goes
    // through it below, so an inverse reference is then true.
    if (depth.Deeper() || m_ulSet == AI_Cul_NoIndex) return false;
    auto* set = dynamic_cast<AIChunkPredicated*>(m_pSystem->GetChunk(m_ulSet));
    // A reference that names no set tests as an unmet one.
    const bool ok = set != nullptr && set->IsOK(mind);
    return ok != IsInverse();
}

// The qualified call runs the base test; a plain IsOK would call this method again.
bool AIChunkSet::IsOK(AIMind* mind) { return m_ulEnabled != 0 && AIChunkPredicated::IsOK(mind); }

bool AIMind::GetPredicateValue(uint16_t id) const {
    // The upper ten bits choose a block of 64 truths, the lower six a bit in its two 32-bit words.
    // Id 100 is block 1, bit 36, so word 1, bit 4.
    const uint32_t block = (id >> 6) & 0x3FF;
    const uint32_t bit = id & 63;
    if (block >= m_aBlocks.size()) return false;
    return (m_aBlocks[block].aul_Truth[bit / 32] >> (bit % 32) & 1u) != 0;
}

// ---------------------------------------------------------------------------
// Resets: list entries that name no chunk are passed over
// ---------------------------------------------------------------------------

namespace {
// Reset may lead back here through nested lists; the guard ends such a loop.
void ResetEach(const AI_System* system, const std::vector<uint32_t>& indices) {
    const DepthGuard depth;
    if (depth.Deeper()) return;
    for (uint32_t index : indices) {
        if (AIChunk* chunk = system->GetChunk(index)) chunk->Reset();
    }
}
}  // namespace

void AIChunkSet::Reset() { ResetEach(m_pSystem, m_aulChunks); }
void AIRule::Reset() { ResetEach(m_pSystem, m_aulChunks); }

void AIBehaviourSet::Reset() {
    const DepthGuard depth;
    if (depth.Deeper()) return;
    for (uint32_t index : m_aulEntries) {
        auto* entry = dynamic_cast<AIWeightedBehaviour*>(m_pSystem->GetChunk(index));
        if (entry == nullptr) continue;
        // The entry only carries weight and limits, so the reset goes to the behaviour it points
        // at.
        if (AIChunk* target = m_pSystem->GetChunk(entry->m_ulTarget)) target->Reset();
    }
}

// ---------------------------------------------------------------------------
// Behaviour sets
// ---------------------------------------------------------------------------

uint32_t AIBehaviourSet::GetWeightSum() { return m_ulWeightSum; }
// Counts the listed entries, including those that Filter would drop.
uint32_t AIBehaviourSet::Size() { return static_cast<uint32_t>(m_aulEntries.size()); }

int AIBehaviourSet::Filter(AIMind* mind, AIWeightedBehaviour** out, int capacity, int count) {
    const CTimeManager* clock = CTimeManager::GetInstance();
    // Scales the clock by 1e-6 in double and only then narrows to float. Without a clock the time
    // is 0, which switches the cooldown test below off.
    const float now = clock != nullptr ? static_cast<float>(static_cast<double>(clock->GetTime_s64()) * 1e-6) : 0.0f;
    for (uint32_t index : m_aulEntries) {
        auto* entry = dynamic_cast<AIWeightedBehaviour*>(m_pSystem->GetChunk(index));
        auto* behaviour = entry != nullptr ? dynamic_cast<AIBehaviour*>(m_pSystem->GetChunk(entry->m_ulTarget)) : nullptr;
        if (behaviour == nullptr) {
            const char* name = GetDebugName();
            LOG_Msg(AI_Cul_SystemLogId, 3, "AIBehaviourSet %s behaviour missing \n",
                    name != nullptr ? name : "(no name available)");
            continue;
        }
        float last = 0.0f;
        uint32_t played = 0;
        if (mind != nullptr) {
            last = mind->m_Memory.GetLastTimeDrawn(AI_e_PlayedBehaviours, behaviour->m_uwMemorySlot);
            // Nonzero only while the memory names this behaviour as the last played, so the repeat
            // limit no longer counts once another takes its place.
            played = mind->m_Memory.GetTimesPlayed(AI_e_PlayedBehaviours, behaviour);
        }
        float cooldown = 0.0f;
        entry->m_Cooldown.Get(mind, cooldown);
        // Last drawn at 12 with a cooldown of 5, an entry is skipped at 16 and allowed at 17. A
        // slot never drawn reads 0, so its cooldown runs from time 0.
        if (now > 0.0f && now < last + cooldown) continue;
        uint32_t limit = 0;
        entry->m_RepeatLimit.Get(mind, limit);
        // A limit of 0 rejects the entry even when it has not been played.
        if (played >= limit) continue;
        if (!behaviour->IsOK(mind)) continue;
        uint32_t weight = 0;
        // The weight is an integer: an attribute value of 0.5 is cut to 0 and rejects the entry.
        entry->m_Weight.Get(mind, weight);
        if (weight == 0) {
            LOG_Msg(AI_Cul_SystemLogId, 0, "REJECTED because of weight = 0\n");
            continue;
        }
        // Appends after the entries already in the array, so several sets can fill one. A full
        // array keeps what it has and logs each entry that no longer fits.
        if (count < capacity) {
            out[count++] = entry;
        } else {
            LOG_Msg(AI_Cul_SystemLogId, 3,
                    "AIBehaviourSet::FilterBehaviours, m_NbFilteredBehaviours >= AI_MAX_FILTERED_ELEMENTS\n");
        }
    }
    // The new total, not the number added by this set.
    return count;
}

// Looked up on each call and never stored; null when the index names something other than a
// behaviour set.
AIBehaviourSet* AIBehaviourSetRef::Target() { return dynamic_cast<AIBehaviourSet*>(m_pSystem->GetChunk(m_ulSet)); }
void AIBehaviourSetRef::Reset() {
    const DepthGuard depth;
    AIBehaviourSet* set = Target();
    if (set != nullptr && !depth.Deeper()) set->Reset();
}
bool AIBehaviourSetRef::IsOK(AIMind* mind) {
    const DepthGuard depth;
    AIBehaviourSet* set = Target();
    return set != nullptr && !depth.Deeper() && set->IsOK(mind);
}
uint32_t AIBehaviourSetRef::GetWeightSum() {
    const DepthGuard depth;
    AIBehaviourSet* set = Target();
    return set != nullptr && !depth.Deeper() ? set->GetWeightSum() : 0;
}
uint32_t AIBehaviourSetRef::Size() {
    const DepthGuard depth;
    AIBehaviourSet* set = Target();
    return set != nullptr && !depth.Deeper() ? set->Size() : 0;
}
int AIBehaviourSetRef::Filter(AIMind* mind, AIWeightedBehaviour** out, int capacity, int count) {
    const DepthGuard depth;
    AIBehaviourSet* set = Target();
    // An unresolved reference returns the count it was given, which keeps the entries collected so
    // far.
    return set != nullptr && !depth.Deeper() ? set->Filter(mind, out, capacity, count) : count;
}

const char* AIBehaviourInline::GetCode() const { return m_pSystem->MainString(m_ulCode); }

// ---------------------------------------------------------------------------
// Values and attributes
// ---------------------------------------------------------------------------

namespace {
// Values read as integers: negative and NaN become 0, values past the
// range the largest integer.
uint32_t Truncate(float value) {
    // The negated test also catches NaN, which fails every comparison.
    if (!(value > 0.0f)) return 0;
    // The bound is 2 to the 32nd, the first value that no longer fits; converting it directly
    // would be undefined. 2.9 becomes 2.
    return value < 4294967296.0f ? static_cast<uint32_t>(value) : 0xFFFFFFFFu;
}
float Bits(uint32_t value) {
    float f;
    // Reinterprets the bits without converting the number: 0x3F800000 becomes 1.0.
    std::memcpy(&f, &value, 4);
    return f;
}
}  // namespace

void AIValue::Get(AIMind* mind, uint32_t& out) const {
    // Without an attribute the stored word is the value itself. The type of the caller's variable
    // picks the overload and so how the word is read: 0x3F800000 is 1065353216 here and 1.0 in the
    // float version.
    if (m_uwAttribute == AI_Cuw_NoAttribute) {
        out = m_ulValue;
        return;
    }
    out = mind != nullptr ? Truncate(mind->GetAttributeValue(m_uwAttribute)) : 0;
}

void AIValue::Get(AIMind* mind, float& out) const {
    if (m_uwAttribute == AI_Cuw_NoAttribute) {
        out = Bits(m_ulValue);
        return;
    }
    out = mind != nullptr ? mind->GetAttributeValue(m_uwAttribute) : 0.0f;
}

// Starts out with the system's default mind, which may be null; AllocCopy puts the copying mind in
// its place.
AIMindAttribute::AIMindAttribute(AI_System* system)
    : AIChunk(system), m_pMind(system != nullptr ? system->m_pDefaultMind : nullptr) {
    m_eClassId = AI_e_MindAttribute;
}

float AIMindAttribute::GetValueReal(uint32_t level, int) {
    // The type decides what the stored word is: a whole number, the bits of a float, or a
    // calibrator row read at the column given by level. Types without a number, strings among
    // them, give 0.
    switch (m_eType) {
        case AI_e_AttrInteger: return static_cast<float>(m_ulValue);
        case AI_e_AttrReal: return Bits(m_ulValue);
        case AI_e_AttrCalibrated: return m_pSystem->GetLevelCalibratorValue(m_ulValue, level);
        default: return 0.0f;
    }
}

uint32_t AIMindAttribute::GetValueInteger(uint32_t level, int flag) {
    // Returned without passing through float, which is exact only up to 24 bits: 16777217 would
    // come back as 16777216.
    if (m_eType == AI_e_AttrInteger) return m_ulValue;
    return Truncate(AIMindAttribute::GetValueReal(level, flag));
}

const char* AIMindAttribute::GetValueString() {
    return m_eType == AI_e_AttrString ? m_pSystem->MainString(m_ulValue) : nullptr;
}

// Does not copy the mind or the chunk id, so AllocCopy has to set the mind itself.
void AIMindAttribute::Copy(const AIMindAttribute* from) {
    m_ulNameCRC = from->m_ulNameCRC;
    m_ulDebugName = from->m_ulDebugName;
    m_ulValue = from->m_ulValue;
    m_eType = from->m_eType;
}

AIMindAttribute* AIMindAttribute::AllocCopy(AIMind* mind) {
    // Creates by class id, so the copy has the class of its source. It belongs to the caller and
    // is not entered in the chunk table.
    auto* copy = dynamic_cast<AIMindAttribute*>(m_pSystem->CreateObject(m_eClassId));
    if (copy == nullptr) return nullptr;
    copy->m_pMind = mind;
    copy->Copy(this);
    return copy;
}

AIMindAttribute* AIMindAttributeRef::AllocCopy(AIMind* mind) {
    auto* copy = dynamic_cast<AIMindAttributeRef*>(m_pSystem->CreateObject(m_eClassId));
    if (copy == nullptr) return nullptr;
    copy->m_pMind = mind;
    copy->Copy(this);
    copy->m_ulOperator = m_ulOperator;
    // References are positions in a mind's attribute table, so the copy resolves them among the
    // attributes of its new mind.
    copy->m_uwRef1 = m_uwRef1;
    copy->m_uwRef2 = m_uwRef2;
    return copy;
}

float AI_AttributeReal(AIMindAttribute* attribute, uint32_t level, int depth) {
    if (attribute == nullptr) return 0.0f;
    // References must go through Computed to carry the depth along. Their GetValueReal would start
    // again at 0, and a loop of references would never end.
    if (auto* ref = dynamic_cast<AIMindAttributeRef*>(attribute)) return ref->Computed(level, depth + 1);
    return attribute->GetValueReal(level, 0);
}

float AIMindAttributeRef::GetValueReal(uint32_t level, int flag) {
    // A nonzero flag asks for the stored value alone; 0 combines it with the referenced attribute.
    return flag != 0 ? AIMindAttribute::GetValueReal(level, 1) : GetComputedValue(level);
}

uint32_t AIMindAttributeRef::GetValueInteger(uint32_t level, int flag) {
    return Truncate(GetValueReal(level, flag));
}

float AIMindAttributeRef::GetComputedValue(uint32_t level) { return Computed(level, 0); }

float AIMindAttributeRef::Computed(uint32_t level, int depth) {
    // No mind to resolve references in, or a chain that loops: neutral.
    if (m_pMind == nullptr || depth > AI_Cl_MaxAttributeDepth) return 0.0f;
    // Stays 0 for types other than real and calibrated, whole numbers included.
    float own = 0.0f;
    if (m_eType == AI_e_AttrReal) own = Bits(m_ulValue);
    if (m_eType == AI_e_AttrCalibrated) own = m_pSystem->GetLevelCalibratorValue(m_ulValue, level);
    float a = 0.0f;
    float b = 0.0f;
    // The first reference wins, and the second is looked at only when the first is unset. With
    // neither, both operands are 0 and so is every result.
    if (m_uwRef1 != AI_Cuw_NoAttribute) {
        a = AI_AttributeReal(m_pMind->GetAttribute(m_uwRef1), level, depth);
        b = own;
    } else if (m_uwRef2 != AI_Cuw_NoAttribute) {
        // A missing second attribute leaves b at 0 too, while a missing first one still sets b.
        // With operator 1 and an own value of 3, the results are 0 and 3.
        if (AIMindAttribute* second = m_pMind->GetAttribute(m_uwRef2)) {
            auto* ref = dynamic_cast<AIMindAttributeRef*>(second);
            a = ref != nullptr ? ref->Computed(level, depth + 1) : second->GetValueReal(level, 0);
            b = own;
        }
    }
    // With a = 6 and b = 4, operators 0 to 5 give 24, 10, 1.5, about 0.67, 2 and 0; the two
    // differences stop at 0.
    switch (m_ulOperator) {
        case 0: return a * b;
        case 1: return a + b;
        // A divisor within 1e-5 of zero is not used. Both divisions then give a, which in the next
        // case is that tiny divisor itself.
        case 2: return std::fabs(b) > 1e-5f ? a / b : a;
        case 3: return std::fabs(a) > 1e-5f ? b / a : a;
        case 4: return a - b > 0.0f ? a - b : 0.0f;
        case 5: return b - a > 0.0f ? b - a : 0.0f;
        default: return a;
    }
}

// ---------------------------------------------------------------------------
// Minds, memory and the calibrator
// ---------------------------------------------------------------------------

AIMind::AIMind(AI_System* system) : AIChunk(system) {
    m_eClassId = AI_e_Mind;
    if (system != nullptr) {
        // The slot counts are read once, here, so the system must know them before it creates a
        // mind. Index 0 of the memory serves the rules and index 1 the behaviours.
        const uint32_t slots[2] = {system->m_ulRuleSlots, system->m_ulBehaviourSlots};
        for (uint32_t k = 0; k < 2; ++k) {
            m_Memory.m_ast[k].ul_SlotCount = slots[k];
            m_Memory.m_ast[k].af_LastTimeDrawn.assign(slots[k], 0.0f);
        }
    }
}

AIMindAttribute* AIMind::GetAttribute(uint16_t index) {
    return index < m_apAttributes.size() ? m_apAttributes[index] : nullptr;
}

float AIMind::GetAttributeValue(uint16_t index) {
    AIMindAttribute* attribute = GetAttribute(index);
    // The mind's own level selects the calibrator column for calibrated attributes.
    return attribute != nullptr ? attribute->GetValueReal(m_ulLevel, 0) : 0.0f;
}

void AIMind::PostLoadBinary(int) {
    // Rebuilds the table from the indices. One that names no attribute becomes a null entry, so
    // the later ones keep the positions that references use.
    m_apAttributes.clear();
    for (uint32_t index : m_aulAttributes)
        m_apAttributes.push_back(dynamic_cast<AIMindAttribute*>(m_pSystem->GetChunk(index)));
}

void AIMind::FreeResources() {
    std::vector<Block>().swap(m_aBlocks);
    std::vector<uint32_t>().swap(m_aulAttributes);
    for (AIMindAttribute* attribute : m_apAttributes) {
        // Only attributes without a chunk id belong to the mind; the others are in the system's
        // table, and Unload deletes them there.
        if (attribute != nullptr && attribute->m_ulChunkId == AI_Cul_NoIndex) delete attribute;
    }
    std::vector<AIMindAttribute*>().swap(m_apAttributes);
}

uint32_t AIMemory::GetTimesPlayed(uint32_t kind, const AIChunk* chunk) const {
    // The memory holds one played chunk per kind; for any other chunk the count is 0.
    if (kind > 1 || m_ast[kind].p_LastPlayed != chunk) return 0;
    return m_ast[kind].ul_TimesPlayed;
}

float AIMemory::GetLastTimeDrawn(uint32_t kind, uint16_t slot) const {
    // The slot count and the vector are separate fields, so both are tested before the read.
    if (kind > 1 || slot >= m_ast[kind].ul_SlotCount || slot >= m_ast[kind].af_LastTimeDrawn.size()) return 0.0f;
    return m_ast[kind].af_LastTimeDrawn[slot];
}

float AILevelCalibrator::GetCalibratorValue(uint32_t row, uint32_t column) const {
    // Rows come from attribute values and columns from the mind's level; a pair outside the table
    // gives 0.
    if (row >= m_ulRows || column >= m_ulColumns || row >= m_aRows.size()) return 0.0f;
    return m_aRows[row].af_Values[column];
}

void AILevelCalibrator::Unload() {
    std::vector<Row>().swap(m_aRows);
    m_ulColumns = m_ulRows = 0;
}
