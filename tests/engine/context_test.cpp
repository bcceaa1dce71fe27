// Cancellation contexts and the queue whose ends watch them. The tests with threads carry
// "Concurrent" in their names.
#include "engine/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "utils/channel.h"

namespace {

using engine::Context;
using utils::Channel;
using namespace std::chrono_literals;

// Polls until ctx is done or a generous limit has passed.
bool becomesDone(const Context& ctx, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ctx.Done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return ctx.Done();
}

TEST(Context, CancelReachesChildrenOnly) {
    const Context root = Context::Background();
    auto [a, cancelA] = Context::WithCancel(root);
    auto [b, cancelB] = Context::WithCancel(a);
    auto [c, cancelC] = Context::WithCancel(a);
    auto [d, cancelD] = Context::WithCancel(c);
    auto [e, cancelE] = Context::WithDeadline(d, std::chrono::steady_clock::now() + 24h);
    int calls = 0;
    e.OnCancel([&] { calls++; });

    cancelB();
    EXPECT_TRUE(b.Done());
    EXPECT_FALSE(a.Done());
    EXPECT_FALSE(c.Done());
    cancelA();
    for (const Context* ctx : {&a, &c, &d, &e}) EXPECT_TRUE(ctx->Done());
    EXPECT_FALSE(root.Done());
    EXPECT_EQ(calls, 1);
    cancelA();  // again: nothing more happens
    cancelE();
    EXPECT_EQ(calls, 1);
    // A callback registered afterwards runs at once; a child is born cancelled.
    e.OnCancel([&] { calls++; });
    EXPECT_EQ(calls, 2);
    auto [f, cancelF] = Context::WithCancel(c);
    EXPECT_TRUE(f.Done());
    EXPECT_TRUE(f.Signal()->load());
}

TEST(Context, ForgottenCallbackDoesNotRun) {
    auto [a, cancelA] = Context::WithCancel(Context::Background());
    int calls = 0;
    uint64_t id = a.OnCancel([&] { calls++; });
    a.Forget(id);
    cancelA();
    EXPECT_EQ(calls, 0);
}

TEST(ContextConcurrent, DeadlineFires) {
    const auto now = std::chrono::steady_clock::now();
    auto [soon, cancelSoon] = Context::WithDeadline(Context::Background(), now + 20ms);
    auto [past, cancelPast] = Context::WithDeadline(Context::Background(), now - 1s);
    auto [parent, cancelParent] = Context::WithCancel(Context::Background());
    auto [child, cancelChild] = Context::WithCancel(soon);
    EXPECT_TRUE(becomesDone(past));
    EXPECT_TRUE(becomesDone(soon));
    EXPECT_TRUE(becomesDone(child));  // through its parent's deadline
    EXPECT_FALSE(parent.Done());

    // Cancelled before its deadline, by itself or by its parent.
    auto [late, cancelLate] = Context::WithDeadline(parent, now + 24h);
    auto [late2, cancelLate2] = Context::WithDeadline(Context::Background(), now + 24h);
    cancelLate2();
    EXPECT_TRUE(late2.Done());
    EXPECT_FALSE(late.Done());
    cancelParent();
    EXPECT_TRUE(late.Done());
}

// Many deadlines at once, given in no order, some cancelled before they pass, on the one timer
// thread: each context is cancelled, none before its deadline, and a context nobody holds any
// more (the ponder hit's deadline) still cancels what it was to cancel.
TEST(ContextConcurrent, ManyDeadlinesEachAtItsTime) {
    using Clock = std::chrono::steady_clock;
    struct Watched {
        Clock::time_point deadline;
        std::atomic<int64_t> cancelledAt{0};
    };
    std::vector<Watched> watched(60);
    std::vector<Context::CancelFunc> cancels;
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < watched.size(); i++) {
        Watched& w = watched[i];
        w.deadline = start + std::chrono::milliseconds((i * 37) % 120);
        auto [ctx, cancel] = Context::WithDeadline(Context::Background(), w.deadline);
        ctx.OnCancel([&w] { w.cancelledAt = Clock::now().time_since_epoch().count(); });
        if (i % 3 == 0) cancels.push_back(cancel);  // the others: neither context nor cancel kept
    }
    for (size_t i = 0; i < cancels.size(); i += 2) cancels[i]();
    const auto limit = Clock::now() + 30s;
    for (Watched& w : watched)
        while (w.cancelledAt == 0 && Clock::now() < limit) std::this_thread::sleep_for(1ms);
    for (size_t i = 0; i < watched.size(); i++) {
        SCOPED_TRACE(i);
        const int64_t at = watched[i].cancelledAt;
        ASSERT_NE(at, 0);
        const bool cancelledEarly = i % 3 == 0 && (i / 3) % 2 == 0;
        if (!cancelledEarly) {
            EXPECT_GE(at, watched[i].deadline.time_since_epoch().count());
        }
    }
}

TEST(ContextConcurrent, UnbufferedSendWaitsForTheReceiver) {
    Channel<int> queue(0);
    const Context ctx = Context::Background();
    std::atomic<bool> sent{false};
    bool delivered = false;
    std::thread sender([&] {
        delivered = queue.Send(42, ctx);
        sent = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(sent.load());  // nobody has taken it yet
    EXPECT_EQ(queue.Receive(ctx), 42);
    sender.join();
    EXPECT_TRUE(delivered);
}

TEST(ContextConcurrent, SendersGiveUpWhenTheirContextIsCancelled) {
    // The parallel driver's situation: several searchers deliver to a driver that takes one
    // result and returns; the others must not stay blocked.
    Channel<int> queue(0);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::vector<std::thread> senders;
    std::atomic<int> delivered{0}, refused{0};
    for (int i = 0; i < 4; i++)
        senders.emplace_back([&, i] { (queue.Send(i, ctx) ? delivered : refused)++; });
    std::optional<int> first = queue.Receive(ctx);
    ASSERT_TRUE(first);
    cancel();
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(delivered.load(), 1);
    EXPECT_EQ(refused.load(), 3);
    EXPECT_EQ(queue.Receive(ctx), std::nullopt);
    // Sending on a cancelled context gives up at once, also with room in the queue.
    Channel<int> buffered(1);
    EXPECT_FALSE(queue.Send(7, ctx));
    EXPECT_FALSE(buffered.Send(7, ctx));
}

TEST(ContextConcurrent, BlockedEndsWakeUpOnCancel) {
    Channel<int> queue(0);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    bool sendResult = true;
    std::optional<int> received = 5;
    Channel<int> other(0);
    std::thread sender([&] { sendResult = queue.Send(1, ctx); });  // nobody receives
    std::thread receiver([&] { received = other.Receive(ctx); });  // nobody sends
    std::this_thread::sleep_for(20ms);
    cancel();
    sender.join();
    receiver.join();
    EXPECT_FALSE(sendResult);
    EXPECT_EQ(received, std::nullopt);
}

TEST(ContextConcurrent, OneSlotQueueDoesNotWait) {
    Channel<int> queue(1);
    const Context ctx = Context::Background();
    EXPECT_TRUE(queue.Send(3, ctx));  // no receiver yet
    std::optional<int> got;
    std::thread receiver([&] { got = queue.Receive(ctx); });
    receiver.join();
    EXPECT_EQ(got, 3);
}

}  // namespace
