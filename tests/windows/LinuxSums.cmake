# What the Linux orn7 (libcrypto's SHA-256) says of two containers, as a header for the
# Windows tests, which hold orn7.exe (CNG's SHA-256) to the same sums:
#   cmake -DORN7=<Linux orn7> -DHEX=<Intel HEX> -DWORK=<folder> -DOUTPUT=<header> -P LinuxSums.cmake
# The built-in container, and HEX packed as the test packs it with orn7.exe (pack is
# deterministic for a seed and a build time, so both make the same bytes).
function(sums_of name)
  execute_process(COMMAND ${ORN7} info --json ${ARGN} OUTPUT_VARIABLE json RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT json MATCHES "\"sha256\": \"([0-9a-f]+)\", \"image_sha256\": \"([0-9a-f]+)\"")
    message(FATAL_ERROR "orn7 info --json ${ARGN} gave no sums (exit ${status}): ${json}")
  endif()
  set(${name}_CONTAINER ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${name}_IMAGE ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

sums_of(BUILTIN)
set(packed ${WORK}/linux-packed.bin)
execute_process(COMMAND ${ORN7} pack --version "106 B1" --build-time 1765843200 --seed 7 ${HEX} -o ${packed}
                RESULT_VARIABLE status ERROR_VARIABLE error OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "orn7 pack failed: ${error}")
endif()
sums_of(PACKED ${packed})
file(REMOVE ${packed})

file(WRITE ${OUTPUT}.tmp
  "// Made by tests/windows/LinuxSums.cmake from the Linux orn7's info --json.\n"
  "#pragma once\n"
  "#define ORN7_LINUX_BUILTIN_SHA256 \"${BUILTIN_CONTAINER}\"\n"
  "#define ORN7_LINUX_BUILTIN_IMAGE_SHA256 \"${BUILTIN_IMAGE}\"\n"
  "#define ORN7_LINUX_PACKED_SHA256 \"${PACKED_CONTAINER}\"\n"
  "#define ORN7_LINUX_PACKED_IMAGE_SHA256 \"${PACKED_IMAGE}\"\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
