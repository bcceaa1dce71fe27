#pragma once

// What the protocol tests share to drive the built program: the program as a running session,
// and the legal moves a best move is checked against.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/position.h"
#include "child.h"

namespace testkit {

// The legal moves, as text, of the position fen reaches after moves (all must be legal).
inline std::set<std::string> legalMoves(const std::string& fen,
                                        const std::vector<std::string>& moves = {}) {
    std::optional<backend::Position> pos = backend::ParseFen(fen);
    EXPECT_TRUE(pos) << fen;
    if (!pos) return {};
    for (const std::string& m : moves) {
        auto [next, ok] = pos->MakeMoveLAN(m);
        EXPECT_TRUE(ok) << m;
        *pos = next;
    }
    std::set<std::string> out;
    for (const backend::EvaledMove& em : backend::GenerateAllLegalMoves(&*pos))
        out.insert(em.Move.String());
    return out;
}

inline const std::string StartFen{backend::StartFen};

// Whether move is one of the legal moves of the position fen reaches after moves.
inline testing::AssertionResult IsLegal(const std::string& move, const std::string& fen,
                                        const std::vector<std::string>& moves = {}) {
    if (legalMoves(fen, moves).count(move)) return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << move << " is not a legal move of " << fen;
    for (const std::string& m : moves) failure << (&m == &moves.front() ? " after " : " ") << m;
    return failure;
}

// The built program, running, its banner already read. Each test file adds the readings of
// the output it needs. The session's table is 16 MB unless a test asks for the default: what the
// sessions test does not depend on the table's size, and filling 256 MB for each of them made
// the suite slow, the more so under the sanitizers.
class ProgramSession {
  public:
    explicit ProgramSession(bool defaultHash = false) : child({Binary}) {
        EXPECT_EQ(child.ReadLine(), Banner);
        if (!defaultHash) send("setoption name Hash value 16\n");
    }

    void send(const std::string& text) { EXPECT_TRUE(child.Send(text)) << text; }

    // Reads info lines until one of at least the given depth: the search is under way and has
    // not ended by itself before that depth.
    void waitForDepth(int depth) {
        while (std::optional<std::string> l = child.ReadLine()) {
            ASSERT_EQ(l->rfind("info depth ", 0), 0u) << *l;
            if (std::stoi(l->substr(11)) >= depth) return;
        }
        FAIL() << "no info line of depth " << depth;
    }

    // Ends the session with the end of input: status 0, nothing left unread, nothing on stderr.
    void finish() {
        child.CloseInput();
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_EQ(child.Output(), "");
        EXPECT_EQ(child.Errors(), "");
    }

    Child child;
};

}  // namespace testkit
