# Writes OUTPUT, a header with one std::string_view constant per file in
# INPUTS ("|"-separated), named after the file (ipc_page.js -> ipc_page_js).
set(content "// Generated from the page scripts; do not edit.\n#pragma once\n\n#include <string_view>\n\nnamespace platform::scripts {\n\n")
string(REPLACE "|" ";" INPUTS "${INPUTS}")
foreach(input ${INPUTS})
  get_filename_component(name ${input} NAME)
  string(MAKE_C_IDENTIFIER ${name} identifier)
  file(READ ${input} text)
  string(APPEND content "inline constexpr std::string_view ${identifier} = R\"__script__(${text})__script__\";\n\n")
endforeach()
string(APPEND content "} // namespace platform::scripts\n")
file(WRITE ${OUTPUT} "${content}")
