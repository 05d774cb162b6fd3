// Two small files of the bigfile that belong to the audio layer: a sound
// bank lists by index the events an object's scripts may play (the object's
// sound-bank modifier holds it), and a world's inaudible-sector list names
// the worlds whose sounds cannot be heard while the first main actor touches
// that world. Both are read by load callbacks of the key-reference loader.
// Main thread.
#pragma once

#include <cstdint>

// A bank's event: nine words as stored, of which the scripts use the
// editor id and the audio type.
struct SSoundEvent {
    int32_t l_Word0 = -1;
    uint32_t ul_SoundId = 0xFFFFFFFF;  // the editor id; none by default
    int32_t i_AudioType = 13;
    int32_t l_Word3 = 1;
    int32_t al_Words[5] = {};
};

class CAudioBank {
public:
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kNameBytes = 255;  // the name's field in the file
    static constexpr uint32_t kDefaultSlots = 10;

    explicit CAudioBank(uint32_t slots);
    ~CAudioBank();
    CAudioBank(const CAudioBank&) = delete;
    CAudioBank& operator=(const CAudioBank&) = delete;

    // Reads the bank from length bytes at data; gives the bytes read. A
    // version other than 1 leaves the slots as they are. A file cut short
    // keeps the slots read whole; the others stay empty. Damage() then says
    // what was wrong with the file.
    uint32_t Load(const char* data, uint32_t length);
    // Why the last Load did not read a whole bank; null when it did.
    const char* Damage() const { return sz_Damage[0] != 0 ? sz_Damage : nullptr; }
    void AddRef() { ++l_RefCount; }
    // At 0 or below the bank is destroyed and the bigfile forgets it.
    void RemoveRef();
    // Null for an empty slot or an index past the slots.
    SSoundEvent* pst_GetSoundEventFromIndex(uint32_t index) const;

    const char* Name() const { return sz_Name; }
    uint32_t SlotCount() const { return ul_SlotCount; }
    int32_t RefCount() const { return l_RefCount; }

private:
    void FreeSlots();

    char sz_Name[256] = {};
    char sz_Damage[96] = {};
    uint32_t ul_SlotCount = 0;
    SSoundEvent** ppst_Slots = nullptr;
    int32_t l_RefCount = 0;
};

// The load callback: the bank read from the file, or 0 for an empty or
// missing file.
uintptr_t SND_ul_CallbackLoadAudioBank(uint32_t key);

// A world's inaudible-sector list: the bigfile keys of worlds, ascending.
struct SInaudibleSector {
    uint32_t ul_Count = 0;
    uint32_t* pul_Ids = nullptr;
};

struct CInaudibleSectors : SInaudibleSector {
    // The load callback: 4-byte entries in the native binary read mode,
    // else 8 (the second word skipped); 0 for a file without a whole entry.
    static uintptr_t Callback(uint32_t key);
    // The list built from length bytes (the callback's work); null without
    // a whole entry.
    static CInaudibleSectors* FromBytes(const char* data, uint32_t length, bool binary);
    // Frees *list (and forgets it as the current list) and nulls it.
    static void Destroy(CInaudibleSectors** list);
    // The list of the world the first main actor touches, found at most once
    // an engine-clock instant and kept while no contact names another.
    static CInaudibleSectors* GetCurrent();
    // False when the current list holds the id.
    static bool IsAudibleInWorld(uint32_t sectorId);
    // Forgets the current list and its time (engine re-initialisation, tests).
    static void ResetCurrent();
};

// For the binary search: the first value minus the second, signed.
int CompareULONG(const void* a, const void* b);
