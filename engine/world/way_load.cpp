// Waypoint module start and close, the load callbacks of network lists,
// networks and link lists, and their release. A network list and a network
// may each have several holders (worlds naming one list, lists naming one
// network): each release lets one holder go and the last one frees.
// Loading runs on the loading thread inside LOA_Resolve. A link list is
// checked whole before anything is allocated or any reference filed, so a
// refused file leaves no reference pointing into freed memory.
#include <cstring>
#include <vector>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"
#include "engine/world/part_load.h"
#include "engine/world/way.h"

// Turns waypoint files into linked records and gives them back. A network list leads to its
// networks, a network to its root object, and a link list to networks and target waypoints; each
// of these pointers is filled through a file reference filed with the address of its slot. Records
// are therefore allocated before their references are filed, and on release the address is dropped
// before the memory is freed. WAY_InitModule must run before objects load, because it gives the
// object module the calls that load and free link lists.
BAS_tdst_barray_ WAY_gst_Seen = {};

namespace {

// Both excluded values mean that no object is named. Callers then file no reference, and the
// pointer stays null from the zeroed allocation.
bool ValidKey(uint32_t key) { return key != 0 && key != BIG_C_InvalidKey; }

// The object module's call: frees the object's links and clears its slot.
void FreeObjectLinks(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || object->pst_Extended == nullptr) return;
    WAY_FreeStruct(object->pst_Extended->pst_Links_Way);
    // With the slot cleared, a second call passes null to WAY_FreeStruct, which ignores it.
    object->pst_Extended->pst_Links_Way = nullptr;
}

constexpr uint32_t kLinkListEntryHead = 8;  // network key, link count

// One more list holds the network, loaded now or earlier.
void AddNetworkUser(uintptr_t address) {
    // An address of 0 means there is no record to count a holder on.
    if (address != 0) reinterpret_cast<WAY_tdst_Network_*>(address)->l_Users++;
}

}  // namespace

void WAY_InitModule() {
    // Freeing first lets the module be started again without leaking the earlier array. On the
    // first start the array is still the zeroed global.
    BAS_bfree(&WAY_gst_Seen);
    BAS_binit(&WAY_gst_Seen, WAY_C_SeenCapacity);
    OBJ_g_Services.WAY_FreeStruct = &FreeObjectLinks;
    OBJ_g_Services.WAY_ul_AllLinkListsCallback = &WAY_ul_AllLinkListsCallback;
}

void WAY_CloseModule() {
    BAS_bfree(&WAY_gst_Seen);
    WAY_gst_Seen = {};
    // A call is cleared only if it is still this module's own, so a function installed by someone
    // else stays in place.
    if (OBJ_g_Services.WAY_FreeStruct == &FreeObjectLinks) OBJ_g_Services.WAY_FreeStruct = nullptr;
    if (OBJ_g_Services.WAY_ul_AllLinkListsCallback == &WAY_ul_AllLinkListsCallback) {
        OBJ_g_Services.WAY_ul_AllLinkListsCallback = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Network list and networks
// ---------------------------------------------------------------------------

void WAY_AddNetworkListUser(uintptr_t address) {
    if (address != 0) reinterpret_cast<WAY_tdst_AllNetworks_*>(address)->l_Users++;
}

// An empty file still gives a record, with a null array and a count of 0. The result is 0 only
// when the file gives no data or the record cannot be allocated.
uintptr_t WAY_ul_AllNetWorksCallback(uint32_t key) {
    uint32_t length = 0;
    const char* data = WOR_pc_ReadPartFile(key, &length);
    if (data == nullptr) return 0;
    auto* all = static_cast<WAY_tdst_AllNetworks_*>(
        WOR_p_AllocZeroPart(sizeof(WAY_tdst_AllNetworks_), "WAY::AllNetworks"));
    if (all == nullptr) return 0;
    const bool binary = OBJ_cl_Reader::Absent(OBJ_C_TextOnly);
    const uint32_t entry = binary ? 4u : 8u;
    // The division drops an incomplete last entry: 20 bytes of ordinary data give 20 / 8 = 2
    // networks and the last 4 bytes are ignored.
    const uint32_t count = length / entry;
    if (count == 0) return reinterpret_cast<uintptr_t>(all);
    all->ppst_AllNetworks = static_cast<WAY_tdst_Network_**>(
        WOR_p_AllocZeroPart(uint64_t{count} * sizeof(WAY_tdst_Network_*), "WAY::AllNetworks"));
    // The record is still returned. Its ul_Num is 0, so loops over the networks do nothing.
    if (all->ppst_AllNetworks == nullptr) {
        LOG_Msg(0, 2, "WAY: no memory for the %u networks of list %08x\n", count, key);
        return reinterpret_cast<uintptr_t>(all);
    }
    std::vector<uint32_t> keys(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Steps by the whole entry but reads only its first word, so the text-only word of
        // ordinary data is passed over.
        char* at = const_cast<char*>(data) + i * entry;
        keys[i] = _LOA_ReadULong(&at, LOA_eBinFlags_Field);
    }
    // The call's result, not the file's entry count, becomes ul_Num. It can be smaller, and the
    // slots past it are not used by the loops over the list.
    all->ul_Num = static_cast<int32_t>(WOR_ul_FileRefsToDistinctKeys(
        keys.data(), count, reinterpret_cast<void**>(all->ppst_AllNetworks), &WAY_ul_NetWorkCallback, &AddNetworkUser));
    if (all->ul_Num == 0) {
        _MEM_Free(all->ppst_AllNetworks);
        all->ppst_AllNetworks = nullptr;
    }
    return reinterpret_cast<uintptr_t>(all);
}

// The file's length depends on the network word: with a word of 5 the reader takes 8 bytes, with a
// negative word 20, and otherwise both extra words are -1. The reads are checked once at the end,
// before anything is allocated.
uintptr_t WAY_ul_NetWorkCallback(uint32_t key) {
    uint32_t length = 0;
    const char* data = WOR_pc_ReadPartFile(key, &length);
    if (data == nullptr) return 0;
    OBJ_cl_Reader r(data, length);
    const uint32_t rootKey = r.U32();
    const int32_t word = static_cast<int32_t>(r.U32());
    int32_t word1 = -1;
    int32_t word2 = -1;
    if (word < 0) {
        r.U32();
        word1 = static_cast<int32_t>(r.U32());
        word2 = static_cast<int32_t>(r.U32());
    }
    if (r.Failed()) {
        LOG_Msg(0, 2, "WAY: network file %08x of %u bytes is cut short\n", key, length);
        return 0;
    }
    auto* network = static_cast<WAY_tdst_Network_*>(WOR_p_AllocZeroPart(sizeof(WAY_tdst_Network_), "WAY::Network"));
    if (network == nullptr) return 0;
    network->ul_Flags = word;
    network->l_Word1 = word1;
    network->l_Word2 = word2;
    if (ValidKey(rootKey)) {
        // The loader gets the address of pst_Root, so the network must stay where it is from here
        // on.
        _LOA_MakeFileRef(rootKey, &network->pst_Root, &OBJ_ul_GameObjectCallback, LOA_C_ReportMissing, nullptr);
    }
    return reinterpret_cast<uintptr_t>(network);
}

// ---------------------------------------------------------------------------
// Link lists
// ---------------------------------------------------------------------------

uintptr_t WAY_ul_AllLinkListsCallback(uint32_t key) {
    // Reads the same data three times: to check the counts, to allocate the link arrays, and to
    // fill them and file the references.
    uint32_t length = 0;
    const char* data = WOR_pc_ReadPartFile(key, &length);
    if (data == nullptr) return 0;

    // First pass: the whole file must hold what its counts say.
    OBJ_cl_Reader check(data, length);
    const uint32_t count = check.U32();
    uint64_t totalLinks = 0;
    for (uint32_t i = 0; i < count && !check.Failed(); ++i) {
        if (!check.Need(kLinkListEntryHead)) break;
        check.U32();
        const uint32_t links = check.U32();
        totalLinks += links;
        // Computed in 64 bits because the count comes from the file. 0x20000000 links need
        // 4831838208 bytes, which would wrap to 536870912 in 32 bits and let a short file pass.
        check.Skip(uint64_t{links} * WAY_C_LinkFileBytes);
    }
    // The counts are stored in signed 32-bit fields, hence the upper limits. A count of 0 is valid
    // and gives a record without entries.
    if (check.Failed() || count > 0x7FFFFFFF || totalLinks > 0x7FFFFFFF) {
        LOG_Msg(0, 2, "WAY: link list %08x of %u bytes is shorter than its counts\n", key, length);
        return 0;
    }

    auto* links = static_cast<WAY_tdst_Struct_*>(WOR_p_AllocZeroPart(sizeof(WAY_tdst_Struct_), "WAY::Struct"));
    if (links == nullptr) return 0;
    if (count != 0) {
        links->pst_AllLinks = static_cast<WAY_tdst_LinkList_*>(
            WOR_p_AllocZeroPart(uint64_t{count} * sizeof(WAY_tdst_LinkList_), "WAY::LinkLists"));
        if (links->pst_AllLinks == nullptr) {
            _MEM_Free(links);
            return 0;
        }
        // Allocate every link array before filing any reference into them.
        OBJ_cl_Reader sizes(data, length);
        sizes.U32();
        for (uint32_t i = 0; i < count; ++i) {
            sizes.U32();
            const uint32_t n = sizes.U32();
            sizes.Skip(uint64_t{n} * WAY_C_LinkFileBytes);
            links->pst_AllLinks[i].l_NbLinks = static_cast<int32_t>(n);
            // An entry without links keeps a null array and a count of 0.
            if (n == 0) continue;
            links->pst_AllLinks[i].pst_Links = static_cast<WAY_tdst_Link_*>(
                WOR_p_AllocZeroPart(uint64_t{n} * sizeof(WAY_tdst_Link_), "WAY::Links"));
            if (links->pst_AllLinks[i].pst_Links == nullptr) {
                // Tells WAY_FreeStruct how far to go. If entry 2 fails, ul_Num becomes 3: the
                // arrays of entries 0 and 1 are freed and entry 2 still has a null pointer.
                links->ul_Num = static_cast<int32_t>(i + 1);
                LOG_Msg(0, 2, "WAY: no memory for the links of link list %08x\n", key);
                WAY_FreeStruct(links);
                return 0;
            }
        }
    }
    links->ul_Num = static_cast<int32_t>(count);

    // No failure test follows, since the first pass has shown that the file holds every byte read
    // here.
    OBJ_cl_Reader r(data, length);
    r.U32();
    for (uint32_t i = 0; i < count; ++i) {
        WAY_tdst_LinkList_& entry = links->pst_AllLinks[i];
        const uint32_t networkKey = r.U32();
        // The networks come with the world's list; only look them up.
        _LOA_MakeFileRef(networkKey, &entry.pst_Network, &WAY_ul_NetWorkCallback,
                         LOA_C_ReportMissing | LOA_C_LookUpOnly, nullptr);
        // The link count again, read only to step over it; l_NbLinks already holds it.
        r.U32();
        for (int32_t l = 0; l < entry.l_NbLinks; ++l) {
            WAY_tdst_Link_& link = entry.pst_Links[l];
            // The one value in the file fills both the current and the initial field, which is
            // what WAY_ReinitLinks later copies back. f_Pound is not in the file and stays 0 until
            // the weights are computed.
            link.uw_Value = link.uw_InitValue = r.U16();
            const uint32_t target = r.U32();
            link.uc_Byte = link.uc_InitByte = r.U8();
            link.uw_Word = r.U16();
            if (ValidKey(target)) {
                _LOA_MakeFileRef(target, &link.pst_Next, &OBJ_ul_GameObjectCallback, LOA_C_ReportMissing, nullptr);
            }
        }
    }
    return reinterpret_cast<uintptr_t>(links);
}

// ---------------------------------------------------------------------------
// Release and reinitialisation
// ---------------------------------------------------------------------------

void WAY_FreeStruct(WAY_tdst_Struct_* links) {
    if (links == nullptr) return;
    if (links->pst_AllLinks != nullptr) {
        // The link arrays go before the entry array that holds their pointers. Entries without
        // links pass null, so _MEM_Free has to accept it.
        for (int32_t i = 0; i < links->ul_Num; ++i) _MEM_Free(links->pst_AllLinks[i].pst_Links);
        _MEM_Free(links->pst_AllLinks);
    }
    // The address is dropped while the record still owns it; once freed, the allocator may hand
    // the same address to another record.
    WOR_DropPartAddress(links);
    _MEM_Free(links);
}

// Each network is asked separately whether this was its last holder, so one list can free some of
// its networks and leave others. The array of pointers belongs to this list alone and is freed in
// any case.
void WAY_RemoveAllNetworks(WAY_tdst_AllNetworks_* all) {
    if (all == nullptr || !WOR_b_LastPartUser(&all->l_Users)) return;
    if (all->ppst_AllNetworks != nullptr) {
        for (int32_t i = 0; i < all->ul_Num; ++i) {
            WAY_tdst_Network_* network = all->ppst_AllNetworks[i];
            // Another list still holds it.
            if (network == nullptr || !WOR_b_LastPartUser(&network->l_Users)) continue;
            WOR_DropPartAddress(network);
            _MEM_Free(network);
        }
        _MEM_Free(all->ppst_AllNetworks);
    }
    WOR_DropPartAddress(all);
    _MEM_Free(all);
}

// Only these two fields are reset. The target, the link word and the computed weight stay as they
// are, so the weights need no new walk.
void WAY_ReinitLinks(WAY_tdst_Struct_* links, int) {
    if (links == nullptr || links->pst_AllLinks == nullptr) return;
    for (int32_t i = 0; i < links->ul_Num; ++i) {
        WAY_tdst_LinkList_& entry = links->pst_AllLinks[i];
        for (int32_t l = 0; l < entry.l_NbLinks; ++l) {
            entry.pst_Links[l].uw_Value = entry.pst_Links[l].uw_InitValue;
            entry.pst_Links[l].uc_Byte = entry.pst_Links[l].uc_InitByte;
        }
    }
}
