// The sector-element modifier: its record, its registration with the
// visibility manager and its removal. Main thread.
#include "engine/world/visibility/mdf_sectoelement.h"

#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/world/object/obj_reader.h"
#include "engine/world/object/obj.h"
#include "engine/world/visibility/vis.h"
#include "engine/world/visibility/vis_node.h"

// Gives a game object a role in the visibility tree and holds what that role needs. An element is
// made by the registered create function, filled by Load from its record, and entered with the
// visibility manager by the register function, which marks it so it is entered once. The
// destructor takes it out again by its kind. A sector's element also owns a light partition, which
// is built when a query first reaches that sector.
MDF_SectoElement::MDF_SectoElement(OBJ_tdst_GameObject_* owner, MDF_SectoElement* source) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_SectoElement;
    if (source != nullptr) {
        ul_ElementKind = source->ul_ElementKind;
        // A duplicate starts without the registered mark, since its own object is not in the tree
        // yet: flags 0x11 become 0x10. The light partition is not copied either, because each
        // element deletes the one it holds.
        ul_ElementFlags = source->ul_ElementFlags & ~FlagRegistered;
        ul_FirstKey = source->ul_FirstKey;
        ul_SecondKey = source->ul_SecondKey;
        ul_FirstDepth = source->ul_FirstDepth;
        ul_SecondDepth = source->ul_SecondDepth;
    }
    ChangeFlags(ul_Flags | MDF_C_Modifier_ApplyGen);
}

MDF_SectoElement::~MDF_SectoElement() {
    using VisibilityManagement::VisibilityManager;
    VisibilityManager& manager = VisibilityManager::sm_Instance;
    // The kind alone picks the list to remove from, so it must still be the kind the element was
    // registered under.
    switch (ul_ElementKind) {
        case Sector: manager.RemoveSector(pst_GO); break;
        case Door: manager.RemoveDoor(pst_GO); break;
        case Occluder: manager.RemoveOccluder(pst_GO); break;
        case Quadtree: manager.RemoveQuadtree(pst_GO); break;
        default: break;
    }
    // The partition was made by the render model's service, so it goes back through the matching
    // delete service.
    if (pst_LightPartition != nullptr && VIS_g_Services.LIGHT_Partition_Delete != nullptr) {
        VIS_g_Services.LIGHT_Partition_Delete(pst_LightPartition);
    }
    pst_LightPartition = nullptr;
}

// Reads the whole record into locals and stores them only once every word has been read. Fields
// the version or kind does not carry keep their present values, which are the defaults in a new
// element.
uint32_t MDF_SectoElement::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32();
    // One more than the space given is the sign for a record that does not fit, and it holds even
    // when the version word itself is cut.
    if (r.Failed()) return available + 1;
    if (version == VersionEmpty) return r.Offset();
    uint32_t kind = r.U32();
    uint32_t firstKey = ul_FirstKey, secondKey = ul_SecondKey;
    uint32_t firstDepth = ul_FirstDepth, secondDepth = ul_SecondDepth;
    // Version 0 has already returned, so this covers versions 1 and 2, where every kind has keys
    // ahead of the flags.
    if (version <= VersionSpareWord) {
        firstKey = r.U32();
        secondKey = r.U32();
    }
    const uint32_t flags = r.U32();
    // The word is read only to move past it. Left out, the returned offset would be 4 bytes short
    // and whatever follows the record would be read from the wrong place.
    if (version == VersionSpareWord && kind == Sector) (void)r.U32();
    if (version >= VersionDoorKeys && kind == Door) {
        firstKey = r.U32();
        secondKey = r.U32();
    }
    // The tests are "at least", so a version above the newest known one is read with the layout of
    // version 4.
    if (version >= VersionDoorDepths && kind == Door) {
        firstDepth = r.U32();
        secondDepth = r.U32();
    }
    // One check after the last read covers all the reads above.
    if (r.Failed()) {
        LOG_Msg(0, 2, "MDF: sector element record of version %u is cut short (%u bytes)\n", version, available);
        return available + 1;  // nothing kept
    }
    ul_ElementKind = kind;
    ul_ElementFlags = flags;
    ul_FirstKey = firstKey;
    ul_SecondKey = secondKey;
    ul_FirstDepth = firstDepth;
    ul_SecondDepth = secondDepth;
    return r.Offset();
}

// The data pointer is the element to duplicate, or null for a new one. It is cast without a check,
// so it must point to an element of this class.
static MDF_Modifier* CreateSectoElement(OBJ_tdst_GameObject_* owner, void* data) {
    return new MDF_SectoElement(owner, static_cast<MDF_SectoElement*>(data));
}

void MDF_SectoElement_RegisterKind(bool remove) {
    // Registering a null create function is how the kind is taken out.
    MDF_RegisterModifierKind(MDF_C_Modifier_SectoElement, remove ? nullptr : &CreateSectoElement);
}

void GAO_ModifierSectorisationElement_Register(MDF_Modifier* modifier) {
    // The cast relies on the caller having picked a modifier of this kind.
    auto* element = static_cast<MDF_SectoElement*>(modifier);
    if ((element->ul_ElementFlags & MDF_SectoElement::FlagRegistered) != 0) return;
    using VisibilityManagement::VisibilityManager;
    VisibilityManager& manager = VisibilityManager::sm_Instance;
    switch (element->ul_ElementKind) {
        case MDF_SectoElement::Sector: manager.AddSector(element->pst_GO); break;
        case MDF_SectoElement::Door: manager.AddDoor(element->pst_GO); break;
        case MDF_SectoElement::Occluder: manager.AddOccluder(element->pst_GO); break;
        case MDF_SectoElement::Quadtree: manager.AddQuadtree(element->pst_GO); break;
        // An unknown kind enters no list, yet it is marked below like the others, so later calls
        // return at once.
        default: break;
    }
    element->ul_ElementFlags |= MDF_SectoElement::FlagRegistered;
}

void* MDF_SectoElement_pv_LightPartitionOf(OBJ_tdst_GameObject_* object) {
    VisibilityManagement::NodeSector* sector = nullptr;
    // The depth bound keeps a corrupt father chain from looping.
    for (int depth = 0; object != nullptr && depth < 64; ++depth) {
        sector = VisibilityManagement::VisibilityManager::sm_Instance.GetSectorOfObject(object);
        // The climb ends at the first object with a sector, or at one outside a hierarchy, which
        // has no father to ask.
        if (sector != nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) == 0) break;
        object = OBJ_pst_GetFather(object);
    }
    if (sector == nullptr || sector->m_sectorObject == nullptr) return nullptr;
    // The sector node knows only its game object, so the element is looked up again in that
    // object's modifier list.
    auto* element = static_cast<MDF_SectoElement*>(
        MDF_pst_GetByType(sector->m_sectorObject, MDF_C_Modifier_SectoElement, 0, 0));
    if (element == nullptr) return nullptr;
    // Built on the first query rather than at registration: the scenery a
    // sector holds is all attached by the time anything is drawn, and an
    // emptied sector, having lost its partition, builds a fresh one.
    if (element->pst_LightPartition == nullptr && element->ul_ElementKind == MDF_SectoElement::Sector &&
        VIS_g_Services.LIGHT_Partition_Build != nullptr)
        element->pst_LightPartition =
            VIS_g_Services.LIGHT_Partition_Build(sector->m_objects, sector->m_count, &sector->m_min, &sector->m_max);
    // Still null when the element is no longer a sector or the render model has set no build
    // service. The element keeps ownership of what is returned.
    return element->pst_LightPartition;
}
