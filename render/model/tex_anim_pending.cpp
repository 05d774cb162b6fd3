// Animated textures are not built yet: there is nothing to advance.
#include "render/model/tex_anim.h"

// Not built yet.
void TEX_Anim_Update(GDInterface*) {}
