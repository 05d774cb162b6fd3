# One frame of 32 smoothed bone trails and of 128 beam generators against
# plain loops building the same vertices; half a second of a 400-vertex soft
# body against a plain Verlet loop over the same points.
project_add_bench(bench_modifiers)
target_sources(bench_modifiers PRIVATE ${CMAKE_CURRENT_LIST_DIR}/modifiers_bench.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/softbody_bench.cpp)
target_link_libraries(bench_modifiers PRIVATE engine_modifiers engine_world engine_testing engine_base foundation)
