// The Linux side of the ledger's PostgreSQL cases under Wine: a server of the tests' own
// (PostgresCluster) that a Windows test program starts and stops through files in a folder
// it gives: ready (the server's address over 127.0.0.1, once it accepts connections), stop
// (from the test: end it), done (it has ended).
//   orn7_ledger_postgres_peer FOLDER
#include "PostgresCluster.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    if (argc != 2) {
        std::fprintf(stderr, "usage: orn7_ledger_postgres_peer FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    {
        orn7::test::PostgresCluster cluster;
        {
            std::ofstream ready(folder / "ready.new");
            ready << (cluster.Ready() ? cluster.TcpUri() : "failed: " + cluster.Why()) << "\n";
        }
        std::filesystem::rename(folder / "ready.new", folder / "ready");
        // A test program that dies says nothing: the server goes after the longest a test
        // program may take.
        const auto until = std::chrono::steady_clock::now() + 10min;
        while (cluster.Ready() && !std::filesystem::exists(folder / "stop") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
    }
    std::ofstream(folder / "done") << "done\n";
    return 0;
}
