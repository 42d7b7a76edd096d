// orn7-programmer: the desktop wizard that programs an ORN-7.
#include "qt/URoot.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // QApplication has taken its own options (-platform and the like) out of argv.
    orn7::FormOptions options;
    options.Arguments.assign(argv + 1, argv + argc);
    orn7::TProgram program(std::move(options));
    return program.Run();
}
