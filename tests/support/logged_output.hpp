#pragma once
// What a piece of start-up code printed, both streams, so a test can hold it to the exact lines.
#include <gtest/gtest.h>

#include <string>

namespace orvelle::testkit {

struct Logged {
    std::string out, err;
};

template <class F>
Logged capture(F&& run) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run();
    Logged logged;
    logged.out = testing::internal::GetCapturedStdout();
    logged.err = testing::internal::GetCapturedStderr();
    return logged;
}

}  // namespace orvelle::testkit
