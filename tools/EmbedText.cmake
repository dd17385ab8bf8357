# Writes a C++ source that holds a text file as a character array.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P EmbedText.cmake
# The array is NUL-terminated; NAME##Size holds the length without the NUL.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
set(content "// Generated from ${name} at build time; do not edit.\n#include <cstddef>\n\nnamespace fl::sim {\nextern const char ${SYMBOL}[];\nextern const size_t ${SYMBOL}Size;\nconst char ${SYMBOL}[] = {\n  ${bytes}0x00};\nconst size_t ${SYMBOL}Size = ${size};\n}  // namespace fl::sim\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
