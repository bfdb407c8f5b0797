/*
 * Ties a folder made by mkdtemp to an object's lifetime.
 */
#include "temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace orvelle::testkit {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvelle-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // mkdtemp has replaced the X's in place.
    path_ = pattern;
}

TempDir::~TempDir() {
    // An exception leaving the destructor would terminate the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace orvelle::testkit
