# Writes the camera page's files (FILES, a ;-list of paths) into OUTPUT as
# byte arrays and the table that transport/web_files.h declares.
set(arrays "")
set(entries "")
set(index 0)
foreach(input ${FILES})
  get_filename_component(name ${input} NAME)
  file(READ ${input} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # An empty file still needs one element; its size says 0.
  if(size EQUAL 0)
    set(bytes "0x00,")
  endif()
  string(APPEND arrays "const std::uint8_t file_${index}[] = {\n${bytes}\n};\n")
  string(APPEND entries "    {\"${name}\", {file_${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new
"// Generated from web/ by cmake/EmbedWebFolder.cmake; do not edit.
#include \"transport/web_files.h\"
namespace quillonex {
namespace {
${arrays}
const WebFile kFiles[] = {
${entries}    {\"\", {}},
};
}  // namespace
std::span<const WebFile> embedded_web_files() { return std::span(kFiles, ${index}); }
}  // namespace quillonex
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
