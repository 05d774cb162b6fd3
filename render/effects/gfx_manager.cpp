// The effect lists: adding an effect of a kind under an id, finding, ending
// and freeing effects, their flags and numbered parameters, and the per-pass
// draw that ages every effect and frees the finished ones. GFX_gpst_Current
// never outlives the node it names: every path that frees a node clears it.
// Main thread.
#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "render/effects/gfx_carte.h"
#include "render/effects/gfx_flare.h"
#include "render/effects/gfx_local.h"
#include "render/model/gdi.h"
#include "render/model/gro.h"
#include "render/model/soft.h"

// Keeps effects in singly linked lists, where each node owns a record that its kind creates and
// destroys through function pointers. Adding builds the node with Make and links it at the head or
// in descending id order; the parameter calls then find it by id, with GFX_gpst_Current as a
// cursor that saves repeated walks. GFX_Render ages the nodes, frees spent ones and calls the
// kinds' draw functions between a save and a restore of device state, using the same cursor to
// notice a node freed while drawing. Freeing a node expects it to be unlinked first.
GFX_tdst_List_* GFX_gpst_Current = nullptr;
GFX_tdst_List_** GFX_ppst_CurrentList = nullptr;
uint16_t GFX_sguw_Id = GFX_Ci_SortedIdEnd;
uint16_t GFX_sguw_IdTrans = GFX_Ci_OrdinaryIdEnd;

namespace {

// Draw-state words of the device while an effect draws.
constexpr uint32_t kStateTransparentList = 0x4;
constexpr uint32_t kStateDrawNow = 0x10;
constexpr uint32_t kStateMaterialA = 0x200;
constexpr uint32_t kBaseMaskDropped = 0x10000;

// The kind's record and a node for it, not linked; null with nothing kept
// when the kind refuses or memory runs out.
GFX_tdst_List_* Make(int kind, int id, OBJ_tdst_GameObject_* owner) {
    const GFX_tdst_Kind_* k = GFX_pst_Kind(kind);
    if (k == nullptr) return nullptr;
    void* record = k->pfn_Create(owner);
    if (record == nullptr) return nullptr;
    auto* node = static_cast<GFX_tdst_List_*>(_MEM_p_Alloc(sizeof(GFX_tdst_List_), "GFX node"));
    if (node == nullptr) {
        // pfn_Destroy takes a node, not a record, so a stack node carries the record to it.
        // Destroy releases what the record holds; the record itself is freed separately, in the
        // same order as GFX_FreeOne.
        GFX_tdst_List_ temporary{static_cast<int8_t>(kind), 0, 0, record, nullptr, owner, nullptr, 0.0f};
        if (k->pfn_Destroy != nullptr) k->pfn_Destroy(&temporary);
        _MEM_Free(record);
        return nullptr;
    }
    *node = {static_cast<int8_t>(kind), k->uw_InitialFlags, static_cast<uint16_t>(id), record, nullptr, owner, nullptr,
             GFX_Cf_Forever};
    return node;
}

void EnsureScratch() {
    if (GFX_gpst_GO == nullptr) (void)GFX_NeedGeomEx(4, 4, 1, 2, 1);
}

// Walks the links rather than the nodes, so removing the head needs no special case. A node that
// is not on the list leaves the list unchanged.
void Unlink(GFX_tdst_List_** list, GFX_tdst_List_* node) {
    for (GFX_tdst_List_** at = list; *at != nullptr; at = &(*at)->pst_Next) {
        if (*at == node) {
            *at = node->pst_Next;
            return;
        }
    }
}

// The node must be on this list: when Unlink does not find it, the free still goes ahead and a
// link elsewhere would dangle.
void UnlinkAndFree(GFX_tdst_List_** list, GFX_tdst_List_* node) {
    Unlink(list, node);
    GFX_FreeOne(node);
}

// A simple flare asked to fade out before it goes.
bool FadesOutOnDeath(const GFX_tdst_List_* node) {
    return node->c_Type == GFX_Flare &&
           (static_cast<const GFX_tdst_Flare_*>(node->p_Data)->ul_Flags & GFX_Cul_Flare_FadeOutOnDeath) != 0;
}

// Call only after FadesOutOnDeath has said yes, since the cast holds for GFX_Flare records alone.
// Marking twice changes nothing.
void MarkDying(GFX_tdst_List_* node) { static_cast<GFX_tdst_Flare_*>(node->p_Data)->ul_Flags |= GFX_Cul_Flare_Dying; }

// The ids of a list stay its own: the counter runs over the list's range
// [floor, end), wrapping, and passes over ids still in use, so that an id
// found by the script library is the effect it was given for (a 16-bit
// counter left to itself would run into the next list's range, and come
// back round onto live effects). A range all in use refuses the add.
int AddHead(GFX_tdst_List_** list, char kind, OBJ_tdst_GameObject_* owner, uint16_t* counter, int floor, int end) {
    EnsureScratch();
    if (list == nullptr) return -1;
    // A counter outside the range restarts at the floor. With the range [10, 13), the counter at
    // 12 and ids 12 and 10 in use, the search tries 12, wraps to 10, settles on 11 and leaves the
    // counter at 12.
    int id = *counter < floor || *counter >= end ? floor : *counter;
    int tries = end - floor;
    while (tries > 0 && GFX_pst_FindById(list, id) != nullptr) {
        id = id + 1 < end ? id + 1 : floor;
        --tries;
    }
    if (tries == 0) return -1;
    // The counter moves on only after Make succeeds, so a refused or failed creation uses up no
    // id.
    GFX_tdst_List_* node = Make(kind, id, owner);
    if (node == nullptr) return -1;
    *counter = static_cast<uint16_t>(id + 1 < end ? id + 1 : floor);
    node->pst_Next = *list;
    *list = node;
    GFX_gpst_Current = node;
    return id;
}

// Tries the cursor before walking, which makes a run of parameter writes to one effect cheap. A
// walk leaves the cursor on the node found, or null when the id is absent.
GFX_tdst_List_* Lookup(GFX_tdst_List_** list, int id) {
    if (GFX_gpst_Current != nullptr && GFX_gpst_Current->uw_Id == id) return GFX_gpst_Current;
    GFX_gpst_Current = list != nullptr ? *list : nullptr;
    while (GFX_gpst_Current != nullptr && GFX_gpst_Current->uw_Id != id) GFX_gpst_Current = GFX_gpst_Current->pst_Next;
    return GFX_gpst_Current;
}

}  // namespace

// Keeps the caller's id and holds the list in descending order: adding 6 to 9, 5, 2 gives 9, 6, 5,
// 2. Ids from GFX_Ci_SortedIdEnd up are refused because AddHead hands those out; its nodes sit at
// the head with larger ids, so they do not disturb this order.
int GFX_i_AddSorted(GFX_tdst_List_** list, char kind, int id, OBJ_tdst_GameObject_* owner) {
    EnsureScratch();
    if (list == nullptr || id < 0 || id >= GFX_Ci_SortedIdEnd) return -1;
    const GFX_tdst_Kind_* k = GFX_pst_Kind(kind);
    if (k == nullptr || k->b_AddOnlyUnsorted) return -1;
    GFX_tdst_List_** at = list;
    // Descending order lets the search for a duplicate stop at the first smaller id. A duplicate
    // is refused before anything is allocated.
    while (*at != nullptr && (*at)->uw_Id >= id) {
        if ((*at)->uw_Id == id) return -1;
        at = &(*at)->pst_Next;
    }
    GFX_tdst_List_* node = Make(kind, id, owner);
    if (node == nullptr) return -1;
    node->pst_Next = *at;
    *at = node;
    GFX_gpst_Current = node;
    return id;
}

// Bar and Interface kinds are refused here and in GFX_i_AddTransparent; GFX_i_AddSorted goes by
// b_AddOnlyUnsorted instead.
int GFX_i_Add(GFX_tdst_List_** list, char kind, OBJ_tdst_GameObject_* owner) {
    if (kind == GFX_Bar || kind == GFX_Interface) return -1;
    return AddHead(list, kind, owner, &GFX_sguw_Id, GFX_Ci_SortedIdEnd, GFX_Ci_OrdinaryIdEnd);
}

int GFX_i_AddTransparent(GFX_tdst_List_** list, char kind, OBJ_tdst_GameObject_* owner) {
    if (kind == GFX_Bar || kind == GFX_Interface || kind == GFX_Pillar) return -1;
    return AddHead(list, kind, owner, &GFX_sguw_IdTrans, GFX_Ci_OrdinaryIdEnd, GFX_Ci_TransparentIdEnd);
}

// Leaves the cursor alone, unlike Lookup, so AddHead can probe for free ids without disturbing it.
GFX_tdst_List_* GFX_pst_FindById(GFX_tdst_List_** list, int id) {
    for (GFX_tdst_List_* node = list != nullptr ? *list : nullptr; node != nullptr; node = node->pst_Next)
        if (node->uw_Id == id) return node;
    return nullptr;
}

// Returns 1 when the node stays on the list to fade out, and 0 when it was null or has been freed.
// After a 0 the caller must drop its pointer.
int GFX_i_SetDeath(GFX_tdst_List_** list, GFX_tdst_List_* node) {
    if (node == nullptr) return 0;
    if (FadesOutOnDeath(node)) {
        MarkDying(node);
        return 1;
    }
    UnlinkAndFree(list, node);
    return 0;
}

// Frees at once, even a flare that asks to fade out. An unknown id does nothing.
void GFX_Del(GFX_tdst_List_** list, int id) {
    if (GFX_tdst_List_* node = GFX_pst_FindById(list, id)) UnlinkAndFree(list, node);
}

namespace {

// Unlinks and frees every node of the list the predicate chooses.
template <typename Chosen>
void FreeChosen(GFX_tdst_List_** list, Chosen chosen) {
    // This is the link that leads to the node under test. After a removal it already leads to the
    // following node, so it advances only past nodes that are kept.
    GFX_tdst_List_** at = list;
    while (*at != nullptr) {
        GFX_tdst_List_* node = *at;
        if (!chosen(node)) {
            at = &node->pst_Next;
            continue;
        }
        *at = node->pst_Next;
        GFX_FreeOne(node);
    }
}

}  // namespace

void GFX_Free(GFX_tdst_List_** list, int mode) {
    if (list == nullptr) return;
    FreeChosen(list, [mode](const GFX_tdst_List_* node) {
        // In reinit mode a node stays only if it has an owner that is not flagged to die on
        // reinit; ownerless effects go in every mode. The owner's flags are read here, so owners
        // must still be allocated.
        const bool keep = mode == GFX_Ci_FreeReinitMode && node->pst_Owner != nullptr &&
                          (node->pst_Owner->ul_StatusAndControlFlags & GFX_Cul_OwnerDiesOnReinit) == 0;
        return !keep;
    });
}

void GFX_RemoveOwner(OBJ_tdst_GameObject_* owner) {
    TAB_tdst_PFtable_* worlds = &WOR_gst_Universe.st_WorldsTable;
    // A null owner has to stop here, because the comparison below would match every ownerless
    // effect and free them all.
    if (owner == nullptr || worlds->p_Table == nullptr) return;
    for (TAB_tdst_PFelem_* e = worlds->p_Table; e < worlds->p_NextElem; ++e) {
        // Removed worlds leave holes in the table, and a hole's pointer must not be read as a
        // world.
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        for (GFX_tdst_List_*& list : static_cast<WOR_tdst_World_*>(e->p_Pointer)->apst_GFX)
            FreeChosen(&list, [owner](const GFX_tdst_List_* node) { return node->pst_Owner == owner; });
    }
}

// Does not touch the list, so the caller must have unlinked the node. The kind's Destroy runs
// first because it still needs the record that is freed just after it.
void GFX_FreeOne(GFX_tdst_List_* node) {
    if (node == nullptr) return;
    if (GFX_gpst_Current == node) GFX_gpst_Current = nullptr;
    const GFX_tdst_Kind_* k = GFX_pst_Kind(node->c_Type);
    if (k != nullptr && k->pfn_Destroy != nullptr && node->p_Data != nullptr) k->pfn_Destroy(node);
    _MEM_Free(node->p_Data);
    _MEM_Free(node);
}

// The return value tells whether the effect was found, not whether a flag changed: a bit outside 0
// to 15 still gives 1. With flags 0x5, turning bit 3 on gives 0xD, and turning it off gives 0x5
// again.
int GFX_FlagSet(GFX_tdst_List_** list, int id, int bit, int on) {
    GFX_tdst_List_* node = Lookup(list, id);
    if (node == nullptr) return 0;
    if (bit >= 0 && bit < 16) {
        const auto mask = static_cast<uint16_t>(1u << bit);
        node->uw_Flags = static_cast<uint16_t>(on != 0 ? node->uw_Flags | mask : node->uw_Flags & ~mask);
    }
    return 1;
}

void GFX_Seti(GFX_tdst_List_** list, int id, int index, int value) {
    GFX_tdst_List_* node = Lookup(list, id);
    if (node == nullptr) return;
    const GFX_tdst_Kind_* k = GFX_pst_Kind(node->c_Type);
    // Indices are numbered from the kind's first one: with first 100 and number 4, index 102 picks
    // table entry 2, and 104 is ignored.
    if (k == nullptr || index < k->l_ParamiFirst || index >= k->l_ParamiFirst + k->l_ParamiNumber) return;
    const int16_t d = k->aw_ParamiOffset[index - k->l_ParamiFirst];
    // This bit must be tested before the offset is used, because such an entry is passed to the
    // kind's own setter and its remaining bits are not applied as an offset here.
    if (d & GFX_Cw_Own) {
        if (k->pfn_Seti != nullptr) k->pfn_Seti(node->p_Data, index, d & ~GFX_Cw_Own, value);
        return;
    }
    char* field = static_cast<char*>(node->p_Data) + (d & GFX_Cw_OffsetMask);
    if (d & GFX_Cw_Int8) {
        // Narrow fields keep only the low bits: 300 is stored as 44 in a byte, and 70000 as 4464
        // in the 16-bit case.
        const auto v = static_cast<uint8_t>(value);
        std::memcpy(field, &v, 1);
    } else if (d & GFX_Cw_Int16) {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(field, &v, 2);
    } else {
        std::memcpy(field, &value, 4);
    }
}

void GFX_Setf(GFX_tdst_List_** list, int id, int index, float value) {
    GFX_tdst_List_* node = Lookup(list, id);
    if (node == nullptr) return;
    const GFX_tdst_Kind_* k = GFX_pst_Kind(node->c_Type);
    if (k == nullptr) return;
    // Such a kind receives the raw index with no range check and a zero descriptor, so its setter
    // has to reject indices it does not know.
    if (k->b_SetfTakesAll) {
        if (k->pfn_Setf != nullptr) k->pfn_Setf(node->p_Data, index, 0, value);
        return;
    }
    if (index < k->l_ParamfFirst || index >= k->l_ParamfFirst + k->l_ParamfNumber) return;
    const int16_t d = k->aw_ParamfOffset[index - k->l_ParamfFirst];
    if (d & GFX_Cw_Own) {
        if (k->pfn_Setf != nullptr) k->pfn_Setf(node->p_Data, index, d & ~GFX_Cw_Own, value);
        return;
    }
    std::memcpy(static_cast<char*>(node->p_Data) + (d & GFX_Cw_OffsetMask), &value, 4);
}

void GFX_Setv(GFX_tdst_List_** list, int id, int index, const MATH_tdst_Vector_& value) {
    GFX_tdst_List_* node = Lookup(list, id);
    if (node == nullptr) return;
    const GFX_tdst_Kind_* k = GFX_pst_Kind(node->c_Type);
    if (k == nullptr || index < k->l_ParamvFirst || index >= k->l_ParamvFirst + k->l_ParamvNumber) return;
    const int16_t d = k->aw_ParamvOffset[index - k->l_ParamvFirst];
    if (d & GFX_Cw_Own) {
        if (k->pfn_Setv != nullptr) k->pfn_Setv(node->p_Data, index, d & ~GFX_Cw_Own, value);
        return;
    }
    // The 12 bytes are the vector's three 4-byte components.
    std::memcpy(static_cast<char*>(node->p_Data) + (d & GFX_Cw_OffsetMask), &value, 12);
}

// An empty list returns before any device state is touched. Without a device the pass still ages,
// frees and calls the kinds.
void GFX_Render(GFX_tdst_List_** list, int pass) {
    if (list == nullptr || *list == nullptr) return;
    GDInterface* device = GFX_pst_Device();
    GFX_ppst_CurrentList = list;
    uint32_t savedState = 0, savedMask = 0;
    if (device != nullptr) {
        savedState = device->ul_CurrentObjectFlags;
        savedMask = device->ul_CurrentDrawMask;
        device->ul_CurrentDrawMask = device->ul_DrawMask & ~kBaseMaskDropped;
        SOFT_MatrixStack_PopAll(&device->st_MatrixStack);
        device->SetViewMatrix(device->st_MatrixStack.pst_CurrentMatrix);
        device->pst_CurrentGameObject = GFX_gpst_GO;
        device->pst_OverlayMaterial = nullptr;
    }
    // With a saved state of 0x200, pass 0 gives a = 0x214, b = 0x210 and c = 0x010. Other passes
    // use only a, which is then 0x204.
    uint32_t a = savedState | kStateTransparentList, b = a, c = a;
    if (pass == 0) {
        const uint32_t word = savedState | kStateDrawNow;
        a = word | kStateTransparentList;
        b = word | kStateMaterialA;
        c = word & ~kStateMaterialA;
    }
    if (device != nullptr) device->EnableLighting(0);
    // Read once, so every node in the pass ages by the same step.
    const float step = GFX_f_DT();

    GFX_tdst_List_* next = nullptr;
    for (GFX_tdst_List_* node = *list; node != nullptr; node = next) {
        // Taken before the node can be freed. A kind may remove its own node while drawing, but
        // not the one that follows, which is already held here.
        next = node->pst_Next;
        // Ageing comes before the shown test, so hidden effects expire too. A lifetime of 0.05
        // with a step of 0.04 survives one pass at 0.01 and ends in the next.
        node->f_LifeTime -= step;
        if (node->f_LifeTime <= 0.0f) {
            // A fading flare is not freed here; it falls through and keeps being drawn while its
            // lifetime stays spent.
            if (FadesOutOnDeath(node)) {
                MarkDying(node);
            } else {
                UnlinkAndFree(list, node);
                GFX_gpst_Current = nullptr;
                continue;
            }
        }
        const uint16_t flags = node->uw_Flags;
        if ((flags & GFX_Cuw_Finished) && (flags & GFX_Cuw_FreeWhenFinished)) {
            UnlinkAndFree(list, node);
            continue;
        }
        // A finished effect without the free flag stays on the list undrawn until something
        // removes it or its lifetime runs out.
        if ((flags & GFX_Cuw_Shown) == 0 || (flags & GFX_Cuw_Finished)) continue;
        // The kinds share one scratch object, so its material must be set again for each node.
        if (GFX_gpst_GO != nullptr) GFX_gpst_GO->pst_Base->pst_Visu->pst_Material = node->pst_Material;
        if (device != nullptr) {
            if (pass != 0) device->ul_CurrentObjectFlags = a;
            else if (flags & GFX_Cuw_Pass0Transparent) device->ul_CurrentObjectFlags = (flags & GFX_Cuw_Pass0Blend) ? a : b;
            else device->ul_CurrentObjectFlags = c;
        }
        // Doubles as a sign of life: GFX_FreeOne nulls the cursor when it frees this node, and the
        // comparison after the draw sees that without reading freed memory.
        GFX_gpst_Current = node;
        const GFX_tdst_Kind_* k = GFX_pst_Kind(node->c_Type);
        const int result = k != nullptr && k->pfn_Render != nullptr ? k->pfn_Render(node) : 1;
        // A kind may have removed its own node (a dying flare): it is gone.
        if (GFX_gpst_Current != node) continue;
        // Only kinds that set b_ResultUsed can finish by returning 0. The flags were read before
        // the draw, so the node is skipped or freed from the next pass on.
        if (k != nullptr && k->b_ResultUsed && result == 0) node->uw_Flags |= GFX_Cuw_Finished;
        if (node->c_Type == GFX_Gao && device != nullptr) device->SetViewMatrix(device->st_MatrixStack.pst_CurrentMatrix);
    }
    if (device != nullptr) {
        device->ul_CurrentDrawMask = savedMask;
        device->ul_CurrentObjectFlags = savedState;
        // Undoes the earlier PopAll; the view matrix has to be set after it, since it is read from
        // the restored stack.
        SOFT_MatrixStack_UnPopAll(&device->st_MatrixStack);
        device->SetViewMatrix(device->st_MatrixStack.pst_CurrentMatrix);
    }
    GFX_ppst_CurrentList = nullptr;
}

void GFX_Test(GFX_tdst_List_* list) {
    GDInterface* device = GFX_pst_Device();
    if (list == nullptr || device == nullptr) return;
    SOFT_MatrixStack_PopAll(&device->st_MatrixStack);
    device->SetViewMatrix(device->st_MatrixStack.pst_CurrentMatrix);
    // The walk reads pst_Next after the test, so GFX_Flare_Test must leave the node allocated.
    for (GFX_tdst_List_* node = list; node != nullptr; node = node->pst_Next) {
        if ((node->c_Type == GFX_Flare || node->c_Type == GFX_ComplexFlare) && (node->uw_Flags & GFX_Cuw_Shown) &&
            (node->uw_Flags & GFX_Cuw_Finished) == 0)
            GFX_Flare_Test(node);
    }
    SOFT_MatrixStack_UnPopAll(&device->st_MatrixStack);
    device->SetViewMatrix(device->st_MatrixStack.pst_CurrentMatrix);
}

// Covers only the ordinary list; flares on the world's other lists are not tested through here.
void GFX_TestWorld(WOR_tdst_World_* world) {
    if (world != nullptr) GFX_Test(world->apst_GFX[GFX_Ci_OrdinaryList]);
}

void GFX_Attached(GFX_tdst_List_* list) {
    // A world attached again may have reloaded the map's palette.
    for (GFX_tdst_List_* node = list; node != nullptr; node = node->pst_Next)
        if (node->c_Type == GFX_Carte) static_cast<GFX_tdst_Carte_*>(node->p_Data)->ul_AppliedMask = 0xFFFFFFFFu;
}
