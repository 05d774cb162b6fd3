// Load callbacks of the script files. Each reader walks its file through a
// bounded cursor: every field is checked against the bytes present before it
// is read, and a file that does not hold what its counts and sizes promise
// is refused with one log line naming its key. Runs on the loading thread
// (the main thread or the world loader while the main thread waits).
#include "script/ai_load.h"

#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/math/bas.h"
#include "engine/base/mem.h"
#include "platform/module/module.h"
#include "platform/os/os.h"
#include "script/ai2c.h"
#include "script/ai_managers.h"
#include "script/ai_msg.h"
#include "script/ai_runtime.h"

namespace {

// A cursor that refuses to pass the end of its file.
struct Reader {
    // Code that advances it by hand must first have had the bytes confirmed, by Need or by a
    // search bounded by Left.
    char* cur;
    char* end;
    uint32_t key;
    const char* what;
    // Once false it stays false, and later reads and Left give 0. A reader can therefore run on
    // through several fields and test it once before handing out its result.
    bool ok = true;

    uint32_t Left() const { return ok ? static_cast<uint32_t>(end - cur) : 0; }
    // Tells whether n more bytes are present and moves nothing; advancing is left to the caller.
    // The first shortage logs and clears `ok`, later ones are silent. The 64-bit n lets callers
    // pass a count times a size that would overflow 32 bits.
    bool Need(uint64_t n, const char* field) {
        if (ok && n <= static_cast<uint64_t>(end - cur)) return true;
        if (ok) OSReport("AI loader: %s %08x is cut short at its %s\n", what, key, field);
        ok = false;
        return false;
    }
    // A failed read gives 0 just as a stored zero does; `ok` tells the two apart.
    uint32_t U32(const char* field) { return Need(4, field) ? _LOA_ReadULong(&cur, LOA_eBinFlags_Field) : 0; }
    // An editor-only word: absent from binary data.
    void SkipEditorWord(const char* field) {
        if (!LOA_IsBinaryData() && Need(4, field)) cur += 4;
    }
    bool Skip(uint64_t n, const char* field) {
        if (!Need(n, field)) return false;
        cur += n;
        return true;
    }
};

// Zero-filled block for `count` objects, or null when memory is short, when the count is 0 or when
// the size tops 0x7FFFFFFF. The zeros matter: a reader that stops early leaves the pointers it did
// not reach null for the free functions.
template <class T>
T* AI_p_AllocZeroed(uint64_t count, const char* tag) {
    const uint64_t bytes = count * sizeof(T);
    if (bytes == 0 || bytes > 0x7FFFFFFFu) return nullptr;
    void* p = _MEM_p_Alloc(static_cast<uint32_t>(bytes), tag);
    if (p != nullptr) std::memset(p, 0, bytes);
    return static_cast<T*>(p);
}

// True when a compiled script module is present and reports itself loaded. Function bodies then
// come from it, and the strings stored in function files are passed over.
bool AI_b_CompiledCode() {
    return AI2C::pfn_IsLoaded != nullptr && OSHostCallModule(AI2C::pfn_IsLoaded) != 0;
}

// Ignores the case of `ext`, so ".OFC" matches ".ofc"; `wanted` must be in lower case. A stored
// extension fills its four bytes with no terminator, so an ordinary string comparison could run on
// into the next entry.
bool AI_b_ExtensionIs(const char* ext, const char* wanted) {
    for (int i = 0; i < 4; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != wanted[i]) return false;
        if (c == 0) return true;
    }
    return true;
}

// Null with a size of 0 covers a missing manager, a missing bigfile and a failed read alike. The
// model, function, variable and instance callbacks pass that null on to their readers, which
// decide what it means.
char* AI_pc_ReadFile(uint32_t key, uint32_t* size) {
    *size = 0;
    BFManager* manager = BFManager::GetInstance();
    if (manager == nullptr || manager->GetDefaultBF() == nullptr) return nullptr;
    char* data = manager->GetDefaultBF()->ReadFileTmp(key, size, 1, 0);
    if (data == nullptr) *size = 0;
    return data;
}

}  // namespace

// ---------------------------------------------------------------------------
// Models
// ---------------------------------------------------------------------------

AI_tdst_Model_* AI_pst_ReadModel(uint32_t key, const char* data, uint32_t size) {
    AI_tdst_Model_* model = AI_p_AllocZeroed<AI_tdst_Model_>(1, "AI model");
    if (model == nullptr) return nullptr;
    // Null data is no failure here: it ends as an empty model without functions or variables. Null
    // is returned for a lack of memory or a header cut short.
    if (data == nullptr) {
        OSReport("AI loader: model %08x could not be read from the bigfile (a damaged key, or not there); its "
                 "instances run no script\n",
                 key);
    }
    model->ul_HeaderValue = AI_C_None;
    // Starting at 1 without compiled code means that a duplicate's increment and the decrement of
    // its freeing end at 1 again, not at the 0 that makes AI_FreeInstance release the model.
    if (!AI_b_CompiledCode()) model->uw_NbInstances = 1;
    Reader r{const_cast<char*>(data), const_cast<char*>(data) + size, key, "model"};
    if (r.Left() >= 4) {
        // Read through a copy of the cursor, as the first word may already be an entry's key.
        // 0x80000001 is a header with a value after it, 8 bytes in all; 0x80000000 is a header of
        // 4 bytes; 0x00001234 has the top bit clear and is left to be read as a key.
        char* peek = r.cur;
        const uint32_t first = _LOA_ReadULong(&peek, LOA_eBinFlags_Field);
        if ((first & 0x80000000u) != 0) {
            r.cur = peek;
            if ((first & 0x7FFFFFFFu) != 0) model->ul_HeaderValue = r.U32("header value");
        }
    }
    if (!r.ok) {
        _MEM_Free(model);
        return nullptr;
    }
    char* entries = r.cur;
    // An entry is a 4-byte key and a 4-byte extension. A shorter tail is ignored, so 20 bytes give
    // 2 entries.
    const uint32_t count = r.Left() / 8;
    uint32_t functions = 0;
    // Functions are counted before any reference is made, because the references below take the
    // addresses of slots in the array, which must not move afterwards.
    for (uint32_t i = 0; i < count; ++i) {
        if (AI_b_ExtensionIs(entries + 8 * i + 4, ".ofc")) ++functions;
    }
    if (functions != 0) {
        model->ppst_Functions = AI_p_AllocZeroed<AI_tdst_Function_*>(functions, "AI model functions");
        if (model->ppst_Functions == nullptr) {
            OSReport("AI loader: no memory for the %u functions of model %08x\n", functions, key);
            _MEM_Free(model);
            return nullptr;
        }
    }
    model->ul_NbFunctions = functions;
    if (AI2C::pfn_GetVFuncDispForModel != nullptr) {
        model->p_Dispatch = OSHostCallModule(AI2C::pfn_GetVFuncDispForModel, key);
    }

    uint32_t slot = 0;
    bool variables = false;
    for (uint32_t i = 0; i < count; ++i) {
        char* cursor = entries + 8 * i;
        const uint32_t fileKey = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
        const char* ext = cursor;
        // An ".ofc" entry with key 0 was counted above but takes no slot here. Of three such
        // entries with one key 0, slots 0 and 1 are used and slot 2 stays null, which AI_FreeModel
        // skips.
        if (fileKey == 0) continue;
        if (AI_b_ExtensionIs(ext, ".ova")) {
            variables = true;
            _LOA_MakeFileRef(fileKey, &model->pst_VarDes, &AI_ul_CallbackLoadVars,
                             LOA_C_ReportMissing | LOA_C_Carried, nullptr);
        } else if (AI_b_ExtensionIs(ext, ".ofc")) {
            _LOA_MakeFileRef(fileKey, &model->ppst_Functions[slot++], &AI_ul_CallbackLoadFunction,
                             LOA_C_ReportMissing, nullptr);
        } else if (AI_b_ExtensionIs(ext, ".ttt")) {
            // There is no address to fill and nothing to record: the callback returns 0, as the
            // file leaves no object behind.
            _LOA_MakeFileRef(fileKey, nullptr, &AI_ul_CallbackLoadAITT, LOA_C_DontRecord, nullptr);
        }
    }
    // Its tracks and callbacks are listed by its variables: without them
    // nothing of it runs (a damaged extension, or a first word taken for a
    // header, drops that entry and no more).
    if (!variables && data != nullptr) {
        OSReport("AI loader: model %08x names no variables file (no entry of extension .ova among its %u); its "
                 "instances run no script\n",
                 key, count);
    }
    return model;
}

uintptr_t AI_ul_CallbackLoadModel(uint32_t key) {
    uint32_t size = 0;
    const char* data = AI_pc_ReadFile(key, &size);
    return reinterpret_cast<uintptr_t>(AI_pst_ReadModel(key, data, size));
}

// ---------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------

AI_tdst_Function_* AI_pst_ReadFunction(uint32_t key, const char* data, uint32_t size) {
    AI_tdst_Function_* function = AI_p_AllocZeroed<AI_tdst_Function_>(1, "AI function");
    if (function == nullptr) return nullptr;
    // Stands for the first holder. AI_ul_CallbackLoadFunction adds one when it hands out the same
    // function again, and AI_FreeModel takes one off.
    function->uw_ShareCount = 1;
    // A file that is missing or empty gives a function without nodes or body, not null.
    if (data == nullptr || size == 0) return function;
    const bool compiled = AI_b_CompiledCode();
    const bool binary = LOA_IsBinaryData();
    Reader r{const_cast<char*>(data), const_cast<char*>(data) + size, key, "function"};

    function->l_FileWord = static_cast<int32_t>(r.U32("file word"));
    if (compiled && AI2C::pfn_GetFCTPointerFromKey != nullptr) {
        // The body is looked up under the loader's current key; `key` serves the log line alone in
        // this reader.
        function->pfn_Body = OSHostCallModule(AI2C::pfn_GetFCTPointerFromKey, LOA_ul_GetCurrentKey());
        function->l_CompiledMarker = -1;
    }
    const uint32_t nodeBytes = r.U32("node block size");
    if (r.Need(nodeBytes, "node block")) {
        // Nodes are dropped just when the data is binary and compiled code is loaded. Editor data
        // read beside compiled code can keep both nodes and a body, and AI_ReinitInstance then
        // starts at the nodes.
        if (binary && compiled) {
            r.cur += nodeBytes;
        } else if (nodeBytes != 0) {
            // A size of 20 gives 2 stored nodes and 3 allocated, the third being the end mark. The
            // cursor later moves by the full 20 bytes, not by 16, so the next field is found
            // whatever the remainder.
            const uint32_t n = nodeBytes / 8;
            // One more node than stored: the array always ends, whatever the file says.
            function->pst_Nodes = AI_p_AllocZeroed<AI_tdst_Node_>(uint64_t{n} + 1, "AI nodes");
            if (function->pst_Nodes == nullptr) {
                r.ok = false;
            } else {
                char* cursor = r.cur;
                for (uint32_t i = 0; i < n; ++i) _LOA_ReadAINode(&cursor, &function->pst_Nodes[i], LOA_eBinFlags_Field);
                function->pst_Nodes[n].c_Byte1 = static_cast<uint8_t>(AI_C_CategEnd);
                r.cur += nodeBytes;
            }
        }
    }
    // The size is read before Skip runs. If that read fails it gives 0 and clears `ok`, so Skip
    // refuses as well.
    if (!binary && r.ok) r.Skip(r.U32("editor node block size"), "editor node block");
    const uint32_t stringBytes = r.U32("string block size");
    if (r.Need(stringBytes, "string block") && stringBytes != 0) {
        // With compiled code pc_Strings stays null and ul_StringSize 0, but the bytes must still
        // be passed over for the sections after them to line up.
        if (compiled) {
            r.cur += stringBytes;
        } else {
            function->pc_Strings = AI_p_AllocZeroed<char>(stringBytes, "AI strings");
            if (function->pc_Strings == nullptr) {
                r.ok = false;
            } else {
                _LOA_ReadString(&r.cur, function->pc_Strings, stringBytes, LOA_eBinFlags_Field);
                function->ul_StringSize = stringBytes;
            }
        }
    }
    if (LOA_gb_SpeedMode == 0) {
        // A file may end after fewer than three sections, but once a size is present its bytes
        // must be too. Nothing in them is kept.
        for (int section = 0; section < 3 && r.ok && r.Left() >= 4; ++section) {
            r.Skip(r.U32("editor section size"), "editor section");
        }
    }
    if (!r.ok) {
        // Also gives back the nodes or strings already allocated, which freeing the struct alone
        // would lose.
        AI_FreeFunction(function);
        return nullptr;
    }
    return function;
}

uintptr_t AI_ul_CallbackLoadFunction(uint32_t key) {
    // In binary data a function already loaded is shared: a second request gets the same address
    // and the count goes to 2. In editor data each call builds a function of its own.
    if (LOA_IsBinaryData()) {
        const uintptr_t loaded = LOA_ul_SearchAddressOfKind(key, &AI_ul_CallbackLoadFunction);
        if (loaded != BAS_Cul_NotFound && loaded != 0) {
            auto* function = reinterpret_cast<AI_tdst_Function_*>(loaded);
            ++function->uw_ShareCount;
            return loaded;
        }
    }
    uint32_t size = 0;
    const char* data = AI_pc_ReadFile(key, &size);
    if (data == nullptr) {
        OSReport("AI loader: function %08x could not be read from the bigfile (a damaged key, or not there); it "
                 "does nothing\n",
                 key);
    }
    return reinterpret_cast<uintptr_t>(AI_pst_ReadFunction(key, data, size));
}

// ---------------------------------------------------------------------------
// Variables
// ---------------------------------------------------------------------------

static constexpr uint32_t kNameFieldSize = 50;
// The words at bytes 4 and 8 of a record each say whether a string follows for it; the other bytes
// are not looked at.
static constexpr uint32_t kEditorRecordSize = 24;

// The editing form's records of the variables' editor data, all discarded.
static void AI_SkipEditorRecords(Reader& r) {
    const uint32_t count = r.U32("editor record count");
    r.U32("editor word");
    // The records form one block, and their strings come after it in the same order. This pointer
    // stays behind to read the flags while r.cur walks the strings.
    char* records = r.cur;
    if (!r.Skip(uint64_t{count} * kEditorRecordSize, "editor records")) return;
    for (uint32_t i = 0; i < count && r.ok; ++i) {
        char* record = records + kEditorRecordSize * i + 4;
        const uint32_t hasFirst = _LOA_ReadULong(&record, LOA_eBinFlags_Field);
        const uint32_t hasSecond = _LOA_ReadULong(&record, LOA_eBinFlags_Field);
        // Words of 1 and 0 mean one string, 1 and 1 two, 0 and 0 none. No length is stored, so the
        // terminator has to be searched for to find where the next field starts.
        for (uint32_t present : {hasFirst, hasSecond}) {
            if (present == 0) continue;
            const void* zero = std::memchr(r.cur, 0, r.Left());
            if (zero == nullptr) {
                // Asking for one byte more than is left must fail, which logs the file as cut
                // short and clears `ok` for the caller.
                r.Need(uint64_t{r.Left()} + 1, "editor names");
                return;
            }
            r.cur = static_cast<char*>(const_cast<void*>(zero)) + 1;
        }
    }
}

AI_tdst_VarDes_* AI_pst_ReadVars(uint32_t key, const char* data, uint32_t size) {
    AI_tdst_VarDes_* des = AI_p_AllocZeroed<AI_tdst_VarDes_>(1, "AI vars");
    // Missing or empty data gives a zeroed description. Null means that memory ran out or that the
    // file is malformed.
    if (des == nullptr || data == nullptr || size == 0) return des;
    const bool binary = LOA_IsBinaryData();
    Reader r{const_cast<char*>(data), const_cast<char*>(data) + size, key, "variables"};

    uint32_t header = r.U32("header word");
    // Bit 0x40000000 announces one more word, which editor data alone holds. The bit is then
    // cleared so that it does not get into the pair count: 0xC0000003 is kept as 0x80000003, three
    // pairs.
    if ((header & 0x40000000u) != 0) r.SkipEditorWord("editor word");
    header &= ~0x40000000u;
    des->ul_HeaderWord = header;
    if ((header & 0x80000000u) != 0) {
        const uint32_t pairs = header & 0x3FFFFFFFu;
        // The whole block is confirmed before the allocation, so a damaged count fails here
        // instead of asking for a huge array. Three pairs need 24 bytes.
        if (r.Need(uint64_t{pairs} * 8, "pairs") && pairs != 0) {
            des->pst_Pairs = AI_p_AllocZeroed<AI_tdst_VarPair_>(pairs, "AI vars");
            if (des->pst_Pairs == nullptr) r.ok = false;
            for (uint32_t i = 0; i < pairs && r.ok; ++i) {
                des->pst_Pairs[i].l_First = static_cast<int32_t>(r.U32("pair"));
                des->pst_Pairs[i].l_Second = static_cast<int32_t>(r.U32("pair"));
            }
        }
    }
    const uint32_t varBytes = r.U32("variable list size");
    const uint32_t nbVars = varBytes / 12;
    if (r.Need(varBytes, "variable list") && nbVars != 0) {
        des->pst_Vars = AI_p_AllocZeroed<AI_tdst_VarInfo_>(nbVars, "AI vars");
        if (des->pst_Vars == nullptr) r.ok = false;
        // Entries are read through a separate cursor, 12 bytes each: offset 4, shape 4, type 2,
        // flags 2. r.cur then moves by the stored size, so a list of 28 bytes gives 2 variables
        // and its last 4 bytes are passed over.
        char* cursor = r.cur;
        for (uint32_t i = 0; i < nbVars && r.ok; ++i) {
            des->pst_Vars[i].ul_Offset = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
            des->pst_Vars[i].ul_Shape = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
            des->pst_Vars[i].w_Type = _LOA_ReadShort(&cursor, LOA_eBinFlags_Field);
            des->pst_Vars[i].w_Flags = _LOA_ReadShort(&cursor, LOA_eBinFlags_Field);
        }
        r.cur += varBytes;
    }
    des->ul_NbVars = r.ok ? nbVars : 0;

    const uint32_t nbNames = r.U32("name count");
    // Names belong to variables by index, so the two counts must agree.
    if (r.ok && nbNames != nbVars) {
        OSReport("AI loader: variables %08x name %u variables but list %u\n", key, nbNames, nbVars);
        r.ok = false;
    }
    if (r.ok && nbVars != 0) {
        des->pst_Names = AI_p_AllocZeroed<AI_tdst_EditorVarInfo_>(nbVars, "AI vars");
        if (des->pst_Names == nullptr) r.ok = false;
        for (uint32_t i = 0; i < nbVars && r.ok; ++i) {
            if (binary) {
                des->pst_Names[i].ul_NameKey = r.U32("name key");
            } else if (r.Need(kNameFieldSize + 4, "name")) {
                // Editor data holds the name itself, so its key is computed here. The CRC covers
                // all 50 bytes of the field, those after the text included; the 4 bytes that
                // follow the field are passed over.
                des->pst_Names[i].ul_NameKey = BAS_g_CRC32.Get_CRC(r.cur, kNameFieldSize);
                r.cur += kNameFieldSize + 4;
            }
        }
    }
    if (!binary && r.ok) AI_SkipEditorRecords(r);

    const uint32_t initBytes = r.U32("initial values size");
    if (r.Need(initBytes, "initial values") && initBytes != 0) {
        des->puc_InitValues = AI_p_AllocZeroed<uint8_t>(initBytes, "AI init values");
        if (des->puc_InitValues == nullptr) r.ok = false;
        if (r.ok) {
            // Whole words go through the loader's reader, and what is left over is copied as it
            // stands: 10 bytes make 2 words and 2 single bytes.
            const uint32_t words = initBytes / 4;
            for (uint32_t i = 0; i < words; ++i) {
                const uint32_t word = _LOA_ReadULong(&r.cur, LOA_eBinFlags_Field);
                std::memcpy(des->puc_InitValues + 4 * i, &word, 4);
            }
            std::memcpy(des->puc_InitValues + 4 * words, r.cur, initBytes - 4 * words);
            r.cur += initBytes - 4 * words;
            // Set just when the block is filled. AI_ReinitInstance checks its copies against this
            // size, and AI_DuplicateInstance allocates by it.
            des->ul_InitValuesSize = initBytes;
        }
    }
    // Every variable must lie inside the initial values.
    for (uint32_t i = 0; i < des->ul_NbVars && r.ok; ++i) {
        const AI_tdst_VarInfo_& var = des->pst_Vars[i];
        // A variable at offset 12 with size 8 ends at 20 and is refused in a 16-byte block. The
        // types are still stored ids at this point, hence the translation to an index.
        const uint64_t end = uint64_t{var.ul_Offset} + AI_ul_VarSize(&var, AI_uw_IdToIndex(var.w_Type));
        if (end > des->ul_InitValuesSize) {
            OSReport("AI loader: variable %u of %08x lies outside its %u-byte values\n", i, key,
                     des->ul_InitValuesSize);
            r.ok = false;
        }
    }
    // The keys are held back for now: a reference made here would keep an address inside `des`,
    // which is freed if a later field fails.
    uint32_t trackKeys[AI_C_TrackCount] = {};
    for (uint32_t& trackKey : trackKeys) trackKey = r.U32("track functions");

    uint32_t nbCallbacks = 0;
    // The callback list may be absent: a file that ends right after its track keys is complete and
    // has no callbacks.
    if (r.ok && r.Left() > 0) {
        nbCallbacks = r.U32("callback count");
        // Confirms the callback keys without passing them, which is what lets the last loop read
        // them from r.cur with no further check.
        if (r.Need(uint64_t{nbCallbacks} * 4, "callbacks") && nbCallbacks != 0) {
            des->ppst_Callbacks = AI_p_AllocZeroed<AI_tdst_Function_*>(nbCallbacks, "AI callbacks");
            if (des->ppst_Callbacks == nullptr) r.ok = false;
        }
    }
    if (!r.ok) {
        AI_FreeVarDes(des);
        return nullptr;
    }
    // References only once the whole file is known to be sound.
    for (int32_t t = 0; t < AI_C_TrackCount; ++t) {
        _LOA_MakeFileRef(trackKeys[t], &des->apst_TrackFunctions[t], &AI_ul_CallbackLoadFunction, LOA_C_ReportMissing,
                         nullptr);
    }
    des->ul_NbCallbacks = des->ppst_Callbacks != nullptr ? nbCallbacks : 0;
    for (uint32_t i = 0; i < des->ul_NbCallbacks; ++i) {
        const uint32_t callbackKey = _LOA_ReadULong(&r.cur, LOA_eBinFlags_Field);
        // A zero key leaves its slot null but keeps its place, so the callbacks after it do not
        // shift.
        if (callbackKey != 0) {
            _LOA_MakeFileRef(callbackKey, &des->ppst_Callbacks[i], &AI_ul_CallbackLoadFunction, LOA_C_ReportMissing,
                             nullptr);
        }
    }
    return des;
}

uintptr_t AI_ul_CallbackLoadVars(uint32_t key) {
    uint32_t size = 0;
    const char* data = AI_pc_ReadFile(key, &size);
    if (data == nullptr) {
        OSReport("AI loader: variables %08x could not be read from the bigfile (a damaged key, or not there); they "
                 "are left empty\n",
                 key);
    }
    return reinterpret_cast<uintptr_t>(AI_pst_ReadVars(key, data, size));
}

// ---------------------------------------------------------------------------
// Instances and ".ttt" files
// ---------------------------------------------------------------------------

static constexpr uint32_t kInstanceFileSize = 8;

AI_tdst_Instance_* AI_pst_ReadInstance(uint32_t key, const char* data, uint32_t size) {
    if (data == nullptr) {
        OSReport("AI loader: instance %08x could not be read from the bigfile (a damaged key, or not there); the "
                 "object naming it runs no script\n",
                 key);
        return nullptr;
    }
    // A longer file is accepted; the two keys in its first 8 bytes are all that is read.
    if (size < kInstanceFileSize) {
        OSReport("AI loader: instance %08x holds %u bytes, not %u\n", key, size, kInstanceFileSize);
        return nullptr;
    }
    AI_tdst_Instance_* instance = AI_p_AllocZeroed<AI_tdst_Instance_>(1, "AI instance");
    if (instance == nullptr) return nullptr;
    char* cursor = const_cast<char*>(data);
    const uint32_t modelKey = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
    const uint32_t varsKey = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
    // From here on the instance is returned even when it gets no model. AI_ReinitInstance does
    // nothing for such an instance, and AI_FreeInstance still frees it.
    if (modelKey == 0 || modelKey == AI_C_None) {
        OSReport("AI loader: instance %08x names no script model (its model key is %08x); it runs no script\n", key,
                 modelKey);
    } else if (CAIModelManager::GetInstance() != nullptr) {
        CAIModelManager::GetInstance()->RequestModel(modelKey, &instance->pst_Model);
        // An instance of a model the bigfile does not hold runs nothing: its
        // object would stand without its script and no word of why.
        if (instance->pst_Model == nullptr) {
            OSReport("AI loader: instance %08x names the script model %08x, which the bigfile does not hold; it "
                     "runs no script\n",
                     key, modelKey);
        }
    }
    // These variables belong to the instance, beside those of its model, and AI_FreeInstance frees
    // them with it. Both 0 and AI_C_None mean that it has none.
    if (varsKey != 0 && varsKey != AI_C_None) {
        _LOA_MakeFileRef(varsKey, &instance->pst_OwnVarDes, &AI_ul_CallbackLoadVars,
                         LOA_C_ReportMissing | LOA_C_Carried, nullptr);
    }
    return instance;
}

uintptr_t AI_ul_CallbackLoadInstance(uint32_t key) {
    uint32_t size = 0;
    const char* data = AI_pc_ReadFile(key, &size);
    return reinterpret_cast<uintptr_t>(AI_pst_ReadInstance(key, data, size));
}

// Takes no size, so the caller must know that 4 bytes are present, as AI_ul_CallbackLoadAITT
// checks.
uint32_t AI_LoadTTFromBuffer(const void* buffer) {
    char* cursor = static_cast<char*>(const_cast<void*>(buffer));
    return _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
}

uintptr_t AI_ul_CallbackLoadAITT(uint32_t key) {
    uint32_t size = 0;
    const char* data = AI_pc_ReadFile(key, &size);
    if (data != nullptr && size != 0) {
        // The value read is discarded, so loading such a file changes no script object.
        if (LOA_IsBinaryData() && size >= 4) AI_LoadTTFromBuffer(data);
        BIG_FreeGlobalBuffer();
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Module start and end
// ---------------------------------------------------------------------------

void AI_InitModule() {
    // The order matters at the end: the pad messages are installed last, once the list of posted
    // messages they feed exists.
    FactoryDataManagement::Manager::GetInstance()->Initialize();
    AI_ResolveEnums();
    AI_gpst_MainActors[0] = nullptr;
    AI_gpst_MainActors[1] = nullptr;
    AI_CreatePostMessageList();
    AI_ReferenceManager_Init();
    AI_InstallPadMessages();
}

void AI_CloseModule() {
    // Undoes AI_InitModule in reverse. The pad messages stop first, because the list they post to
    // is destroyed two steps later.
    AI_RemovePadMessages();
    AI_ReferenceManager_Shutdown();
    AI_DestroyPostMessageList();
    FactoryDataManagement::Manager::GetInstance()->Shutdown();
}
