# The render model's software matrix stack and projection against a plain
# 4x4 transform loop over the same points.
project_add_bench(bench_render_model)
# Skinning a 10,000-vertex mesh through the stitch matrices against a plain
# per-vertex blend of its bones.
target_sources(bench_render_model PRIVATE ${CMAKE_CURRENT_LIST_DIR}/soft_project_bench.cpp
               ${CMAKE_CURRENT_LIST_DIR}/geo_skin_bench.cpp)
target_link_libraries(bench_render_model PRIVATE render_model render_model_recording engine_base_math engine_testing
                      tools_mesh engine_base_loa)

# Decoding and tiling a 1,024 x 1,024 texture of three kinds against a plain
# copy of its pixel bytes.
project_add_bench(bench_textures)
target_sources(bench_textures PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tex_tile_bench.cpp)
target_link_libraries(bench_textures PRIVATE render_gx render_model engine_testing tools_tpl)
