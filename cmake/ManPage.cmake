# Writes a program's man page from its own --help, so that the two cannot tell different
# stories:
#   cmake -DPROGRAM=exe -DTEMPLATE=name.1.in -DOUTPUT=name.1 -DVERSION=x.y
#         -DENVIRONMENT="NAME=VALUE ..." -DUNTRANSLATED="NAME=VALUE ..."
#         -DCONVERTER=orn7_help_roff -P ManPage.cmake
# The help is asked for under ENVIRONMENT, which chooses the page's language; the commands'
# names (never translated) are read from the help under UNTRANSLATED.
# The template's @SYNOPSIS@ becomes the help's usage lines ("usage: PROGRAM ..."), without
# what comes before the colon, which the section's title says; @HELP@ the rest of the help;
# @COMMANDS@ one subsection with the help of each command that the usage lists under
# "Commands:" (for a program without commands, nothing). CONVERTER writes them in man's own
# markup, paragraphs filled and options as tagged paragraphs, so that man wraps them for the
# reader's terminal.

separate_arguments(ENVIRONMENT UNIX_COMMAND "${ENVIRONMENT}")
separate_arguments(UNTRANSLATED UNIX_COMMAND "${UNTRANSLATED}")

# run_help(output environment... -- command...)
function(run_help output)
  list(FIND ARGN -- split)
  list(SUBLIST ARGN 0 ${split} environment)
  math(EXPR split "${split} + 1")
  list(SUBLIST ARGN ${split} -1 command)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${command}
                  OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN command " " command)
    message(FATAL_ERROR "${command} exited with ${status}: ${error}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

# The help in man's own markup (resources/help-roff.cpp): PART is synopsis or body.
function(roff output part help)
  string(MD5 name "${part}${help}")
  set(file "${OUTPUT}.${name}.help")
  file(WRITE "${file}" "${help}")
  execute_process(COMMAND "${CONVERTER}" ${part} INPUT_FILE "${file}" OUTPUT_VARIABLE text
                  ERROR_VARIABLE error RESULT_VARIABLE status)
  file(REMOVE "${file}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CONVERTER} ${part} exited with ${status}: ${error}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

get_filename_component(name "${PROGRAM}" NAME_WE)
run_help(help ${ENVIRONMENT} -- "${PROGRAM}" --help)
if(NOT help MATCHES "^[^\n:]+: ${name}[ \n]")
  message(FATAL_ERROR "${name} --help does not begin with its usage line (\"usage: ${name} ...\"):\n${help}")
endif()
roff(SYNOPSIS synopsis "${help}")
roff(HELP body "${help}")

set(COMMANDS "")
run_help(untranslated ${UNTRANSLATED} -- "${PROGRAM}" --help)
string(REGEX MATCH "\nCommands:\n(  [^\n]*\n)+" listed "${untranslated}")
string(REGEX MATCHALL "\n  [a-z]+ " commands "${listed}")
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  run_help(help ${ENVIRONMENT} -- "${PROGRAM}" help ${command})
  roff(usage synopsis "${help}")
  roff(text body "${help}")
  string(APPEND COMMANDS ".SS \"${name} ${command}\"\n${usage}${text}")
endforeach()

configure_file("${TEMPLATE}" "${OUTPUT}.tmp" @ONLY)
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
