// libFuzzer target over the readers of the dashboard's outside replies: every input goes to each of
// them, which must answer or refuse, never crash or throw. Seed it with tests/fixtures/home:
//   ./home_replies_fuzz -max_len=65536 corpus/ ../tests/fixtures/home
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "home/home_lookups.hpp"
#include "home/home_replies.hpp"
#include "state/universe_names.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvelle;
    std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)home::read_zkb_feed(body);
    (void)home::read_zandrel_kills(body);
    (void)home::read_zandrel_overview(body);
    (void)home::read_system_kills(body);
    (void)state::read_universe_names(body);
    (void)home::parse_rfc3339_unix(body);
    (void)home::parse_beijing_time(body);
    return 0;
}
