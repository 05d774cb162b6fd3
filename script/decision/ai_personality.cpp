// Personalities (ai_personality.h): the record and its file, the manager
// and the loader's callbacks.
#include "script/decision/ai_personality.h"

#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/log.h"
#include "script/decision/ai_system.h"
#include "script/decision/ai_system_local.h"

// Turns the bytes of a personality file into a shared, reference-counted record. The loading
// callback reads the file under a key, takes a new record from the manager, has it parse the bytes
// and returns its address as an integer; the post-loading callback then counts one reference on
// it. DestroyPersonality takes references away and frees the record, then the manager once its
// list is empty. This pointer is null before the first Get and after that last free.
AI_PersonalityMgr* AI_PersonalityMgr::ms_PersonalityMgr = nullptr;

namespace {

// A bounded little-endian reader: a read past the end fails and reads 0.
class Reader {
public:
    Reader(const char* data, uint32_t size) : m_data(reinterpret_cast<const uint8_t*>(data)), m_size(size) {}
    // The position and size are 64-bit, so a large count cannot wrap the sum. At position 14 of 16
    // bytes, 2 bytes fit and 4 do not.
    bool Has(uint64_t bytes) const { return m_at + bytes <= m_size; }
    uint16_t U16() {
        if (!Has(2)) return Fail<uint16_t>();
        const uint16_t v = static_cast<uint16_t>(m_data[m_at] | m_data[m_at + 1] << 8);
        m_at += 2;
        return v;
    }
    int32_t S32() {
        if (!Has(4)) return Fail<int32_t>();
        uint32_t v = 0;
        // Goes from the highest byte down: bytes 10 27 00 00 (hex) give 0x2710, or 10000.
        for (int i = 3; i >= 0; --i) v = v << 8 | m_data[m_at + static_cast<uint32_t>(i)];
        m_at += 4;
        return static_cast<int32_t>(v);
    }
    bool Bytes(uint8_t* out, uint32_t count) {
        if (!Has(count)) return Fail<bool>();
        std::memcpy(out, m_data + m_at, count);
        m_at += count;
        return true;
    }
    bool Failed() const { return m_failed; }
    // A count that the bytes left cannot hold.
    bool Holds(uint64_t bytes) {
        // Consumes nothing. Once a read or a count has failed, this refuses every later count, so
        // no more memory is reserved.
        if (!m_failed && Has(bytes)) return true;
        m_failed = true;
        return false;
    }

private:
    template <class T>
    T Fail() {
        // The position stays where it was, so a shorter read may still succeed afterwards; only
        // the flag tells that the data ran out.
        m_failed = true;
        return T{};
    }
    const uint8_t* m_data;
    uint64_t m_size;
    uint64_t m_at = 0;
    bool m_failed = false;
};

}  // namespace

void AI_Personality::AI_st_Moment::Unload() {
    al_Pairs.clear();
    al_Pairs.shrink_to_fit();
    ul_PairCount = 0;
}

bool AI_Personality::LoadBinary(const char* data, uint32_t size) {
    if (m_bLoaded != 0 || size == 0 || data == nullptr) return m_bLoaded != 0;
    Reader r(data, size);
    const uint16_t version = r.U16();
    if (r.Failed() || version != 0) return false;
    // Parsing fills a temporary record, so a refused file leaves this one as it was.
    AI_Personality read(m_ulNameCRC);
    read.m_uwVersion = version;
    read.m_uwSecond = r.U16();
    read.m_uwValueCount = r.U16();
    read.m_uwMomentCount = r.U16();
    read.m_lValue = r.S32();
    read.m_ulNameCRC = static_cast<uint32_t>(r.S32());
    // Every count is checked against the bytes left before anything is made.
    if (r.Holds(uint64_t{read.m_uwValueCount} * 4)) {
        read.m_alValues.resize(read.m_uwValueCount);
        for (int32_t& v : read.m_alValues) v = r.S32();
    }
    // A moment takes at least 8 bytes, its value and its pair count, which bounds the count before
    // the resize.
    read.m_aMoments.resize(r.Holds(uint64_t{read.m_uwMomentCount} * 8) ? read.m_uwMomentCount : 0);
    for (AI_st_Moment& moment : read.m_aMoments) {
        moment.l_Value = r.S32();
        const uint32_t pairs = static_cast<uint32_t>(r.S32());
        // The product needs 64 bits: 0x20000000 pairs would wrap to 0 bytes in 32. Leaving the
        // loop is enough, because the failure flag refuses the file below.
        if (!r.Holds(uint64_t{pairs} * 8)) break;
        moment.ul_PairCount = pairs;
        moment.al_Pairs.resize(uint64_t{pairs} * 2);
        for (int32_t& v : moment.al_Pairs) v = r.S32();
    }
    read.m_ulExtraCount = static_cast<uint32_t>(r.S32());
    if (read.m_ulExtraCount != 0 && r.Holds(read.m_ulExtraCount)) {
        read.m_aucExtra.resize(read.m_ulExtraCount);
        (void)r.Bytes(read.m_aucExtra.data(), read.m_ulExtraCount);
    }
    // One test covers all the reads above. Bytes left over after the last count are accepted.
    if (r.Failed()) {
        LOG_Msg(AI_Cul_SystemLogId, 3, "AI_Personality::LoadBinary, the file's %u bytes end before its counts do\n",
                size);
        return false;
    }
    m_uwVersion = read.m_uwVersion;
    m_uwSecond = read.m_uwSecond;
    m_uwValueCount = read.m_uwValueCount;
    m_uwMomentCount = read.m_uwMomentCount;
    m_lValue = read.m_lValue;
    // Replaces the CRC given at construction, so GetPersonality finds a record made without a name
    // only after this.
    m_ulNameCRC = read.m_ulNameCRC;
    m_alValues = std::move(read.m_alValues);
    m_aMoments = std::move(read.m_aMoments);
    m_ulExtraCount = read.m_ulExtraCount;
    m_aucExtra = std::move(read.m_aucExtra);
    m_bLoaded = 1;
    return true;
}

// Keeps the name CRC and the reference count, so an unloaded record is still listed, found and
// shared.
void AI_Personality::Unload() {
    m_alValues.clear();
    for (AI_st_Moment& moment : m_aMoments) moment.Unload();
    m_aMoments.clear();
    m_aucExtra.clear();
    m_uwValueCount = 0;
    m_uwMomentCount = 0;
    m_ulExtraCount = 0;
    m_bLoaded = 0;
}

AI_PersonalityMgr::~AI_PersonalityMgr() {
    for (AI_Personality* p : m_apList) delete p;
}

AI_PersonalityMgr* AI_PersonalityMgr::Get() {
    if (ms_PersonalityMgr == nullptr) ms_PersonalityMgr = new AI_PersonalityMgr();
    return ms_PersonalityMgr;
}

AI_Personality* AI_PersonalityMgr::GetPersonality(const char* name) {
    if (name == nullptr || m_apList.empty()) return nullptr;
    const uint32_t crc = AI_crc32(name);
    for (AI_Personality* p : m_apList) {
        if (p->m_ulNameCRC == crc) return p;
    }
    return nullptr;
}

AI_Personality* AI_PersonalityMgr::CreatePersonality(const char* name) {
    // A null name matches nothing, so it gives a new record with CRC 0 on each call.
    if (AI_Personality* existing = GetPersonality(name)) return existing;
    auto* p = new AI_Personality(name != nullptr ? AI_crc32(name) : 0);
    m_apList.push_back(p);
    return p;
}

void AI_PersonalityMgr::DestroyPersonality(AI_Personality* personality) {
    AI_PersonalityMgr* mgr = ms_PersonalityMgr;
    if (personality == nullptr || mgr == nullptr || mgr->m_apList.empty()) return;
    for (auto it = mgr->m_apList.begin(); it != mgr->m_apList.end(); ++it) {
        if (*it != personality) continue;
        // The count before the decrement decides: 2 becomes 1 and the record stays, 1 frees it, 0
        // changes nothing.
        const uint32_t count = personality->m_ulRefCount;
        if (count > 0) --personality->m_ulRefCount;
        if (count == 1) {
            mgr->m_apList.erase(it);
            // The address is withdrawn before the delete, while it still belongs to this record.
            if (BFManager* manager = BFManager::GetInstance())
                manager->DeleteAddress(reinterpret_cast<uintptr_t>(personality));
            delete personality;
        }
        break;
    }
    if (mgr->m_apList.empty()) {
        delete mgr;
        ms_PersonalityMgr = nullptr;
    }
}

uintptr_t AI_ul_PersonalityLoadFromData(const char* data, uint32_t size) {
    if (data == nullptr || size == 0) return 0;
    // The parse result is dropped: a refused file still yields a listed record and a nonzero
    // address, with m_bLoaded at 0.
    AI_Personality* p = AI_PersonalityMgr::Get()->CreatePersonality(nullptr);
    (void)p->LoadBinary(data, size);
    return reinterpret_cast<uintptr_t>(p);
}

uintptr_t AI_ul_PersonalityLoadingCallback(uint32_t key) {
    uint32_t size = 0;
    const char* data = AI_pc_ReadDecisionFile(key, &size);
    return AI_ul_PersonalityLoadFromData(data, size);
}

void AI_PersonalityPostLoadingCallback(uintptr_t personality) {
    if (personality != 0) ++reinterpret_cast<AI_Personality*>(personality)->m_ulRefCount;
}
