// The findings of `fernix check`: one step a line, each with a verdict, and
// the facts a monitor reads from the JSON form.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace fernix::cli::check {

enum class Verdict {
    kOk,
    kInfo,  // what was seen, neither good nor bad (the server's certificate)
    kWarn,  // works, but deserves a look; still exit status 0
    kFail,  // FernixSend would fail here; always the last step
};

struct Step {
    std::string name;  // stable, for monitors: "server2.pem", "handshake", ...
    Verdict verdict;
    std::string message;               // one line
    std::vector<std::string> details;  // further lines, indented under it
};

// Bytes that need not be text (a reply): in JSON as the text when they are
// valid UTF-8, else null, and always as hex in a second field, KEY_hex.
struct Bytes {
    std::string bytes;
};

using FactValue = std::variant<std::string, std::int64_t, bool, std::vector<std::string>, Bytes>;

struct Fact {
    std::string key;
    FactValue value;
};

class Report {
public:
    void Add(Step step) { steps_.push_back(std::move(step)); }
    // Sets key, replacing an earlier value.
    void Set(const std::string& key, FactValue value);

    bool Failed() const { return !steps_.empty() && steps_.back().verdict == Verdict::kFail; }
    // 0, or 1 when a step failed.
    int ExitStatus() const { return Failed() ? 1 : 0; }
    const std::vector<Step>& steps() const { return steps_; }
    const std::vector<Fact>& facts() const { return facts_; }
    const FactValue* Find(const std::string& key) const;

    // One line a step, details indented; the failing step is the last line,
    // a passing run ends with a summary line.
    void PrintText(std::ostream& out) const;
    // One JSON object: the facts, then "result", "exit_status",
    // "failed_step" and "steps".
    void PrintJson(std::ostream& out) const;

private:
    std::vector<Step> steps_;
    std::vector<Fact> facts_;
};

const char* VerdictName(Verdict verdict);

// text as a JSON string literal, quotes included: JsonText.
std::string JsonString(const std::string& text);

}  // namespace fernix::cli::check
