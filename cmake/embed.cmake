# Turns every file of a folder into a byte array in a generated C++ source, with
# a lookup by relative path. Used for the interface's files and the TLS roots.
set(ORVANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_gen.cmake)
set(ORVANE_EMBED_FILE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file_gen.cmake)

# A folder that another build step produces names its files with DEPENDS, since
# they do not exist yet when CMake looks.
function(orvane_embed_dir target dir symbol)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEPENDS")
  if(arg_DEPENDS)
    set(files ${arg_DEPENDS})
  else()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUT=${out} -DSYMBOL=${symbol} -P ${ORVANE_EMBED_SCRIPT}
    DEPENDS ${files} ${ORVANE_EMBED_SCRIPT}
    COMMENT "Embedding ${dir}")
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()

# One file as `std::string_view SYMBOL()` in a library of its own (the TLS roots).
function(orvane_embed_file target file symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DFILE=${file} -DOUT=${out} -DSYMBOL=${symbol} -P ${ORVANE_EMBED_FILE_SCRIPT}
    DEPENDS ${file} ${ORVANE_EMBED_FILE_SCRIPT}
    COMMENT "Embedding ${file}")
  add_library(${target} STATIC ${out})
endfunction()
