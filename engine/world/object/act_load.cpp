// Action-kit and action files, and the release of kits and actions through
// their user counts. Loading runs on the loading thread inside
// LOA_Resolve; release may yield to the background loader between items.
#include <cstddef>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/world/object/act.h"
#include "engine/world/object/obj_local.h"
#include "engine/world/object/obj_reader.h"

// Turns kit and action files into records in memory, and takes the records down again when their
// last user lets go. A kit is an array of action pointers; a cell with a usable key is filled
// through a field reference that runs ACT_ul_ActionCallback, and a loaded action in turn registers
// references for its track lists and shapes. These references hold addresses of fields inside the
// record, so a record must stay where it was allocated. Both release functions clear the caller's
// pointer, count one user down and free at zero, the kit handing its actions on to ACT_FreeAction.
static const char* ReadFile(uint32_t key, uint32_t* length) {
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    *length = 0;
    return archive != nullptr ? archive->ReadFileTmp(key, length, 1, 0) : nullptr;
}

// Returns at once when the caller passed 0 or no hook is installed, so a release with yield 0 runs
// through without a pause.
static void Yield(int yield) {
    if (yield && BIG_g_Hooks.pfn_LoaderYield != nullptr) BIG_g_Hooks.pfn_LoaderYield();
}

static const LOA_tdst_Field_ s_stKitAction{"action kit", "action", "action"};
static const LOA_tdst_Field_ s_stActionTracks{"action", "item's track list", "track list"};

static void DropAddress(const void* p) {
    if (BFManager* manager = BFManager::GetInstance()) manager->DeleteAddress(reinterpret_cast<uintptr_t>(p));
}

ACT_st_ActionKit_* ACT_pst_ActionKit_Load(const char* data, uint32_t length) {
    // An entry is a key plus one word that binary data leaves out, so the count follows from the
    // file length alone. With 8-byte entries a file of 20 bytes gives 2 actions, and the 4 bytes
    // left over are ignored.
    const uint32_t entry = OBJ_cl_Reader::Absent(LOA_eBinFlags_NotInBinary) ? 4u : 8u;
    const uint32_t count = data != nullptr ? length / entry : 0;
    // uw_NumberOfAction has 16 bits; a larger count would be cut off there and no longer match the
    // cells.
    if (count > 0xFFFF) {
        LOG_Msg(0, 2, "ACT: action kit of %u actions is more than a kit holds\n", count);
        return nullptr;
    }
    // An empty kit still gets ACT_C_EmptyKitRoom cells, while its count stays 0.
    const uint32_t room = count != 0 ? count : ACT_C_EmptyKitRoom;
    const uint32_t size = static_cast<uint32_t>(offsetof(ACT_st_ActionKit_, apst_Action)) +
                          room * static_cast<uint32_t>(sizeof(void*));
    auto* kit = static_cast<ACT_st_ActionKit_*>(OBJ_p_AllocZero(size, "ACT::Kit"));
    if (kit == nullptr) return nullptr;
    kit->uw_NumberOfAction = static_cast<uint16_t>(count);
    OBJ_cl_Reader r(data, count * entry);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t key = r.U32();
        r.U32(LOA_eBinFlags_NotInBinary);
        kit->apst_Action[i] = nullptr;
        // A zero or invalid key leaves the cell null but keeps its place, so action numbers still
        // match file positions and users of apst_Action must test for null.
        if (key != 0 && key != BIG_C_InvalidKey) {
            _LOA_MakeFieldRef(key, &kit->apst_Action[i], &ACT_ul_ActionCallback, LOA_C_ReportMissing, nullptr,
                              &s_stKitAction);
        }
    }
    return kit;
}

// Returns 0 both for a missing file and for a kit that could not be built.
uintptr_t ACT_ul_ActionKitCallback(uint32_t key) {
    uint32_t length = 0;
    const char* data = ReadFile(key, &length);
    // An empty file is an empty kit; a key that gave no file at all is no
    // kit, and an empty one recorded under it would take the key from the
    // file of another kind it may name (one the world loads later).
    if (data == nullptr) return 0;
    return reinterpret_cast<uintptr_t>(ACT_pst_ActionKit_Load(data, length));
}

static uint32_t ActionSize(uint32_t items) {
    return static_cast<uint32_t>(offsetof(ACT_st_Action_, ast_ActionItem)) +
           items * static_cast<uint32_t>(sizeof(ACT_st_ActionItem_));
}

// Clears the pointer after freeing, so a second call on the same item, or a call on an item that
// had no transitions, does nothing.
static void FreeTransitions(ACT_st_ActionItem_& item) {
    if (item.pst_Transitions == nullptr) return;
    BAS_bfree(item.pst_Transitions);
    _MEM_Free(item.pst_Transitions);
    item.pst_Transitions = nullptr;
}

// One transition block into a sorted table of {destination, transition*}
// pairs followed, in the same allocation, by the transition records.
static BAS_tdst_barray_* LoadTransitions(OBJ_cl_Reader& r) {
    // The block is a header with the count and the growth step, then all the pairs, then all the
    // records. The reads must keep this order, including the words that binary data lacks, or
    // later fields shift.
    r.U32(LOA_eBinFlags_NotInBinary);
    const uint32_t count = r.U32();
    r.U32(LOA_eBinFlags_NotInBinary);
    const uint32_t growth = r.U32();
    const uint32_t pair = OBJ_cl_Reader::Absent(LOA_eBinFlags_NotInBinary) ? 4u : 8u;
    // Each transition takes one pair and 4 bytes of record, so the remaining data is checked
    // against the count before anything is allocated. The upper limit bounds the 32-bit size sums
    // below.
    if (r.Failed() || !r.NeedCount(count, pair + 4u) || count > 0x7FFFFFF) return nullptr;
    auto* table = OBJ_AllocZero<BAS_tdst_barray_>("ACT::Transitions");
    if (table == nullptr) return nullptr;
    const uint32_t cells = count * static_cast<uint32_t>(sizeof(BAS_tdst_Key_));
    // The 4 spare bytes keep the request above zero when the count is 0, so an empty table still
    // has a block and is not taken for a failure.
    auto* block = static_cast<char*>(
        OBJ_p_AllocZero(cells + count * static_cast<uint32_t>(sizeof(ACT_tdst_Transition_)) + 4u,
                        "ACT::Transitions"));
    if (block == nullptr) {
        _MEM_Free(table);
        return nullptr;
    }
    auto* keys = reinterpret_cast<BAS_tdst_Key_*>(block);
    auto* records = reinterpret_cast<ACT_tdst_Transition_*>(block + cells);
    table->base = keys;
    table->num = static_cast<int32_t>(count);
    table->size = static_cast<int32_t>(count);
    table->gran = static_cast<int32_t>(growth & 0x7FFFFFFF);
    bool sorted = true;
    for (uint32_t i = 0; i < count; ++i) {
        keys[i].ul_Key = r.U32();
        r.U32(LOA_eBinFlags_NotInBinary);
        // The pair's value in the file is skipped; the address of the matching record takes its
        // place. Sorting later moves the pairs but not the records, so these addresses stay good.
        keys[i].ul_Val = reinterpret_cast<uintptr_t>(&records[i]);
        if (i > 0 && keys[i].ul_Key < keys[i - 1].ul_Key) sorted = false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        records[i].uw_Action = r.U16();
        records[i].uc_Flag = r.U8();
        records[i].uc_Blend = r.U8();
    }
    // The table is searched by halves: keys out of order would hide entries.
    if (!sorted) BAS_bsort(table);
    return table;
}

// Works in passes: fixed item fields first, then the transition blocks that follow all the items,
// then the references. Keys are held in local arrays until the whole record has been read, so no
// reference is registered into an action that is about to be freed. Empty data gives an action
// with no items, not a failure.
ACT_st_Action_* ACT_pst_Action_Load(const char* data, uint32_t length) {
    OBJ_cl_Reader r(data, data != nullptr ? length : 0);
    const uint32_t n = length != 0 && data != nullptr ? r.U8() : 0;
    const uint32_t room = n != 0 ? n : ACT_C_EmptyActionRoom;
    auto* action = static_cast<ACT_st_Action_*>(_MEM_p_Alloc2(ActionSize(room), "ACT::Action"));
    // A second allocator is tried before giving up; the memory is then cleared by hand, whichever
    // of the two supplied it.
    if (action == nullptr) action = static_cast<ACT_st_Action_*>(_MEM_p_Alloc(ActionSize(room), "ACT::Action"));
    if (action == nullptr) return nullptr;
    std::memset(action, 0, ActionSize(room));
    if (n == 0) return action;
    action->uc_NumberOfItems = static_cast<uint8_t>(n);
    action->uc_ActionByte = r.U8();
    r.U16(LOA_eBinFlags_NotInBinary);
    // The item count comes from one byte, so it is at most 255 and fits these arrays.
    uint32_t transitionWords[256] = {};
    uint32_t listKeys[256][ACT_C_ItemTrackLists];
    uint32_t shapeKeys[256];
    for (uint32_t i = 0; i < n; ++i) {
        ACT_st_ActionItem_& item = action->ast_ActionItem[i];
        for (uint32_t& k : listKeys[i]) k = r.U32();
        item.f_Frequency = r.F32();
        transitionWords[i] = r.U32();
        shapeKeys[i] = r.U32();
        item.uc_Repeat = r.U8();
        item.uc_B = r.U8();
        item.uc_Flag = r.U8();
        item.uc_D = r.U8();
        item.uw_Word = r.U16();
        r.Skip(2, LOA_eBinFlags_NotInBinary);
        // A repeat count of 0 in the file is read as one play.
        if (item.uc_Repeat == 0) item.uc_Repeat = 1;
    }
    for (uint32_t i = 0; i < n && !r.Failed(); ++i) {
        // The word only tells whether a block follows for this item; its value is not used
        // further. Blocks come in item order, so skipping a present one would misread the rest.
        if (transitionWords[i] == 0) continue;
        action->ast_ActionItem[i].pst_Transitions = LoadTransitions(r);
        if (action->ast_ActionItem[i].pst_Transitions == nullptr) r.Fail();
    }
    if (r.Failed()) {
        LOG_Msg(0, 2, "ACT: action record of %u bytes is cut short or malformed\n", length);
        // Items whose block was not reached still hold null from the memset, so the loop may run
        // over all of them.
        for (uint32_t i = 0; i < n; ++i) FreeTransitions(action->ast_ActionItem[i]);
        _MEM_Free(action);
        return nullptr;
    }
    for (uint32_t i = 0; i < n; ++i) {
        ACT_st_ActionItem_& item = action->ast_ActionItem[i];
        for (uint32_t l = 0; l < ACT_C_ItemTrackLists; ++l) {
            const uint32_t key = listKeys[i][l];
            item.apst_ListTracks[l] = nullptr;
            if (key != 0 && key != BIG_C_InvalidKey && OBJ_g_Services.EVE_ul_CallbackLoadListTracks != nullptr) {
                _LOA_MakeFieldRef(key, &item.apst_ListTracks[l], OBJ_g_Services.EVE_ul_CallbackLoadListTracks,
                                  LOA_C_ReportMissing, nullptr, &s_stActionTracks);
            }
        }
        item.pst_Shape = nullptr;
        // Unlike the track list keys, a shape key of 0 is passed on to the loader.
        if (shapeKeys[i] != BIG_C_InvalidKey && OBJ_g_Services.ANI_ul_ShapeCallback != nullptr) {
            _LOA_MakeFileRef(shapeKeys[i], &item.pst_Shape, OBJ_g_Services.ANI_ul_ShapeCallback,
                             LOA_C_ReportMissing, nullptr);
        }
    }
    return action;
}

uintptr_t ACT_ul_ActionCallback(uint32_t key) {
    uint32_t length = 0;
    const char* data = ReadFile(key, &length);
    if (data == nullptr) return 0;
    return reinterpret_cast<uintptr_t>(ACT_pst_Action_Load(data, length));
}

// The caller's pointer is cleared even if other users remain. With 2 users the count drops to 1
// and the action stays; with 1, or with a count already at 0, it is freed.
void ACT_FreeAction(ACT_st_Action_** pointer, int yield) {
    ACT_st_Action_* action = *pointer;
    *pointer = nullptr;
    if (action == nullptr) return;
    if (action->uw_NbUsers > 0) --action->uw_NbUsers;
    if (action->uw_NbUsers != 0) return;
    for (uint32_t i = 0; i < action->uc_NumberOfItems; ++i) {
        Yield(yield);
        ACT_st_ActionItem_& item = action->ast_ActionItem[i];
        for (EVE_tdst_ListTracks_* list : item.apst_ListTracks) {
            if (list != nullptr && OBJ_g_Services.EVE_DeleteListTracks != nullptr)
                OBJ_g_Services.EVE_DeleteListTracks(list);
        }
        if (item.pst_Shape != nullptr && OBJ_g_Services.ANI_ReleaseShape != nullptr)
            OBJ_g_Services.ANI_ReleaseShape(item.pst_Shape);
    }
    for (uint32_t i = 0; i < action->uc_NumberOfItems; ++i) FreeTransitions(action->ast_ActionItem[i]);
    // The address leaves the file manager before the memory is freed, as the allocator may hand
    // the same address out again.
    DropAddress(action);
    _MEM_Free(action);
}

// Puts the saved initial actions back into the kit and releases the ones that had replaced them.
// The saved pointers move into the cells without a change of user count, and only the array that
// held them is freed.
void ACT_ActionRestoreInit(OBJ_tdst_GameObject_* object, ACT_st_ActionKit_* kit, int yield) {
    (void)object;
    if (kit == nullptr || kit->dpst_SavedInitActions == nullptr) return;
    for (uint32_t a = 0; a < kit->uw_NumberOfAction; ++a) {
        Yield(yield);
        ACT_st_Action_* action = kit->apst_Action[a];
        // The release clears the local copy; the cell itself is overwritten on the next line.
        if (action != nullptr) ACT_FreeAction(&action, yield);
        kit->apst_Action[a] = kit->dpst_SavedInitActions[a];
    }
    _MEM_Free(kit->dpst_SavedInitActions);
    kit->dpst_SavedInitActions = nullptr;
}

void ACT_FreeActionKit(ACT_st_ActionKit_** pointer, int yield) {
    ACT_st_ActionKit_* kit = *pointer;
    *pointer = nullptr;
    if (kit == nullptr) return;
    if (kit->uw_NbUsers > 0) --kit->uw_NbUsers;
    if (kit->uw_NbUsers != 0) return;
    // The initial actions must be back in their cells first, so that the loop below releases them
    // too.
    ACT_ActionRestoreInit(nullptr, kit, yield);
    for (uint32_t a = 0; a < kit->uw_NumberOfAction; ++a) {
        if (kit->apst_Action[a] == nullptr) continue;
        Yield(yield);
        ACT_FreeAction(&kit->apst_Action[a], yield);
    }
    DropAddress(kit);
    _MEM_Free(kit);
}
