/*
 * Turns the benchmark's command line into an AccuracyOptions. One Switches object both declares
 * the options to the parser and looks their values up again. ParseAccuracyOptions parses, makes
 * sure there is exactly one folder, and only then lets optionsOf read the values. Numbers are
 * converted without an error message: text that is not a number becomes 0 and then meets the lower
 * bound, where the option has one.
 */
#include "AccuracyOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <algorithm>

namespace {

// Every option, in the order --help lists them.
struct Switches
{
    // The last argument is the default that value() returns when the option is not given, so for
    // the first four options these texts decide, not the initialisers in AccuracyOptions.
    const QCommandLineOption perClip{"per-clip", "Screenshots per clip at most.", "N", "40"};
    const QCommandLineOption seed{"seed", "Random seed.", "S", "1"};
    const QCommandLineOption rounds{"rounds", "Rounds; each leaves 1/R of the clips out.", "R", "5"};
    // Follows XDG_CACHE_HOME where it is set; otherwise a home of /home/user gives
    // /home/user/.cache/hollowmere/accuracy.
    const QCommandLineOption cache{"cache", "Folder for the indexed clips and the screenshots.", "DIR",
                                   QDir(qEnvironmentVariable("XDG_CACHE_HOME", QDir::homePath() + "/.cache"))
                                       .filePath("hollowmere/accuracy")};
    const QCommandLineOption sweep{"sweep", "Write the threshold table as CSV to FILE.", "FILE"};
    const QCommandLineOption features{"features", "Write every answer's evidence as CSV to FILE.", "FILE"};
    const QCommandLineOption readings{
        "readings", "Write the evidence of every reading searched, one line each, as CSV to FILE.", "FILE"};
    const QCommandLineOption smallReadings{
        "small-readings", "Write the readings of the library ten times smaller, as --readings does, to FILE.",
        "FILE"};
    const QCommandLineOption crowd{
        "crowd",
        "Also answer the first round with the clips added to the index of other films in FILE "
        "(bench_frame_index make --index FILE).",
        "FILE"};
    const QCommandLineOption crowdOnly{"crowd-only", "Answer only the crowded round."};
    const QCommandLineOption trimmedOnly{
        "trimmed-only",
        "Answer only the screenshots that trimming changes, as paste and capture send them, and "
        "write them with --features (similarity -2: unchanged, the whole picture's answer holds)."};
    const QCommandLineOption asStored{
        "frames-only",
        "Index each frame only as it is, without the ways screenshots show it (boxed, cropped, "
        "in a window): what those stored frames still bring beside the readings."};
    const QCommandLineOption interval{
        "interval", "Sample the clips this often (ms) instead of the indexer's default.", "MS"};
    const QCommandLineOption strangers{
        "strangers",
        "Also answer screenshots of the clips in DIR, films never in the library, against a library of all "
        "the set's films; their readings join --readings.",
        "DIR"};
    const QCommandLineOption strangersOnly{
        "strangers-only", "Answer only the screenshots of films left out of the library (for --readings)."};
    // How the readings are searched.
    const QCommandLineOption firstReach{"first-reach", "LibraryOptions::firstReach", "X"};
    // The search options have no default text, because their defaults belong to LibraryOptions.
    const QCommandLineOption readingReach{"reading-reach", "LibraryOptions::readingReach", "X"};
    const QCommandLineOption firstProbes{"reading-first-probes", "LibraryOptions::readingFirstProbes", "N"};
    const QCommandLineOption readingContinue{"reading-continue", "LibraryOptions::readingContinue", "X"};
    const QCommandLineOption probeCompared{"reading-probe-compared", "LibraryOptions::readingProbeCompared"};
    const QCommandLineOption subtitledWidenAbove{"subtitled-widen-above",
                                                 "LibraryOptions::subtitledWidenAbove", "X"};
    const QCommandLineOption widerFirstProbes{"wider-first-probes", "SearchOptions::widerFirstProbes", "N"};
    const QCommandLineOption widerContinue{"wider-continue", "SearchOptions::widerContinueBelow", "X"};
};

// Keeps "not given" apart from "given with an empty value": the first yields nothing, the second
// an empty string.
std::optional<QString> valueIfSet(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    return parser.isSet(option) ? std::optional<QString>(parser.value(option)) : std::nullopt;
}

AccuracyOptions optionsOf(const QCommandLineParser& parser, const Switches& switches)
{
    AccuracyOptions options;
    hm::service::LibraryOptions& searchedAs = options.searchedAs;
    // A search setting is overwritten only when its option is set; converting the missing text
    // regardless would give 0 and lose the library's default.
    if (parser.isSet(switches.firstReach))
        searchedAs.firstReach = parser.value(switches.firstReach).toDouble();
    if (parser.isSet(switches.readingReach))
        searchedAs.readingReach = parser.value(switches.readingReach).toDouble();
    if (parser.isSet(switches.firstProbes))
        searchedAs.readingFirstProbes = parser.value(switches.firstProbes).toInt();
    // A bare flag has no value to convert, so its presence is the setting; unlike its neighbours
    // it is assigned in either case, false when the option is absent.
    searchedAs.readingProbeCompared = parser.isSet(switches.probeCompared);
    if (parser.isSet(switches.readingContinue))
        searchedAs.readingContinue = parser.value(switches.readingContinue).toDouble();
    if (parser.isSet(switches.subtitledWidenAbove))
        searchedAs.subtitledWidenAbove = parser.value(switches.subtitledWidenAbove).toDouble();
    if (parser.isSet(switches.widerFirstProbes))
        searchedAs.search.widerFirstProbes = parser.value(switches.widerFirstProbes).toInt();
    if (parser.isSet(switches.widerContinue))
        searchedAs.search.widerContinueBelow = parser.value(switches.widerContinue).toDouble();
    options.clips = parser.positionalArguments()[0];
    // 0, a negative number or a word all end up as 1 screenshot per clip.
    options.perClip = std::max(1, parser.value(switches.perClip).toInt());
    options.seed = parser.value(switches.seed).toUInt();
    // Each round leaves 1/R of the clips out: with R = 1 that would be all of them and the library
    // would be empty, so 2 is the least.
    options.rounds = std::max(2, parser.value(switches.rounds).toInt());
    options.cache = parser.value(switches.cache);
    options.sweep = valueIfSet(parser, switches.sweep);
    options.features = valueIfSet(parser, switches.features);
    options.readings = valueIfSet(parser, switches.readings);
    options.smallReadings = valueIfSet(parser, switches.smallReadings);
    options.crowd = valueIfSet(parser, switches.crowd);
    options.strangers = valueIfSet(parser, switches.strangers);
    options.crowdOnly = parser.isSet(switches.crowdOnly);
    options.trimmedOnly = parser.isSet(switches.trimmedOnly);
    options.strangersOnly = parser.isSet(switches.strangersOnly);
    options.framesOnly = parser.isSet(switches.asStored);
    // Left without a value when not given, which keeps the indexer's default; a given 0 or -5
    // becomes 1 ms, so the interval stays positive.
    if (parser.isSet(switches.interval))
        options.intervalMs = std::max(1, parser.value(switches.interval).toInt());
    return options;
}

} // namespace

AccuracyOptions ParseAccuracyOptions(const QCoreApplication& application)
{
    QCommandLineParser parser;
    parser.addHelpOption();
    const Switches switches;
    // The parser knows only the options in these two lists: a new one needs a member in Switches,
    // an entry here and a line in optionsOf.
    parser.addOptions({switches.perClip, switches.seed, switches.rounds, switches.cache, switches.sweep,
                       switches.features, switches.readings, switches.smallReadings, switches.crowd,
                       switches.crowdOnly, switches.trimmedOnly, switches.asStored, switches.interval,
                       switches.strangers, switches.strangersOnly});
    parser.addOptions({switches.firstReach, switches.readingReach, switches.firstProbes,
                       switches.readingContinue, switches.probeCompared, switches.subtitledWidenAbove,
                       switches.widerFirstProbes, switches.widerContinue});
    parser.addPositionalArgument("CLIPS", "Folder of the development set's clips.");
    // Ends the program itself for --help and for an unknown option, so the code below sees only
    // arguments that parsed.
    parser.process(application);
    // showHelp ends the program with exit code 1, which is what lets optionsOf take the first
    // positional argument without checking.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(1);
    return optionsOf(parser, switches);
}
