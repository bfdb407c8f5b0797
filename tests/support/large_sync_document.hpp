#pragma once

#include <string>

namespace orvelle::testkit {

// A synced document of about `megabytes` MB that is read whole before anything in it is checked: a quit that
// comes while it is read ends the reading.
inline std::string large_sync_document(int megabytes) {
    std::string text = "{\"schema\":1,\"padding\":[";
    const std::string row = "{\"name\":\"一号角色\",\"value\":123456.75,\"flags\":[true,false,null]},";
    while (text.size() < static_cast<std::size_t>(megabytes) * 1024 * 1024) text += row;
    text.back() = ']';
    return text + ",\"servers\":{}}";
}

}  // namespace orvelle::testkit
