// The world's draw pass: once a frame, for each active view of a world that
// belongs to the display, the camera, the fog zones and lights of the frame,
// the objects hiding the main actor, the visibility manager's update and
// render, the effect lists and modifier passes, then the 2-D stage. Every
// call into the layers above goes through VIS_g_Services
// (engine/world/visibility/vis_services.h). Main thread.
#pragma once

#include <cstdint>

struct WOR_tdst_World_;
struct WOR_tdst_View_;
class GDInterface;

// 0: the draw pass skips 3-D drawing (only the 2-D stage runs).
extern int WOR_gb_EnableRendering;

// Nothing happens for a null display.
void WOR_Render(WOR_tdst_World_* world, GDInterface* display);
// Sets the current display's camera from a view.
void WOR_SetCam(WOR_tdst_View_* view);

// Steps of the pass (wor_display_fog.cpp): the light list and fog tables of
// the frame, with the blending of fog zones toward the camera's zone; the
// alpha occluders between the camera and the main actor.
void WOR_Display_FogZonesAndLights(WOR_tdst_World_* world, GDInterface* display);
void WOR_Display_MainActorOcclusion(WOR_tdst_World_* world, GDInterface* display);
// Forgets last frame's camera fog (world change, tests).
void WOR_Display_ResetFog();
