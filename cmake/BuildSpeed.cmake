# What makes a build of this tree cheaper without changing what it builds.

# Objects name the checkout's files relative to it, so that two checkouts of one tree produce the
# same objects and share the compiler cache's entries (scripts/ccache-compile).
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.")

# mold links the same binaries several times faster than the default linker.
find_program(TIDE_MOLD mold)
if(TIDE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# A target's sources compile in batches of eight, one compiler run per batch, so that the test
# framework's and the platform's headers are parsed once per batch instead of once per file. A batch
# is one translation unit: a file whose file-local names or macros clash with a neighbour's (each
# table test has its own Row; each kernel class defines its own super) is compiled alone, listed in
# SeparateUnits.cmake.
include(SeparateUnits)
function(tide_unity_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
    if(relative IN_LIST TIDE_SEPARATE_UNITS)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# tide_path_definitions(TARGET SOURCES ... DEFINITIONS ...)
# Definitions whose values name a file of the checkout or of the build tree differ from one checkout
# to the next, and every compile that carries one misses the compiler cache's entries of another
# checkout. They go to the target's sources that use them only: such a source compiles alone, out of
# the unity batches, and the target's other compiles stay the same in every checkout.
function(tide_path_definitions target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEFINITIONS" ${ARGN})
  set_property(SOURCE ${ARG_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
               ${ARG_DEFINITIONS})
endfunction()
