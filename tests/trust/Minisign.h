// Debian's minisign, run as a release manager runs it, in a folder of the test's own: the
// keys and signatures the tests check are the real tool's, never ours.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orn7::test {

// The trusted comment the tests sign their releases with.
inline constexpr const char* kComment = "ORN-7 firmware 1.06 B1";

// text's bytes, as a container's.
inline std::span<const std::uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class Minisign {
public:
    Minisign();  // a new, empty folder
    ~Minisign();  // removes it
    Minisign(const Minisign&) = delete;
    Minisign& operator=(const Minisign&) = delete;

    // A folder of its own, made anew (for a test's trusted-keys folders).
    std::string Folder() const { return folder_; }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    // minisign -G -W: NAME.key and NAME.pub in the folder, no password. The key id, as the
    // public key file's comment line gives it.
    std::string MakeKey(const std::string& name);
    // minisign -S with NAME.key over the file at path, with the trusted comment; legacy:
    // minisign -l (the file itself signed, not its BLAKE2b-512 hash). The signature file's
    // path (path + ".minisig" unless given).
    std::string Sign(const std::string& name, const std::string& path, const std::string& trustedComment,
                     bool legacy = false, const std::string& signature = {});

    // The file's content, and a file of the folder written.
    static std::string Read(const std::string& path);
    std::string Write(const std::string& name, const std::string& content) const;

private:
    // Runs minisign with the arguments; fails the test (with what it said) unless it exits 0.
    void Run(const std::vector<std::string>& arguments);
    std::string folder_;
};

}  // namespace orn7::test
