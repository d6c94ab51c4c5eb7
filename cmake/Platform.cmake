# Which backend files a target gets: *_posix / *_cups / *_curl on Linux,
# *_win on Windows. Nothing outside those files knows the platform.
if(WIN32)
  set(QB_PLATFORM win)
  set(QB_BUILD_OS "windows/amd64")
  add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
  # The .exe files run without extra DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
  set(QB_PLATFORM posix)
  set(QB_BUILD_OS "linux/amd64")
endif()
