// Damaged table files: each is copied from the 3- and 4-piece set into a directory of the test's
// own and damaged there. The prober trusts every byte of a table it maps, so a file it cannot
// follow safely must be set aside at load, the others must load as before, and no probe may
// crash (the AddressSanitizer build catches a read outside a mapping as well).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fathom/fathom.h"
#include "fathom/table_check.h"
#include "tb_test_util.h"
#include "utils/temp_directory.h"

using namespace fathom;

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<char>;

Bytes readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void randomise(Bytes& bytes, size_t from, size_t to, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = from; i < to && i < bytes.size(); i++) bytes[i] = static_cast<char>(rng());
}

// The 3- and 4-piece set with one file of it damaged by damage (a copy; the others are links
// to the sound files, or copies where the library makes no links: MinGW's), or without that file
// when damage is empty.
struct DamagedCopy {
    utils::TemporaryDirectory dir;
    std::string file;
    DamagedCopy(const std::string& name, const std::function<void(Bytes&)>& damage) {
        for (const fs::directory_entry& e : fs::directory_iterator(testkit::ThreeFourDir()))
            if (e.path().filename() != name &&
                (e.path().extension() == ".rtbw" || e.path().extension() == ".rtbz")) {
                const fs::path to = dir.Path() / e.path().filename();
                std::error_code error;
                fs::create_symlink(fs::absolute(e.path()), to, error);
                if (error) fs::copy_file(e.path(), to);
            }
        file = (dir.Path() / name).string();
        if (!damage) return;
        Bytes bytes = readFile(fs::path(testkit::ThreeFourDir()) / name);
        damage(bytes);
        writeFile(file, bytes);
    }
    std::string Path() const { return dir.Path().string(); }
};

struct Answers {
    std::vector<backend::Position> positions;
    std::vector<uint32_t> wdl;
    std::vector<DTZResult> root;
};

// Win/draw/loss and root answers for random positions of every 3- and 4-piece material, from
// the tables loaded now.
Answers probeAll(int perMaterial) {
    Answers a;
    a.positions = testkit::RandomPositions(testkit::AllThreeFourMaterials(), perMaterial, 27);
    for (const backend::Position& pos : a.positions) {
        a.wdl.push_back(ProbeWDL(pos, 0));
        const backend::MoveList moves = backend::GenerateAllLegalMoves(&pos);
        a.root.push_back(ProbeDTZ(pos, moves));
    }
    return a;
}

const Answers& pristine() {
    static const Answers answers = [] {
        SetPath(testkit::ThreeFourDir());
        return probeAll(12);
    }();
    return answers;
}

tables::Material materialOf(const std::string& name) {
    return *tables::ProberTableName(name.substr(0, name.find('.')));
}

tables::Material materialOf(const backend::Position& pos) {
    using namespace backend;
    tables::Material m;
    const int types[5] = {Queen, Rook, Bishop, Knight, Pawn};
    for (int side = 0; side < 2; side++)
        for (int t = 0; t < 5; t++)
            m.Count[side][t] = PopCount(pos.Colours[side ? Black : White] & pos.Pieces[types[t]]);
    return m;
}

class FathomDamaged : public testkit::TablebaseTest {};

struct DamageCase {
    const char* what;
    const char* file;
    std::function<void(Bytes&)> damage;
    bool reported;  // set aside as damaged (else the prober's own size test drops it as missing)
};

// Every kind of damage, on tables with and without pawns and of both kinds: the file is named as
// damaged, the other tables load, the probes that could reach the table fail and every other
// answer is what the sound set gives. A size that the prober's own test refuses makes the file
// missing instead: every answer is then the one of the set without that file.
TEST_F(FathomDamaged, DamagedFileIsSetAsideAndTheRestLoad) {
    const Answers& sound = pristine();
    const std::vector<DamageCase> cases = {
        {"random body", "KQvK.rtbw", [](Bytes& b) { randomise(b, 64, b.size(), 1); }, true},
        {"random body", "KQvK.rtbz", [](Bytes& b) { randomise(b, 64, b.size(), 2); }, true},
        {"random body", "KRPvK.rtbw", [](Bytes& b) { randomise(b, 64, b.size(), 3); }, true},
        {"random body", "KBNvK.rtbz", [](Bytes& b) { randomise(b, 64, b.size(), 4); }, true},
        {"random header", "KQvKR.rtbw", [](Bytes& b) { randomise(b, 0, 64, 5); }, true},
        {"random header after the magic", "KPvKP.rtbz", [](Bytes& b) { randomise(b, 4, 64, 6); },
         true},
        // Cut by whole 64-byte lines, the size still passes the prober's own test.
        {"cut short", "KRvKP.rtbw", [](Bytes& b) { b.resize(b.size() / 2 / 64 * 64 + 16); }, true},
        {"cut short", "KBBvK.rtbz", [](Bytes& b) { b.resize(b.size() - 64); }, true},
        {"cut anywhere", "KNvKP.rtbw", [](Bytes& b) { b.resize(b.size() / 3); }, false},
        {"empty", "KQvKQ.rtbw", [](Bytes& b) { b.clear(); }, false},
        {"empty", "KRvK.rtbz", [](Bytes& b) { b.clear(); }, false},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.file);
        Answers without;
        if (!c.reported) {
            DamagedCopy missing(c.file, nullptr);
            SetPath(missing.Path());
            without = probeAll(12);
        }
        DamagedCopy copy(c.file, c.damage);
        const LoadResult loaded = SetPath(copy.Path());
        const bool wdl = std::string(c.file).ends_with(".rtbw");
        EXPECT_EQ(loaded.Tables, wdl ? 34 : 35);
        EXPECT_EQ(loaded.MaxPieceCount, 4);
        EXPECT_EQ(loaded.Damaged, c.reported ? std::vector<std::string>{copy.file}
                                             : std::vector<std::string>{});

        const Answers now = probeAll(12);
        const tables::Material damaged = materialOf(c.file);
        for (size_t i = 0; i < now.positions.size() && !c.reported; i++) {
            EXPECT_EQ(now.wdl[i], without.wdl[i]);
            EXPECT_EQ(now.root[i].Ok, without.root[i].Ok);
            EXPECT_EQ(now.root[i].Move, without.root[i].Move);
        }
        for (size_t i = 0; i < now.positions.size() && c.reported; i++) {
            const bool reaches = tables::CanReach(materialOf(now.positions[i]), damaged);
            if (wdl && reaches)
                EXPECT_EQ(now.wdl[i], TB_RESULT_FAILED);
            else
                EXPECT_EQ(now.wdl[i], sound.wdl[i]);
            if (reaches) {
                EXPECT_FALSE(now.root[i].Ok);
            } else {
                EXPECT_EQ(now.root[i].Ok, sound.root[i].Ok);
                EXPECT_EQ(now.root[i].Move, sound.root[i].Move);
                EXPECT_EQ(now.root[i].Dtz, sound.root[i].Dtz);
            }
        }
    }
}

// Random damage of every size anywhere in a file, most of which the load-time check cannot tell
// from a sound file (a changed value inside a block): whatever it decides, probing the table and
// every material that reaches it must not crash, and a file it passes must answer in range.
TEST_F(FathomDamaged, RandomDamageNeverCrashesAProbe) {
#ifdef KESTRUNE_SANITIZED
    const int variants = 25;
#else
    const int variants = 60;
#endif
    const std::vector<std::string> files = {"KQvK.rtbw",  "KQvK.rtbz",  "KRvKP.rtbw",
                                            "KRvKP.rtbz", "KBNvK.rtbw", "KQvKN.rtbz"};
    std::map<std::string, int> setAside;
    for (const std::string& name : files) {
        std::vector<std::string> materials;
        for (const std::string& m : testkit::AllThreeFourMaterials())
            if (tables::CanReach(materialOf(m), materialOf(name))) materials.push_back(m);
        for (int v = 0; v < variants; v++) {
            SCOPED_TRACE(name + " variant " + std::to_string(v));
            std::mt19937 rng(static_cast<uint32_t>(1000 * v + name.size()));
            DamagedCopy copy(name, [&](Bytes& b) {
                // A few bytes, or a run, changed anywhere past the magic number.
                const size_t runs = 1 + rng() % 4;
                for (size_t r = 0; r < runs; r++) {
                    const size_t at = 4 + rng() % (b.size() - 4);
                    const size_t length = (rng() & 1) ? 1 : 1 + rng() % 200;
                    randomise(b, at, at + length, static_cast<uint32_t>(rng()));
                }
            });
            const LoadResult loaded = SetPath(copy.Path());
            setAside[name] += !loaded.Damaged.empty();
            for (const backend::Position& pos :
                 testkit::RandomPositions(materials, 8, static_cast<uint32_t>(v))) {
                const uint32_t wdl = ProbeWDL(pos, 0);
                EXPECT_TRUE(wdl <= TB_WIN || wdl == TB_RESULT_FAILED) << wdl;
                const backend::MoveList moves = backend::GenerateAllLegalMoves(&pos);
                ProbeDTZ(pos, moves);
                RankRootMoves(pos, moves);
            }
        }
    }
    for (const auto& [name, count] : setAside)
        std::printf("%s: %d of %d damaged copies set aside\n", name.c_str(), count, variants);
}

// Every sound table passes the check, the five-piece ones too: the check must set aside nothing
// that the prober reads correctly.
TEST_F(FathomDamaged, SoundTablesPass) {
    std::vector<fs::path> dirs = {testkit::ThreeFourDir()};
    if (fs::exists(testkit::FiveDir())) dirs.push_back(testkit::FiveDir());
    int checked = 0;
    for (const fs::path& dir : dirs)
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
            const std::string ext = e.path().extension().string();
            if (ext != ".rtbw" && ext != ".rtbz") continue;
            const tables::Kind kind =
                ext == ".rtbw" ? tables::Kind::WinDrawLoss : tables::Kind::DistanceToZero;
            EXPECT_EQ(tables::Check(e.path().string(), materialOf(e.path().filename().string()),
                                    kind),
                      "")
                << e.path();
            checked++;
        }
    EXPECT_GE(checked, 70);
}

// Which materials a probe may reach: by captures and promotions, with either side first.
TEST(FathomTableNames, NamesAndReach) {
    for (const char* name : {"KQvK", "KRPvKR", "KQvKQ", "KRvKQ", "KQvKR", "KPvK", "KvK", "KQvKK",
                             "KQRBNvK", "KQQQQQQvK", "KRQvK", "kQvK"}) {
        const bool prober = std::string_view(name) == "KQvK" || std::string_view(name) == "KRPvKR" ||
                            std::string_view(name) == "KQvKQ" || std::string_view(name) == "KQvKR" ||
                            std::string_view(name) == "KPvK" || std::string_view(name) == "KQRBNvK";
        EXPECT_EQ(tables::ProberTableName(name).has_value(), prober) << name;
    }
    struct ReachCase {
        const char* from;
        const char* to;
        bool reaches;
    };
    for (const ReachCase& c : std::vector<ReachCase>{
             {"KQvKR", "KQvK", true},     // the rook is taken
             {"KQvKR", "KRvK", true},     // the queen is taken, the other side first
             {"KRvK", "KQvK", false},     // a rook does not become a queen
             {"KPvK", "KQvK", true},      // promotion
             {"KPvK", "KNvK", true},      // under-promotion
             {"KPvK", "KQRvK", false},    // one pawn, one promotion
             {"KPPvK", "KQRvK", true},    // two pawns, two promotions
             {"KPvKP", "KQvKP", true},    // one side promotes
             {"KQvKP", "KQvKQ", true},    // the other side promotes
             {"KRvKR", "KRRvK", false},   // pieces do not change sides
             {"KQvK", "KQvK", true},
         })
        EXPECT_EQ(tables::CanReach(materialOf(c.from), materialOf(c.to)), c.reaches)
            << c.from << " -> " << c.to;
}

}  // namespace
