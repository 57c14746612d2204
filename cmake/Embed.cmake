# vr_embed(OUT_VAR file...) turns each file into a generated source that
# defines `extern const std::string_view vr_embedded_<name>` where <name> is
# the file name with every non-alphanumeric character replaced by '_'.
function(vr_embed out_var)
  set(generated)
  foreach(input ${ARGN})
    get_filename_component(fname ${input} NAME)
    string(MAKE_C_IDENTIFIER ${fname} ident)
    set(output ${CMAKE_BINARY_DIR}/embedded/${ident}.cpp)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DIDENT=${ident}
              -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
      DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
      VERBATIM)
    list(APPEND generated ${output})
  endforeach()
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()
