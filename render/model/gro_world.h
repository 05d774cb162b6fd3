// The tie between the render model and the world below it: the world calls
// the render model through OBJ_g_Services and the render model reads game
// objects through GRO_g_ObjectAccess; the modifier passes reach the display
// device through MDF_g_DisplayHooks. GRO_ConnectToWorld fills the render
// model's entries of these tables with the real calls; GRO_DisconnectFromWorld
// empties them again. Main thread, at start-up and shutdown, while no frame
// is being drawn and no object is being created or freed.
#pragma once

void GRO_ConnectToWorld();
void GRO_DisconnectFromWorld();
