// fernix: try the library from a shell. Each subcommand lives in its own
// cmd_*.cpp and does its work through fernix.h, as a host would; it checks
// its arguments by the library's own rules (address, limits, outputs), so
// it refuses exactly what the library would.
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/common.hpp"
#include "fernix.h"

namespace {

using fernix::cli::Command;
using fernix::cli::CommandLine;

int RunVersion(const CommandLine& line) {
    if (const int refused = fernix::cli::CheckPositionalCount(fernix::cli::kVersionCommand, line, 0, 0)) return refused;
    // The header the tool was built with; the tool ships with its library.
    std::cout << "fernix " << FERNIX_VERSION_STRING << '\n';
    return 0;
}

}  // namespace

const Command fernix::cli::kVersionCommand{
    "version",
    "print the version of the tool (also: fernix --version)",
    "usage: fernix version\n"
    "\n"
    "Prints the version of the tool and of the library it is built with.\n",
    {},
    &RunVersion,
};

namespace {

const Command* const kCommands[] = {
    &fernix::cli::kSendCommand,    &fernix::cli::kServeCommand,   &fernix::cli::kPkiCommand,
    &fernix::cli::kKeyCommand,     &fernix::cli::kEncryptCommand, &fernix::cli::kDecryptCommand,
    &fernix::cli::kDemoCommand,    &fernix::cli::kCheckCommand,   &fernix::cli::kLogCommand,
    &fernix::cli::kVersionCommand,
};

void PrintOverview(std::ostream& out) {
    out << "usage: fernix COMMAND [ARGUMENTS]\n\n" << fernix::cli::kToolDescription << "\ncommands:\n";
    for (const Command* command : kCommands) {
        std::string name = command->name;
        name.resize(10, ' ');
        out << "  " << name << command->summary << '\n';
    }
    out << "\n'fernix help COMMAND' (or 'fernix COMMAND --help') describes one command.\n"
        << "\n" << fernix::cli::kFilesTable << "\n" << fernix::cli::kExitStatusTable;
}

const Command* FindCommand(std::string_view name) {
    for (const Command* command : kCommands) {
        if (name == command->name) return command;
    }
    return nullptr;
}

int UnknownCommand(std::string_view name) {
    std::cerr << "fernix: unknown command " << fernix::cli::Quoted(name) << " (see 'fernix --help')\n";
    return fernix::cli::kExitUsage;
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "fernix: no command given (see 'fernix --help')\n";
        return fernix::cli::kExitUsage;
    }
    std::string name = argv[1];
    if (name == "--version") name = "version";
    if (name == "--help" || name == "-h" || name == "help") {
        if (argc == 2) {
            PrintOverview(std::cout);
            return 0;
        }
        if (argc > 3) {
            std::cerr << "fernix: 'help' takes one command name (see 'fernix --help')\n";
            return fernix::cli::kExitUsage;
        }
        const Command* command = FindCommand(argv[2]);
        if (command == nullptr) return UnknownCommand(argv[2]);
        std::cout << command->help;
        return 0;
    }
    if (const Command* command = FindCommand(name)) {
        fernix::cli::CommandLine line;
        std::string error;
        if (!fernix::cli::ParseCommandLine(*command, std::vector<std::string>(argv + 2, argv + argc), line, error)) {
            return fernix::cli::UsageError(command->name, error);
        }
        if (line.help) {
            std::cout << command->help;
            return 0;
        }
        return command->run(line);
    }
    return UnknownCommand(name);
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever goes wrong ends in one line on stderr, never a trace.
    try {
        return Run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "fernix: " << failure.what() << '\n';
    } catch (...) {
        std::cerr << "fernix: unexpected failure\n";
    }
    return fernix::cli::kExitFailure;
}
