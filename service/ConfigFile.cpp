/*
 * Reads a TOML file into a flat list of entries and feeds them to a program's CLI11 options.
 * ReadOptions runs the steps in order: find --config among the raw arguments, read and check the
 * file, apply its entries, then parse the command line. Values are turned into the text a command
 * line would hold, so both sources pass through the same conversion and checks. Faults in the file
 * are thrown as ConfigFileError, which ReadOptions reports on stderr.
 */
#include "ConfigFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <toml++/toml.h>

namespace hm::service {

namespace {

[[noreturn]] void fail(const std::string& path, int line, const std::string& what)
{
    throw ConfigFileError(path + ":" + std::to_string(line) + ": " + what);
}

int lineOf(const toml::node& node)
{
    return static_cast<int>(node.source().begin.line);
}

// Names a key in messages: 'db' for the top of the file, 'path' in [index] for a section.
std::string describe(const std::string& section, const std::string& key)
{
    return section.empty() ? "'" + key + "'" : "'" + key + "' in [" + section + "]";
}

// A scalar as the command line would spell it.
std::string scalarText(const std::string& path, const std::string& what, const toml::node& node)
{
    if (const auto* text = node.as_string())
        return text->get();
    if (const auto* number = node.as_integer())
        return std::to_string(number->get());
    if (const auto* number = node.as_floating_point()) {
        // to_chars gives the shortest text that reads back as the same number, whatever the
        // locale: 0.5 stays "0.5" and 2.0 becomes "2".
        char buffer[64];
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, number->get());
        return std::string(buffer, written.ptr);
    }
    if (const auto* flag = node.as_boolean())
        return flag->get() ? "true" : "false";
    if (node.is_array())
        fail(path, lineOf(node), what + ": an array inside an array is not a setting");
    if (node.is_table())
        fail(path, lineOf(node), what + ": a table is not a setting here");
    // Dates and times are what remains of TOML's types once the others are ruled out.
    fail(path, lineOf(node), what + ": dates and times are not settings");
}

void readEntry(const std::string& path, const std::string& section, const std::string& key,
               const toml::node& node, ConfigFile* file)
{
    ConfigEntry entry{section, key, {}, lineOf(node)};
    const auto take = [&](const toml::node& value) {
        entry.values.push_back(scalarText(path, describe(section, key), value));
        // One value that is no string clears the flag for good: ["a", 1] is not quoted. An empty
        // array leaves it set and has no values.
        entry.quoted = entry.quoted && value.is_string();
    };
    if (const auto* array = node.as_array()) {
        for (const toml::node& element : *array)
            take(element);
    } else {
        take(node);
    }
    file->entries.push_back(std::move(entry));
}

CLI::Option* optionFor(CLI::App& app, const std::string& key)
{
    if (CLI::Option* option = app.get_option_no_throw("--" + key))
        return option;
    // A positional argument goes by its name, in any case: PATH is "path".
    for (CLI::Option* option : app.get_options()) {
        // The option's name is put into lower case but the key is not, so "PATH" as a key finds
        // nothing here.
        if (!option->nonpositional() && CLI::detail::to_lower(option->get_name()) == key)
            return option;
    }
    return nullptr;
}

} // namespace

ConfigFile ReadConfigFile(const std::string& path)
{
    // A folder opens and reads as nothing, a device never ends: neither is a configuration file.
    std::error_code failure;
    // A status that cannot be read is left to the opening below, whose errno gives the reason.
    const auto status = std::filesystem::status(path, failure);
    if (!failure && std::filesystem::is_directory(status))
        throw ConfigFileError(path + ": is a folder, not a configuration file");
    if (!failure && !std::filesystem::is_regular_file(status))
        throw ConfigFileError(path + ": is not a regular file");
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw ConfigFileError(path + ": cannot read the file: " + std::strerror(errno));
    // Asks for one byte above the limit: a file of exactly 1048576 bytes passes, and a longer one
    // shows itself by its next byte without being read whole.
    std::string content(kMaximumConfigBytes + 1, '\0');
    stream.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case here; bad()
    // stands for a real read error.
    if (stream.bad())
        throw ConfigFileError(path + ": cannot read the file: " + std::strerror(errno));
    content.resize(static_cast<std::size_t>(stream.gcount()));
    if (content.size() > kMaximumConfigBytes)
        throw ConfigFileError(path + ": larger than " + std::to_string(kMaximumConfigBytes / 1024) +
                              " KiB: not a configuration file");

    toml::table root;
    try {
        root = toml::parse(content, path);
    } catch (const toml::parse_error& error) {
        fail(path, static_cast<int>(error.source().begin.line), std::string(error.description()));
    }

    ConfigFile file;
    file.path = path;
    for (const auto& [key, node] : root) {
        const std::string name(key.str());
        // An inline table at the top, such as index = {path = "x"}, counts as a section too.
        if (const auto* table = node.as_table()) {
            file.sections.push_back({name, lineOf(node)});
            for (const auto& [innerKey, innerNode] : *table)
                readEntry(path, name, std::string(innerKey.str()), innerNode, &file);
        } else if (const auto* array = node.as_array();
                   array && !array->empty() && array->is_array_of_tables()) {
            fail(path, lineOf(node), "[[" + name + "]]: arrays of tables are not settings");
        } else {
            readEntry(path, "", name, node, &file);
        }
    }
    // The table keeps its keys sorted; a reader wants the first fault in the file first.
    std::stable_sort(file.entries.begin(), file.entries.end(),
                     [](const ConfigEntry& a, const ConfigEntry& b) { return a.line < b.line; });
    std::stable_sort(file.sections.begin(), file.sections.end(),
                     [](const ConfigSection& a, const ConfigSection& b) { return a.line < b.line; });
    return file;
}

// Runs before CLI11 has parsed anything, so it looks at the raw arguments. The last --config wins;
// one at the very end without a value is passed over here and left to the real parse.
std::string ConfigPathFromArguments(int argc, const char* const argv[])
{
    std::string path;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        // What follows "--" is positional, even if it looks like an option.
        if (argument == "--")
            break;
        if (argument == "--config" && index + 1 < argc)
            path = argv[++index];
        else if (argument.rfind("--config=", 0) == 0)
            path = argument.substr(std::strlen("--config="));
    }
    return path;
}

void ApplyConfigFile(const ConfigFile& file, CLI::App& app, const std::string& section,
                     const std::vector<std::string>& knownSections)
{
    std::string known;
    for (const std::string& name : knownSections)
        known += (known.empty() ? "[" : ", [") + name + "]";
    // Section names are checked before any entry is applied, so a misspelt section stops the
    // program instead of being skipped like another program's.
    for (const ConfigSection& found : file.sections) {
        if (std::find(knownSections.begin(), knownSections.end(), found.name) == knownSections.end())
            fail(file.path, found.line, "unknown section [" + found.name + "] (known: " + known + ")");
    }
    for (const ConfigEntry& entry : file.entries) {
        if (!entry.section.empty() && entry.section != section)
            continue;
        const std::string what = describe(entry.section, entry.key);
        // These two belong to the command line: the file has already been chosen by the time its
        // keys are read.
        CLI::Option* option =
            entry.key == "config" || entry.key == "help" ? nullptr : optionFor(app, entry.key);
        if (!option)
            fail(file.path, entry.line, "unknown key " + what);
        // A number where a name is wanted is a slip ("db = 42"), not a file named 42.
        const std::string type = option->get_type_name(); // "TEXT", or "TEXT:FILE" with a check
        // values.front() exists here, because quoted turns false with a first value that is no
        // string and stays true for an empty array.
        if (!entry.quoted && (type == "TEXT" || type.starts_with("TEXT:")))
            fail(file.path, entry.line,
                 what + ": takes text in quotes, such as " + entry.key + " = \"" + entry.values.front() +
                     "\"");
        if (entry.values.size() > 1 && option->get_items_expected_max() == 1)
            fail(file.path, entry.line,
                 what + ": takes one value, not " + std::to_string(entry.values.size()));
        try {
            // Drops what an earlier entry left. The same key may stand at the top and in the
            // section; entries come in file order, so the later one is stored last.
            option->clear();
            option->add_result(entry.values);
            // Converts and stores the value now, while the line to blame for a bad one is still
            // known.
            option->run_callback();
        } catch (const CLI::Error& error) {
            fail(file.path, entry.line, what + ": " + error.what());
        }
        // The value is stored; the option may still be given on the command line, which wins.
        option->clear();
        option->required(false);
    }
}

std::optional<int> ReadOptions(CLI::App& app, int argc, char* argv[], const std::string& section,
                               int failureStatus)
{
    const std::string program = app.get_name();
    // CLI::Success, thrown for --help, derives from ParseError, so its handler has to stand before
    // that one or asking for help would count as a fault.
    try {
        if (const std::string config = ConfigPathFromArguments(argc, argv); !config.empty())
            ApplyConfigFile(ReadConfigFile(config), app, section, {"service", "index"});
        app.parse(argc, argv);
    } catch (const ConfigFileError& error) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.what());
        return failureStatus;
    } catch (const CLI::Success& done) {
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "%s: %s\nRun with --help for the options.\n", program.c_str(), error.what());
        return failureStatus;
    }
    return std::nullopt;
}

} // namespace hm::service
