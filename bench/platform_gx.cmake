# The host rasteriser filling a 640 x 448 frame with 2,000 lit triangles in
# two texture stages, beside a flat-colour fill of the same triangles.
project_add_bench(bench_platform_gx)
target_sources(bench_platform_gx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gx_raster_bench.cpp)
target_link_libraries(bench_platform_gx PRIVATE platform_gx)

# Beside it: a 640 x 448 frame of 2,000 lit, textured, two-layer triangles
# through the whole road (material set-up, GX device, rasteriser) against the
# rasteriser alone on the same triangles and state.
project_add_bench(bench_material_road)
target_sources(bench_material_road PRIVATE ${CMAKE_CURRENT_LIST_DIR}/material_road_bench.cpp)
target_link_libraries(bench_material_road PRIVATE render_gx render_model engine_testing tools_mesh engine_base_math
                      engine_base_loa platform_vi platform_gx)

# The after-effects' big blur and glow on a 640 x 448 frame against a plain
# loop doing the same copies and full-screen passes.
project_add_bench(bench_afterfx)
target_sources(bench_afterfx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/afterfx_bench.cpp)
target_link_libraries(bench_afterfx PRIVATE render_gx render_model platform_gx)
