// Animated textures: advanced once a frame by the main loop.
#pragma once

class GDInterface;

void TEX_Anim_Update(GDInterface* display);
