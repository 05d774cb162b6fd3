# Ray and box queries on a 10,082-triangle collision map through its box
# tree against a plain loop over every triangle; the broad phase at 1,000
# objects against every pair of boxes; the collision pass's pair tests for
# 50 actors on that map against every actor with every triangle.
project_add_bench(bench_physics)
target_sources(bench_physics PRIVATE ${CMAKE_CURRENT_LIST_DIR}/col_tree_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/snp_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/col_pass_bench.cpp)
target_link_libraries(bench_physics PRIVATE engine_physics engine_testing tools_collision engine_base)
