/*
 * Parses the audio demo's command-line arguments into DemoOptions and builds its help text from a
 * single option table. Each table entry pairs an option name with the allowed values, the default
 * shown in help, and a lambda that parses and range-checks the text into one field. ParseOptions
 * looks up each argument in that table and applies its value, so help, error messages and parsing
 * all follow the table's order and wording. The result carries either the options or a message,
 * with exit code 0 for success or help and 2 for any error.
 */
#include "DemoOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <sstream>

namespace Demo {

namespace {

using KorvanInterface::Model;

struct ModelWordEntry
{
    const char* word;
    Model model;
};
// Matching is exact and case-sensitive: "Brio" is rejected.
constexpr ModelWordEntry kModelWords[] = {
    {"brio", Model::Brio},       {"tenor", Model::Tenor}, {"basso", Model::Basso},
    {"wrenlet", Model::Wrenlet}, {"pyx", Model::Pyx},
};

// Succeeds only when the whole text is a number of T's type; "12x" and "" fail, as does any value
// that overflows T.
template <typename T>
bool ParseNumber(const std::string& text, T& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

bool ParseDouble(const std::string& text, double& value)
{
    // from_chars for double needs no locale; "+25" is accepted as a signed number.
    const std::string body = !text.empty() && text[0] == '+' ? text.substr(1) : text;
    return ParseNumber(body, value);
}

bool ParseSigned(const std::string& text, int32_t& value)
{
    // Without this strip, from_chars would reject "+25", the form the --drift default is written
    // in.
    const std::string body = !text.empty() && text[0] == '+' ? text.substr(1) : text;
    return ParseNumber(body, value);
}

struct Option
{
    const char* name;
    const char* values;
    const char* defaultText;
    // False when the value is not allowed.
    std::function<bool(const std::string&, DemoOptions&)> apply;
};

const std::vector<Option>& Options()
{
    // Built once on first use; table order is the order of the help text and of the names listed
    // for an unknown option.
    static const std::vector<Option> options = {
        {"--model", "brio, tenor, basso, wrenlet, pyx", "brio",
         [](const std::string& text, DemoOptions& o) {
             for (const ModelWordEntry& entry : kModelWords) {
                 if (text == entry.word) {
                     o.model = entry.model;
                     return true;
                 }
             }
             return false;
         }},
        {"--rate", "44100, 48000, 88200, 96000, 176400, 192000", "48000",
         [](const std::string& text, DemoOptions& o) {
             uint32_t rate = 0;
             const auto& rates = KorvanInterface::kRates;
             // Only the rates listed in KorvanInterface::kRates pass; a well-formed number like
             // 50000 is still refused.
             if (!ParseNumber(text, rate) || std::find(rates.begin(), rates.end(), rate) == rates.end()) {
                 return false;
             }
             o.rate = rate;
             return true;
         }},
        {"--buffer", "32 to 4096 frames per IO cycle", "512",
         [](const std::string& text, DemoOptions& o) {
             // The field is written before the range check; on a failed apply ParseOptions returns
             // no options, so the out-of-range value is never seen.
             return ParseNumber(text, o.bufferFrames) && o.bufferFrames >= 32 && o.bufferFrames <= 4096;
         }},
        {"--driver", "auto, kext, dext", "auto",
         [](const std::string& text, DemoOptions& o) {
             // Uses DriverName so the accepted words are the same strings the program prints for
             // each choice.
             for (const DriverChoice choice : {DriverChoice::Auto, DriverChoice::Kext, DriverChoice::Dext}) {
                 if (text == DriverName(choice)) {
                     o.driver = choice;
                     return true;
                 }
             }
             return false;
         }},
        {"--duration", "1 to 3600 seconds", "10",
         [](const std::string& text, DemoOptions& o) {
             return ParseNumber(text, o.durationSeconds) && o.durationSeconds >= 1 &&
                    o.durationSeconds <= 3600;
         }},
        {"--drop-rate", "0 to 5 percent of input packets", "0.1 with streaming headers, 0 without",
         [](const std::string& text, DemoOptions& o) {
             double percent = 0;
             // The negated range test also refuses a NaN, which compares false against both
             // bounds.
             if (!ParseDouble(text, percent) || !(percent >= 0 && percent <= 5)) {
                 return false;
             }
             // Setting the value, even 0, overrides the header-dependent default in
             // effectiveDropPercent.
             o.dropPercent = percent;
             return true;
         }},
        {"--drift", "-1000 to +1000 ppm", "+25",
         [](const std::string& text, DemoOptions& o) {
             return ParseSigned(text, o.driftPpm) && o.driftPpm >= -1000 && o.driftPpm <= 1000;
         }},
        {"--headers", "0, 1, 2 (the streaming-header version the device offers)", "2",
         [](const std::string& text, DemoOptions& o) {
             return ParseNumber(text, o.headerVersion) && o.headerVersion <= 2;
         }},
        {"--out", "a folder", "demo/ in the default build folder",
         [](const std::string& text, DemoOptions& o) {
             o.outputFolder = text;
             return !text.empty();
         }},
        {"--capture-iso", "0 to 3600 seconds; above 0, isochronous transfers are captured for the whole run",
         "0",
         [](const std::string& text, DemoOptions& o) {
             return ParseNumber(text, o.isochronousCaptureSeconds) && o.isochronousCaptureSeconds <= 3600;
         }},
        {"--seed", "a whole number choosing the drop pattern", "1",
         [](const std::string& text, DemoOptions& o) { return ParseNumber(text, o.seed); }},
        {"--trace",
         "a file; the run writes there, as Trace Event JSON for a trace viewer, when each input "
         "packet was due and written, each driver completion and each IO cycle",
         "none",
         [](const std::string& text, DemoOptions& o) {
             o.tracePath = text;
             return !text.empty();
         }},
    };
    return options;
}

std::string OptionNames()
{
    std::string names;
    for (const Option& option : Options()) {
        // Joins names with ", " in table order, giving "--model, --rate, ..., --trace".
        names += std::string(names.empty() ? "" : ", ") + option.name;
    }
    return names;
}

} // namespace

double DemoOptions::effectiveDropPercent(bool headersOn) const
{
    // An unset drop rate gives 0.1 when headers are on and 0 when they are off; any value the user
    // gave wins.
    return dropPercent.value_or(headersOn ? 0.1 : 0.0);
}

const char* DriverName(DriverChoice driver)
{
    switch (driver) {
    case DriverChoice::Kext:
        return "kext";
    case DriverChoice::Dext:
        return "dext";
    case DriverChoice::Auto:
        break;
    }
    // Auto and any value outside the switch both come out as "auto".
    return "auto";
}

std::string HelpText()
{
    std::ostringstream text;
    text << "options of audio (ten seconds of audio through a simulated interface, checked sample by "
            "sample):\n";
    for (const Option& option : Options()) {
        // Each option prints as two lines, for example "  --rate VALUE" then "      44100, ...
        // (default 48000)".
        text << "  " << option.name << " VALUE\n      " << option.values << " (default " << option.defaultText
             << ")\n";
    }
    text << "  --help\n      this text\n";
    return text.str();
}

ParseResult ParseOptions(const std::vector<std::string>& arguments, const std::string& defaultOutput)
{
    DemoOptions options;
    options.outputFolder = defaultOutput;
    for (size_t index = 0; index < arguments.size(); ++index) {
        std::string name = arguments[index];
        // Checked before the '=' split, so "--help=x" becomes "--help" with a value and is then
        // reported as an unknown option; help is only returned if no earlier argument already
        // failed.
        if (name == "--help" || name == "-h") {
            return {std::nullopt, HelpText(), 0};
        }
        std::optional<std::string> value;
        // Splits at the first '=': "--rate=96000" yields name "--rate" and value "96000"; later
        // '=' signs stay in the value.
        if (const size_t equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto& table = Options();
        const auto option = std::find_if(table.begin(), table.end(),
                                         [&](const Option& candidate) { return name == candidate.name; });
        if (option == table.end()) {
            // The message quotes the argument as given, including any "=value" part.
            return {std::nullopt,
                    "unknown option '" + arguments[index] + "'; the options are: " + OptionNames(), 2};
        }
        if (!value) {
            if (index + 1 == arguments.size()) {
                return {std::nullopt, std::string(option->name) + " needs a value: " + option->values, 2};
            }
            // Consumes the next argument as the value whatever it looks like, so "--out --rate"
            // sets the folder to "--rate".
            value = arguments[++index];
        }
        // A repeated option is applied again, so its last value is the one kept.
        if (!option->apply(*value, options)) {
            return {std::nullopt,
                    "bad value '" + *value + "' for " + option->name + "; allowed: " + option->values, 2};
        }
    }
    return {options, "", 0};
}

} // namespace Demo
