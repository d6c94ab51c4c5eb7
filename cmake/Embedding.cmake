# qb_embed(TARGET FILE NAME): builds FILE into TARGET as the function
# qb::embedded::NAME(), which returns its bytes as a std::string_view.
set(QB_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/Embed.cmake")
function(qb_embed target file name)
  get_filename_component(file "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${name}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DIN=${file} -DOUT=${out} -DNAME=${name} -P "${QB_EMBED_SCRIPT}"
    DEPENDS "${file}" "${QB_EMBED_SCRIPT}"
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE "${out}")
endfunction()
