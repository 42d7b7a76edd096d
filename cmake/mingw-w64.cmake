# Cross-builds the Windows programs on Debian with MinGW-w64:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
# The -posix compilers: the default win32 thread model has no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

# Libraries built for MinGW (GoogleTest) are looked for under CMAKE_PREFIX_PATH as well as
# the cross compiler's own root; programs (wine, the native tools) on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that runs on a bare Windows: the C++ and threads runtimes linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# CTest runs the .exe tests through Wine, with the address space laid out the same way every
# time (setarch -R, which the programs Wine starts inherit): with it randomised, about one
# Wine start in five thousand fails before the program runs ("failed to map the shared user
# data", c0000018), a test that never began or a CreateProcess that fails for no reason.
find_program(ORN7_WINE NAMES wine wine64 REQUIRED)
find_program(ORN7_SETARCH setarch REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORN7_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R ${ORN7_WINE})
