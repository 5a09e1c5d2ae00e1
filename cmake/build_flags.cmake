# The flags kp2's own targets are built with, carried by targets so that a
# parent project's flags and targets are left alone:
#
#   kp2_build_flags  the language standard, warnings and sanitizers; every
#                    kp2 target links it privately
#   kp2_internal     the above plus the library's private headers, for the
#                    tests, benchmarks, fuzz targets and the Python module
add_library(kp2_build_flags INTERFACE)
target_compile_features(kp2_build_flags INTERFACE cxx_std_20)
target_compile_options(kp2_build_flags INTERFACE -Wall -Wextra $<$<BOOL:${KP2_WERROR}>:-Werror>)
if(KP2_SANITIZE)
  target_compile_options(kp2_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kp2_build_flags INTERFACE -fsanitize=address,undefined)
endif()
if(KP2_SANITIZE_THREAD)
  target_compile_options(kp2_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(kp2_build_flags INTERFACE -fsanitize=thread)
endif()

add_library(kp2_internal INTERFACE)
target_include_directories(kp2_internal INTERFACE ${PROJECT_SOURCE_DIR}/lib)
target_link_libraries(kp2_internal INTERFACE kp2_build_flags)
