// The lot ledger's own cost: claim + settle per unit on SQLite and on PostgreSQL (over its
// local socket, the server syncing to disk as a real one does), and station processes racing
// on one lot: claims a second, and the overshoot, which must be 0.
//   build/<dir>/bench/orn7_bench_ledger [UNITS]
#include "PostgresCluster.h"
#include "ledger/Ledger.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace orn7;
using namespace orn7::ledger;
using Clock = std::chrono::steady_clock;

namespace {

// Sixty-four characters, the length of a SHA-256 in hex. The lots, the runs and the unit records
// all carry this one value, so they name the same image.
const std::string Image(64, 'c');

// Runs Locate, then Ledger::Open only if the address was understood, and prints whichever failure
// came. After a Locate failure the pointer is still null; callers test it before they use the
// ledger.
std::unique_ptr<Ledger> OpenAt(const std::string& address)
{
    Location where;
    std::unique_ptr<Ledger> ledger;
    auto failed = Locate(address, where);
    if (!failed)
        failed = Ledger::Open(where, {}, ledger);
    if (failed)
        std::fprintf(stderr, "%s\n", failed->Text.c_str());
    return ledger;
}

// A lot with count places. OnePort sizes it to exactly the units it will program, while Race lets
// the ports compete until it is full.
bool MakeLot(Ledger& ledger, const std::string& name, std::uint64_t count)
{
    LotSpec spec;
    spec.Name = name;
    spec.Count = count;
    spec.ImageSha256 = Image;
    Lot lot;
    if (const auto failed = ledger.CreateLot(spec, lot)) {
        std::fprintf(stderr, "%s\n", failed->Text.c_str());
        return false;
    }
    return true;
}

// Only the port and the sequence come from the claim; the rest is fixed. OnePort calls this inside
// the timed settle, so the little it costs is part of that figure.
UnitRecord RecordOf(const Claim& claim)
{
    UnitRecord record;
    record.Port = claim.Port;
    record.Outcome = "programmed";
    record.Sequence = claim.Sequence;
    record.ContainerVersion = "1.05";
    record.ImageSha256 = Image;
    record.Seconds = 91.3;
    record.Frames = 530;
    record.Start = "2026-12-16T12:00:00.000Z";
    record.End = "2026-12-16T12:01:31.300Z";
    record.Host = "bench";
    return record;
}

// One station, one port, unit after unit.
void OnePort(const char* what, const std::string& address, std::uint64_t units)
{
    auto ledger = OpenAt(address);
    if (!ledger || !MakeLot(*ledger, "single", units))
        return;
    StationRun run;
    if (const auto failed = ledger->BeginRun("single", Image, "bench", run)) {
        std::fprintf(stderr, "%s\n", failed->Text.c_str());
        return;
    }
    std::vector<double> claims;
    std::vector<double> settles;
    for (std::uint64_t unit = 1; unit <= units; ++unit) {
        const auto start = Clock::now();
        Claim claim;
        if (const auto failed = ledger->ClaimPlace(run, "P", unit, unit, claim)) {
            std::fprintf(stderr, "%s\n", failed->Text.c_str());
            return;
        }
        // One reading ends the claim's time and starts the settle's, so nothing falls between the
        // two figures.
        const auto claimed = Clock::now();
        UnitState stored{};
        if (const auto failed = ledger->Settle(claim, UnitState::Programmed, RecordOf(claim), stored)) {
            std::fprintf(stderr, "%s\n", failed->Text.c_str());
            return;
        }
        claims.push_back(std::chrono::duration<double, std::milli>(claimed - start).count());
        settles.push_back(std::chrono::duration<double, std::milli>(Clock::now() - claimed).count());
    }
    // Takes its values by copy: sorting must not reorder claims and settles, which are added unit
    // by unit below. For 300 values it returns index 150, the upper of the two middle ones.
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    // With 300 values the index is 300 * 99 / 100 = 297, so two values lie above the one returned.
    const auto p99 = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() * 99 / 100];
    };
    // Sums each unit's own pair first, because the median of the sums is not in general the sum of
    // the two medians.
    std::vector<double> both(claims.size());
    for (std::size_t i = 0; i < both.size(); ++i)
        both[i] = claims[i] + settles[i];
    std::printf("%-28s claim %.3f ms, settle %.3f ms, claim + settle %.3f ms (99%%: %.3f ms) per unit, %llu units\n",
                what, median(claims), median(settles), median(both), p99(both), static_cast<unsigned long long>(units));
}

// What one station's ports did in a race.
struct Raced {
    // Plain integers only: the struct crosses a pipe as raw bytes from a forked copy of the same
    // program, so a pointer or a string in it would mean nothing to the parent.
    std::uint64_t Claims = 0;
    std::uint64_t Programmed = 0;
    std::uint64_t Errors = 0;
};

// One station process of a race: its own connection, its ports on threads of their own, unit
// after unit until the lot is full; every fifth unit fails and gives its place back.
Raced Station(const std::string& address, int s, int ports)
{
    Raced raced;
    auto ledger = OpenAt(address);
    StationRun run;
    // The null test comes first, so BeginRun is called only on an open ledger. A station that
    // can't begin reports a single error and no claims.
    if (!ledger || ledger->BeginRun("race", Image, "station-" + std::to_string(s), run)) {
        raced.Errors = 1;
        return raced;
    }
    // Shared by this station's port threads, as are the one ledger connection object and the run.
    std::atomic<std::uint64_t> claims{0};
    std::atomic<std::uint64_t> programmed{0};
    std::atomic<std::uint64_t> errors{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < ports; ++p)
        threads.emplace_back([&, p] {
            // The number moves on only after a settle, so a port that has to wait asks again for
            // the same unit.
            for (std::uint64_t unit = 1;;) {
                Claim claim;
                if (const auto failed = ledger->ClaimPlace(run, "port-" + std::to_string(p), unit, unit, claim)) {
                    // A full lot is the normal end of the race for this port, not an error.
                    if (failed->Kind == Problem::LotFull)
                        return;
                    // Held places may still come back when another port's unit fails, so the port
                    // waits a millisecond and retries instead of leaving.
                    if (failed->Kind != Problem::PlacesHeld) {
                        std::fprintf(stderr, "%s\n", failed->Text.c_str());
                        ++errors;
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                ++claims;
                // Each port counts its own units, so its 5th, 10th and so on fail, whatever the
                // other ports do.
                const UnitState state = unit % 5 == 0 ? UnitState::Failed : UnitState::Programmed;
                UnitState stored{};
                if (const auto failed = ledger->Settle(claim, state, RecordOf(claim), stored)) {
                    std::fprintf(stderr, "%s\n", failed->Text.c_str());
                    ++errors;
                    return;
                }
                // Counts what the ledger stored, which is reported apart from the state asked for.
                if (stored == UnitState::Programmed)
                    ++programmed;
                ++unit;
            }
        });
    // All ports must be done before the run is ended and the counters are read.
    for (auto& thread : threads)
        thread.join();
    (void)ledger->EndRun(run);
    return {claims.load(), programmed.load(), errors.load()};
}

// stations processes x ports racing for a lot of count.
void Race(const char* what, const std::string& address, int stations, int ports, std::uint64_t count)
{
    // The lot is made before any fork, so every station finds it. This connection stays with the
    // parent, which reads the final status through it.
    auto first = OpenAt(address);
    if (!first || !MakeLot(*first, "race", count))
        return;
    std::vector<std::pair<pid_t, int>> children;  // the process, and the pipe it answers on
    // The time includes starting the processes and opening their connections.
    const auto start = Clock::now();
    for (int s = 0; s < stations; ++s) {
        int answer[2];
        if (::pipe(answer) != 0)
            return;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(answer[0]);
            // The child opens its own connection in Station and leaves through _exit, so it
            // neither destroys its inherited copy of first nor flushes output buffered before the
            // fork.
            const Raced raced = Station(address, s, ports);
            (void)!::write(answer[1], &raced, sizeof raced);
            ::_exit(0);
        }
        ::close(answer[1]);
        children.emplace_back(child, answer[0]);
    }
    Raced total;
    for (const auto& [child, answer] : children) {
        Raced raced;
        // The parent closed its write end before the next fork, so no sibling holds it: a child
        // that dies without answering gives end of file here, counted as one error.
        if (::read(answer, &raced, sizeof raced) != static_cast<ssize_t>(sizeof raced))
            raced.Errors = 1;
        ::close(answer);
        ::waitpid(child, nullptr, 0);
        total.Claims += raced.Claims;
        total.Programmed += raced.Programmed;
        total.Errors += raced.Errors;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    LotStatus status;
    if (const auto failed = first->Status("race", status)) {
        std::fprintf(stderr, "%s\n", failed->Text.c_str());
        return;
    }
    // Signed, so a lot that fell short shows as negative instead of wrapping. For a lot of 300,
    // 300 programmed and 1 excess give 1; 299 and 0 give -1.
    const long long overshoot = static_cast<long long>(status.Total.Programmed + status.Total.Excess)
                                - static_cast<long long>(count);
    // The claims can exceed the lot's size, since a failed unit's place is claimed again.
    std::printf("%-28s %d processes x %d ports, lot of %llu: %.0f claims/s (%llu claims in %.2f s), overshoot %lld, "
                "programmed %llu, errors %llu\n",
                what, stations, ports, static_cast<unsigned long long>(count), static_cast<double>(total.Claims) / seconds,
                static_cast<unsigned long long>(total.Claims), seconds, overshoot,
                static_cast<unsigned long long>(status.Total.Programmed), static_cast<unsigned long long>(total.Errors));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::uint64_t units = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300;
    // The process id keeps the files of two benchmarks running at once apart.
    const auto folder = std::filesystem::temp_directory_path() / ("orn7-bench-ledger-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::printf("SQLite %s (WAL, synchronous=FULL); PostgreSQL a private server over its Unix socket, fsync on\n",
                folder.c_str());
    OnePort("SQLite, one port:", (folder / "one.sqlite").string(), units);
    test::PostgresCluster cluster(true);
    if (!cluster.Ready()) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", cluster.Why().c_str());
    } else {
        OnePort("PostgreSQL, one port:", cluster.SocketUri(), units);
    }
    // 4, 16 and 16 ports: the last two spread the same number over more processes. The station
    // counts must differ, as they name each race's file and database.
    for (const auto& [stations, ports] : {std::pair{1, 4}, std::pair{4, 4}, std::pair{8, 2}}) {
        const std::string file = (folder / ("race-" + std::to_string(stations) + ".sqlite")).string();
        Race("SQLite, racing:", file, stations, ports, units);
        if (cluster.Ready()) {
            // A database of each race's own: the lot's name is the same in all.
            const std::string database = "race" + std::to_string(stations);
            PGconn* conn = PQconnectdb(cluster.SocketUri().c_str());
            PQclear(PQexec(conn, ("CREATE DATABASE " + database).c_str()));
            PQfinish(conn);
            Race("PostgreSQL, racing:", cluster.SocketUri(database), stations, ports, units);
        }
    }
    // With an error code, a folder that can't be removed raises no filesystem exception, and the
    // figures are already printed.
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return 0;
}
