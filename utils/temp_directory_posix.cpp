#include <stdlib.h>

#include <string>
#include <system_error>

#include "utils/temp_directory.h"

namespace utils {

// mkdtemp picks a name nobody holds and creates the directory readable by its owner only.
TemporaryDirectory::TemporaryDirectory() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    std::string pattern = (base / "kestrune-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

}  // namespace utils
