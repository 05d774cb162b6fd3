// A module that calls the C library, for the checks of the call slots
// through which a module reaches the libraries: two calls kept whatever the
// optimisation (an uninstrumented build of the main fixture makes none).
// Kept apart from the main fixture, whose layout the damage sweep walks.
#include <unistd.h>

#include <ctime>

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

FIXTURE_EXPORT int module_fixture_calls;
int module_fixture_calls = 0;

FIXTURE_EXPORT void _prolog() { ++module_fixture_calls; }
FIXTURE_EXPORT void _epilog() {}

FIXTURE_EXPORT long module_fixture_library_calls() { return static_cast<long>(std::clock()) + getpid(); }
