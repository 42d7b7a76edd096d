# Writes a program's man page from its own --help, so that the two cannot tell different
# stories:
#   cmake -DPROGRAM=exe -DTEMPLATE=name.1.in -DOUTPUT=name.1 -DVERSION=x.y
#         -DENVIRONMENT="NAME=VALUE ..." -DUNTRANSLATED="NAME=VALUE ..." -P ManPage.cmake
# The help is asked for under ENVIRONMENT, which chooses the page's language; the commands'
# names (never translated) are read from the help under UNTRANSLATED.
# The template's @SYNOPSIS@ becomes the help's usage line, its first ("usage: PROGRAM ..."),
# without what comes before the colon, which the section's title says; @HELP@ the rest of the
# help; @COMMANDS@ one subsection with the help of each command that the usage lists under
# "Commands:" (for a program without commands, nothing). The help keeps its lines as they are
# (no filling), which is how it was laid out; only what roff would read as its own is escaped.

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

# Text as roff sees it: a backslash is printed, not an escape; '-' is the ASCII minus a reader
# types, not a hyphen.
function(escape output text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

# Lines of text as roff without filling; a line that starts with '.' or "'" is text, not a
# request.
function(no_fill output text)
  escape(text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  set(${output} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

# The usage line as man pages write a synopsis: what is typed as it stands in bold, what stands
# for something (a word in capitals, as the help writes those) in italics, brackets, bars and
# blanks plain. A word that ends in '=' is typed (P=). Taken piece by piece from the front,
# since a CMake list would read the brackets as its own.
function(synopsis output line)
  set(roff "")
  while(NOT line STREQUAL "")
    string(REGEX MATCH "^([^] [|=]+=?|[] [|=]+)" piece "${line}")
    string(LENGTH "${piece}" length)
    string(SUBSTRING "${line}" ${length} -1 line)
    escape(text "${piece}")
    if(piece MATCHES "^[] [|=]" OR NOT piece MATCHES "[A-Za-z]")
      string(APPEND roff "${text}")
    elseif(piece MATCHES "[a-z]" OR piece MATCHES "=$")
      string(APPEND roff "\\fB${text}\\fR")
    else()
      string(APPEND roff "\\fI${text}\\fR")
    endif()
  endwhile()
  set(${output} "${roff}" PARENT_SCOPE)
endfunction()

get_filename_component(name "${PROGRAM}" NAME_WE)
run_help(help ${ENVIRONMENT} -- "${PROGRAM}" --help)
if(NOT help MATCHES "^[^\n:]+: (${name}[^\n]*)\n\n*")
  message(FATAL_ERROR "${name} --help does not begin with its usage line (\"usage: ${name} ...\"):\n${help}")
endif()
synopsis(SYNOPSIS "${CMAKE_MATCH_1}")
string(LENGTH "${CMAKE_MATCH_0}" length)
string(SUBSTRING "${help}" ${length} -1 help)
no_fill(HELP "${help}")

set(COMMANDS "")
run_help(untranslated ${UNTRANSLATED} -- "${PROGRAM}" --help)
string(REGEX MATCH "\nCommands:\n(  [^\n]*\n)+" listed "${untranslated}")
string(REGEX MATCHALL "\n  [a-z]+ " commands "${listed}")
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  run_help(help ${ENVIRONMENT} -- "${PROGRAM}" help ${command})
  no_fill(text "${help}")
  string(APPEND COMMANDS ".SS \"${name} ${command}\"\n${text}")
endforeach()

configure_file("${TEMPLATE}" "${OUTPUT}.tmp" @ONLY)
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
