#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "utils/temp_directory.h"

namespace {

namespace fs = std::filesystem;

TEST(TemporaryDirectory, NewEmptyAndGoneAfterwardsWithItsContents) {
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
        EXPECT_TRUE(fs::equivalent(kept.parent_path(), fs::temp_directory_path()));
        fs::create_directories(kept / "a" / "b");
        std::ofstream(kept / "a" / "b" / "file.txt") << "text";
        EXPECT_TRUE(fs::exists(kept / "a" / "b" / "file.txt"));
    }
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(other));
}

}  // namespace
