/*
 * Maps a step number to the spelling of its enumerator, from string literals and with no state, so
 * the returned pointer stays valid for the whole run and is not to be freed.
 */
#include "link/Steps.h"

namespace orn7 {

const char* StepName(std::uint8_t step)
{
    // The switch is over a plain byte, not TStep, so a compiler gives no warning when a new step
    // has no case here.
    switch (step) {
    case stReset: return "stReset";
    case stDipSwitch: return "stDipSwitch";
    case stSelectPort: return "stSelectPort";
    case stIdentify: return "stIdentify";
    case stOlderFile: return "stOlderFile";
    case stSameVersion: return "stSameVersion";
    case stNewerFile: return "stNewerFile";
    case stWrongDevice: return "stWrongDevice";
    case stEnterLoader: return "stEnterLoader";
    case stLoaderFound: return "stLoaderFound";
    case stErase1: return "stErase1";
    case stErase1Done: return "stErase1Done";
    case stErase2: return "stErase2";
    case stEraseDone: return "stEraseDone";
    case stStartProgramming: return "stStartProgramming";
    case stFirstRecord: return "stFirstRecord";
    case stSendRecord: return "stSendRecord";
    case stRecordAcked: return "stRecordAcked";
    case stSendEnd: return "stSendEnd";
    case stFinish: return "stFinish";
    case stDone: return "stDone";
    case stFailed: return "stFailed";
    case stHalted: return "stHalted";
    // The numbering has gaps: 8, 10 and 16 end here, as does anything above 25. The result is
    // never null.
    default: return "?";
    }
}

}  // namespace orn7
