# Joins the page script sources into the three start scripts and writes them as C++ string
# constants. Run in script mode:
#   cmake -DSOURCE_DIR=<app/page_scripts> -DOUTPUT_DIR=<dir> -P embed_scripts.cmake
# Besides page_scripts_text.cpp it writes each joined script as <name>.js, so that the node tests
# and the C++ test can check the exact text that the program carries.
cmake_minimum_required(VERSION 3.25)

file(READ "${SOURCE_DIR}/scripts.json" manifest)
set(scripts native_shell webrtc_removal tile_frame_bridge)
set(delimiter "qjs")

set(cpp "// Generated from app/page_scripts by embed_scripts.cmake. Do not edit.\n")
string(APPEND cpp "#include \"app/page_scripts/page_scripts.hpp\"\n\nnamespace quelt::page_scripts {\nnamespace {\n")

foreach(script IN LISTS scripts)
  string(JSON start GET "${manifest}" ${script} start)
  string(JSON count LENGTH "${manifest}" ${script} files)
  math(EXPR last "${count} - 1")
  set(text "(function () {\n\"use strict\";\n")
  foreach(i RANGE ${last})
    string(JSON file GET "${manifest}" ${script} files ${i})
    file(READ "${SOURCE_DIR}/${file}" body)
    string(APPEND text "${body}\n")
  endforeach()
  string(APPEND text "${start}\n})();\n")
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "page script ${script} contains the raw string delimiter )${delimiter}\"")
  endif()
  file(WRITE "${OUTPUT_DIR}/${script}.js.tmp" "${text}")
  file(COPY_FILE "${OUTPUT_DIR}/${script}.js.tmp" "${OUTPUT_DIR}/${script}.js" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT_DIR}/${script}.js.tmp")
  # One raw literal per script; g++ has no practical limit on literal length.
  string(APPEND cpp "constexpr std::string_view k_${script} = R\"${delimiter}(${text})${delimiter}\";\n")
endforeach()

string(APPEND cpp "}  // namespace\n\n")
string(APPEND cpp "std::string_view native_shell_script() { return k_native_shell; }\n")
string(APPEND cpp "std::string_view webrtc_removal_script() { return k_webrtc_removal; }\n")
string(APPEND cpp "std::string_view tile_frame_bridge_script() { return k_tile_frame_bridge; }\n")
string(APPEND cpp "\n}  // namespace quelt::page_scripts\n")

file(WRITE "${OUTPUT_DIR}/page_scripts_text.cpp.tmp" "${cpp}")
file(COPY_FILE "${OUTPUT_DIR}/page_scripts_text.cpp.tmp" "${OUTPUT_DIR}/page_scripts_text.cpp"
     ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT_DIR}/page_scripts_text.cpp.tmp")
