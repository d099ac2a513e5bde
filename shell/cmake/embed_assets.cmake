# Writes a C++ source that carries every file under DIR as a byte array, reachable through
# vantrel::shell::<FUNCTION>(). Run as: cmake -DDIR=... -DOUT=... -DFUNCTION=... [-DGLOB=...] -P
if(NOT DEFINED GLOB)
  set(GLOB "*")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/${GLOB}")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "nothing to embed under ${DIR}")
endif()
set(arrays "")
set(entries "")
set(i 0)
foreach(f ${files})
  file(READ "${DIR}/${f}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # One spare byte keeps empty files legal C++.
  string(APPEND arrays "alignas(16) const unsigned char a${i}[] = {${bytes}0};\n")
  string(APPEND entries "      {\"${f}\", std::span<const unsigned char>(a${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(content "// Generated from ${DIR}; do not edit.
#include \"shell/assets.hpp\"

namespace {
${arrays}} // namespace

namespace vantrel::shell {
const AssetTable& ${FUNCTION}() {
  static const AssetTable table({
${entries}  });
  return table;
}
} // namespace vantrel::shell
")
file(WRITE "${OUT}" "${content}")
