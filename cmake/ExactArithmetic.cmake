# korvex_require_exact_arithmetic(<compile options>): compiles cmake/exact_arithmetic_probe.cpp
# to assembly with the compiler, its flags for this build type and the given options, and
# stops the configuration if the compiler refuses a flag, the probe's checks fail or the
# assembly holds a fused multiply-add (x86 vfmadd..., aarch64 fmadd/fmla, and the like).
function(korvex_require_exact_arithmetic)
  string(JOIN " " options ${ARGN})
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  separate_arguments(flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
  if(CMAKE_CXX_COMPILER_TARGET)
    list(APPEND flags "--target=${CMAKE_CXX_COMPILER_TARGET}")
  endif()
  if(CMAKE_SYSROOT)
    list(APPEND flags "--sysroot=${CMAKE_SYSROOT}")
  endif()
  if(APPLE AND CMAKE_OSX_SYSROOT)
    list(APPEND flags -isysroot "${CMAKE_OSX_SYSROOT}")
  endif()
  # One assembly per architecture of a multi-architecture macOS build.
  set(architectures ${CMAKE_OSX_ARCHITECTURES})
  if(NOT architectures)
    set(architectures default)
  endif()
  foreach(architecture IN LISTS architectures)
    set(architecture_flags)
    if(NOT architecture STREQUAL "default")
      set(architecture_flags -arch ${architecture})
    endif()
    # From standard input, so that no path appears in the assembly.
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${architecture_flags} ${ARGN} -std=c++20 -x c++ -S -o - -
      INPUT_FILE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/exact_arithmetic_probe.cpp"
      RESULT_VARIABLE status OUTPUT_VARIABLE assembly ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot compile exact IEEE double arithmetic with the flags "
                          "${options}:\n${errors}")
    endif()
    string(TOLOWER "${assembly}" assembly)
    if(assembly MATCHES "fn?m(add|sub)|fml[as]")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} fuses a multiply and an add (found '${CMAKE_MATCH_0}') even with "
                          "${options}; korvex would sample different edges with it")
    endif()
  endforeach()
  message(STATUS "Exact IEEE double arithmetic with ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}: checked")
endfunction()
