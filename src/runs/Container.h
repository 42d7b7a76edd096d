// Loading the container a command names, with one plain reason when it cannot be used.
#pragma once

#include "base/Failure.h"
#include "firmware/Firmware.h"
#include "runs/Outcome.h"

#include <optional>
#include <string>

namespace orn7::runs {

struct ContainerProblem {
    bool Missing = false;  // there is no file of that name
    std::string Text;      // the reason, one line
};

// What a container is known by, each as 64 lower-case hexadecimal digits: what a release
// note or a line's script names it by.
struct ContainerSums {
    std::string Container;  // SHA-256 of the container's bytes as read (the built-in one's embedded bytes)
    std::string Image;      // SHA-256 of the 64 KiB memory the device holds once programmed with it
};

// Loads the container in path into firmware, the built-in one when path is empty, and its
// sums into sums. Unlike the window's start-up it never falls back to the built-in container
// for a missing file, and it holds the header's zero field to "00" as the start-up does.
// Throws Sha256Error when the system's hashing fails.
[[nodiscard]] Failure<ContainerProblem> LoadContainer(const std::string& path, TFirmWare& firmware, ContainerSums& sums);

// Why value cannot be what --expect-sha256 takes (64 hexadecimal digits, either case), or
// nothing when it can: a usage error, found before anything is loaded.
[[nodiscard]] Failure<> ExpectedSha256Problem(const std::string& value);

// Holds a loaded container to --expect-sha256's value: nothing when value is its image's
// sum or its file's; otherwise the refusal in one line, naming the container (path, or the
// built-in one when empty), the sum expected and both of the container's. A command refuses
// such a container before it opens any port (exit status 3, as for an invalid one).
[[nodiscard]] Failure<> CheckExpectedSha256(const std::string& path, const ContainerSums& sums,
                                               const std::string& value);

// Why a run's container is refused before any port is touched: the outcome each of its units
// is recorded with (container unusable, other firmware), and the reason in one line.
struct Refusal {
    Outcome Kind = Outcome::ContainerUnusable;
    std::string Text;
};

// The container a run programs, from path (the built-in one when none): loaded as
// LoadContainer does, a missing file saying that no run falls back to the built-in container,
// then held to expected, --expect-sha256's value, when given.
[[nodiscard]] Failure<Refusal> LoadForRun(const std::optional<std::string>& path,
                                          const std::optional<std::string>& expected, TFirmWare& firmware,
                                          ContainerSums& sums);

// What a station (and `orn7 info`) says once of a container from a file that nothing pins:
// a file cut exactly at the end of a record still loads as a valid container and programs
// a partial image, which the version check afterwards cannot tell. The note names the file
// and the image sum to pin it with.
std::string UnpinnedNote(const std::string& path, const ContainerSums& sums);

}  // namespace orn7::runs
