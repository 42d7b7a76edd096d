// The sub-commands of `orn7`. Each takes its own arguments with argv[0] the sub-command's
// name, and returns the exit status: 0 done, 2 a usage error, others as its help says.
#pragma once

namespace orn7::cli {

int CmdInfo(int argc, char** argv);
int CmdPack(int argc, char** argv);
int CmdPorts(int argc, char** argv);
int CmdFlash(int argc, char** argv);
int CmdStation(int argc, char** argv);
int CmdLot(int argc, char** argv);
int CmdSimulate(int argc, char** argv);

}  // namespace orn7::cli
