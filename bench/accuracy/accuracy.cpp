// hollowmere-accuracy [--per-clip N] [--seed S] LIBRARY [OUTSIDE]
// Indexes the clips under LIBRARY, takes screenshots at random frames that were not sampled,
// in several forms, and reports how the matcher answers them. Clips under OUTSIDE, and each
// library clip with its own film left out, measure wrong answers for films not in the library.
#include "Indexer.h"
#include "Matcher.h"
#include "QtPicture.h"
#include "VideoDecoder.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <limits>
#include <cstdio>
#include <map>
#include <random>
#include <set>

using namespace hm::service;

namespace {

struct Clip
{
    std::string path;
    std::int64_t filmId = 0; // 0: outside the library
    Film film;
    std::vector<FrameDescriptor> frames;
    std::set<std::int64_t> sampled;
};

struct Shot
{
    std::size_t clip = 0;
    std::int64_t positionMs = 0;
    std::map<std::string, QueryDescriptor> forms;
};

const std::vector<std::string> kForms = {"lossless", "jpeg60", "half", "1920 wide", "boxed 16:9", "brightness+10%"};

QImage copyOf(const hm::PixelView& view)
{
    return QImage(reinterpret_cast<const uchar*>(view.pixels), view.width, view.height,
                  static_cast<qsizetype>(view.strideBytes), QImage::Format_RGB32)
        .copy();
}

QImage formOf(const QImage& picture, const std::string& form)
{
    if (form == "jpeg60") {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPG", 60);
        QImage decoded;
        decoded.loadFromData(bytes, "JPG");
        return decoded;
    }
    if (form == "half")
        return picture.scaled(picture.width() / 2, picture.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (form == "1920 wide")
        return picture.scaledToWidth(1920, Qt::SmoothTransformation);
    if (form == "boxed 16:9") {
        QImage canvas(1920, 1080, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        const QImage fitted = picture.scaled(1920, 1080, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&canvas);
        painter.drawImage((1920 - fitted.width()) / 2, (1080 - fitted.height()) / 2, fitted);
        return canvas;
    }
    if (form == "brightness+10%") {
        QImage brighter = picture.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < brighter.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(brighter.scanLine(y));
            for (int x = 0; x < brighter.width(); ++x) {
                const auto up = [](int value) { return std::min(255, (value * 11 + 5) / 10); };
                row[x] = qRgb(up(qRed(row[x])), up(qGreen(row[x])), up(qBlue(row[x])));
            }
        }
        return brighter;
    }
    return picture;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::min<double>(values.size() - 1, share * (values.size() - 1) + 0.5));
    return values[index];
}

struct Configuration
{
    std::string name;
    bool boxedVariants;
    bool gain;
};

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption perClipOption("per-clip", "Screenshots per clip.", "N", "40");
    const QCommandLineOption seedOption("seed", "Random seed.", "S", "1");
    const QCommandLineOption intervalOption("interval", "Sampling interval of the indexer (ms).", "MS",
                                            QString::number(IndexerOptions().intervalMs));
    parser.addOption(intervalOption);
    parser.addOption(perClipOption);
    parser.addOption(seedOption);
    parser.addPositionalArgument("LIBRARY", "Folder of clips to index.");
    parser.addPositionalArgument("OUTSIDE", "Folder of clips kept out of the library.", "[OUTSIDE]");
    parser.process(application);
    const QStringList folders = parser.positionalArguments();
    if (folders.isEmpty())
        parser.showHelp(1);
    const int perClip = parser.value(perClipOption).toInt();
    std::mt19937 random(parser.value(seedOption).toUInt());

    std::vector<std::string> problems;
    std::vector<Clip> clips;
    for (const std::string& path : FindVideoFiles({folders[0].toStdString()}, &problems))
        clips.push_back({path, static_cast<std::int64_t>(clips.size() + 1), {}, {}, {}});
    if (folders.size() > 1)
        for (const std::string& path : FindVideoFiles({folders[1].toStdString()}, &problems))
            clips.push_back({path, 0, {}, {}, {}});

    // Index with the boxed variants; the configurations without them leave those frames out.
    IndexerOptions options;
    options.intervalMs = parser.value(intervalOption).toInt();
    for (Clip& clip : clips) {
        std::string error;
        auto content = AnalyseVideo(clip.path, options, {}, &error);
        if (!content) {
            std::fprintf(stderr, "%s: %s\n", clip.path.c_str(), error.c_str());
            return 1;
        }
        clip.film = content->film;
        clip.frames = content->frames;
        for (const auto& frame : clip.frames)
            clip.sampled.insert(frame.positionMs);
    }

    // Screenshots at random times, as a player shows them: the frame on screen at time t is
    // the last one that started at or before t, and the true position is t itself. Times
    // that fall exactly on a sampled frame are drawn again.
    std::vector<Shot> shots;
    for (std::size_t index = 0; index < clips.size(); ++index) {
        const Clip& clip = clips[index];
        const std::int64_t duration = std::max<std::int64_t>(1, clip.film.durationMs);
        std::uniform_int_distribution<std::int64_t> time(0, duration - 1);
        std::vector<std::int64_t> wanted;
        while (static_cast<int>(wanted.size()) < perClip) {
            const std::int64_t t = time(random);
            if (!clip.sampled.count(t))
                wanted.push_back(t);
        }
        std::sort(wanted.begin(), wanted.end());
        std::size_t next = 0;
        QImage shown;
        std::int64_t shownAt = -1;
        const auto takeShotsBefore = [&](std::int64_t limit) {
            for (; next < wanted.size() && wanted[next] < limit; ++next) {
                if (shown.isNull() || wanted[next] < shownAt)
                    continue;
                Shot shot{index, wanted[next], {}};
                for (const std::string& form : kForms) {
                    std::string parseError;
                    const auto descriptor = hm::ComputeColorDescriptor(formOf(shown, form));
                    if (auto query = ParseQueryDescriptor(descriptor.text(), &parseError))
                        shot.forms[form] = *query;
                }
                shots.push_back(std::move(shot));
            }
        };
        VideoDecoder decoder;
        std::string error;
        decoder.open(clip.path, &error);
        decoder.decode(
            [&](const DecodedFrame& frame) {
                takeShotsBefore(frame.positionMs());
                if (next < wanted.size()) {
                    shown = copyOf(frame.picture());
                    shownAt = frame.positionMs();
                }
                return next < wanted.size();
            },
            &error);
        takeShotsBefore(duration);
    }

    const std::vector<Configuration> configurations = {
        {"plain distance, native frames only", false, false},
        {"plain distance, with boxed 16:9 variants", true, false},
        {"brightness-matched distance, with boxed variants", true, true},
    };
    const std::vector<double> thresholds = {6, 8, 10, 12, 14, 17, 20};
    const double chosenThreshold = MatcherOptions().notFoundDistance;

    std::printf("Clips: %zu in the library, %zu outside; %zu screenshots, %zu forms each.\n\n",
                static_cast<std::size_t>(std::count_if(clips.begin(), clips.end(), [](const Clip& c) { return c.filmId; })),
                static_cast<std::size_t>(std::count_if(clips.begin(), clips.end(), [](const Clip& c) { return !c.filmId; })),
                shots.size(), kForms.size());

    for (const Configuration& configuration : configurations) {
        MatcherOptions matcherOptions;
        matcherOptions.compensateGain = configuration.gain;
        Matcher matcher(matcherOptions);
        for (const Clip& clip : clips) {
            if (!clip.filmId)
                continue;
            const std::uint16_t native = InsideColumns(clip.film.width, clip.film.height);
            bool previousWasNative = false;
            std::int64_t previousPosition = -1;
            for (const FrameDescriptor& frame : clip.frames) {
                // A boxed variant follows its native frame at the same position.
                const bool variant = frame.positionMs == previousPosition && previousWasNative;
                previousWasNative = !variant && frame.columnMask == native;
                previousPosition = frame.positionMs;
                if (variant && !configuration.boxedVariants)
                    continue;
                matcher.add(clip.filmId, frame);
            }
        }

        // Per form: nearest answers for library shots, and stranger distances.
        struct Outcome
        {
            bool rightFilm;
            double distance;
            double errorSeconds;
        };
        std::map<std::string, std::vector<Outcome>> known;
        std::map<std::string, std::vector<double>> strangers;
        for (const Shot& shot : shots) {
            const Clip& clip = clips[shot.clip];
            for (const auto& [form, query] : shot.forms) {
                // The service answers "not found" to blank pictures whatever the distance.
                if (IsFeatureless(query.values, query.columnMask)) {
                    if (clip.filmId)
                        known[form].push_back({false, std::numeric_limits<double>::infinity(), 0});
                    strangers[form].push_back(std::numeric_limits<double>::infinity());
                    continue;
                }
                if (clip.filmId) {
                    const auto match = matcher.nearest(query);
                    known[form].push_back({match->filmId == clip.filmId, match->distance,
                                           std::abs(match->positionMs - shot.positionMs) / 1000.0});
                    if (auto other = matcher.nearest(query, clip.filmId))
                        strangers[form].push_back(other->distance);
                } else if (auto match = matcher.nearest(query)) {
                    strangers[form].push_back(match->distance);
                }
            }
        }

        std::printf("## %s\n\n", configuration.name.c_str());
        std::printf("Not-found distance %.0f:\n\n", chosenThreshold);
        std::printf("| form | top-1 | median error (s) | p90 error (s) | not found | wrong answer, film not in library |\n");
        std::printf("|---|---|---|---|---|---|\n");
        for (const std::string& form : kForms) {
            const auto& outcomes = known[form];
            int right = 0;
            int missing = 0;
            std::vector<double> errors;
            for (const Outcome& outcome : outcomes) {
                if (outcome.distance > chosenThreshold) {
                    ++missing;
                } else if (outcome.rightFilm) {
                    ++right;
                    errors.push_back(outcome.errorSeconds);
                }
            }
            const auto& far = strangers[form];
            const auto wrong = std::count_if(far.begin(), far.end(), [&](double d) { return d <= chosenThreshold; });
            const double total = std::max<std::size_t>(1, outcomes.size());
            std::printf("| %s | %.1f%% | %.2f | %.2f | %.1f%% | %.1f%% |\n", form.c_str(), 100.0 * right / total,
                        percentile(errors, 0.5), percentile(errors, 0.9), 100.0 * missing / total,
                        100.0 * wrong / std::max<std::size_t>(1, far.size()));
        }
        std::vector<double> allStrangers;
        for (const auto& [form, distances] : strangers)
            allStrangers.insert(allStrangers.end(), distances.begin(), distances.end());
        std::printf("\nDistance of the nearest frame of another film: minimum %.1f, 1st percentile %.1f, "
                    "median %.1f.\n",
                    percentile(allStrangers, 0), percentile(allStrangers, 0.01), percentile(allStrangers, 0.5));
        std::printf("Lossless answers by clip (right film within the not-found distance):");
        for (const Clip& clip : clips) {
            if (!clip.filmId)
                continue;
            int right = 0;
            int count = 0;
            for (const Shot& shot : shots) {
                if (&clips[shot.clip] != &clip || !shot.forms.count("lossless"))
                    continue;
                const auto match = matcher.nearest(shot.forms.at("lossless"));
                right += match->filmId == clip.filmId && match->distance <= chosenThreshold;
                ++count;
            }
            std::printf(" %s %d/%d;", QFileInfo(QString::fromStdString(clip.path)).fileName().toUtf8().constData(), right,
                        count);
        }
        std::printf("\n");
        std::printf("\nBy not-found distance (worst form's top-1; wrong answers over all forms):\n\n");
        std::printf("| distance | worst top-1 | mean top-1 | wrong answers |\n|---|---|---|---|\n");
        for (double threshold : thresholds) {
            double worst = 100;
            double sum = 0;
            std::size_t wrong = 0;
            std::size_t strangerCount = 0;
            for (const std::string& form : kForms) {
                const auto& outcomes = known[form];
                const auto right = std::count_if(outcomes.begin(), outcomes.end(), [&](const Outcome& o) {
                    return o.rightFilm && o.distance <= threshold;
                });
                const double share = 100.0 * right / std::max<std::size_t>(1, outcomes.size());
                worst = std::min(worst, share);
                sum += share;
                for (double d : strangers[form])
                    wrong += d <= threshold;
                strangerCount += strangers[form].size();
            }
            std::printf("| %.0f | %.1f%% | %.1f%% | %.1f%% |\n", threshold, worst, sum / kForms.size(),
                        100.0 * wrong / std::max<std::size_t>(1, strangerCount));
        }
        std::printf("\n");
    }
    return 0;
}
