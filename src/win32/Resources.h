// The resources of orn7-programmer.exe (orn7-programmer.rc); RC_DANE comes from the
// firmware library's own script.
#pragma once

#define IDI_PROGRAM 1
#define IDR_BOARD_JPEG 101
