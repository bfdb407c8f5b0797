#pragma once
#include <future>
#include <tuple>
#include <utility>
#include <vector>

#include "util/stop_signal.hpp"

namespace orvelle::util {

// A call made on a thread of its own answers to the same stop as the thread that made it.
template <class Call>
auto under_current_stop(Call&& call) {
    return [&stop = current_stop(), call = std::forward<Call>(call)]() mutable {
        CurrentStopScope scope(stop);
        return call();
    };
}

// Runs a few blocking calls at the same time, each on a thread of its own, and returns their results
// in argument order once all have returned. Meant for a handful of requests inside one command: the
// threads are never taken from the worker pool, because a pool job that waits on other pool jobs can
// starve when every worker does the same. An exception of a call comes out here, after all have ended.
template <class... Calls>
auto run_concurrently(Calls&&... calls) {
    auto futures = std::make_tuple(std::async(std::launch::async, under_current_stop(std::forward<Calls>(calls)))...);
    // Wait for all before taking any result, so a throwing call never leaves another one running.
    std::apply([](auto&... f) { (f.wait(), ...); }, futures);
    return std::apply([](auto&... f) { return std::make_tuple(f.get()...); }, futures);
}

// The same for a list of like calls (a lookup per row): the results in the list's order.
template <class Call>
auto run_all_concurrently(std::vector<Call> calls) {
    using Out = decltype(std::declval<Call&>()());
    std::vector<std::future<Out>> futures;
    futures.reserve(calls.size());
    for (auto& call : calls) futures.push_back(std::async(std::launch::async, under_current_stop(std::move(call))));
    for (auto& f : futures) f.wait();
    std::vector<Out> results;
    results.reserve(futures.size());
    for (auto& f : futures) results.push_back(f.get());
    return results;
}

}  // namespace orvelle::util
