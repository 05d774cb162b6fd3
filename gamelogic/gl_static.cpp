// The module linked into a binary (tests, tools) instead of loaded: its start
// and end routines under names of their own, registered with the module
// linker's static mode.
#include "gamelogic/gl_static.h"

#include "platform/module/module.h"

extern "C" void _prolog();
extern "C" void _epilog();

bool GameLogic_RegisterStatic(const char* discPath) {
    return OSHostRegisterStaticModule(discPath, &_prolog, &_epilog) != 0;
}
