/*
 * Turns the text of a quicklook reply into an OrderBook by searching for literal tags, without
 * building an XML tree. read_quicklook needs a numeric item id, looks up the type name, then has
 * read_section append sell orders and after them buy orders to one vector. read_section cuts its
 * section into a slice per order and reads the fields through xml_tag_text_unescaped. An order
 * without a readable id is skipped, and other missing fields become 0 or empty text, so one bad
 * entry does not lose the book.
 */
#include "market/quicklook.hpp"

#include <array>

#include "util/number_text.hpp"
#include "util/text.hpp"

namespace orvelle::market {
namespace {

constexpr std::string_view kOrderOpen = "<order id=\"";

// "%Y-%m-%d %H:%M:%S" without a zone, as seconds on a uniform scale: only differences are used, so
// the local zone and its clock changes never move an order across the NPC line.
std::optional<std::int64_t> parse_report_time(std::string_view text) {
    std::size_t pos = 0;
    // Stops after max_digits, so in "2024-003-01" the month takes "00" and literal('-') then fails
    // on the 3. The 9-digit limit on the year keeps the final seconds far inside 64 bits.
    auto number = [&](std::size_t min_digits, std::size_t max_digits) -> std::optional<std::int64_t> {
        std::size_t start = pos;
        std::int64_t value = 0;
        while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9')
            value = value * 10 + (text[pos++] - '0');
        if (pos - start < min_digits) return std::nullopt;
        return value;
    };
    auto literal = [&](char c) {
        if (pos >= text.size() || text[pos] != c) return false;
        ++pos;
        return true;
    };
    auto year = number(1, 9);
    if (!year || !literal('-')) return std::nullopt;
    auto month = number(1, 2);
    if (!month || !literal('-')) return std::nullopt;
    auto day = number(1, 2);
    if (!day || !literal(' ')) return std::nullopt;
    auto hour = number(1, 2);
    if (!hour || !literal(':')) return std::nullopt;
    auto minute = number(1, 2);
    if (!minute || !literal(':')) return std::nullopt;
    auto second = number(1, 2);
    if (!second || pos != text.size()) return std::nullopt;

    static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    // The month is tested before it indexes kDays. The table allows 29 days in February and the
    // last test takes the 29th back in common years: 2023-02-29 is refused, 2024-02-29 passes.
    if (*month < 1 || *month > 12 || *day < 1 || *day > kDays[*month - 1] || (*month == 2 && *day == 29 && !leap))
        return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

    // Days from the civil date (proleptic Gregorian).
    std::int64_t y = *year - (*month <= 2 ? 1 : 0);
    std::int64_t era = y / 400;
    std::int64_t yoe = y - era * 400;
    // Months count from March (March 0, February 11), so a leap day ends its shifted year and
    // needs no case of its own. For 2024-03-01: era 5, yoe 24, mp 0, doy 0, doe 24 * 365 + 6 =
    // 8766, and days = 730485 + 8766 - 719468 = 19783, counted from 1970-01-01.
    std::int64_t mp = (*month + 9) % 12;
    std::int64_t doy = (153 * mp + 2) / 5 + *day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

// False when either time cannot be read. The limit itself counts: reported 2024-01-01 00:00:00 and
// expiring 2024-05-01 00:00:00 is 31 + 29 + 31 + 30 = 121 days and gives true; one second less
// gives false.
bool looks_like_npc_order(const std::string& expires, const std::string& reported_at) {
    auto end = parse_report_time(util::trim_unicode(expires));
    auto start = parse_report_time(util::trim_unicode(reported_at));
    return end && start && *end - *start >= NPC_ORDER_MIN_SECS;
}

void read_section(std::string_view body, std::string_view section, bool is_buy, std::vector<MarketOrder>& out) {
    const std::string open = "<" + std::string(section) + ">";
    const std::string close = "</" + std::string(section) + ">";
    auto begin = body.find(open);
    if (begin == std::string_view::npos) return;
    begin += open.size();
    auto end = body.find(close, begin);
    if (end == std::string_view::npos) return;
    auto text = body.substr(begin, end - begin);

    auto start = text.find(kOrderOpen);
    while (start != std::string_view::npos) {
        auto from = start + kOrderOpen.size();
        auto next = text.find(kOrderOpen, from);
        // The slice ends where the next order begins, so a field missing here cannot be filled
        // from the order after it.
        auto part = text.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
        // Must move on before the checks below, or their continue would look at the same order for
        // ever.
        start = next;

        auto quote = part.find('"');
        if (quote == std::string_view::npos) continue;
        auto id = util::parse_i64(util::trim_unicode(part.substr(0, quote)));
        if (!id) continue;
        auto fields = part.substr(quote);
        // A missing tag gives empty text or 0, and a number that does not parse also gives 0, so a
        // 0 can mean unknown.
        auto text_of = [&](std::string_view tag) { return xml_tag_text_unescaped(fields, tag).value_or(""); };
        auto int_of = [&](std::string_view tag) {
            auto value = xml_tag_text_unescaped(fields, tag);
            return value ? util::parse_i64(*value).value_or(0) : 0;
        };
        auto float_of = [&](std::string_view tag) {
            auto value = xml_tag_text_unescaped(fields, tag);
            return value ? util::parse_f64(*value).value_or(0.0) : 0.0;
        };
        MarketOrder order{
            .order_id = *id,
            .is_buy = is_buy,
            .station_id = int_of("station"),
            .station_name = text_of("station_name"),
            .region_id = int_of("region"),
            .security = float_of("security"),
            .price = float_of("price"),
            .volume_remain = int_of("vol_remain"),
            .min_volume = int_of("min_volume"),
            .expires = text_of("expries"),  // the service's own spelling
            .reported_at = text_of("reported_time"),
        };
        order.is_npc = looks_like_npc_order(order.expires, order.reported_at);
        out.push_back(std::move(order));
    }
}

}  // namespace

std::optional<std::string> xml_tag_text_unescaped(std::string_view haystack, std::string_view tag) {
    // The ">" belongs to the search text, so looking for "station" does not stop at
    // "<station_name>".
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    auto begin = haystack.find(open);
    if (begin == std::string_view::npos) return std::nullopt;
    begin += open.size();
    auto end = haystack.find(close, begin);
    if (end == std::string_view::npos) return std::nullopt;
    auto text = util::trim_unicode(haystack.substr(begin, end - begin));

    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            bool replaced = false;
            for (auto [entity, c] : kEntities) {
                // Decoded output is not looked at again: "&amp;lt;" becomes "&lt;", not "<". Other
                // references, such as "&#39;", and a lone "&" are copied unchanged.
                if (text.substr(i).starts_with(entity)) {
                    out += c;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        out += text[i++];
    }
    return out;
}

std::optional<OrderBook> read_quicklook(std::string_view body) {
    auto item = xml_tag_text_unescaped(body, "item");
    auto type_id = item ? util::parse_i64(*item) : std::nullopt;
    if (!type_id) return std::nullopt;
    OrderBook book{.type_id = *type_id};
    // The service names the type in <itemname>; without one, a <quicklook> element after the item may carry it.
    book.type_name = xml_tag_text_unescaped(body, "itemname").value_or("");
    // A blank <itemname> is trimmed to empty and falls back like a missing one. Searching from
    // </item> on avoids a <quicklook> element that opens before the item.
    if (auto end = body.find("</item>"); book.type_name.empty() && end != std::string_view::npos)
        book.type_name = xml_tag_text_unescaped(body.substr(end), "quicklook").value_or("");
    read_section(body, "sell_orders", false, book.orders);
    read_section(body, "buy_orders", true, book.orders);
    return book;
}

}  // namespace orvelle::market
