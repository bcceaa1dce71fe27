/*
 * Builds the tuners' flat lists from one walk over the evaluation's parameters. forEachTunable
 * fixes the order and the omissions; loadScoresToSlice, loadWeights, tunableScores and loadTrace
 * differ only in what they collect on the way, so equal indexes in the Score-only lists mean the
 * same parameter. Registry entries point at the live parameters and set writes into them, while
 * weights and copies are detached. The other functions mostly turn these lists into text.
 */
#include "tuning/registry.h"

#include <charconv>
#include <cmath>

namespace tuning {

using evaluation::Score;

namespace {

// The one flat order: calls onScore(counter, score) for every tunable Score element and
// onSingle(value) for every tunable int16 value, in registry order. The Score elements come in
// the trace record's field order, less the elements that are never assigned (the pawn slice of
// PieceScores, row 0 of PawnScores, mobility entries beyond each piece's reach); the int16
// values stand between KingStorm and Hanging.
template <class OnScore, class OnSingle>
void forEachTunable(evaluation::Trace& t, OnScore onScore, OnSingle onSingle) {
    using namespace evaluation;
    // Entries in use per row of MobilityBonus, whose rows are 32 long.
    constexpr int mobilityLength[4] = {9, 14, 15, 28};
    // Element positions as addresses: an element of a table lies between the table's first
    // byte and its end.
    auto at = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
    // Index of p within table, counted in Score elements across all its dimensions, or -1 if p
    // lies outside. Comparing integers avoids ordering pointers into unrelated objects.
    auto offsetIn = [&](const Score* p, const auto& table) -> std::ptrdiff_t {
        const std::uintptr_t first = at(&table), a = at(p);
        if (a < first || a >= first + sizeof table) return -1;
        return static_cast<std::ptrdiff_t>((a - first) / sizeof(Score));
    };
    ForEachTraceTerm(t, [&](int64_t& counter, Score& score) {
        const Score* p = &score;
        // Hanging serves as the marker for the int16 values: all 14 (4 attack weights and 10
        // single ones) go out just before its own Score. They have no trace counter, so the
        // Score-only lists pass an empty onSingle.
        if (p == &Hanging) {
            for (int i = 1; i <= 4; i++) onSingle(KingSafetyAttacksWeights[i]);
            for (int16_t* v :
                 {&KingSafetyAttackValue, &KingSafetyWeakSquares, &KingSafetyFriendlyPawns,
                  &KingSafetyNoEnemyQueens, &KingSafetySafeQueenCheck, &KingSafetySafeRookCheck,
                  &KingSafetySafeBishopCheck, &KingSafetySafeKnightCheck, &KingSafetyAdjustment,
                  &Tempo})
                onSingle(*v);
        }
        if (const auto o = offsetIn(p, PieceScores); o >= 0 && o < 32) return;  // pawn slice
        if (const auto o = offsetIn(p, PawnScores); o >= 0 && o < 8) return;    // row 0
        // Offset 41 is row 1, column 9, below 14 and kept; offset 46 is row 1, column 14, and
        // skipped.
        if (const auto o = offsetIn(p, MobilityBonus); o >= 0 && o % 32 >= mobilityLength[o / 32])
            return;
        onScore(counter, score);
    });
}

}  // namespace

int16_t ScoreValue::get(int phase) const {
    return phase == MIDDLE ? evaluation::Middle(*Score) : evaluation::End(*Score);
}

void ScoreValue::set(int phase, int16_t value) {
    // Both numbers share one Score, so it is packed anew with the other half read back unchanged.
    if (phase == MIDDLE)
        *Score = evaluation::S(value, evaluation::End(*Score));
    else
        *Score = evaluation::S(evaluation::Middle(*Score), value);
}

Registry loadScoresToSlice() {
    Registry registry;
    registry.reserve(RegistrySize);
    // The walk needs a trace to run over, but its counters are ignored here.
    evaluation::Trace unused{};
    forEachTunable(
        unused, [&](int64_t&, Score& s) { registry.push_back(std::make_unique<ScoreValue>(&s)); },
        [&](int16_t& v) { registry.push_back(std::make_unique<SingleValue>(&v)); });
    return registry;
}

// Builds copies that own their number. The value object is made over the heap storage first and
// then takes ownership of it; moving the unique_ptr does not move the number, so the raw pointer
// stays valid for the life of the copy.
struct CopyAccess {
    static std::unique_ptr<EvaluationValue> score(Score value) {
        auto storage = std::make_unique<Score>(value);
        auto copy = std::make_unique<ScoreValue>(storage.get());
        copy->owned = std::move(storage);
        return copy;
    }
    static std::unique_ptr<EvaluationValue> single(int16_t value) {
        auto storage = std::make_unique<int16_t>(value);
        auto copy = std::make_unique<SingleValue>(storage.get());
        copy->owned = std::move(storage);
        return copy;
    }
};

CopyResult copyEvaluationValue(const EvaluationValue& ev) {
    // SingleValue ignores the phase, so 0 is as good as any. Another subclass of EvaluationValue
    // ends in the error below, with a null value.
    if (dynamic_cast<const SingleValue*>(&ev)) return {CopyAccess::single(ev.get(0)), {}};
    if (dynamic_cast<const ScoreValue*>(&ev))
        return {CopyAccess::score(evaluation::S(ev.get(MIDDLE), ev.get(END))), {}};
    return {nullptr, "Unknown type " + ev.String()};
}

weight scoreToWeight(Score s) {
    return {{static_cast<double>(evaluation::Middle(s)), static_cast<double>(evaluation::End(s))}};
}

std::vector<weight> loadWeights(std::FILE* out) {
    std::vector<weight> weights;
    weights.reserve(ScoreCount);
    evaluation::Trace unused{};
    forEachTunable(
        unused, [&](int64_t&, Score& s) { weights.push_back(scoreToWeight(s)); }, [](int16_t&) {});
    // Flushed at once, so the starting weights show before a long run.
    if (out) {
        const std::string text = weightListText(weights) + "\n";
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
    }
    return weights;
}

std::vector<Score*> tunableScores() {
    std::vector<Score*> scores;
    scores.reserve(ScoreCount);
    evaluation::Trace unused{};
    forEachTunable(unused, [&](int64_t&, Score& s) { scores.push_back(&s); }, [](int16_t&) {});
    return scores;
}

std::vector<int64_t> loadTrace(evaluation::Trace& trace) {
    std::vector<int64_t> counts;
    counts.reserve(ScoreCount);
    // The counters are only read; trace is not const because the walk hands out references to
    // them.
    forEachTunable(
        trace, [&](int64_t& counter, Score&) { counts.push_back(counter); }, [](int16_t&) {});
    return counts;
}

std::string weightsLine(const std::vector<weight>& weights) {
    std::string line;
    // Two ints of up to 11 characters make at most 33 characters with the fixed text, so 64 is
    // enough.
    char buffer[64];
    for (const weight& w : weights) {
        // The pair 99.5 and -3.5 gives "Score(100, -4), ". The comma and space also follow the
        // last weight.
        std::snprintf(buffer, sizeof buffer, "Score(%d, %d), ",
                      static_cast<int>(std::round(w[MIDDLE])),
                      static_cast<int>(std::round(w[END])));
        line += buffer;
    }
    return line + "\n";
}

void printWeights(const std::vector<weight>& weights, std::FILE* out) {
    const std::string line = weightsLine(weights);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

std::string registryText(const Registry& registry) {
    std::string text = "[";
    for (size_t i = 0; i < registry.size(); i++) {
        if (i) text += ' ';
        text += registry[i]->String();
    }
    return text + "]";
}

std::string shortest(double x) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    // to_chars writes no terminating zero, so end sets the length. The shortest form of a double
    // takes at most 24 characters, so the buffer cannot run out; 100.0 becomes "100".
    return std::string(buffer, end);
}

std::string weightListText(const std::vector<weight>& weights) {
    std::string text = "[";
    for (size_t i = 0; i < weights.size(); i++) {
        // The space goes before each pair but the first, so none trails; an empty list gives "[]".
        if (i) text += ' ';
        text += '[';
        text += shortest(weights[i][MIDDLE]);
        text += ' ';
        text += shortest(weights[i][END]);
        text += ']';
    }
    return text + "]";
}

}  // namespace tuning
