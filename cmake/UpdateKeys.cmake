# qb_p256_keys(OUTPUT FUNCTION PEM...): writes the source file OUTPUT, which
# defines `std::vector<qb::update::PublicKey> FUNCTION()` with the point
# (X, then Y) of each P-256 public key in the PEM files (a private key is
# refused: it has no place on a build machine). Run when CMake configures,
# with the openssl command; a changed PEM file configures again.
function(qb_p256_keys output function_name)
  set(points "")
  if(ARGN)
    find_program(QB_OPENSSL openssl)
    if(NOT QB_OPENSSL)
      message(FATAL_ERROR "the update keys need the openssl command (apt-get install openssl)")
    endif()
  endif()
  set(spki_head "3059301306072a8648ce3d020106082a8648ce3d03010703420004")
  foreach(pem IN LISTS ARGN)
    get_filename_component(pem "${pem}" ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem}")
    set(der "${CMAKE_CURRENT_BINARY_DIR}/key.der")
    execute_process(COMMAND "${QB_OPENSSL}" pkey -pubin -in "${pem}" -outform DER -out "${der}"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${pem} is no public key that openssl reads (openssl ec -in KEY.pem -pubout -out PUB.pem)")
    endif()
    file(READ "${der}" hex HEX)
    file(REMOVE "${der}")
    string(LENGTH "${hex}" length)
    string(SUBSTRING "${hex}" 0 54 head)
    if(NOT length EQUAL 182 OR NOT head STREQUAL spki_head)
      message(FATAL_ERROR "${pem} is no P-256 key (prime256v1)")
    endif()
    string(SUBSTRING "${hex}" 54 128 point)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," point "${point}")
    string(APPEND points "      {${point}},  // ${pem}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${output}" CONTENT "// Made by CMake from the update keys' PEM files.
#include <vector>

#include \"core/update/feed.h\"

namespace qb::update {

std::vector<PublicKey> ${function_name}() {
  return {
${points}  };
}

}  // namespace qb::update
" @ONLY)
endfunction()
