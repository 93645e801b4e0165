// Cost of one "<" / ">" press in a large folder: every press lists the folder anew, so the
// listing with its filter and file-manager ordering must stay small next to the plain
// directory scan it is built on (the baseline, measured in the same run).
//
//     bench_folder_listing [--benchmark_filter=...]
#include "FolderListing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>

namespace {

// One folder per size, made once: IMG_<n>.jpg pictures (empty files; the listing never
// opens them) with every tenth file a .txt.
const QString& folderOf(int count)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto& folder = folders[count];
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>();
        for (int n = 1; n <= count; ++n) {
            QFile file(folder->filePath(QStringLiteral("IMG_%1.%2").arg(n).arg(n % 10 == 0 ? "txt" : "jpg")));
            if (!file.open(QIODevice::WriteOnly))
                std::abort();
        }
    }
    static QString path;
    path = folder->path();
    return path;
}

void DirectoryScanOnly(benchmark::State& state)
{
    const QString folder = folderOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QStringList names = QDir(folder).entryList(QDir::Files, QDir::Unsorted);
        benchmark::DoNotOptimize(names);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ListImageFilesSorted(benchmark::State& state)
{
    const QString folder = folderOf(static_cast<int>(state.range(0)));
    QStringList list;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ListImageFiles(folder, list));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StepToNeighbour(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // A file in the middle of the folder: the search for it walks half the list.
    const QString current = folderOf(count) + QStringLiteral("/IMG_%1.jpg").arg(count / 2 + 1);
    for (auto _ : state) {
        const QString next = NeighbourImageFile(current, 1);
        if (next.isEmpty())
            state.SkipWithError("no neighbour");
        benchmark::DoNotOptimize(next);
    }
}

} // namespace

BENCHMARK(DirectoryScanOnly)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ListImageFilesSorted)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(StepToNeighbour)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
