# The effects manager's per-frame pass over 200 live effects against a plain
# loop calling the same kinds' renders.
project_add_bench(bench_effects)
target_sources(bench_effects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/effects_bench.cpp)
target_link_libraries(bench_effects PRIVATE render_effects render_model engine_base foundation foundation_testing)
