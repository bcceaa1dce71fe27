#pragma once

// Output files of the tools, written so that a failure leaves only whole lines: what may stand at
// an output path, a file made only where nothing stands, the size of an open file, and cutting an
// open file back to the end of what was written whole.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace utils {

// True when path may be written as a file: nothing stands there yet (a new file is made) or a
// regular file does (links followed). Otherwise *why says what stands there: a directory, a
// FIFO or a device, whose "existing lines" a tool would wait for or read without end. A path
// that cannot be looked at (no permission) counts as writable: opening it gives the reason.
bool IsFileOrNothing(const std::filesystem::path& path, std::string* why);

// A new file at path, open for writing in binary; null (errno set) when anything stands there
// already or it cannot be made.
std::FILE* CreateNewFile(const std::filesystem::path& path);

// The size in bytes of an open file, -1 (errno set) when it cannot be told.
int64_t FileSize(std::FILE* file);

// Cuts an open file back to size bytes; false (errno set) when that fails. Meant for unbuffered
// streams, whose failed writes leave nothing behind in a buffer to be written again at close.
bool TruncateFile(std::FILE* file, int64_t size);

}  // namespace utils
