// Personalities: small data files that objects of the decision system
// reference (up to three each), loaded once, shared and counted by
// reference, and forgotten with their last user. Their content is loaded and
// kept; nothing here interprets it. The callbacks run on the thread that
// resolves key references; the manager takes no lock.
//
// File, little-endian, no padding (values start at offset 16):
//   +0 version u16 (must be 0)  +2 second header value u16
//   +4 value count A u16        +6 moment count M u16
//   +8 personality value s32    +12 name CRC s32
//   A values s32; M moments: value s32, pair count P s32, P pairs of two s32;
//   extra byte count X s32, X bytes.
#pragma once

#include <cstdint>
#include <vector>

// A struct as the object records name it; its fields are public.
struct AI_Personality {
    struct AI_st_Moment {
        int32_t l_Value = 0;
        uint32_t ul_PairCount = 0;
        std::vector<int32_t> al_Pairs;  // two per pair
        void Unload();
    };

    explicit AI_Personality(uint32_t nameCrc) : m_ulNameCRC(nameCrc) {}
    virtual ~AI_Personality() { Unload(); }
    AI_Personality(const AI_Personality&) = delete;
    AI_Personality& operator=(const AI_Personality&) = delete;

    // Nothing when already loaded or without data. A file of another version
    // stays unloaded. A file whose counts run past its end is refused with a
    // log line and nothing of it is kept. True once loaded.
    bool LoadBinary(const char* data, uint32_t size);
    void Unload();

    uint32_t m_bLoaded = 0;
    int32_t m_lValue = -1;
    uint32_t m_ulNameCRC = 0;
    uint32_t m_ulRefCount = 0;
    uint16_t m_uwVersion = 0;
    uint16_t m_uwSecond = 10;
    uint16_t m_uwValueCount = 0;
    uint16_t m_uwMomentCount = 0;
    std::vector<int32_t> m_alValues;
    std::vector<AI_st_Moment> m_aMoments;
    uint32_t m_ulExtraCount = 0;
    std::vector<uint8_t> m_aucExtra;
};

class AI_PersonalityMgr {
public:
    virtual ~AI_PersonalityMgr();
    // The singleton, made empty on first use.
    static AI_PersonalityMgr* Get();
    // The first personality whose name CRC is the name's; null for a null name.
    AI_Personality* GetPersonality(const char* name);
    // The named one when it exists (count unchanged), else a new one at the end.
    AI_Personality* CreatePersonality(const char* name);
    // One reference less; the last frees it (its address is forgotten by the
    // bigfile manager) and an empty list frees the manager. Null, an empty
    // list or a personality not listed change nothing.
    static void DestroyPersonality(AI_Personality* personality);

    std::vector<AI_Personality*> m_apList;
    static AI_PersonalityMgr* ms_PersonalityMgr;
};

// The key-reference callbacks the object loader registers per personality key.
uintptr_t AI_ul_PersonalityLoadingCallback(uint32_t key);
uintptr_t AI_ul_PersonalityLoadFromData(const char* data, uint32_t size);
void AI_PersonalityPostLoadingCallback(uintptr_t personality);
