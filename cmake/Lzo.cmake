# liblzo2 (Debian package liblzo2-dev) has no CMake package: one imported
# target, lzo2::lzo2, for the bigfile's block decoder, its writer and the
# benchmarks.
find_path(LZO2_INCLUDE_DIR lzo/lzo1x.h REQUIRED)
find_library(LZO2_LIBRARY NAMES lzo2 REQUIRED)
add_library(lzo2::lzo2 UNKNOWN IMPORTED GLOBAL)
set_target_properties(lzo2::lzo2 PROPERTIES
    IMPORTED_LOCATION ${LZO2_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LZO2_INCLUDE_DIR})
