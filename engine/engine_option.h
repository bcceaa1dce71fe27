#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// An error text for the controller, or none.
using OptionError = std::optional<std::string>;

// One UCI option. ToUci gives its "option" line (without the newline); the "default" shown is
// the current value, so a later "uci" reports what "setoption" stored.
//
// Dirty marks a value stored by "setoption" that the engine has not applied yet: the next
// "isready" rebuilds what a dirty option asks for (Engine::ApplyOptions) and nothing else.
class EngineOption {
  public:
    virtual ~EngineOption() = default;
    virtual const std::string& GetName() const = 0;
    virtual OptionError SetValue(std::string_view text) = 0;
    virtual std::string ToUci() const = 0;
    void Clean() { Dirty = false; }

    bool Dirty = false;
};

// A "spin" option with inclusive bounds.
class IntOption final : public EngineOption {
  public:
    IntOption(std::string name, int64_t min, int64_t max, int64_t val)
        : Name(std::move(name)), Min(min), Max(max), Val(val) {}

    const std::string& GetName() const override { return Name; }
    // Takes the whole text as a signed decimal number ("+" allowed, nothing around it).
    OptionError SetValue(std::string_view text) override;
    std::string ToUci() const override;

    std::string Name;
    int64_t Min;
    int64_t Max;
    int64_t Val;
};

// A "string" option.
class StringOption final : public EngineOption {
  public:
    explicit StringOption(std::string name, std::string val = {})
        : Name(std::move(name)), Val(std::move(val)) {}

    const std::string& GetName() const override { return Name; }
    // Stores text, unless Apply (when installed) refuses it: the value then stays as it was.
    OptionError SetValue(std::string_view text) override;
    std::string ToUci() const override;

    std::string Name;
    std::string Val;
    // Puts a value to use at once (a file to load, say), or says why it cannot.
    std::function<OptionError(const std::string&)> Apply;
};

// A "check" option: "true" or "false" (either case).
class CheckOption final : public EngineOption {
  public:
    CheckOption(std::string name, bool val) : Name(std::move(name)), Val(val) {}

    const std::string& GetName() const override { return Name; }
    OptionError SetValue(std::string_view text) override;
    std::string ToUci() const override;

    std::string Name;
    bool Val;
};

}  // namespace engine

namespace engine {

// A "button" option: it holds no value, setting it presses it at once (whatever value comes
// with it).
class ButtonOption final : public EngineOption {
  public:
    explicit ButtonOption(std::string name) : Name(std::move(name)) {}

    const std::string& GetName() const override { return Name; }
    OptionError SetValue(std::string_view) override {
        if (Press) Press();
        return std::nullopt;
    }
    std::string ToUci() const override { return "option name " + Name + " type button"; }

    std::string Name;
    std::function<void()> Press;
};

}  // namespace engine
