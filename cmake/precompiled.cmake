# Precompiled headers for the heavy library headers that nearly every source
# file parses again: the JSON library, the HTTP library, GoogleTest and the
# standard headers around them. Only outside headers go in here, never the
# project's own, so that moving a project header never touches this file.
# Turn off with -DORVANE_PCH=OFF (for example to check that every file names
# its own includes).
option(ORVANE_PCH "Precompile the heavy library headers" ON)

set(ORVANE_PCH_STD
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <set> <stdexcept> <string> <string_view> <thread> <vector>)

# orvane_precompile(TARGET HEADERS...): TARGET builds a precompiled header of
# the standard set plus HEADERS.
function(orvane_precompile target)
  if(ORVANE_PCH)
    target_precompile_headers(${target} PRIVATE ${ORVANE_PCH_STD} ${ARGN})
  endif()
endfunction()

# orvane_precompile_reuse(TARGET FROM): TARGET, compiled with the same options
# as FROM, uses FROM's precompiled header instead of building its own.
function(orvane_precompile_reuse target from)
  if(ORVANE_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
