#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "util/http_client.hpp"

namespace orvelle::home {

// How one outside source of the dashboard answered this call: a source that answered with nothing is
// told apart from one that could not be reached or answered with an error.
enum class SourceState {
    Answered,       // a 2xx reply in the source's own format (possibly with nothing in it)
    Unreachable,    // the connection could not be made (refused, address not found)
    TimedOut,       // connected but no answer in time
    Dropped,        // the connection was cut before an answer came
    Failed,         // any other transport failure
    HumanCheck,     // the killboard asked for its human check (401/403, or a web page for JSON)
    HttpError,      // a status outside 200–299
    Unreadable,     // a 2xx reply that is not the source's format
    NotConfigured,  // no address set: nothing was sent
};

struct SourceOutcome {
    SourceState state = SourceState::Answered;
    long status = 0;  // the HTTP status of HttpError and HumanCheck
    bool answered() const { return state == SourceState::Answered; }
};

SourceOutcome transport_outcome(const util::http::Failure& failure);
// The reply's status as an outcome: Answered for 2xx (its body still to be read), HttpError otherwise.
SourceOutcome status_outcome(long status);

// Why, in a few Chinese words, to follow the source's name: "无法连接（连接被拒绝）", "返回 HTTP 503".
std::string outcome_reason(const SourceOutcome& outcome);

// A 2xx body that is a web page where JSON was asked for: the killboard's human check answers so.
bool looks_like_web_page(std::string_view body);

}  // namespace orvelle::home
