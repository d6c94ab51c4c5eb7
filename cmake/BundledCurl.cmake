# libcurl for the Linux build, compiled from Debian's source with HTTP and
# HTTPS over the system's OpenSSL and nothing else. Debian's libcurl4 links
# some twenty libraries (LDAP, Kerberos, SSH, RTMP with GnuTLS, IDN, PSL,
# Brotli…) that the agent never uses, whose writable pages would stay in its
# memory all day. scripts/packages.sh (qb_curl_source) fetches the source
# into build/third_party/curl; without it the build takes the system's
# libcurl and says so.
#
# Defines qb_curl: the library to link.
set(QB_CURL_SOURCE "${PROJECT_SOURCE_DIR}/build/third_party/curl"
    CACHE PATH "Debian's libcurl source, compiled with HTTP and HTTPS only")

# The oldest libcurl with every option the HTTP client sets
# (CURLOPT_QUICK_EXIT came in 7.87, CURLOPT_PROTOCOLS_STR in 7.85).
set(QB_CURL_MIN_VERSION 7.87)

if(EXISTS "${QB_CURL_SOURCE}/CMakeLists.txt")
  file(STRINGS "${QB_CURL_SOURCE}/include/curl/curlver.h" line REGEX "^#define LIBCURL_VERSION \"")
  string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" version "${line}")
  if(version VERSION_LESS QB_CURL_MIN_VERSION)
    message(FATAL_ERROR "libcurl ${version} in ${QB_CURL_SOURCE} is older than ${QB_CURL_MIN_VERSION}")
  endif()
  include(ExternalProject)
  find_package(OpenSSL REQUIRED)
  find_package(Threads REQUIRED)
  # One build for every preset, with its step stamps: it takes none of their
  # flags. (Build one preset at a time.)
  set(binary "${QB_CURL_SOURCE}-build")
  set(launcher)
  if(QB_LAUNCHER)
    string(REPLACE ";" "|" list "${QB_LAUNCHER}")
    set(launcher "-DCMAKE_C_COMPILER_LAUNCHER=${list}")
  endif()
  ExternalProject_Add(
    curl_bundled
    SOURCE_DIR "${QB_CURL_SOURCE}"
    BINARY_DIR "${binary}"
    STAMP_DIR "${binary}/stamp"
    TMP_DIR "${binary}/tmp"
    CMAKE_GENERATOR "${CMAKE_GENERATOR}"
    LIST_SEPARATOR |
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
               ${launcher}
               -DCMAKE_POSITION_INDEPENDENT_CODE=ON
               -DBUILD_SHARED_LIBS=OFF
               -DBUILD_CURL_EXE=OFF
               -DBUILD_TESTING=OFF
               -DENABLE_MANUAL=OFF
               -DCURL_ENABLE_EXPORT_TARGET=OFF
               -DHTTP_ONLY=ON
               -DCURL_USE_OPENSSL=ON
               # The system's trust store, as Debian's libcurl has it.
               -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt
               -DCURL_CA_PATH=/etc/ssl/certs
               -DENABLE_THREADED_RESOLVER=ON
               -DCURL_ZLIB=OFF
               -DCURL_BROTLI=OFF
               -DCURL_ZSTD=OFF
               -DUSE_NGHTTP2=OFF
               -DUSE_LIBIDN2=OFF
               -DCURL_USE_LIBPSL=OFF
               -DCURL_USE_LIBSSH2=OFF
               -DCURL_USE_LIBSSH=OFF
               -DCURL_USE_GSSAPI=OFF
               -DCURL_DISABLE_LDAP=ON
               -DCURL_DISABLE_ALTSVC=ON
               -DCURL_DISABLE_HSTS=ON
               -DCURL_DISABLE_COOKIES=ON
               -DCURL_DISABLE_NETRC=ON
    # Its own build notices a changed source (a newer Debian patch).
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${binary}/lib/libcurl.a"
    INSTALL_COMMAND ""
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_OUTPUT_ON_FAILURE ON)
  add_library(qb_curl INTERFACE)
  target_include_directories(qb_curl SYSTEM INTERFACE "${QB_CURL_SOURCE}/include")
  target_link_libraries(qb_curl INTERFACE "${binary}/lib/libcurl.a" OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
  add_dependencies(qb_curl curl_bundled)
  message(STATUS "libcurl ${version}: compiled from ${QB_CURL_SOURCE}, HTTP and HTTPS only")
else()
  find_package(CURL ${QB_CURL_MIN_VERSION} REQUIRED)
  add_library(qb_curl INTERFACE)
  target_link_libraries(qb_curl INTERFACE CURL::libcurl)
  message(STATUS "libcurl: the system's (no source in ${QB_CURL_SOURCE}; scripts/packages.sh fetches it)")
endif()
