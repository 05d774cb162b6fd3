// The table of calls into the subsystems above the world; empty until they
// fill it at their start.
#include "engine/world/object/obj_parts.h"

OBJ_tdst_Services_ OBJ_g_Services = {};
