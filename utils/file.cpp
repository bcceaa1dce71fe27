/*
 * Judges from the type of what stands at a path whether it can be an output file, and sets *why
 * only when the answer is false.
 */
#include "utils/file.h"

#include <system_error>

namespace utils {

bool IsFileOrNothing(const std::filesystem::path& path, std::string* why) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_type type = fs::status(path, ec).type();
    // A missing path may set ec too, so it goes on to the switch.
    if (ec && type != fs::file_type::not_found) return true;
    switch (type) {
        case fs::file_type::not_found:
        case fs::file_type::regular: return true;
        case fs::file_type::directory: *why = "a directory"; break;
        case fs::file_type::fifo: *why = "a FIFO (a pipe)"; break;
        case fs::file_type::character: *why = "a character device"; break;
        case fs::file_type::block: *why = "a block device"; break;
        case fs::file_type::socket: *why = "a socket"; break;
        default: *why = "not a regular file"; break;
    }
    return false;
}

}  // namespace utils
