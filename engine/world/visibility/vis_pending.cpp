// Temporary bodies of what the visibility and the draw pass call in work
// that has not landed yet. Each is marked "not built yet".
#include <cstdint>

// The world module's switch of 3-D drawing (worlds and the universe): not
// built yet.
int WOR_gb_EnableRendering = 1;
