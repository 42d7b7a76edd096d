#include "ledger/Ledger.h"

#include "i18n/Messages.h"
#include "i18n/Printable.h"
#include "ledger/Platform.h"

namespace orn7::ledger {

using i18n::Format;
using i18n::Tr;

namespace {

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool IsPostgres(const std::string& address)
{
    return StartsWith(address, "postgresql://") || StartsWith(address, "postgres://");
}

}  // namespace

std::string Redacted(const std::string& address)
{
    // Any scheme://user:password@...: a wrong scheme is shown in a message too.
    if (address.find("://") == std::string::npos)
        return address;
    std::string shown = address;
    // The user info ends at the last '@' before the path.
    const std::size_t start = shown.find("://") + 3;
    const std::size_t path = shown.find_first_of("/?", start);
    const std::size_t at = shown.rfind('@', path == std::string::npos ? std::string::npos : path);
    if (at != std::string::npos && at >= start) {
        const std::size_t colon = shown.find(':', start);
        if (colon != std::string::npos && colon < at)
            shown.replace(colon + 1, at - colon - 1, "***");
    }
    // ...?password=...&...
    const std::size_t query = shown.find('?');
    for (std::size_t at_key = query; at_key != std::string::npos && at_key < shown.size();
         at_key = shown.find('&', at_key + 1)) {
        const std::size_t key = at_key + 1;
        if (shown.compare(key, 9, "password=") == 0) {
            const std::size_t value = key + 9;
            const std::size_t end = shown.find('&', value);
            shown.replace(value, (end == std::string::npos ? shown.size() : end) - value, "***");
        }
    }
    return shown;
}

Failure<LedgerFailure> Locate(const std::string& given, Location& location)
{
    std::string address = given;
    bool fromDefault = false;
    if (address.empty())
        address = EnvironmentVariable("ORN7_LEDGER");
    if (address.empty()) {
        address = DefaultLedgerPath();
        if (address.empty())
            return LedgerFailure{Problem::Invalid, Tr("the user's data folder is not known here, so there is no "
                                                      "ledger by default: name one with --ledger or ORN7_LEDGER")};
        fromDefault = true;
    }
    Location found;
    found.Default = fromDefault;
    if (IsPostgres(address)) {
        found.Kind = Backend::Postgres;
        found.Target = address;
        found.Shown = i18n::Printable(Redacted(address));
    } else {
        std::string path = address;
        if (StartsWith(path, "sqlite:")) {
            path.erase(0, 7);
            // sqlite:///var/lib/orn7/ledger.sqlite, the URL form of an absolute path.
            if (StartsWith(path, "//"))
                path.erase(0, 2);
        } else if (const std::size_t scheme = path.find("://"); scheme != std::string::npos &&
                   path.find_first_of("/\\") > scheme) {
            return LedgerFailure{Problem::Invalid,
                                 Format(Tr("\"%s\" is not a ledger: give a SQLite file (a path or sqlite:PATH) or a "
                                           "PostgreSQL database (postgresql://...)"),
                                        i18n::Printable(Redacted(address)).c_str())};
        }
        if (path.empty())
            return LedgerFailure{Problem::Invalid, Tr("sqlite: wants the path of the ledger's file after it")};
        found.Kind = Backend::Sqlite;
        found.Target = path;
        found.Shown = i18n::Printable(path);
    }
    location = std::move(found);
    return {};
}

}  // namespace orn7::ledger
