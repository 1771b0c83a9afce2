# Turns every file of RESOURCE_DIR (not its sub-folders) into a constant byte
# array in OUTPUT, with a table of (file name, bytes, length), so the program
# carries its resources inside the executable.
#   cmake -DRESOURCE_DIR=<dir> -DOUTPUT=<file.cpp> -P EmbedFiles.cmake
if(NOT RESOURCE_DIR OR NOT OUTPUT)
    message(FATAL_ERROR "EmbedFiles.cmake needs RESOURCE_DIR and OUTPUT")
endif()

get_filename_component(RESOURCE_DIR "${RESOURCE_DIR}" ABSOLUTE)
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${RESOURCE_DIR}" "${RESOURCE_DIR}/*")
list(SORT entries)

set(arrays "")
set(table "")
set(index 0)
foreach(name IN LISTS entries)
    if(IS_DIRECTORY "${RESOURCE_DIR}/${name}" OR name MATCHES "^\\.")
        continue()
    endif()
    file(READ "${RESOURCE_DIR}/${name}" hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    # One line of 32 bytes at a time keeps the generated source readable.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){32})" "\\1\n    " bytes "${bytes}")
    # A trailing zero byte (not counted in the length) also makes empty
    # files valid arrays.
    string(APPEND arrays "// ${name}\nconst unsigned char file${index}[] = {\n    ${bytes}0x00};\n\n")
    string(APPEND table "    {\"${name}\", file${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated at build time from the files in src/foundation/resources.\n")
string(APPEND content "// Edit those files, not this one.\n\n#include \"EmbeddedData.h\"\n\n")
string(APPEND content "namespace embedded_data {\nnamespace {\n\n${arrays}}  // namespace\n\n")
string(APPEND content "const RawFile rawFiles[] = {\n${table}    {nullptr, nullptr, 0}};\n\n")
string(APPEND content "const std::size_t rawFileCount = ${index};\n\n}  // namespace embedded_data\n")

# Rewrite only on change, so an unrelated reconfigure recompiles nothing.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
    if(previous STREQUAL content)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
