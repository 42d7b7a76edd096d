// What the Windows tests need around them under Wine: COM ports that lead to Linux
// pseudo-terminals (made by the native helper orn7_wine_peer), and Windows programs run
// with their output collected.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace orn7::test {

using namespace std::chrono_literals;

// How long something that must happen may take before the test calls it a hang.
constexpr auto kPatience = 30s;

// Polls until condition holds; false when it did not within limit.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = kPatience)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A folder of this test's own, as a Windows path (Z:\...) and a Unix path.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Win(const std::string& name = {}) const;
    std::string Unix(const std::string& name = {}) const;

private:
    std::string unix_;
};

// The native helper with its COM ports; see tests/wine/WinePeer.cpp. It ends when this ends.
class Peer {
public:
    // Two ports joined back to back, numbered first or above.
    static constexpr const char* kPair = "pair";
    Peer(int first, const std::vector<std::string>& mode);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Ready() const { return !ports_.empty(); }
    // "COM12": the name of the n-th port the helper made.
    std::string Port(std::size_t n = 0) const;
    // The device on the first port hangs up.
    void HangUp();
    std::string Unix(const std::string& name) const { return dir_.Unix(name); }
    std::string Win(const std::string& name) const { return dir_.Win(name); }

private:
    void Touch(const std::string& name) const;
    TempDir dir_;
    std::vector<int> ports_;
};

// A Windows program with its standard output and error collected; stdin is NUL.
class Program {
public:
    explicit Program(const std::vector<std::string>& argv);
    ~Program();  // ends a program that still runs
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The exit code; -1 when the time is up, -2 when it could not be started (Err says why).
    int Wait(std::chrono::milliseconds limit = kPatience);
    bool WaitForErr(const std::string& text, std::chrono::milliseconds limit = kPatience);
    std::string Out();
    std::string Err();

private:
    struct Impl;
    Impl* impl_;
};

// A value of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, as a serial driver enters its port there
// (Wine enters only COM1); removed again at the end.
class ListedPort {
public:
    ListedPort(const std::string& device, const std::string& port);
    ListedPort(const std::string& device, std::uint32_t notText);
    ~ListedPort();
    ListedPort(const ListedPort&) = delete;
    ListedPort& operator=(const ListedPort&) = delete;

private:
    std::string device_;
};

// A PostgreSQL server of the test's own on 127.0.0.1, run by the Linux build's helper
// (tests/ledger/PostgresPeer.cpp): Wine starts a Linux program as a process that this one
// cannot wait for, so the helper says what it does through files. It ends when this ends.
class PostgresPeer {
public:
    PostgresPeer();
    ~PostgresPeer();
    PostgresPeer(const PostgresPeer&) = delete;
    PostgresPeer& operator=(const PostgresPeer&) = delete;

    // The server's address (postgresql://...), or "failed: " and why.
    const std::string& Uri() const { return uri_; }

private:
    TempDir folder_;
    std::string uri_;
    bool started_ = false;
};

// The native `orn7` of the Linux build, which runs the virtual ORN-7.
std::string NativeOrn7();

}  // namespace orn7::test
