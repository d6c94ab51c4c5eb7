# Build speed: ccache as the compiler launcher when it is installed, and, on
# request (QB_PCH), one precompiled header for the heavy header-only
# libraries (nlohmann-json, Asio and Beast) that every target of ours reuses.
#
# QB_PCH is off by default. Measured on g++ 12 at -O2 -g: the header is 333 MB
# and loading it makes a small file slower (error.cpp 3.1 s against 0.9 s),
# while a file that uses JSON or Beast gains at most a few tenths of a second
# (config.cpp 5.7 s either way, fake_print_server.cpp 22.8 s against 24.8 s).
# And GCC's precompiled headers are not byte-for-byte reproducible, so every
# file that uses one misses ccache in a new clone, CI's included; without it,
# CI's clone finds nearly everything this machine compiled before.
option(QB_PCH "Precompile nlohmann-json, Asio and Beast for every target" OFF)
find_program(QB_CCACHE ccache)
if(QB_CCACHE)
  # Precompiled headers need these sloppiness settings, or ccache caches
  # nothing that uses one. Paths below the source folder are hashed relative
  # to it, and the build folder not at all, so that another clone of the
  # project (CI's) finds what this one compiled.
  set(QB_LAUNCHER "${CMAKE_COMMAND}" -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" "CCACHE_NOHASHDIR=1" "${QB_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QB_LAUNCHER})
  set(CMAKE_C_COMPILER_LAUNCHER ${QB_LAUNCHER})
endif()

# The header is compiled once, in qb_pch, with the flags every target shares.
# Not for the MinGW-w64 build: its g++ 12 then reports the standard library's
# own string_view searches as overreads (a false -Wstringop-overread that the
# same code without the precompiled header does not get).
function(qb_pch_target)
  if(NOT QB_PCH OR WIN32)
    return()
  endif()
  file(WRITE "${CMAKE_BINARY_DIR}/qb_pch.cpp" "// The target that owns the shared precompiled header.\n")
  add_library(qb_pch STATIC "${CMAKE_BINARY_DIR}/qb_pch.cpp")
  target_link_libraries(qb_pch PRIVATE qb_header_only qb_warnings)
  target_precompile_headers(qb_pch PRIVATE
    <nlohmann/json.hpp>
    <boost/asio.hpp>
    <boost/beast/core.hpp>
    <boost/beast/http.hpp>)
endfunction()

# Every compiled target below dir that links qb_header_only reuses it.
function(qb_reuse_pch dir)
  if(NOT QB_PCH OR WIN32)
    return()
  endif()
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT t STREQUAL "qb_pch" AND type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      target_precompile_headers(${t} REUSE_FROM qb_pch)
      target_link_libraries(${t} PRIVATE qb_header_only)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qb_reuse_pch("${sub}")
  endforeach()
endfunction()
