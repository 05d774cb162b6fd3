// The sound-bank modifier (type 64): the bank of sound events an object
// plays by entry index. Its file record and registration are not built
// yet; objects get one only when code adds it.
#pragma once

#include <cstdint>

#include "engine/world/object/mdf.h"

class CAudioBank;

constexpr int32_t MDF_C_Modifier_SoundBank = 64;

class MDF_SoundBank : public MDF_Modifier {
public:
    explicit MDF_SoundBank(OBJ_tdst_GameObject_* owner) : MDF_Modifier(owner) { i_Type = MDF_C_Modifier_SoundBank; }
    CAudioBank* pst_AudioBank = nullptr;  // not owned
};
