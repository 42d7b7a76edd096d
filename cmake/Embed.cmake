# Turns a binary file into a C++ source that returns its bytes:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DFUNCTION=Name -DHEADER=include -P Embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time.\n#include \"${HEADER}\"\n\nnamespace orn7 {\nnamespace {\nconst std::uint8_t data[${size} + 1] = {\n${bytes}\n0};\n}\n\nstd::span<const std::uint8_t> ${FUNCTION}()\n{\n    return {data, ${size}};\n}\n\n}  // namespace orn7\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
