// A module for the linker's tests: its start and end routines count their
// calls in data of its own, which the tests read through the loader.
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

FIXTURE_EXPORT int module_fixture_prolog_calls;
FIXTURE_EXPORT int module_fixture_epilog_calls;
int module_fixture_prolog_calls = 0;
int module_fixture_epilog_calls = 0;

FIXTURE_EXPORT void _prolog() { ++module_fixture_prolog_calls; }
FIXTURE_EXPORT void _epilog() { ++module_fixture_epilog_calls; }
