// The binary fitting document and its link: never read on its own, but turned into text and read as text,
// then checked id by id against what the written names resolve to.
#include <cstring>

#include "zav.hpp"

namespace zav_format::zav {
namespace {

using zav_data::Error;

// A character's position is its 6-bit value; encoding indexes this string and decoding searches
// it, so its order is part of the link format.
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

[[noreturn]] void bad(const std::string& message) { throw Error("binary: " + message); }

// ---- writing ----

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
    // Seven bits go out at a time, lowest first, with the top bit set while more follow. 300
    // becomes AC 02: the cast keeps the low byte AC, and 300 >> 7 leaves 2. Zero still takes one
    // byte.
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// The low three bits hold the wire type and the rest the field number: field 5 with wire type 2
// gives 5 * 8 + 2 = 42.
void put_key(std::vector<std::uint8_t>& out, std::uint32_t field, std::uint32_t wire) { put_varint(out, field * 8u + wire); }

void put_bytes(std::vector<std::uint8_t>& out, std::uint32_t field, const std::vector<std::uint8_t>& bytes) {
    put_key(out, field, 2);
    put_varint(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_text(std::vector<std::uint8_t>& out, std::uint32_t field, const std::string& text) {
    put_bytes(out, field, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void put_uint(std::vector<std::uint8_t>& out, std::uint32_t field, std::uint64_t v) {
    put_key(out, field, 0);
    put_varint(out, v);
}

std::vector<std::uint8_t> encode_entry(const Item& item) {
    std::vector<std::uint8_t> out;
    // An unset optional writes nothing and so reads back as unset, while a present zero is
    // written. An empty fit name is left out too, and therefore comes back as unset.
    if (item.type) put_uint(out, 1, static_cast<std::uint32_t>(*item.type));
    if (item.count) put_uint(out, 2, *item.count);
    if (item.fit_name && !item.fit_name->empty()) put_text(out, 3, *item.fit_name);
    if (item.charge) put_uint(out, 4, static_cast<std::uint32_t>(*item.charge));
    if (item.charge_count) put_uint(out, 5, *item.charge_count);
    if (item.mutaplasmid) put_uint(out, 6, static_cast<std::uint32_t>(*item.mutaplasmid));
    if (!item.overrides.empty()) {
        // Ids and values go into two parallel fields that decode_entry pairs by position, so both
        // must be filled in the same order.
        std::vector<std::uint8_t> ids, values;
        for (const auto& [id, v] : item.overrides) {
            put_varint(ids, static_cast<std::uint32_t>(id));
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            // Shifting the bits out lowest byte first keeps the format independent of the
            // machine's byte order; Reader::fixed puts them together the same way.
            for (int k = 0; k < 8; ++k) values.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
        }
        put_bytes(out, 7, ids);
        put_bytes(out, 8, values);
    }
    // State and location are stored one higher, because 0 stands for unset on the wire.
    // decode_entry takes the one off again.
    if (item.state) put_uint(out, 9, static_cast<std::uint64_t>(*item.state) + 1);
    if (item.location) put_uint(out, 10, *item.location + 1u);
    return out;
}

// ---- reading ----

struct Reader {
    // A cursor over bytes it does not own: the buffer must outlive this reader and those that
    // bytes() cuts from it.
    const std::uint8_t* p;
    const std::uint8_t* end;

    bool done() const { return p >= end; }
    std::uint64_t varint() {
        std::uint64_t v = 0;
        // Ten groups of seven bits cover 64 bits. The tenth byte is shifted by 63, the last shift
        // valid for this width; an eleventh would need 70, which is undefined.
        for (int i = 0; i < 10; ++i) {
            if (p >= end) bad("truncated or overlong varint");
            std::uint8_t b = *p++;
            if (i < 10) v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) return v;
        }
        bad("truncated or overlong varint");
    }
    Reader bytes() {
        std::uint64_t n = varint();
        // The length is compared with what is left before it is added to the pointer, since a huge
        // one would otherwise form a pointer far outside the buffer.
        if (n > 4294967295ULL || n > static_cast<std::uint64_t>(end - p)) bad("truncated");
        Reader r{p, p + n};
        // The parent moves past the block at once, whether or not the caller reads it; skip
        // depends on that. The returned reader stops at its own end, so a nested message cannot
        // run into its parent's next field.
        p += n;
        return r;
    }
    // n must not exceed 8, the width of the result.
    std::uint64_t fixed(int n) {
        if (end - p < n) bad("truncated");
        std::uint64_t v = 0;
        for (int k = 0; k < n; ++k) v |= static_cast<std::uint64_t>(p[k]) << (8 * k);
        p += n;
        return v;
    }
    // The key, checked for field 0 and for the wire types the format has no use for.
    std::pair<std::uint64_t, std::uint32_t> key() {
        std::uint64_t k = varint();
        std::uint64_t field = k >> 3;
        std::uint32_t wire = static_cast<std::uint32_t>(k & 7);
        if (field == 0) bad("field number 0");
        if (wire == 3 || wire == 4 || wire == 6 || wire == 7) bad("unsupported wire type " + std::to_string(wire));
        return {field, wire};
    }
    void skip(std::uint32_t wire) {
        // Relies on key() letting only wire types 0, 1, 2 and 5 through, so the last branch means
        // 5, a four-byte value. The length checks still apply to skipped fields.
        if (wire == 0) varint();
        else if (wire == 1) fixed(8);
        else if (wire == 2) bytes();
        else fixed(4);
    }
};

std::int32_t id_value(std::uint64_t v) {
    // The largest id accepted is 2147483647. A negative id, which the encoder casts to 32 unsigned
    // bits, lands above that and is refused here.
    if (v >= 2147483648ULL) bad("unknown ID " + std::to_string(v));
    return static_cast<std::int32_t>(v);
}

std::uint32_t count_value(std::uint64_t v) {
    if (v > 4294967295ULL) bad(std::to_string(v) + " does not fit in uint32");
    return static_cast<std::uint32_t>(v);
}

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // The leading bits of the first byte give the sequence length. A stray continuation byte,
        // or one from F8 up, matches no pattern and yields 0.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 82 and ends as
            // 20AC, in hexadecimal.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Refuses values written longer than needed, such as C0 80 for zero, as well as surrogates
        // and anything above 10FFFF.
        if ((n == 2 && cp < 0x80) || (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n;
    }
    return true;
}

std::string text_value(Reader r) {
    std::string s(r.p, r.end);
    if (!valid_utf8(s)) bad("a string is not valid UTF-8");
    return s;
}

[[noreturn]] void not_in_schema(const char* message) { bad(std::string(message) + " has a field that is not in the schema"); }

Item decode_entry(Reader r) {
    Item item;
    std::vector<std::int32_t> ids;
    std::vector<double> values;
    auto push_value = [&](std::uint64_t bits) {
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    };
    // Fields may come in any order. A repeated single field takes its last value, while override
    // ids and values accumulate.
    while (!r.done()) {
        auto [field, wire] = r.key();
        switch (field) {
            case 1: case 2: case 4: case 5: case 6: case 9: case 10: {
                if (wire != 0) not_in_schema("Entry");
                std::uint64_t v = r.varint();
                if (field == 1) item.type = id_value(v);
                else if (field == 2) item.count = count_value(v);
                else if (field == 4) item.charge = id_value(v);
                else if (field == 5) item.charge_count = count_value(v);
                else if (field == 6) item.mutaplasmid = id_value(v);
                else if (field == 9) {
                    if (v > 3) bad("unknown State value " + std::to_string(v));
                    // Zero clears the field, even if an earlier occurrence had set it; 1 to 3
                    // become tokens 0 to 2.
                    if (v == 0) item.state.reset();
                    else item.state = static_cast<Token>(v - 1);
                } else {
                    if (v > 27) bad("unknown Location value " + std::to_string(v));
                    if (v == 0) item.location.reset();
                    else item.location = static_cast<std::uint8_t>(v - 1);
                }
                break;
            }
            case 3:
                if (wire != 2) not_in_schema("Entry");
                item.fit_name = text_value(r.bytes());
                break;
            case 7:
                // Ids are accepted one per key or packed in a block, and the two forms may be
                // mixed; encode_entry writes the packed one.
                if (wire == 0) ids.push_back(id_value(r.varint()));
                else if (wire == 2) {
                    Reader packed = r.bytes();
                    while (!packed.done()) ids.push_back(id_value(packed.varint()));
                } else not_in_schema("Entry");
                break;
            case 8:
                if (wire == 1) push_value(r.fixed(8));
                else if (wire == 2) {
                    Reader packed = r.bytes();
                    // Each value takes eight bytes, so a block of 20 is refused before any of it
                    // is read.
                    if ((packed.end - packed.p) % 8 != 0) bad("truncated");
                    while (!packed.done()) push_value(packed.fixed(8));
                } else not_in_schema("Entry");
                break;
            default: not_in_schema("Entry");
        }
    }
    // Compared only after the loop, because the two lists may arrive in either order and in
    // several pieces.
    if (ids.size() != values.size()) bad("the override fields have different lengths");
    for (std::size_t k = 0; k < ids.size(); ++k) item.overrides.emplace_back(ids[k], values[k]);
    return item;
}

DocFit decode_fit(Reader r) {
    DocFit f;
    // Starting at 0 makes a fit without a version fail the check below. That check waits for the
    // end of the loop because the field may stand anywhere.
    std::uint64_t version = 0;
    while (!r.done()) {
        auto [field, wire] = r.key();
        if (field == 1 || field == 2 || field == 4) {
            if (wire != 0) not_in_schema("Fit");
            std::uint64_t v = r.varint();
            if (field == 1) version = v;
            else if (field == 2) f.hull = id_value(v);
            else f.mode = id_value(v);
        } else if (field == 3 || field == 5) {
            if (wire != 2) not_in_schema("Fit");
            if (field == 3) f.name = text_value(r.bytes());
            else f.items.push_back(decode_entry(r.bytes()));
        } else {
            not_in_schema("Fit");
        }
    }
    if (version != 1) bad("unsupported Fit.version " + std::to_string(version));
    return f;
}

std::string quoted_char(std::string_view text, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::string shown;
    if (c == '\t') shown = "\\t";
    else if (c == '\n') shown = "\\n";
    else if (c == '\r') shown = "\\r";
    else if (c == '\'') shown = "\\'";
    else if (c == '\\') shown = "\\\\";
    else if (c < 0x20 || c == 0x7F) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
        shown = buf;
    } else if (c < 0x80) shown = std::string(1, static_cast<char>(c));
    else {
        // The whole character it begins.
        std::size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // substr stops at the end of the text, so a character cut short is shown as far as it
        // goes.
        shown = std::string(text.substr(i, n));
    }
    return "'" + shown + "'";
}

}  // namespace

std::vector<std::uint8_t> encode_binary(const Document& doc) {
    std::vector<std::uint8_t> out;
    for (const auto& f : doc) {
        // Each fit is built in a buffer of its own, because its length has to be written ahead of
        // its bytes.
        std::vector<std::uint8_t> msg;
        put_uint(msg, 1, 1);
        if (f.hull) put_uint(msg, 2, static_cast<std::uint32_t>(*f.hull));
        if (f.name && !f.name->empty()) put_text(msg, 3, *f.name);
        if (f.mode) put_uint(msg, 4, static_cast<std::uint32_t>(*f.mode));
        for (const auto& item : f.items) put_bytes(msg, 5, encode_entry(item));
        put_bytes(out, 1, msg);
    }
    return out;
}

Document decode_binary(const std::vector<std::uint8_t>& bytes) {
    Document doc;
    Reader r{bytes.data(), bytes.data() + bytes.size()};
    while (!r.done()) {
        auto [field, wire] = r.key();
        if (field != 1) {
            // Unknown fields are passed over at this outermost level only; inside a fit or an
            // entry they are errors.
            r.skip(wire);
            continue;
        }
        if (wire != 2) bad("Document.fits has the wrong wire type");
        doc.push_back(decode_fit(r.bytes()));
    }
    return doc;
}

std::string base64url_encode(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // The exact unpadded length, rounded up: one byte gives 2 characters, two give 3 and three
    // give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, cut into four groups from the top: 4D 61 6E gives 19, 22, 5
        // and 46, or "TWFu".
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int k = 3; k >= 0; --k) out += kAlphabet[(v >> (6 * k)) & 63];
    }
    std::size_t left = bytes.size() - i;
    if (left == 1) {
        // The remaining byte is put at the top of the 24 bits, as in a full group, so the unused
        // bits of the second character are zero.
        std::uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (left == 2) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::vector<std::uint8_t> base64url_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::vector<std::uint8_t> out;
    // acc holds the bits not yet written out and `bits` their number, which is below 8 whenever a
    // new character is taken.
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* at = std::strchr(kAlphabet, text[i]);
        // The zero character needs its own test, because strchr finds the alphabet's terminator
        // for it and would give the value 64.
        if (text[i] == 0 || at == nullptr) throw Error(quoted_char(text, i) + " is not base64url");
        acc = (acc << 6) | static_cast<std::uint32_t>(at - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Clears the bits just written, leaving at most six. What remains after the last
            // character is dropped: two characters give 12 bits, so one byte and 4 spare bits.
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

zav_dogma_engine::fit::Fit load_zav(const zav_data::Sde& sde, const std::vector<std::uint8_t>& bytes) {
    // Has to come first, as the next test reads bytes[0]. An empty link ends here too.
    if (bytes.empty()) throw Error("the document is empty");
    if (bytes[0] == '%' || bytes[0] == ' ')
        return load_zav_text(sde, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // A document from encode_binary starts with byte 10 (field 1, wire type 2), so it cannot be
    // taken for text above. The fit is converted from `read`, and check_ids must compare it with
    // `binary` before that.
    Document binary = decode_binary(bytes);
    std::string text = write_document(sde, binary, true, false);
    Document read = read_document(sde, text);
    check_ids(binary, read);
    return convert(sde, read);
}

std::string save_zav_link(const zav_data::Sde& sde, const zav_dogma_engine::fit::Fit& fit) {
    return base64url_encode(encode_binary(canonical_document(sde, fit)));
}

zav_dogma_engine::fit::Fit load_zav_link(const zav_data::Sde& sde, std::string_view link) {
    // The decoded bytes take the same path as a file, so a link may hold the text form as well.
    return load_zav(sde, base64url_decode(link));
}

}  // namespace zav_format::zav
