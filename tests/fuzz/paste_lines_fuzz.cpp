// libFuzzer target: any bytes as a paste. The parser must neither crash nor leave its own rules: every
// kept line has a trimmed, non-empty name, its figures within the bound, item lines never carry blueprint
// fields, and every line left out says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "market/paste_parser.hpp"
#include "util/quantity_bound.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& line : orvelle::market::parse_paste_lines(text)) {
        if (line.name.empty() || orvelle::util::trim_unicode(line.name) != line.name) std::abort();
        if (!line.is_blueprint && (line.me || line.te || line.max_runs || line.volume < 0)) std::abort();
        if (line.is_blueprint && line.volume != 0) std::abort();
        if (line.quantity > orvelle::util::kMaxQuantity || line.runs > orvelle::util::kMaxQuantity) std::abort();
    }
    for (const auto& source : orvelle::market::read_paste_lines(text))
        if (source.line.has_value() == !source.reason.empty()) std::abort();
    for (auto cell : {text.substr(0, 64), text.substr(size / 2)}) {
        (void)orvelle::market::parse_loose_number(cell);
        (void)orvelle::market::parse_signed_number(cell);
        (void)orvelle::market::parse_percent_cell(cell);
        (void)orvelle::market::parse_runs_cell(cell);
        (void)orvelle::market::is_number_token(cell);
        (void)orvelle::market::is_blueprint_word(cell);
        if (auto count = orvelle::market::read_count_cell(cell); count && (*count < 1 || *count > orvelle::util::kMaxQuantity))
            std::abort();
    }
    return 0;
}
