# One curated warning list for g++ and the MinGW-w64 g++. CI turns them into
# errors through CMAKE_COMPILE_WARNING_AS_ERROR (set by every preset).
add_library(qb_warnings INTERFACE)
target_compile_options(qb_warnings INTERFACE
  -Wall
  -Wextra
  -Wpedantic
  -Wshadow
  -Wnon-virtual-dtor
  -Wold-style-cast
  -Wcast-align
  -Woverloaded-virtual
  -Wdouble-promotion
  -Wformat=2
  -Wimplicit-fallthrough
  -Wmisleading-indentation
  -Wduplicated-cond
  -Wduplicated-branches
  -Wlogical-op
  -Wredundant-decls)
