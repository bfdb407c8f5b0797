#pragma once
#include <future>
#include <tuple>
#include <utility>

namespace orvelle::util {

// Runs a few blocking calls at the same time, each on a thread of its own, and returns their results
// in argument order once all have returned. Meant for a handful of requests inside one command: the
// threads are never taken from the worker pool, because a pool job that waits on other pool jobs can
// starve when every worker does the same. An exception of a call comes out here, after all have ended.
template <class... Calls>
auto run_concurrently(Calls&&... calls) {
    auto futures = std::make_tuple(std::async(std::launch::async, std::forward<Calls>(calls))...);
    // Wait for all before taking any result, so a throwing call never leaves another one running.
    std::apply([](auto&... f) { (f.wait(), ...); }, futures);
    return std::apply([](auto&... f) { return std::make_tuple(f.get()...); }, futures);
}

}  // namespace orvelle::util
