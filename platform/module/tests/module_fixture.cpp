// A module for the linker's tests: its start and end routines count their
// calls in data of its own, which the tests read through the loader.
#include <cstdlib>

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

FIXTURE_EXPORT int module_fixture_prolog_calls;
FIXTURE_EXPORT int module_fixture_epilog_calls;
int module_fixture_prolog_calls = 0;
int module_fixture_epilog_calls = 0;

FIXTURE_EXPORT void _prolog() { ++module_fixture_prolog_calls; }
FIXTURE_EXPORT void _epilog() { ++module_fixture_epilog_calls; }

// Two calls into the C library, kept whatever the optimisation: a module
// reaches the libraries through call slots, and the checks of those slots
// need a module that has some.
FIXTURE_EXPORT long module_fixture_number(const char* text) { return std::strtol(text, nullptr, 10); }
FIXTURE_EXPORT const char* module_fixture_setting(const char* name) { return std::getenv(name); }
