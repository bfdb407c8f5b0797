#pragma once
#include <filesystem>
#include <memory>
#include <mutex>

#include "staticdata/sde_db.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace orvelle::fitting {

// The handle on "fitting.sqlite": one connection behind a mutex. The commands only read it, each holding
// the lock for its own query.
class FittingDb {
public:
    explicit FittingDb(util::sqlite::Database connection) : connection_(std::move(connection)) {}
    FittingDb(const FittingDb&) = delete;
    FittingDb& operator=(const FittingDb&) = delete;

    staticdata::Locked<util::sqlite::Database> connection() { return {mutex_, connection_}; }

private:
    std::mutex mutex_;
    util::sqlite::Database connection_;
};

// Opens an existing "fitting.sqlite" with a busy time-out of 5 s; never creates one.
Result<std::shared_ptr<FittingDb>> open_fitting_db(const std::filesystem::path& path);

}  // namespace orvelle::fitting
