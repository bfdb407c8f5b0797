#pragma once
#include <cstddef>
#include <string_view>

namespace orvelle::shell {

// What a Range header asks of a body of `size` bytes, for a server that answers it itself.
struct ByteRange {
    enum class Kind {
        Whole,          // no range, an unknown unit, or several ranges: the whole body, 200
        Part,           // one satisfiable range: 206 with Content-Range "bytes first-last/size"
        Unsatisfiable,  // past the end, empty, or malformed: 416 with Content-Range "bytes */size"
    };
    Kind kind = Kind::Whole;
    std::size_t offset = 0, length = 0;  // of Part
};

// "bytes=first-last", "bytes=first-" or "bytes=-suffix"; a last position past the end is cut to the end, a
// suffix longer than the body asks for all of it, however many digits either has.
ByteRange byte_range(std::string_view range_header, std::size_t size);

}  // namespace orvelle::shell
