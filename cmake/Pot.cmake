# Collects the messages the sources mark (Tr, TrLater) into a template for po/*.po:
#   cmake -DXGETTEXT=xgettext -DOUTPUT=orn7.pot -DSOURCES=files.txt -P Pot.cmake   (one source a line)
# A "\r" in a message is how this program breaks it into lines (the windows show two lines,
# the command line joins them), so xgettext's warning about it is left out; any other is shown.
execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword=Tr --keyword=TrLater --sort-output --no-wrap
          --no-location --package-name=orn7 --msgid-bugs-address=orn7@example.invalid --files-from=${SOURCES} -o ${OUTPUT}.tmp
  RESULT_VARIABLE status ERROR_VARIABLE warnings)
string(REGEX REPLACE "[^\n]*should not contain the '\\\\r' escape sequence\n" "" warnings "${warnings}")
if(warnings)
  message(WARNING "${warnings}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xgettext failed")
endif()
# The template's date changes with every run; the file only when a message does.
file(READ ${OUTPUT}.tmp text)
string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"" "\"POT-Creation-Date: \\\\n\"" text "${text}")
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
