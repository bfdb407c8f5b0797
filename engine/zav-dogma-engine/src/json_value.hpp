#pragma once
// The native back end of the boundary rules: nlohmann JSON stands in for the JavaScript value, so the
// native tests exercise every reading and writing rule but the ones only JavaScript has (Map, iterables
// other than arrays, undefined beside null).
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace zav_dogma_engine::json_value {

using Json = nlohmann::ordered_json;

class Value {
public:
    Value() = default;  // undefined
    explicit Value(const Json& j) : j_(&j) {}

    bool is_undefined() const { return j_ == nullptr; }
    bool is_null() const { return j_ != nullptr && j_->is_null(); }
    bool is_bool() const { return j_ != nullptr && j_->is_boolean(); }
    bool is_number() const { return j_ != nullptr && j_->is_number(); }
    bool is_string() const { return j_ != nullptr && j_->is_string(); }
    bool is_map() const { return false; }
    bool is_list() const { return j_ != nullptr && j_->is_array(); }
    bool is_object() const { return j_ != nullptr && j_->is_object(); }

    bool as_bool() const { return j_->get<bool>(); }
    double as_number() const { return j_->get<double>(); }
    std::string as_string() const { return j_->get<std::string>(); }

    Value get(const char* key) const {
        if (!is_object()) return {};
        auto it = j_->find(key);
        return it == j_->end() ? Value{} : Value(*it);
    }
    std::vector<Value> list_items() const {
        std::vector<Value> out;
        for (const auto& item : *j_) out.emplace_back(item);
        return out;
    }
    std::vector<std::pair<Value, Value>> map_entries() const { return {}; }
    std::vector<std::pair<std::string, Value>> object_entries() const {
        std::vector<std::pair<std::string, Value>> out;
        for (auto it = j_->begin(); it != j_->end(); ++it) out.emplace_back(it.key(), Value(it.value()));
        return out;
    }

private:
    const Json* j_ = nullptr;
};

// Writes records as JSON; a map becomes an object with decimal keys in ascending id.
struct Writer {
    using Out = Json;
    static Out object() { return Json::object(); }
    static void set(Out& o, const char* key, Out value) { o[key] = std::move(value); }
    static Out number(double x) {
        if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9007199254740992.0) return Json(static_cast<std::int64_t>(x));
        return Json(x);
    }
    static Out text(const std::string& s) { return Json(s); }
    static Out boolean(bool b) { return Json(b); }
    static Out array(std::vector<Out> items) {
        Json a = Json::array();
        for (auto& item : items) a.push_back(std::move(item));
        return a;
    }
    static Out id_map(std::vector<std::pair<double, Out>> entries) {
        Json o = Json::object();
        for (auto& [key, value] : entries) o[std::to_string(static_cast<long long>(key))] = std::move(value);
        return o;
    }
};

}  // namespace zav_dogma_engine::json_value
