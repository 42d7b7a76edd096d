// orn7 ports --probe and orn7 flash --port auto as scripts call them: the real binary
// against `orn7 simulate`, bare pseudo-terminals that nobody answers, and held ports.
#include "Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

namespace orn7::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts the real binary as a child process and compares its exit code and output with the exact
// text expected. The fixture gives each test a directory of its own, where simulated devices put
// their port links and memory files; silent and held pseudo-terminals stand for the ports that do
// not answer or cannot be had. Ports reach the binary as arguments or through ORN7_PORTS. A
// simulator has to report its terminal before a test probes it, which is why Simulate waits for
// that output.
const std::string Orn7 = ORN7_BINARY;
const std::string Missing = "/dev/orn7-no-such-port";

// A pseudo-terminal that nobody answers on; its device side stays open.
class SilentPort {
public:
    SilentPort()
    {
        char name[256] = {};
        // openpty writes the device side's path into name. If it fails no descriptor was opened,
        // so throwing here leaves nothing to close.
        if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        Name = name;
    }
    ~SilentPort()
    {
        close(Master);
        close(Slave);
    }
    // A copy would close the same two descriptors a second time.
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    const std::string& Path() const { return Name; }

private:
    int Master = -1;
    int Slave = -1;
    std::string Name;
};

// Another program holding a port, as the product itself holds one.
class Holder {
public:
    // O_NOCTTY keeps the port from becoming the test's controlling terminal. O_CLOEXEC keeps the
    // descriptor out of the programs started later: a flock lock belongs to the open file, so an
    // inherited descriptor would keep the lock alive after this object is gone.
    explicit Holder(const std::string& port) : Fd(open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        // LOCK_NB makes a port that is already locked fail at once instead of blocking the test.
        // The lock is advisory: it does not stop another open, it is seen by a program that asks
        // for the lock itself.
        if (Fd < 0 || flock(Fd, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot hold " + port);
    }
    // Closing the descriptor also releases the lock.
    ~Holder() { close(Fd); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

private:
    int Fd;
};

class ProbeCli : public ::testing::Test {
protected:
    // The process id and the test's name together keep runs side by side out of each other's
    // directories.
    ProbeCli() : Dir(fs::temp_directory_path() / ("orn7-probe-" + std::to_string(getpid()) + "-" + Name()))
    {
        fs::create_directories(Dir);
    }
    // This body runs before the members are destroyed, so the directory goes while the Process
    // objects in Devices still exist. remove_all deletes symbolic links themselves and does not
    // follow them.
    ~ProbeCli() override { fs::remove_all(Dir); }

    // current_test_info is set while a test's fixture is being constructed, so the constructor can
    // already use this.
    static std::string Name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
    std::string Path(const std::string& name) const { return (Dir / name).string(); }

    // A virtual ORN-7 on the port Path(link).
    void Simulate(const std::string& link, std::vector<std::string> options = {})
    {
        std::vector<std::string> argv{Orn7, "simulate", "--link", Path(link), "--out", Path(link + ".bin")};
        argv.insert(argv.end(), options.begin(), options.end());
        Devices.push_back(std::make_unique<Process>(argv));
        // ASSERT_TRUE returns from this function only; the calling test goes on after a failure
        // here.
        ASSERT_TRUE(Devices.back()->WaitForOutput("/dev/pts/", 10s)) << Devices.back()->Err();
    }

    // orn7 with ORN7_PORTS set to ports (joined by commas).
    static Process WithPorts(const std::vector<std::string>& ports, std::vector<std::string> args)
    {
        std::string list;
        // No ports give an empty value, so ORN7_PORTS is then set but empty, which the program
        // takes as no ports at all, not as a reason to ask the system.
        for (const auto& port : ports)
            list += (list.empty() ? "" : ",") + port;
        // Going through env changes the variable for the child alone; the test's own environment
        // stays as it is.
        std::vector<std::string> argv{"/usr/bin/env", "ORN7_PORTS=" + list, Orn7};
        argv.insert(argv.end(), args.begin(), args.end());
        return Process(argv);
    }

    fs::path Dir;
    // Held by pointer, so the vector can grow without moving a running Process.
    std::vector<std::unique_ptr<Process>> Devices;
};

TEST_F(ProbeCli, SaysWhatAnswersOnEachPortAsLinesAndAsJson)
{
    Simulate("application");
    Simulate("loader", {"--in-loader"});
    Simulate("other", {"--version", "200"});
    SilentPort silent;
    SilentPort held;
    // Declared after held, so it is destroyed first and gives up the lock before the terminal is
    // closed.
    Holder holder(held.Path());
    const std::vector<std::string> ports{Path("application"), Path("loader"), Path("other"), silent.Path(),
                                         held.Path(), Missing};
    std::vector<std::string> args{Orn7, "ports", "--probe"};
    args.insert(args.end(), ports.begin(), ports.end());

    const auto start = std::chrono::steady_clock::now();
    Process lines(args);
    // Ports that cannot be opened are part of the answer, not a failure: the exit code is still 0.
    ASSERT_EQ(lines.Wait(30s), 0) << lines.Err();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // One line a port, in the order of the arguments, with a tab between the port and its answer.
    EXPECT_EQ(lines.Out(), ports[0] + "\tORN-7 v1.05\n"
                           + ports[1] + "\tORN-7 loader\n"
                           + ports[2] + "\tanother device (it reports v2.00)\n"
                           + ports[3] + "\tnothing\n"
                           + ports[4] + "\tcannot be opened: The port is held by another program\n"
                           + ports[5] + "\tcannot be opened: There is no port " + Missing + "\n");
    EXPECT_EQ(lines.Err(), "");
    // The time is printed for information; no check depends on it.
    std::printf("orn7 ports --probe of %zu ports (one silent): %lld ms\n", ports.size(),
                static_cast<long long>(took.count()));

    // A second probe finds every device as the first did: the probe changed nothing on them.
    args.push_back("--json");
    Process json(args);
    ASSERT_EQ(json.Wait(30s), 0) << json.Err();
    // version and reason go in as they are, so the caller passes either null or a string with its
    // own quotes; the other strings are quoted here.
    const auto object = [](const std::string& port, const std::string& answer, const std::string& version,
                           const std::string& text, int received, const std::string& reason) {
        return "  {\"port\": \"" + port + "\", \"description\": \"\", \"answer\": \"" + answer + "\", \"version\": "
               + version + ", \"text\": \"" + text + "\", \"received_bytes\": " + std::to_string(received)
               + ", \"reason\": " + reason + "}";
    };
    EXPECT_EQ(json.Out(), "[\n"
                          + object(ports[0], "orn7", "\"1.05\"", "ORN-7 v1.05", 10, "null") + ",\n"
                          + object(ports[1], "loader", "null", "ORN-7 loader", 6, "null") + ",\n"
                          + object(ports[2], "other_device", "\"2.00\"", "another device (it reports v2.00)", 10, "null")
                          + ",\n"
                          + object(ports[3], "nothing", "null", "nothing", 0, "null") + ",\n"
                          + object(ports[4], "cannot_open", "null",
                                   "cannot be opened: The port is held by another program", 0, "\"busy\"") + ",\n"
                          + object(ports[5], "cannot_open", "null", "cannot be opened: There is no port " + Missing, 0,
                                   "\"missing\"")
                          + "\n]\n");
}

// The advice names the group to join only where joining it would open the port: not for
// root's group, nor where the group may not read and write the port.
TEST_F(ProbeCli, APortTheUserMayNotOpenNamesTheGroupToJoinWhereOneWouldHelp)
{
    // Changing the port's owner and switching to another user id both need root, so without it the
    // test is skipped, not failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the port away and run orn7 as another user";
    // getgrnam returns a pointer to storage that a later call may overwrite, so the group id is
    // copied into the cases right away.
    const group* dialout = getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "no dialout group";
    // The group is named only in the first case. In the second, mode 0660 opens the port to group
    // 0, which nobody should be told to join; in the third, 0600 gives dialout no access, so
    // joining it would not help.
    const struct {
        gid_t Group;
        mode_t Mode;
        bool NamesTheGroup;
    } cases[] = {
        {dialout->gr_gid, 0660, true},
        {0, 0660, false},
        {dialout->gr_gid, 0600, false},
    };
    for (const auto& c : cases) {
        // A new terminal for each case, so owner and mode never carry over from the one before.
        SilentPort port;
        ASSERT_EQ(chown(port.Path().c_str(), 0, c.Group), 0);
        ASSERT_EQ(chmod(port.Path().c_str(), c.Mode), 0);
        // User and group 65534 with no further groups match neither the owner nor the group of the
        // port. That leaves the permissions for others, which are 0 in all three modes, so the
        // open is refused.
        Process probe({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", Orn7, "ports",
                       "--probe", port.Path()});
        ASSERT_EQ(probe.Wait(30s), 0) << probe.Err();
        const std::string advice =
            c.NamesTheGroup ? "No permission for the port " + port.Path() + " (the user must belong to the group dialout)"
                            : "Only root may use the port " + port.Path()
                                  + ": ask the administrator for access (for example a udev rule that gives it to the "
                                    "dialout group)";
        EXPECT_EQ(probe.Out(), port.Path() + "\tcannot be opened: " + advice + "\n") << c.Group << " " << c.Mode;
    }
}

// ORN7_PORTS stands for the system's list: for the listing, and for a probe without names.
// A port listed or named twice is asked once (the second open would find it busy).
TEST_F(ProbeCli, TheListCanBeGivenInTheEnvironment)
{
    SilentPort silent;
    struct Case {
        std::string Value;
        std::vector<std::string> Args;
        std::string Out;
    };
    // The first value shows the clean-up: blanks around a name go, the empty item between two
    // commas goes, and the second /dev/a goes, which leaves two ports in their first order. The
    // last case shows that names on the command line are probed even when the variable is set and
    // empty.
    const Case cases[] = {
        {" /dev/a ,/dev/b,,/dev/a", {"ports"}, "/dev/a\n/dev/b\n"},
        {"/dev/a,/dev/b", {"ports", "--json"},
         "[\n  {\"port\": \"/dev/a\", \"description\": \"\"},\n  {\"port\": \"/dev/b\", \"description\": \"\"}\n]\n"},
        {"", {"ports"}, ""},  // set but empty: no ports, not the machine's
        {"", {"ports", "--json"}, "[]\n"},
        {"", {"ports", "--probe"}, ""},
        {Missing, {"ports", "--probe"}, Missing + "\tcannot be opened: There is no port " + Missing + "\n"},
        {silent.Path() + "," + silent.Path(), {"ports", "--probe"}, silent.Path() + "\tnothing\n"},
        {"", {"ports", "--probe", silent.Path(), silent.Path()}, silent.Path() + "\tnothing\n"},
    };
    for (const auto& c : cases) {
        // The value is passed as written, not joined by WithPorts, because its blanks and empty
        // items are what is tested. As a single argument it reaches env unsplit.
        std::vector<std::string> argv{"/usr/bin/env", "ORN7_PORTS=" + c.Value, Orn7};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        Process run(argv);
        EXPECT_EQ(run.Wait(30s), 0) << run.Err();
        EXPECT_EQ(run.Out(), c.Out) << c.Value;
    }
}

TEST_F(ProbeCli, UsageErrors)
{
    struct Case {
        std::vector<std::string> Args;
        std::string Error;
    };
    const Case cases[] = {
        {{"ports", "/dev/a"}, "orn7: unexpected argument /dev/a\n"},
        {{"ports", "--probe", ""}, "orn7: a PORT name is empty\n"},
        {{"ports", "--probe=1"}, "orn7: --probe takes no value\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{Orn7};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        Process run(argv);
        EXPECT_EQ(run.Wait(30s), 2);
        // Only the beginning is compared, so the program may print more after the error line;
        // standard output has to stay empty.
        EXPECT_TRUE(run.Err().starts_with(c.Error)) << run.Err();
        EXPECT_EQ(run.Out(), "");
    }
}

// --port auto takes the one ORN-7 that answers, and programs it; with none or several it
// programs nothing and names what answered where.
TEST_F(ProbeCli, FlashPortAutoProgramsTheOneOrn7)
{
    // Once programmed it restarts with the container's version, as the run checks.
    Simulate("application", {"--version-after", "106"});
    SilentPort silent;
    // A small container keeps the run short.
    std::ofstream(Path("tiny.hex")) << ":0400100001020304E2\n:00000001FF\n";
    // The stream above was a temporary, closed at the end of its statement, so the file is
    // complete before pack reads it. Its one data record puts 01 02 03 04 at address 0010; the
    // bytes add up to 1E, and E2 brings the sum to 100. Version 106 matches what the simulator
    // reports after programming.
    Process pack({Orn7, "pack", "--version", "106 T1", "--build-time", "1765843200", Path("tiny.hex"), "-o",
                  Path("tiny.orn")});
    ASSERT_EQ(pack.Wait(30s), 0) << pack.Err();

    // Of the three ports just one answers as an ORN-7; the silent and the missing one must not
    // stop the run.
    Process flash = WithPorts({silent.Path(), Path("application"), Missing},
                              {"flash", "--port", "auto", "--file", Path("tiny.orn"), "--yes"});
    ASSERT_EQ(flash.Wait(60s), 0) << flash.Err();
    // The line breaks on both sides require a whole line, with others before it. The version is
    // the one from before programming.
    EXPECT_NE(flash.Err().find("\n--port auto: ORN-7 v1.05 on " + Path("application") + "\n"), std::string::npos)
        << flash.Err();
    EXPECT_NE(flash.Err().find("ORN 7 has been programmed correctly!"), std::string::npos) << flash.Err();
    // The simulator is a process of its own, so its message may come after flash has ended;
    // waiting for it confirms the write from the device's side.
    EXPECT_TRUE(Devices.front()->WaitForOutput("memory written to", 10s)) << Devices.front()->Err();
}

TEST_F(ProbeCli, FlashPortAutoWithNoneOrSeveralProgramsNothing)
{
    Simulate("application");
    Simulate("loader", {"--in-loader"});
    Simulate("other", {"--version", "200"});
    SilentPort silent;
    struct Case {
        const char* Name;
        std::vector<std::string> Ports;
        std::string Error;
    };
    // A device reporting v2.00 does not count as an ORN-7, while one already in its loader does:
    // application and loader together make the 2 in the second message.
    const Case cases[] = {
        {"None", {silent.Path(), Path("other"), Missing},
         "orn7: --port auto: no ORN-7 answered (" + silent.Path() + ": nothing; " + Path("other")
             + ": another device (it reports v2.00); " + Missing + ": cannot be opened: There is no port " + Missing + ")\n"},
        {"Two", {Path("application"), silent.Path(), Path("loader")},
         "orn7: --port auto: 2 ORN-7 answered (" + Path("application") + ": ORN-7 v1.05; " + silent.Path()
             + ": nothing; " + Path("loader") + ": ORN-7 loader); name the one to program with --port\n"},
        {"NoPorts", {}, "orn7: --port auto: there are no serial ports to probe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Process flash = WithPorts(c.Ports, {"flash", "--port", "auto", "--yes"});
        // All three cases end with the same exit code, so the text of the error is what tells them
        // apart.
        EXPECT_EQ(flash.Wait(30s), 4);
        EXPECT_EQ(flash.Err(), c.Error);
    }
    // Each simulator was given its link's name plus ".bin" as its output, so a missing file shows
    // that it was not programmed. This comes after the loop because the cases share the
    // simulators.
    for (const char* link : {"application", "loader", "other"})
        EXPECT_FALSE(fs::exists(Path(std::string(link) + ".bin"))) << link << " was programmed";
}

}  // namespace
}  // namespace orn7::test
