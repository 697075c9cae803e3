/*
 * Collects the steps and facts of a check and writes them as lines for a reader or as one JSON
 * object. Facts are keyed values in the order they were first set; steps stay in the order added,
 * and the last one decides through Failed() and ExitStatus() whether the run failed, so a failing
 * step must be the last one added. Both printers read the same two lists and change neither, so
 * the two forms agree on the outcome.
 */
#include "cli/check_report.hpp"

#include "cli/common.hpp"

#include <cstdio>

namespace fernix::cli::check {

namespace {

// A text that may hold any byte: the string when it is UTF-8, else null.
std::string JsonTextOrNull(const std::string& text) { return IsUtf8(text) ? JsonText(text) : "null"; }

// What matches no earlier branch is taken as the list, so a new alternative in FactValue needs its
// own branch here: std::get would throw on it.
void PrintJsonValue(std::ostream& out, const FactValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        out << JsonTextOrNull(*text);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        out << *number;
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        out << (*flag ? "true" : "false");
    } else if (const auto* bytes = std::get_if<Bytes>(&value)) {
        out << (IsUtf8(bytes->bytes) ? JsonText(bytes->bytes) : "null");
    } else {
        const auto& list = std::get<std::vector<std::string>>(value);
        out << '[';
        for (std::size_t i = 0; i < list.size(); ++i) out << (i > 0 ? ", " : "") << JsonTextOrNull(list[i]);
        out << ']';
    }
}

// Beside every fact that carries text, its bytes in hex: nothing is lost
// where the text is not UTF-8.
void PrintJsonHex(std::ostream& out, const std::string& key, const FactValue& value) {
    // Numbers and flags match no branch and get no _hex member.
    if (const auto* text = std::get_if<std::string>(&value)) {
        out << "  " << JsonText(key + "_hex") << ": \"" << Hex(*text) << "\",\n";
    } else if (const auto* bytes = std::get_if<Bytes>(&value)) {
        out << "  " << JsonText(key + "_hex") << ": \"" << Hex(bytes->bytes) << "\",\n";
    } else if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
        out << "  " << JsonText(key + "_hex") << ": [";
        for (std::size_t i = 0; i < list->size(); ++i) out << (i > 0 ? ", " : "") << '"' << Hex((*list)[i]) << '"';
        out << "],\n";
    }
}

}  // namespace

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kOk: return "ok";
        case Verdict::kInfo: return "info";
        case Verdict::kWarn: return "warn";
        case Verdict::kFail: return "fail";
    }
    return "fail";
}

// Names and replies may hold any byte: UTF-8 as it is, other bytes as \xNN.
std::string JsonString(const std::string& text) { return JsonText(text); }

void Report::Set(const std::string& key, FactValue value) {
    // The search keeps keys unique, so the JSON object has no fact twice; a replaced value stays
    // at the key's first place.
    for (Fact& fact : facts_) {
        if (fact.key == key) {
            fact.value = std::move(value);
            return;
        }
    }
    facts_.push_back({key, std::move(value)});
}

// The pointer leads into facts_: a later Set may move the facts and leave it dangling, so use it
// before setting another.
const FactValue* Report::Find(const std::string& key) const {
    for (const Fact& fact : facts_)
        if (fact.key == key) return &fact.value;
    return nullptr;
}

void Report::PrintText(std::ostream& out) const {
    int warnings = 0;
    for (const Step& step : steps_) {
        std::string verdict = step.verdict == Verdict::kFail ? "FAIL" : VerdictName(step.verdict);
        verdict.resize(6, ' ');
        std::string name = step.name;
        // A longer name is kept whole, not cut; the blank written after it still parts it from the
        // message. "server certificate" fills the 18 columns exactly.
        if (name.size() < 18) name.resize(18, ' ');
        out << verdict << name << ' ' << step.message << '\n';
        for (const std::string& detail : step.details) out << "        " << detail << '\n';
        if (step.verdict == Verdict::kWarn) ++warnings;
    }
    if (!Failed()) {
        out << "every step passed";
        if (warnings > 0) out << " (" << warnings << (warnings == 1 ? " warning" : " warnings") << ")";
        out << ": FernixSend should work from this directory\n";
    }
}

void Report::PrintJson(std::ostream& out) const {
    out << "{\n";
    for (const Fact& fact : facts_) {
        out << "  " << JsonString(fact.key) << ": ";
        PrintJsonValue(out, fact.value);
        // The comma can follow every fact because "result" comes after the last one.
        out << ",\n";
        PrintJsonHex(out, fact.key, fact.value);
    }
    bool warned = false;
    for (const Step& step : steps_) warned = warned || step.verdict == Verdict::kWarn;
    out << "  \"result\": " << JsonString(Failed() ? "fail" : warned ? "warn" : "ok") << ",\n";
    out << "  \"exit_status\": " << ExitStatus() << ",\n";
    // steps_.back() needs a step to exist; Failed() is true only when there is one.
    out << "  \"failed_step\": " << (Failed() ? JsonString(steps_.back().name) : "null") << ",\n";
    out << "  \"steps\": [";
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const Step& step = steps_[i];
        out << (i > 0 ? "," : "") << "\n    {\"name\": " << JsonString(step.name)
            << ", \"verdict\": " << JsonString(VerdictName(step.verdict))
            << ", \"message\": " << JsonString(step.message) << ", \"details\": ";
        out << '[';
        for (std::size_t k = 0; k < step.details.size(); ++k) out << (k > 0 ? ", " : "") << JsonString(step.details[k]);
        out << "]}";
    }
    out << "\n  ]\n}\n";
}

}  // namespace fernix::cli::check
