#pragma once
// The WebAssembly back end of the boundary rules: the engine's view of a JavaScript value through embind.
#include <emscripten/val.h>

#include <optional>

#include <string>
#include <utility>
#include <vector>

namespace zav_wasm {

using emscripten::val;

class Value {
public:
    Value() : v_(val::undefined()) {}
    explicit Value(val v) : v_(std::move(v)) {}

    bool is_undefined() const { return v_.isUndefined(); }
    bool is_null() const { return v_.isNull(); }
    bool is_bool() const { return v_.isTrue() || v_.isFalse(); }
    bool is_number() const { return v_.isNumber(); }
    bool is_string() const { return v_.isString(); }
    bool is_map() const { return shape() == kMap; }
    // An array or any other iterable object (a Set, a generator…); strings are not lists here.
    bool is_list() const { return shape() == kArray || shape() == kIterable; }
    bool is_object() const { return shape() >= kMap; }

    bool as_bool() const { return v_.as<bool>(); }
    double as_number() const { return v_.as<double>(); }
    std::string as_string() const { return v_.as<std::string>(); }

    Value get(const char* key) const {
        if (!is_object()) return {};
        return Value(v_[key]);
    }
    std::vector<Value> list_items() const {
        val array = shape() == kArray ? v_ : array_class().call<val>("from", v_);
        unsigned n = array["length"].as<unsigned>();
        std::vector<Value> out;
        out.reserve(n);
        for (unsigned i = 0; i < n; ++i) out.emplace_back(array[i]);
        return out;
    }
    std::vector<std::pair<Value, Value>> map_entries() const {
        val entries = array_class().call<val>("from", v_.call<val>("entries"));
        unsigned n = entries["length"].as<unsigned>();
        std::vector<std::pair<Value, Value>> out;
        for (unsigned i = 0; i < n; ++i) out.emplace_back(Value(entries[i][0]), Value(entries[i][1]));
        return out;
    }
    std::optional<std::vector<double>> numeric_id_entries() const {
        static val flatten = val::module_property("zavNumberEntries");
        val flat = flatten(v_);
        if (flat.isNull()) return std::nullopt;
        return emscripten::convertJSArrayToNumberVector<double>(flat);
    }
    std::vector<std::pair<std::string, Value>> object_entries() const {
        val entries = object_class().call<val>("entries", v_);
        unsigned n = entries["length"].as<unsigned>();
        std::vector<std::pair<std::string, Value>> out;
        for (unsigned i = 0; i < n; ++i) {
            val value = entries[i][1];
            if (value.isUndefined()) continue;
            out.emplace_back(entries[i][0].as<std::string>(), Value(value));
        }
        return out;
    }

    // The page's classes, looked up once: a lookup by name crosses the boundary with the name each time.
    static const val& array_class() {
        static const val c = val::global("Array");
        return c;
    }
    static const val& object_class() {
        static const val c = val::global("Object");
        return c;
    }
    static const val& map_class() {
        static const val c = val::global("Map");
        return c;
    }

private:
    // What the reader asks of a value, asked of the page once per value (see zavShapeOf in the glue).
    enum Shape { kOther = 0, kArray = 1, kMap = 2, kIterable = 3, kObject = 4 };
    int shape() const {
        if (shape_ < 0) {
            static val shape_of = val::module_property("zavShapeOf");
            shape_ = shape_of(v_).as<int>();
        }
        return shape_;
    }

    val v_;
    mutable int shape_ = -1;
};

// Writes records as JavaScript values; maps are Map objects.
struct Writer {
    using Out = val;
    static Out object() { return val::object(); }
    static void set(Out& o, const char* key, Out value) { o.set(key, std::move(value)); }
    static Out number(double x) { return val(x); }
    static Out text(const std::string& s) { return val(s); }
    static Out boolean(bool b) { return val(b); }
    static Out array(std::vector<Out> items) {
        val a = val::array();
        for (auto& item : items) a.call<void>("push", item);
        return a;
    }
    static Out id_map(std::vector<std::pair<double, Out>> entries) {
        val m = Value::map_class().new_();
        for (auto& [key, value] : entries) m.call<void>("set", val(key), value);
        return m;
    }
};

}  // namespace zav_wasm
