# Text visuals: setting and laying out 2,000 letters and building their
# quads against a plain loop that writes the same quads from a layout made
# beforehand.
project_add_bench(bench_ui)
target_sources(bench_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/text_bench.cpp)
target_link_libraries(bench_ui PRIVATE ui_text ui_text_testing render_model render_model_recording engine_world engine_base
                      engine_base_math engine_base_loa engine_testing)
