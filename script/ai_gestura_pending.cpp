// The start-up option's flag that the glue reads, until the program's
// start-up (which parses "--nogestura") defines it.
#include "script/ai_gestura.h"

int g_bDisableGestura = 0;  // not built yet
