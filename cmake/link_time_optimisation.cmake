# Whether the build optimises across source files at link time, decided once
# and said in one status line, "Link-time optimisation: ...". Sets
# CMAKE_INTERPROCEDURAL_OPTIMIZATION and, where it is on, the options that go
# with it. Included by the top-level CMakeLists.txt when QUORVEL_LTO is on.

# Which LLVM a tool says it belongs to ("LLVM version 22.1.8"): its major
# version in OUT, or empty for a tool of another kind (GNU ar) or none.
function(quorvel_llvm_major tool out)
  set(major "")
  if(tool)
    execute_process(COMMAND "${tool}" --version OUTPUT_VARIABLE said ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND said MATCHES "LLVM version ([0-9]+)")
      set(major "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} "${major}" PARENT_SCOPE)
endfunction()

# The objects of Clang's link-time optimisation are LLVM bitcode of the
# compiler's own LLVM, which only an archiver of that version can index. CMake
# takes the llvm-ar it finds first, which beside a Clang of its own
# distribution (zig's) is the system's older one: then the archiver given as
# CMAKE_AR and CMAKE_RANLIB (zig's `zig ar` and `zig ranlib`), if it is the
# compiler's, is used instead. Without one, there is no link-time
# optimisation, rather than a probe that fails at length. (Apple's Clang and
# clang-cl archive otherwise.)
function(quorvel_choose_archiver out)
  set(${out} "${CMAKE_CXX_COMPILER_AR}" PARENT_SCOPE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
    return()
  endif()
  string(REGEX MATCH "^[0-9]+" compiler_major "${CMAKE_CXX_COMPILER_VERSION}")
  foreach(pair "CMAKE_CXX_COMPILER_AR;CMAKE_CXX_COMPILER_RANLIB" "CMAKE_AR;CMAKE_RANLIB")
    list(GET pair 0 archiver)
    list(GET pair 1 indexer)
    quorvel_llvm_major("${${archiver}}" archiver_major)
    quorvel_llvm_major("${${indexer}}" indexer_major)
    if(archiver_major STREQUAL compiler_major AND indexer_major STREQUAL compiler_major)
      # Clang's rules for these objects name the archiver they were written
      # with, so they are written again.
      set(CMAKE_CXX_COMPILER_AR "${${archiver}}" PARENT_SCOPE)
      set(CMAKE_CXX_COMPILER_RANLIB "${${indexer}}" PARENT_SCOPE)
      set(CMAKE_CXX_ARCHIVE_CREATE_IPO "\"${${archiver}}\" qc <TARGET> <LINK_FLAGS> <OBJECTS>" PARENT_SCOPE)
      set(CMAKE_CXX_ARCHIVE_APPEND_IPO "\"${${archiver}}\" q <TARGET> <LINK_FLAGS> <OBJECTS>" PARENT_SCOPE)
      set(CMAKE_CXX_ARCHIVE_FINISH_IPO "\"${${indexer}}\" <TARGET>" PARENT_SCOPE)
      set(${out} "${${archiver}}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# CMake's own probe (CheckIPOSupported) archives with the archiver it found
# when the compiler was detected, whatever this build chose; so the probe is
# this one: a library and a program linked with it, both optimised at link
# time, the library archived by this build's rules. OK is true where that
# builds; LOG has the probe's output.
function(quorvel_probe_link_time_optimisation ok log)
  set(probe "${CMAKE_BINARY_DIR}/CMakeFiles/link-time-optimisation-probe")
  file(REMOVE_RECURSE "${probe}")
  file(WRITE "${probe}/source/CMakeLists.txt"
       "cmake_minimum_required(VERSION ${CMAKE_MINIMUM_REQUIRED_VERSION})\n"
       "project(link_time_optimisation_probe LANGUAGES CXX)\n"
       "set(CMAKE_CXX_ARCHIVE_CREATE_IPO [==[${CMAKE_CXX_ARCHIVE_CREATE_IPO}]==])\n"
       "set(CMAKE_CXX_ARCHIVE_APPEND_IPO [==[${CMAKE_CXX_ARCHIVE_APPEND_IPO}]==])\n"
       "set(CMAKE_CXX_ARCHIVE_FINISH_IPO [==[${CMAKE_CXX_ARCHIVE_FINISH_IPO}]==])\n"
       "set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)\n"
       "add_library(part STATIC part.cpp)\n"
       "add_executable(whole whole.cpp)\n"
       "target_link_libraries(whole PRIVATE part)\n")
  file(WRITE "${probe}/source/part.cpp" "int part() { return 2; }\n")
  file(WRITE "${probe}/source/whole.cpp" "int part();\nint main() { return part() - 2; }\n")
  try_compile(quorvel_link_time_optimisation_probe "${probe}/build" "${probe}/source" link_time_optimisation_probe
              CMAKE_FLAGS "-DCMAKE_CXX_FLAGS:STRING=${CMAKE_CXX_FLAGS}"
                          "-DCMAKE_EXE_LINKER_FLAGS:STRING=${CMAKE_EXE_LINKER_FLAGS}"
              OUTPUT_VARIABLE output)
  set(${ok} "${quorvel_link_time_optimisation_probe}" PARENT_SCOPE)
  set(${log} "${output}" PARENT_SCOPE)
  unset(quorvel_link_time_optimisation_probe CACHE)
endfunction()

set(CMAKE_INTERPROCEDURAL_OPTIMIZATION OFF)
include(CheckCXXCompilerFlag)
set(CMAKE_REQUIRED_QUIET ON)  # the status line below says what came of it
check_cxx_compiler_flag(-ffat-lto-objects fat_lto_supported)
unset(CMAKE_REQUIRED_QUIET)
quorvel_choose_archiver(lto_archiver)
# An installed archive is linked by programs built without link-time
# optimisation, or by another compiler: its objects must hold ordinary code.
# Where the compiler can put the optimiser's form beside it (fat objects),
# they carry both; where it cannot (Clang 16 writes bitcode only), the
# installed archive is built without link-time optimisation. A shared
# library, and the module of a build that installs no archive (the wheel's),
# are linked here by this compiler and keep it.
set(lto_needs_fat_objects OFF)
if(QUORVEL_INSTALL AND NOT BUILD_SHARED_LIBS)
  set(lto_needs_fat_objects ON)
endif()

# CMake knows how to optimise at link time only with the compilers it has
# identified and has rules for (its CheckIPOSupported asks the same two
# variables, which its compiler modules set, before it tries anything); for
# any other, the probe's project would not even configure, an error here.
if(NOT CMAKE_CXX_COMPILER_ID)
  message(STATUS "Link-time optimisation: off, since CMake ${CMAKE_VERSION} could not identify the compiler "
                 "${CMAKE_CXX_COMPILER}")
elseif(NOT _CMAKE_CXX_IPO_SUPPORTED_BY_CMAKE OR NOT _CMAKE_CXX_IPO_MAY_BE_SUPPORTED_BY_COMPILER)
  message(STATUS "Link-time optimisation: off, since CMake ${CMAKE_VERSION} cannot optimise at link time "
                 "with ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
elseif(lto_needs_fat_objects AND NOT fat_lto_supported)
  message(STATUS "Link-time optimisation: off, since ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} "
                 "makes no objects that carry ordinary code beside it, which an installed archive needs")
elseif(NOT lto_archiver AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
  set(lto_found "none")
  if(CMAKE_CXX_COMPILER_AR)
    set(lto_found "${CMAKE_CXX_COMPILER_AR} is of another")
  endif()
  message(STATUS "Link-time optimisation: off, since no archiver of the compiler's LLVM "
                 "${CMAKE_CXX_COMPILER_VERSION} was found (${lto_found}; CMAKE_AR and CMAKE_RANLIB "
                 "naming the compiler's own turn it on)")
else()
  quorvel_probe_link_time_optimisation(lto_supported lto_output)
  if(lto_supported)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
    # Code is generated at link time: the same floating-point rules apply there.
    add_link_options(${QUORVEL_FP_FLAGS})
    if(lto_needs_fat_objects)
      add_compile_options(-ffat-lto-objects)
    endif()
    set(lto_how "")
    if(lto_archiver)
      set(lto_how ", archived by ${lto_archiver}")
    endif()
    if(lto_needs_fat_objects)
      string(APPEND lto_how ", with ordinary code beside it for the installed archive")
    endif()
    message(STATUS "Link-time optimisation: on${lto_how}")
  else()
    file(WRITE "${CMAKE_BINARY_DIR}/link-time-optimisation-probe.log" "${lto_output}")
    message(STATUS "Link-time optimisation: off, since the toolchain's probe failed "
                   "(its output: ${CMAKE_BINARY_DIR}/link-time-optimisation-probe.log)")
  endif()
endif()
