// The sums of the system's SHA-256 (libcrypto on Linux, CNG under Wine) against the
// published test vectors, and the text forms --expect-sha256 takes.
#include "firmware/Sha256.h"

#include "firmware/Bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace orn7 {
namespace {

TEST(Sha256, GivesThePublishedVectors)
{
    const struct {
        std::string Input;
        const char* Sum;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sha256Hex(AsBytes(c.Input)), c.Sum) << c.Input.size() << " bytes";
}

TEST(Sha256, TakesSixtyFourHexDigitsInEitherCase)
{
    const std::string sum = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    const struct {
        std::string Text;
        bool Wellformed;
        bool Same;  // as sum
    } cases[] = {
        {sum, true, true},
        {upper, true, true},
        {"Ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015aD", true, true},
        {std::string(64, '0'), true, false},
        {sum.substr(1), false, false},                  // 63 digits
        {sum + "0", false, false},                      // 65
        {"g" + sum.substr(1), false, false},            // not hexadecimal
        {" " + sum.substr(1), false, false},            // a blank counts as no digit
        {"0x" + sum.substr(2), false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSha256Text(c.Text), c.Wellformed) << c.Text;
        EXPECT_EQ(SameSha256(c.Text, sum), c.Same) << c.Text;
    }
}

}  // namespace
}  // namespace orn7
