# Writes OUTPUT, a C++ source holding FILES (the live view's page) as byte arrays with their
# paths and content types, for the view's server to answer from memory. FILES is separated by
# '|', which a command line passes on whole.
string(REPLACE "|" ";" FILES "${FILES}")
set(_arrays "")
set(_table "")
set(_index 0)
foreach(_file ${FILES})
  get_filename_component(_name ${_file} NAME)
  get_filename_component(_ext ${_file} EXT)
  if(_ext STREQUAL ".html")
    set(_type "text/html; charset=utf-8")
  elseif(_ext STREQUAL ".js")
    set(_type "text/javascript; charset=utf-8")
  elseif(_ext STREQUAL ".css")
    set(_type "text/css; charset=utf-8")
  else()
    set(_type "application/octet-stream")
  endif()
  if(_name STREQUAL "index.html")
    set(_path "/")
  else()
    set(_path "/${_name}")
  endif()
  file(READ ${_file} _hex HEX)
  file(SIZE ${_file} _size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
         "\\1\n" _bytes "${_bytes}")
  string(APPEND _arrays "const unsigned char kFile${_index}[] = {\n${_bytes}0};\n")
  string(APPEND _table "    {\"${_path}\", \"${_type}\", kFile${_index}, ${_size}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()
file(WRITE ${OUTPUT} "// Generated from the live view's page by cmake/embed_page.cmake.
#include \"page_files.h\"

namespace detctl::view {

namespace {
${_arrays}}  // namespace

const PageFile kPageFiles[] = {
${_table}};
const size_t kPageFileCount = ${_index};

}  // namespace detctl::view
")
