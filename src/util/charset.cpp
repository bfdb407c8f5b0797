/*
 * Turns a response body into UTF-8 text with iconv. decode_body() takes the charset label from
 * charset_of(), maps it to a name for iconv and converts in chunks, replacing what cannot be read
 * instead of failing.
 */
#include "util/charset.hpp"

#include <iconv.h>

#include <cerrno>

#include "util/text.hpp"

namespace orvelle::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Labels that name an older member of the GB family mostly carry GBK text in practice; GB18030 reads
// all of them.
std::string iconv_name(const std::string& label) {
    if (label == "gb2312" || label == "gbk" || label == "x-gbk" || label == "csgb2312" || label == "chinese") return "GB18030";
    if (label == "utf8") return "UTF-8";
    return label;
}

struct IconvHandle {
    iconv_t cd;
    // A failed iconv_open gives -1, which must not be closed.
    ~IconvHandle() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};

}  // namespace

std::optional<std::string> charset_of(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        auto rest = content_type.substr(pos + 1);
        auto next = rest.find(';');
        auto param = trim_unicode(rest.substr(0, next));
        // next counts from pos + 1, hence the sum: in "a/b; x=1; c" the first semicolon is at 3,
        // next is 4 and pos becomes 8. It is set before the checks so that each continue moves on.
        pos = next == std::string_view::npos ? next : pos + 1 + next;
        auto eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (ascii_lower(trim_unicode(param.substr(0, eq))) != "charset") continue;
        auto value = trim_unicode(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        value = trim_unicode(value);
        // An empty charset counts as none, and later parameters are not tried.
        if (value.empty()) return std::nullopt;
        return ascii_lower(value);
    }
    return std::nullopt;
}

Result<std::string> decode_body(std::string_view body, std::optional<std::string_view> content_type) {
    std::string label = content_type ? charset_of(*content_type).value_or("utf-8") : "utf-8";
    std::string name = iconv_name(label);
    const bool utf8 = ascii_lower(name) == "utf-8";
    if (utf8 && body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);

    IconvHandle handle{iconv_open("UTF-8", name.c_str())};
    if (handle.cd == reinterpret_cast<iconv_t>(-1)) return Err("不支持的字符集：" + label);

    std::string out;
    out.reserve(body.size() + body.size() / 4 + 16);
    char buffer[16384];
    char* in = const_cast<char*>(body.data());
    std::size_t in_left = body.size();
    while (in_left > 0) {
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        std::size_t done = iconv(handle.cd, &in, &in_left, &dst, &dst_left);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (done != static_cast<std::size_t>(-1)) break;
        // The buffer is full: its content is already appended and iconv has advanced in, so the
        // next round goes on from there.
        if (errno == E2BIG) continue;
        // EILSEQ: a byte that starts no character here; EINVAL: a character cut off at the end.
        out.append(kReplacement);
        if (errno == EINVAL) break;
        // Skips the one bad byte, then the call with null pointers resets the conversion state
        // before the next try.
        ++in;
        --in_left;
        iconv(handle.cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace orvelle::util
