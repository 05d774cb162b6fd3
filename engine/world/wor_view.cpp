// A world's views: slots reused when free, else the array grows by one.
// Main thread.
#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "engine/world/wor_view.h"

// Manages a world's growable array of camera views. WOR_View_Create picks or adds a slot;
// WOR_View_Init fills it and installs WOR_View_FollowFather as its update, which copies the
// father's absolute matrix in through WOR_View_SetViewPoint. A non-null update function marks a
// slot as taken.
GDInterface* WOR_gpst_DefaultDisplay = nullptr;

uint32_t WOR_View_Create(WOR_tdst_World_* world) {
    uint32_t index = 0;
    while (index < world->ul_NbViews && world->pst_View[index].pfn_Update != nullptr) ++index;
    if (index == world->ul_NbViews) {
        const auto bytes = static_cast<uint32_t>(sizeof(WOR_tdst_View_) * (world->ul_NbViews + 1));
        auto* grown = static_cast<WOR_tdst_View_*>(world->pst_View == nullptr ? _MEM_p_Alloc(bytes, "WOR::View")
                                                                              : _MEM_p_Realloc(world->pst_View, bytes));
        if (grown == nullptr) return 0;  // view 0 stays the only view
        // The array may have moved, so a view pointer taken before this call can dangle; the index
        // stays good.
        world->pst_View = grown;
        ++world->ul_NbViews;
    }
    WOR_tdst_View_* view = &world->pst_View[index];
    std::memset(view, 0, sizeof(*view));
    MATH_tdst_Matrix_ identity;
    MATH_SetIdentityMatrix(&identity);
    WOR_View_Init(view, &identity, nullptr);
    view->f_Focale = WOR_C_DefaultFocale;
    view->l_ViewportA = 0;
    view->l_ViewportB = 0;
    view->f_ViewportWidthFactor = 1.0f;
    view->f_ViewportHeightFactor = 1.0f;
    view->pst_DisplayDatas = WOR_gpst_DefaultDisplay;
    // Replaces the default set above with the focal of view 0. For the first view that is its own
    // 0.9; if view 0 was later set to 1.2, a new view gets 1.2.
    view->f_Focale = world->pst_View[0].f_Focale;
    return index;
}

void WOR_View_Init(WOR_tdst_View_* view, const MATH_tdst_Matrix_* matrix, OBJ_tdst_GameObject_* father) {
    // The matrix must not lie inside this view, as it would be zeroed before it is copied.
    std::memset(view, 0, sizeof(*view));
    view->uc_Flags = WOR_C_ViewFlag_Active;
    view->st_ViewPoint = *matrix;
    view->st_OldViewPoint = *matrix;
    view->pst_Father = father;
    view->pfn_Update = &WOR_View_FollowFather;
}

void WOR_View_Close(WOR_tdst_View_*) {}

void WOR_View_SetFocale(WOR_tdst_View_* view, float focale) { view->f_Focale = focale; }

void WOR_View_SetViewPoint(WOR_tdst_View_* view, const MATH_tdst_Matrix_* matrix, const MATH_tdst_Vector_*, int,
                           int translationOnly) {
    // Saved before either branch overwrites it.
    view->st_OldViewPoint = view->st_ViewPoint;
    if (translationOnly) {
        view->st_ViewPoint.T = matrix->T;
        view->st_ViewPoint.lType |= 0x2;
    } else {
        view->st_ViewPoint = *matrix;
    }
}

void WOR_View_FollowFather(WOR_tdst_View_* view) {
    // Without a father both matrices stay as last set.
    if (view->pst_Father == nullptr) return;
    MATH_tdst_Matrix_ absolute;
    OBJ_MakeAbsoluteMatrix(view->pst_Father, &absolute);
    WOR_View_SetViewPoint(view, &absolute, nullptr, 1, 0);
}
