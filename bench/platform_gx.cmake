# The host rasteriser filling a 640 x 448 frame with 2,000 lit triangles in
# two texture stages, beside a flat-colour fill of the same triangles.
project_add_bench(bench_platform_gx)
target_sources(bench_platform_gx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gx_raster_bench.cpp)
target_link_libraries(bench_platform_gx PRIVATE platform_gx)
