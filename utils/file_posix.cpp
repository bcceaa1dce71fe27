/*
 * Creates, measures and cuts files through the descriptor beneath the C stream, so FileSize does
 * not count bytes still in the stream's buffer.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/file.h"

namespace utils {

std::FILE* CreateNewFile(const std::filesystem::path& path) {
    // O_EXCL makes the check and the creation one step.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        // close may overwrite errno.
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

int64_t FileSize(std::FILE* file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool TruncateFile(std::FILE* file, int64_t size) {
    return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

}  // namespace utils
