# One curated warning list for g++ and the MinGW-w64 g++ (clang, for the fuzz
# targets, gets those it knows). CI turns them into errors through
# CMAKE_COMPILE_WARNING_AS_ERROR (set by every preset).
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
  $<$<CXX_COMPILER_ID:GNU>:-Wduplicated-cond>
  $<$<CXX_COMPILER_ID:GNU>:-Wduplicated-branches>
  $<$<CXX_COMPILER_ID:GNU>:-Wlogical-op>
  -Wredundant-decls)
