# The effects manager's per-frame pass over 200 live effects against a plain
# loop calling the same kinds' renders; the update and draw of 64 effects of
# eight kinds against a plain loop writing as many quads.
project_add_bench(bench_effects)
target_sources(bench_effects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/effects_bench.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/effects_kinds_bench.cpp)
target_link_libraries(bench_effects PRIVATE render_effects render_model engine_base foundation foundation_testing)
