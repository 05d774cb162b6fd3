# The effects manager's per-frame pass over 200 live effects against a plain
# loop calling the same kinds' renders; the update and draw of 64 effects of
# eight kinds against a plain loop writing as many quads.
project_add_bench(bench_effects)
target_sources(bench_effects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/effects_bench.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/effects_kinds_bench.cpp)
target_link_libraries(bench_effects PRIVATE render_effects render_model engine_base foundation foundation_testing)

# 10,000 particles updated and drawn a frame against a plain loop doing the
# same work on flat arrays.
project_add_bench(bench_particles)
target_sources(bench_particles PRIVATE ${CMAKE_CURRENT_LIST_DIR}/particles_bench.cpp)
target_link_libraries(bench_particles PRIVATE render_effects render_model render_model_recording engine_world
                      engine_base engine_base_bigfile tools_particles foundation foundation_testing)

# A 100 x 100 m grass field's patch selection and drawing against plain loops
# over the same patches in a flat array.
project_add_bench(bench_grass)
target_sources(bench_grass PRIVATE ${CMAKE_CURRENT_LIST_DIR}/grass_bench.cpp)
target_link_libraries(bench_grass PRIVATE render_effects render_model engine_world engine_base engine_base_bigfile
                      tools_grass foundation foundation_testing)
