#pragma once

// The evaluation parameters as one flat vector of tunable numbers: the registry of the Texel
// tuner (live elements, changed in place), the weights of the trace tuner (detached float
// pairs) and the trace counters, all in one order.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "evaluation/score.h"
#include "evaluation/trace.h"

namespace tuning {

constexpr int MIDDLE = 0;
constexpr int END = 1;

// Registry entries below this index feed the piece-square tables: after changing one, call
// evaluation::LoadScoresToPieceSquares before evaluating again.
constexpr int releventToPieceSquaresCount = 245;

constexpr int RegistrySize = 596;  // 582 Score elements and 14 int16 values
constexpr int ScoreCount = 582;    // the Score elements alone: weights and trace

// One tunable parameter element.
class EvaluationValue {
  public:
    virtual ~EvaluationValue() = default;
    virtual int16_t get(int phase) const = 0;
    virtual int phaseCount() const = 0;
    virtual bool regularized() const = 0;
    virtual void set(int phase, int16_t value) = 0;
    // "Score(m, e)" or the decimal value.
    virtual std::string String() const = 0;
};

// A Score element: two numbers, MIDDLE and END (any phase other than MIDDLE is END).
class ScoreValue final : public EvaluationValue {
  public:
    explicit ScoreValue(evaluation::Score* score) : Score(score) {}
    int16_t get(int phase) const override;
    int phaseCount() const override { return 2; }
    bool regularized() const override { return true; }
    void set(int phase, int16_t value) override;
    std::string String() const override { return evaluation::String(*Score); }

    evaluation::Score* Score;

  private:
    friend struct CopyAccess;
    std::unique_ptr<evaluation::Score> owned;  // storage of a detached copy
};

// An int16 element: one number, whatever the phase.
class SingleValue final : public EvaluationValue {
  public:
    explicit SingleValue(int16_t* value) : int16(value) {}
    int16_t get(int) const override { return *int16; }
    int phaseCount() const override { return 1; }
    bool regularized() const override { return false; }
    void set(int, int16_t value) override { *int16 = value; }
    std::string String() const override { return std::to_string(*int16); }

    int16_t* int16;

  private:
    friend struct CopyAccess;
    std::unique_ptr<int16_t> owned;
};

using Registry = std::vector<std::unique_ptr<EvaluationValue>>;

// The 596 entries in the flat order, each bound to its live parameter.
Registry loadScoresToSlice();

struct CopyResult {
    std::unique_ptr<EvaluationValue> value;  // null on error
    std::string error;                       // empty on success
};

// A copy over storage of its own, detached from the parameter.
CopyResult copyEvaluationValue(const EvaluationValue& ev);

// The trace tuner's form of a Score element: [middle, end].
struct weight {
    double values[2];
    double& operator[](int phase) { return values[phase]; }
    double operator[](int phase) const { return values[phase]; }
};

weight scoreToWeight(evaluation::Score s);

// The 582 Score elements as weights, in the Score-only order; prints them first as
// "[[100 120] [508 435] ...]" on out (unless out is null).
std::vector<weight> loadWeights(std::FILE* out = stdout);

// The counters of trace in the Score-only order: entry i belongs to weight i.
std::vector<int64_t> loadTrace(evaluation::Trace& trace);

// "Score(m, e), " for every weight, values rounded half away from zero, then a line feed.
std::string weightsLine(const std::vector<weight>& weights);
void printWeights(const std::vector<weight>& weights, std::FILE* out = stdout);

// "[" the entries' text forms separated by spaces "]" (no line feed).
std::string registryText(const Registry& registry);

// "[[m e] [m e] ...]" with the numbers in shortest decimal form (no line feed).
std::string weightListText(const std::vector<weight>& weights);

// The shortest decimal text that reads back as exactly x.
std::string shortest(double x);

// The live Score elements in the Score-only order: element i is weight i of loadWeights and
// counter i of loadTrace (for tools that pick weights by the parameter they belong to).
std::vector<evaluation::Score*> tunableScores();

}  // namespace tuning
