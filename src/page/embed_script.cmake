# Turns a page script into a C++ source holding its bytes, at build time.
#   cmake -DINPUT=<file.js> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -DWEB_DOMAIN=<domain> -P embed_script.cmake
# The script's "@PELMO_WEB_DOMAIN@" token becomes the web domain. One trailing
# line break of the file is dropped: the page script must end with "})();".
foreach(var INPUT OUTPUT SYMBOL WEB_DOMAIN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_script.cmake: ${var} is not set")
  endif()
endforeach()

# The domain lands inside a JavaScript string literal; a host name needs no
# quoting, anything else is a configuration mistake.
if(NOT WEB_DOMAIN MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "embed_script.cmake: PELMO_WEB_DOMAIN '${WEB_DOMAIN}' is not a host name")
endif()

file(READ "${INPUT}" text)
string(FIND "${text}" "@PELMO_WEB_DOMAIN@" first)
string(FIND "${text}" "@PELMO_WEB_DOMAIN@" last REVERSE)
if(first EQUAL -1 OR NOT first EQUAL last)
  message(FATAL_ERROR "embed_script.cmake: ${INPUT} must hold the web domain token exactly once")
endif()
string(REPLACE "@PELMO_WEB_DOMAIN@" "${WEB_DOMAIN}" text "${text}")
string(REGEX REPLACE "\r?\n$" "" text "${text}")
if(NOT text MATCHES "}\\)\\(\\);$")
  message(FATAL_ERROR "embed_script.cmake: ${INPUT} must end with '})();'")
endif()

string(LENGTH "${text}" size)
string(HEX "${text}" hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line keeps the generated file readable in a debugger.
set(line_pattern "")
foreach(i RANGE 1 16)
  string(APPEND line_pattern "0x[0-9a-f][0-9a-f],")
endforeach()
string(REGEX REPLACE "(${line_pattern})" "\\1\n" bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} by embed_script.cmake; do not edit.
#include <cstddef>

namespace pelmo::embedded {

extern const char ${SYMBOL}[];
extern const std::size_t ${SYMBOL}_size;

// NUL-terminated so the text can also go to C interfaces as it is.
const char ${SYMBOL}[] = {
${bytes}0x00};
const std::size_t ${SYMBOL}_size = ${size};

}  // namespace pelmo::embedded
")
# Leave the old file in place when nothing changed, so nothing relinks.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
