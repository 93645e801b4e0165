// hollowmere-indexer-tolerance PATH...
// How far the descriptors of a reduced decode (no in-loop deblocking filter) lie from those of
// a full decode, over every frame of each clip both decode (--skip-nonref: without the frames no other is
// decoded from; --described-width: each frame described reduced as the indexer does). Prints a
// markdown table.
#include "ColorDescriptor.h"
#include "Error.h"
#include "VideoDecoder.h"
#include "VideoFiles.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

using namespace hm::service;

namespace {

// Every frame's descriptor values (the width class left out), by position.
std::map<std::int64_t, std::vector<int>> describeAll(const std::string& path, bool reduced,
                                                     bool skipNonReference, int describedWidth)
{
    // Keyed by position in milliseconds, so the two decodes can be matched even where one of them
    // lacks frames. A second frame at the same position replaces the first.
    std::map<std::int64_t, std::vector<int>> result;
    VideoDecoder decoder;
    decoder.setSkipLoopFilter(reduced);
    decoder.setSkipNonReference(reduced && skipNonReference);
    try {
        decoder.open(path);
        decoder.decode([&](const DecodedFrame& frame) {
            const hm::ColorDescriptorResult described = hm::ComputeColorDescriptor(
                reduced && describedWidth > 0 ? frame.reducedPicture(describedWidth) : frame.picture());
            // A frame whose descriptor fails gets no entry, and main then passes over that
            // position in the comparison.
            if (described.ok())
                result[frame.positionMs()] = {described.values.begin() + 1, described.values.end()};
            return true;
        });
    } catch (const Error& error) {
        // The map is declared outside the try block, so a clip that fails halfway still returns
        // the frames described up to then. Only those take part in the comparison.
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.what());
    }
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    std::vector<std::string> paths;
    CLI::App parser("Descriptors of a decode without the deblocking filter against a full decode.",
                    "hollowmere-indexer-tolerance");
    bool skipNonReference = false;
    parser.add_flag("--skip-nonref", skipNonReference,
                    "The reduced decode also leaves out every frame no other is decoded from");
    int describedWidth = 0;
    parser.add_option("--described-width", describedWidth,
                      "The reduced decode's frames are described reduced to at most this width, as the "
                      "indexer does (IndexerOptions::describedWidth; 0: at full size)");
    parser.add_option("PATH", paths, "Clips or folders")->required();
    CLI11_PARSE(parser, argc, argv);
    std::vector<std::string> problems;
    const auto videos = FindVideos({paths.begin(), paths.end()}, &problems);
    std::printf("Mean absolute difference per value (0-255) between the two decodes' descriptors of the "
                "same frame.\n\n");
    std::printf("| clip | frames | mean | frame p99 | worst frame | largest value difference |\n");
    std::printf("|---|---|---|---|---|---|\n");
    double allSum = 0;
    std::int64_t allValues = 0;
    double allWorst = 0;
    int allLargest = 0;
    std::vector<double> allFrames;
    for (const VideoFile& video : videos) {
        // The full decode ignores both options, so it is the same yardstick whatever the reduced
        // one is told to leave out.
        const auto full = describeAll(video.path.string(), false, false, 0);
        const auto reduced = describeAll(video.path.string(), true, skipNonReference, describedWidth);
        std::vector<double> frameMeans;
        double sum = 0;
        std::int64_t values = 0;
        int largest = 0;
        for (const auto& [position, expected] : full) {
            // Only positions present in both maps count. Frames dropped by --skip-nonref are
            // passed over here and don't count as differences.
            const auto found = reduced.find(position);
            if (found == reduced.end() || found->second.size() != expected.size())
                continue;
            int frameSum = 0;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const int difference = std::abs(expected[i] - found->second[i]);
                frameSum += difference;
                largest = std::max(largest, difference);
            }
            sum += frameSum;
            values += static_cast<std::int64_t>(expected.size());
            // The mean of one frame: a frameSum of 96 over 48 values gives 2.0. These means feed
            // the p99 and worst frame columns, while sum and values give the clip's mean.
            frameMeans.push_back(static_cast<double>(frameSum) / static_cast<double>(expected.size()));
        }
        // A clip with no frame in common gets no row and leaves the totals alone. Past this point
        // the divisions by values and the calls of back() have something to work on.
        if (frameMeans.empty())
            continue;
        allFrames.insert(allFrames.end(), frameMeans.begin(), frameMeans.end());
        // Both the percentile and back() as the worst frame rely on ascending order.
        std::sort(frameMeans.begin(), frameMeans.end());
        // The index stays below the size for any count from 1 up: 200 frames give 198, the second
        // worst, and a single frame gives 0.
        const double p99 = frameMeans[frameMeans.size() * 99 / 100];
        // Sums and counts are carried over instead of clip means, so in the last row a long clip
        // weighs more than a short one.
        allSum += sum;
        allValues += values;
        allWorst = std::max(allWorst, frameMeans.back());
        allLargest = std::max(allLargest, largest);
        std::printf("| %s | %zu | %.3f | %.3f | %.3f | %d |\n", video.foundAs.filename().c_str(),
                    frameMeans.size(), sum / static_cast<double>(values), p99, frameMeans.back(), largest);
    }
    // No frame could be compared in any clip: the table ends without its "all" row and the exit
    // code is 1.
    if (allFrames.empty())
        return 1;
    std::sort(allFrames.begin(), allFrames.end());
    std::printf("| all | %zu | %.3f | %.3f | %.3f | %d |\n", allFrames.size(),
                allSum / static_cast<double>(allValues), allFrames[allFrames.size() * 99 / 100], allWorst,
                allLargest);
    return 0;
}
