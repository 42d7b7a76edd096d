// How a call that can fail says why: one convention for the whole program.
//
//     [[nodiscard]] Failure<> ReadIntelHex(std::string_view text, FirmwareImage& image);
//     if (const auto failed = ReadIntelHex(text, image))
//         return Error(*failed);
//
// - The call returns its failure: empty when it succeeded, otherwise why, in the user's
//   words and language, one line ready to be shown. What the call makes goes to an
//   out-parameter, or is the state of its object.
// - Where a caller branches on what went wrong, the failure is a struct with the kind and
//   the text (ContainerProblem, RunFailure, OpenError): Failure<ContainerProblem>. These
//   are the convention's kinds, not a second convention.
// - The components whose interface is given as it stands (TComm64: Open's bool and
//   LastOpenError, Read's and Write's counts with -1 and -2; TFirmWare: LoadFirmware's
//   bool and FailureReason) keep it; the code around them speaks this one.
// - An exception is caught only where it can be handled, as what it is (std::exception),
//   and what happened is said: returned as a failure, shown, or written to standard error.
//   It never crosses a thread or the port's event loop unseen.
#pragma once

#include <optional>
#include <string>

namespace orn7 {

template <class Why = std::string>
using Failure = std::optional<Why>;

}  // namespace orn7
