// orn7 simulate on Windows: the virtual ORN-7 answers on a pseudo-terminal, which Windows
// does not have.
#include "cli/Commands.h"
#include "i18n/Messages.h"
#include "runs/Outcome.h"

#include <cstdio>

namespace orn7::cli {

int CmdSimulate(int, char**)
{
    std::fputs(i18n::Tr("orn7 simulate: the virtual ORN-7 needs a pseudo-terminal and runs on Linux only\n"), stderr);
    return runs::Code(runs::ExitCode::Usage);
}

}  // namespace orn7::cli
