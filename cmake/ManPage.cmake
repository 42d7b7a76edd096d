# Writes a program's man page from its own --help, so that the two cannot tell different
# stories:
#   cmake -DPROGRAM=exe -DTEMPLATE=name.1.in -DOUTPUT=name.1 -DVERSION=x.y -P ManPage.cmake
# The template's @USAGE@ becomes the program's --help; @COMMANDS@ one subsection with the
# --help of each command that the usage lists under "Commands:" (for a program without
# commands, nothing). The help keeps its lines as they are (no filling), which is how it was
# laid out; only what roff would read as its own is escaped.

function(run_help output)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} exited with ${status}: ${error}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

# Lines of text as roff without filling: a backslash is printed, not an escape; '-' is the
# ASCII minus a reader types, not a hyphen; a line that starts with '.' or "'" is text, not a
# request.
function(no_fill output text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  set(${output} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

get_filename_component(name "${PROGRAM}" NAME_WE)
run_help(usage "${PROGRAM}" --help)
no_fill(USAGE "${usage}")

set(COMMANDS "")
string(REGEX MATCH "\nCommands:\n(  [^\n]*\n)+" listed "${usage}")
string(REGEX MATCHALL "\n  [a-z]+ " commands "${listed}")
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  run_help(help "${PROGRAM}" help ${command})
  no_fill(text "${help}")
  string(APPEND COMMANDS ".SS \"${name} ${command}\"\n${text}")
endforeach()

configure_file("${TEMPLATE}" "${OUTPUT}.tmp" @ONLY)
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
