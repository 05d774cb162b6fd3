// The fight-matrix database: its single instance, the file reader and the
// load callback of fight-matrix keys. A file is read whole into new storage
// before the database changes, so a file that does not hold loses nothing.
#include "engine/anim/ag_fightmatrix.h"

#include <cstring>
#include <new>

#include "engine/anim/ag_local.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj_reader.h"

// Turns the bytes of a fight-matrix file into the shared table and controls how long that table
// lives. Both ways in, the member LoadBin and the key callback, run Parse into a local Parsed and
// then Commit, which hands the matrix array over to the database. LoadBin refuses a database that
// is already loaded, while the callback unloads it and fills the same object again. Get makes the
// object on demand, and the release of its last reference destroys it.
AG_FightMatrixDB* AG_FightMatrixDB::sp_FightMatrixDB = nullptr;

namespace {

// A file read whole, not yet in the database.
struct Parsed {
    AG_FightMatrixDB::AG_FightMatrixDB_Header header{};
    uint32_t extra[AG_FightMatrixDB::kExtraValues] = {};
    // Null until Parse allocates it. Whoever holds a Parsed owns this array until Commit passes it
    // on, since nothing frees it automatically.
    AG_FightMatrix* matrices = nullptr;
};

// Size of one matrix in the file, not in memory: 30 bytes for version 0, 34 for version 1, 42 from
// version 3. It has to change together with the reads in LoadMatrix.
uint32_t MatrixBytes(uint32_t version) { return 8 + 4 + 4 + (version >= 1 ? 4 : 0) + 8 + (version >= 3 ? 8 : 0) + 4 + 2; }

void LoadMatrix(OBJ_cl_Reader& r, AG_FightMatrix* m, uint32_t version) {
    if (!r.Need(8)) return;
    std::memcpy(m->ac_Name, r.Cursor(), 8);
    r.Skip(8);
    m->aul_First[0] = r.U32();
    m->aul_First[1] = r.U32();
    if (version >= 1) m->f_Value = r.F32();
    m->aul_Values[0] = r.U32();
    m->aul_Values[1] = r.U32();
    if (version >= 3) {
        m->aul_Values[2] = r.U32();
        m->aul_Values[3] = r.U32();
    }
    m->ul_Last = r.U32();
    m->auc_Bytes[0] = r.U8();
    m->auc_Bytes[1] = r.U8();
}

AG_tden_LoadResult_ Parse(char* buffer, unsigned long size, Parsed* out, uint32_t* where) {
    OBJ_cl_Reader r(buffer, static_cast<uint32_t>(size));
    AG_tden_LoadResult_ result = out->header.LoadBin(r);
    if (result != AG_e_LoadOk) {
        *where = r.Offset();
        return result;
    }
    const uint32_t version = out->header.ul_Version;
    if (!r.NeedCount(out->header.ul_NbExtra, 4)) {
        *where = r.Offset();
        return AG_e_LoadBadCount;
    }
    // Only three extra values exist; more are read and dropped.
    for (uint32_t i = 0; i < out->header.ul_NbExtra; ++i) {
        // Read even when dropped, because the matrices start right after the last extra value.
        // With five values, 0 to 2 are kept and 3 and 4 only move the cursor.
        const uint32_t value = r.U32();
        if (i < AG_FightMatrixDB::kExtraValues) out->extra[i] = value;
    }
    const uint32_t count = out->header.ul_NbMatrices;
    if (!r.NeedCount(count, MatrixBytes(version))) {
        *where = r.Offset();
        return AG_e_LoadBadCount;
    }
    if (count != 0) {
        // Computed in 64 bits because a matrix can take more room in memory than in the file, and
        // the allocator takes a 32-bit size.
        const uint64_t bytes = uint64_t{count} * sizeof(AG_FightMatrix);
        if (bytes > 0xFFFFFFFFu) return AG_e_LoadNoMemory;
        out->matrices = static_cast<AG_FightMatrix*>(_MEM_p_Alloc(static_cast<uint32_t>(bytes), nullptr));
        if (out->matrices == nullptr) return AG_e_LoadNoMemory;
        // Fields that an older version lacks are skipped by LoadMatrix and keep this zero.
        std::memset(out->matrices, 0, static_cast<size_t>(bytes));
    }
    for (uint32_t i = 0; i < count; ++i) LoadMatrix(r, out->matrices + i, version);
    if (r.Failed()) {
        *where = r.Offset();
        _MEM_Free(out->matrices);
        out->matrices = nullptr;
        return AG_e_LoadTruncated;
    }
    return AG_e_LoadOk;
}

// Overwrites the matrix pointer without freeing it, so the database must be unloaded by now. The
// reference count is left alone.
void Commit(AG_FightMatrixDB* db, const Parsed& parsed) {
    db->ul_Version = parsed.header.ul_Version;
    db->ul_NbMatrices = parsed.header.ul_NbMatrices;
    db->ul_DefaultPose = parsed.header.ul_DefaultPose;
    db->ul_SecondValue = parsed.header.ul_SecondValue;
    std::memcpy(db->aul_Extra, parsed.extra, sizeof(db->aul_Extra));
    db->pst_Matrices = parsed.matrices;
    db->ul_Loaded = 1;
}

void Report(AG_tden_LoadResult_ result, uint32_t where) {
    LOG_Msg(1, 3, "AG_FightMatrixDB::LoadBin, %s at byte %u\n", AG_LoadResultText(result), where);
}

}  // namespace

AG_tden_LoadResult_ AG_FightMatrixDB::AG_FightMatrixDB_Header::LoadBin(OBJ_cl_Reader& r) {
    ul_Version = r.U32();
    ul_NbMatrices = r.U32();
    ul_DefaultPose = r.U32();
    ul_SecondValue = ul_Version >= 3 ? r.U32() : 0xFFFFFFFFu;
    ul_NbExtra = r.U32();
    return r.Failed() ? AG_e_LoadTruncated : AG_e_LoadOk;
}

AG_FightMatrixDB* AG_FightMatrixDB::Get() {
    if (sp_FightMatrixDB == nullptr) {
        void* memory = _MEM_p_Alloc(sizeof(AG_FightMatrixDB), nullptr);
        if (memory == nullptr) return nullptr;
        sp_FightMatrixDB = new (memory) AG_FightMatrixDB;
    }
    return sp_FightMatrixDB;
}

AG_tden_LoadResult_ AG_FightMatrixDB::LoadBin(char* buffer, unsigned long size) {
    if (ul_Loaded != 0) return AG_e_LoadRefused;
    if (buffer == nullptr || size == 0) return AG_e_LoadRefused;
    Parsed parsed;
    uint32_t where = 0;
    const AG_tden_LoadResult_ result = Parse(buffer, size, &parsed, &where);
    if (result != AG_e_LoadOk) {
        Report(result, where);
        return result;
    }
    Commit(this, parsed);
    return AG_e_LoadOk;
}

// Drops only the matrices. The default pose, the other header values and the reference count stay.
void AG_FightMatrixDB::Unload() {
    _MEM_Free(pst_Matrices);
    pst_Matrices = nullptr;
    ul_NbMatrices = 0;
    ul_Loaded = 0;
}

void AG_FightMatrixDB::DecRefCount() {
    if (ul_RefCount > 0) --ul_RefCount;
    if (ul_RefCount != 0) return;
    // The manager is given the address, so this comes before the memory is released. Nothing may
    // touch the object after DecRefCount returns.
    if (BFManager* manager = BFManager::GetInstance()) manager->DeleteAddress(reinterpret_cast<uintptr_t>(this));
    this->~AG_FightMatrixDB();
    _MEM_Free(this);
}

AG_FightMatrixDB::~AG_FightMatrixDB() {
    Unload();
    if (sp_FightMatrixDB == this) sp_FightMatrixDB = nullptr;
}

uintptr_t AG_ul_FightMatrixCallback(uint32_t key) {
    uint32_t length = 0;
    char* data = AG_p_ReadKeyFile(key, &length);
    if (data == nullptr) return 0;
    Parsed parsed;
    uint32_t where = 0;
    const AG_tden_LoadResult_ result = Parse(data, length, &parsed, &where);
    if (result != AG_e_LoadOk) {
        LOG_Msg(1, 3, "AG_ul_FightMatrixCallback, fight matrices %08x: %s at byte %u\n", key,
                AG_LoadResultText(result), where);
        return 0;
    }
    AG_FightMatrixDB* db = AG_FightMatrixDB::Get();
    if (db == nullptr) {
        // No database has taken the array yet, so it is freed here.
        _MEM_Free(parsed.matrices);
        return 0;
    }
    // Done only once nothing can fail any more. The object keeps its address and references, but
    // pointers into the old matrices end here.
    if (db->ul_Loaded != 0) db->Unload();
    Commit(db, parsed);
    return reinterpret_cast<uintptr_t>(db);
}
