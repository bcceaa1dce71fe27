#include "utils/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using utils::Channel;

TEST(ChannelConcurrent, CloseLetsReceiversDrainThenAnswerNothing) {
    Channel<int> queue(4);
    EXPECT_TRUE(queue.Send(1));
    EXPECT_TRUE(queue.Send(2));
    queue.Close();
    EXPECT_FALSE(queue.Send(3));  // nothing is accepted after the close
    EXPECT_EQ(queue.Receive(), 1);
    EXPECT_EQ(queue.Receive(), 2);
    EXPECT_EQ(queue.Receive(), std::nullopt);
    EXPECT_EQ(queue.Receive(), std::nullopt);
}

TEST(ChannelConcurrent, CloseWakesBlockedEnds) {
    // A receiver of an empty queue and a sender of a full one, both waiting when it closes.
    Channel<int> empty(1), full(1);
    ASSERT_TRUE(full.Send(1));
    std::optional<int> received = 5;
    bool sent = true;
    std::thread receiver([&] { received = empty.Receive(); });
    std::thread sender([&] { sent = full.Send(2); });
    std::this_thread::sleep_for(20ms);
    empty.Close();
    full.Close();
    receiver.join();
    sender.join();
    EXPECT_EQ(received, std::nullopt);
    EXPECT_FALSE(sent);
    EXPECT_EQ(full.Receive(), 1);  // what was queued before the close still arrives
    EXPECT_EQ(full.Receive(), std::nullopt);
}

TEST(ChannelConcurrent, EveryValueArrivesOnceAmongManyReceivers) {
    // The tuners' loading pipeline: one reader sends and closes, several parsers take.
    for (const std::size_t slots : {0, 1, 64}) {
        SCOPED_TRACE(slots);
        Channel<int> queue(slots);
        constexpr int Count = 2000;
        std::vector<std::atomic<int>> seen(Count);
        std::vector<std::thread> receivers;
        for (int r = 0; r < 4; r++)
            receivers.emplace_back([&] {
                while (std::optional<int> v = queue.Receive()) seen[*v]++;
            });
        for (int i = 0; i < Count; i++) ASSERT_TRUE(queue.Send(i));
        queue.Close();
        for (std::thread& t : receivers) t.join();
        for (int i = 0; i < Count; i++) EXPECT_EQ(seen[i].load(), 1) << i;
    }
}

}  // namespace
