# The foundation's root: the run-time configuration record, read by every
# folder of the library at its start.
add_library(foundation_config STATIC runtime_config.cpp)
target_link_libraries(foundation_config PUBLIC project_defaults)

# The library's start and shutdown as one unit, and its named errors: the
# library "foundation" ties every folder of the library together.
add_library(foundation STATIC
    vorn_error.cpp
    vorn_engine.cpp)
target_link_libraries(foundation
    PUBLIC  foundation_config foundation_memory foundation_thread foundation_container
            foundation_text foundation_io foundation_input project_defaults
    PRIVATE platform_os)

target_sources(test_foundation PRIVATE
    tests/vorn_engine_test.cpp)
target_link_libraries(test_foundation PRIVATE foundation)
