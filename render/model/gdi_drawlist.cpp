// The transparent and glow lists: elements are recorded during the world's
// render and drawn in the same frame (transparent after the opaque pass, glow
// at the start of the after-effects). Main thread.
#include "render/model/gdi_drawlist.h"

#include "platform/os/os.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gro.h"

// Defers drawing: an object added during the world's render is stored with a snapshot of device
// state, and a later flush replays that state and calls the object's own Render. AddTransparent
// and AddGlow both fill an Element through BuildElement and differ in where they place it; the two
// flushes share Draw, which empties the list and restores the saved flags, mask and base matrix.
// Objects must stay alive from the add to the flush, since an Element holds only a pointer to
// them.
DrawListManager* DrawListManager::s_Instance = nullptr;

void DrawListManager::CreateInstance() {
    if (s_Instance == nullptr) s_Instance = new DrawListManager();
}

void DrawListManager::DestroyInstance() {
    delete s_Instance;
    s_Instance = nullptr;
}

// Copies the matrix by value, because the stack may hold something else by the time of the flush.
// Without a device it returns false with the element unfilled, and the add is dropped with no
// message.
bool DrawListManager::BuildElement(OBJ_tdst_GameObject_* object, Element* element) {
    GDInterface* device = GDInterface::pst_Instance;
    if (device == nullptr) return false;
    element->pst_GO = object;
    element->pst_PreDepthPass =
        GDI_g_Hooks.pfn_PreDepthPassGetCurrent != nullptr ? GDI_g_Hooks.pfn_PreDepthPassGetCurrent() : nullptr;
    element->ul_ObjectFlags = device->ul_CurrentObjectFlags;
    element->ul_DrawMask = device->ul_CurrentDrawMask;
    element->st_Matrix = *device->st_MatrixStack.pst_CurrentMatrix;
    // Without the accessor the world origin stands in for the centre, so objects then tie on
    // distance for a given camera position.
    MATH_tdst_Vector_ centre = {0.0f, 0.0f, 0.0f};
    if (GRO_g_ObjectAccess.pfn_ComputeBVCenter != nullptr) GRO_g_ObjectAccess.pfn_ComputeBVCenter(object, &centre);
    MATH_tdst_Vector_ delta;
    MATH_SubVector(&delta, &centre, &device->st_Camera.st_Matrix.T);
    element->f_Distance = MATH_f_NormVector(&delta);
    return true;
}

namespace {

// Whether `added` goes before `existing` in the transparent list.
bool Beats(const DrawListManager::Element& added, const DrawListManager::Element& existing) {
    // The particle rule applies only when both objects carry a generator and share a non-zero
    // group; otherwise distance decides. Within group 3, order 5 goes before order 2 however far
    // away each is.
    if (GDI_g_Hooks.pfn_GetParticleSort != nullptr) {
        int32_t groupA = 0, orderA = 0, groupB = 0, orderB = 0;
        if (GDI_g_Hooks.pfn_GetParticleSort(added.pst_GO, &groupA, &orderA) &&
            GDI_g_Hooks.pfn_GetParticleSort(existing.pst_GO, &groupB, &orderB) && groupA != 0 &&
            groupA == groupB)
            return orderA > orderB;
    }
    return added.f_Distance > existing.f_Distance;
}

void ReportFull(const char* list) { OSReport("DrawListManager: no memory for the %s list, object not drawn\n", list); }

}  // namespace

void DrawListManager::AddTransparent(OBJ_tdst_GameObject_* object) {
    Element element;
    if (!BuildElement(object, &element)) return;
    // Stops at the first element the new one beats. With distances 9 and 5 listed, 7 goes between
    // them, while another 5 goes last: equal distances do not beat, so ties keep the order of
    // adding.
    uint32_t position = 0;
    while (position < mo_Transparent.Size() && !Beats(element, mo_Transparent[position])) ++position;
    if (!mo_Transparent.Insert(position, element)) ReportFull("transparent");
}

void DrawListManager::AddGlow(OBJ_tdst_GameObject_* object) {
    Element element;
    if (!BuildElement(object, &element)) return;
    if (!mo_Glow.PushBack(element)) ReportFull("glow");
}

void DrawListManager::Draw(Vorn::SacVector<Element>& list) {
    GDInterface* device = GDInterface::pst_Instance;
    SOFT_tdst_MatrixStack_* stack = &device->st_MatrixStack;
    // Copied, not pointed to, as the loop resets this stack for each element.
    const MATH_tdst_Matrix_ savedBase = stack->dst_Matrix[0];
    const uint32_t savedFlags = device->ul_CurrentObjectFlags;
    const uint32_t savedMask = device->ul_CurrentDrawMask;
    if (s_Instance != nullptr) s_Instance->mb_SettingMatrix = true;

    for (Element& element : list) {
        SOFT_MatrixStack_Reset(stack, &element.st_Matrix);
        device->st_Camera.pst_ObjectToCameraMatrix = stack->pst_CurrentMatrix;
        device->SetViewMatrix(&element.st_Matrix);
        device->pst_CurrentGameObject = element.pst_GO;
        // Flag 0x4 makes the mesh path draw the object instead of deferring it again.
        device->ul_CurrentObjectFlags = element.ul_ObjectFlags | GDI_Cul_OF_Transparent;
        device->ul_CurrentDrawMask = element.ul_DrawMask;
        if (element.pst_PreDepthPass != nullptr && GDI_g_Hooks.pfn_PreDepthPassProcess != nullptr)
            GDI_g_Hooks.pfn_PreDepthPassProcess(element.pst_PreDepthPass);
        GRO_tdst_Visu_* visu =
            GRO_g_ObjectAccess.pfn_GetVisu != nullptr ? GRO_g_ObjectAccess.pfn_GetVisu(element.pst_GO) : nullptr;
        if (visu != nullptr && visu->pst_Object != nullptr && visu->pst_Object->i->Render != nullptr)
            visu->pst_Object->i->Render(element.pst_GO);
        SOFT_l_MatrixStack_Pop(stack);
    }

    if (s_Instance != nullptr) s_Instance->mb_SettingMatrix = false;
    list.Clear();
    SOFT_MatrixStack_Reset(stack, &savedBase);
    // Not put back like the flags and mask: after a flush no object is current.
    device->pst_CurrentGameObject = nullptr;
    device->ul_CurrentObjectFlags = savedFlags;
    device->ul_CurrentDrawMask = savedMask;
}

int DrawListManager::FlushTransparent() {
    if (mo_Transparent.Empty()) return 0;
    // Nothing can be drawn without a device; clearing keeps the elements and their object pointers
    // from lingering until a later flush.
    if (GDInterface::pst_Instance == nullptr) {
        mo_Transparent.Clear();
        return 0;
    }
    mb_FlushingTransparent = true;
    Draw(mo_Transparent);
    mb_FlushingTransparent = false;
    return 1;
}

int DrawListManager::FlushGlow() {
    if (mo_Glow.Empty()) return 0;
    if (GDInterface::pst_Instance == nullptr) {
        mo_Glow.Clear();
        return 0;
    }
    // Comes before the elements are drawn, and is skipped when there are none.
    GDInterface::pst_Instance->Clear(GDI_Cul_Clear_ByQuad, 0);
    mb_FlushingGlow = true;
    Draw(mo_Glow);
    mb_FlushingGlow = false;
    return 1;
}
