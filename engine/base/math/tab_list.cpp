// Doubly and singly linked lists, and the registry of tables with a ratio.
// Not locked; the registry is changed at module start and close and by
// table creation on the thread that owns the table.
#include <cstring>

#include "engine/base/math/tab.h"
#include "engine/base/math/tab_local.h"
#include "engine/base/mem.h"
#include "platform/os/os.h"

// Links caller data through small allocated elements: a list owns its elements and frees them on
// removal, while the data they point to stays with the caller. Elements come from
// TAB_p_AllocZeroedCells, so a failed allocation raises the fatal error and leaves the list
// unchanged. The registry is one global doubly linked list of bare table pointers behind a started
// flag. TAB_InitModule has to run before a table can register, and once the module is closed both
// registering and unregistering do nothing.
TAB_tdst_DLlist_ gst_TablesManagerList;
// Zero until TAB_InitModule runs, so a table created earlier stays unregistered.
uint8_t gb_TablesManagerListInitialized;

void* TAB_p_AllocZeroedCells(uint32_t count, uint32_t size, const char* tag) {
    // The byte count is formed in 32 bits, so it is checked by division first: with 16-byte cells
    // a count of 0x10000001 would wrap to 16 bytes. The size test keeps the division away from
    // zero.
    if (size != 0 && count > UINT32_MAX / size) {
        OSFatal("%s: %u cells of %u bytes do not fit in memory", tag, count, size);
        return nullptr;
    }
    void* cells = _MEM_p_Alloc(count * size, tag);
    if (cells == nullptr) {
        OSFatal("%s: out of memory for %u cells of %u bytes", tag, count, size);
        return nullptr;
    }
    std::memset(cells, 0, count * size);
    return cells;
}

// ---------------------------------------------------------------------------
// Doubly linked list
// ---------------------------------------------------------------------------

void TAB_DLlist_Create(TAB_tdst_DLlist_* list) {
    list->pst_First = nullptr;
    list->pst_Last = nullptr;
    list->ul_NbElems = 0;
}

void TAB_DLlist_CreateElem(TAB_tdst_DLlistElem_** elem) {
    *elem = static_cast<TAB_tdst_DLlistElem_*>(
        TAB_p_AllocZeroedCells(1, sizeof(TAB_tdst_DLlistElem_), "TAB_DLlist_CreateElem"));
}

void TAB_DLlist_CreateAndAddElem(TAB_tdst_DLlist_* list, void* data) {
    TAB_tdst_DLlistElem_* elem;
    TAB_DLlist_CreateElem(&elem);
    if (elem == nullptr) return;
    elem->p_Data = data;
    // For an empty list this stores null, and the element then becomes both first and last.
    elem->pst_Prev = list->pst_Last;
    if (list->pst_Last != nullptr)
        list->pst_Last->pst_Next = elem;
    else
        list->pst_First = elem;
    list->pst_Last = elem;
    ++list->ul_NbElems;
}

// The element must belong to this list, since the ends and the count change without a check. A
// null neighbour marks an end, so the list's own pointer moves instead of a link.
void TAB_DLlist_RemoveElem(TAB_tdst_DLlist_* list, TAB_tdst_DLlistElem_* elem) {
    if (elem->pst_Prev != nullptr)
        elem->pst_Prev->pst_Next = elem->pst_Next;
    else
        list->pst_First = elem->pst_Next;
    if (elem->pst_Next != nullptr)
        elem->pst_Next->pst_Prev = elem->pst_Prev;
    else
        list->pst_Last = elem->pst_Prev;
    --list->ul_NbElems;
    _MEM_Free(elem);
}

void TAB_DLlist_Remove(TAB_tdst_DLlist_* list) {
    TAB_tdst_DLlistElem_* elem = list->pst_First;
    while (elem != nullptr) {
        // Read before the free, because the link lives in the element being freed.
        TAB_tdst_DLlistElem_* next = elem->pst_Next;
        _MEM_Free(elem);
        elem = next;
    }
    // Left pointing at freed elements, the list would be unusable.
    TAB_DLlist_Create(list);
}

// ---------------------------------------------------------------------------
// Singly linked list
// ---------------------------------------------------------------------------

void TAB_LList_Init(TAB_tdst_LList_* list, TAB_tdpfn_LListCompare compare) {
    list->pst_First = nullptr;
    list->pst_Last = nullptr;
    list->ul_NbElems = 0;
    list->pfn_Compare = compare;
}

// The scan relies on the list already being in order. With an ascending comparison and 10, 20, 30
// stored, a new 20 passes 10, stops at the old 20 and is linked in front of it.
void TAB_LList_InsertElementWithPtr(TAB_tdst_LList_* list, void* data) {
    auto* elem = static_cast<TAB_tdst_LListElem_*>(
        TAB_p_AllocZeroedCells(1, sizeof(TAB_tdst_LListElem_), "TAB_LList_InsertElementWithPtr"));
    if (elem == nullptr) return;
    // Set before the scan, because the comparison receives this element.
    elem->p_Data = data;

    TAB_tdst_LListElem_* previous = nullptr;
    TAB_tdst_LListElem_* current = list->pst_First;
    if (list->pfn_Compare != nullptr) {
        while (current != nullptr && list->pfn_Compare(elem, current) > 0) {
            previous = current;
            current = current->pst_Next;
        }
    } else {
        // Without a comparison the tail is the predecessor, so no walk is needed.
        previous = list->pst_Last;
        current = nullptr;
    }
    elem->pst_Next = current;
    if (previous != nullptr)
        previous->pst_Next = elem;
    else
        list->pst_First = elem;
    if (current == nullptr) list->pst_Last = elem;
    ++list->ul_NbElems;
}

// Removes the first element holding data and no later one; unknown data changes nothing.
void TAB_LList_RemoveElementWithPtr(TAB_tdst_LList_* list, void* data) {
    TAB_tdst_LListElem_* previous = nullptr;
    for (TAB_tdst_LListElem_* elem = list->pst_First; elem != nullptr; elem = elem->pst_Next) {
        if (elem->p_Data != data) {
            previous = elem;
            continue;
        }
        if (previous != nullptr)
            previous->pst_Next = elem->pst_Next;
        else
            list->pst_First = elem->pst_Next;
        // When the sole element goes, previous is null and both ends become null.
        if (list->pst_Last == elem) list->pst_Last = previous;
        --list->ul_NbElems;
        _MEM_Free(elem);
        return;
    }
}

// ---------------------------------------------------------------------------
// Tables manager
// ---------------------------------------------------------------------------

void TAB_InitModule() {
    // Resets the list without freeing, so a further start has to follow a close.
    TAB_DLlist_Create(&gst_TablesManagerList);
    gb_TablesManagerListInitialized = 1;
}

void TAB_CloseModule() { TAB_TablesManager_Close(); }

// Frees the registry's elements, not the tables they point to; the flag turns a second close into
// a no-op.
void TAB_TablesManager_Close() {
    if (gb_TablesManagerListInitialized) TAB_DLlist_Remove(&gst_TablesManagerList);
    gb_TablesManagerListInitialized = 0;
}

// Only while the module is started: nobody would free a registration made
// outside it.
void TAB_TablesManager_RegisterTable(void* table) {
    if (gb_TablesManagerListInitialized) TAB_DLlist_CreateAndAddElem(&gst_TablesManagerList, table);
}

void TAB_TablesManager_UnregisterTable(void* table) {
    if (!gb_TablesManagerListInitialized) return;
    for (TAB_tdst_DLlistElem_* elem = gst_TablesManagerList.pst_First; elem != nullptr;
         elem = elem->pst_Next) {
        if (elem->p_Data == table) {
            TAB_DLlist_RemoveElem(&gst_TablesManagerList, elem);
            // The loop step would read the freed element, so the search ends here.
            return;
        }
    }
}

void TAB_TablesManager_Call() {}
