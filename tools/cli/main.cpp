// fernix: try the library from a shell. Each subcommand lives in its own
// cmd_*.cpp and reaches the library only through fernix.h, as a host would.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/common.hpp"

namespace {

using fernix::cli::Command;

const Command* const kCommands[] = {
    &fernix::cli::kSendCommand,    &fernix::cli::kServeCommand,   &fernix::cli::kPkiCommand,
    &fernix::cli::kKeyCommand,     &fernix::cli::kEncryptCommand, &fernix::cli::kDecryptCommand,
    &fernix::cli::kDemoCommand,    &fernix::cli::kCheckCommand,
};

void PrintOverview(std::ostream& out) {
    out << "usage: fernix COMMAND [ARGUMENTS]\n\ncommands:\n";
    for (const Command* command : kCommands) {
        std::string name = command->name;
        name.resize(10, ' ');
        out << "  " << name << command->summary << '\n';
    }
    out << "\n'fernix COMMAND --help' describes one command.\n";
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "fernix: no command given (see 'fernix --help')\n";
        return fernix::cli::kExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintOverview(std::cout);
        return 0;
    }
    for (const Command* command : kCommands) {
        if (name != command->name) continue;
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
    std::cerr << "fernix: unknown command '" << name << "' (see 'fernix --help')\n";
    return fernix::cli::kExitUsage;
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
