// What the program calls of the world, the visibility manager, the engine's
// input and the script library, in the program's own terms: small calls
// over those modules' records (app_connect.cpp), and the modules' headers.
#pragma once

#include <cstdint>

#include "engine/base/input/ino.h"
#include "engine/world/dynload.h"
#include "engine/world/loader.h"
#include "engine/world/text/text.h"
#include "engine/world/way.h"
#include "engine/world/wor.h"
#include "engine/world/wor_display.h"
#include "engine/world/wor_view.h"
#include "platform/dvd/dvd.h"
#include "render/gx/gxi_err.h"
#include "render/gx/gxi_init.h"
#include "render/model/tex_anim.h"
#include "script/ai_gestura.h"
#include "script/library/ai_input.h"
#include "script/library/ai_object.h"
#include "script/library/ai_time.h"
#include "script/library/ai_world.h"

class GDInterface;
struct WOR_tdst_World_;
struct AI_tdst_Instance_;
struct OBJ_tdst_GameObject_;

// WOR_gst_Universe.pst_AI, .uc_ChangeRequest and its world table.
AI_tdst_Instance_* APP_Universe_GetAI();
uint8_t APP_Universe_GetChangeRequest();
void APP_Universe_SetChangeRequest(uint8_t request);
int32_t APP_Universe_GetWorldCount();
// The world of a table cell (null for a free cell) and its flags word.
WOR_tdst_World_* APP_Universe_GetWorld(int32_t index, uint32_t* flags);
// The world's views' engine-call callbacks, in order (WOR_tdst_View_).
void APP_World_CallViewCallbacks(WOR_tdst_World_* world);
// Closes every view but the first, which then follows no father; the
// closed views lose their active bit and their callback (ENG_ReinitOneWorld).
void APP_World_KeepFirstViewOnly(WOR_tdst_World_* world);
// Stores the display device in the world's view (s_Display).
void APP_World_SetViewDisplay(WOR_tdst_World_* world, GDInterface* display);
void APP_Text_Initialize();  // Text::Initialize
void APP_Text_Shutdown();    // Text::Shutdown
// The index of the current locale (Language::GetCurrentTerritory()); before
// the text module starts, the console language's.
int32_t APP_GetCurrentLocaleIndex();
void APP_DynamicLoading_InitializeInstance();
void APP_DynamicLoading_ShutdownInstance();
void APP_DynamicLoading_Tick();
// The background loader exists and is idle (state 1).
bool APP_Loader_IsIdle();
void APP_Visibility_Initialize();  // VisibilityManagement::VisibilityManager::Initialize
void APP_Visibility_Shutdown();
// INO_b_Pad_IsButtonJustDown(pad, button).
bool APP_Pad_IsButtonJustDown(int32_t pad, int32_t button);
// VornInput: Update, IsButtonJustPressed, LockInput, UnlockInput,
// ResetSpeakerVolume on the bridge's instance.
void APP_VornInput_Update();
bool APP_VornInput_IsButtonJustPressed(int32_t pad, int32_t button);
void APP_VornInput_LockInput();
void APP_VornInput_UnlockInput();
void APP_VornInput_ResetSpeakerVolume();
// Whether the world is paused (AI_EvalFunc_WORPause_C's state).
bool APP_IsWorldPaused();
// Removes a generated object from the world (and from its own world when
// that is another one) and from the spatial manager, and deletes it.
void APP_World_DeleteObject(WOR_tdst_World_* world, struct OBJ_tdst_GameObject_* object);
