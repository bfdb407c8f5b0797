// libFuzzer target over the killmail readers of untrusted pages: the Serenity killboard's list reader
// and the three detail readers. Each input goes to all of them, which must answer or refuse, never
// crash or throw.
//   build-fuzz/tests/fuzz/killmail_replies_fuzz -max_total_time=60 fuzz-corpus-km/ tests/fixtures/home
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "home/killmail_replies.hpp"
#include "home/serenity_feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvelle;
    std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)home::read_serenity_kills(body);
    (void)home::read_zkb_detail_reply(body);
    (void)home::read_esi_kill_detail(body);
    (void)home::read_zandrel_kill_detail(body);
    return 0;
}
