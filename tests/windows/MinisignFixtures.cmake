# Keys and signatures made by Debian's minisign on the build machine (minisign is not on
# Windows), for the tests that check them with orn7's own code (the Windows ones under Wine,
# the presenter's on both):
#   cmake -DMINISIGN=<minisign> -DCONTAINER=<file> -DWORK=<folder> -DOUTPUT=<header> [-DPREFIX=<drive>]
#         -P MinisignFixtures.cmake
# PREFIX goes before the folder in the header (default Z:, the build machine's root under Wine;
# empty for the Linux tests).
# Two key pairs with no password (the secret keys removed once used), the container signed
# with the first as minisign signs by default and as its legacy kind (-l), and with the second.
set(comment "ORN-7 firmware 1.06 B1")
if(NOT DEFINED PREFIX)
  set(PREFIX "Z:")
endif()
function(minisign)
  execute_process(COMMAND ${MINISIGN} ${ARGN} INPUT_FILE /dev/null RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "minisign ${ARGN} failed (exit ${status}): ${output}")
  endif()
endfunction()
# The key id as minisign shows it, from the public key file's comment.
function(key_id name)
  file(STRINGS ${WORK}/${name}.pub line LIMIT_COUNT 1)
  if(NOT line MATCHES "minisign public key ([0-9A-F]+)$")
    message(FATAL_ERROR "${WORK}/${name}.pub has no key id: ${line}")
  endif()
  set(${name}_ID ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${CONTAINER} ${WORK}/firmware.orn)
foreach(name release other)
  minisign(-G -W -f -p ${WORK}/${name}.pub -s ${WORK}/${name}.key)
  key_id(${name})
endforeach()
minisign(-S -s ${WORK}/release.key -m ${WORK}/firmware.orn -t ${comment})
minisign(-S -l -s ${WORK}/release.key -m ${WORK}/firmware.orn -x ${WORK}/legacy.minisig -t ${comment})
minisign(-S -s ${WORK}/other.key -m ${WORK}/firmware.orn -x ${WORK}/other.minisig -t ${comment})
file(REMOVE ${WORK}/release.key ${WORK}/other.key)

file(WRITE ${OUTPUT}.tmp
  "// Made by tests/windows/MinisignFixtures.cmake with the build machine's minisign.\n"
  "#pragma once\n"
  "#define ORN7_TRUST_FIXTURES \"${PREFIX}${WORK}\"\n"
  "#define ORN7_RELEASE_KEY_ID \"${release_ID}\"\n"
  "#define ORN7_OTHER_KEY_ID \"${other_ID}\"\n"
  "#define ORN7_TRUSTED_COMMENT \"${comment}\"\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
