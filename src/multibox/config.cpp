/*
 * Loads and saves the multibox settings as a JSON file, keeping whatever is still readable when
 * the file is damaged. Loading runs the text through DuplicateAwareBuilder into a tree,
 * ConfigReader picks the known keys from it and sets faulty for what it drops, and clean then
 * normalises names and removes repeats. A faulty file is copied aside before the caller gets the
 * repaired settings. Saving goes the other way: to_json builds the tree, write_flushed puts it in
 * a temporary file, and a rename swaps it in.
 */
#include "multibox/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "multibox/x11/game_windows.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"

namespace orvelle::multibox {
namespace {

using Json = nlohmann::ordered_json;

// Keys that occur twice in one object are moved out of it and listed under this key. It holds the byte 0xFF,
// which the parser never lets through from a file, so it cannot collide with a key of the user's.
const std::string kDuplicatesKey = "\xff" "duplicates";

// Builds the document like nlohmann's own parser, except that a repeated key is not silently replaced: every
// occurrence is removed and the name recorded, so the reader drops exactly the entry that holds it.
class DuplicateAwareBuilder : public nlohmann::json_sax<Json> {
public:
    explicit DuplicateAwareBuilder(Json& root) : root_(root) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(v)); }
    // JSON text has no binary values, so this is not expected to be called; false would stop the
    // parse.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        // The empty container goes into its parent first and is then filled through the returned
        // pointer, so a finished object or array need not be moved.
        Json* made = place(Json::object());
        stack_.push_back({made, {}, {}, {}});
        return true;
    }
    bool key(string_t& k) override {
        auto& top = stack_.back();
        // A failed insert into seen means the key came before. duplicates is a set as well, so a
        // key given three times is still listed once.
        if (!top.seen.insert(k).second) top.duplicates.insert(k);
        top.key = k;
        return true;
    }
    bool end_object() override {
        auto& top = stack_.back();
        if (!top.duplicates.empty()) {
            Json names = Json::array();
            // {"a":1,"a":2,"b":3} ends as b plus the marker entry listing "a". The marker goes in
            // after the erasing and only where something repeated, so its mere presence answers
            // has_duplicates.
            for (const auto& name : top.duplicates) {
                top.value->erase(name);
                names.push_back(name);
            }
            (*top.value)[kDuplicatesKey] = std::move(names);
        }
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Json* made = place(Json::array());
        stack_.push_back({made, {}, {}, {}});
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        // Points into the tree being built. It stays valid because values are added to the
        // innermost container alone: the parent cannot grow, and so cannot move this one, until
        // this frame is popped.
        Json* value;
        std::string key;
        std::set<std::string> seen, duplicates;
    };

    bool put(Json v) {
        place(std::move(v));
        return true;
    }
    // Puts a value where the parse stands: as the root when no container is open, at the end of an
    // open array, or under the last key of an open object. The returned address is what the
    // container callbacks keep in their frame.
    Json* place(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        auto& top = stack_.back();
        if (top.value->is_array()) {
            top.value->push_back(std::move(v));
            return &top.value->back();
        }
        // A repeated key overwrites the earlier value here; end_object removes the key anyway.
        Json& slot = (*top.value)[top.key];
        slot = std::move(v);
        return &slot;
    }

    Json& root_;
    std::vector<Frame> stack_;
};

std::optional<Json> parse_document(std::string_view text) {
    Json root;
    DuplicateAwareBuilder builder(root);
    try {
        // The last argument demands that nothing follows the document, so trailing text makes the
        // whole file unreadable. A callback returning false and a thrown exception both end up as
        // none too.
        if (!Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return root;
}

bool has_duplicates(const Json& object) { return object.contains(kDuplicatesKey); }

bool is_duplicated(const Json& object, const std::string& key) {
    auto it = object.find(kDuplicatesKey);
    if (it == object.end()) return false;
    for (const auto& name : *it)
        if (name == key) return true;
    return false;
}

std::optional<std::int32_t> read_i32(const Json& v) {
    auto n = util::strict_i64(v);
    // The range is tested while the number is still 64 bits wide; 2147483648 gives none instead of
    // wrapping to a negative size or position.
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*n);
}

std::optional<std::uint32_t> config_u32(const Json& v) {
    auto n = util::strict_i64(v);
    if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::optional<bool> config_bool(const Json& v) { return v.is_boolean() ? std::optional(v.get<bool>()) : std::nullopt; }

std::optional<std::string> config_text(const Json& v) {
    if (const auto* s = util::strict_text(v)) return *s;
    return std::nullopt;
}

// Reads one known key of a record into `field`. False when the key is present but unusable (wrong kind,
// out of range, repeated); a missing key leaves the default and is no fault.
template <class T, class Read>
bool read_key(const Json& object, const char* key, T& field, Read read) {
    // Must come before the lookup: the builder has taken repeated keys out of the object, so find
    // would report this one as missing and the fault would go unnoticed.
    if (is_duplicated(object, key)) return false;
    auto it = object.find(key);
    if (it == object.end()) return true;
    auto value = read(*it);
    if (!value) return false;
    field = std::move(*value);
    return true;
}

// The small records are whole or nothing: half a key combination or half a rectangle means something else.
std::optional<KeyCombo> config_combo(const Json& v) {
    // Any repeated key rejects the record, even one that is not read below. Missing keys are
    // accepted and keep their defaults, so {"vk":65} is a valid combination without modifiers set
    // by the file.
    if (!v.is_object() || has_duplicates(v)) return std::nullopt;
    KeyCombo c;
    bool ok = read_key(v, "vk", c.vk, config_u32) && read_key(v, "name", c.name, config_text) &&
              read_key(v, "ctrl", c.ctrl, config_bool) && read_key(v, "alt", c.alt, config_bool) &&
              read_key(v, "shift", c.shift, config_bool) && read_key(v, "win", c.win, config_bool);
    return ok ? std::optional(c) : std::nullopt;
}

std::optional<Placement> read_placement(const Json& v) {
    if (!v.is_object() || has_duplicates(v)) return std::nullopt;
    // Stricter than read_key, which accepts a missing key: a rectangle needs all four numbers,
    // while maximized may be absent.
    for (const char* key : {"x", "y", "w", "h"})
        if (!v.contains(key)) return std::nullopt;
    Placement p;
    bool ok = read_key(v, "x", p.x, read_i32) && read_key(v, "y", p.y, read_i32) && read_key(v, "w", p.w, read_i32) &&
              read_key(v, "h", p.h, read_i32) && read_key(v, "maximized", p.maximized, config_bool);
    return ok ? std::optional(p) : std::nullopt;
}

std::optional<HotkeyBinding> config_binding(const Json& v) {
    if (!v.is_object() || has_duplicates(v)) return std::nullopt;
    HotkeyBinding b;
    // An unusable combo makes read_key fail, so the binding is dropped as a whole and does not
    // survive with a default combination.
    bool ok = read_key(v, "character", b.character, config_text) && read_key(v, "combo", b.combo, config_combo);
    return ok ? std::optional(b) : std::nullopt;
}

// Reads the file's content entry by entry. `faulty` is set for every entry that had to be dropped.
class ConfigReader {
public:
    bool faulty = false;

    MultiboxConfig read(const Json& root) {
        MultiboxConfig c;
        if (!root.is_object()) {
            faulty = true;
            return c;
        }
        key(root, "previewsEnabled", c.previewsEnabled, config_bool);
        // The collections replace the default just when their key is present once. Inside them,
        // faulty entries are dropped one at a time, so one bad rectangle does not cost the others.
        if (auto v = field(root, "previews")) c.previews = previews(*v);
        if (auto v = field(root, "hiddenPreviews")) c.hiddenPreviews = names<std::set<std::string>>(*v);
        if (auto v = field(root, "hotkeys")) c.hotkeys = hotkeys(*v);
        key(root, "debugAnyTitle", c.debugAnyTitle, config_bool);
        key(root, "inactiveMode", c.inactiveMode, config_text);
        key(root, "previewWidth", c.previewWidth, read_i32);
        key(root, "previewHeight", c.previewHeight, read_i32);
        key(root, "highlightColor", c.highlightColor, config_text);
        key(root, "highlightThickness", c.highlightThickness, read_i32);
        key(root, "snapEnabled", c.snapEnabled, config_bool);
        key(root, "snapDistance", c.snapDistance, read_i32);
        return c;
    }

private:
    template <class T, class Read>
    void key(const Json& object, const char* name, T& field, Read read) {
        if (!read_key(object, name, field, read)) faulty = true;
    }

    // The value of a collection key: none when missing, or repeated (a fault).
    const Json* field(const Json& object, const char* name) {
        // A repeated collection key is a fault, yet the caller sees the same null pointer as for a
        // missing one and keeps its default.
        if (is_duplicated(object, name)) {
            faulty = true;
            return nullptr;
        }
        auto it = object.find(name);
        return it == object.end() ? nullptr : &*it;
    }

    std::map<std::string, Placement> previews(const Json& v) {
        std::map<std::string, Placement> out;
        if (!v.is_object()) {
            faulty = true;
            return out;
        }
        if (has_duplicates(v)) faulty = true;
        for (const auto& [name, placement] : v.items()) {
            // The marker sits among the real names and has to be skipped. With A given twice and B
            // once, B is kept, A is gone and the fault is already recorded above.
            if (name == kDuplicatesKey) continue;
            if (auto p = read_placement(placement)) out[name] = *p;
            else faulty = true;
        }
        return out;
    }

    template <class Out>
    Out names(const Json& v) {
        Out out;
        if (!v.is_array()) {
            faulty = true;
            return out;
        }
        for (const auto& entry : v) {
            // Inserting at end() works for both results used here: it appends to a vector and is a
            // mere position hint for a set, which drops repeats by itself.
            if (auto s = config_text(entry)) out.insert(out.end(), *s);
            else faulty = true;
        }
        return out;
    }

    std::optional<KeyCombo> optional_combo(const Json& object, const char* name, std::optional<KeyCombo> missing) {
        const Json* v = field(object, name);
        if (!v) return missing;
        // An explicit null means no combination, unlike a missing key, which gives the caller's
        // fallback. An unusable value also gives the fallback, but counts as a fault.
        if (v->is_null()) return std::nullopt;
        if (auto c = config_combo(*v)) return c;
        faulty = true;
        return missing;
    }

    HotkeyConfig hotkeys(const Json& v) {
        HotkeyConfig h = default_hotkey_config();
        if (!v.is_object()) {
            faulty = true;
            return h;
        }
        key(v, "suspended", h.suspended, config_bool);
        if (const Json* list = field(v, "bindings")) {
            if (!list->is_array()) faulty = true;
            else
                for (const auto& entry : *list) {
                    if (auto b = config_binding(entry)) h.bindings.push_back(std::move(*b));
                    else faulty = true;
                }
        }
        h.cycleNext = optional_combo(v, "cycleNext", default_cycle_next());
        h.cyclePrev = optional_combo(v, "cyclePrev", std::nullopt);
        if (const Json* order = field(v, "cycleOrder")) h.cycleOrder = names<std::vector<std::string>>(*order);
        key(v, "cycleNextCleared", h.cycleNextCleared, config_bool);
        return h;
    }
};

void drop_repeated_names(std::vector<std::string>& names) {
    std::set<std::string> seen;
    // The first occurrence stays, so the order is kept: A, B, A, C becomes A, B, C. The set is
    // captured by reference because the algorithm may copy the predicate, and copies must share
    // what was seen.
    std::erase_if(names, [&](const std::string& n) { return !seen.insert(n).second; });
}

void clean(MultiboxConfig& c) {
    std::map<std::string, Placement> previews;
    // Two different stored titles can yield the same character name; the one later in the map's
    // sorted order then wins. For the bindings below it is the first that wins.
    for (const auto& [name, placement] : c.previews) previews[x11::character_name_from_title(name)] = placement;
    c.previews = std::move(previews);
    std::set<std::string> hidden;
    for (const auto& name : c.hiddenPreviews) hidden.insert(x11::character_name_from_title(name));
    c.hiddenPreviews = std::move(hidden);

    auto& h = c.hotkeys;
    std::set<std::string> bound;
    std::vector<HotkeyBinding> bindings;
    for (auto& b : h.bindings) {
        b.character = x11::character_name_from_title(b.character);
        // The name is normalised before this test, so bindings that differ just in their title
        // form count as repeats. The set keeps its own copy, which makes moving the binding out
        // fine.
        if (bound.insert(b.character).second) bindings.push_back(std::move(b));
    }
    h.bindings = std::move(bindings);
    for (auto& name : h.cycleOrder) name = x11::character_name_from_title(name);
    drop_repeated_names(h.cycleOrder);
    // A null cycleNext on its own is not enough to switch the key off: without cycleNextCleared
    // the default returns at the next load.
    if (!h.cycleNext && !h.cycleNextCleared) h.cycleNext = default_cycle_next();
}

std::string_view without_byte_order_marks(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return text;
}

std::filesystem::path sibling(const std::filesystem::path& path, const char* extension) {
    auto out = path;
    // The new extension replaces the old one, so it has to carry "json" itself: multibox.json with
    // "json.bad" gives multibox.json.bad.
    out.replace_extension(extension);
    return out;
}

// Each damaged load keeps its own copy: multibox.json.bad, then multibox.json.1.bad, .2.bad…; a name
// already taken is never written over, so an earlier copy survives a later bad load.
Result<std::filesystem::path> write_bad_copy(const std::filesystem::path& path, std::string_view text) {
    for (int n = 0; n < 10000; ++n) {
        auto bad = sibling(path, n == 0 ? "json.bad" : ("json." + std::to_string(n) + ".bad").c_str());
        // O_EXCL makes testing for the name and creating the file one step, so two processes
        // cannot both take the same name. A taken name moves on to the next number; other errors
        // end the search.
        int fd = ::open(bad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return Err(std::strerror(errno));
        for (std::size_t done = 0; done < text.size();) {
            ssize_t written = ::write(fd, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) {
                // Saved first, because close and unlink may overwrite errno. The partial copy is
                // removed so that it cannot pass for a full one.
                int err = errno;
                ::close(fd);
                ::unlink(bad.c_str());
                return Err(std::strerror(err));
            }
            done += static_cast<std::size_t>(written);
        }
        if (::close(fd) != 0) return Err(std::strerror(errno));
        return bad;
    }
    return Err("另存文件名已用尽");
}

void keep_bad_file(const std::filesystem::path& path, std::string_view text) {
    // A failed copy is logged and nothing more, so loading goes on with the repaired settings
    // either way.
    auto bad = write_bad_copy(path, text);
    if (!bad)
        log::warn("[MB]", path.string() + " 有无法读取的内容，已按默认值补齐；另存失败：" + bad.error());
    else
        log::warn("[MB]", path.string() + " 有无法读取的内容，已按默认值补齐；原文件另存为 " + bad->string());
}

std::string os_error(const char* step, const std::filesystem::path& path, int err) {
    return std::string(step) + "失败：" + std::strerror(err) + "（" + path.string() + "）";
}

Result<void> write_flushed(const std::filesystem::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Err(os_error("写入", path, errno));
    std::size_t done = 0;
    // write may take fewer bytes than asked for, so the loop goes on from done until all are out;
    // an interrupted call is simply repeated.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return Err(os_error("写入", path, err));
        }
        done += static_cast<std::size_t>(n);
    }
    // The content has to be on the disk before the caller renames the file; otherwise a crash
    // could leave the real name pointing at an empty or partial file.
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return Err(os_error("写入", path, err));
    }
    if (::close(fd) != 0) return Err(os_error("写入", path, errno));
    return {};
}

}  // namespace

KeyCombo default_cycle_next() { return KeyCombo{.vk = 192, .name = "`"}; }

HotkeyConfig default_hotkey_config() {
    HotkeyConfig h;
    h.cycleNext = default_cycle_next();
    return h;
}

std::string default_inactive_mode() { return "live"; }
std::string default_highlight_color() { return "#f0883e"; }

Json to_json(const KeyCombo& c) {
    return Json{{"vk", c.vk}, {"name", c.name}, {"ctrl", c.ctrl}, {"alt", c.alt}, {"shift", c.shift}, {"win", c.win}};
}

Json to_json(const HotkeyConfig& h) {
    Json bindings = Json::array();
    for (const auto& b : h.bindings) bindings.push_back(Json{{"character", b.character}, {"combo", to_json(b.combo)}});
    Json j;
    j["suspended"] = h.suspended;
    j["bindings"] = std::move(bindings);
    // An unset combination is written as null rather than left out, because ConfigReader would
    // fill a missing cycleNext with the default.
    j["cycleNext"] = h.cycleNext ? to_json(*h.cycleNext) : Json(nullptr);
    j["cyclePrev"] = h.cyclePrev ? to_json(*h.cyclePrev) : Json(nullptr);
    j["cycleOrder"] = h.cycleOrder;
    j["cycleNextCleared"] = h.cycleNextCleared;
    return j;
}

Json to_json(const MultiboxConfig& c) {
    Json previews = Json::object();
    for (const auto& [name, p] : c.previews)
        previews[name] = Json{{"x", p.x}, {"y", p.y}, {"w", p.w}, {"h", p.h}, {"maximized", p.maximized}};
    // The key texts must match those in ConfigReader::read: a name changed on one side reads as
    // missing, so the setting silently returns to its default. ordered_json writes the keys in the
    // order of these lines.
    Json j;
    j["previewsEnabled"] = c.previewsEnabled;
    j["previews"] = std::move(previews);
    j["hiddenPreviews"] = Json(c.hiddenPreviews);
    j["hotkeys"] = to_json(c.hotkeys);
    j["debugAnyTitle"] = c.debugAnyTitle;
    j["inactiveMode"] = c.inactiveMode;
    j["previewWidth"] = c.previewWidth;
    j["previewHeight"] = c.previewHeight;
    j["highlightColor"] = c.highlightColor;
    j["highlightThickness"] = c.highlightThickness;
    j["snapEnabled"] = c.snapEnabled;
    j["snapDistance"] = c.snapDistance;
    return j;
}

MultiboxConfig load_multibox_config(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened, as on a first start, gives plain defaults without a warning or
    // a copy.
    if (!in) return MultiboxConfig{};
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();

    MultiboxConfig config;
    ConfigReader reader;
    if (auto document = parse_document(without_byte_order_marks(text))) config = reader.read(*document);
    else reader.faulty = true;
    // Gets the text as read, byte order marks included, so the copy matches the original file.
    if (reader.faulty) keep_bad_file(path, text);
    clean(config);
    return config;
}

Result<void> save_multibox_config(const MultiboxConfig& config, const std::filesystem::path& path) {
    std::error_code ignored;
    // The error is ignored here because a folder that is really missing makes the open in
    // write_flushed fail, and that one is reported.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
    // Names reach here from the page; a stray invalid byte becomes U+FFFD rather than failing the save.
    std::string text = to_json(config).dump(2, ' ', false, Json::error_handler_t::replace);
    // The temporary file sits in the same folder, so the rename stays within one file system and
    // replaces the old file in one step. Until then a failed save leaves the old settings
    // untouched.
    auto temporary = sibling(path, "json.tmp");
    TRY(write_flushed(temporary, text));
    if (::rename(temporary.c_str(), path.c_str()) != 0) return Err(os_error("替换", path, errno));
    // The rename itself reaches the disk with the folder; a failure here loses nothing already written.
    if (int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace orvelle::multibox
