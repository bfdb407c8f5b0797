#pragma once
// The JSON library as every source here sees it: included through this header only, so that its rules for
// the project's types are in place before any conversion is looked up.
#include <nlohmann/json.hpp>

#include <optional>

// An absent optional field is written as null and read back from null (nlohmann 3.11 has no such rule).
#if NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR < 12
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
    template <class BasicJsonType>
    static void to_json(BasicJsonType& j, const std::optional<T>& value) {
        if (value) j = *value;
        else j = nullptr;
    }
    template <class BasicJsonType>
    static void from_json(const BasicJsonType& j, std::optional<T>& value) {
        if (j.is_null()) value.reset();
        else value = j.template get<T>();
    }
};
}  // namespace nlohmann
#endif
