#pragma once
// The command calls every dispatcher fixture makes, with the expectations that go with them. A mixin over the
// fixture's own dispatcher, so the fixture keeps the order its members are built and torn down in.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/dispatcher.hpp"

namespace orvelle::testkit {

template <class Fixture>
struct CommandCalls {
    Result<Json> call(std::string_view name, Json args = Json::object()) {
        return static_cast<Fixture&>(*this).dispatcher->call(name, std::move(args));
    }
    Json ok(std::string_view name, Json args = Json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
        return answer ? *answer : Json();
    }
    std::string fails(std::string_view name, Json args = Json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer.has_value()) << name << " answered " << (answer ? answer->dump() : "");
        return answer ? std::string() : answer.error();
    }
};

}  // namespace orvelle::testkit
