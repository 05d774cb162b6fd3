// The tie between the render model and the world's visibility tree and
// draw pass: GRO_ConnectToVisibility fills VIS_g_Services with the display
// device's operations, its camera and the render model's calls that exist;
// GRO_DisconnectFromVisibility empties the table again. Main thread, at
// start-up and shutdown, while no frame is being drawn.
#pragma once

void GRO_ConnectToVisibility();
void GRO_DisconnectFromVisibility();
