/*
 * Follows TemporaryDirectory objects through one scope: two alive together have different paths,
 * the first is an empty directory directly under the system's temporary one, and neither path
 * exists once the scope has closed.
 */
#include "utils/temp_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(TemporaryDirectory, NewEmptyAndGoneAfterwardsWithItsContents) {
    // Declared outside the scope because the paths are checked after their owners are destroyed.
    fs::path kept, other;
    {
        const utils::TemporaryDirectory dir;
        const utils::TemporaryDirectory second;
        ASSERT_FALSE(dir.Path().empty());
        kept = dir.Path();
        other = second.Path();
        EXPECT_NE(kept, other);
        EXPECT_TRUE(fs::is_directory(kept));
        EXPECT_TRUE(fs::is_empty(kept));
        // Compared as text: Windows names the temporary directory with a separator at the end.
        EXPECT_EQ((kept.parent_path() / "").lexically_normal(),
                  (fs::temp_directory_path() / "").lexically_normal());
        // A nested file makes the cleanup recursive, since removing a directory that is not empty
        // fails.
        fs::create_directories(kept / "a" / "b");
        std::ofstream(kept / "a" / "b" / "file.txt") << "text";
        EXPECT_TRUE(fs::exists(kept / "a" / "b" / "file.txt"));
    }
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(other));
}

}  // namespace
