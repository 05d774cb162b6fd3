// Grass fields. Not built yet.
#include "render/effects/gra.h"

// Not built yet.
void GRA_GrassField_Reset() {}
