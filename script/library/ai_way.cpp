// The script waypoint functions (ai_way.h). Main thread.
#include "script/library/ai_way.h"

#include <vector>

#include "engine/base/math/mth.h"
#include "engine/base/random_manager.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/object/obj.h"
#include "engine/world/way.h"

namespace {

// The search starts just below the largest float.
constexpr float kLongest = 3.4028220e38f;
// Below -1, the lowest dot product of two unit vectors, so even a link pointing straight backwards
// can be chosen.
constexpr float kNoScore = -2.0f;

// Null covers all the ways of having no links: no waypoint, no extended part, or no link table.
// Callers need no further check before reading pst_AllLinks.
WAY_tdst_Struct_* LinksOf(OBJ_tdst_GameObject_* waypoint) {
    if (waypoint == nullptr || (waypoint->ul_IdentityFlags & OBJ_C_IdentityFlag_ExtendedObject) == 0 ||
        waypoint->pst_Extended == nullptr) {
        return nullptr;
    }
    WAY_tdst_Struct_* links = waypoint->pst_Extended->pst_Links_Way;
    return links != nullptr && links->pst_AllLinks != nullptr ? links : nullptr;
}

// Fills d with the direction that links are measured against: the object's speed, or the negated J
// axis of the object's or the root's matrix. False means there is nothing to measure with. The
// network must not be null, as its root is read here.
bool ReferenceDirection(OBJ_tdst_GameObject_* object, WAY_tdst_Network_* network, int rule, MATH_tdst_Vector_* d) {
    if (rule == AI_e_WaySpeed) {
        if (object == nullptr) return false;
        // Zeroed first, because an object without dynamics never gets a speed written.
        MATH_InitVector(d, 0.0f, 0.0f, 0.0f);
        DYN_tdst_Dyna_* dyna = object->pst_Base != nullptr ? object->pst_Base->pst_Dyna : nullptr;
        if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) && dyna != nullptr) DYN_GetSpeedVector(dyna, d);
        MATH_NormalizeEqualVector(d);
        return true;
    }
    OBJ_tdst_GameObject_* owner = rule == AI_e_WayObjectSight ? object : network->pst_Root;
    if (owner == nullptr || owner->pst_GlobalMatrix == nullptr) return false;
    const MATH_tdst_Matrix_* m = owner->pst_GlobalMatrix;
    MATH_InitVector(d, -m->Jx, -m->Jy, -m->Jz);
    return true;
}

OBJ_tdst_GameObject_* BestAlong(OBJ_tdst_GameObject_* object, WAY_tdst_Network_* network,
                                const WAY_tdst_LinkList_* list, int rule, int parameter) {
    MATH_tdst_Vector_ d;
    // The object is needed even for the root's sight, since the directions to the links start from
    // its position.
    if (object == nullptr || !ReferenceDirection(object, network, rule, &d)) return nullptr;
    const MATH_tdst_Vector_* from = OBJ_pst_GetAbsolutePosition(object);
    OBJ_tdst_GameObject_* best = nullptr;
    float bestScore = kNoScore;
    for (int32_t i = 0; i < list->l_NbLinks; ++i) {
        const WAY_tdst_Link_& link = list->pst_Links[i];
        // A link without a target ends the list, whatever the count says.
        if (link.pst_Next == nullptr) break;
        // The parameter is a bit mask: 6 accepts a link of value 4 and skips one of value 1, while
        // 0 accepts all links.
        if (parameter != 0 && (link.uw_Value & static_cast<uint32_t>(parameter)) == 0) continue;
        MATH_tdst_Vector_ to;
        MATH_SubVector(&to, OBJ_pst_GetAbsolutePosition(link.pst_Next), from);
        MATH_NormalizeEqualVector(&to);
        // The score is the cosine of the angle to d. With d = (1,0,0), a link towards (0.8,0.6,0)
        // scores 0.8 and beats one towards (0,1,0) with 0. On a tie the earlier link stays.
        const float score = MATH_f_DotProduct(&d, &to);
        if (score > bestScore) {
            bestScore = score;
            best = link.pst_Next;
        }
    }
    return best;
}

// Links lead only forwards, so a predecessor is found by walking depth first from the start until
// some waypoint links to the target. For A to B to C with target C, the call on A enters B, which
// links to C, and B is returned. With several predecessors the first one met wins.
OBJ_tdst_GameObject_* PrevSearch(OBJ_tdst_GameObject_* start, WAY_tdst_Network_* network,
                                 OBJ_tdst_GameObject_* target, std::vector<OBJ_tdst_GameObject_*>* seen) {
    // Networks may loop; without this list A to B to A would recurse without end. It is shared by
    // the whole search, so a waypoint is expanded once.
    for (OBJ_tdst_GameObject_* s : *seen) {
        if (s == start) return nullptr;
    }
    seen->push_back(start);
    WAY_tdst_Struct_* links = LinksOf(start);
    if (links == nullptr) return nullptr;
    for (int32_t l = 0; l < links->ul_Num; ++l) {
        const WAY_tdst_LinkList_& list = links->pst_AllLinks[l];
        // A waypoint can hold link lists for several networks; only the searched one is followed.
        if (list.pst_Network != network || list.pst_Links == nullptr) continue;
        for (int32_t i = 0; i < list.l_NbLinks; ++i) {
            OBJ_tdst_GameObject_* next = list.pst_Links[i].pst_Next;
            if (next == target) return start;
            if (next == nullptr) continue;
            // Null from a branch means a dead end, and the loop goes on with the next link.
            if (OBJ_tdst_GameObject_* found = PrevSearch(next, network, target, seen)) return found;
        }
    }
    return nullptr;
}

}  // namespace

OBJ_tdst_GameObject_* AI_EvalFunc_WAYRootGet_C(WAY_tdst_Network_* network) {
    return network != nullptr ? network->pst_Root : nullptr;
}

WAY_tdst_Network_* AI_EvalFunc_WAYNetOfObj_C(OBJ_tdst_GameObject_* waypoint) {
    WAY_tdst_Struct_* links = LinksOf(waypoint);
    // For a waypoint in several networks this is the network of its first list.
    return links != nullptr && links->ul_Num > 0 ? links->pst_AllLinks[0].pst_Network : nullptr;
}

OBJ_tdst_GameObject_* AI_EvalFunc_WAYNetNextWP_C(OBJ_tdst_GameObject_* object, WAY_tdst_Network_* network,
                                                 OBJ_tdst_GameObject_* current, int rule, int parameter) {
    if (network == nullptr) return nullptr;
    // Without a current waypoint the walk begins at the root.
    if (current == nullptr) return network->pst_Root;
    WAY_tdst_LinkList_* list = WAY_pst_SearchLinkList(current, network);
    if (list == nullptr || list->pst_Links == nullptr) return nullptr;
    const int32_t n = list->l_NbLinks;
    switch (rule) {
        case AI_e_WayFirst: return n > 0 ? list->pst_Links[0].pst_Next : nullptr;
        case AI_e_WayRandom: {
            if (n <= 0) return nullptr;
            const int32_t i = RandomManager::Instance(nullptr, 0).RandInt(RandomManager::CLibrary, 0, n);
            // The index is checked again, so a draw outside the list gives null instead of reading
            // past it.
            return i >= 0 && i < n ? list->pst_Links[i].pst_Next : nullptr;
        }
        case AI_e_WayShortest: {
            OBJ_tdst_GameObject_* best = nullptr;
            float shortest = kLongest;
            for (int32_t i = 0; i < n; ++i) {
                // Strictly less, so among equal weights the first link wins: 8, 3, 3 picks the
                // second.
                if (list->pst_Links[i].f_Pound < shortest) {
                    shortest = list->pst_Links[i].f_Pound;
                    best = list->pst_Links[i].pst_Next;
                }
            }
            return best;
        }
        case AI_e_WayObjectSight:
        case AI_e_WayRootSight:
        case AI_e_WaySpeed: return BestAlong(object, network, list, rule, parameter);
        case AI_e_WayNumbered:
            // The unsigned compare also rejects negative numbers: -1 becomes 4294967295, which is
            // not below the count.
            return static_cast<uint32_t>(parameter) < static_cast<uint32_t>(n) ? list->pst_Links[parameter].pst_Next
                                                                               : nullptr;
        default: return nullptr;
    }
}

OBJ_tdst_GameObject_* WAYNetPrevWP_Rec(OBJ_tdst_GameObject_* start, WAY_tdst_Network_* network,
                                       OBJ_tdst_GameObject_* target) {
    std::vector<OBJ_tdst_GameObject_*> seen;
    return PrevSearch(start, network, target, &seen);
}

OBJ_tdst_GameObject_* AI_EvalFunc_WAYNetPrevWP_C(OBJ_tdst_GameObject_*, WAY_tdst_Network_* network,
                                                 OBJ_tdst_GameObject_* waypoint) {
    if (network == nullptr || waypoint == nullptr || (waypoint->ul_IdentityFlags & OBJ_C_IdentityFlag_Links) == 0)
        return nullptr;
    // A network without a root gives null, because LinksOf finds no links for a null start.
    return WAYNetPrevWP_Rec(network->pst_Root, network, waypoint);
}
