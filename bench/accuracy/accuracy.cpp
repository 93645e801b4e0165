// hollowmere-accuracy [options] CLIPS
// Measures how the search service answers screenshots of real clips. Every clip under CLIPS is
// indexed once (cached), screenshots are taken at random moments in every form of Forms.cpp
// (cached), and the service's matcher and decision rule answer them over several rounds: in
// each round a share of the clips is left out of the library and stands for films the library
// does not hold. A last run uses a library ten times smaller. Prints markdown tables.
#include "ColorDescriptor.h"
#include "Decision.h"
#include "Error.h"
#include "Forms.h"
#include "FrameIndex.h"
#include "FullScan.h"
#include "Indexer.h"
#include "Library.h"
#include "Shots.h"
#include "VideoDecoder.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <random>

using namespace hm::service;

namespace {

// Bump when the layout of a cache file changes.
constexpr int kCacheLayout = 2;

QString digestOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
}

// The clips by name, size and time: a changed set or a changed file indexes again.
QString clipSetKey(const std::vector<Clip>& clips)
{
    QByteArray text;
    for (const Clip& clip : clips) {
        const QFileInfo info(QString::fromStdString(clip.path));
        text += info.fileName().toUtf8() + ' ' + QByteArray::number(info.size()) + ' ' +
                QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + '\n';
    }
    return digestOf(text);
}

bool loadLibrary(const QString& path, std::vector<Clip>& clips)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&file);
    qint32 layout = 0;
    quint32 count = 0;
    in >> layout >> count;
    if (layout != kCacheLayout || count != clips.size())
        return false;
    for (Clip& clip : clips) {
        qint64 duration = 0;
        qint32 width = 0;
        qint32 height = 0;
        quint32 frames = 0;
        in >> duration >> width >> height >> frames;
        if (in.status() != QDataStream::Ok || frames > 10'000'000)
            return false;
        clip.film.durationMs = duration;
        clip.film.width = width;
        clip.film.height = height;
        clip.frames.resize(frames);
        for (FrameDescriptor& frame : clip.frames) {
            qint64 position = 0;
            quint16 mask = 0;
            in >> position >> mask;
            frame.positionMs = position;
            frame.columnMask = mask;
            in.readRawData(reinterpret_cast<char*>(frame.values), kDescriptorBytes);
        }
    }
    return in.status() == QDataStream::Ok;
}

void saveLibrary(const QString& path, const std::vector<Clip>& clips)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    QDataStream out(&file);
    out << qint32(kCacheLayout) << quint32(clips.size());
    for (const Clip& clip : clips) {
        out << qint64(clip.film.durationMs) << qint32(clip.film.width) << qint32(clip.film.height)
            << quint32(clip.frames.size());
        for (const FrameDescriptor& frame : clip.frames) {
            out << qint64(frame.positionMs) << quint16(frame.columnMask);
            out.writeRawData(reinterpret_cast<const char*>(frame.values), kDescriptorBytes);
        }
    }
    file.commit();
}

bool loadShots(const QString& path, std::vector<Shot>& shots)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&file);
    qint32 layout = 0;
    quint32 count = 0;
    in >> layout >> count;
    if (layout != kCacheLayout || count > 10'000'000)
        return false;
    shots.resize(count);
    for (Shot& shot : shots) {
        quint32 clip = 0;
        qint64 position = 0;
        quint32 forms = 0;
        in >> clip >> position >> forms;
        if (forms != ScreenshotForms().size())
            return false;
        shot.clip = clip;
        shot.positionMs = position;
        shot.forms.resize(forms);
        shot.trimmed.resize(forms);
        for (auto* described : {&shot.forms, &shot.trimmed}) {
            for (auto& values : *described) {
                quint32 size = 0;
                in >> size;
                if (size > 1000)
                    return false;
                values.resize(size);
                for (int& value : values) {
                    qint16 v = 0;
                    in >> v;
                    value = v;
                }
            }
        }
    }
    return in.status() == QDataStream::Ok;
}

void saveShots(const QString& path, const std::vector<Shot>& shots)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    QDataStream out(&file);
    out << qint32(kCacheLayout) << quint32(shots.size());
    for (const Shot& shot : shots) {
        out << quint32(shot.clip) << qint64(shot.positionMs) << quint32(shot.forms.size());
        for (const auto* described : {&shot.forms, &shot.trimmed}) {
            for (const auto& values : *described) {
                out << quint32(values.size());
                for (int value : values)
                    out << qint16(value);
            }
        }
    }
    file.commit();
}

std::optional<QueryDescriptor> queryOf(const std::vector<int>& values)
{
    if (values.empty())
        return std::nullopt;
    return ParseQueryDescriptor(hm::FormatDescriptorValues(values));
}

// Mean absolute difference over the values inside both pictures, with no brightness matching.
double plainDistance(const std::uint8_t* a, std::uint16_t maskA, const FrameDescriptor& b)
{
    const std::uint16_t common = maskA & b.columnMask;
    int count = 0;
    int total = 0;
    for (int cell = 0; cell < kDescriptorBytes; ++cell) {
        const int column = cell < 12 ? -1 : (cell - 12) % kGridColumns;
        if (column >= 0 && !(common & (1u << column)))
            continue;
        total += std::abs(a[cell] - b.values[cell]);
        ++count;
    }
    return count ? static_cast<double>(total) / count : 255;
}

// A clip whose pictures are all in another one, as the matcher sees them (a re-encoding, a
// cut, a brightness change of it), is the same film: it is indexed under the other's title and
// left out with it. Returns each clip's film id, and prints the copies found.
std::vector<std::int64_t> filmsOfClips(const std::vector<Clip>& clips)
{
    constexpr double kSamePicture = 1.0;
    std::vector<std::size_t> parent(clips.size());
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&](std::size_t index) {
        while (parent[index] != index)
            index = parent[index] = parent[parent[index]];
        return index;
    };
    for (std::size_t b = 0; b < clips.size(); ++b) {
        FullScan matcher;
        for (const FrameDescriptor& frame : clips[b].frames)
            matcher.add(1, frame);
        for (std::size_t a = 0; a < clips.size(); ++a) {
            if (a == b || clips[a].frames.empty() || clips[b].frames.empty())
                continue;
            std::size_t found = 0;
            for (const FrameDescriptor& frame : clips[a].frames) {
                QueryDescriptor query;
                std::copy(frame.values, frame.values + kDescriptorBytes, query.values);
                query.columnMask = frame.columnMask;
                found += matcher.nearest(query)->distance <= kSamePicture;
            }
            if (found * 10 >= clips[a].frames.size() * 9) {
                std::printf("%s shows the pictures of %s: one film.\n", clips[a].title.c_str(),
                            clips[b].title.c_str());
                parent[root(a)] = root(b);
            }
        }
    }
    std::vector<std::int64_t> films(clips.size());
    for (std::size_t index = 0; index < clips.size(); ++index)
        films[index] = static_cast<std::int64_t>(root(index) + 1);
    return films;
}

// One screenshot in one form, answered in one round.
struct Outcome
{
    int form = 0;
    bool inLibrary = false; // the clip's film is in this round's library
    bool rightFilm = false; // the best film is the clip's own
    int similarity = -1;    // -1: no film at all (a blank picture, an empty library)
    double errorSeconds = 0;
    std::size_t shot = 0;
    Evidence evidence;
    int reading = 0;
    std::array<double, 4> filmDistances{}; // of the candidate films, for --features
    // The film answered (numbered as the clips' films), and whether it holds a stored frame
    // that shows the same picture as the screenshot (within distance 1 of the bare frame's
    // descriptor, as copies are told): a wrong film that truly shows the picture.
    std::int64_t answeredFilm = 0;
    bool samePicture = false;
    // Every reading searched, in order, for --readings: what a change of the weighing does.
    struct Tried
    {
        Evidence evidence;
        bool rightFilm = false;
        std::int64_t film = 0;
        bool samePicture = false;
        int reading = 0; // its place in ReadingsOf()
    };
    std::vector<Tried> tried;
};

// The stored frames of a clip that show the same picture as a screenshot: a player cannot
// tell those moments apart, so answering any of them is no error in position.
std::vector<std::int64_t> samePictureTimes(const Clip& clip, const std::optional<QueryDescriptor>& lossless)
{
    std::vector<std::int64_t> times;
    if (!lossless)
        return times;
    for (const FrameDescriptor& frame : clip.frames)
        if (plainDistance(lossless->values, lossless->columnMask, frame) <= 1.0)
            times.push_back(frame.positionMs);
    return times;
}

// In a crowded library the clips' films are numbered past the synthetic films'.
constexpr std::int64_t kCrowdedFilmOffset = 1'000'000;

// How each reading is searched: the library's defaults unless the options below change them.
LibraryOptions searchedAs;

struct Round
{
    const std::vector<Clip>& clips;
    const std::vector<Shot>& shots;
    const std::vector<std::int64_t>& films; // of each clip
    const std::vector<std::vector<std::optional<QueryDescriptor>>>& queries;
    const std::vector<std::vector<std::int64_t>>& sameTimes; // of each shot
    // As paste and capture describe them: none where trimming changes nothing.
    const std::vector<std::vector<std::optional<QueryDescriptor>>>& trimmedQueries;
    bool keepReadings = false;
    // Only the screenshots that trimming changes, as paste and capture send them.
    bool trimmedOnly = false;
    // Only the screenshots of films left out of the library (for --readings).
    bool strangersOnly = false;

    // Whether a film (numbered as the clips' films) holds a stored frame within distance 1 of
    // the shot's bare frame: it shows the same picture.
    bool showsSamePicture(std::int64_t film, std::size_t shot) const
    {
        const auto& lossless = queries[shot][0];
        if (!lossless)
            return false;
        for (std::size_t clip = 0; clip < clips.size(); ++clip) {
            if (films[clip] != film)
                continue;
            for (const FrameDescriptor& frame : clips[clip].frames)
                if (plainDistance(lossless->values, lossless->columnMask, frame) <= 1.0)
                    return true;
        }
        return false;
    }
};

// A round's answers to the screenshots as they are (as Open sends them) and as paste and
// capture send them.
struct RoundOutcomes
{
    std::vector<Outcome> whole;
    std::vector<Outcome> trimmed;
};

struct Searcher
{
    const Round& round;
    const FrameSearch& search;
    LibraryOptions options; // as the library searches; every verdict kept (answerSimilarity 0)
    std::int64_t filmOffset = 0;

    void answer(const QueryDescriptor& query, Outcome& outcome) const
    {
        const Shot& shot = round.shots[outcome.shot];
        // By their place in ReadingsOf(); a reading not made has none.
        std::map<int, std::vector<FilmCandidates>> readings;
        const Verdict verdict =
            RecogniseIn(search, query, options,
                        [&](int reading, const QueryDescriptor&, std::vector<FilmCandidates>& found) {
                            readings[reading] = found;
                        });
        const std::int64_t film = round.films[shot.clip] + filmOffset;
        const auto samePicture = [&](std::int64_t answered) {
            return answered != film && answered > filmOffset && answered - filmOffset <= kCrowdedFilmOffset &&
                   round.showsSamePicture(answered - filmOffset, outcome.shot);
        };
        if (round.keepReadings) {
            const std::vector<QueryReading> read = ReadingsOf(query);
            for (const auto& [r, found] : readings) {
                const std::int64_t top = found.empty() ? 0 : found.front().filmId;
                outcome.tried.push_back({EvidenceOf(read[static_cast<std::size_t>(r)].query, found,
                                                    read[static_cast<std::size_t>(r)].reading),
                                         top != 0 && top == film, top - filmOffset,
                                         top != 0 && samePicture(top), r});
            }
        }
        const auto& candidates = readings[verdict.reading];
        if (!verdict.found)
            return;
        outcome.similarity = verdict.similarity;
        outcome.rightFilm = verdict.filmId == film;
        outcome.answeredFilm = verdict.filmId - filmOffset;
        outcome.samePicture = samePicture(verdict.filmId);
        std::int64_t error = std::abs(verdict.positionMs - shot.positionMs);
        for (std::int64_t time : round.sameTimes[outcome.shot])
            error = std::min(error, std::abs(verdict.positionMs - time));
        outcome.errorSeconds = error / 1000.0;
        outcome.evidence = verdict.evidence;
        outcome.reading = verdict.reading;
        for (std::size_t f = 0; f < std::min(candidates.size(), outcome.filmDistances.size()); ++f)
            outcome.filmDistances[f] = candidates[f].distance;
    }
};

// With --trimmed-only: a screenshot that trimming leaves as it is, not answered again.
constexpr int kUnchanged = -2;

// crowd: an index of other films (bench_frame_index make) the clips are added to, as the
// service adds films indexed after its index was made.
RoundOutcomes answerRound(const Round& round, const std::vector<bool>& inLibrary,
                          const std::shared_ptr<const FrameIndex>& crowd = nullptr)
{
    // Searched as the service searches: a frame index over the library, its candidates
    // grouped by film for the decision rule.
    const std::int64_t offset = crowd ? kCrowdedFilmOffset : 0;
    std::vector<IndexedFilm> indexed;
    std::size_t frameCount = 0;
    for (std::size_t clip = 0; clip < round.clips.size(); ++clip) {
        if (!inLibrary[clip])
            continue;
        if (std::none_of(indexed.begin(), indexed.end(),
                         [&](const IndexedFilm& film) { return film.id == round.films[clip] + offset; }))
            indexed.push_back({round.films[clip] + offset, 1});
        frameCount += round.clips[clip].frames.size();
    }
    const FrameSource clipFrames = [&](const FrameVisitor& visit) {
        for (std::size_t clip = 0; clip < round.clips.size(); ++clip)
            if (inLibrary[clip])
                for (const FrameDescriptor& frame : round.clips[clip].frames)
                    visit(round.films[clip] + offset, frame);
    };
    const FrameSearch search =
        crowd ? FrameSearch(crowd, {}, FrameIndex::buildLike(*crowd, indexed, frameCount, clipFrames))
              : FrameSearch(FrameIndex::build(indexed, frameCount, clipFrames), {}, nullptr);
    LibraryOptions options = PreparedLibraryOptions(searchedAs);
    options.decision.answerSimilarity = 0;
    const Searcher searcher{round, search, options, offset};
    RoundOutcomes outcomes;
    outcomes.whole.reserve(round.shots.size() * ScreenshotForms().size());
    outcomes.trimmed.reserve(round.shots.size() * ScreenshotForms().size());
    for (std::size_t s = 0; s < round.shots.size(); ++s) {
        const Shot& shot = round.shots[s];
        for (std::size_t form = 0; form < shot.forms.size(); ++form) {
            Outcome outcome;
            outcome.form = static_cast<int>(form);
            outcome.inLibrary = inLibrary[shot.clip];
            outcome.shot = s;
            Outcome whole = outcome;
            if (round.strangersOnly && outcome.inLibrary) {
                outcomes.whole.push_back(whole);
                outcomes.trimmed.push_back(outcome);
                continue;
            }
            if (const auto& query = round.queries[s][form]; query && !round.trimmedOnly)
                searcher.answer(*query, whole);
            if (const auto& trimmed = round.trimmedQueries[s][form])
                searcher.answer(*trimmed, outcome);
            else if (round.trimmedOnly)
                outcome.similarity = kUnchanged;
            else
                outcome = whole;
            outcome.tried.clear();
            outcomes.whole.push_back(std::move(whole));
            outcomes.trimmed.push_back(std::move(outcome));
        }
    }
    return outcomes;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(
        std::min<double>(values.size() - 1, share * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

struct Tally
{
    std::size_t known = 0;      // screenshots of films in the library
    std::size_t right = 0;      // ...answered with their film
    std::size_t wrongKnown = 0; // ...answered with another film
    std::size_t blank = 0;      // ...of one level all over: nothing to tell a film by
    std::size_t strangers = 0;  // screenshots of films not in the library
    std::size_t wrongStrangers = 0;
    std::size_t sameStrangers = 0; // ...naming a film that holds the same picture
    std::size_t sameKnown = 0;     // wrong films in the library that hold the same picture
    std::vector<double> errors;    // position error of right answers

    void add(const Outcome& outcome, int threshold)
    {
        const bool answered = outcome.similarity >= threshold && outcome.similarity >= 0;
        if (outcome.inLibrary) {
            ++known;
            blank += outcome.similarity < 0;
            if (answered && outcome.rightFilm) {
                ++right;
                errors.push_back(outcome.errorSeconds);
            }
            wrongKnown += answered && !outcome.rightFilm;
            sameKnown += answered && !outcome.rightFilm && outcome.samePicture;
        } else {
            ++strangers;
            wrongStrangers += answered;
            sameStrangers += answered && outcome.samePicture;
        }
    }
    double share(std::size_t part, std::size_t whole) const { return whole ? 100.0 * part / whole : 0; }
};

void printFormTable(const std::vector<Outcome>& outcomes, int threshold)
{
    const auto& forms = ScreenshotForms();
    std::vector<Tally> tallies(forms.size());
    Tally all;
    for (const Outcome& outcome : outcomes) {
        tallies[static_cast<std::size_t>(outcome.form)].add(outcome, threshold);
        all.add(outcome, threshold);
    }
    std::printf("| form | right film | goal | right film, pictures not blank | wrong film (in library) | not "
                "found (in "
                "library) | wrong film (not in library) | p90 position error (s) "
                "|\n|---|---|---|---|---|---|---|---|\n");
    for (std::size_t form = 0; form < forms.size(); ++form) {
        const Tally& t = tallies[form];
        std::printf("| %s | %.1f%%%s | %.0f%% | %.1f%% | %.2f%% | %.1f%% | %.2f%% | %.2f |\n",
                    forms[form].name.c_str(), t.share(t.right, t.known),
                    t.share(t.right, t.known) >= 100 * forms[form].goal ? "" : " (below)",
                    100 * forms[form].goal, t.share(t.right, t.known - t.blank),
                    t.share(t.wrongKnown, t.known), t.share(t.known - t.right - t.wrongKnown, t.known),
                    t.share(t.wrongStrangers, t.strangers), percentile(t.errors, 0.9));
    }
    std::printf("| **all forms** | %.1f%% | | %.1f%% | %.2f%% | %.1f%% | %.2f%% | %.2f |\n\n",
                all.share(all.right, all.known), all.share(all.right, all.known - all.blank),
                all.share(all.wrongKnown, all.known),
                all.share(all.known - all.right - all.wrongKnown, all.known),
                all.share(all.wrongStrangers, all.strangers), percentile(all.errors, 0.9));
    std::printf("Screenshots of films in the library: %zu, %zu of them blank pictures (one level all over, "
                "never answered); of films not in it: %zu.\n",
                all.known, all.blank, all.strangers);
    std::size_t sure = 0;
    std::size_t sureRight = 0;
    for (const Outcome& outcome : outcomes) {
        if (outcome.similarity >= 90) {
            ++sure;
            sureRight += outcome.inLibrary && outcome.rightFilm;
        }
    }
    std::printf("Answers with similarity 90 or more: %zu, right %.2f%%.\n", sure, all.share(sureRight, sure));
    std::printf(
        "Wrong films naming a film that holds the same picture (a stored frame within distance 1 of "
        "the bare frame's descriptor): not in library %zu of %zu (the rest %.2f%%), in library %zu of "
        "%zu (the rest %.2f%%).\n\n",
        all.sameStrangers, all.wrongStrangers,
        all.share(all.wrongStrangers - all.sameStrangers, all.strangers), all.sameKnown, all.wrongKnown,
        all.share(all.wrongKnown - all.sameKnown, all.known));
}

// What a user of each path gets: Open sends the whole picture, paste and capture trim the
// uniform strips around it first.
void printPathTable(const std::vector<Outcome>& whole, const std::vector<Outcome>& trimmed, int threshold)
{
    const auto& forms = ScreenshotForms();
    std::vector<Tally> wholeTallies(forms.size() + 1), trimmedTallies(forms.size() + 1);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        for (std::size_t at : {static_cast<std::size_t>(whole[i].form), forms.size()}) {
            wholeTallies[at].add(whole[i], threshold);
            trimmedTallies[at].add(trimmed[i], threshold);
        }
    }
    std::printf("## As each path of the client describes the screenshot\n\n");
    std::printf("Open sends the whole picture; paste, drop and capture trim uniform strips first.\n\n");
    std::printf(
        "| form | right film: Open | right film: paste, capture | wrong film in library: Open | paste, "
        "capture | wrong film not in library: Open | paste, capture |\n|---|---|---|---|---|---|---|\n");
    for (std::size_t form = 0; form <= forms.size(); ++form) {
        const Tally& w = wholeTallies[form];
        const Tally& t = trimmedTallies[form];
        std::printf("| %s | %.1f%% | %.1f%% | %.2f%% | %.2f%% | %.2f%% | %.2f%% |\n",
                    form < forms.size() ? forms[form].name.c_str() : "**all forms**",
                    w.share(w.right, w.known), t.share(t.right, t.known), w.share(w.wrongKnown, w.known),
                    t.share(t.wrongKnown, t.known), w.share(w.wrongStrangers, w.strangers),
                    t.share(t.wrongStrangers, t.strangers));
    }
    std::printf("\n");
}

void writeReadings(const QString& path, const std::vector<Outcome>& outcomes, const std::vector<Shot>& shots)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    file.write(
        "answer,form,clip,in_library,reading,kind,right,distance,rival,information,film,same_picture\n");
    for (std::size_t answer = 0; answer < outcomes.size(); ++answer) {
        const Outcome& o = outcomes[answer];
        for (std::size_t reading = 0; reading < o.tried.size(); ++reading) {
            const Evidence& e = o.tried[reading].evidence;
            file.write(QString("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10,%11,%12\n")
                           .arg(answer)
                           .arg(o.form)
                           .arg(shots[o.shot].clip)
                           .arg(int(o.inLibrary))
                           .arg(o.tried[reading].reading)
                           .arg(static_cast<int>(e.reading))
                           .arg(int(o.tried[reading].rightFilm))
                           .arg(e.distance)
                           .arg(e.rival)
                           .arg(e.information)
                           .arg(o.tried[reading].film)
                           .arg(int(o.tried[reading].samePicture))
                           .toUtf8());
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QElapsedTimer clock;
    clock.start();
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption perClipOption("per-clip", "Screenshots per clip at most.", "N", "40");
    const QCommandLineOption seedOption("seed", "Random seed.", "S", "1");
    const QCommandLineOption roundsOption("rounds", "Rounds; each leaves 1/R of the clips out.", "R", "5");
    const QCommandLineOption cacheOption(
        "cache", "Folder for the indexed clips and the screenshots.", "DIR",
        QDir(qEnvironmentVariable("XDG_CACHE_HOME", QDir::homePath() + "/.cache"))
            .filePath("hollowmere/accuracy"));
    const QCommandLineOption sweepOption("sweep", "Write the threshold table as CSV to FILE.", "FILE");
    const QCommandLineOption featuresOption("features", "Write every answer's evidence as CSV to FILE.",
                                            "FILE");
    const QCommandLineOption readingsOption(
        "readings", "Write the evidence of every reading searched, one line each, as CSV to FILE.", "FILE");
    const QCommandLineOption crowdOption(
        "crowd",
        "Also answer the first round with the clips added to the index of other films in FILE "
        "(bench_frame_index make --index FILE).",
        "FILE");
    const QCommandLineOption trimmedOnlyOption(
        "trimmed-only",
        "Answer only the screenshots that trimming changes, as paste and capture send them, and "
        "write them with --features (similarity -2: unchanged, the whole picture's answer holds).");
    const QCommandLineOption crowdOnlyOption("crowd-only", "Answer only the crowded round.");
    const QCommandLineOption strangersOnlyOption(
        "strangers-only", "Answer only the screenshots of films left out of the library (for --readings).");
    const QCommandLineOption asStoredOption(
        "frames-only",
        "Index each frame only as it is, without the ways screenshots show it (boxed, cropped, "
        "in a window): what those stored frames still bring beside the readings.");
    const QCommandLineOption intervalOption(
        "interval", "Sample the clips this often (ms) instead of the indexer's default.", "MS");
    parser.addOptions({perClipOption, seedOption, roundsOption, cacheOption, sweepOption, featuresOption,
                       readingsOption, crowdOption, crowdOnlyOption, trimmedOnlyOption, asStoredOption,
                       intervalOption, strangersOnlyOption});
    const QCommandLineOption firstReachOption("first-reach", "LibraryOptions::firstReach", "X");
    const QCommandLineOption readingReachOption("reading-reach", "LibraryOptions::readingReach", "X");
    const QCommandLineOption firstProbesOption("reading-first-probes", "LibraryOptions::readingFirstProbes",
                                               "N");
    const QCommandLineOption continueOption("reading-continue", "LibraryOptions::readingContinue", "X");
    const QCommandLineOption probeComparedOption("reading-probe-compared",
                                                 "LibraryOptions::readingProbeCompared");
    parser.addOptions(
        {firstReachOption, readingReachOption, firstProbesOption, continueOption, probeComparedOption});
    parser.addPositionalArgument("CLIPS", "Folder of the development set's clips.");
    parser.process(application);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(1);
    if (parser.isSet(firstReachOption))
        searchedAs.firstReach = parser.value(firstReachOption).toDouble();
    if (parser.isSet(readingReachOption))
        searchedAs.readingReach = parser.value(readingReachOption).toDouble();
    if (parser.isSet(firstProbesOption))
        searchedAs.readingFirstProbes = parser.value(firstProbesOption).toInt();
    searchedAs.readingProbeCompared = parser.isSet(probeComparedOption);
    if (parser.isSet(continueOption))
        searchedAs.readingContinue = parser.value(continueOption).toDouble();
    const int perClip = std::max(1, parser.value(perClipOption).toInt());
    const unsigned seed = parser.value(seedOption).toUInt();
    const int rounds = std::max(2, parser.value(roundsOption).toInt());
    const QDir cache(parser.value(cacheOption));
    QDir().mkpath(cache.path());

    std::vector<std::string> problems;
    std::vector<Clip> clips;
    for (const std::string& path : FindVideoFiles({parser.positionalArguments()[0].toStdString()}, &problems))
        clips.push_back(
            {path, QFileInfo(QString::fromStdString(path)).completeBaseName().toStdString(), {}, {}});
    if (clips.size() < 10) {
        std::fprintf(stderr, "Found %zu clips; the development set has more than ten.\n", clips.size());
        return 1;
    }

    IndexerOptions indexing;
    if (parser.isSet(intervalOption))
        indexing.intervalMs = std::max(1, parser.value(intervalOption).toInt());
    indexing.shownVariants = !parser.isSet(asStoredOption);
    const QString setKey = clipSetKey(clips) + "-" + QString::number(indexing.intervalMs) +
                           (indexing.shownVariants ? "" : "-frames-only");
    const QString libraryPath =
        cache.filePath("library-" + setKey + "-" + HOLLOWMERE_INDEXER_VERSION + ".bin");
    if (!loadLibrary(libraryPath, clips)) {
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
        }
        saveLibrary(libraryPath, clips);
    }
    const double indexSeconds = clock.elapsed() / 1000.0;

    std::vector<Shot> shots;
    const QString shotsPath = cache.filePath(QString("shots-%1-%2-%3-%4-%5.bin")
                                                 .arg(setKey, HOLLOWMERE_SHOTS_VERSION)
                                                 .arg(seed)
                                                 .arg(perClip)
                                                 .arg(HOLLOWMERE_INDEXER_VERSION));
    if (!loadShots(shotsPath, shots)) {
        std::mt19937 random(seed);
        shots = TakeShots(clips, perClip, random);
        saveShots(shotsPath, shots);
    }
    const double shotSeconds = clock.elapsed() / 1000.0 - indexSeconds;

    std::vector<std::vector<std::optional<QueryDescriptor>>> queries(shots.size());
    for (std::size_t s = 0; s < shots.size(); ++s)
        for (const auto& values : shots[s].forms)
            queries[s].push_back(queryOf(values));

    const std::vector<std::int64_t> films = filmsOfClips(clips);
    std::vector<std::vector<std::int64_t>> sameTimes(shots.size());
    for (std::size_t s = 0; s < shots.size(); ++s)
        sameTimes[s] = samePictureTimes(clips[shots[s].clip], queries[s][0]);
    std::vector<std::vector<std::optional<QueryDescriptor>>> trimmedQueries(shots.size());
    for (std::size_t s = 0; s < shots.size(); ++s)
        for (const auto& values : shots[s].trimmed)
            trimmedQueries[s].push_back(queryOf(values));
    const Round data{clips,
                     shots,
                     films,
                     queries,
                     sameTimes,
                     trimmedQueries,
                     parser.isSet(readingsOption),
                     parser.isSet(trimmedOnlyOption),
                     parser.isSet(strangersOnlyOption)};

    // Rounds: the films dealt at random into folds, one fold left out per round.
    std::vector<std::int64_t> order(films.begin(), films.end());
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    std::mt19937 dealer(seed);
    std::shuffle(order.begin(), order.end(), dealer);
    const auto libraryOf = [&](const std::function<bool(std::size_t)>& dealtIn) {
        std::vector<bool> inLibrary(clips.size());
        for (std::size_t index = 0; index < clips.size(); ++index) {
            const auto position = std::find(order.begin(), order.end(), films[index]) - order.begin();
            inLibrary[index] = dealtIn(static_cast<std::size_t>(position));
        }
        return inLibrary;
    };
    // The first round's library among the films of another index.
    std::shared_ptr<const FrameIndex> crowd;
    std::vector<Outcome> crowdedOutcomes;
    if (parser.isSet(crowdOption)) {
        crowd = FrameIndex::open(parser.value(crowdOption).toStdString());
        crowdedOutcomes = answerRound(data, libraryOf([&](std::size_t position) {
                                          return position % static_cast<std::size_t>(rounds) != 0;
                                      }),
                                      crowd)
                              .whole;
    }
    if (crowd && parser.isSet(crowdOnlyOption)) {
        std::printf("## A crowded library: the first round's library among %zu frames of %zu other films\n\n",
                    crowd->size(), crowd->filmCount());
        printFormTable(crowdedOutcomes, DecisionOptions().answerSimilarity);
        std::printf("Answering: %.0f s.\n", clock.elapsed() / 1000.0 - indexSeconds - shotSeconds);
        if (parser.isSet(readingsOption))
            writeReadings(parser.value(readingsOption), crowdedOutcomes, shots);
        return 0;
    }
    std::vector<Outcome> outcomes;
    std::vector<Outcome> trimmedOutcomes;
    for (int round = 0; round < rounds; ++round) {
        auto answered = answerRound(data, libraryOf([&](std::size_t position) {
                                        return position % static_cast<std::size_t>(rounds) !=
                                               static_cast<std::size_t>(round);
                                    }));
        outcomes.insert(outcomes.end(), answered.whole.begin(), answered.whole.end());
        trimmedOutcomes.insert(trimmedOutcomes.end(), answered.trimmed.begin(), answered.trimmed.end());
    }
    // A library ten times smaller: every tenth film of the deal.
    const std::vector<bool> smallLibrary = libraryOf([](std::size_t position) { return position % 10 == 0; });
    const auto smallOutcomes = answerRound(data, smallLibrary).whole;
    const double answerSeconds = clock.elapsed() / 1000.0 - indexSeconds - shotSeconds;

    const int threshold = DecisionOptions().answerSimilarity;
    std::size_t frameCount = 0;
    double durationSeconds = 0;
    for (const Clip& clip : clips) {
        frameCount += clip.frames.size();
        durationSeconds += clip.film.durationMs / 1000.0;
    }
    std::printf(
        "Development set: %zu clips, %.0f s of video, %zu stored frames; %zu screenshots in %zu forms.\n",
        clips.size(), durationSeconds, frameCount, shots.size(), ScreenshotForms().size());
    std::printf(
        "%d rounds, each leaving about a %d%s of the clips out of the library; answers with similarity %d or "
        "more.\n\n",
        rounds, rounds, rounds == 2 ? "nd" : (rounds == 3 ? "rd" : "th"), threshold);
    std::printf("## Over all rounds\n\n");
    printFormTable(outcomes, threshold);

    printPathTable(outcomes, trimmedOutcomes, threshold);

    std::printf("## As the answer threshold moves (all forms, all rounds)\n\n");
    std::printf("| similarity at least | right film | wrong film (in library) | not found (in library) | "
                "wrong film (not "
                "in library) |\n|---|---|---|---|---|\n");
    QFile sweep(parser.value(sweepOption));
    const bool writeSweep = parser.isSet(sweepOption) && sweep.open(QIODevice::WriteOnly | QIODevice::Text);
    if (writeSweep)
        sweep.write("similarity,right,wrong_known,not_found,wrong_strangers\n");
    for (int level = 0; level <= 100; level += 5) {
        Tally t;
        for (const Outcome& outcome : outcomes)
            t.add(outcome, level);
        const double notFound = t.share(t.known - t.right - t.wrongKnown, t.known);
        if (level % 10 == 0 || level == threshold)
            std::printf("| %d%s | %.1f%% | %.2f%% | %.1f%% | %.2f%% |\n", level,
                        level == threshold ? " (chosen)" : "", t.share(t.right, t.known),
                        t.share(t.wrongKnown, t.known), notFound, t.share(t.wrongStrangers, t.strangers));
        if (writeSweep)
            sweep.write(QString("%1,%2,%3,%4,%5\n")
                            .arg(level)
                            .arg(t.share(t.right, t.known))
                            .arg(t.share(t.wrongKnown, t.known))
                            .arg(notFound)
                            .arg(t.share(t.wrongStrangers, t.strangers))
                            .toUtf8());
    }
    std::printf("\n## A library ten times smaller (%zu of %zu clips)\n\n",
                static_cast<std::size_t>(std::count(smallLibrary.begin(), smallLibrary.end(), true)),
                clips.size());
    printFormTable(smallOutcomes, threshold);

    if (crowd) {
        std::printf("## A crowded library: the first round's library among %zu frames of %zu other films\n\n",
                    crowd->size(), crowd->filmCount());
        printFormTable(crowdedOutcomes, threshold);
    }

    // Which reading of the query each answer was made on: what each reading brings, and
    // what it costs in wrong answers.
    std::printf("## Answers by the reading they were made on (all rounds, similarity %d or more)\n\n",
                threshold);
    std::printf("| reading | right film | wrong film (in library) | wrong film (not in library) "
                "|\n|---|---|---|---|\n");
    const std::vector<QueryReading> names = ReadingsOf(QueryDescriptor{});
    for (std::size_t reading = 0; reading < names.size(); ++reading) {
        std::size_t right = 0, wrongKnown = 0, wrongStrangers = 0;
        for (const Outcome& outcome : outcomes) {
            if (outcome.reading != static_cast<int>(reading) || outcome.similarity < threshold)
                continue;
            right += outcome.inLibrary && outcome.rightFilm;
            wrongKnown += outcome.inLibrary && !outcome.rightFilm;
            wrongStrangers += !outcome.inLibrary;
        }
        std::printf("| %zu (%s) | %zu | %zu | %zu |\n", reading, names[reading].name.c_str(), right,
                    wrongKnown, wrongStrangers);
    }
    std::printf("\n");

    std::printf("## Lossless screenshots by clip (right / in library; wrong answers when left out)\n\n");
    std::printf("| clip | size | stored frames | right | wrong, left out |\n|---|---|---|---|---|\n");
    for (std::size_t index = 0; index < clips.size(); ++index) {
        Tally t;
        for (const Outcome& outcome : outcomes)
            if (outcome.form == 0 && shots[outcome.shot].clip == index)
                t.add(outcome, threshold);
        std::printf("| %s | %dx%d | %zu | %zu/%zu | %zu/%zu |\n", clips[index].title.c_str(),
                    clips[index].film.width, clips[index].film.height, clips[index].frames.size(), t.right,
                    t.known, t.wrongStrangers, t.strangers);
    }

    if (parser.isSet(trimmedOnlyOption))
        outcomes = trimmedOutcomes;
    if (parser.isSet(featuresOption)) {
        QFile features(parser.value(featuresOption));
        if (features.open(QIODevice::WriteOnly | QIODevice::Text)) {
            features.write(
                "form,clip,in_library,right,similarity,distance,rival,information,error,reading,films\n");
            for (const Outcome& o : outcomes) {
                QStringList distances;
                for (double distance : o.filmDistances)
                    distances << QString::number(distance);
                features.write(QString("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10,%11\n")
                                   .arg(o.form)
                                   .arg(shots[o.shot].clip)
                                   .arg(int(o.inLibrary))
                                   .arg(int(o.rightFilm))
                                   .arg(o.similarity)
                                   .arg(o.evidence.distance)
                                   .arg(o.evidence.rival)
                                   .arg(o.evidence.information)
                                   .arg(o.errorSeconds)
                                   .arg(o.reading)
                                   .arg(distances.join(' '))
                                   .toUtf8());
            }
        }
    }
    if (parser.isSet(readingsOption))
        writeReadings(parser.value(readingsOption), outcomes, shots);
    std::printf(
        "\nTimes: indexing %.0f s (cached between runs), screenshots %.0f s (cached), answering %.0f s.\n",
        indexSeconds, shotSeconds, answerSeconds);
    return 0;
}
