/*
 * Lets Windows tests running under Wine drive helpers on the Linux side and ordinary child
 * programs. The helpers and the tests talk through files in a shared temporary folder: the test
 * starts a helper, polls for "ready", reads what it holds, and at the end writes "stop" and polls
 * for "done". That folder has two spellings, a Unix one for the helper's arguments and a Z: one
 * for the Win32 calls made here. Separately, registry entries can be listed under SERIALCOMM for
 * the life of an object, and a child program can be run with its two output streams collected by
 * reader threads.
 */
#include "WineSupport.h"

#include <windows.h>

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orn7::test {

namespace {

std::string Env(const char* name)
{
    // The call returns the length without the terminator when the value fits, and the needed size
    // when it does not. So 1023 characters pass, while a longer, empty or missing value throws.
    char value[1024];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    if (length == 0 || length >= sizeof value)
        throw std::runtime_error(std::string(name) + " is not set: the Windows tests run under Wine (scripts/test)");
    return value;
}

// Wine's Z: drive is the Unix root.
std::string WinPathOf(const std::string& unix)
{
    // Expects an absolute path: "/tmp/a" becomes "Z:\tmp\a".
    std::string path = "Z:" + unix;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

bool FileExists(const std::string& winPath)
{
    // A folder counts as existing too, since any attributes will do.
    return GetFileAttributesA(winPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Quote(const std::string& arg)
{
    // An empty argument must still be quoted, or it would vanish from the command line. For
    // example, say "hi" becomes "say \"hi\"".
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string CommandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (const auto& arg : argv)
        line += (line.empty() ? "" : " ") + Quote(arg);
    return line;
}

}  // namespace

std::string NativeOrn7() { return ORN7_NATIVE_ORN7; }

// Failure does not throw: uri_ then holds a text starting with "failed:" in place of the helper's
// first line.
PostgresPeer::PostgresPeer()
{
    std::string line = std::string(ORN7_POSTGRES_PEER) + " " + folder_.Unix();
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        uri_ = "failed: the server's helper does not start (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    // Set before the wait, so that a helper which is slow to report is still told to stop by the
    // destructor.
    started_ = true;
    if (!WaitFor([&] { return GetFileAttributesA(folder_.Win("ready").c_str()) != INVALID_FILE_ATTRIBUTES; }, 120s)) {
        uri_ = "failed: the server's helper said nothing";
        return;
    }
    std::getline(std::ifstream(folder_.Win("ready")), uri_);
}

PostgresPeer::~PostgresPeer()
{
    if (!started_)
        return;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // wait begins. The folder is a member and outlives this body, which gives the helper time to
    // finish with it.
    std::ofstream(folder_.Win("stop")) << "stop\n";
    WaitFor([&] { return GetFileAttributesA(folder_.Win("done").c_str()) != INVALID_FILE_ATTRIBUTES; });
}

TempDir::TempDir()
{
    std::random_device random;
    // CreateDirectoryA fails on an existing name, so a clash throws instead of sharing a folder
    // with another run.
    unix_ = "/tmp/orn7-wine-" + std::to_string(random()) + std::to_string(GetCurrentProcessId());
    if (!CreateDirectoryA(WinPathOf(unix_).c_str(), nullptr))
        throw std::runtime_error("cannot make " + unix_);
}

TempDir::~TempDir()
{
    // Only what the tests put there: plain files, no subfolders.
    WIN32_FIND_DATAA found;
    // The listing also yields "." and "..", on which DeleteFileA simply fails.
    const HANDLE search = FindFirstFileA((WinPathOf(unix_) + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            DeleteFileA(Win(found.cFileName).c_str());
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    // Removes an empty folder only; if a file is still there, the folder stays and no error is
    // raised.
    RemoveDirectoryA(WinPathOf(unix_).c_str());
}

std::string TempDir::Win(const std::string& name) const
{
    return WinPathOf(unix_) + (name.empty() ? "" : "\\" + name);
}

std::string TempDir::Unix(const std::string& name) const { return unix_ + (name.empty() ? "" : "/" + name); }

Peer::Peer(int first, const std::vector<std::string>& mode)
{
    std::vector<std::string> argv{ORN7_WINE_PEER, Env("WINEPREFIX") + "/dosdevices", dir_.Unix(),
                                  std::to_string(first)};
    // "{dir}/" is six characters long, so "{dir}/log" passes "log" to Unix() and the helper gets a
    // full Unix path.
    for (const auto& arg : mode)
        argv.push_back(arg == "{dir}" ? dir_.Unix() : arg.starts_with("{dir}/") ? dir_.Unix(arg.substr(6)) : arg);
    // Wine runs a Linux program as its own process, which this one cannot wait for.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::string line = CommandLine(argv);
    // On failure ports_ stays empty, so Port() answers "COM-none" and the destructor does not
    // wait.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!FileExists(dir_.Win("ready")) && std::chrono::steady_clock::now() < until)
        Sleep(5);
    std::ifstream ready(dir_.Win("ready"));
    // Reads numbers up to the end or the first thing that is not one. With "3 4", Port(0) is
    // "COM3", Port(1) is "COM4" and Port(2) is "COM-none".
    for (int n; ready >> n;)
        ports_.push_back(n);
}

Peer::~Peer()
{
    Touch("stop");
    // The helper has removed its links once it says so; the next test may want the same
    // numbers. (Asking Windows about "...\\com2" would ask about the device COM2.)
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!ports_.empty() && !FileExists(dir_.Win("done")) && std::chrono::steady_clock::now() < until)
        Sleep(5);
}

std::string Peer::Port(std::size_t n) const
{
    return n < ports_.size() ? "COM" + std::to_string(ports_[n]) : "COM-none";
}

// Returns once the file is written, without waiting for the helper to act on it.
void Peer::HangUp() { Touch("hangup"); }

void Peer::Touch(const std::string& name) const { std::ofstream(dir_.Win(name)) << name << "\n"; }

namespace {

constexpr const char* kSerialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

void SetValue(const std::string& name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    // Opens the key if it exists; otherwise creates a volatile one, which is not saved to disk.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                        nullptr)
        != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the registry's SERIALCOMM key");
    const LONG result = RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    // Closed before the result is checked, so the throw below does not leak the handle.
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        throw std::runtime_error("cannot set " + name);
}

}  // namespace

ListedPort::ListedPort(const std::string& device, const std::string& port) : device_(device)
{
    // The size of a REG_SZ value includes the terminating null: "COM5" is stored as 5 bytes.
    SetValue(device, REG_SZ, port.c_str(), static_cast<DWORD>(port.size() + 1));
}

// Lists a number where readers of the key expect a port name as text.
ListedPort::ListedPort(const std::string& device, std::uint32_t notText) : device_(device)
{
    SetValue(device, REG_DWORD, &notText, sizeof notText);
}

// Removes the value and leaves the key. Two objects with the same device share one value, so the
// first to go removes it for both.
ListedPort::~ListedPort() { RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kSerialComm, device_.c_str()); }

struct Program::Impl {
    PROCESS_INFORMATION process{};
    std::mutex mutex;
    std::string out, err;
    std::thread outReader, errReader;

    // Runs on a reader thread until the pipe's last write end closes, which makes ReadFile fail.
    // The lock is held just for the append, so Out() and Err() can look in while the child runs.
    void Read(HANDLE pipe, std::string& into)
    {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard lock(mutex);
            into.append(buffer, got);
        }
        CloseHandle(pipe);
    }
};

Program::Program(const std::vector<std::string>& argv) : impl_(new Impl)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    // The pipes were created inheritable for the child's sake; the read ends belong to this
    // process alone.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    const HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    std::string line = CommandLine(argv);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &impl_->process)) {
        const DWORD error = GetLastError();
        // A null hProcess marks a failed start: Wait() returns -2 and Err() gives the reason. No
        // lock is needed, as the reader threads do not exist yet.
        impl_->process = {};
        impl_->err = "CreateProcessA failed with error " + std::to_string(error) + "\n";
    }
    // The child has its own copies by now. Were these kept open, the readers would see no end of
    // data and joining them would hang.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(nul);
    // One thread per pipe, so a child that fills one stream is not blocked while the other is
    // being read.
    impl_->outReader = std::thread([this, outRead] { impl_->Read(outRead, impl_->out); });
    impl_->errReader = std::thread([this, errRead] { impl_->Read(errRead, impl_->err); });
}

Program::~Program()
{
    if (impl_->process.hProcess) {
        // A zero timeout just asks whether the child has ended. It must be ended before the joins
        // below, since the readers run as long as it holds the pipes open.
        if (WaitForSingleObject(impl_->process.hProcess, 0) != WAIT_OBJECT_0)
            TerminateProcess(impl_->process.hProcess, 1);
        CloseHandle(impl_->process.hProcess);
        CloseHandle(impl_->process.hThread);
    }
    if (impl_->outReader.joinable())
        impl_->outReader.join();
    if (impl_->errReader.joinable())
        impl_->errReader.join();
    delete impl_;
}

// Returns the exit code, -1 if the time runs out, or -2 if the program did not start. A timeout
// leaves the child running, so Wait() can be called again.
int Program::Wait(std::chrono::milliseconds limit)
{
    if (!impl_->process.hProcess)
        return -2;
    if (WaitForSingleObject(impl_->process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(impl_->process.hProcess, &code);
    // The output is complete once the pipes are drained.
    if (impl_->outReader.joinable())
        impl_->outReader.join();
    if (impl_->errReader.joinable())
        impl_->errReader.join();
    return static_cast<int>(code);
}

bool Program::WaitForErr(const std::string& text, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    // Searches everything collected so far, so text that came before the call, or was split over
    // two reads, is found. The search precedes the time check, so even a zero limit looks once.
    while (Err().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        Sleep(10);
    }
    return true;
}

std::string Program::Out()
{
    std::lock_guard lock(impl_->mutex);
    return impl_->out;
}

std::string Program::Err()
{
    std::lock_guard lock(impl_->mutex);
    return impl_->err;
}

}  // namespace orn7::test
