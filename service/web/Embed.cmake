# Writes OUTPUT: each of FILES as an array of bytes, and the table WebAssets.cpp looks them up in.
string(REPLACE "|" ";" FILES "${FILES}")
set(table "")
set(arrays "")
set(index 0)
foreach(file ${FILES})
    get_filename_component(name ${file} NAME)
    file(READ ${file} hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR bytes "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
    string(APPEND arrays "const char kFile${index}[] = {${hex}};\n")
    string(APPEND table "    {\"${name}\", std::string_view(kFile${index}, ${bytes})},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Made by Embed.cmake from the files of service/web: do not edit.\n"
     "#include <string_view>\n#include <utility>\n\nnamespace hm::service {\nnamespace {\n${arrays}}\n\n"
     "extern const std::pair<std::string_view, std::string_view> kWebFiles[] = {\n${table}};\n"
     "extern const int kWebFileCount = ${index};\n\n} // namespace hm::service\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
