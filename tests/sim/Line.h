// The program's side of the line for the simulator's tests: frames built from the scrambler
// alone, not with the link code, so that the simulator and the program each check the other,
// and a port opened with plain POSIX calls.
#pragma once

#include "firmware/Bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace orn7::sim::line {

using Bytes = std::vector<std::uint8_t>;

// Only a guard against a hang: every wait ends as soon as its bytes are there.
constexpr int GuardMs = 5000;

inline const Bytes StatusQueryFrame{0xFF, 0xFF, 0x00, 0x80, 0x7E};
inline const Bytes EnterLoaderFrame{0xFF, 0xFF, 0x02, 0x0E, 0x0E};
inline const Bytes Handshake{0x4C, 0x44, 0x52};
inline const Bytes HandshakeReply{0x4F, 0x4B, 0x37};
inline const Bytes EndOfData{0x45, 0x4E};
inline const Bytes Ack{0x4F, 0x01};
constexpr std::uint16_t FinishKeyValue = 0x2E5D;

inline Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bool Contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

inline Bytes StatusReply(int version)
{
    Bytes reply{0xFF, 0xFF, 0x00, 0x06, 0x80, 0x00, static_cast<std::uint8_t>(version / 100),
                static_cast<std::uint8_t>(version / 10 % 10), static_cast<std::uint8_t>(version % 10)};
    std::uint8_t sum = 0;
    for (const auto b : reply)
        sum = static_cast<std::uint8_t>(sum + b);
    reply.push_back(sum);
    return reply;
}

// A command frame and the answer the loader owes it (scrambled on from where the request ended).
struct Request {
    Bytes Frame;
    Bytes Answer;
};

inline Bytes Scrambled(const Bytes& plain, std::uint16_t& key)
{
    Bytes out;
    for (const auto b : plain)
        out.push_back(ScrambleByte(b, key));
    return out;
}

inline Request Command(std::uint16_t key, const Bytes& plain, const Bytes& answer)
{
    Request request{{0xEE, 0xEE, 0x00, static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)}, {}};
    request.Frame = Join(request.Frame, Scrambled(plain, key));
    request.Answer = Join({0xEE, 0xEE, 0x00}, Scrambled(answer, key));
    return request;
}

inline Request Erase(std::uint16_t key, std::uint8_t part)
{
    return Command(key, {part}, {part, 3});
}

// A record as a container stores it, sent with its own key; the acknowledgement is scrambled
// from that key.
inline Request Record(std::uint16_t key, std::uint16_t address, const Bytes& data, std::uint8_t checksumError = 0)
{
    Bytes plain{0x00, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                static_cast<std::uint8_t>(data.size())};
    plain = Join(plain, data);
    std::uint8_t sum = 0;
    for (const auto b : plain)
        sum = static_cast<std::uint8_t>(sum + b);
    plain.push_back(static_cast<std::uint8_t>(sum + checksumError));
    Request request = Command(key, plain, {});
    std::uint16_t ackKey = key;
    request.Answer = Join({0xEE, 0xEE, 0x00}, Scrambled(Ack, ackKey));
    return request;
}

// The program's end of the line, with nothing of the project's serial code in it: opened
// and set to the device's 9600 8N1 without flow control with plain POSIX calls.
class Port {
public:
    explicit Port(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        Set([](termios& t) {
            cfmakeraw(&t);
            cfsetspeed(&t, B9600);
        });
    }
    ~Port()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    // Changes the line's settings on this side.
    void Set(const std::function<void(termios&)>& change) const
    {
        termios t{};
        if (fd_ < 0 || tcgetattr(fd_, &t) != 0)
            return;
        change(t);
        if (tcsetattr(fd_, TCSANOW, &t) != 0)
            ADD_FAILURE() << "tcsetattr failed: " << std::strerror(errno);
    }

    void Write(const Bytes& bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                ADD_FAILURE() << "write failed: " << std::strerror(errno);
                return;
            }
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

    // Everything received up to and including the pattern; what follows it stays for later.
    Bytes ReadUntil(const Bytes& pattern)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GuardMs);
        for (;;) {
            const auto at = std::search(held_.begin(), held_.end(), pattern.begin(), pattern.end());
            if (at != held_.end()) {
                const auto end = at + static_cast<std::ptrdiff_t>(pattern.size());
                Bytes result(held_.begin(), end);
                held_.erase(held_.begin(), end);
                return result;
            }
            if (std::chrono::steady_clock::now() > deadline || !WaitAndRead()) {
                ADD_FAILURE() << "no " << HexDump(pattern) << "in " << HexDump(held_);
                return std::exchange(held_, {});
            }
        }
    }

    // Sends the request and gives everything that arrived up to its answer.
    Bytes Ask(const Request& request)
    {
        Write(request.Frame);
        return ReadUntil(request.Answer);
    }

    // An end-of-data request changes nothing in the loader, and the device answers in order:
    // whatever it said about the frames before arrives ahead of this answer.
    Bytes AnswersBeforeProbe() { return Ask(Command(0x0F0F, EndOfData, EndOfData)); }

    void IntoLoader()
    {
        Write(EnterLoaderFrame);
        Ask(Command(0x1357, Handshake, HandshakeReply));
    }

    void ReadyForRecords()
    {
        IntoLoader();
        Ask(Erase(0x2468, 1));
        Ask(Erase(0x0246, 2));
        Ask(Command(0x1111, {0x12}, {0x12}));
    }

    // What the line carries once the device has had its say: nothing waiting, nothing held.
    bool Idle()
    {
        pollfd p{fd_, POLLIN, 0};
        return held_.empty() && poll(&p, 1, 0) == 0;
    }

    short WaitForEvents() const
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, GuardMs) > 0 ? p.revents : 0;
    }

private:
    bool WaitAndRead()
    {
        if (!(WaitForEvents() & POLLIN))
            return false;
        std::uint8_t buffer[512];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0)
            held_.insert(held_.end(), buffer, buffer + n);
        return n > 0 || (n < 0 && errno == EAGAIN);
    }

    int fd_;
    Bytes held_;
};

}  // namespace orn7::sim::line
