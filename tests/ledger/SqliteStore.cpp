#include "Stores.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <random>

namespace orn7::test {
namespace {

class Sqlite final : public Store {
public:
    Sqlite()
    {
        std::random_device random;
        Folder = std::filesystem::temp_directory_path() / ("orn7-ledger-" + std::to_string(random()));
        std::filesystem::create_directories(Folder);
    }

    ~Sqlite() override
    {
        std::error_code error;
        std::filesystem::remove_all(Folder, error);
    }

    std::string Fresh() override
    {
        const auto path = Folder / ("ledger-" + std::to_string(++Made) + ".sqlite");
        const auto text = path.u8string();
        return std::string(text.begin(), text.end());
    }

    std::string Sql(const std::string& address, const std::string& sql) override
    {
        sqlite3* db = nullptr;
        std::string first;
        bool seen = false;
        if (sqlite3_open(address.c_str(), &db) != SQLITE_OK) {
            ADD_FAILURE() << address << ": " << sqlite3_errmsg(db);
            sqlite3_close(db);
            return {};
        }
        char* error = nullptr;
        auto take = [](void* context, int, char** values, char**) {
            auto* found = static_cast<std::pair<std::string*, bool*>*>(context);
            if (!*found->second && values[0])
                *found->first = values[0];
            *found->second = true;
            return 0;
        };
        std::pair<std::string*, bool*> context{&first, &seen};
        if (sqlite3_exec(db, sql.c_str(), take, &context, &error) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << (error ? error : "?");
        sqlite3_free(error);
        sqlite3_close(db);
        return first;
    }

private:
    std::filesystem::path Folder;
    std::atomic<int> Made{0};
};

}  // namespace

Store& SqliteStore()
{
    static Sqlite store;
    return store;
}

}  // namespace orn7::test
