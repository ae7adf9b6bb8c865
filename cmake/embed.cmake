# Turns every file of a folder into a byte array in a generated C++ source, with
# a lookup by relative path. Used for the interface's files and the TLS roots.
set(ORVANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_gen.cmake)

function(orvane_embed_dir target dir symbol)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUT=${out} -DSYMBOL=${symbol} -P ${ORVANE_EMBED_SCRIPT}
    DEPENDS ${files} ${ORVANE_EMBED_SCRIPT}
    COMMENT "Embedding ${dir}")
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()
