/*
 * Does the file work on the C runtime's descriptors, reporting failures through errno.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "utils/file.h"

namespace utils {

std::FILE* CreateNewFile(const std::filesystem::path& path) {
    // _O_BINARY keeps each LF one byte, so sizes match what was written.
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        _close(fd);
        errno = error;
    }
    return file;
}

int64_t FileSize(std::FILE* file) {
    // The 64-bit form holds sizes of 2 GB and more.
    struct _stat64 st;
    if (_fstat64(_fileno(file), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool TruncateFile(std::FILE* file, int64_t size) {
    // _chsize_s returns its error code, which is passed on in errno.
    const errno_t error = _chsize_s(_fileno(file), size);
    if (error == 0) return true;
    errno = error;
    return false;
}

}  // namespace utils
