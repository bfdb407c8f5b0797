#pragma once
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/args.hpp"
#include "core/jobs.hpp"
#include "core/shared_states.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::util {
class WorkerPool;
class StopSignal;
}  // namespace orvelle::util

namespace orvelle::core {

enum class CommandKind { Sync, Async };

// Asynchronous commands mostly wait on outside services: the pool that runs them grows to this many
// threads, so one hanging service cannot keep a command that needs no network waiting.
inline constexpr std::size_t kMaxCommandThreads = 64;
// Threads a burst of work grew leave after idling this long, so a flood's threads are gone soon after it.
inline constexpr std::chrono::milliseconds kIdleThreadExit{5000};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    bool optional = false;
    Count count = Count::None;        // a count the player entered, bounded before the handler runs
    std::string_view count_field = {};  // where the count stands in each object of a Value argument
};

struct CommandContext;
using Handler = Result<Json> (*)(CommandContext&);

// Whether a command deletes, empties or overwrites stored records with nothing kept to undo it. The page
// asks before every call of such a command (its tests read this mark off the table).
enum class Effect { Keeps, Destroys };

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    std::vector<State> states;  // in the order they are read
    std::vector<ArgSpec> args;  // in the order they are read
    Handler handler = nullptr;  // null while the command is not available yet
    Effect effect = Effect::Keeps;
};

// What a running handler sees: its states (checked to be registered), its arguments (checked), the shell.
struct CommandContext {
    const SharedStates& states;
    const Args& args;
    ShellHooks& shell;
    JobRegistry& jobs;  // the page's named runs, for cancel_job

    state::AppState& app() const { return *states.app; }
    staticdata::SdeDb& sde() const { return *states.sde; }
    staticdata::MapDbs& maps() const { return *states.maps; }
    app::WindowPrefsStore& prefs() const { return *states.prefs; }
    fitting::FittingDb& fitting() const { return *states.fitting; }
    multibox::MultiboxState& multibox() const { return *states.multibox; }
};

// The answer of a named run (`jobId`) that the page cancelled and that then stopped without its result:
// {"cancelled": true, "message": why it stopped}. The page expects it; it is no error of the command.
Json cancelled_answer(std::string message);

// The server the page showed when it sent the command that runs on this thread (empty: it named none).
// Set for the handler's run; the current server's database is opened only when it is this one.
std::string_view shown_server();

// The argument name a state goes by in a command ("state", "sde", …), used in error texts.
std::string_view state_argument_name(State state);

class Dispatcher {
public:
    using Reply = std::function<void(Result<Json>)>;

    // `stop`: none means the program's own signal. Once it is raised no command starts (each is answered
    // kLeavingText), and a command that fails while it is up is answered so too: what it was cut short in
    // (a wait on the network, a write not begun) was not carried out.
    Dispatcher(SharedStates& states, ShellHooks& shell, util::WorkerPool& pool,
               std::span<const CommandSpec> table, util::StopSignal* stop = nullptr);

    // Matches the name exactly. Unknown: returns false and does not answer. Sync commands run here,
    // on the calling thread; async ones are moved to the worker pool. `reply` is called exactly once.
    // `shown_server` is the server the page shows (its X-Orvelle-Server header), empty when not sent.
    // `request_stop`, made under the program's signal, is raised when the page that asked goes away: the
    // command is not started then, and its waits (the rate limiter, outside services) end; it is the
    // current stop (util::current_stop) of the thread that runs it.
    bool invoke(std::string_view name, Json args, Reply reply, std::string shown_server = {},
                std::shared_ptr<util::StopSignal> request_stop = nullptr);

    // The same, blocking until the answer; unknown names answer the shell's "not found" text.
    Result<Json> call(std::string_view name, Json args);

    const CommandSpec* find(std::string_view name) const;

    // A request body as the arguments of command `name`: the same refusals on every way in. The empty body
    // is no arguments; nesting is bounded before a value is built; an object may not hold a key twice.
    Result<Json> read_args(std::string_view name, std::string_view body) const;

private:
    Result<Json> run(const CommandSpec& entry, Json args, const std::string& shown_server);
    Result<Json> run_unless_leaving(const CommandSpec& entry, Json args, const std::string& shown_server,
                                    util::StopSignal* request_stop);

    SharedStates& states_;
    ShellHooks& shell_;
    JobRegistry jobs_;
    util::WorkerPool& pool_;
    util::StopSignal& stop_;
    std::unordered_map<std::string_view, const CommandSpec*> by_name_;
};

std::string unknown_command_error(std::string_view name);

}  // namespace orvelle::core
