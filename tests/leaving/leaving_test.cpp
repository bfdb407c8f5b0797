// The program in browser mode, asked to leave at the moments that once held it back or crashed it: it ends
// with exit code 0, every request it had taken is answered, and its databases are whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "blueprint_paste.hpp"
#include "closing_host.hpp"
#include "database_integrity.hpp"
#include "large_sync_document.hpp"
#include "serve_program.hpp"
#include "util/json.hpp"
#include "util/stop_signal.hpp"

using namespace orvelle;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using testkit::serve_program::Answer;
using testkit::serve_program::Install;
using testkit::serve_program::Program;
using testkit::serve_program::QuickMarket;

// Far above the program's own goal (it leaves within 2 s; bench/quit_time measures it): a loaded machine
// may be slow, but a program that waits on its requests' time-outs (25 s) or hangs does not pass.
constexpr auto kLeavesWithin = 15s;

// The stored quantity of one item type; 0 when it has no row.
std::int64_t stored_quantity(const fs::path& db, std::int64_t type_id) {
    sqlite3* conn = nullptr;
    std::int64_t count = 0;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(conn, "SELECT quantity FROM item_inventory WHERE type_id = ?1", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_bind_int64(statement, 1, type_id) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(conn);
    return count;
}

// The number of stored blueprint rows.
std::int64_t stored_blueprint_rows(const fs::path& db) {
    sqlite3* conn = nullptr;
    std::int64_t count = 0;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(conn, "SELECT count(*) FROM blueprint_inventory", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(conn);
    return count;
}

enum class Ask { QuitCommand, Sigterm, Sigint, Sighup };

int signal_of(Ask ask) { return ask == Ask::Sigterm ? SIGTERM : ask == Ask::Sigint ? SIGINT : SIGHUP; }

struct Moment {
    const char* name;
    enum Market { Quick, Silent } market;
    int price_fetches;  // each with several types, spaced on the rate limiter
    int imports;
    Ask ask;
    std::chrono::seconds after = 0s;  // asked this long after the start
    int blueprint_lines = 0;          // an import of as many blueprint lines in flight
    int sync_megabytes = 0;           // a restore of a synced document this large in flight
};

void PrintTo(const Moment& m, std::ostream* out) { *out << m.name; }

// A table of moments over one install of the program and its data.
template <class Param>
class InstalledProgram : public ::testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite() { install = new Install(ORVELLE_BIN, ORVELLE_FIXTURE_DATAS); }
    static void TearDownTestSuite() {
        delete install;
        install = nullptr;
    }
    static inline Install* install = nullptr;
};

using LeavingTest = InstalledProgram<Moment>;

TEST_P(LeavingTest, EndsWithCodeZeroAnsweringEveryRequestWithItsDatabasesWhole) {
    const Moment& m = GetParam();
    QuickMarket quick;
    testkit::ClosingHost silent(0, {}, testkit::ClosingHost::Down::Hang);
    Program program(*install, m.market == Moment::Quick ? quick.base_url() : silent.base_url());
    ASSERT_TRUE(program.start()) << program.log();
    const auto started = Clock::now();

    // A state database to write in, open before the requests come.
    auto opened = program.call("list_characters").get();
    ASSERT_EQ(opened.status, 200) << opened.body;

    // Each request is written whole before the next: all of them are with the program when it is asked to leave.
    std::vector<std::unique_ptr<testkit::serve_program::SentRequest>> fetches, imports;
    for (int i = 0; i < m.price_fetches; ++i) {
        fetches.push_back(program.send("fetch_esi_prices", {{"regionId", 10000002}, {"typeIds", {34, 35, 36, 37, 38}}, {"force", true}}));
        ASSERT_TRUE(fetches.back()->sent());
    }
    for (int i = 0; i < m.imports; ++i) {
        imports.push_back(program.send("import_inventory", {{"text", "Tritanium\t" + std::to_string(i + 1)}, {"mode", "add"}}));
        ASSERT_TRUE(imports.back()->sent());
    }
    std::unique_ptr<testkit::serve_program::SentRequest> blueprints;
    if (m.blueprint_lines > 0) {
        const std::string paste = testkit::blueprint_paste(std::string(ORVELLE_FIXTURE_DATAS) + "/sde.sqlite", m.blueprint_lines);
        ASSERT_FALSE(paste.empty());
        blueprints = program.send("import_inventory", {{"text", paste}, {"mode", "add"}});
        ASSERT_TRUE(blueprints->sent());
    }
    std::unique_ptr<testkit::serve_program::SentRequest> restore;
    if (m.sync_megabytes > 0) {
        restore = program.send("sync_apply", {{"localJson", "{}"}, {"payloadJson", testkit::large_sync_document(m.sync_megabytes)}});
        ASSERT_TRUE(restore->sent());
    }
    // Leaves while the market is in use: a request has reached it (the rest queue behind the limiter or hang).
    if (m.price_fetches > 0) {
        const auto until = Clock::now() + 60s;
        while ((m.market == Moment::Quick ? quick.requests() < 3 : silent.accepted() < 1) && Clock::now() < until)
            std::this_thread::sleep_for(5ms);
    }

    if (m.after > 0s) std::this_thread::sleep_until(started + m.after);
    std::optional<std::future<Answer>> quit;
    if (m.ask == Ask::QuitCommand) quit = program.call("quit_app");
    else program.signal(signal_of(m.ask));
    const auto status = program.wait_exit(kLeavesWithin);
    ASSERT_TRUE(status.has_value()) << "still running " << kLeavesWithin.count() << " s after it was asked to leave\n"
                                    << program.log();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << program.log();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << program.log();
    if (quit) {
        auto answer = quit->get();
        EXPECT_EQ(answer.status, 200) << answer.body;
    }

    // Every request has its answer: a result, or the reason it was not carried out.
    const std::string leaving = Json(std::string(util::kLeavingText)).dump();
    std::int64_t imported = 0;  // the quantities the imports answered with their result added
    for (auto* group : {&fetches, &imports}) {
        for (std::size_t i = 0; i < group->size(); ++i) {
            const Answer answer = (*group)[i]->answer(std::chrono::seconds(30));
            ASSERT_NE(answer.status, -1) << "a request was closed without an answer: " << answer.failure << " ("
                                         << (group == &imports ? "import " : "price fetch ") << i << ")";
            if (answer.status == 200) {
                if (group == &imports) imported += static_cast<std::int64_t>(i) + 1;
                continue;
            }
            // One answer for every request the leaving program did not carry out: the same text, the same status.
            EXPECT_EQ(answer.body, leaving) << answer.status;
            EXPECT_EQ(answer.status, 503) << answer.body;
        }
    }

    // Nothing half written: the import each answered result stands for is kept, and only those.
    const auto databases = program.state_databases();
    ASSERT_FALSE(databases.empty());
    for (const auto& db : databases) {
        SCOPED_TRACE(db.filename().string());
        EXPECT_EQ(testkit::integrity_check(db), "ok");
    }
    std::int64_t stored = 0;
    for (const auto& db : databases) stored += stored_quantity(db, 34);
    EXPECT_EQ(stored, imported);
    if (restore) {
        const Answer answer = restore->answer(std::chrono::seconds(30));
        ASSERT_NE(answer.status, -1) << "the restore was closed without an answer: " << answer.failure;
        EXPECT_NE(answer.status, 200) << "a document without servers restored nothing";
    }
    if (blueprints) {
        const Answer answer = blueprints->answer(std::chrono::seconds(30));
        ASSERT_NE(answer.status, -1) << "the blueprint import was closed without an answer: " << answer.failure;
        if (answer.status != 200) {
            EXPECT_EQ(answer.body, leaving);
            EXPECT_EQ(answer.status, 503);
        }
        std::int64_t rows = 0;
        for (const auto& db : databases) rows += stored_blueprint_rows(db);
        EXPECT_EQ(rows > 0, answer.status == 200) << rows << " blueprint rows stored, answered " << answer.status;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, LeavingTest,
    ::testing::Values(Moment{"RightAfterTheStartWhileTheEngineFilesAreCompressed", Moment::Quick, 0, 0, Ask::QuitCommand},
                      Moment{"WithPriceFetchesQueuedOnTheRateLimiterAndImportsInFlight", Moment::Quick, 25, 25, Ask::QuitCommand},
                      Moment{"WithASilentMarket", Moment::Silent, 20, 0, Ask::QuitCommand},
                      Moment{"BySignalWithASilentMarketAndImportsInFlight", Moment::Silent, 20, 10, Ask::Sigterm},
                      Moment{"ByHangUpWithASilentMarketAndImportsInFlight", Moment::Silent, 20, 10, Ask::Sighup},
                      Moment{"ByHangUpWithABlueprintImportOfTwoThousandLinesInFlight", Moment::Quick, 0, 0, Ask::Sighup, 0s, 2000},
                      Moment{"BySigintWithABlueprintImportOfTwoThousandLinesInFlight", Moment::Quick, 0, 0, Ask::Sigint, 0s, 2000},
                      Moment{"BySigtermFifteenSecondsAfterTheStart", Moment::Silent, 5, 5, Ask::Sigterm, 15s},
                      Moment{"BySigintFifteenSecondsAfterTheStart", Moment::Silent, 5, 5, Ask::Sigint, 15s},
                      Moment{"ByHangUpFifteenSecondsAfterTheStart", Moment::Silent, 5, 5, Ask::Sighup, 15s},
                      Moment{"BySigtermWhileASevenMegabyteSyncedDocumentIsRead", Moment::Quick, 0, 0, Ask::Sigterm, 0s, 0, 7},
                      Moment{"BySigtermAMinuteAfterTheStart", Moment::Silent, 5, 5, Ask::Sigterm, 60s},
                      Moment{"BySigintAMinuteAfterTheStart", Moment::Silent, 5, 5, Ask::Sigint, 60s}),
    [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Whether the program's main has begun: its first step hands the leave signals to a handler of its own and
// blocks them in the main thread. The mask alone does not tell: the spawning copy of this process before its
// exec, and a thread started before main, block every signal for a moment.
bool blocks_leave_signals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const auto leave = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1)) | (1ULL << (SIGHUP - 1));
    bool blocked = false, caught = false;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:")) blocked = (std::stoull(line.substr(7), nullptr, 16) & leave) == leave;
        if (line.starts_with("SigCgt:")) caught = (std::stoull(line.substr(7), nullptr, 16) & leave) == leave;
    }
    return blocked && caught;
}

struct EarlySignal {
    std::chrono::milliseconds after;  // after main's first step
    Ask ask;
};

void PrintTo(const EarlySignal& e, std::ostream* out) { *out << e.after.count() << " ms"; }

// Each moment of the first second is a case of its own, with its own time-out: a loaded machine that is slow
// to start one program does not run the whole sweep out of time.
std::vector<EarlySignal> first_second() {
    std::vector<EarlySignal> moments;
    const Ask asks[] = {Ask::Sigterm, Ask::Sigint, Ask::Sighup};
    for (int step = 0; step <= 20; ++step) moments.push_back({std::chrono::milliseconds(50 * step), asks[step % 3]});
    return moments;
}

using EarlyLeavingTest = InstalledProgram<EarlySignal>;

}  // namespace

// Ctrl+C, SIGTERM or SIGHUP at any moment of the first second, from main's first step on, in 50 ms steps: the
// start is cut short or the serving ends, but the process is gone with code 0 every time, never left serving
// or refusing, and what it wrote of its state is whole.
TEST_P(EarlyLeavingTest, ASignalInTheFirstSecondEndsIt) {
    const EarlySignal& e = GetParam();
    QuickMarket quick;
    Program program(*install, quick.base_url());
    ASSERT_TRUE(program.spawn());
    const auto until = Clock::now() + 60s;
    bool began = false;
    while (!(began = blocks_leave_signals(program.pid())) && Clock::now() < until) std::this_thread::sleep_for(200us);
    ASSERT_TRUE(began) << "main never began\n" << program.log();
    std::this_thread::sleep_for(e.after);
    program.signal(signal_of(e.ask));
    const auto status = program.wait_exit(kLeavesWithin);
    ASSERT_TRUE(status.has_value()) << "still running " << kLeavesWithin.count() << " s after the signal\n" << program.log();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << program.log();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << program.log();
    for (const auto& db : program.state_databases()) {
        SCOPED_TRACE(db.filename().string());
        EXPECT_EQ(testkit::integrity_check(db), "ok");
    }
}

std::string early_signal_name(const ::testing::TestParamInfo<EarlySignal>& info) {
    const std::string ask = info.param.ask == Ask::Sigterm ? "Sigterm" : info.param.ask == Ask::Sigint ? "Sigint" : "Sighup";
    return ask + "After" + std::to_string(info.param.after.count()) + "ms";
}

INSTANTIATE_TEST_SUITE_P(FirstSecond, EarlyLeavingTest, ::testing::ValuesIn(first_second()), early_signal_name);
