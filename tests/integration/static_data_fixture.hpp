#pragma once
// The generated static-data subset (tests/fixtures/*.txt through the generator) and helpers over it.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "staticdata/map_db.hpp"
#include "staticdata/sde_db.hpp"
#include "temp_dir.hpp"

namespace orvelle::testkit {

inline std::filesystem::path fixture_datas() { return ORVELLE_FIXTURE_DATAS; }

// A private copy of one fixture database, so a test may change its rows.
inline std::filesystem::path copy_fixture(const TempDir& dir, const std::string& file,
                                          const std::filesystem::path& from = fixture_datas()) {
    auto target = dir / file;
    std::filesystem::copy_file(from / file, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

// Runs SQL on a file outside the handle under test, to shape a case.
inline void exec_sql(const std::filesystem::path& file, const std::string& sql) {
    auto db = util::sqlite::Database::open(file, {.create = false});
    if (!db) throw std::runtime_error(db.error());
    if (auto r = db->exec(sql); !r) throw std::runtime_error(r.error() + " in: " + sql);
}

inline std::shared_ptr<staticdata::SdeDb> open_fixture_sde(const TempDir& dir, const std::string& setup_sql = "",
                                                           const std::filesystem::path& from = fixture_datas()) {
    auto path = copy_fixture(dir, "sde.sqlite", from);
    if (!setup_sql.empty()) exec_sql(path, setup_sql);
    auto sde = staticdata::open_sde_db(path);
    if (!sde) throw std::runtime_error(sde.error());
    return *sde;
}

// Counts the statements a connection starts, to tell a cached answer from a new query.
class StatementCounter {
public:
    explicit StatementCounter(sqlite3* db) : db_(db) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementCounter::on_statement, this);
    }
    ~StatementCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementCounter(const StatementCounter&) = delete;
    StatementCounter& operator=(const StatementCounter&) = delete;
    int count() const { return count_; }

private:
    static int on_statement(unsigned, void* self, void*, void*) {
        ++static_cast<StatementCounter*>(self)->count_;
        return 0;
    }
    sqlite3* db_;
    int count_ = 0;
};

inline std::unique_ptr<StatementCounter> count_statements(staticdata::SdeDb& sde) {
    return std::make_unique<StatementCounter>(sde.connection()->raw());
}

}  // namespace orvelle::testkit
