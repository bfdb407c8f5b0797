#include "staticdata/name_overlay.hpp"

namespace orvelle::staticdata {

// The Chinese servers' names are not part of the public static data the shipped databases are made from;
// this version of the program carries none, only the format and the version the markers compare.
std::string_view name_overlay_document() {
    static constexpr std::string_view kDocument = R"overlay({
  "version": 4,
  "names": {},
  "extra_types": {},
  "extra_groups": {}
})overlay";
    return kDocument;
}

}  // namespace orvelle::staticdata
