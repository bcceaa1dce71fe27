// The protocol's pieces in-process: the info line, word splitting, line reading, the queue and
// the two state handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "backend/move.h"
#include "uci/io.h"
#include "uci/uci.h"
#include "utils/channel.h"

namespace uci {

// Drives the protocol's states the way the consumer does.
class ProtocolProbe : public UciProtocol {
  public:
    void deliver(const Message& message) { (this->*state)(message); }
    void enterThinking(std::function<void()> cancelSearch) {
        cancel.Set(std::move(cancelSearch));
        state = &ProtocolProbe::thinking;
    }
    bool isThinking() const { return state == &ProtocolProbe::thinking; }
    void update(const engine::SearchInfo& info) { engine.Update(info); }
    const std::vector<backend::Position>& game() const { return positions; }
    using UciProtocol::postMove;
    Message receive() { return nextMessage(); }
};

namespace {

using backend::Move;
using backend::NewMove;

std::string captured(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

const Move e2e4 =
    NewMove(backend::E2, backend::E4, backend::Pawn, backend::None, backend::DoublePawnPush);
const Move e7e5 =
    NewMove(backend::E7, backend::E5, backend::Pawn, backend::None, backend::DoublePawnPush);
const Move b7a8n = NewMove(backend::B7, backend::A8, backend::Pawn, backend::Rook,
                           backend::KnightCapturePromotion);

TEST(InfoLine, Formats) {
    using engine::ScoreBound;
    struct Case {
        engine::SearchInfo info;
        const char* want;
    };
    const Case cases[] = {
        {{{0, 25}, 5, 1234, 123400, 10, {e2e4, e7e5}, 0, ScoreBound::Exact, 9, 12, 0},
         "info depth 5 seldepth 9 nodes 1234 score cp 25 nps 123400 hashfull 12 tbhits 0 time 10 "
         "pv e2e4 e7e5 "},
        {{{0, -140}, 12, 9876543210, 2500000, 3950, {e7e5}, 0, ScoreBound::Exact, 30, 1000, 77},
         "info depth 12 seldepth 30 nodes 9876543210 score cp -140 nps 2500000 hashfull 1000 "
         "tbhits 77 time 3950 pv e7e5 "},
        {{{0, 0}, 1, 20, 0, 0, {}},
         "info depth 1 seldepth 0 nodes 20 score cp 0 nps 0 hashfull 0 tbhits 0 time 0"},
        {{{2, 0, true}, 9, 100, 1000, 100, {e2e4}},
         "info depth 9 seldepth 0 nodes 100 score mate 2 nps 1000 hashfull 0 tbhits 0 time 100 "
         "pv e2e4 "},
        {{{-3, 0, true}, 8, 100, 1000, 100, {}},
         "info depth 8 seldepth 0 nodes 100 score mate -3 nps 1000 hashfull 0 tbhits 0 time 100"},
        // Checkmated at the root: no line, and no empty "pv" field.
        {{{0, 0, true}, 0, 0, 0, 0, {}},
         "info depth 0 seldepth 0 nodes 0 score mate 0 nps 0 hashfull 0 tbhits 0 time 0"},
        // A mate score wins over a stray centipawn value.
        {{{1, 77, true}, 2, 3, 4, 5, {b7a8n}},
         "info depth 2 seldepth 0 nodes 3 score mate 1 nps 4 hashfull 0 tbhits 0 time 5 pv b7a8n "},
        {{{0, 0}, 126, 0, 1, 0, {backend::NullMove}},
         "info depth 126 seldepth 0 nodes 0 score cp 0 nps 1 hashfull 0 tbhits 0 time 0 pv 0000 "},
        // Several lines, and the bounds of a window that failed.
        {{{0, 31}, 7, 50, 60, 70, {e2e4}, 2, ScoreBound::Exact, 11, 3, 4},
         "info depth 7 seldepth 11 multipv 2 nodes 50 score cp 31 nps 60 hashfull 3 tbhits 4 "
         "time 70 pv e2e4 "},
        {{{0, 56}, 20, 1, 2, 3, {e2e4}, 0, ScoreBound::Lower, 25, 0, 0},
         "info depth 20 seldepth 25 nodes 1 score cp 56 lowerbound nps 2 hashfull 0 tbhits 0 "
         "time 3 pv e2e4 "},
        {{{0, -6}, 20, 1, 2, 3, {e2e4}, 0, ScoreBound::Upper, 25, 0, 0},
         "info depth 20 seldepth 25 nodes 1 score cp -6 upperbound nps 2 hashfull 0 tbhits 0 "
         "time 3 pv e2e4 "},
    };
    for (const Case& c : cases) EXPECT_EQ(infoLine(c.info), c.want);
}

TEST(InfoLine, UpdateWritesOneLine) {
    engine::SearchInfo info{{0, 25}, 5, 1234, 123400, 10, {e2e4, e7e5}};
    EXPECT_EQ(captured([&] { updateUci(info); }),
              "info depth 5 seldepth 0 nodes 1234 score cp 25 nps 123400 hashfull 0 tbhits 0 time "
              "10 pv e2e4 e7e5 \n");
    EXPECT_EQ(captured([&] { currentMoveUci(14, e2e4, 3); }),
              "info depth 14 currmove e2e4 currmovenumber 3\n");
}

// Lines read back from input handed over in pieces of the given sizes (repeating, the last
// size from then on), as reads from a pipe or a console return them. A skipped line reads
// "<too long>".
std::vector<std::string> readLines(const std::string& input, std::vector<size_t> pieces) {
    size_t at = 0, piece = 0;
    LineReader reader([&](char* data, size_t size) {
        size_t n =
            std::min({size, input.size() - at, pieces[std::min(piece++, pieces.size() - 1)]});
        std::memcpy(data, input.data() + at, n);
        at += n;
        return n;
    });
    std::vector<std::string> lines;
    std::string line;
    for (LineReader::Status status; (status = reader.Next(line)) != LineReader::Status::End;)
        lines.push_back(status == LineReader::Status::TooLong ? "<too long>" : line);
    EXPECT_EQ(reader.Next(line), LineReader::Status::End);  // stays ended
    return lines;
}

// The same lines whatever pieces the input arrives in.
std::vector<std::string> readLines(const std::string& input) {
    const std::vector<std::string> whole = readLines(input, {~size_t{0}});
    for (const std::vector<size_t>& pieces :
         {std::vector<size_t>{1}, {2, 1, 3}, {7}, {4096}, {65535, 1}, {65537}})
        EXPECT_EQ(readLines(input, pieces), whole) << "pieces of " << pieces[0];
    return whole;
}

TEST(LineReader, LineEnds) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(readLines(""), Lines{});
    EXPECT_EQ(readLines("\n"), Lines{""});
    EXPECT_EQ(readLines("a\nb"), (Lines{"a", "b"}));
    EXPECT_EQ(readLines("a\r\nb\r\n"), (Lines{"a", "b"}));
    EXPECT_EQ(readLines("a\r\r\n"), (Lines{"a\r"}));  // only the CR right before the LF goes
    EXPECT_EQ(readLines("a\rb\n"), (Lines{"a\rb"}));
    EXPECT_EQ(readLines("quit\r"), (Lines{"quit"}));
    EXPECT_EQ(readLines(std::string("x\0y\n", 4)), (Lines{std::string("x\0y", 3)}));
}

// Lines up to the limit come whole, whatever their length; a longer one is skipped up to its
// LF and reading goes on after it.
TEST(LineReader, LengthLimit) {
    const size_t max = LineReader::MAX_LINE;
    const std::string fits(max - 1, 'x');  // with its LF, exactly the limit
    const std::string tooLong(max, 'x');
    const std::string medium(100 * 1024, 'm');  // beyond the first buffer
    using Lines = std::vector<std::string>;
    EXPECT_EQ(readLines(medium + "\nok\n"), (Lines{medium, "ok"}));
    EXPECT_EQ(readLines("a\n" + fits + "\nok\n"), (Lines{"a", fits, "ok"}));
    EXPECT_EQ(readLines(fits), (Lines{fits}));
    EXPECT_EQ(readLines("a\n" + tooLong + "\nok\n"), (Lines{"a", "<too long>", "ok"}));
    EXPECT_EQ(readLines(tooLong), (Lines{"<too long>"}));
    EXPECT_EQ(readLines(std::string(2 * max + 7, 'y') + "\r\nquit\n"),
              (Lines{"<too long>", "quit"}));
    EXPECT_EQ(readLines(tooLong + "\n" + tooLong + "\n\n"),
              (Lines{"<too long>", "<too long>", ""}));
    // Many short lines in a row stream through the same buffer.
    std::string many;
    for (int i = 0; i < 20000; i++) many += "line " + std::to_string(i) + "\n";
    Lines got = readLines(many);
    ASSERT_EQ(got.size(), 20000u);
    EXPECT_EQ(got[19999], "line 19999");
}

// The protocol's queue: the unbuffered channel over contexts that are never cancelled.
TEST(UnbufferedQueueConcurrent, SendWaitsForTheReceiver) {
    utils::Channel<int> queue(0);
    const engine::Context never = engine::Context::Background();
    std::atomic<bool> returned = false;
    std::thread sender([&] {
        EXPECT_TRUE(queue.Send(7, never));
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    EXPECT_EQ(queue.Receive(never), 7);
    sender.join();
    EXPECT_TRUE(returned);
}

TEST(UnbufferedQueueConcurrent, ManySendersLoseNothing) {
    utils::Channel<int> queue(0);
    const engine::Context never = engine::Context::Background();
    constexpr int senders = 4, each = 500;
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; s++)
        threads.emplace_back([&, s] {
            for (int i = 0; i < each; i++) queue.Send(s * each + i, never);
        });
    std::vector<int> last(senders, -1);
    for (int i = 0; i < senders * each; i++) {
        int v = *queue.Receive(never);
        int s = v / each;
        EXPECT_GT(v % each, last[s]);  // each sender's values arrive in its order
        last[s] = v % each;
    }
    for (auto& t : threads) t.join();
    for (int s = 0; s < senders; s++) EXPECT_EQ(last[s], each - 1);
}

TEST(UciStates, StartsWithTheInitialPositionAndItsCallback) {
    ProtocolProbe probe;
    ASSERT_EQ(probe.game().size(), 1u);
    EXPECT_EQ(probe.game()[0], backend::InitialPosition);
    engine::SearchInfo info{{-2, 0}, 3, 4, 5, 6, {e2e4}};
    EXPECT_EQ(captured([&] { probe.update(info); }), infoLine(info) + "\n");
}

TEST(UciStates, IdleState) {
    struct Case {
        Message message;
        const char* want;
    };
    const Case cases[] = {
        {std::string(""), ""},
        {std::string(" \t\r "), ""},
        {std::string("stop"), ""},
        {std::string("  stop now"), ""},
        {std::string("foo"), "info string Command not found.\n"},
        {std::string("quit "), "info string Command not found.\n"},
        {std::string("UCI"), "info string Command not found.\n"},
        {std::string("debug on"), "info string Command not found.\n"},
        {Message{e2e4}, "info string Unexpected best move.\n"},
        {Message{backend::NullMove}, "info string Unexpected best move.\n"},
    };
    for (const Case& c : cases) {
        ProtocolProbe probe;
        EXPECT_EQ(captured([&] { probe.deliver(c.message); }), c.want);
        EXPECT_FALSE(probe.isThinking());
    }
}

TEST(UciStates, StopInIdleCancelsTheLastSearchAgain) {
    ProtocolProbe probe;
    int cancels = 0;
    probe.enterThinking([&] { cancels++; });
    ASSERT_EQ(captured([&] { probe.deliver(Message{e2e4}); }), "bestmove e2e4\n");
    ASSERT_FALSE(probe.isThinking());
    EXPECT_EQ(captured([&] { probe.deliver(std::string("stop")); }), "");
    EXPECT_EQ(cancels, 1);
}

// What a line does while thinking, and what it does once the search's move has arrived.
TEST(UciStates, ThinkingState) {
    struct Case {
        Message message;
        const char* atOnce;
        bool stillThinking;
        int cancels;
        const char* afterMove;  // after the "bestmove" line
    };
    const char* notFound = "info string Command not found.\n";
    const Case cases[] = {
        {Message{e2e4}, "bestmove e2e4\n", false, 0, ""},
        {Message{b7a8n}, "bestmove b7a8n\n", false, 0, ""},
        {Message{backend::NullMove}, "bestmove 0000\n", false, 0, ""},
        {std::string("stop"), "", true, 1, ""},
        {std::string("\tstop extra words"), "", true, 1, ""},
        {std::string(""), "", true, 0, ""},
        {std::string("   "), "", true, 0, ""},
        {std::string("isready"), "readyok\n", true, 0, ""},  // a ping is answered at once
        // Everything else waits for the move and then runs as in idle.
        {std::string("quit "), "", true, 0, notFound},
        {std::string(" quit"), "", true, 0, notFound},
        {std::string("Stop"), "", true, 0, notFound},
        {std::string("ponderhit"), "", true, 0, "info string Not implemented\n"},
        {std::string("position foo"), "", true, 0, "info string Wrong position command\n"},
        {std::string("setoption name Hash value 1"), "", true, 0,
         "info string argument out of range\n"},
    };
    for (const Case& c : cases) {
        ProtocolProbe probe;
        int cancels = 0;
        probe.enterThinking([&] { cancels++; });
        EXPECT_EQ(captured([&] { probe.deliver(c.message); }), c.atOnce);
        EXPECT_EQ(probe.isThinking(), c.stillThinking);
        EXPECT_EQ(cancels, c.cancels);
        if (!c.stillThinking) continue;
        EXPECT_EQ(captured([&] { probe.deliver(Message{e7e5}); }),
                  std::string("bestmove e7e5\n") + c.afterMove);
        EXPECT_FALSE(probe.isThinking());
    }
}

// Lines that wait run in their order once the move is out; "stop" and "isready" behind a
// waiting line that is no "go" still act at once.
TEST(UciStates, WaitingLinesKeepTheirOrder) {
    ProtocolProbe probe;
    int cancels = 0;
    probe.enterThinking([&] { cancels++; });
    std::string atOnce;
    for (const char* line : {"foo", "position bar", "isready", "stop", "baz"})
        atOnce += captured([&] { probe.deliver(std::string(line)); });
    EXPECT_EQ(atOnce, "readyok\n");
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(captured([&] { probe.deliver(Message{e2e4}); }),
              "bestmove e2e4\n"
              "info string Command not found.\n"
              "info string Wrong position command\n"
              "info string Command not found.\n");
    EXPECT_FALSE(probe.isThinking());
    // "position bar" was refused in its turn: there is no game now.
    EXPECT_TRUE(probe.game().empty());
}

TEST(UciStates, SearchMoveTravelsThroughTheQueue) {
    ProtocolProbe probe;
    probe.enterThinking([] {});
    std::thread search([&] { probe.postMove(e7e5); });
    Message message = probe.receive();
    search.join();
    ASSERT_TRUE(std::holds_alternative<Move>(message));
    EXPECT_EQ(captured([&] { probe.deliver(message); }), "bestmove e7e5\n");
    EXPECT_FALSE(probe.isThinking());
}

}  // namespace
}  // namespace uci
