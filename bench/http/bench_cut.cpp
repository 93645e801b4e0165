// A preview's cut alone, without the network or the cache: the wall and CPU time of
// CutPreview over a film's scenes, with each way of cutting that docs/media.md compares.
//   build/dev/bench/http/bench_cut FILM [--moments 8] [--preset superfast] [--tune T]
//       [--threads 1] [--skip-loop-filter 0|1|2] [--scaler fast_bilinear|bilinear|point|area] [--keep FOLDER]
// The moments are spread over the film as bench/http/preview.py spreads them; each preview
// is the 5 s around its moment (the widest a preview gets), as for a long shot.
#include "MediaCut.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

// CPU time of the whole process, summed over its threads, so a cut that works on several threads
// can show more CPU time than wall time.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Length of the film in seconds, or 0 if it cannot be opened or its duration is unknown; main()
// stops on 0. A failed avformat_open_input() frees the context itself, so that path has nothing to
// close.
double filmSeconds(const std::string& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return 0;
    // Fills in a duration that the container's header does not give, where it can be worked out
    // from the streams. The test on the next line covers the case where it stays unknown.
    avformat_find_stream_info(format, nullptr);
    const double seconds = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;
    avformat_close_input(&format);
    return seconds;
}

// Takes a copy, so sorting leaves the caller's order alone. For an even count it gives the upper
// of the two middle values: with 8 values, the fifth smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_cut FILM [--moments N] [--preset P] [--tune T] [--threads N] "
                             "[--skip-loop-filter N] [--scaler NAME] [--keep FOLDER]\n");
        return 2;
    }
    const std::string film = argv[1];
    hm::service::CutOptions options;
    int moments = 8;
    std::string keep;
    for (int index = 2; index < argc; ++index) {
        const std::string option = argv[index];
        // Each option takes the argument after it, and the ++index in its branch steps over that
        // value. An option at the very end gets an empty string, which std::atoi reads as 0.
        const char* value = index + 1 < argc ? argv[index + 1] : "";
        // At least one moment, because the std::max_element results at the end are dereferenced
        // and need non-empty lists.
        if (option == "--moments")
            moments = std::max(1, std::atoi(value)), ++index;
        else if (option == "--preset")
            options.previewPreset = value, ++index;
        else if (option == "--tune")
            options.previewTune = value, ++index;
        else if (option == "--threads")
            options.decoderThreads = std::max(1, std::atoi(value)), ++index;
        else if (option == "--skip-loop-filter")
            options.skipLoopFilter = std::atoi(value), ++index;
        else if (option == "--scaler") {
            const std::string name = value;
            // A name other than these three, a misspelt one included, selects fast_bilinear.
            options.previewScaler = name == "bilinear" ? SWS_BILINEAR
                                    : name == "point"  ? SWS_POINT
                                    : name == "area"   ? SWS_AREA
                                                       : SWS_FAST_BILINEAR;
            ++index;
        } else if (option == "--keep")
            keep = value, ++index;
        else {
            std::fprintf(stderr, "bench_cut: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    const double seconds = filmSeconds(film);
    if (seconds <= 0) {
        std::fprintf(stderr, "bench_cut: %s has no duration\n", film.c_str());
        return 1;
    }
    const std::string folder = keep.empty() ? std::filesystem::temp_directory_path().string() : keep;
    std::vector<double> walls, cpus, sizes;
    for (int index = 0; index < moments; ++index) {
        // The middle of each of the equal parts, in milliseconds, so no moment falls on the very
        // start or end. With 8 moments in a 7200 s film the first is at 450000 and its window is
        // 448000 to 453000. A moment less than 2 s in has its start held at 0, which shortens the
        // window: 1000 gives 0 to 4000.
        const auto at = static_cast<std::int64_t>((index + 0.5) * seconds / moments * 1000);
        const hm::service::PreviewWindow window{std::max<std::int64_t>(0, at - 2000), at + 3000};
        const std::string output = folder + "/bench-cut-" + std::to_string(index) + ".mp4";
        const double cpuBefore = processCpuSeconds();
        const auto began = std::chrono::steady_clock::now();
        hm::service::CutPreview(film, window, output, options);
        // Both clocks are read before the file's size is taken and the file removed, so neither
        // adds to the figures.
        walls.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
        cpus.push_back((processCpuSeconds() - cpuBefore) * 1000);
        // Throws if the cut left no file, which ends the run. The size must be read before the
        // removal below.
        sizes.push_back(static_cast<double>(std::filesystem::file_size(output)) / 1024);
        if (keep.empty())
            std::filesystem::remove(output);
    }
    std::printf("%d cuts: wall p50 %.0f ms max %.0f ms | CPU p50 %.0f ms max %.0f ms | size p50 %.0f KiB\n",
                moments, median(walls), *std::max_element(walls.begin(), walls.end()), median(cpus),
                *std::max_element(cpus.begin(), cpus.end()), median(sizes));
    return 0;
}
