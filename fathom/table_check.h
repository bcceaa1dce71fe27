#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Checks of Syzygy table files before the prober may use them. The prober (Fathom) trusts every
// byte of a table: a damaged symbol tree makes it recurse without end when it first maps the
// table, and damaged index, size or Huffman tables make it read far outside the file. Each file
// it would open is therefore read once at load, and a file whose layout the prober could not
// follow safely is set aside, with the materials whose probes could reach it.
namespace fathom::tables {

// A table's material: for each side (the first side of the name, then the second) the number of
// queens, rooks, bishops, knights and pawns; each side also has its king.
struct Material {
    std::array<std::array<int, 5>, 2> Count{};
    int Pieces() const;
    bool HasPawns() const { return Count[0][4] + Count[1][4] > 0; }
};

// The material of a table name (without its suffix) spelt as the prober spells the names it looks
// for: "K" and the side's pieces in the order Q, R, B, N, P, "v", then the other side likewise,
// the side with more pieces first (with as many, the one whose pieces come first in that order),
// at most 7 pieces in all. Nothing for any other name: the prober never opens such a file.
std::optional<Material> ProberTableName(std::string_view name);

// Whether a position of material from can reach material to (with either side as to's first) by
// captures and promotions. Probing such a position may read the table of to: the prober resolves
// captures through the smaller tables, and at the root it also tries every move.
bool CanReach(const Material& from, const Material& to);

enum class Kind { WinDrawLoss, DistanceToZero };

// Why the prober could not probe the table file at path (holding the given material and kind)
// safely: its magic number, header, symbol tree, Huffman tables, value maps, index and size
// tables and the end of its last blocks are checked against each other and against the file's
// size. Empty when it can. Damage inside the compressed values of a block is not found (it
// yields wrong results in the range the prober expects, read from inside the file).
std::string Check(const std::string& path, const Material& material, Kind kind);

// What the prober would use under a path of directories separated by separator: for each table
// name it looks for and each of the two kinds the engine probes, the first directory in which the
// file opens, as the prober takes it.
struct Scan {
    int Tables = 0;   // sound win/draw/loss tables
    int Largest = 0;  // pieces of the largest of them, 0 for none
    std::vector<std::string> Damaged;           // files set aside, in the order found
    std::vector<Material> DamagedWinDrawLoss;   // materials whose win/draw/loss file was set aside
    std::vector<Material> DamagedDistance;      // ... and whose distance-to-zero file was
};
Scan ScanPath(std::string_view path, char separator);

}  // namespace fathom::tables
