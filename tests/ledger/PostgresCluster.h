// A PostgreSQL server of a test's own: a private cluster made with Debian's server programs
// (initdb, postgres, pg_ctl) in a temporary folder, listening on a Unix socket in that
// folder and on 127.0.0.1 at a free port, run as an unprivileged user when the tests run as
// root (the server refuses root). Stopped and removed when the object goes; a test program
// that dies takes its server with it.
#pragma once

#include <string>

#include <sys/types.h>

namespace orn7::test {

class PostgresCluster {
public:
    // Made and started; Ready() says whether that worked, Why() why not. durable: the server
    // syncs its writes to the disk as a real one does (a benchmark's figures); otherwise not,
    // which a test's data can do without.
    explicit PostgresCluster(bool durable = false);
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    bool Ready() const { return Server > 0; }
    const std::string& Why() const { return Problem; }

    // libpq addresses of a database of the cluster: over the socket, and over TCP.
    std::string SocketUri(const std::string& database = "postgres") const;
    std::string TcpUri(const std::string& database = "postgres") const;
    int Port() const { return TcpPort; }
    const std::string& Folder() const { return Dir; }

    // `pg_ctl stop -m immediate`: the server ends at once, as in a power cut, its clients'
    // connections cut.
    bool Stop();
    // Started again on the same folder and port; returns once it accepts connections.
    bool Start();

private:
    bool Spawn();
    bool AwaitAccepting();
    bool Durable = false;
    std::string Bin;
    std::string Dir;
    int TcpPort = 0;
    pid_t Server = -1;
    uid_t User = 0;
    gid_t Group = 0;
    std::string Problem;
};

// The one cluster of the test program, started when first asked for.
PostgresCluster& SharedCluster();

}  // namespace orn7::test
