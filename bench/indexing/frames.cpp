// hollowmere-indexer-frames [--change LIST] PATH...
// Indexes each clip once per minimum change and prints, as a markdown table, how many
// frames it stores: the first column stores every sampled frame.
#include "Error.h"
#include "Indexer.h"

#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <cstdio>
#include <optional>

using namespace hm::service;

int main(int argc, char* argv[])
{
    std::string list = "0,1,2,3,4";
    std::vector<std::string> paths;
    // The default comes from IndexerOptions itself, so a run without --gap follows the indexer's
    // own setting if that changes.
    int gap = IndexerOptions().maximumGapMs;
    CLI::App parser("Frames the indexer stores per clip, by minimum change.", "hollowmere-indexer-frames");
    parser.add_option("--change", list,
                      "Minimum changes to compare, comma-separated (0: every sampled frame)");
    parser.add_option("--gap", gap, "Longest stretch without a stored frame (ms)");
    parser.add_option("PATH", paths, "Clips or folders")->required();
    // Returns from main() on --help or a wrong command line, before Qt is started.
    CLI11_PARSE(parser, argc, argv);
    std::vector<double> changes;
    for (const std::string& item : CLI::detail::split(list, ','))
        changes.push_back(std::stod(item));
    // Has to precede the QGuiApplication, which picks its platform when constructed. A value
    // already set by the user is kept; otherwise no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program's name, so it does not interpret options meant for the parser
    // above. It keeps a reference to this count, which must therefore outlive the application.
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);

    std::vector<std::string> problems;
    const auto videos = FindVideos({paths.begin(), paths.end()}, &problems);
    std::printf("| clip | duration (s) |");
    for (double change : changes)
        std::printf(" change %.1f |", change);
    std::printf("\n|---|---|");
    for (std::size_t i = 0; i < changes.size(); ++i)
        std::printf("---|");
    std::printf("\n");
    std::vector<std::int64_t> totals(changes.size(), 0);
    for (const VideoFile& video : videos) {
        // The row's cells are collected here and printed only when every change has been tried, so
        // a clip that fails leaves no half-written row.
        std::string line;
        std::int64_t duration = 0;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            IndexerOptions options;
            options.minimumChange = changes[i];
            options.maximumGapMs = gap;
            // Filled inside the try block and read after it; the catch returns, so it holds a
            // value from there on.
            std::optional<FilmContent> content;
            try {
                content = AnalyseVideo(video.path.string(), options, {});
            } catch (const Error& error) {
                std::fprintf(stderr, "%s: %s\n", video.path.c_str(), error.what());
                // One clip that fails ends the whole run, without the totals row.
                return 1;
            }
            duration = content->film.durationMs;
            totals[i] += static_cast<std::int64_t>(content->frames.size());
            line += " " + std::to_string(content->frames.size()) + " |";
        }
        std::printf("| %s | %.1f |%s\n", video.foundAs.filename().c_str(), duration / 1000.0, line.c_str());
    }
    std::printf("| all | |");
    // Shares are relative to the first change in the list, so they are shares of the sampled
    // frames only if the list starts with 0. Totals of 400 and 100 print as "400 (100%)" and "100
    // (25%)". With nothing stored in the first column the share is 0.
    for (std::size_t i = 0; i < changes.size(); ++i)
        std::printf(" %lld (%.0f%%) |", static_cast<long long>(totals[i]),
                    totals[0] > 0 ? 100.0 * static_cast<double>(totals[i]) / static_cast<double>(totals[0])
                                  : 0.0);
    std::printf("\n");
    return 0;
}
