// The sound-bank modifier (type 64): the bank of sound events an object's
// scripts play by entry index. The bank lives in the audio layer, which
// loads it through a key reference and counts its holders: each attach of
// the owner to a world adds one, the modifier's end releases one
// (MDF_g_AudioHooks, mdf_audio.h). Main thread.
#pragma once

#include <cstdint>

#include "engine/world/object/mdf.h"

class CAudioBank;

constexpr int32_t MDF_C_Modifier_SoundBank = 64;

class MDF_SoundBank : public MDF_Modifier {
public:
    explicit MDF_SoundBank(OBJ_tdst_GameObject_* owner, const MDF_SoundBank* from = nullptr);
    ~MDF_SoundBank() override;
    MDF_SoundBank(const MDF_SoundBank&) = delete;
    MDF_SoundBank& operator=(const MDF_SoundBank&) = delete;

    // Has-bank word, then the bank's key when it is nonzero; a key other
    // than 0 and -1 becomes a reference the loader resolves into the bank.
    uint32_t Load(char* cursor, uint32_t available) override;

    CAudioBank* pst_AudioBank = nullptr;  // one reference per attach of the owner
};

// Adds one reference to the bank of each of the object's sound-bank
// modifiers that holds one (the world's attach).
void MDF_SoundBank_AddRefAll(OBJ_tdst_GameObject_* object);
