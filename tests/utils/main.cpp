#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "child_helper.h"
#include "utils/console.h"

namespace {

// The child side of the child-process tests: this program started again with "--child MODE".
int runChild(std::string_view mode, int argc, char** argv) {
    if (mode == "args") {  // each further argument on a line of its own, between brackets
        for (int i = 3; i < argc; i++) std::cout << '[' << argv[i] << "]\n";
        return 0;
    }
    if (mode == "cwd") {
        std::cout << std::filesystem::current_path().string() << '\n';
        return 0;
    }
    if (mode == "echo") {  // every input line back, "err " and the line on standard error
        for (std::string line; std::getline(std::cin, line);) {
            std::cout << line << std::endl;
            std::cerr << "err " << line << std::endl;
        }
        return 0;
    }
    if (mode == "flood") {  // a lot on both outputs before reading anything
        const std::string block(1 << 20, 'o');
        std::cout << block << std::flush;
        std::cerr << std::string(1 << 20, 'e') << std::flush;
        size_t read = 0;
        for (std::string line; std::getline(std::cin, line);) read += line.size() + 1;
        std::cout << "\nread " << read << std::endl;
        return 0;
    }
    if (mode == "exit") return std::atoi(argv[3]);
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "end-at-once") {  // lines out, then the end with threads still busy
        static std::mutex held;
        static std::condition_variable never;
        std::thread holder([] {
            std::unique_lock lock(held);
            for (;;) never.wait(lock);
        });
        std::thread spinner([] {
            static std::atomic<uint64_t> n{0};
            for (;;) n.fetch_add(1, std::memory_order_relaxed);
        });
        holder.detach();
        spinner.detach();
        utils::SetUpForController();
        for (int i = 0; i < 1000; i++)
            utils::WriteStandardOutput("line " + std::to_string(i) + "\n");
        utils::EndProcess(std::atoi(argv[3]));
    }
    if (mode == "closed-input") {  // ends at once, leaving its input unread
        std::cout << "bye" << std::endl;
        return 0;
    }
    return 99;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "--child") {
        std::ios::sync_with_stdio(false);
        std::cin.tie(nullptr);
        return runChild(argv[2], argc, argv);
    }
    testkit::self = std::filesystem::absolute(argv[0]).string();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
