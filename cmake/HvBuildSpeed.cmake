# Build speed: a compiler cache and a fast linker when the machine has them (neither is required).

option(HV_CCACHE "Compile through ccache when it is installed" ON)
option(HV_FAST_LINKER "Link with mold or lld when one is installed" ON)
option(HV_UNITY_BUILD "Compile the libraries and tests a few sources at a time (unity build)" ON)

# GCC collects its garbage once its heap has grown by the size it had after the last collection, 128 MB at least:
# several collections per translation unit, 6% of the compile time of a test batch. With a floor of 2 GB a
# translation unit of ours is compiled without one, for 12% more memory at its peak (1.06 GB for the largest).
add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:--param=ggc-min-heapsize=2097152>)

# ccache: used when installed and no launcher was chosen.
if(HV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(HV_CCACHE_PROGRAM ccache)
  if(HV_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${HV_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${HV_CCACHE_PROGRAM})
  endif()
endif()

# A target's moc step waits only for what it generates itself, not for every library the target links (CMake's
# default): no moc output of ours reads another target's, and with the default the widgets' libraries and the Qt
# tests could not start compiling before every library below them had been compiled and archived.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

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

# hv_unity_build([BATCH_SIZE n]): the directory's targets compile their sources in batches of up to n (8 unless
# given), each batch one translation unit, so that the headers a batch shares (GoogleTest, Qt, the JSON library, the
# project's own) are parsed and their templates instantiated and optimised once per batch instead of once per source.
# A source's file-local names (anonymous namespace, static) are visible to the sources after it in its batch: keep
# them distinct within a target, or leave a source out with the SKIP_UNITY_BUILD_INCLUSION source property.
# -DHV_UNITY_BUILD=OFF compiles every source on its own (quicker to rebuild after editing one source).
macro(hv_unity_build)
  cmake_parse_arguments(U "" "BATCH_SIZE" "" ${ARGN})
  if(HV_UNITY_BUILD)
    set(CMAKE_UNITY_BUILD ON)
    if(DEFINED U_BATCH_SIZE)
      set(CMAKE_UNITY_BUILD_BATCH_SIZE ${U_BATCH_SIZE})
    else()
      set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
    endif()
  endif()
endmacro()

# Precompiled headers shared by the libraries (hv_library picks one): the JSON library and the standard headers
# every layer includes, Qt's common Widgets headers besides for the libraries of widgets. A library of Qt without
# widgets is compiled position-independent like Qt, unlike the shared headers, and goes without. Only headers whose
# meaning no library's definitions change belong here (the compiler refuses a shared header built under other
# definitions: it warns and compiles the headers as usual, so a refusal costs time, never correctness). GCC only
# (clang fails a mismatch instead of falling back); -DHV_LIBRARY_PCH=OFF turns them off.
option(HV_LIBRARY_PCH "Compile the libraries with shared precompiled headers (GCC)" ON)
set(hv_library_pch_headers
  <nlohmann/json.hpp>
  <algorithm> <array> <atomic> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory> <mutex>
  <optional> <set> <sstream> <string> <string_view> <thread> <utility> <variant> <vector>)
set(hv_library_pch_qt_headers
  <QApplication> <QColor> <QHBoxLayout> <QIcon> <QLabel> <QMouseEvent> <QObject> <QPainter> <QPointer>
  <QPushButton> <QShowEvent> <QString> <QTimer> <QVBoxLayout> <QWidget>)

# hv_library_pch_owners(): defines the targets that compile the libraries' shared headers.
function(hv_library_pch_owners)
  if(NOT HV_LIBRARY_PCH OR HV_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/hv_library_pch.cpp
    CONTENT "// Compiles the libraries' shared precompiled headers; the libraries use them, not this file.\n")
  # What every library gets from the lowest one, hv_platform (-pthread comes with libsecret's flags).
  set(deps nlohmann_json::nlohmann_json Threads::Threads $<TARGET_NAME_IF_EXISTS:PkgConfig::LIBSECRET>)
  add_library(hv_library_pch OBJECT ${CMAKE_CURRENT_BINARY_DIR}/hv_library_pch.cpp)
  target_link_libraries(hv_library_pch PRIVATE ${deps})
  target_precompile_headers(hv_library_pch PRIVATE ${hv_library_pch_headers})
  add_library(hv_library_pch_qt OBJECT ${CMAKE_CURRENT_BINARY_DIR}/hv_library_pch.cpp)
  target_link_libraries(hv_library_pch_qt PRIVATE ${deps} Qt6::Widgets)
  target_precompile_headers(hv_library_pch_qt PRIVATE ${hv_library_pch_headers} ${hv_library_pch_qt_headers})
endfunction()

# hv_library_use_pch(<target> <deps>...): the Qt set for a library that links Qt's widgets, the plain set for one
# without Qt, none for a library of Qt without widgets.
function(hv_library_use_pch name)
  if(NOT TARGET hv_library_pch)
    return()
  endif()
  set(pch hv_library_pch)
  foreach(dep ${ARGN})
    if(dep STREQUAL "Qt6::Widgets")
      set(pch hv_library_pch_qt)
      break()
    elseif(dep MATCHES "^Qt6::")
      set(pch "")
    endif()
  endforeach()
  if(pch)
    target_precompile_headers(${name} REUSE_FROM ${pch})
    target_compile_options(${name} PRIVATE -Wno-error=invalid-pch)
  endif()
endfunction()
