// The loader's file reading where Linux has the cases: a file whose read fails, a device
// without end, a file the user may not read.
#include "Fixtures.h"
#include "LoaderFiles.h"

#include "firmware/Firmware.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace orn7 {

namespace {

using test::ContainerOf;
using test::ImageOf;
using test::Ramp;

TEST_F(LoaderFiles, AFileThatCannotBeReadIsRefusedWithTheSystemsReason)
{
    // /proc/self/mem opens, and reading at offset 0 fails with EIO; /dev/zero never ends.
    const std::pair<const char*, const char*> cases[] = {{"/proc/self/mem", "Input/output error"},
                                                         {"/dev/zero", "larger than"}};
    for (const auto& [path, reason] : cases) {
        Loader loader;
        EXPECT_FALSE(loader.Firmware.LoadFirmware(path));
        EXPECT_NE(loader.Firmware.FailureReason().find(reason), std::string::npos)
            << path << ": " << loader.Firmware.FailureReason();
        ASSERT_EQ(loader.Messages.size(), 1u);
        EXPECT_NE(loader.Messages.front().find(path), std::string::npos);
    }
}

TEST_F(LoaderFiles, AFileWithoutReadPermissionIsRefusedWithTheSystemsReason)
{
    const std::string path = Write(Dir / "locked.bin", ContainerOf(ImageOf({{0, Ramp(8)}})));
    std::filesystem::permissions(path, std::filesystem::perms::none);
    std::filesystem::permissions(Dir, std::filesystem::perms::all);
    // Root reads any file: the check runs in a child that has given its privileges up.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        TFirmWare firmware;
        const bool loaded = firmware.LoadFirmware(path);
        ::_exit(!loaded && firmware.FailureReason().find("Permission denied") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orn7
