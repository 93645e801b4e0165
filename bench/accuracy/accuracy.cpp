// hollowmere-accuracy [options] CLIPS
// Measures how the search service answers screenshots of real clips. Every clip under CLIPS is
// indexed once (cached), screenshots are taken at random moments in every form of Forms.cpp
// (cached), and the service's matcher and decision rule answer them over several rounds: in
// each round a share of the clips is left out of the library and stands for films the library
// does not hold. A last run uses a library ten times smaller. Prints markdown tables.
#include "AccuracyOptions.h"
#include "Cache.h"
#include "Decision.h"
#include "Error.h"
#include "FrameIndex.h"
#include "Indexer.h"
#include "Rounds.h"
#include "Shots.h"
#include "Tables.h"
#include "VideoDecoder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
#include <span>

using namespace hm::service;

namespace {

std::vector<Clip> findClips(const QString& folder)
{
    std::vector<std::string> problems;
    std::vector<Clip> clips;
    for (const std::string& path : FindVideoFiles({folder.toStdString()}, &problems))
        clips.push_back(
            {path, QFileInfo(QString::fromStdString(path)).completeBaseName().toStdString(), {}, {}, {}});
    return clips;
}

IndexerOptions indexingOf(const AccuracyOptions& options)
{
    IndexerOptions indexing;
    if (options.intervalMs)
        indexing.intervalMs = *options.intervalMs;
    indexing.shownVariants = !options.framesOnly;
    return indexing;
}

// Each clip as the indexer describes it; from the cache when it holds this set.
void indexClips(const QString& libraryPath, std::vector<Clip>& clips, const IndexerOptions& indexing)
{
    if (LoadLibrary(libraryPath, clips))
        return;
    for (Clip& clip : clips) {
        std::optional<FilmContent> content;
        try {
            content = AnalyseVideo(clip.path, indexing, {});
        } catch (const Error& error) {
            // A clip the indexer refuses stays in the set: its screenshots are what users
            // would take of it, and no answer for them is right.
            std::printf("%s is not indexed: %s.\n", clip.title.c_str(), error.what());
            try {
                VideoDecoder decoder;
                decoder.open(clip.path);
                clip.film.durationMs = decoder.durationMs();
                clip.film.width = decoder.displayWidth();
                clip.film.height = decoder.displayHeight();
            } catch (const Error&) {
            }
            continue;
        }
        clip.film = content->film;
        clip.frames = std::move(content->frames);
        clip.pictures = std::move(content->pictures);
        std::sort(clip.pictures.begin(), clip.pictures.end(),
                  [](const FramePicture& a, const FramePicture& b) { return a.positionMs < b.positionMs; });
    }
    SaveLibrary(libraryPath, clips);
}

// The screenshots of the clips; from the cache when it holds them.
std::vector<Shot> shotsOf(const QString& shotsPath, const std::vector<Clip>& clips, unsigned seed,
                          int perClip)
{
    std::vector<Shot> shots;
    if (!LoadShots(shotsPath, shots)) {
        std::mt19937 random(seed);
        shots = TakeShots(clips, perClip, random);
        SaveShots(shotsPath, shots);
    }
    return shots;
}

// The clips described as the indexer describes them, and their screenshots; each from the
// cache when it holds this folder's.
std::vector<Shot> footageOf(std::vector<Clip>& clips, const QDir& cache, const IndexerOptions& indexing,
                            const AccuracyOptions& options)
{
    const QString key = ClipSetKey(clips) + "-" + QString::number(indexing.intervalMs) +
                        (indexing.shownVariants ? "" : "-frames-only");
    indexClips(cache.filePath("library-" + key + "-" + HOLLOWMERE_INDEXER_VERSION + ".bin"), clips, indexing);
    return shotsOf(cache.filePath(QString("shots-%1-%2-%3-%4-%5.bin")
                                      .arg(key, HOLLOWMERE_SHOTS_VERSION)
                                      .arg(options.seed)
                                      .arg(options.perClip)
                                      .arg(HOLLOWMERE_INDEXER_VERSION)),
                   clips, options.seed, options.perClip);
}

// The screenshots as the service reads them, and what tells their right answers.
struct Prepared
{
    std::vector<std::vector<std::optional<QueryDescriptor>>> queries;
    std::vector<std::int64_t> films; // of each clip
    std::vector<std::vector<std::int64_t>> sameTimes;
    std::vector<std::vector<std::optional<QueryDescriptor>>> trimmedQueries;
};

Prepared prepare(const std::vector<Clip>& clips, const std::vector<Shot>& shots,
                 std::vector<std::int64_t> films)
{
    Prepared prepared;
    prepared.queries.resize(shots.size());
    for (std::size_t s = 0; s < shots.size(); ++s)
        for (const auto& values : shots[s].forms)
            prepared.queries[s].push_back(QueryOf(values));

    prepared.films = std::move(films);
    prepared.sameTimes.resize(shots.size());
    for (std::size_t s = 0; s < shots.size(); ++s)
        prepared.sameTimes[s] = SamePictureTimes(clips[shots[s].clip], prepared.queries[s][0]);
    prepared.trimmedQueries.resize(shots.size());
    for (std::size_t s = 0; s < shots.size(); ++s)
        for (const auto& values : shots[s].trimmed)
            prepared.trimmedQueries[s].push_back(QueryOf(values));
    return prepared;
}

// Rounds: the films dealt at random into folds, one fold left out per round.
struct Deal
{
    const std::vector<std::int64_t>& films; // of each clip
    std::vector<std::int64_t> order;

    // Only the films of the first setClips clips are dealt; the others are never in the library.
    Deal(const std::vector<std::int64_t>& clipFilms, std::size_t setClips, unsigned seed)
        : films(clipFilms),
          order(clipFilms.begin(), clipFilms.begin() + static_cast<std::ptrdiff_t>(setClips))
    {
        std::sort(order.begin(), order.end());
        order.erase(std::unique(order.begin(), order.end()), order.end());
        std::mt19937 dealer(seed);
        std::shuffle(order.begin(), order.end(), dealer);
    }

    // The clips whose film's place in the deal is dealt in.
    std::vector<bool> libraryOf(const std::function<bool(std::size_t)>& dealtIn) const
    {
        std::vector<bool> inLibrary(films.size());
        for (std::size_t index = 0; index < films.size(); ++index) {
            const auto dealt = std::find(order.begin(), order.end(), films[index]);
            inLibrary[index] =
                dealt != order.end() && dealtIn(static_cast<std::size_t>(dealt - order.begin()));
        }
        return inLibrary;
    }
};

// Every answer of the run.
struct Answers
{
    std::shared_ptr<const FrameIndex> crowd;
    std::vector<Outcome> crowded; // the first round's library among the crowd's films
    RoundOutcomes rounds;         // of all rounds
    RoundOutcomes strangers;      // other footage, against a library of every film of the set
    std::vector<bool> smallLibrary;
    std::vector<Outcome> small;
};

RoundOutcomes answerRounds(const Round& data, const Deal& deal, int rounds)
{
    RoundOutcomes all;
    for (int round = 0; round < rounds; ++round) {
        auto answered = AnswerRound(data, deal.libraryOf([&](std::size_t position) {
            return position % static_cast<std::size_t>(rounds) != static_cast<std::size_t>(round);
        }));
        all.whole.insert(all.whole.end(), answered.whole.begin(), answered.whole.end());
        all.trimmed.insert(all.trimmed.end(), answered.trimmed.begin(), answered.trimmed.end());
    }
    return all;
}

void report(const std::vector<Clip>& clips, const std::vector<Shot>& shots, std::size_t setClips,
            const Answers& answers, const AccuracyOptions& options)
{
    const int threshold = DecisionOptions().answerSimilarity;
    PrintSetSummary(std::span(clips).first(setClips),
                    static_cast<std::size_t>(std::count_if(
                        shots.begin(), shots.end(), [&](const Shot& shot) { return shot.clip < setClips; })),
                    options.rounds, threshold);
    std::printf("## Over all rounds\n\n");
    PrintFormTable(answers.rounds.whole, threshold);

    PrintPathTable(answers.rounds.whole, answers.rounds.trimmed, threshold);

    PrintThresholdTable(answers.rounds.whole, threshold, options.sweep);
    std::printf(
        "\n## A library ten times smaller (%zu of %zu clips)\n\n",
        static_cast<std::size_t>(std::count(answers.smallLibrary.begin(), answers.smallLibrary.end(), true)),
        setClips);
    PrintFormTable(answers.small, threshold);

    if (answers.crowd)
        PrintCrowdedTable(*answers.crowd, answers.crowded, threshold);

    if (setClips < clips.size()) {
        std::printf("## Other footage, never in the library (%zu clips), against all the set's films\n\n",
                    clips.size() - setClips);
        PrintFormTable(answers.strangers.whole, threshold);
        PrintReadingTable(answers.strangers.whole, threshold);
        PrintStrangerTable(answers.strangers.whole, clips, shots, threshold);
    }

    PrintReadingTable(answers.rounds.whole, threshold);
    PrintClipTable(answers.rounds.whole, clips, shots, threshold);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QElapsedTimer clock;
    clock.start();
    const AccuracyOptions options = ParseAccuracyOptions(application);
    const QDir cache(options.cache);
    QDir().mkpath(cache.path());

    std::vector<Clip> clips = findClips(options.clips);
    if (clips.size() < 10) {
        std::fprintf(stderr, "Found %zu clips; the development set has more than ten.\n", clips.size());
        return 1;
    }
    const IndexerOptions indexing = indexingOf(options);
    std::vector<Shot> shots = footageOf(clips, cache, indexing, options);
    std::vector<std::int64_t> films = FilmsOfClips(clips);
    const std::size_t setClips = clips.size();
    if (options.strangers) {
        std::vector<Clip> strangers = findClips(*options.strangers);
        std::vector<Shot> strangerShots = footageOf(strangers, cache, indexing, options);
        // Copies among the strangers are one film; none is a film of the set.
        for (std::int64_t film : FilmsOfClips(strangers))
            films.push_back(film + static_cast<std::int64_t>(setClips));
        for (Shot& shot : strangerShots) {
            shot.clip += setClips;
            shots.push_back(std::move(shot));
        }
        std::move(strangers.begin(), strangers.end(), std::back_inserter(clips));
    }
    const double preparedSeconds = clock.elapsed() / 1000.0;

    const Prepared prepared = prepare(clips, shots, std::move(films));
    const Round data{clips,
                     shots,
                     prepared.films,
                     prepared.queries,
                     prepared.sameTimes,
                     prepared.trimmedQueries,
                     options.readings.has_value() || options.smallReadings.has_value(),
                     options.trimmedOnly,
                     options.strangersOnly,
                     options.searchedAs,
                     setClips};
    const Deal deal(prepared.films, setClips, options.seed);
    Answers answers;
    if (options.crowd) {
        answers.crowd = FrameIndex::open(options.crowd->toStdString());
        answers.crowded = AnswerRound(data, deal.libraryOf([&](std::size_t position) {
                              return position % static_cast<std::size_t>(options.rounds) != 0;
                          }),
                                      Answered::Set, answers.crowd)
                              .whole;
    }
    if (answers.crowd && options.crowdOnly) {
        PrintCrowdedTable(*answers.crowd, answers.crowded, DecisionOptions().answerSimilarity);
        std::printf("Answering: %.0f s.\n", clock.elapsed() / 1000.0 - preparedSeconds);
        if (options.readings)
            WriteReadings(*options.readings, answers.crowded, shots);
        return 0;
    }
    answers.rounds = answerRounds(data, deal, options.rounds);
    // A library ten times smaller: every tenth film of the deal.
    answers.smallLibrary = deal.libraryOf([](std::size_t position) { return position % 10 == 0; });
    answers.small = AnswerRound(data, answers.smallLibrary).whole;
    if (options.strangers)
        answers.strangers =
            AnswerRound(data, deal.libraryOf([](std::size_t) { return true; }), Answered::Strangers);
    const double answerSeconds = clock.elapsed() / 1000.0 - preparedSeconds;

    report(clips, shots, setClips, answers, options);
    std::vector<Outcome> written = options.trimmedOnly ? answers.rounds.trimmed : answers.rounds.whole;
    const std::vector<Outcome>& strangers =
        options.trimmedOnly ? answers.strangers.trimmed : answers.strangers.whole;
    written.insert(written.end(), strangers.begin(), strangers.end());
    if (options.features)
        WriteFeatures(*options.features, written, shots);
    if (options.readings)
        WriteReadings(*options.readings, written, shots);
    if (options.smallReadings)
        WriteReadings(*options.smallReadings, answers.small, shots);
    std::printf("\nTimes: indexing and screenshots %.0f s (cached between runs), answering %.0f s.\n",
                preparedSeconds, answerSeconds);
    return 0;
}
