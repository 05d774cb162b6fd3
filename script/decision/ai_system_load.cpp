// The decision-system file: the system's own fields, then each class's
// record after its base's (see the writer in tools/ for the layout).
#include <cstring>
#include <type_traits>

#include "engine/base/log.h"
#include "engine/base/math/bas.h"
#include "script/decision/ai_system.h"
#include "script/decision/ai_system_local.h"

namespace {

// Turns the bytes of a decision-system file into chunk objects in one forward pass.
// AI_System::LoadBinary refuses bad calls, then Parse reads the version, the text pools, the chunk
// records, the roots and finally the indices of the calibrator and the default mind. A chunk's
// loader runs its base's loader first, so base fields precede derived ones, and the version
// decides which fields are present. A failed read sticks in the shared AIReader and yields zeros,
// so loaders can read several fields and test Ok once; on failure the system is unloaded again.
constexpr uint32_t kMaxRuleSetValues = 4;
constexpr uint32_t kMaxBlockWords = 64;
constexpr uint32_t kMaxBlocks = 1024;

bool LoadPool(AIReader& in, std::vector<char>& pool) {
    (void)in.U32();  // identifier
    const uint32_t size = in.U32();
    // After a failed size read, size is 0, but Bytes still returns false because it tests the
    // reader's state first.
    return in.Bytes(pool, size) && in.Ok();
}

}  // namespace

uint32_t AI_crc32(const char* text) {
    if (text == nullptr) return 0;
    return BAS_g_CRC32.Get_CRC(text, static_cast<uint32_t>(std::strlen(text)));
}

// The class id has already been consumed by Parse. Version 0 stores an offset into the main pool
// and the CRC is computed here, which is why the pools must be loaded before the chunks; later
// versions store the CRC itself. This part takes 8 bytes in version 0, 12 in versions 1 to 3 and
// 16 in version 4.
bool AIChunk::LoadBinary(AIReader& in, uint32_t version) {
    m_ulChunkId = in.U32();
    if (version == 0) {
        const uint32_t name = in.U32();
        m_ulNameCRC = AI_crc32(m_pSystem != nullptr ? m_pSystem->MainString(name) : nullptr);
        m_ulDebugName = AI_Cul_NoIndex;
    } else {
        m_ulNameCRC = in.U32();
        m_ulDebugName = in.U32();
    }
    // The value is dropped, but the read must stay: without it every later field would be taken
    // four bytes too early.
    if (version >= 4) (void)in.U32();
    return in.Ok();
}

bool AIChunkPredicated::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIChunk::LoadBinary(in, version)) return false;
    const uint32_t count = in.U32();
    // A zero count leaves the list empty. A count that could not be read is also 0 and skips
    // Words, so the Ok test at the end is what catches it.
    if (count != 0 && !in.Words(m_aulPredicates, count)) return false;
    m_ulCombine = in.U32();
    return in.Ok();
}

bool AIPredicate::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIChunk::LoadBinary(in, version)) return false;
    m_ulPredicateId = in.U32();
    m_ulInverse = in.U32();
    return in.Ok();
}

bool AIPredicateSetRef::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIPredicate::LoadBinary(in, version)) return false;
    m_ulSet = in.U32();
    return in.Ok();
}

bool AIChunkSet::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIChunkPredicated::LoadBinary(in, version)) return false;
    const uint32_t count = in.U32();
    if (count != 0 && !in.Words(m_aulChunks, count)) return false;
    m_ulEnabled = in.U32();
    return in.Ok();
}

bool AIRule::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIChunkPredicated::LoadBinary(in, version)) return false;
    const uint32_t count = in.U32();
    if (count != 0 && !in.Words(m_aulChunks, count)) return false;
    // File order differs from member order: value 3 follows value 1, and value 2 comes last, from
    // version 2 on. Older files leave the slot at 0xFFFF and value 2 at 0.
    m_ulValue1 = in.U32();
    m_ulValue3 = in.U32();
    if (version >= 2) {
        m_uwMemorySlot = in.U16();
        m_ulValue2 = in.U32();
    }
    return in.Ok();
}

// Takes 4 + 4 + 2 = 10 bytes with no padding, so the three values closing a weighted record take
// 30.
bool AIValue::LoadBinary(AIReader& in) {
    m_ulValue = in.U32();
    m_eType = in.U32();
    m_uwAttribute = in.U16();
    return in.Ok();
}

template <class Target>
WeightedChunk<Target>::WeightedChunk(AI_System* system) : AIChunk(system) {
    m_eClassId = std::is_same_v<Target, AIRule> ? AI_e_WeightedRule : AI_e_WeightedBehaviour;
}

template <class Target>
bool WeightedChunk<Target>::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIChunk::LoadBinary(in, version)) return false;
    m_ulTarget = in.U32();
    m_ulEntryValue = in.U32();
    return m_Weight.LoadBinary(in) && m_RepeatLimit.LoadBinary(in) && m_Cooldown.LoadBinary(in);
}
// The template's members are defined in this file, so other files can link only against the
// targets instantiated here; a new target needs its own line.
template class WeightedChunk<AIRule>;
template class WeightedChunk<AIBehaviour>;

bool AIBehaviour::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIChunkPredicated::LoadBinary(in, version)) return false;
    m_ulValue = in.U32();
    if (version >= 2) m_uwMemorySlot = in.U16();
    return in.Ok();
}

bool AIBehaviourInline::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIBehaviour::LoadBinary(in, version)) return false;
    m_ulCode = in.U32();
    return in.Ok();
}

bool AIBehaviourSet::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIChunkPredicated::LoadBinary(in, version)) return false;
    const uint32_t count = in.U32();
    if (count != 0 && !in.Words(m_aulEntries, count)) return false;
    const uint32_t second = in.U32();
    if (second != 0 && !in.Words(m_aulSecond, second)) return false;
    // The sum is taken from the file, not added up from the entries.
    m_ulWeightSum = in.U32();
    return in.Ok();
}

bool AIBehaviourSetRef::LoadBinary(AIReader& in, uint32_t version) {
    // A reference carries a complete set record of its own ahead of the index of the set it names.
    if (!AIBehaviourSet::LoadBinary(in, version)) return false;
    m_ulSet = in.U32();
    return in.Ok();
}

bool AIMindAttribute::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIChunk::LoadBinary(in, version)) return false;
    m_ulValue = in.U32();
    m_eType = in.U32();
    return in.Ok();
}

bool AIMindAttributeRef::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIMindAttribute::LoadBinary(in, version)) return false;
    m_ulOperator = in.U32();
    m_uwRef1 = in.U16();
    // Before version 3 the second reference keeps AI_Cuw_NoAttribute.
    if (version >= 3) m_uwRef2 = in.U16();
    return in.Ok();
}

bool AIMind::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIChunk::LoadBinary(in, version)) return false;
    const uint32_t count = in.U32();
    if (count != 0 && !in.Words(m_aulAttributes, count)) return false;
    const uint32_t words = in.U32();
    const uint32_t blocks = in.U32();
    if (!in.Ok()) return false;
    // Tested before the block count: it keeps the writes below inside aul_Data and 4 * words at
    // 256 or less, so that product cannot overflow.
    if (words > kMaxBlockWords) {
        LOG_Msg(AI_Cul_SystemLogId, 3, "AIMind::LoadBinary, %u words per block, more than %u\n", words, kMaxBlockWords);
        in.Fail();
        return false;
    }
    // Predicate ids address 1,024 blocks; the words must be in the file.
    if (blocks > kMaxBlocks || (words != 0 && blocks > in.Left() / (4 * words))) {
        // With 2 words per block and 40 bytes left, 40 / 8 allows 5 blocks, and a count of 6 ends
        // here.
        LOG_Msg(AI_Cul_SystemLogId, 3, "AIMind::LoadBinary, %u blocks do not fit\n", blocks);
        in.Fail();
        return false;
    }
    // Value-initialised blocks start at zero, so data words beyond the file's count and both truth
    // words are 0.
    m_aBlocks.assign(blocks, Block{});
    for (Block& block : m_aBlocks) {
        for (uint32_t w = 0; w < words; ++w) block.aul_Data[w] = in.U32();
    }
    return in.Ok();
}

bool AILevelCalibrator::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIChunk::LoadBinary(in, version)) return false;
    const uint32_t columns = in.U32();
    const uint32_t rows = in.U32();
    if (!in.Ok()) return false;
    // An empty table is valid. Both dimensions stay 0, even if the file gave 3 columns and 0 rows.
    if (columns == 0 || rows == 0) return true;
    // Computed in 64 bits because 4 * columns can wrap in 32: 0x40000000 columns would give 0.
    // From version 1 on, 3 columns make 8 + 12 = 20 bytes, so 100 bytes left hold at most 5 rows.
    const uint64_t rowBytes = (version == 0 ? 4ull : 8ull) + 4ull * columns;
    if (rows > in.Left() / rowBytes) {
        in.Fail();
        return false;
    }
    m_ulColumns = columns;
    m_ulRows = rows;
    m_aRows.resize(rows);
    for (Row& row : m_aRows) {
        if (version == 0) {
            row.ul_NameCRC = AI_crc32(m_pSystem != nullptr ? m_pSystem->MainString(in.U32()) : nullptr);
            row.ul_DebugName = AI_Cul_NoIndex;
        } else {
            row.ul_NameCRC = in.U32();
            row.ul_DebugName = in.U32();
        }
        row.af_Values.resize(columns);
        for (float& v : row.af_Values) v = in.F32();
    }
    return in.Ok();
}

bool AI_RuleSet::LoadBinary(AIReader& in, uint32_t version) {
    if (!AIChunk::LoadBinary(in, version)) return false;
    const uint32_t count = in.U32();
    if (count != 0 && !in.Words(m_aulRules, count)) return false;
    const uint32_t values = in.U32();
    if (!in.Ok()) return false;
    // m_aulValues has room for four. A shorter list leaves the remaining entries at
    // AI_Cul_NoIndex.
    if (values > kMaxRuleSetValues) {
        LOG_Msg(AI_Cul_SystemLogId, 3, "AI_RuleSet::LoadBinary, %u values, more than %u\n", values,
                kMaxRuleSetValues);
        in.Fail();
        return false;
    }
    for (uint32_t i = 0; i < values; ++i) m_aulValues[i] = in.U32();
    return in.Ok();
}

bool AI_System::LoadBinary(const char* data, uint32_t size) {
    // Returns without Unload, so the data already loaded stays in place.
    if (m_bLoaded) {
        LOG_Msg(AI_Cul_SystemLogId, 3, "AI_System::LoadBinary, Already loaded!");
        return false;
    }
    if (data == nullptr) {
        LOG_Msg(AI_Cul_SystemLogId, 3, "AI_System::LoadBinary, in_Buffer Null!");
        return false;
    }
    if (size == 0) {
        LOG_Msg(AI_Cul_SystemLogId, 3, "AI_System::LoadBinary, in_Size of 0 bytes!");
        return false;
    }
    AIReader in(reinterpret_cast<const uint8_t*>(data), size);
    if (Parse(in)) {
        m_bLoaded = 1;
        return true;
    }
    // A version that is too recent leaves the reader ok and was logged by Parse, so it does not
    // get this line as well.
    if (!in.Ok()) LOG_Msg(AI_Cul_SystemLogId, 3, "AI_System::LoadBinary, the file is damaged\n");
    // Nothing of a refused file stays; the version read is kept.
    const uint32_t version = m_ulVersion;
    Unload();
    m_ulVersion = version;
    return false;
}

bool AI_System::Parse(AIReader& in) {
    m_ulVersion = in.U32();
    if (!in.Ok()) return false;
    if (m_ulVersion > AI_Cul_SystemVersionMax) {
        LOG_Msg(AI_Cul_SystemLogId, 3, "AI_System::LoadBinary, version more recent then the engine!\n");
        return false;
    }
    if (m_ulVersion >= 1) {
        mb_UseDebugString = in.U32() != 0;
        if (!LoadPool(in, m_DebugPool)) return false;
        if (mb_UseDebugString) LOG_Msg(AI_Cul_SystemLogId, 2, "AISystem::LoadBinary: DebugString disabled\n");
        mb_UseDebugString = false;
        // Swapping with an empty temporary gives the memory back, which clear alone need not do.
        // The pool was read only to move past it.
        std::vector<char>().swap(m_DebugPool);
    }
    if (!LoadPool(in, m_MainPool)) return false;
    const uint32_t count = in.U32();
    // Every record takes at least its class id and chunk id.
    if (!in.Ok() || count > in.Left() / 8) {
        in.Fail();
        return false;
    }
    m_apChunks.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t classId = in.U32();
        if (!in.Ok()) return false;
        AIChunk* chunk = CreateObject(classId);
        // An unknown class's record has no known length: the file is refused.
        if (chunk == nullptr) return false;
        // Stored before its record is read, so a chunk that fails halfway is already in the table
        // when LoadBinary calls Unload.
        m_apChunks[i] = chunk;
        if (!chunk->LoadBinary(in, m_ulVersion)) return false;
    }
    const uint32_t roots = in.U32();
    // Called even for a count of 0, since Words also refuses when the count itself could not be
    // read.
    if (!in.Words(m_aulRoots, roots)) return false;
    if (m_ulVersion >= 2) {
        m_ulRuleSlots = in.U32();
        m_ulBehaviourSlots = in.U32();
    }
    const uint32_t calibrator = in.U32();
    const uint32_t mind = in.U32();
    if (!in.Ok()) return false;
    // Looked up only now that the table is full. A chunk of another class casts to null, and the
    // load still succeeds without a calibrator or default mind.
    m_pCalibrator = dynamic_cast<AILevelCalibrator*>(GetChunk(calibrator));
    m_pDefaultMind = dynamic_cast<AIMind*>(GetChunk(mind));
    if (m_pDefaultMind != nullptr) m_pDefaultMind->PostLoadBinary(0);
    return true;
}
