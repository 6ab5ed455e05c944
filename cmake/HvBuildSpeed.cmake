# Build speed: a compiler cache and a fast linker when the machine has them (neither is required).

option(HV_CCACHE "Compile through ccache when it is installed" ON)
option(HV_FAST_LINKER "Link with mold or lld when one is installed" ON)
option(HV_UNITY_BUILD "Compile the libraries and tests a few sources at a time (unity build)" ON)

# ccache: used when installed and no launcher was chosen.
if(HV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(HV_CCACHE_PROGRAM ccache)
  if(HV_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${HV_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${HV_CCACHE_PROGRAM})
  endif()
endif()

# Linker: mold, else lld; the default one otherwise.
if(HV_FAST_LINKER)
  include(CheckLinkerFlag)
  foreach(linker mold lld)
    string(TOUPPER ${linker} upper)
    check_linker_flag(CXX -fuse-ld=${linker} HV_HAVE_LINKER_${upper})
    if(HV_HAVE_LINKER_${upper})
      add_link_options(-fuse-ld=${linker})
      break()
    endif()
  endforeach()
endif()

# hv_lean_debug_info(): for a directory whose programs nobody steps through (tests, benchmarks, tools). Its own
# sources carry no debug information, and its programs are linked without the libraries' debug information: most of
# the build's time and disk went into debug information that only the application needs.
# OPTIMIZE <level> also sets the optimisation of the directory's own sources (-O<level>; not for benchmarks).
macro(hv_lean_debug_info)
  cmake_parse_arguments(L "" "OPTIMIZE" "" ${ARGN})
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$" AND NOT (HV_FUZZ OR HV_SANITIZE OR HV_TSAN))
    add_compile_options(-g0)
    if(DEFINED L_OPTIMIZE)
      add_compile_options(-O${L_OPTIMIZE})
    endif()
    add_link_options(LINKER:--strip-debug)
  endif()
endmacro()

# hv_unity_build(): the directory's targets compile their sources in batches of up to eight, each batch one
# translation unit, so that the headers a batch shares (GoogleTest, Qt, the JSON library, the project's own) are
# parsed and their templates instantiated once per batch instead of once per source. A source's file-local names
# (anonymous namespace, static) are visible to the sources after it in its batch: keep them distinct within a
# target, or leave a source out with the SKIP_UNITY_BUILD_INCLUSION source property. -DHV_UNITY_BUILD=OFF compiles
# every source on its own (quicker to rebuild after editing one source).
macro(hv_unity_build)
  if(HV_UNITY_BUILD)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  endif()
endmacro()
