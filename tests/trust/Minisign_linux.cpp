/*
 * Runs the real minisign program as a child process, so that keys and signatures come from that
 * tool alone. The constructor makes a private temporary folder; MakeKey and Sign build argument
 * lists and hand them to Run, which starts the tool, waits for it and reports a failure together
 * with the tool's own output. A key must be made before Sign can name it, since the two share
 * nothing but the files in the folder. The destructor deletes the folder with everything in it.
 */
#include "Minisign.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orn7::test {

Minisign::Minisign()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orn7-trust-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        ADD_FAILURE() << "mkdtemp failed";
    folder_ = pattern;
}

Minisign::~Minisign()
{
    // The overload with an error code does not throw when a file cannot be removed, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string Minisign::MakeKey(const std::string& name)
{
    Run({"-G", "-W", "-f", "-p", Path(name + ".pub"), "-s", Path(name + ".key")});
    // "untrusted comment: minisign public key F030C197E5747DE7"
    const std::string pub = Read(Path(name + ".pub"));
    const std::string marker = "public key ";
    const auto at = pub.find(marker);
    EXPECT_NE(at, std::string::npos) << pub;
    // Takes what stands between the marker and the end of the first line, with no fixed length,
    // because an id with leading zeros is shown shorter.
    return at == std::string::npos ? std::string() : pub.substr(at + marker.size(), pub.find('\n') - at - marker.size());
}

std::string Minisign::Sign(const std::string& name, const std::string& path, const std::string& trustedComment,
                           bool legacy, const std::string& signature)
{
    const std::string output = signature.empty() ? path + ".minisig" : signature;
    std::filesystem::create_directories(std::filesystem::path(output).parent_path());
    std::vector<std::string> arguments{"-S", "-s", Path(name + ".key"), "-m", path, "-x", output, "-t", trustedComment};
    if (legacy)
        arguments.insert(arguments.begin() + 1, "-l");
    Run(arguments);
    return output;
}

std::string Minisign::Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return {std::istreambuf_iterator<char>(file), {}};
}

std::string Minisign::Write(const std::string& name, const std::string& content) const
{
    const std::string path = Path(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

void Minisign::Run(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{ORN7_MINISIGN};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The pointers are taken only once argv is complete, because growing that vector could move
    // its strings and leave them dangling.
    std::vector<char*> args;
    for (auto& argument : argv)
        args.push_back(argument.data());
    args.push_back(nullptr);
    // Its output goes to a file of the folder: nothing to drain while waiting for it.
    const std::string log = Path("minisign.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // ASSERT leaves only Run, so MakeKey and Sign carry on after a failed start.
    ASSERT_EQ(spawned, 0) << "cannot start " << ORN7_MINISIGN;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "minisign failed: " << Read(log);
}

}  // namespace orn7::test
