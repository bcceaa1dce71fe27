// train_net: trains the evaluation network on labelled positions and writes it quantised.
//
//   train_net OUTPUT DATA... [--hidden H] [--epochs N] [--batch N] [--lr X] [--lambda X]
//             [--schedule cosine|step] [--lr-final X] [--drop-every N] [--gamma X]
//             [--validation X] [--threads N] [--seed N] [--resume CHECKPOINT]
//
// The network: 768 inputs seen from each side (its own pieces first, its board from its own back
// rank), one hidden layer of H shared by both views, SCReLU (the square of the value clipped to
// [0, 1]), the two views concatenated side to move first, one output. The float model predicts
// sigmoid(output) against lambda * result + (1 - lambda) * sigmoid(score / 400), both from the
// side to move's point of view; output * 400 is the evaluation in centipawns. Training is Adam on
// batches of --batch positions, the loss the squared error of that prediction; the batch is
// split over --threads threads, each with its own gradient, and the gradients are then summed
// and applied by all threads, each for its share of the parameters.
//
// DATA files ending in ".bin" are 32-byte records (mapped, not read into memory, so they may be
// larger than 4 GB); any other file is read as "FEN | score | result" lines. Every record is
// checked before training starts: an empty, truncated or malformed file ends the run with a
// message naming it and the record or line, status 1, and no network. The last --validation
// share of the positions (whole games, as datagen writes a game's positions together) is held
// out and scored after each epoch.
//
// After each epoch a checkpoint (float weights, Adam's moments, the epoch) is written to
// OUTPUT-epochN.ckpt; --resume continues from one with the same command line. At the end the
// network is quantised (feature weights and biases x 255, output weights x 64, the output bias x
// 255 x 64, weights clipped to +-1.98 during training so that nothing is cut here) and written
// to OUTPUT, beside it first and renamed once complete. Exit status 0; 1 for bad data or a
// failed write; 2 for a bad command line.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tools/help.h"
#include "tools/network_file.h"
#include "tools/training_data.h"

namespace {

using tools::PackedPosition;
using Clock = std::chrono::steady_clock;

const char* const USAGE =
    "usage: train_net OUTPUT DATA... [options]\n"
    "  OUTPUT              the quantised network (checkpoints: OUTPUT-epochN.ckpt)\n"
    "  DATA                32-byte records (.bin) or \"FEN | score | result\" lines\n"
    "  --hidden H          hidden neurons per perspective, a multiple of 32 (default 256)\n"
    "  --epochs N          passes over the training positions (default 10)\n"
    "  --batch N           positions a step (default 16384)\n"
    "  --lr X              Adam's learning rate (default 0.001)\n"
    "  --schedule S        cosine (down to --lr-final, default lr / 100) or step\n"
    "                      (x --gamma, default 0.3, every --drop-every epochs, default 4)\n"
    "  --lambda X          weight of the result in the target, the score's the rest\n"
    "                      (default 0.5)\n"
    "  --validation X      share of the positions held out from the end (default 0.01)\n"
    "  --threads N         default: all processors\n"
    "  --seed N            weights and shuffles (default 1)\n"
    "  --resume FILE       continue from a checkpoint of the same command line\n";

constexpr float WEIGHT_LIMIT = 1.98f;

struct Settings {
    std::string output;
    std::vector<std::string> data;
    int hidden = 256;
    int epochs = 10;
    int batch = 16384;
    double lr = 0.001;
    double lrFinal = -1;
    bool cosine = true;
    int dropEvery = 4;
    double gamma = 0.3;
    double lambda = 0.5;
    double validation = 0.01;
    int threads = std::max(1u, std::thread::hardware_concurrency());
    uint64_t seed = 1;
    std::string resume;
};

std::optional<Settings> parseArguments(int argc, char** argv, std::string* error) {
    Settings s;
    struct Integer {
        const char* name;
        int* field;
        int min, max;
    };
    const Integer integers[] = {{"--hidden", &s.hidden, 32, 2048},
                                {"--epochs", &s.epochs, 0, 100000},
                                {"--batch", &s.batch, 1, 1 << 22},
                                {"--drop-every", &s.dropEvery, 1, 100000},
                                {"--threads", &s.threads, 1, 1024}};
    struct Real {
        const char* name;
        double* field;
        double min, max;
    };
    const Real reals[] = {{"--lr", &s.lr, 0, 10},
                          {"--lr-final", &s.lrFinal, 0, 10},
                          {"--gamma", &s.gamma, 0, 1},
                          {"--lambda", &s.lambda, 0, 1},
                          {"--validation", &s.validation, 0, 0.9}};
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            files.push_back(arg);
            continue;
        }
        if (i + 1 >= argc) {
            *error = arg + " needs a value";
            return std::nullopt;
        }
        const std::string value = argv[++i];
        const auto integer = std::find_if(std::begin(integers), std::end(integers),
                                          [&](const Integer& x) { return arg == x.name; });
        const auto real = std::find_if(std::begin(reals), std::end(reals),
                                       [&](const Real& x) { return arg == x.name; });
        if (integer != std::end(integers)) {
            if (!tools::ParseNumber(value, integer->field) || *integer->field < integer->min ||
                *integer->field > integer->max) {
                *error = arg + " takes a whole number from " + std::to_string(integer->min) +
                         " to " + std::to_string(integer->max) + ", not \"" + value + "\"";
                return std::nullopt;
            }
        } else if (real != std::end(reals)) {
            if (!tools::ParseNumber(value, real->field) || !(*real->field >= real->min) ||
                *real->field > real->max) {
                *error = arg + " takes a number from " + std::to_string(real->min) + " to " +
                         std::to_string(real->max) + ", not \"" + value + "\"";
                return std::nullopt;
            }
        } else if (arg == "--schedule" && (value == "cosine" || value == "step")) {
            s.cosine = value == "cosine";
        } else if (arg == "--seed" && tools::ParseNumber(value, &s.seed)) {
        } else if (arg == "--resume") {
            s.resume = value;
        } else {
            *error = "unknown option or value: " + arg + " " + value;
            return std::nullopt;
        }
    }
    if (files.size() < 2) {
        *error = "needs OUTPUT and at least one DATA file";
        return std::nullopt;
    }
    if (s.hidden % 32) {
        *error = "--hidden must be a multiple of 32";
        return std::nullopt;
    }
    s.output = files[0];
    s.data.assign(files.begin() + 1, files.end());
    if (s.lrFinal < 0) s.lrFinal = s.lr / 100;
    return s;
}

// A data file's records: mapped for binary files, parsed into memory for text ones.
class DataFile {
  public:
    DataFile() = default;
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;
    ~DataFile() {
#ifndef _WIN32
        if (mapped) ::munmap(mapped, mappedBytes);
#endif
    }

    // Opens and checks path; false with *error naming the file and the bad record or line.
    bool Open(const std::string& path, int threads, std::string* error) {
        name = path;
        const bool binary = path.size() >= 4 && path.compare(path.size() - 4, 4, ".bin") == 0;
        if (!(binary ? openBinary(threads, error) : openText(error))) return false;
        if (records.empty()) {
            *error = path + ": no positions";
            return false;
        }
        return true;
    }

    std::span<const PackedPosition> Records() const { return records; }

  private:
    bool openBinary(int threads, std::string* error) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(name, ec)) {
            *error = name + ": not a regular file";
            return false;
        }
        const uint64_t size = std::filesystem::file_size(name, ec);
        if (ec) {
            *error = name + ": " + ec.message();
            return false;
        }
        if (size % sizeof(PackedPosition)) {
            *error = name + ": record " + std::to_string(size / sizeof(PackedPosition)) +
                     ": truncated (the size is not a multiple of 32 bytes)";
            return false;
        }
        if (size == 0) return true;
#ifndef _WIN32
        const int fd = ::open(name.c_str(), O_RDONLY);
        if (fd < 0) {
            *error = name + ": " + std::strerror(errno);
            return false;
        }
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) {
            *error = name + ": " + std::strerror(errno);
            return false;
        }
        mapped = p;
        mappedBytes = size;
        records = {static_cast<const PackedPosition*>(p), size / sizeof(PackedPosition)};
#else
        owned.resize(size / sizeof(PackedPosition));
        std::ifstream in(name, std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(owned.data()), static_cast<std::streamsize>(size))) {
            *error = name + ": read error";
            return false;
        }
        records = owned;
#endif
        // Text where records belong says so at once rather than as a strange first record.
        const auto* bytes = reinterpret_cast<const unsigned char*>(records.data());
        if (std::all_of(bytes, bytes + sizeof(PackedPosition),
                        [](unsigned char c) { return c >= ' ' && c < 127; })) {
            *error = name + ": record 0: text, not 32-byte records";
            return false;
        }
        return checkRecords(threads, error);
    }

    // Every record valid, checked in parallel; the first bad one is reported.
    bool checkRecords(int threads, std::string* error) {
        const size_t n = records.size();
        std::atomic<size_t> firstBad{n};
        std::vector<std::thread> workers;
        const size_t share = (n + static_cast<size_t>(threads) - 1) / static_cast<size_t>(threads);
        for (size_t from = 0; from < n; from += share) {
            auto check = [&, from] {
                const size_t to = std::min(n, from + share);
                for (size_t i = from; i < to && i < firstBad.load(std::memory_order_relaxed); i++)
                    if (!tools::IsValidRecord(records[i])) {
                        size_t seen = firstBad.load();
                        while (i < seen && !firstBad.compare_exchange_weak(seen, i)) {}
                        return;
                    }
            };
            try {
                workers.emplace_back(check);
            } catch (const std::system_error&) {
                check();  // no thread to be had: checked here instead
            }
        }
        for (std::thread& w : workers) w.join();
        if (firstBad.load() == n) return true;
        std::string why;
        tools::IsValidRecord(records[firstBad.load()], &why);
        *error = name + ": record " + std::to_string(firstBad.load()) + ": " + why;
        return false;
    }

    bool openText(std::string* error) {
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            *error = name + ": " + std::strerror(errno);
            return false;
        }
        std::string line;
        for (uint64_t number = 1; std::getline(in, line); number++) {
            if (line.empty() || line == "\r") continue;
            std::string why;
            const std::optional<tools::LabelledPosition> p = tools::ParseTextLine(line, &why);
            if (!p) {
                *error = name + ": line " + std::to_string(number) + ": " + why;
                return false;
            }
            owned.push_back(tools::Pack(p->pos, p->score, p->result, p->fullMove));
        }
        records = owned;
        return true;
    }

    std::string name;
    std::span<const PackedPosition> records;
    std::vector<PackedPosition> owned;
    void* mapped = nullptr;
    uint64_t mappedBytes = 0;
};

// All data files as one sequence of positions.
class Dataset {
  public:
    void Add(std::span<const PackedPosition> records) {
        parts.push_back(records);
        ends.push_back(Size() + records.size());
    }
    uint64_t Size() const { return ends.empty() ? 0 : ends.back(); }
    const PackedPosition& operator[](uint64_t i) const {
        size_t part = 0;
        while (i >= ends[part]) part++;
        return parts[part][i - (part ? ends[part - 1] : 0)];
    }

  private:
    std::vector<std::span<const PackedPosition>> parts;
    std::vector<uint64_t> ends;
};

// The inputs of a record from both sides: the side to move's view first.
struct Features {
    int count = 0;
    uint16_t us[32], them[32];
};

Features featuresOf(const PackedPosition& r) {
    Features f;
    uint64_t occupied = r.occupied;
    const int stm = r.sideToMove;
    for (int i = 0; occupied; i++) {
        const int square = std::countr_zero(occupied);
        occupied &= occupied - 1;
        const int code = (r.pieces[i / 2] >> (4 * (i % 2))) & 15;
        const int colour = code >> 3;
        const int kind = (code & 7) == tools::CASTLING_ROOK_CODE ? 3 : code & 7;
        f.us[f.count] = static_cast<uint16_t>(tools::FeatureIndex(stm, colour, kind, square));
        f.them[f.count] = static_cast<uint16_t>(tools::FeatureIndex(1 - stm, colour, kind, square));
        f.count++;
    }
    return f;
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// The target of a record from the side to move's point of view.
float targetOf(const PackedPosition& r, float lambda) {
    float result = static_cast<float>(r.result) * 0.5f;
    float score = static_cast<float>(r.score);
    if (r.sideToMove) {
        result = 1.0f - result;
        score = -score;
    }
    return lambda * result + (1.0f - lambda) * sigmoid(score / 400.0f);
}

// The float parameters as one array, so that summing gradients and Adam run over one range:
// feature weights [768][H], feature biases [H], output weights [2H], the output bias.
struct Layout {
    size_t h, featureBias, outputWeights, outputBias, size;
    explicit Layout(int hidden)
        : h(static_cast<size_t>(hidden)),
          featureBias(tools::NETWORK_INPUTS * h),
          outputWeights(featureBias + h),
          outputBias(outputWeights + 2 * h),
          size(outputBias + 1) {}
};

struct Scratch {
    std::vector<float> us, them, gradUs, gradThem;
    explicit Scratch(size_t h) : us(h), them(h), gradUs(h), gradThem(h) {}
};

// One position forward, and when grad is given backward too, adding its gradient. The loss;
// the network's output (side to move's view, units of 400 cp) in *output when asked.
float step(const Layout& l, const float* __restrict params, float* __restrict grad,
           const PackedPosition& r, float lambda, Scratch& s, float* output = nullptr) {
    const size_t h = l.h;
    const Features f = featuresOf(r);
    float* __restrict us = s.us.data();
    float* __restrict them = s.them.data();
    const float* bias = params + l.featureBias;
    std::copy(bias, bias + h, us);
    std::copy(bias, bias + h, them);
    for (int k = 0; k < f.count; k++) {
        const float* __restrict wu = params + static_cast<size_t>(f.us[k]) * h;
        const float* __restrict wt = params + static_cast<size_t>(f.them[k]) * h;
        for (size_t i = 0; i < h; i++) {
            us[i] += wu[i];
            them[i] += wt[i];
        }
    }
    const float* __restrict ow = params + l.outputWeights;
    float out = params[l.outputBias];
    for (size_t i = 0; i < h; i++) {
        const float cu = std::clamp(us[i], 0.0f, 1.0f), ct = std::clamp(them[i], 0.0f, 1.0f);
        out += cu * cu * ow[i] + ct * ct * ow[h + i];
    }
    if (output) *output = out;
    const float p = sigmoid(out);
    const float diff = p - targetOf(r, lambda);
    if (!grad) return diff * diff;

    const float g = 2.0f * diff * p * (1.0f - p);
    float* __restrict gow = grad + l.outputWeights;
    float* __restrict gu = s.gradUs.data();
    float* __restrict gt = s.gradThem.data();
    float* __restrict gb = grad + l.featureBias;
    for (size_t i = 0; i < h; i++) {
        const float cu = std::clamp(us[i], 0.0f, 1.0f), ct = std::clamp(them[i], 0.0f, 1.0f);
        gow[i] += g * cu * cu;
        gow[h + i] += g * ct * ct;
        // d(c^2)/dx = 2x inside (0, 1), 0 where clipped; 2c gives exactly that.
        gu[i] = g * ow[i] * 2.0f * cu * (us[i] < 1.0f);
        gt[i] = g * ow[h + i] * 2.0f * ct * (them[i] < 1.0f);
        gb[i] += gu[i] + gt[i];
    }
    grad[l.outputBias] += g;
    for (int k = 0; k < f.count; k++) {
        float* __restrict wu = grad + static_cast<size_t>(f.us[k]) * h;
        for (size_t i = 0; i < h; i++) wu[i] += gu[i];
        float* __restrict wt = grad + static_cast<size_t>(f.them[k]) * h;
        for (size_t i = 0; i < h; i++) wt[i] += gt[i];
    }
    return diff * diff;
}

struct Checkpoint {
    int hidden = 0;
    int epochsDone = 0;
    uint64_t adamSteps = 0;
    std::vector<float> params, m, v;
};

constexpr char CHECKPOINT_MAGIC[8] = {'K', 'S', 'T', 'R', 'C', 'K', 'P', 'T'};

bool writeCheckpoint(const Checkpoint& c, const std::string& path, std::string* error) {
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file) {
        *error = partial + ": " + std::strerror(errno);
        return false;
    }
    const int32_t header[2] = {c.hidden, c.epochsDone};
    bool ok = std::fwrite(CHECKPOINT_MAGIC, 1, 8, file) == 8 &&
              std::fwrite(header, sizeof header, 1, file) == 1 &&
              std::fwrite(&c.adamSteps, sizeof c.adamSteps, 1, file) == 1;
    for (const std::vector<float>* a : {&c.params, &c.m, &c.v})
        ok = ok && std::fwrite(a->data(), sizeof(float), a->size(), file) == a->size();
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(partial.c_str(), path.c_str()) != 0) {
        *error = path + ": write error: " + std::strerror(errno);
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

std::optional<Checkpoint> readCheckpoint(const std::string& path, int hidden, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    char magic[8];
    int32_t header[2];
    Checkpoint c;
    if (!in.read(magic, 8) || std::memcmp(magic, CHECKPOINT_MAGIC, 8) != 0 ||
        !in.read(reinterpret_cast<char*>(header), sizeof header) ||
        !in.read(reinterpret_cast<char*>(&c.adamSteps), sizeof c.adamSteps)) {
        *error = path + ": not a checkpoint";
        return std::nullopt;
    }
    if (header[0] != hidden) {
        *error = path + ": a checkpoint of " + std::to_string(header[0]) + " hidden neurons";
        return std::nullopt;
    }
    c.hidden = hidden;
    c.epochsDone = header[1];
    const size_t size = Layout(hidden).size;
    for (std::vector<float>* a : {&c.params, &c.m, &c.v}) {
        a->resize(size);
        if (!in.read(reinterpret_cast<char*>(a->data()),
                     static_cast<std::streamsize>(size * sizeof(float)))) {
            *error = path + ": truncated checkpoint";
            return std::nullopt;
        }
    }
    if (in.peek() != std::char_traits<char>::eof()) {
        *error = path + ": longer than a checkpoint";
        return std::nullopt;
    }
    return c;
}

tools::QuantisedNetwork quantise(const Layout& l, const std::vector<float>& params) {
    tools::QuantisedNetwork net;
    net.hidden = static_cast<int>(l.h);
    auto q = [](float w, int32_t scale) {
        return static_cast<int16_t>(
            std::lround(std::clamp(w, -WEIGHT_LIMIT, WEIGHT_LIMIT) * static_cast<float>(scale)));
    };
    for (size_t i = 0; i < l.featureBias; i++)
        net.featureWeights.push_back(q(params[i], tools::NETWORK_QA));
    for (size_t i = 0; i < l.h; i++)
        net.featureBias.push_back(q(params[l.featureBias + i], tools::NETWORK_QA));
    for (size_t i = 0; i < 2 * l.h; i++)
        net.outputWeights.push_back(q(params[l.outputWeights + i], tools::NETWORK_QB));
    net.outputBias = static_cast<int32_t>(std::lround(static_cast<double>(params[l.outputBias]) *
                                                      tools::NETWORK_QA * tools::NETWORK_QB));
    return net;
}

std::string duration(double seconds) {
    if (!(seconds >= 0) || seconds > 1e9) return "?";
    const auto s = static_cast<long long>(seconds + 0.5);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return buffer;
}

// The training run: the parameters, the optimiser and the threads that share each step.
class Trainer {
  public:
    Trainer(const Settings& given, const Dataset& all, uint64_t trainingSize)
        : settings(given), data(all), layout(given.hidden), trainCount(trainingSize) {}

    void Initialise(const std::optional<Checkpoint>& resumed) {
        if (resumed) {
            state = *resumed;
            return;
        }
        state.hidden = settings.hidden;
        state.params.assign(layout.size, 0.0f);
        state.m.assign(layout.size, 0.0f);
        state.v.assign(layout.size, 0.0f);
        std::mt19937_64 rng(settings.seed);
        std::uniform_real_distribution<float> feature(-0.1f, 0.1f);
        std::uniform_real_distribution<float> output(
            -1.0f / std::sqrt(static_cast<float>(2 * layout.h)),
            1.0f / std::sqrt(static_cast<float>(2 * layout.h)));
        for (size_t i = 0; i < layout.featureBias; i++) state.params[i] = feature(rng);
        for (size_t i = 0; i < layout.h; i++)
            state.params[layout.featureBias + i] = 0.1f + feature(rng);
        for (size_t i = 0; i < 2 * layout.h; i++)
            state.params[layout.outputWeights + i] = output(rng);
    }

    // Runs the remaining epochs; false after a failed checkpoint write (message printed).
    bool Run() {
        startWorkers();
        std::vector<uint32_t> order(trainCount);
        const uint64_t batch = static_cast<uint64_t>(settings.batch);
        const uint64_t stepsPerEpoch = (trainCount + batch - 1) / batch;
        const uint64_t totalSteps = stepsPerEpoch * static_cast<uint64_t>(settings.epochs);
        const Clock::time_point start = Clock::now();
        uint64_t positionsThisRun = 0;
        const uint64_t positionsLeft =
            trainCount * static_cast<uint64_t>(std::max(0, settings.epochs - state.epochsDone));
        bool ok = true;
        for (int epoch = state.epochsDone; epoch < settings.epochs && ok; epoch++) {
            for (uint32_t i = 0; i < trainCount; i++) order[i] = i;
            std::mt19937_64 rng(settings.seed * 1000003u + static_cast<uint64_t>(epoch));
            std::shuffle(order.begin(), order.end(), rng);
            double epochLoss = 0;
            Clock::time_point lastReport = Clock::now();
            double reportLoss = 0;
            uint64_t reportCount = 0;
            for (uint64_t s = 0; s < stepsPerEpoch; s++) {
                const uint64_t from = s * batch, to = std::min<uint64_t>(trainCount, from + batch);
                job = {order.data() + from, to - from, true,
                       learningRate(epoch * stepsPerEpoch + s, stepsPerEpoch, totalSteps)};
                runJob();
                const double loss = sumLosses();
                epochLoss += loss;
                reportLoss += loss;
                reportCount += to - from;
                positionsThisRun += to - from;
                const Clock::time_point now = Clock::now();
                if (now - lastReport >= std::chrono::seconds(2) || s + 1 == stepsPerEpoch) {
                    const double elapsed = std::chrono::duration<double>(now - start).count();
                    const double rate = static_cast<double>(positionsThisRun) / elapsed;
                    std::fprintf(
                        stderr,
                        "epoch %d step %llu/%llu positions/s %.0f loss %.6f lr %.2e "
                        "elapsed %s eta %s\n",
                        epoch + 1, static_cast<unsigned long long>(s + 1),
                        static_cast<unsigned long long>(stepsPerEpoch), rate,
                        reportLoss / static_cast<double>(reportCount), job.lr,
                        duration(elapsed).c_str(),
                        duration(static_cast<double>(positionsLeft - positionsThisRun) / rate)
                            .c_str());
                    lastReport = now;
                    reportLoss = 0;
                    reportCount = 0;
                }
            }
            const double validationLoss = Validate();
            std::printf("epoch %d train loss %.6f validation loss %.6f\n", epoch + 1,
                        epochLoss / static_cast<double>(trainCount), validationLoss);
            std::fflush(stdout);
            state.epochsDone = epoch + 1;
            std::string error;
            const std::string path =
                settings.output + "-epoch" + std::to_string(epoch + 1) + ".ckpt";
            if (!writeCheckpoint(state, path, &error)) {
                std::fprintf(stderr, "train_net: %s\n", error.c_str());
                ok = false;
            }
        }
        stopWorkers();
        return ok;
    }

    // The mean loss over the held-out positions (0 when there are none), the workers running.
    double Validate() {
        const uint64_t count = data.Size() - trainCount;
        if (count == 0) return 0;
        std::vector<uint32_t> held(count);
        for (uint64_t i = 0; i < count; i++) held[i] = static_cast<uint32_t>(trainCount + i);
        double loss = 0;
        for (uint64_t from = 0; from < count; from += 1 << 16) {
            job = {held.data() + from, std::min<uint64_t>(count - from, 1 << 16), false, 0};
            runJob();
            loss += sumLosses();
        }
        return loss / static_cast<double>(count);
    }

    tools::QuantisedNetwork Network() const { return quantise(layout, state.params); }

    // How far the quantised network strays from the float one, in centipawns, over up to 10 000
    // held-out positions: the mean and the largest difference.
    void CompareQuantised(const tools::QuantisedNetwork& net) const {
        const uint64_t first = trainCount,
                       count = std::min<uint64_t>(data.Size() - trainCount, 10000);
        if (count == 0) return;
        Scratch scratch(layout.h);
        double total = 0, largest = 0;
        uint64_t compared = 0;
        for (uint64_t i = first; i < first + count; i++) {
            const std::optional<tools::LabelledPosition> p = tools::Unpack(data[i]);
            if (!p) continue;  // a record the board refuses has no position to evaluate
            float out = 0;
            step(layout, state.params.data(), nullptr, data[i], 0, scratch, &out);
            const double difference =
                std::abs(static_cast<double>(out) * tools::NETWORK_SCALE -
                         static_cast<double>(tools::QuantisedEvaluate(net, p->pos)));
            total += difference;
            largest = std::max(largest, difference);
            compared++;
        }
        std::fprintf(stderr,
                     "train_net: quantised against float over %llu held-out positions: mean "
                     "difference %.2f cp, largest %.1f cp\n",
                     static_cast<unsigned long long>(compared),
                     compared ? total / static_cast<double>(compared) : 0.0, largest);
    }

  private:
    struct Job {
        const uint32_t* indices = nullptr;
        uint64_t count = 0;
        bool train = false;
        double lr = 0;
    };

    double learningRate(uint64_t step, uint64_t stepsPerEpoch, uint64_t totalSteps) const {
        if (settings.cosine) {
            const double progress =
                totalSteps > 1 ? static_cast<double>(step) / static_cast<double>(totalSteps - 1)
                               : 0;
            return settings.lrFinal + 0.5 * (settings.lr - settings.lrFinal) *
                                          (1 + std::cos(std::numbers::pi * progress));
        }
        const auto epoch = static_cast<double>(step / stepsPerEpoch);
        return settings.lr * std::pow(settings.gamma, std::floor(epoch / settings.dropEvery));
    }

    void startWorkers() {
        const int n = settings.threads;
        gradients.assign(static_cast<size_t>(n), std::vector<float>(layout.size, 0.0f));
        losses.assign(static_cast<size_t>(n), 0.0);
        workerCount = n;
        sync = std::make_unique<std::barrier<>>(n + 1);
        quit = false;
        for (int t = 0; t < n; t++) {
            try {
                workers.emplace_back([this, t] { work(t); });
            } catch (const std::system_error& e) {
                if (t == 0) throw;  // not even one: main reports it
                // Fewer threads than asked: the ones that started share the work.
                std::fprintf(stderr, "train_net: %d threads instead of %d (%s)\n", t, n, e.what());
                workerCount = t;
                gradients.resize(static_cast<size_t>(t));
                losses.resize(static_cast<size_t>(t));
                // The barrier waits for n + 1: the missing threads' arrivals are dropped.
                for (int missing = t; missing < n; missing++) sync->arrive_and_drop();
                break;
            }
        }
    }

    void stopWorkers() {
        quit = true;
        sync->arrive_and_wait();
        for (std::thread& w : workers) w.join();
        workers.clear();
    }

    // One job over all workers: start, their share of positions, and for training the summed
    // gradient and Adam for their share of the parameters.
    void runJob() {
        sync->arrive_and_wait();  // start
        sync->arrive_and_wait();  // positions done
        if (!job.train) return;
        sync->arrive_and_wait();  // parameters updated
        state.adamSteps++;
    }

    double sumLosses() const {
        double sum = 0;
        for (double l : losses) sum += l;
        return sum;
    }

    void work(int t) {
        Scratch scratch(layout.h);
        const auto self = static_cast<size_t>(t);
        while (true) {
            sync->arrive_and_wait();
            if (quit) return;
            // The main thread sets the next job as soon as this one's last phase is done, which
            // can be before this thread has looked at it again: work from a copy.
            const Job current = job;
            const int n = workerCount;
            const uint64_t share =
                (current.count + static_cast<uint64_t>(n) - 1) / static_cast<uint64_t>(n);
            const uint64_t from = std::min(current.count, share * self);
            const uint64_t to = std::min(current.count, from + share);
            float* grad = current.train ? gradients[self].data() : nullptr;
            double loss = 0;
            const auto lambda = static_cast<float>(settings.lambda);
            for (uint64_t i = from; i < to; i++)
                loss += step(layout, state.params.data(), grad, data[current.indices[i]], lambda,
                             scratch);
            losses[self] = loss;
            sync->arrive_and_wait();
            if (!current.train) continue;
            // Parameters [begin, end) are this thread's: sum the gradients, clear them, Adam.
            const size_t per = (layout.size + static_cast<size_t>(n) - 1) / static_cast<size_t>(n);
            const size_t begin = std::min(layout.size, per * self);
            const size_t end = std::min(layout.size, begin + per);
            adam(begin, end, n, current);
            sync->arrive_and_wait();
        }
    }

    void adam(size_t begin, size_t end, int n, const Job& current) {
        constexpr float beta1 = 0.9f, beta2 = 0.999f, epsilon = 1e-8f;
        const uint64_t t = state.adamSteps + 1;
        const auto correction1 = static_cast<float>(1 - std::pow(beta1, static_cast<double>(t)));
        const auto correction2 = static_cast<float>(1 - std::pow(beta2, static_cast<double>(t)));
        const auto lr = static_cast<float>(current.lr);
        const auto scale = static_cast<float>(1 / static_cast<double>(current.count));
        float* __restrict p = state.params.data();
        float* __restrict m = state.m.data();
        float* __restrict v = state.v.data();
        std::vector<float> sum(end - begin, 0.0f);
        for (int k = 0; k < n; k++) {
            float* __restrict g = gradients[static_cast<size_t>(k)].data();
            for (size_t i = begin; i < end; i++) {
                sum[i - begin] += g[i];
                g[i] = 0;
            }
        }
        for (size_t i = begin; i < end; i++) {
            const float g = sum[i - begin] * scale;
            m[i] = beta1 * m[i] + (1 - beta1) * g;
            v[i] = beta2 * v[i] + (1 - beta2) * g * g;
            p[i] -= lr * (m[i] / correction1) / (std::sqrt(v[i] / correction2) + epsilon);
        }
        // Weights stay where the quantised file can hold them; the output bias is an int32
        // there and keeps its value.
        const size_t limited = std::min(end, layout.outputBias);
        for (size_t i = begin; i < limited; i++)
            p[i] = std::clamp(p[i], -WEIGHT_LIMIT, WEIGHT_LIMIT);
    }

    const Settings& settings;
    const Dataset& data;
    const Layout layout;
    const uint64_t trainCount;
    Checkpoint state;
    Job job;
    std::vector<std::vector<float>> gradients;
    std::vector<double> losses;
    std::vector<std::thread> workers;
    std::unique_ptr<std::barrier<>> sync;
    int workerCount = 0;
    bool quit = false;
};

}  // namespace

int main(int argc, char** argv) {
    const Settings settings =
        tools::ReadCommandLine(argc, argv, "train_net", USAGE, parseArguments);
    std::string error;
    backend::Init();

    std::vector<std::unique_ptr<DataFile>> files;
    Dataset data;
    for (const std::string& path : settings.data) {
        files.push_back(std::make_unique<DataFile>());
        if (!files.back()->Open(path, settings.threads, &error)) {
            std::fprintf(stderr, "train_net: %s\n", error.c_str());
            return 1;
        }
        data.Add(files.back()->Records());
    }
    if (data.Size() >= (uint64_t{1} << 32)) {
        std::fprintf(stderr, "train_net: more than 2^32 positions\n");
        return 1;
    }
    const auto held = static_cast<uint64_t>(static_cast<double>(data.Size()) * settings.validation);
    const uint64_t trainCount = data.Size() - held;
    if (trainCount == 0) {
        std::fprintf(stderr, "train_net: no positions left to train on\n");
        return 1;
    }
    std::optional<Checkpoint> resumed;
    if (!settings.resume.empty()) {
        resumed = readCheckpoint(settings.resume, settings.hidden, &error);
        if (!resumed) {
            std::fprintf(stderr, "train_net: %s\n", error.c_str());
            return 1;
        }
    }
    std::fprintf(stderr,
                 "train_net: %llu positions (%llu training, %llu held out), hidden %d, "
                 "%d epochs from %d, batch %d, lr %g, lambda %g, %d threads\n",
                 static_cast<unsigned long long>(data.Size()),
                 static_cast<unsigned long long>(trainCount), static_cast<unsigned long long>(held),
                 settings.hidden, settings.epochs, resumed ? resumed->epochsDone : 0,
                 settings.batch, settings.lr, settings.lambda, settings.threads);

    Trainer trainer(settings, data, trainCount);
    trainer.Initialise(resumed);
    try {
        if (!trainer.Run()) return 1;
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "train_net: no thread to train with: %s\n", e.what());
        return 1;
    }
    const tools::QuantisedNetwork network = trainer.Network();
    trainer.CompareQuantised(network);
    if (!tools::WriteNetwork(network, settings.output, &error)) {
        std::fprintf(stderr, "train_net: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "train_net: network written to %s\n", settings.output.c_str());
    return 0;
}
