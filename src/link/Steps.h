// The steps of a programming run. One byte carries the whole run between the worker, the
// timer, the buttons and the receive parser.
#pragma once

#include <cstdint>

namespace orn7 {

enum TStep : std::uint8_t {
    stReset = 0,
    stDipSwitch = 1,
    stSelectPort = 2,
    stIdentify = 3,
    stOlderFile = 4,
    stSameVersion = 5,
    stNewerFile = 6,
    stWrongDevice = 7,
    stEnterLoader = 9,
    stLoaderFound = 11,
    stErase1 = 12,
    stErase1Done = 13,
    stErase2 = 14,
    stEraseDone = 15,
    stStartProgramming = 17,
    stFirstRecord = 18,
    stSendRecord = 19,
    stRecordAcked = 20,
    stSendEnd = 21,
    stFinish = 22,
    stDone = 23,
    stFailed = 24,
    stHalted = 25,
};

const char* StepName(std::uint8_t step);

}  // namespace orn7
