# Benchmarks of motion recognition: the gaussian-X classification of whole
# moves against a plain time-warping alignment of the same moves.
project_add_bench(bench_motion_recognition)

target_sources(bench_motion_recognition PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gaussian_x_bench.cpp)
target_link_libraries(bench_motion_recognition PRIVATE tools_trainer motion_recognition)

# The recognition quality program (a plain program, not a benchmark): see
# bench/motion_quality/README.md.
# Its trade-off of recognised against unrelated moves is a library of its
# own, tested.
add_library(bench_motion_quality STATIC ${CMAKE_CURRENT_LIST_DIR}/motion_quality/trade_off.cpp)
target_link_libraries(bench_motion_quality PUBLIC tools_trainer project_defaults)
add_executable(motion_quality ${CMAKE_CURRENT_LIST_DIR}/motion_quality/motion_quality.cpp)
target_link_libraries(motion_quality PRIVATE bench_motion_quality tools_trainer motion_recognition project_defaults)

project_add_test_executable(test_motion_quality)
target_sources(test_motion_quality PRIVATE ${CMAKE_CURRENT_LIST_DIR}/motion_quality/tests/trade_off_test.cpp)
target_link_libraries(test_motion_quality PRIVATE bench_motion_quality)

# A bad option's value is refused with its reason, not taken for file names.
add_test(NAME motion_quality_refuses_a_bad_option_value COMMAND motion_quality --eval-seed x)
set_tests_properties(motion_quality_refuses_a_bad_option_value PROPERTIES
                     PASS_REGULAR_EXPRESSION "--eval-seed takes a whole number from 0 to 1000000: x")
add_test(NAME motion_quality_refuses_too_few_draw_people COMMAND motion_quality --estimate-draws 2 --draw-people 1)
set_tests_properties(motion_quality_refuses_too_few_draw_people PROPERTIES
                     PASS_REGULAR_EXPRESSION "--draw-people takes a whole number from 2: 1")
