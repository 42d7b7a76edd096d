// The ledger's cases on PostgreSQL from Windows: orn7.exe's own libpq, under Wine, against a
// server on 127.0.0.1 that the Linux side runs for the test program (PostgresPeer.cpp).
#include "Stores.h"
#include "WineSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

namespace orn7::test {
namespace {

class Server {
public:
    Server()
    {
        // Wine runs a Linux program as a process of its own, which this one cannot wait for:
        // it says what it does through files.
        std::string line = std::string(ORN7_POSTGRES_PEER) + " " + Folder.Unix();
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
            Uri = "failed: the server's helper does not start (error " + std::to_string(GetLastError()) + ")";
            return;
        }
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        Started = true;
        if (!WaitFor([&] { return GetFileAttributesA(Folder.Win("ready").c_str()) != INVALID_FILE_ATTRIBUTES; }, 120s)) {
            Uri = "failed: the server's helper said nothing";
            return;
        }
        std::getline(std::ifstream(Folder.Win("ready")), Uri);
    }

    ~Server()
    {
        if (!Started)
            return;
        std::ofstream(Folder.Win("stop")) << "stop\n";
        WaitFor([&] { return GetFileAttributesA(Folder.Win("done").c_str()) != INVALID_FILE_ATTRIBUTES; });
    }

    TempDir Folder;
    std::string Uri;
    bool Started = false;
};

Store& Postgres()
{
    static Server server;
    static const std::unique_ptr<Store> store = [] {
        // No server is a failure, not a reason to skip: the ledger would go untested.
        EXPECT_EQ(server.Uri.rfind("postgresql://", 0), 0u) << server.Uri;
        return MakePostgresStore(server.Uri);
    }();
    return *store;
}

}  // namespace

std::vector<Backing> Backings()
{
    return {{"postgres", &Postgres}};
}

}  // namespace orn7::test
