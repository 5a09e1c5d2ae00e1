# The flags kp2's own targets are built with, carried by targets so that a
# parent project's flags and targets are left alone:
#
#   kp2_build_flags  the language standard, warnings and sanitizers; every
#                    kp2 target links it privately
#   kp2_internal     the above plus the library's private headers, for the
#                    tests, benchmarks, fuzz targets and the Python module
#   kp2_program_flags  how the programs are linked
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

# The programs carry the C++ runtime in them: loading the shared one is about
# a quarter of a short run's time. Not under the sanitizers, whose runtimes
# are built against the shared one.
add_library(kp2_program_flags INTERFACE)
if(KP2_STATIC_CXX_RUNTIME AND NOT KP2_SANITIZE AND NOT KP2_SANITIZE_THREAD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-static-libstdc++" KP2_HAS_STATIC_LIBSTDCXX)
  if(KP2_HAS_STATIC_LIBSTDCXX)
    target_link_options(kp2_program_flags INTERFACE -static-libstdc++ -static-libgcc)
  endif()
endif()
