#pragma once
// The programs' configuration file (TOML). Every key is a long option of the program that reads
// it, written without the dashes; the command line wins over the file:
//
//     db = "/var/lib/hollowmere/library.db"   # keys at the top: for every program
//     [service]                               # hollowmere-service's own keys
//     https-port = 8443
//     [index]                                 # hollowmere-index's own keys
//     path = ["/srv/films"]                   # a positional argument by its name
//
// Any fault (a syntax error, a key the program does not know, a value its option refuses) is
// reported as "FILE:LINE: what is wrong", so the program stops before it serves anything.
#include "Error.h"

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace hm::service {

class ConfigFileError : public Error
{
public:
    using Error::Error;
};

struct ConfigSection
{
    std::string name;
    int line = 0;
};

struct ConfigEntry
{
    std::string section; // "" for the top of the file
    std::string key;
    std::vector<std::string> values; // one for a scalar, each element of an array
    int line = 0;
    bool quoted = true; // every value was a TOML string
};

struct ConfigFile
{
    std::string path;
    std::vector<ConfigSection> sections;
    std::vector<ConfigEntry> entries; // in file order
};

// Throws ConfigFileError for a file that cannot be read or parsed (a folder, a device, anything
// over kMaximumConfigBytes), a table inside a section, an array inside an array, or a date or time.
inline constexpr std::size_t kMaximumConfigBytes = 1 << 20;
ConfigFile ReadConfigFile(const std::string& path);

// The value of --config on a command line ("--config FILE" or "--config=FILE"), or "".
std::string ConfigPathFromArguments(int argc, const char* const argv[]);

// Feeds the entries of the top and of `section` to the options of `app` before it parses its
// command line: each value goes through the option's own conversion and checks, and an option
// the file sets is no longer required on the command line. Other known sections are skipped.
// Throws ConfigFileError naming path and line.
void ApplyConfigFile(const ConfigFile& file, CLI::App& app, const std::string& section,
                     const std::vector<std::string>& knownSections);

// Both programs' start: the configuration file that --config names, then the command line, into
// app. Returns nullopt when the program goes on; else the status to exit with: 0 after --help,
// failureStatus after a fault, which is reported on stderr as "PROGRAM: what is wrong".
std::optional<int> ReadOptions(CLI::App& app, int argc, char* argv[], const std::string& section,
                               int failureStatus);

} // namespace hm::service
