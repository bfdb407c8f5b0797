// libFuzzer target: any bytes as a quicklook reply. The reader must not crash, and every order it keeps
// comes from an order element of one of the two sections.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "market/quicklook.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto book = orvelle::market::read_quicklook(body);
    if (book && book->orders.size() > size / 11) std::abort();  // each order needs its eleven-character opening
    (void)orvelle::market::xml_tag_text_unescaped(body, "price");
    return 0;
}
