#include "core/dispatcher.hpp"

#include <future>
#include <optional>

#include "util/json_depth.hpp"
#include "util/json_repeated_key.hpp"
#include "util/stop_signal.hpp"
#include "util/worker_pool.hpp"

namespace orvelle::core {
namespace {

bool is_registered(const SharedStates& states, State state) {
    switch (state) {
        case State::App: return states.app != nullptr;
        case State::Sde: return states.sde != nullptr;
        case State::Maps: return states.maps != nullptr;
        case State::Prefs: return states.prefs != nullptr;
        case State::Fitting: return states.fitting != nullptr;
        case State::Multibox: return states.multibox != nullptr;
    }
    return false;
}

thread_local std::string t_shown_server;

// The page's server for the handler's run; a worker thread serves many commands, so it is cleared after.
class ShownServerScope {
public:
    explicit ShownServerScope(const std::string& shown) : saved_(std::move(t_shown_server)) { t_shown_server = shown; }
    ~ShownServerScope() { t_shown_server = std::move(saved_); }
    ShownServerScope(const ShownServerScope&) = delete;
    ShownServerScope& operator=(const ShownServerScope&) = delete;

private:
    std::string saved_;
};

}  // namespace

std::string_view shown_server() { return t_shown_server; }

std::string_view state_argument_name(State state) {
    switch (state) {
        case State::App: return "state";
        case State::Sde: return "sde";
        case State::Maps: return "maps";
        case State::Prefs: return "prefs";
        case State::Fitting: return "db";
        case State::Multibox: return "state";
    }
    return "state";
}

Json cancelled_answer(std::string message) { return Json{{"cancelled", true}, {"message", std::move(message)}}; }

std::string unknown_command_error(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Dispatcher::Dispatcher(SharedStates& states, ShellHooks& shell, util::WorkerPool& pool, std::span<const CommandSpec> table,
                       util::StopSignal* stop)
    : states_(states), shell_(shell), pool_(pool), stop_(stop ? *stop : util::program_stop()) {
    by_name_.reserve(table.size());
    for (const auto& entry : table) by_name_.emplace(entry.name, &entry);
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

Result<Json> Dispatcher::read_args(std::string_view name, std::string_view body) const {
    if (body.empty()) return Json::object();
    // A deep text is refused unread: a body of brackets would otherwise become millions of nested values.
    if (auto deep = util::find_deep_nesting(body, kMaxArgsDepth)) {
        if (!deep->member) return Err("请求参数必须是 JSON 对象");
        if (!find(name)) return Err(unknown_command_error(name));
        return Err(too_deep_error(name, deep->member));
    }
    // One reading builds the arguments and finds a repeated key; a quit that comes meanwhile ends it.
    auto read = util::parse_noting_repeated_key(body);
    if (read.stopped) return Err(std::string(util::stop_text(util::current_stop())));
    if (!read.valid) return Err("请求参数不是有效的 JSON");
    if (!read.value.is_object()) return Err("请求参数必须是 JSON 对象");
    if (read.repeated && find(name)) return Err(repeated_key_error(name, *read.repeated));
    return std::move(read.value);
}

Result<Json> Dispatcher::run(const CommandSpec& entry, Json values, const std::string& shown_server) {
    for (State state : entry.states) {
        if (!is_registered(states_, state))
            return Err("state not managed for field `" + std::string(state_argument_name(state)) + "` on command `" +
                       std::string(entry.name) + "`. You must register the state before using this command");
    }
    // A page that still shows the server another page switched away from: its command would act elsewhere.
    if (!shown_server.empty() && states_.server_refusal) {
        if (auto refusal = states_.server_refusal(entry, shown_server)) return Err(std::move(*refusal));
    }
    ShownServerScope shown_scope(shown_server);
    // Handlers copy and write their arguments, and nlohmann does both recursively.
    if (auto deep = util::find_deep_nesting(values, kMaxArgsDepth)) return Err(too_deep_error(entry.name, deep->member));
    Args args(entry.name, std::move(values));
    for (const auto& arg : entry.args) {
        TRY(args.check(arg.key, arg.kind, arg.optional, arg.count, arg.count_field));
    }
    if (!entry.handler) return Err("该功能尚未提供：" + std::string(entry.name));
    CommandContext context{states_, args, shell_, jobs_};
    // Any asynchronous command may run as a named job of the page (see core/jobs.hpp).
    if (entry.kind == CommandKind::Async) {
        auto id = TRY(args.opt_text("jobId"));
        if (id) {
            if (id->empty() || id->size() > kMaxJobIdBytes) return Err("任务编号无效：应为 1 至 64 字节的文本");
            auto job = jobs_.start(*id, shell_.emit);
            JobScope scope(jobs_, job);
            auto result = entry.handler(context);
            // The page asked for the stop: a run it cancelled answers as cancelled, not as a failed command.
            if (!result && job->cancelled()) return cancelled_answer(result.error());
            return result;
        }
    }
    return entry.handler(context);
}

Result<Json> Dispatcher::run_unless_leaving(const CommandSpec& entry, Json args, const std::string& shown_server,
                                            util::StopSignal* request_stop) {
    if (stop_.requested()) return Err(std::string(util::kLeavingText));
    // Its page went away while it queued: nobody waits for it any more.
    if (request_stop && request_stop->requested()) return Err(std::string(util::stop_text(*request_stop)));
    std::optional<util::CurrentStopScope> scope;
    if (request_stop) scope.emplace(*request_stop);
    auto result = run(entry, std::move(args), shown_server);
    if (!result && stop_.requested()) return Err(std::string(util::kLeavingText));
    if (!result && request_stop && request_stop->requested()) return Err(std::string(util::stop_text(*request_stop)));
    return result;
}

bool Dispatcher::invoke(std::string_view name, Json args, Reply reply, std::string shown_server,
                        std::shared_ptr<util::StopSignal> request_stop) {
    const CommandSpec* entry = find(name);
    if (!entry) return false;
    if (entry->kind == CommandKind::Sync) {
        reply(run_unless_leaving(*entry, std::move(args), shown_server, request_stop.get()));
        return true;
    }
    // Queued behind running commands when the program starts to leave: answered then, not run.
    pool_.post([this, entry, args = std::move(args), reply = std::move(reply), shown = std::move(shown_server),
                request_stop = std::move(request_stop)]() mutable {
        reply(run_unless_leaving(*entry, std::move(args), shown, request_stop.get()));
    });
    return true;
}

Result<Json> Dispatcher::call(std::string_view name, Json args) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto answer = promise->get_future();
    if (!invoke(name, std::move(args), [promise](Result<Json> r) { promise->set_value(std::move(r)); }))
        return Err(unknown_command_error(name));
    return answer.get();
}

}  // namespace orvelle::core
