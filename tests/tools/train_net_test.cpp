// The network file and the trainer: the reference integer forward pass on a network worked out
// by hand and on colour-mirrored positions, damaged files refused, and the trainer on a small
// fixture (the loss falls, the file it writes loads and has learnt material, a resumed run
// ends where a whole one does, bad data ends the run with no network).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/thread_limit.h"
#include "tools/network_file.h"
#include "tools/training_data.h"
#include "uci/child.h"

namespace {

namespace fs = std::filesystem;
using tools::LabelledPosition;
using tools::QuantisedNetwork;

// A FEN that does not parse is a non-fatal failure: the test is marked failed but runs on with the
// initial position, so callers need no check of their own.
backend::Position position(const std::string& fen) {
    const std::optional<backend::Position> pos = backend::ParseFen(fen, true);
    EXPECT_TRUE(pos) << fen;
    return pos.value_or(backend::InitialPosition);
}

// The feature weights are laid out feature by feature, hidden values for each of the 768 inputs,
// so the weight from feature f to neuron n is at f * hidden + n. The output weights are two blocks
// of hidden values: the side to move's accumulator first, then the other side's.
QuantisedNetwork zeroNetwork(int hidden) {
    QuantisedNetwork net;
    net.hidden = hidden;
    net.featureWeights.assign(768 * static_cast<size_t>(hidden), 0);
    net.featureBias.assign(static_cast<size_t>(hidden), 0);
    net.outputWeights.assign(2 * static_cast<size_t>(hidden), 0);
    return net;
}

// Equal seeds give equal networks within one build, but the standard leaves the distributions'
// algorithm open, so no test should expect particular values from it. The bias range goes past
// both ends of the 0 to 255 clipping, so clipped and unclipped neurons both turn up. With 32
// pieces a sum reaches at most 300 + 32 * 60 = 2220, well inside an int16_t.
QuantisedNetwork randomNetwork(int hidden, uint64_t seed) {
    QuantisedNetwork net = zeroNetwork(hidden);
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> feature(-60, 60), bias(-100, 300), output(-127, 127);
    for (int16_t& w : net.featureWeights) w = static_cast<int16_t>(feature(rng));
    for (int16_t& w : net.featureBias) w = static_cast<int16_t>(bias(rng));
    for (int16_t& w : net.outputWeights) w = static_cast<int16_t>(output(rng));
    // Not zero, so that the output bias takes part in the evaluations and in the serialised bytes.
    net.outputBias = 12345;
    return net;
}

// The same position with the colours exchanged and the board turned over.
std::string mirroredFen(const std::string& fen) {
    std::istringstream in(fen);
    std::string board, side, castling, ep, rest;
    in >> board >> side >> castling >> ep;
    // What is left of the line keeps its leading space, such as " 0 12", which is why the result
    // below adds no space before it.
    std::getline(in, rest);
    std::vector<std::string> ranks;
    std::stringstream rows(board);
    for (std::string rank; std::getline(rows, rank, '/');) ranks.push_back(rank);
    // Only the ranks change places; within a rank the files keep their order, so a king on e1 goes
    // to e8 and not to d8.
    std::reverse(ranks.begin(), ranks.end());
    std::string out;
    for (const std::string& rank : ranks) out += (out.empty() ? "" : "/") + rank;
    // Digits and slashes pass through unchanged. The castling field goes through it too: "KQq"
    // becomes "kqK", the same rights for the other colour with the letters in another order.
    auto swapCase = [](std::string s) {
        for (char& c : s)
            c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                            : static_cast<char>(std::toupper(c));
        return s;
    };
    // An en passant square is on rank 3 or 6, so d6 becomes d3. The test for "-" has to come
    // first, because that string has no second character to change.
    if (ep != "-") ep[1] = ep[1] == '6' ? '3' : '6';
    return swapCase(out) + (side == "w" ? " b " : " w ") +
           (castling == "-" ? "-" : swapCase(castling)) + " " + ep + rest;
}

// A network small enough to work out: neuron 0 gets the bias and the white e2 pawn, a
// different weight in each view; neuron 1 is clipped at qa; neuron 2 below zero.
TEST(NetworkFile, HandWorkedNetwork) {
    QuantisedNetwork net = zeroNetwork(32);
    const int h = 32;
    // Each view puts its own pieces in the first 6 * 64 = 384 features and the enemy's in the next
    // 384, and Black's view turns the square over by rank. The e2 pawn (12) seen by Black is
    // therefore 384 + (12 ^ 56) = 384 + 52 = 436, and Black's own piece of kind 5 on e8 (60) lands
    // on 5 * 64 + 4.
    EXPECT_EQ(tools::FeatureIndex(0, 0, 0, 12), 12);
    EXPECT_EQ(tools::FeatureIndex(1, 0, 0, 12), 436);
    EXPECT_EQ(tools::FeatureIndex(1, 1, 5, 60), 5 * 64 + 4);
    net.featureWeights[12 * h + 0] = 100;  // White's view: its own pawn on e2
    net.featureWeights[436 * h + 0] = 30;  // Black's view: the enemy pawn on (turned) e7
    net.featureBias[0] = 50;
    net.featureBias[1] = 300;
    net.featureBias[2] = -40;
    // Entry 0 weighs neuron 0 of the side to move, entry h + 0 the same neuron of the other side.
    // Different values make a swap of the two accumulators change the result.
    net.outputWeights[0] = 10;
    net.outputWeights[h + 0] = -20;
    // Set for the side to move alone, so the clipped neuron adds 255^2 once; its entry in the
    // second block stays zero.
    net.outputWeights[1] = 1;
    // Neuron 2 is negative in both views and must add nothing. The large weights make a missing
    // clip at zero obvious: its square, 1600 * 127, would enter the sum from each side.
    net.outputWeights[2] = 127;
    net.outputWeights[h + 2] = 127;
    net.outputBias = 1000;
    // White's accumulator: 150, 300 (clipped to 255), -40 (0); Black's: 80, 300, -40.
    // White to move: (150^2*10 + 80^2*-20 + 255^2) / 255 = 635, (635 + 1000) * 400 / 16320 = 40.
    // Black to move: (80^2*10 + 150^2*-20 + 255^2) / 255 = -1258 (truncated towards zero),
    // (-1258 + 1000) * 400 / 16320 = -6.
    EXPECT_EQ(tools::QuantisedEvaluate(net, position("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1")), 40);
    // The same board with the other side to move is not simply the negated value: the accumulators
    // trade output weights while the output bias keeps its sign.
    EXPECT_EQ(tools::QuantisedEvaluate(net, position("4k3/8/8/8/8/8/4P3/4K3 b - - 0 1")), -6);

    // The process id keeps test processes that run at the same time from writing to one file.
    const fs::path path =
        fs::temp_directory_path() / ("kestrune-net-" + std::to_string(::getpid()));
    std::string error;
    ASSERT_TRUE(tools::WriteNetwork(net, path.string(), &error)) << error;
    EXPECT_EQ(fs::file_size(path), tools::NetworkFileSize(32));
    // At two bytes a weight, 768 * 256 + 256 + 2 * 256 = 197376 values take 394752 bytes, which
    // leaves 48 for everything else in the file.
    EXPECT_EQ(tools::NetworkFileSize(256), 394800u);
    const std::optional<QuantisedNetwork> back = tools::ReadNetwork(path.string(), &error);
    // Removed before the assertion, so that a failed read does not leave the file behind.
    fs::remove(path);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->featureWeights, net.featureWeights);
    EXPECT_EQ(back->featureBias, net.featureBias);
    EXPECT_EQ(back->outputWeights, net.outputWeights);
    EXPECT_EQ(back->outputBias, net.outputBias);
}

// The published FNV-1a 64 test vectors: a checksum other programs compute the same way.
TEST(NetworkFile, ChecksumIsFnv1a64) {
    EXPECT_EQ(tools::Fnv1a64("", 0), 0xcbf29ce484222325ull);
    // The length is passed separately, so the literal's terminating zero is not hashed.
    EXPECT_EQ(tools::Fnv1a64("a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(tools::Fnv1a64("foobar", 6), 0x85944171f73967e8ull);
}

// Whatever the weights, each side sees the board from its own side: a position and its colour
// mirror get the same value, castling, en passant and promoted pieces included.
TEST(NetworkFile, MirroredPositionsGetTheSameValue) {
    // Between them the positions have either side to move, uneven castling rights, an en passant
    // square, castling rights given as rook files (GEge), four queens of one colour, and a board
    // almost empty.
    const char* const fens[] = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "r3k2r/pp3ppp/2n5/3pP3/8/8/PPP2PPP/R3K2R w KQq d6 0 12",
        "bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN b GEge - 0 1",
        "QQQQ4/8/8/3k4/8/8/7q/K7 b - - 0 70",
        "8/8/1n6/8/3K4/8/6k1/8 w - - 10 60",
    };
    for (uint64_t seed : {1, 2}) {
        const QuantisedNetwork net = randomNetwork(64, seed);
        for (const char* fen : fens) {
            SCOPED_TRACE(fen);
            EXPECT_EQ(tools::QuantisedEvaluate(net, position(fen)),
                      tools::QuantisedEvaluate(net, position(mirroredFen(fen))));
        }
    }
}

// Each case starts from one good file and must be refused with an error that names the file, so
// that a user with several networks knows which one is bad.
TEST(NetworkFile, DamagedFilesAreRefused) {
    const fs::path dir =
        fs::temp_directory_path() / ("kestrune-nets-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::vector<uint8_t> good = tools::SerialiseNetwork(randomNetwork(32, 3));
    // A change of the header with its checksum made right again, so that the header check
    // itself is what refuses it.
    auto withHeader = [&](size_t offset, uint32_t value) {
        // The checksum is the last eight bytes and covers all bytes before them, so it has to be
        // computed after the new value is in place.
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + offset, &value, 4);
        const uint64_t sum = tools::Fnv1a64(bytes.data(), bytes.size() - 8);
        std::memcpy(bytes.data() + bytes.size() - 8, &sum, 8);
        return bytes;
    };
    std::vector<uint8_t> flipped = good;
    // One bit is changed and the stored checksum left as it was. Offset 100 is beyond the header
    // fields that the cases below alter.
    flipped[100] ^= 1;
    std::vector<uint8_t> badMagic = good;
    badMagic[0] = 'X';
    // A width of 64 is valid in itself, as the mirror test uses it; in the case that claims it
    // here, the length of the file contradicts the header. That is a different check from the one
    // for 33.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"a byte too many",
         [&] {
             // The extra byte goes after the checksum, so the last eight bytes of the file are no
             // longer the checksum that was written.
             auto b = good;
             b.push_back(0);
             return b;
         }()},
        {"bad checksum", flipped},
        {"bad magic", badMagic},
        {"version 2", withHeader(8, 2)},
        {"inputs 769", withHeader(12, 769)},
        {"hidden 33", withHeader(16, 33)},
        {"hidden 64 in a file of 32", withHeader(16, 64)},
        {"activation 2", withHeader(20, 2)},
        {"qa 256", withHeader(24, 256)},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / "net.nnue";
        // The stream is a temporary that closes at the end of the statement, so the bytes are on
        // disk before the file is read. Each case overwrites the one before it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        std::string error;
        EXPECT_FALSE(tools::ReadNetwork(path.string(), &error)) << c.what;
        EXPECT_NE(error.find(path.string()), std::string::npos) << c.what << ": " << error;
    }
    std::string error;
    // On Linux a directory can be opened for reading and fails only when it is read, so this takes
    // another path than the missing file below.
    EXPECT_FALSE(tools::ReadNetwork(dir.string(), &error));
    EXPECT_FALSE(tools::ReadNetwork((dir / "missing").string(), &error));
    fs::remove_all(dir);
}

#ifdef KESTRUNE_TRAIN_NET

// A fixture the network can learn from in seconds: the positions of the sample games, scored
// by material alone (and the result by its sign), so that the lesson is unmistakable.
class TrainNet : public ::testing::Test {
  protected:
    // Writes the same positions in the same order three times: as text lines, as packed records,
    // and into fixture for checks against the trained network. The directory's name holds the
    // test's name and the process id, so tests running in parallel do not share files.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kestrune-train-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
        // A process id can come round again, so files left by an earlier run are cleared first.
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ifstream in(std::string(KESTRUNE_TEST_DATA) + "/games_sample.fen");
        // Closed when SetUp returns, which flushes the text before a test body starts the trainer
        // on it.
        std::ofstream text(dir / "data.txt");
        std::vector<tools::PackedPosition> records;
        for (std::string line; std::getline(in, line);) {
            // Only the part before the first ';' is the FEN; a line without one is taken whole.
            const backend::Position pos = position(line.substr(0, line.find(';')));
            static constexpr int VALUES[5] = {100, 300, 300, 500, 900};
            int material = 0;
            for (int kind = 0; kind < 5; kind++)
                material += VALUES[kind] *
                            (backend::PopCount(pos.Colours[backend::White] & pos.Pieces[kind]) -
                             backend::PopCount(pos.Colours[backend::Black] & pos.Pieces[kind]));
            // Score and result are White's, whoever is to move. A single pawn ahead (100) still
            // counts as a draw (1), two pawns (200) as a win for White (2), and two pawns behind
            // as a loss (0).
            const int result = material > 150 ? 2 : material < -150 ? 0 : 1;
            text << tools::TextLine({pos, 1, material, result}) << '\n';
            records.push_back(tools::Pack(pos, material, result));
            fixture.push_back({pos, 1, material, result});
        }
        std::ofstream(dir / "data.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(records.data()),
                   static_cast<std::streamsize>(records.size() * sizeof records[0]));
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the trainer with args first and the common small settings after them. Seed and thread
    // count are fixed so that two runs can be compared byte for byte. A test that needs another
    // value for one of these options calls testkit::Run itself, or the option would be given
    // twice.
    testkit::Result train(std::vector<std::string> args) {
        std::vector<std::string> command{KESTRUNE_TRAIN_NET};
        command.insert(command.end(), args.begin(), args.end());
        for (const char* a : {"--hidden", "32", "--threads", "2", "--seed", "7", "--validation",
                              "0.2", "--lr", "0.01", "--batch", "64"})
            command.emplace_back(a);
        return testkit::Run(command, "");
    }

    // Takes at most one number from each line, in the order printed. The 6 is the length of " loss
    // ": for "train loss 0.05" the number starts at 0 + 5 + 6 = 11.
    static std::vector<double> losses(const std::string& out, const std::string& which) {
        std::vector<double> values;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find(which + " loss ");
            if (at != std::string::npos)
                values.push_back(std::stod(line.substr(at + which.size() + 6)));
        }
        return values;
    }

    // A file that cannot be opened gives an empty string, so two absent files would compare equal;
    // check the trainer's exit status before comparing what it wrote.
    static std::string bytes(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir;
    std::vector<LabelledPosition> fixture;
};

TEST_F(TrainNet, LossFallsAndTheNetworkLearnsMaterial) {
    const fs::path net = dir / "net.nnue";
    const testkit::Result r = train({net.string(), (dir / "data.bin").string(), "--epochs", "6"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> train = losses(r.out, "train"), held = losses(r.out, "validation");
    ASSERT_EQ(train.size(), 6u) << r.out;
    ASSERT_EQ(held.size(), 6u) << r.out;
    // The training loss must lose a fifth of its first value, for instance from 0.10 to below
    // 0.08; the held-out positions only have to show some improvement.
    EXPECT_LT(train.back(), train.front() * 0.8) << r.out;
    EXPECT_LT(held.back(), held.front()) << r.out;
    EXPECT_NE(r.err.find("positions/s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("eta"), std::string::npos) << r.err;

    // The integer network is the float one up to its rounding: a few centipawns.
    const size_t at = r.err.find("mean difference ");
    ASSERT_NE(at, std::string::npos) << r.err;
    double mean = 0, largest = 0;
    // Both numbers must be read: sscanf returns how many it filled, and a changed wording of the
    // message would otherwise leave the zeros, which pass the limits below.
    ASSERT_EQ(
        std::sscanf(r.err.c_str() + at, "mean difference %lf cp, largest %lf cp", &mean, &largest),
        2)
        << r.err;
    EXPECT_LT(mean, 10) << r.err;
    EXPECT_LT(largest, 40) << r.err;

    EXPECT_EQ(fs::file_size(net), tools::NetworkFileSize(32));
    const std::string file = bytes(net);
    uint64_t checksum = 0;
    std::memcpy(&checksum, file.data() + file.size() - 8, 8);
    EXPECT_EQ(checksum, tools::Fnv1a64(file.data(), file.size() - 8));
    // The eight letters are followed by version 1 as four little-endian bytes. The explicit length
    // is needed because the literal contains zero bytes, where the string would otherwise end.
    EXPECT_EQ(file.substr(0, 12), std::string("KSTRNNUE\x01\0\0\0", 12));
    std::string error;
    const std::optional<QuantisedNetwork> loaded = tools::ReadNetwork(net.string(), &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_FALSE(fs::exists(net.string() + ".partial"));
    // Its scores follow the material of the positions it learnt from, for either side to move.
    double ahead = 0, behind = 0;
    int aheadCount = 0, behindCount = 0;
    for (const LabelledPosition& p : fixture) {
        const int64_t value = tools::QuantisedEvaluate(*loaded, p.pos);
        // The evaluation is from the side to move's view and the fixture's scores are White's, so
        // -200 with Black to move counts as +200 here.
        const int64_t white = p.pos.SideToMove == backend::White ? value : -value;
        if (p.score >= 300) ahead += static_cast<double>(white), aheadCount++;
        if (p.score <= -300) behind += static_cast<double>(white), behindCount++;
    }
    // Enough positions on both sides for the averages to mean something, which also rules out a
    // division by zero below.
    ASSERT_GT(aheadCount, 50);
    ASSERT_GT(behindCount, 50);
    EXPECT_GT(ahead / aheadCount, 150);
    EXPECT_LT(behind / behindCount, -150);
}

TEST_F(TrainNet, TextDataTrainsLikeItsRecords) {
    const fs::path fromText = dir / "text.nnue", fromRecords = dir / "records.nnue";
    const testkit::Result a =
        train({fromText.string(), (dir / "data.txt").string(), "--epochs", "2"});
    ASSERT_EQ(a.status, 0) << a.err;
    const testkit::Result b =
        train({fromRecords.string(), (dir / "data.bin").string(), "--epochs", "2"});
    ASSERT_EQ(b.status, 0) << b.err;
    // Holds only while standard output carries nothing that differs between runs, such as file
    // names or timings; the speed and time left go to standard error.
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(bytes(fromText), bytes(fromRecords));
}

// A run resumed from its checkpoint after two epochs ends with the network of the whole run.
TEST_F(TrainNet, ResumedRunEndsWhereTheWholeRunDoes) {
    const fs::path whole = dir / "whole.nnue", part = dir / "part.nnue";
    const std::string data = (dir / "data.bin").string();
    ASSERT_EQ(train({whole.string(), data, "--epochs", "4"}).status, 0);
    // The interrupted run is imitated by a whole run with the same settings, whose checkpoint
    // after epoch 2 is then picked up.
    ASSERT_EQ(train({part.string(), data, "--epochs", "4"}).status, 0);
    // Without this the comparison below could pass on the network the full run had already written
    // there.
    fs::remove(part);
    const testkit::Result resumed =
        train({part.string(), data, "--epochs", "4", "--resume", part.string() + "-epoch2.ckpt"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    // --epochs is the total and not the number still to do: resuming after 2 of 4 trains, and
    // reports, two more.
    EXPECT_EQ(losses(resumed.out, "train").size(), 2u) << resumed.out;
    EXPECT_EQ(bytes(whole), bytes(part));

    // The checkpoint was made with 32 hidden neurons. The command is built here because train()
    // would add --hidden 32 after the 64.
    const testkit::Result wrongShape =
        testkit::Run({KESTRUNE_TRAIN_NET, part.string(), data, "--hidden", "64", "--resume",
                      part.string() + "-epoch2.ckpt"},
                     "");
    EXPECT_EQ(wrongShape.status, 1);
    EXPECT_NE(wrongShape.err.find("hidden"), std::string::npos) << wrongShape.err;
}

TEST_F(TrainNet, BadDataEndsTheRunWithoutANetwork) {
    const std::string good = bytes(dir / "data.bin");
    const std::string text = bytes(dir / "data.txt");
    std::string badRecord = good;
    // Records are 32 bytes with the result at byte 26, so this is byte 186 of the file. Results
    // run from 0 to 2, and the message counts records from zero.
    badRecord[32 * 5 + 26] = 9;  // record 5's result
    // Besides empty and cut files, the cases put each format under the other's extension and let a
    // text file turn into records partway. Taking 5 bytes off the end leaves a length that is not
    // a multiple of the 32-byte record.
    const struct {
        const char* name;
        std::string content;
        const char* message;
    } cases[] = {
        {"empty.bin", "", "no positions"},
        {"truncated.bin", good.substr(0, good.size() - 5), "truncated"},
        {"text.bin", text, "text"},
        {"bad.bin", badRecord, "record 5"},
        {"binary.txt", good, "line "},
        {"mixed.txt", text.substr(0, 200) + "\n" + good.substr(0, 64) + "\n", "line "},
        {"empty.txt", "", "no positions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = dir / c.name, net = dir / "net.nnue";
        std::ofstream(data, std::ios::binary) << c.content;
        const testkit::Result r = train({net.string(), data.string(), "--epochs", "1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(data.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Neither the network nor its .partial file may remain, so a failed run cannot be mistaken
        // for a finished one.
        EXPECT_FALSE(fs::exists(net));
        EXPECT_FALSE(fs::exists(net.string() + ".partial"));
    }
    const testkit::Result missing =
        train({(dir / "net.nnue").string(), (dir / "none.bin").string()});
    EXPECT_EQ(missing.status, 1);
    // Mistakes in the command line end with status 2, where bad or missing data gives 1. The
    // commands are run without train(), whose added options would repeat --hidden.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{(dir / "net.nnue").string()},
          {(dir / "net.nnue").string(), (dir / "data.bin").string(), "--hidden", "48"},
          {(dir / "net.nnue").string(), (dir / "data.bin").string(), "--lambda", "2"},
          {(dir / "net.nnue").string(), (dir / "data.bin").string(), "--schedule", "linear"}}) {
        std::vector<std::string> command{KESTRUNE_TRAIN_NET};
        command.insert(command.end(), args.begin(), args.end());
        EXPECT_EQ(testkit::Run(command, "").status, 2) << args.back();
    }
}

// Threads the system refuses: the trainer works with those it gave, and the network is the one
// that many threads make.
TEST_F(TrainNet, RefusedThreadsAreDoneWithout) {
    const testkit::ThreadLimit limit(KESTRUNE_TRAIN_NET);
    if (!limit.Unavailable().empty()) GTEST_SKIP() << limit.Unavailable();
    // The limited run belongs to another user, so its input is copied to, and its output written
    // in, the folder opened to that user.
    const fs::path data = limit.Folder() / "data.bin", limited = limit.Folder() / "limited.nnue";
    fs::copy_file(dir / "data.bin", data);
    // The limit of 2 counts the main thread as well, which leaves room for one more; the trainer
    // has to say that it goes on with 1 instead of the 4 asked for.
    const testkit::Result r =
        testkit::Run(limit.Args(2, {limited.string(), data.string(), "--threads", "4", "--epochs",
                                    "2", "--hidden", "32", "--batch", "64", "--seed", "7"}),
                     "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("train_net: 1 threads instead of 4"), std::string::npos) << r.err;
    const fs::path single = dir / "single.nnue";
    // The same options but for --threads, and no limit. They are spelled out because train() would
    // add two threads and a validation share, and the networks could then differ for reasons other
    // than the refused threads.
    ASSERT_EQ(testkit::Run({KESTRUNE_TRAIN_NET, single.string(), data.string(), "--threads", "1",
                            "--epochs", "2", "--hidden", "32", "--batch", "64", "--seed", "7"},
                           "")
                  .status,
              0);
    EXPECT_EQ(bytes(limited), bytes(single));
}

#endif

}  // namespace
