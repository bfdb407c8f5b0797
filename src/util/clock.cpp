/*
 * Supplies the system's wall clock behind the Clock interface as one shared object.
 */
#include "util/clock.hpp"

#include <chrono>

namespace orvelle::util {
namespace {

class SystemClock : public Clock {
public:
    std::int64_t now_unix() const override {
        // The cast drops the fraction, leaving whole seconds.
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace orvelle::util
