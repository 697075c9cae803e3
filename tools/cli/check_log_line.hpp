// How `fernix check` quotes a line of the daily log: the tag, a blank and
// the text, from the library's own table.
#pragma once

#include <string>

#include "log/log_texts.hpp"

namespace fernix::cli::check {

inline std::string LoggedAs(const char* tag, const char* text) {
    std::string line = tag;
    line += ' ';
    line += text;
    return line;
}

inline std::string LoggedAs(const log::FixedLine& line) { return LoggedAs(line.tag, line.text); }

}  // namespace fernix::cli::check
