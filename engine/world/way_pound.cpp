// Link weights: a depth-first walk of each network from its root gives
// every link the distance between its two waypoints, entering each
// waypoint once (the seen-set). Main thread; one walk at a time.
#include <cmath>

#include "engine/world/object/obj.h"
#include "engine/world/way.h"
#include "engine/world/wor.h"

namespace {

// The seen-set's cells hold 32-bit keys; an object is entered under a key
// made from its address and, should two addresses make the same key, under
// the next free one, so no two objects are ever taken for each other.
uint32_t KeyOf(const OBJ_tdst_GameObject_* object) {
    const auto a = reinterpret_cast<uintptr_t>(object);
    return static_cast<uint32_t>(a >> 3) ^ static_cast<uint32_t>(static_cast<uint64_t>(a) >> 35);
}

// True when the object was already seen; otherwise it is entered.
bool SeenOrEnter(OBJ_tdst_GameObject_* object) {
    uint32_t key = KeyOf(object);
    for (;;) {
        const uintptr_t value = BAS_bsearch(key, &WAY_gst_Seen);
        if (value == BAS_Cul_NotFound) {
            BAS_binsert(key, reinterpret_cast<uintptr_t>(object), &WAY_gst_Seen);
            return false;
        }
        if (value == reinterpret_cast<uintptr_t>(object)) return true;
        ++key;
    }
}

const MATH_tdst_Vector_* PositionOf(const OBJ_tdst_GameObject_* object) {
    return object->pst_GlobalMatrix != nullptr ? &object->pst_GlobalMatrix->T : nullptr;
}

}  // namespace

WAY_tdst_LinkList_* WAY_pst_SearchLinkList(OBJ_tdst_GameObject_* object, WAY_tdst_Network_* network) {
    if (object == nullptr || object->pst_Extended == nullptr) return nullptr;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Links) == 0) return nullptr;
    WAY_tdst_Struct_* links = object->pst_Extended->pst_Links_Way;
    if (links == nullptr || links->pst_AllLinks == nullptr) return nullptr;
    for (int32_t i = 0; i < links->ul_Num; ++i) {
        if (links->pst_AllLinks[i].pst_Network == network) return &links->pst_AllLinks[i];
    }
    return nullptr;
}

void WAY_ComputePoundNetworksRec(WAY_tdst_Network_* network, OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* stop) {
    if (SeenOrEnter(object)) return;
    WAY_tdst_LinkList_* entry = WAY_pst_SearchLinkList(object, network);
    if (entry == nullptr || entry->pst_Links == nullptr) return;
    const MATH_tdst_Vector_* from = PositionOf(object);
    for (int32_t l = 0; l < entry->l_NbLinks; ++l) {
        WAY_tdst_Link_& link = entry->pst_Links[l];
        OBJ_tdst_GameObject_* target = link.pst_Next;
        // A link to no waypoint keeps its weight and leads nowhere.
        if (target == nullptr) continue;
        const MATH_tdst_Vector_* to = PositionOf(target);
        if (from != nullptr && to != nullptr) {
            const float dx = to->x - from->x;
            const float dy = to->y - from->y;
            const float dz = to->z - from->z;
            link.f_Pound = std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        if (target == stop) return;
        WAY_ComputePoundNetworksRec(network, target, stop);
    }
}

void WAY_ComputePoundOneNetworkForObj(WAY_tdst_Network_* network, OBJ_tdst_GameObject_* stop) {
    if (network == nullptr) return;
    WAY_gst_Seen.num = 0;
    if (network->pst_Root != nullptr) WAY_ComputePoundNetworksRec(network, network->pst_Root, stop);
}

void WAY_ComputePoundNetworks(WOR_tdst_World_* world) {
    if (world == nullptr || world->pst_AllNetworks == nullptr) return;
    WAY_tdst_AllNetworks_* all = world->pst_AllNetworks;
    if (all->ppst_AllNetworks == nullptr) return;
    for (int32_t i = 0; i < all->ul_Num; ++i) {
        WOR_gpst_CurrentWorld = world;
        WAY_ComputePoundOneNetworkForObj(all->ppst_AllNetworks[i], nullptr);
        WOR_gpst_CurrentWorld = nullptr;
    }
}
