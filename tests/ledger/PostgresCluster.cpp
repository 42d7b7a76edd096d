#include "PostgresCluster.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orn7::test {
namespace {

using namespace std::chrono_literals;

// The newest of Debian's PostgreSQL servers (/usr/lib/postgresql/N/bin), or ORN7_PG_BIN.
std::string ServerPrograms()
{
    if (const char* given = std::getenv("ORN7_PG_BIN"))
        return given;
    std::string best;
    int bestVersion = -1;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string bin = entry.path().string() + "/bin";
        if (access((bin + "/initdb").c_str(), X_OK) != 0 || access((bin + "/postgres").c_str(), X_OK) != 0)
            continue;
        const int version = std::atoi(entry.path().filename().c_str());
        if (version > bestVersion) {
            bestVersion = version;
            best = bin;
        }
    }
    return best;
}

int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

std::string Escaped(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string ReadAll(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// argv run as the cluster's user, its output appended to log; the child's pid. keep: a
// server, which dies with the thread that started it should the test program die first.
pid_t Launch(const std::vector<std::string>& argv, const std::string& log, uid_t user, gid_t group, bool keep)
{
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
        _exit(126);
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0))
        _exit(126);
    // Set after the change of user, which clears it.
    if (keep && prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0)
        _exit(126);
    execv(args[0], args.data());
    _exit(127);
}

int Finish(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

PostgresCluster::PostgresCluster(bool durable)
    : Durable(durable)
{
    Bin = ServerPrograms();
    if (Bin.empty()) {
        Problem = "no PostgreSQL server programs (Debian's postgresql package: /usr/lib/postgresql/N/bin)";
        return;
    }
    char folder[] = "/tmp/orn7-pg-XXXXXX";
    if (!mkdtemp(folder)) {
        Problem = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    Dir = folder;
    if (getuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || chown(Dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            Problem = "the server's folder cannot be given to the user nobody";
            return;
        }
        User = nobody->pw_uid;
        Group = nobody->pw_gid;
    }
    const std::string log = Dir + "/log";
    const int made = Finish(Launch({Bin + "/initdb", "-D", Dir + "/data", "-U", "orn7", "-A", "trust", "-E", "UTF8",
                                    "--locale=C", "--no-sync", "--no-instructions"},
                                   log, User, Group, false));
    if (made != 0) {
        Problem = "initdb failed (" + std::to_string(made) + "): " + ReadAll(log);
        return;
    }
    TcpPort = FreePort();
    if (TcpPort == 0) {
        Problem = "no free port on 127.0.0.1";
        return;
    }
    Start();
}

PostgresCluster::~PostgresCluster()
{
    if (Server > 0) {
        kill(Server, SIGQUIT);  // what -m immediate sends
        Finish(Server);
    }
    if (!Dir.empty()) {
        std::error_code error;
        std::filesystem::remove_all(Dir, error);
    }
}

bool PostgresCluster::Spawn()
{
    // Without fsync unless durable: a test's data need not outlive the machine, and an
    // immediate stop loses nothing the system already has.
    std::vector<std::string> argv{Bin + "/postgres", "-D", Dir + "/data", "-k", Dir, "-p", std::to_string(TcpPort), "-c",
                                  "listen_addresses=127.0.0.1", "-c", "max_connections=60", "-c", "shared_buffers=16MB"};
    if (!Durable)
        argv.push_back("-F");
    Server = Launch(argv, Dir + "/log", User, Group, true);
    return Server > 0;
}

bool PostgresCluster::AwaitAccepting()
{
    const std::string conninfo = SocketUri();
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        if (PQping(conninfo.c_str()) == PQPING_OK)
            return true;
        int status = 0;
        if (waitpid(Server, &status, WNOHANG) == Server) {
            Server = -1;
            Problem = "the server ended as it started: " + ReadAll(Dir + "/log");
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    Problem = "the server does not accept connections: " + ReadAll(Dir + "/log");
    return false;
}

bool PostgresCluster::Start()
{
    if (Server > 0)
        return true;
    if (!Spawn()) {
        Problem = "the server cannot be started";
        return false;
    }
    return AwaitAccepting();
}

bool PostgresCluster::Stop()
{
    if (Server <= 0)
        return false;
    const int stopped = Finish(Launch({Bin + "/pg_ctl", "stop", "-D", Dir + "/data", "-m", "immediate", "-w"},
                                      Dir + "/log", User, Group, false));
    Finish(Server);
    Server = -1;
    return stopped == 0;
}

std::string PostgresCluster::SocketUri(const std::string& database) const
{
    return "postgresql://orn7@" + Escaped(Dir) + ":" + std::to_string(TcpPort) + "/" + database;
}

std::string PostgresCluster::TcpUri(const std::string& database) const
{
    return "postgresql://orn7@127.0.0.1:" + std::to_string(TcpPort) + "/" + database;
}

PostgresCluster& SharedCluster()
{
    static PostgresCluster cluster;
    return cluster;
}

}  // namespace orn7::test
