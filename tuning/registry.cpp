#include "tuning/registry.h"

#include <charconv>
#include <cmath>

namespace tuning {

using evaluation::Score;

int16_t ScoreValue::get(int phase) const {
    return phase == MIDDLE ? evaluation::Middle(*Score) : evaluation::End(*Score);
}

void ScoreValue::set(int phase, int16_t value) {
    if (phase == MIDDLE)
        *Score = evaluation::S(value, evaluation::End(*Score));
    else
        *Score = evaluation::S(evaluation::Middle(*Score), value);
}

Registry loadScoresToSlice() {
    Registry registry;
    registry.reserve(RegistrySize);
    evaluation::Trace unused{};
    detail::forEachTunable(
        unused, [&](int64_t&, Score& s) { registry.push_back(std::make_unique<ScoreValue>(&s)); },
        [&](int16_t& v) { registry.push_back(std::make_unique<SingleValue>(&v)); });
    return registry;
}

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
    detail::forEachTunable(
        unused, [&](int64_t&, Score& s) { weights.push_back(scoreToWeight(s)); }, [](int16_t&) {});
    const std::string text = weightListText(weights) + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    return weights;
}

std::vector<int64_t> loadTrace(evaluation::Trace& trace) {
    std::vector<int64_t> counts;
    counts.reserve(ScoreCount);
    detail::forEachTunable(
        trace, [&](int64_t& counter, Score&) { counts.push_back(counter); }, [](int16_t&) {});
    return counts;
}

std::string weightsLine(const std::vector<weight>& weights) {
    std::string line;
    char buffer[64];
    for (const weight& w : weights) {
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
    return std::string(buffer, end);
}

std::string weightListText(const std::vector<weight>& weights) {
    std::string text = "[";
    for (size_t i = 0; i < weights.size(); i++) {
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
