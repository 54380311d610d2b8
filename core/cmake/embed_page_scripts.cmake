# Writes OUTPUT, a C++ source that defines the page scripts of SCRIPTS_DIR as
# std::string_view constants. Each file's text goes into a raw string literal whose
# delimiter does not occur in it, so the scripts need no escaping. Trailing white space
# is dropped, so every constant ends with its expression.
#   cmake -DSCRIPTS_DIR=<dir> -DOUTPUT=<file> -P embed_page_scripts.cmake

set(constants
  APPLY_TEMPLATE apply.js
  EARLY_TEMPLATE early.js
  PROBE_SCRIPT probe.js
  PAGE_SCOPE_SCRIPT scope.js
  VERIFY_TEMPLATE verify.js
  REMOVE_SCRIPT remove.js)

set(source "// Generated from core/scripts by embed_page_scripts.cmake. Do not edit.\n")
string(APPEND source "#include \"lorvanel/core/page_scripts.hpp\"\n\n")
string(APPEND source "namespace lorvanel::core {\n\nusing namespace std::string_view_literals;\n")

list(LENGTH constants count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 2)
  math(EXPR file_index "${index} + 1")
  list(GET constants ${index} name)
  list(GET constants ${file_index} file)
  file(READ "${SCRIPTS_DIR}/${file}" text)
  string(REGEX REPLACE "[ \t\r\n]+$" "" text "${text}")

  set(delimiter "js")
  set(suffix 0)
  string(FIND "${text}" ")${delimiter}\"" found)
  while(NOT found EQUAL -1)
    math(EXPR suffix "${suffix} + 1")
    set(delimiter "js${suffix}")
    string(FIND "${text}" ")${delimiter}\"" found)
  endwhile()

  string(APPEND source "\n// ${file}\nconst std::string_view ${name} = R\"${delimiter}(${text})${delimiter}\"sv;\n")
endforeach()

string(APPEND source "\n}  // namespace lorvanel::core\n")
file(WRITE "${OUTPUT}" "${source}")
