// The program's calls over the world's records, the visibility manager, the
// engine's input and the language module (app_connect.h).
#include "engine/app/app_connect.h"

#include <atomic>

#include "engine/base/math/tab.h"
#include "engine/base/input/ino_vorninput.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/text/language.h"
#include "engine/world/visibility/vis.h"
#include "platform/sc/sc.h"

AI_tdst_Instance_* APP_Universe_GetAI() { return WOR_gst_Universe.pst_AI; }
uint8_t APP_Universe_GetChangeRequest() { return WOR_gst_Universe.uc_ChangeRequest; }
void APP_Universe_SetChangeRequest(uint8_t request) { WOR_gst_Universe.uc_ChangeRequest = request; }

// Counts the used part of the table, from its start to the next free element, so freed cells
// inside it are counted too. A loop up to this number must expect null from APP_Universe_GetWorld
// for some indexes. A table with no storage gives 0.
int32_t APP_Universe_GetWorldCount() {
    const TAB_tdst_PFtable_& table = WOR_gst_Universe.st_WorldsTable;
    return table.p_Table != nullptr ? static_cast<int32_t>(table.p_NextElem - table.p_Table) : 0;
}

WOR_tdst_World_* APP_Universe_GetWorld(int32_t index, uint32_t* flags) {
    // Cleared before any check, so a caller that gets null also reads flags of 0 rather than a
    // stale value.
    if (flags != nullptr) *flags = 0;
    if (index < 0 || index >= APP_Universe_GetWorldCount()) return nullptr;
    const TAB_tdst_PFelem_& cell = WOR_gst_Universe.st_WorldsTable.p_Table[index];
    // A freed cell can hold a hole marker that is not null, so it has to be ruled out before the
    // cast below.
    if (cell.p_Pointer == nullptr || TAB_b_IsAHole(cell.p_Pointer)) return nullptr;
    if (flags != nullptr) *flags = cell.ul_Flags;
    return static_cast<WOR_tdst_World_*>(cell.p_Pointer);
}

void APP_World_CallViewCallbacks(WOR_tdst_World_* world) {
    if (world == nullptr || world->pst_View == nullptr) return;
    // The count is read again on each turn, so a callback that changes the number of views changes
    // where this loop ends.
    for (uint32_t i = 0; i < world->ul_NbViews; ++i) {
        WOR_tdst_View_* view = &world->pst_View[i];
        if (view->pfn_Update != nullptr) view->pfn_Update(view);
    }
}

void APP_World_KeepFirstViewOnly(WOR_tdst_World_* world) {
    if (world == nullptr || world->pst_View == nullptr) return;
    // Starts at 1 to spare the first view: with three views, 1 and 2 are closed and the count
    // drops to 1.
    for (uint32_t i = 1; i < world->ul_NbViews; ++i) {
        WOR_tdst_View_* view = &world->pst_View[i];
        WOR_View_Close(view);
        view->uc_Flags &= static_cast<uint8_t>(~WOR_C_ViewFlag_Active);
        view->pfn_Update = nullptr;
    }
    // Only ever lowers the count; a world with 0 views keeps 0.
    if (world->ul_NbViews > 1) world->ul_NbViews = 1;
    world->pst_View[0].pst_Father = nullptr;
}

void APP_World_SetViewDisplay(WOR_tdst_World_* world, GDInterface* display) {
    if (world == nullptr || world->pst_View == nullptr || world->ul_NbViews == 0) return;
    world->pst_View[0].pst_DisplayDatas = display;
}

// The object is unlinked from its holders first and removed last, because the steps before still
// read it. A null world is allowed.
void APP_World_DeleteObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object) {
    if (object == nullptr) return;
    if (world != nullptr) WOR_World_DetachObject(world, object);
    if (SnP::Manager::sm_pInstance != nullptr) SnP::Manager::sm_pInstance->RemoveObject(object, 1);
    // Handles an object that belongs to a world other than the one given, or a call with a null
    // world. The comparison keeps it from being detached twice from the same world.
    if (object->pst_World != nullptr && object->pst_World != world) WOR_World_DetachObject(object->pst_World, object);
    OBJ_GameObject_Remove(object, 0);
}

namespace {
// The locale chosen when the text module starts (it never changes while the
// module runs); -1 while the module is down. The disc-error thread reads it,
// so it never touches the language module's records, which the main thread
// makes and frees.
std::atomic<int32_t> g_localeIndex{-1};
}  // namespace

void APP_Text_Initialize() {
    Text::Initialize();
    const Language::CTerritory* territory = Language::GetCurrentTerritory();
    // Stored only once the text module is up; until then other threads read -1 and fall back to
    // the console's language. Without a territory that same language is what gets stored.
    g_localeIndex =
        territory != nullptr
            ? static_cast<int32_t>(territory->GetLocaleIndex(territory->GetCurrentLanguage()))
            : static_cast<int32_t>(Text::LanguageFromConsoleCode(SCGetLanguage()));
}

void APP_Text_Shutdown() {
    // Reset before the module closes, so that readers already use the fallback while its records
    // go away.
    g_localeIndex = -1;
    Text::Shutdown();
}

int32_t APP_GetCurrentLocaleIndex() {
    // Loaded once, so the value tested is the value returned even if the main thread resets it in
    // between.
    const int32_t index = g_localeIndex.load();
    return index >= 0 ? index : static_cast<int32_t>(Text::LanguageFromConsoleCode(SCGetLanguage()));
}

void APP_DynamicLoading_InitializeInstance() { DynamicLoading::Manager::InitializeInstance(); }
void APP_DynamicLoading_ShutdownInstance() { DynamicLoading::Manager::ShutdownInstance(); }
void APP_DynamicLoading_Tick() {
    if (DynamicLoading::Manager* manager = DynamicLoading::Manager::GetInstance()) manager->Tick();
}

// A loader that does not exist gives false, so false alone does not mean that a load is in
// progress.
bool APP_Loader_IsIdle() { return gpLoader != nullptr && gpLoader->m_iState.load() == cLoader::Idle; }

void APP_Visibility_Initialize() { VisibilityManagement::VisibilityManager::sm_Instance.Initialize(); }
void APP_Visibility_Shutdown() { VisibilityManagement::VisibilityManager::sm_Instance.Shutdown(); }

bool APP_Pad_IsButtonJustDown(int32_t pad, int32_t button) {
    return INO_b_Pad_IsButtonJustDown(pad, static_cast<INO_tden_ButtonId_>(button));
}

void APP_VornInput_Update() {
    if (g_pVornInput != nullptr) g_pVornInput->Update();
}
bool APP_VornInput_IsButtonJustPressed(int32_t pad, int32_t button) {
    // A negative pad is refused before the cast, which would turn -1 into a huge unsigned index.
    return g_pVornInput != nullptr && pad >= 0 &&
           g_pVornInput->IsButtonJustPressed(static_cast<unsigned long>(pad), static_cast<INO_tden_ButtonId_>(button));
}
// Without an instance the request is dropped, not remembered: a bridge created later does not
// start locked because of it.
void APP_VornInput_LockInput() {
    if (g_pVornInput != nullptr) g_pVornInput->LockInput();
}
void APP_VornInput_UnlockInput() {
    if (g_pVornInput != nullptr) g_pVornInput->UnlockInput();
}
void APP_VornInput_ResetSpeakerVolume() {
    if (g_pVornInput != nullptr) g_pVornInput->ResetSpeakerVolume();
}

bool APP_IsWorldPaused() { return AI_b_WorldPaused(); }
