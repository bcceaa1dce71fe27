/*
 * Turns "setoption" text into typed values and writes the matching "option" lines. Each SetValue
 * checks before it stores, so an error return leaves Val and Dirty untouched. Success sets Dirty
 * even when the new value equals the old one.
 */
#include "engine/engine_option.h"

#include <charconv>

#include "utils/text.h"

namespace engine {

namespace {

// from_chars accepts a minus sign but no plus, so one plus is dropped first: "+5" gives 5, while
// "" and "+" give nothing.
std::optional<int64_t> parseInt(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;  // "+-5"
    }
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing "12x" succeeds with 12 and stops at the x, so end must be checked too; ec catches
    // overflow of 64 bits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

OptionError IntOption::SetValue(std::string_view text) {
    std::optional<int64_t> value = parseInt(text);
    if (!value) return "Invalid setoption arguments";
    if (*value < Min || *value > Max) return "argument out of range";
    Val = *value;
    Dirty = true;
    return std::nullopt;
}

std::string IntOption::ToUci() const {
    return "option name " + Name + " type spin default " + std::to_string(Val) + " min " +
           std::to_string(Min) + " max " + std::to_string(Max);
}

OptionError StringOption::SetValue(std::string_view text) {
    if (Apply)
        if (OptionError refused = Apply(std::string(text))) return refused;
    Val = text;
    Dirty = true;
    return std::nullopt;
}

std::string StringOption::ToUci() const {
    // UCI spells an empty string default as <empty>.
    return "option name " + Name + " type string default " + (Val.empty() ? "<empty>" : Val);
}

OptionError CheckOption::SetValue(std::string_view text) {
    // b is lower case in both calls.
    if (utils::EqualsIgnoreCase(text, "true"))
        Val = true;
    else if (utils::EqualsIgnoreCase(text, "false"))
        Val = false;
    else
        return "Invalid setoption arguments";
    Dirty = true;
    return std::nullopt;
}

std::string CheckOption::ToUci() const {
    return "option name " + Name + " type check default " + (Val ? "true" : "false");
}

}  // namespace engine
