#pragma once

#include <filesystem>

namespace utils {

// A new, empty directory of this process's own under the system's temporary directory, removed
// with everything in it when the object goes. Path() is empty when none could be made.
class TemporaryDirectory {
  public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& Path() const { return path; }

  private:
    std::filesystem::path path;
};

}  // namespace utils
