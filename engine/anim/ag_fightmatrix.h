// The fight-matrix database: one reference-counted table of fight matrices
// shared by every animation graph (each graph holds one reference for its
// life), loaded from the fight-matrix file a graph names and reloaded in
// place when another key resolves. No lock: see ag_graph.h.
//
// File (little-endian, every field 32 bits unless said), v its version:
//   version v | matrix count M | default pose byte | second value (v >= 3)
//   | extra count K | K extra values | M matrices
// Matrix: name (8 bytes) | a | b | f32 (v >= 1) | c | d | e f (v >= 3)
//   | g | byte | byte
#pragma once

#include <cstdint>

#include "engine/anim/ag_graph.h"

struct AG_FightMatrix {
    char ac_Name[8];
    uint32_t aul_First[2];
    float f_Value;
    uint32_t aul_Values[4];
    uint32_t ul_Last;
    uint8_t auc_Bytes[2];
};

class AG_FightMatrixDB {
public:
    static constexpr uint32_t kExtraValues = 3;

    struct AG_FightMatrixDB_Header {
        uint32_t ul_Version;
        uint32_t ul_NbMatrices;
        uint32_t ul_DefaultPose;
        uint32_t ul_SecondValue;  // all ones for v < 3
        uint32_t ul_NbExtra;
        AG_tden_LoadResult_ LoadBin(OBJ_cl_Reader& reader);
    };

    // The database, made with its initial values when there is none; null
    // only when it cannot be allocated.
    static AG_FightMatrixDB* Get();
    // Reads a fight-matrix file into a database that is not loaded (a
    // loaded one is left alone and AG_e_LoadRefused returned). A file that
    // does not hold leaves the database as it was.
    [[nodiscard]] AG_tden_LoadResult_ LoadBin(char* buffer, unsigned long size);
    void Unload();
    void IncRefCount() { ++ul_RefCount; }
    // Releases one reference; with none left the database is forgotten by
    // the bigfile manager and deleted (the next Get makes a new one).
    void DecRefCount();
    ~AG_FightMatrixDB();

    uint32_t ul_Version = 0;
    AG_FightMatrix* pst_Matrices = nullptr;
    uint32_t ul_NbMatrices = 0;
    uint32_t ul_DefaultPose = 0xFFFFFFFFu;
    uint32_t ul_SecondValue = 0xFFFFFFFFu;
    uint32_t aul_Extra[kExtraValues] = {};
    uint32_t ul_RefCount = 0;
    uint32_t ul_Loaded = 0;

    static AG_FightMatrixDB* sp_FightMatrixDB;

private:
    AG_FightMatrixDB() = default;
};

// The load callback of fight-matrix keys: the database, or 0 when the key
// has no bytes or its file does not hold (the database then stays as it was).
uintptr_t AG_ul_FightMatrixCallback(uint32_t key);
