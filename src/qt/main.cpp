// orn7-programmer: the desktop wizard that programs an ORN-7.
#include "i18n/Messages.h"
#include "qt/URoot.h"
#include "wizard/CommandLine.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // What the program prints is read in a terminal, in the user's language, the start-up's
    // lines on stderr too; the window and what it brings speak Polish.
    const orn7::i18n::Language userLanguage = orn7::i18n::UserLanguage();
    orn7::i18n::SetLanguage(userLanguage);
    if (orn7::HelpAsked(arguments)) {
        std::fputs(orn7::UsageText("orn7-programmer").c_str(), stdout);
        return 0;
    }
    const std::string noDisplay = orn7::MissingDisplay(arguments, [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    });
    if (!noDisplay.empty()) {
        std::fprintf(stderr, "%s\n", noDisplay.c_str());
        return 1;
    }
    orn7::i18n::SetLanguage(orn7::i18n::Language::Polish);

    QApplication application(argc, argv);
    // QApplication has taken its own options (-platform and the like) out of argv.
    orn7::FormOptions options;
    options.Arguments.assign(argv + 1, argv + argc);
    options.ErrorLanguage = userLanguage;
    orn7::TProgram program(std::move(options));
    return program.Run();
}
