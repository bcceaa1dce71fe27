#include "fathom/table_check.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace fathom::tables {

namespace {

constexpr std::string_view pieceLetters = "QRBNP";
constexpr int maxPieces = 7;  // the prober's largest tables

}  // namespace

int Material::Pieces() const {
    int n = 2;
    for (const auto& side : Count)
        for (int c : side) n += c;
    return n;
}

std::optional<Material> ProberTableName(std::string_view name) {
    const size_t v = name.find('v');
    if (v == std::string_view::npos || v < 2 || name[0] != 'K' || v + 1 >= name.size() ||
        name[v + 1] != 'K')
        return std::nullopt;
    Material m;
    std::array<std::string_view, 2> sides{name.substr(1, v - 1), name.substr(v + 2)};
    std::array<std::vector<size_t>, 2> order;
    for (int s = 0; s < 2; s++) {
        for (char c : sides[s]) {
            const size_t at = pieceLetters.find(c);
            if (at == std::string_view::npos) return std::nullopt;
            if (!order[s].empty() && at < order[s].back()) return std::nullopt;
            order[s].push_back(at);
            m.Count[s][at]++;
        }
    }
    if (m.Pieces() > maxPieces || sides[0].size() < sides[1].size()) return std::nullopt;
    if (sides[0].size() == sides[1].size() && order[1] < order[0]) return std::nullopt;
    return m;
}

namespace {

// Whether one side's pieces from can become to's by losing pieces and promoting pawns.
bool sideReaches(const std::array<int, 5>& from, const std::array<int, 5>& to) {
    if (to[4] > from[4]) return false;
    int promoted = 0;
    for (int t = 0; t < 4; t++) promoted += std::max(0, to[t] - from[t]);
    return promoted <= from[4] - to[4];
}

}  // namespace

bool CanReach(const Material& from, const Material& to) {
    return (sideReaches(from.Count[0], to.Count[0]) && sideReaches(from.Count[1], to.Count[1])) ||
           (sideReaches(from.Count[0], to.Count[1]) && sideReaches(from.Count[1], to.Count[0]));
}

namespace {

// Reads a file through a window of its bytes; sequential reads cost one read per window.
class Reader {
  public:
    Reader(const std::string& path, uint64_t fileSize)
        : in(path, std::ios::binary),
          size(fileSize),
          buffer(static_cast<size_t>(std::min<uint64_t>(window, fileSize))) {}
    bool Opened() const { return in.is_open(); }
    // The n bytes at offset (n at most the window), or nullptr past the end of the file or on a
    // read error. Valid until the next call.
    const uint8_t* At(uint64_t offset, size_t n) {
        if (n > buffer.size() || offset > size || n > size - offset) return nullptr;
        if (offset < start || offset + n > start + filled) {
            in.clear();
            in.seekg(static_cast<std::streamoff>(offset));
            const uint64_t length = std::min<uint64_t>(buffer.size(), size - offset);
            in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(length));
            start = offset;
            filled = static_cast<size_t>(std::max<std::streamsize>(0, in.gcount()));
            if (filled < n) return nullptr;
        }
        return buffer.data() + (offset - start);
    }

  private:
    static constexpr size_t window = size_t{1} << 20;
    std::ifstream in;
    uint64_t size;
    std::vector<uint8_t> buffer;
    uint64_t start = 0;
    size_t filled = 0;
};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint64_t be64(const uint8_t* p) { return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4); }

// The prober's piece codes: white pawn 1 ... white king 6, black pawn 9 ... black king 14.
constexpr int codeOf(int side, int type) {  // type: 0 queen ... 4 pawn, 5 king
    constexpr int codes[6] = {5, 4, 3, 2, 1, 6};
    return codes[type] | (side ? 8 : 0);
}

// How the prober counts the placements of the leading pawns on each file (its "file"
// encoding): the squares of a2-g7 in its order.
constexpr uint8_t pawnTwist[64] = {
    0,  0,  0,  0,  0,  0,  0,  0,  47, 35, 23, 11, 10, 22, 34, 46, 45, 33, 21, 9,  8,  20,
    32, 44, 43, 31, 19, 7,  6,  18, 30, 42, 41, 29, 17, 5,  4,  16, 28, 40, 39, 27, 15, 3,
    2,  14, 26, 38, 37, 25, 13, 1,  0,  12, 24, 36, 0,  0,  0,  0,  0,  0,  0,  0};

uint64_t binomial(int k, int n) {  // n choose k, 0 for n < k
    if (n < k || n < 0) return 0;
    uint64_t f = 1, l = 1;
    for (int i = 0; i < k; i++) {
        f *= static_cast<uint64_t>(n - i);
        l *= static_cast<uint64_t>(i + 1);
    }
    return f / l;
}

uint64_t pawnFileFactor(int pawns, int file) {
    uint64_t s = 0;
    for (int rank = 1; rank <= 6; rank++) s += binomial(pawns, pawnTwist[rank * 8 + file]);
    return s;
}

uint64_t subfactor(uint64_t k, uint64_t n) {
    uint64_t f = n, l = 1;
    for (uint64_t i = 1; i < k; i++) {
        f *= n - i;
        l *= i + 1;
    }
    return f / l;
}

struct Table {
    Material material;
    int pieces = 0;
    bool hasPawns = false;
    int pawns[2] = {0, 0};  // leading side's pawns first, as the prober orders them
    bool kkEncoding = false;
    // The piece codes of the material, to compare with a header's.
    std::multiset<int> codes;
    int countOf(int code) const { return static_cast<int>(codes.count(code)); }
};

Table describe(const Material& m) {
    Table t;
    t.material = m;
    t.pieces = m.Pieces();
    t.hasPawns = m.HasPawns();
    int unique = 0;
    for (int s = 0; s < 2; s++) {
        t.codes.insert(codeOf(s, 5));
        for (int type = 0; type < 5; type++)
            for (int i = 0; i < m.Count[s][type]; i++) t.codes.insert(codeOf(s, type));
    }
    for (int code : std::set<int>(t.codes.begin(), t.codes.end())) unique += t.countOf(code) == 1;
    t.kkEncoding = unique == 2;
    t.pawns[0] = m.Count[0][4];
    t.pawns[1] = m.Count[1][4];
    if (t.pawns[1] && (!t.pawns[0] || t.pawns[0] > t.pawns[1])) std::swap(t.pawns[0], t.pawns[1]);
    return t;
}

// One sub-table's compression parameters, as the prober sets them up.
struct Pairs {
    uint64_t size = 0;  // positions indexed
    uint8_t flags = 0;
    bool constant = false;
    uint8_t constValue = 0;
    int blockSize = 0, idxBits = 0, minLen = 0, maxLen = 0;
    uint32_t realBlocks = 0, blocks = 0, symbols = 0;
    std::vector<uint8_t> symPat;
    std::vector<uint8_t> symLen;
    std::vector<uint16_t> offsets;  // by length - minLen
    std::vector<uint64_t> base;     // by length - minLen
    uint64_t indexBytes = 0, sizeBytes = 0, dataBytes = 0;
    uint64_t indexAt = 0, sizeAt = 0, dataAt = 0;
    uint32_t largestValue = 0;  // of the values its leaves hold (12 bits of two bytes)
};

// The header's piece order and encoding of one sub-table (the nibbles at shift of the bytes at
// p), checked against the material: the sizes the prober derives from it lay out the whole file,
// and its index arithmetic relies on each kind of piece forming one group.
std::string encoding(const Table& t, const uint8_t* p, int shift, int file, uint64_t& size) {
    const bool morePawns = t.hasPawns && t.pawns[1] > 0;
    int pieces[maxPieces], norm[maxPieces + 1] = {};
    for (int i = 0; i < t.pieces; i++) pieces[i] = (p[i + 1 + morePawns] >> shift) & 0x0f;
    std::multiset<int> header(pieces, pieces + t.pieces);
    if (header != t.codes) return "header pieces do not match the material";
    const int order = (p[0] >> shift) & 0x0f;
    const int order2 = morePawns ? (p[1] >> shift) & 0x0f : 0x0f;

    int k = norm[0] = t.hasPawns ? t.pawns[0] : t.kkEncoding ? 2 : 3;
    if (t.hasPawns) {
        for (int i = 0; i < k; i++)
            if ((pieces[i] & 7) != 1 || t.countOf(pieces[i]) != k || pieces[i] != pieces[0])
                return "header leading pawns wrong";
        if (morePawns) {
            for (int i = k; i < k + t.pawns[1]; i++)
                if ((pieces[i] & 7) != 1 || pieces[i] == pieces[0] || pieces[i] != pieces[k])
                    return "header second pawns wrong";
            norm[k] = t.pawns[1];
            k += norm[k];
        }
    } else {
        for (int i = 0; i < k; i++)
            if (t.countOf(pieces[i]) != 1) return "header leading pieces wrong";
    }
    for (int i = k; i < t.pieces; i += norm[i]) {
        for (int j = i; j < t.pieces && pieces[j] == pieces[i]; j++) norm[i]++;
        if (norm[i] != t.countOf(pieces[i])) return "header piece groups wrong";
    }
    // The prober's factors, in the order the header gives; both ordered groups must come.
    bool first = false, second = !morePawns;
    int n = 64 - k;
    uint64_t f = 1;
    for (int i = 0; (k < t.pieces || i == order || i == order2) && i < 16; i++) {
        if (i == order) {
            first = true;
            f *= t.hasPawns ? pawnFileFactor(norm[0] - 1, file) : t.kkEncoding ? 462 : 31332;
        } else if (i == order2) {
            second = true;
            f *= subfactor(static_cast<uint64_t>(norm[norm[0]]), 48 - static_cast<uint64_t>(norm[0]));
        } else {
            f *= subfactor(static_cast<uint64_t>(norm[k]), static_cast<uint64_t>(n));
            n -= norm[k];
            k += norm[k];
        }
        if (f == 0 || f > (uint64_t{1} << 50)) return "header size out of range";
    }
    if (!first || !second || k < t.pieces) return "header order wrong";
    size = f;
    return {};
}

// The prober's setup of one sub-table from the bytes at offset (moved past them), with every
// field it later trusts checked: sizes within reason, a symbol tree of valid symbols without a
// cycle (the prober follows it recursively), codes that decode only to valid symbols.
std::string setupPairs(Reader& r, uint64_t& offset, Pairs& d, Kind kind) {
    const uint8_t* h = r.At(offset, 2);
    if (!h) return "pairs header past the end";
    d.flags = h[0];
    if (h[0] & 0x80) {
        d.constant = true;
        d.constValue = kind == Kind::WinDrawLoss ? h[1] : 0;
        if (kind == Kind::WinDrawLoss && d.constValue > 4) return "constant value out of range";
        offset += 2;
        return {};
    }
    h = r.At(offset, 12);
    if (!h) return "pairs header past the end";
    d.blockSize = h[1];
    d.idxBits = h[2];
    d.realBlocks = le32(h + 4);
    const uint64_t blocks = uint64_t{d.realBlocks} + h[3];
    d.maxLen = h[8];
    d.minLen = h[9];
    // The prober keeps the position within an index entry's stretch in an int.
    if (d.blockSize > 30 || d.idxBits < 1 || d.idxBits > 30 || blocks > UINT32_MAX)
        return "pairs sizes out of range";
    d.blocks = static_cast<uint32_t>(blocks);
    if (d.minLen < 1 || d.maxLen < d.minLen || d.maxLen > 32) return "code lengths out of range";
    const int lengths = d.maxLen - d.minLen + 1;
    const uint8_t* o = r.At(offset + 10, 2 * static_cast<size_t>(lengths) + 2);
    if (!o) return "code offsets past the end";
    for (int i = 0; i < lengths; i++) d.offsets.push_back(le16(o + 2 * i));
    d.symbols = le16(o + 2 * lengths);
    if (d.symbols == 0 || d.symbols >= 4096) return "symbol count out of range";
    const uint8_t* pat = r.At(offset + 12 + 2 * lengths, 3 * size_t{d.symbols});
    if (!pat) return "symbols past the end";
    d.symPat.assign(pat, pat + 3 * size_t{d.symbols});
    offset += 12 + 2 * lengths + 3 * uint64_t{d.symbols} + (d.symbols & 1);

    // Symbol lengths (values a symbol stands for, less one), iteratively: a damaged tree may
    // have cycles, and its children must be symbols. A value run of more than 256 would not fit
    // the prober's byte.
    const uint32_t count = d.symbols;
    std::vector<int> length(count, -1);
    std::vector<uint8_t> state(count, 0);  // 0 new, 1 on the path, 2 done
    auto children = [&](uint32_t s, uint32_t& s1, uint32_t& s2) {
        const uint8_t* w = &d.symPat[3 * size_t{s}];
        s2 = static_cast<uint32_t>(w[2] << 4 | w[1] >> 4);
        s1 = static_cast<uint32_t>((w[1] & 0xf) << 8 | w[0]);
        return s2 != 0x0fff;
    };
    for (uint32_t root = 0; root < count; root++) {
        if (state[root] == 2) continue;
        std::vector<uint32_t> stack{root};
        while (!stack.empty()) {
            const uint32_t s = stack.back();
            uint32_t s1, s2;
            if (!children(s, s1, s2)) {
                length[s] = 0;
                state[s] = 2;
                stack.pop_back();
                continue;
            }
            if (s1 >= count || s2 >= count) return "symbol tree names a missing symbol";
            if (state[s] == 0) {
                state[s] = 1;
                for (uint32_t c : {s1, s2}) {
                    if (state[c] == 1) return "symbol tree has a cycle";
                    if (state[c] == 0) stack.push_back(c);
                }
                continue;
            }
            if (state[s1] != 2 || state[s2] != 2) return "symbol tree has a cycle";
            length[s] = length[s1] + length[s2] + 1;
            if (length[s] > 255) return "symbol too long";
            state[s] = 2;
            stack.pop_back();
        }
    }
    d.symLen.assign(length.begin(), length.end());
    for (uint32_t s = 0; s < count; s++) {
        if (d.symLen[s] != 0) continue;
        const uint8_t* w = &d.symPat[3 * size_t{s}];
        if (kind == Kind::WinDrawLoss && w[0] > 4) return "value out of range";
        d.largestValue = std::max<uint32_t>(d.largestValue, w[0] | (w[1] & 0x0f) << 8);
    }

    // The canonical code's bases as the prober computes them, and the symbols each code length
    // can decode to: a code stops at the first length whose base it reaches.
    d.base.assign(static_cast<size_t>(lengths), 0);
    for (int i = lengths - 2; i >= 0; i--)
        d.base[i] = (d.base[i + 1] + d.offsets[i] - d.offsets[i + 1]) / 2;
    for (int i = 0; i < lengths; i++) d.base[i] <<= 64 - (d.minLen + i);
    uint64_t limit = 0;  // the smallest base of the shorter lengths
    for (int i = 0; i < lengths; i++) {
        const int l = d.minLen + i;
        const uint64_t low = d.base[i];
        if (i == 0 || low < limit) {
            const uint64_t high = i == 0 ? UINT64_MAX : limit - 1;
            const uint64_t last = d.offsets[i] + ((high - low) >> (64 - l));
            if (last >= count) return "codes decode to missing symbols";
        }
        limit = i == 0 ? low : std::min(limit, low);
    }
    return {};
}

std::string check(const std::string& path, const Material& material, Kind kind) {
    namespace fs = std::filesystem;
    std::error_code error;
    const uint64_t fileSize = fs::file_size(path, error);
    if (error) return "size unreadable";
    Reader r(path, fileSize);
    if (!r.Opened()) return "unreadable";
    const Table t = describe(material);

    const uint8_t* head = r.At(0, 5);
    if (!head) return "too short";
    const uint32_t magic = kind == Kind::WinDrawLoss ? 0x5d23e871u : 0xa50c66d7u;
    if (le32(head) != magic) return "magic number wrong";
    const bool split = kind == Kind::WinDrawLoss && (head[4] & 0x01);
    const int num = t.hasPawns ? 4 : 1;
    const int halves = split ? 2 : 1;

    // Sub-table t, half h is pairs[t * halves + h]; the prober keeps the second halves after
    // all the first ones, but lays them out interleaved, as here.
    std::vector<Pairs> pairs(static_cast<size_t>(num * halves));
    uint64_t offset = 5;
    const size_t encodingBytes = static_cast<size_t>(t.pieces + 1 + (t.hasPawns && t.pawns[1]));
    for (int i = 0; i < num; i++) {
        const uint8_t* p = r.At(offset, encodingBytes);
        if (!p) return "header past the end";
        for (int h = 0; h < halves; h++)
            if (std::string why = encoding(t, p, 4 * h, i, pairs[i * halves + h].size);
                !why.empty())
                return why;
        offset += encodingBytes;
    }
    offset += offset & 1;
    for (Pairs& d : pairs)
        if (std::string why = setupPairs(r, offset, d, kind); !why.empty()) return why;
    for (Pairs& d : pairs) {
        if (d.constant) continue;
        d.indexBytes = 6 * ((d.size + (uint64_t{1} << d.idxBits) - 1) >> d.idxBits);
        d.sizeBytes = 2 * uint64_t{d.blocks};
        d.dataBytes = uint64_t{d.realBlocks} << d.blockSize;
    }

    // The value maps of distance tables: 4 per sub-table that has them, and the largest value a
    // leaf holds must index inside the file from each (the prober keeps their starts in 16 bits,
    // as bytes from the first map, and indexes words by them for the wide maps: reproduced here).
    struct MapUse {
        uint64_t at;
        bool wide;
        uint32_t largest;
    };
    std::vector<MapUse> maps;
    if (kind == Kind::DistanceToZero) {
        const uint64_t mapStart = offset;
        for (int i = 0; i < num; i++) {
            const Pairs& d = pairs[i];
            if (!(d.flags & 2)) continue;
            const bool wide = d.flags & 16;
            if (wide) offset += offset & 1;
            for (int m = 0; m < 4; m++) {
                const uint8_t* p = r.At(offset, wide ? 2 : 1);
                if (!p) return "value map past the end";
                const uint16_t index = static_cast<uint16_t>(offset + 1 - mapStart);
                const uint32_t largest = d.constant ? 0 : d.largestValue;
                maps.push_back({wide ? mapStart + 2 * (uint64_t{index} + largest)
                                     : mapStart + index + largest,
                                wide, largest});
                offset += wide ? 2 + 2 * uint64_t{le16(p)} : 1 + uint64_t{p[0]};
            }
        }
        offset += offset & 1;
    }
    for (int i = 0; i < num; i++)
        for (int h = 0; h < halves; h++) {
            pairs[i * halves + h].indexAt = offset;
            offset += pairs[i * halves + h].indexBytes;
        }
    for (int i = 0; i < num; i++)
        for (int h = 0; h < halves; h++) {
            pairs[i * halves + h].sizeAt = offset;
            offset += pairs[i * halves + h].sizeBytes;
        }
    for (int i = 0; i < num; i++)
        for (int h = 0; h < halves; h++) {
            offset = (offset + 0x3f) & ~uint64_t{0x3f};
            pairs[i * halves + h].dataAt = offset;
            offset += pairs[i * halves + h].dataBytes;
            if (offset > fileSize) return "data past the end";
        }
    if (offset > fileSize) return "tables past the end";
    for (const MapUse& m : maps)
        if (m.at + (m.wide ? 2 : 1) > fileSize) return "value map index past the end";

    // Every index entry and every block size: the prober starts at the block an entry names and
    // walks block by block to the position wanted, so each position an entry covers must lie
    // within the blocks holding data. (The last entry's middle lies past the table's end: it names
    // one of the padding blocks after those, and the walk goes back from there.) A sound table
    // names the blocks in order, so one pass over both tables does.
    Reader sizes(path, fileSize);
    for (const Pairs& d : pairs) {
        if (d.constant) continue;
        const uint64_t step = uint64_t{1} << d.idxBits, half = step >> 1;
        const uint64_t entries = d.indexBytes / 6;
        uint64_t block = 0, before = 0;  // positions in the blocks before block
        std::optional<uint64_t> held;    // positions in the blocks holding data
        auto advance = [&](uint64_t to) {
            for (; block < to; block++) {
                if (block == d.realBlocks) held = before;
                const uint8_t* s = sizes.At(d.sizeAt + 2 * block, 2);
                if (!s) return false;
                before += uint64_t{le16(s)} + 1;
            }
            if (block == d.realBlocks) held = before;
            return true;
        };
        int64_t highest = -1;
        for (uint64_t e = 0; e < entries; e++) {
            const uint8_t* p = r.At(d.indexAt + 6 * e, 6);
            if (!p) return "index past the end";
            const uint32_t named = le32(p);
            const uint16_t into = le16(p + 4);
            if (named < block || named >= d.blocks) return "index names a wrong block";
            if (!advance(named)) return "sizes past the end";
            const int64_t low = static_cast<int64_t>(before + into) - static_cast<int64_t>(half);
            const uint64_t covered = std::min(step, d.size - e * step);
            if (low < 0) return "index entry before the first block";
            highest = std::max<int64_t>(highest, low + static_cast<int64_t>(covered) - 1);
        }
        if (!advance(d.realBlocks)) return "sizes past the end";
        if (!held || highest >= static_cast<int64_t>(*held)) return "index entry past the data";

        // Decoding reads the block from its start, up to a word per 32 bits of codes. A block
        // that could run past the end of the file is decoded here to its last value.
        const uint64_t furthest = 8 + 4 * (uint64_t{65535} * static_cast<uint64_t>(d.maxLen) / 32);
        for (uint64_t b = d.realBlocks; b-- > 0;) {
            const uint64_t at = d.dataAt + (b << d.blockSize);
            if (at + furthest <= fileSize) break;
            const uint8_t* s = sizes.At(d.sizeAt + 2 * b, 2);
            if (!s) return "sizes past the end";
            int litIdx = le16(s);
            if (at + 8 + 4 * (static_cast<uint64_t>(litIdx) * static_cast<uint64_t>(d.maxLen) / 32) <=
                fileSize)
                continue;
            const uint8_t* c = r.At(at, 8);
            if (!c) return "block past the end";
            uint64_t code = be64(c), next = at + 8;
            int bitCnt = 0;
            for (;;) {
                int l = 0;
                while (code < d.base[static_cast<size_t>(l)]) l++;
                const uint32_t sym = d.offsets[static_cast<size_t>(l)] +
                                     static_cast<uint32_t>((code - d.base[static_cast<size_t>(l)]) >>
                                                           (64 - (d.minLen + l)));
                if (sym >= d.symbols) return "block decodes to a missing symbol";
                if (litIdx < d.symLen[sym] + 1) break;
                litIdx -= d.symLen[sym] + 1;
                code <<= d.minLen + l;
                bitCnt += d.minLen + l;
                if (bitCnt >= 32) {
                    bitCnt -= 32;
                    const uint8_t* w = r.At(next, 4);
                    if (!w) return "block runs past the end";
                    next += 4;
                    code |= static_cast<uint64_t>(be32(w)) << bitCnt;
                }
            }
        }
    }
    return {};
}

}  // namespace

std::string Check(const std::string& path, const Material& material, Kind kind) {
    return check(path, material, kind);
}

Scan ScanPath(std::string_view path, char separator) {
    namespace fs = std::filesystem;
    std::vector<fs::path> dirs;
    while (!path.empty()) {
        const size_t end = std::min(path.find(separator), path.size());
        if (end > 0) dirs.emplace_back(std::string(path.substr(0, end)));
        path.remove_prefix(end < path.size() ? end + 1 : end);
    }
    // The table names present anywhere; the prober looks for each in every directory in turn.
    std::map<std::string, Material> names;
    for (const fs::path& dir : dirs) {
        std::error_code error;
        for (fs::directory_iterator it(dir, error), last; !error && it != last;
             it.increment(error)) {
            const fs::path& file = it->path();
            if (file.extension() != ".rtbw" && file.extension() != ".rtbz") continue;
            const std::string stem = file.stem().string();
            if (std::optional<Material> m = ProberTableName(stem)) names.emplace(stem, *m);
        }
    }
    Scan scan;
    for (const auto& [name, material] : names) {
        // The file the prober takes: the first that opens. It skips a table whose size is not
        // that of a whole file (its own test), as missing.
        auto first = [&](const char* suffix) -> std::optional<std::string> {
            for (const fs::path& dir : dirs) {
                const std::string file = (dir / (name + suffix)).string();
                if (!std::ifstream(file, std::ios::binary).is_open()) continue;
                std::error_code error;
                const uintmax_t size = fs::file_size(file, error);
                if (error || size % 64 != 16) return std::nullopt;
                return file;
            }
            return std::nullopt;
        };
        const std::optional<std::string> wdl = first(".rtbw");
        if (!wdl) continue;
        if (!Check(*wdl, material, Kind::WinDrawLoss).empty()) {
            scan.Damaged.push_back(*wdl);
            scan.DamagedWinDrawLoss.push_back(material);
            continue;  // without it the prober has no use for the distance file
        }
        scan.Tables++;
        scan.Largest = std::max(scan.Largest, material.Pieces());
        if (const std::optional<std::string> dtz = first(".rtbz");
            dtz && !Check(*dtz, material, Kind::DistanceToZero).empty()) {
            scan.Damaged.push_back(*dtz);
            scan.DamagedDistance.push_back(material);
        }
    }
    return scan;
}

}  // namespace fathom::tables
