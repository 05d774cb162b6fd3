# The render model's software matrix stack and projection against a plain
# 4x4 transform loop over the same points.
project_add_bench(bench_render_model)
target_sources(bench_render_model PRIVATE ${CMAKE_CURRENT_LIST_DIR}/soft_project_bench.cpp)
target_link_libraries(bench_render_model PRIVATE render_model engine_base_math)
