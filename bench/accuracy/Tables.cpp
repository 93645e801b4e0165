/*
 * Turns the outcomes of the rounds into Markdown tables on standard output and into CSV files.
 * Most tables pass their outcomes through a Tally, which settles each one against a similarity
 * threshold and keeps counts, and the percentages are worked out from those counts when a row is
 * printed. The CSV writers for features and readings skip that step and write the raw values,
 * whatever the threshold. An outcome refers to its form and its shot by index, so the shots and
 * clips passed in must be the very lists the outcomes were made from.
 */
#include "Tables.h"

#include "Forms.h"
#include "Readings.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <map>

using namespace hm::service;

namespace {

// Takes the nearest rank, without interpolating: the share of the last index, rounded. For 11
// values and a share of 0.9 that is 0.9 * 10 + 0.5 = 9.5, cut to index 9, the tenth smallest; for
// 4 values it is 3.2, cut to index 3, the largest. The values come by copy, so sorting leaves the
// caller's order alone. With no values the result is 0, which a table shows as an error of 0.00.
double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(
        std::min<double>(values.size() - 1, share * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

// Counts of outcomes at one threshold. Known and stranger screenshots are kept apart because they
// have different denominators: a known one can be right, wrong or not found, while for a stranger
// naming a film at all is wrong. Not found has no field of its own; it is known - right -
// wrongKnown.
struct Tally
{
    std::size_t known = 0;      // screenshots of films in the library
    std::size_t right = 0;      // ...answered with their film
    std::size_t wrongKnown = 0; // ...answered with another film
    // Counted for known films only, and whatever the threshold. A blank is never in right, so
    // right / (known - blank) cannot pass 100%.
    std::size_t blank = 0;      // ...of one level all over: nothing to tell a film by
    std::size_t strangers = 0;  // screenshots of films not in the library
    std::size_t wrongStrangers = 0;
    std::size_t sameStrangers = 0; // ...naming a film that holds the same picture
    std::size_t sameKnown = 0;     // wrong films in the library that hold the same picture
    std::vector<double> errors;    // position error of right answers

    // The threshold is applied here and not stored, so one Tally must be filled with a single
    // threshold throughout.
    void add(const Outcome& outcome, int threshold)
    {
        // The second test keeps a similarity of -1, no film at all, from counting as an answer
        // even if the threshold is negative.
        const bool answered = outcome.similarity >= threshold && outcome.similarity >= 0;
        if (outcome.inLibrary) {
            ++known;
            blank += outcome.similarity < 0;
            if (answered && outcome.rightFilm) {
                ++right;
                // Wrong answers add no error, since a position in another film says nothing about
                // accuracy; the percentile therefore describes right answers alone.
                errors.push_back(outcome.errorSeconds);
            }
            wrongKnown += answered && !outcome.rightFilm;
            // A subset of wrongKnown, as sameStrangers is of wrongStrangers, so subtracting one
            // from the other cannot wrap below zero.
            sameKnown += answered && !outcome.rightFilm && outcome.samePicture;
        } else {
            ++strangers;
            wrongStrangers += answered;
            sameStrangers += answered && outcome.samePicture;
        }
    }
    // A percentage, with 0 for an empty whole instead of a division by zero. It reads none of the
    // counts, so any Tally can work out any ratio.
    double share(std::size_t part, std::size_t whole) const { return whole ? 100.0 * part / whole : 0; }
};

} // namespace

void PrintSetSummary(std::span<const Clip> clips, std::size_t shots, int rounds, int threshold)
{
    std::size_t frameCount = 0;
    double durationSeconds = 0;
    for (const Clip& clip : clips) {
        frameCount += clip.frames.size();
        durationSeconds += clip.film.durationMs / 1000.0;
    }
    std::printf(
        "Development set: %zu clips, %.0f s of video, %zu stored frames; %zu screenshots in %zu forms.\n",
        clips.size(), durationSeconds, frameCount, shots, ScreenshotForms().size());
    std::printf(
        "%d rounds, each leaving about a %d%s of the clips out of the library; answers with similarity %d or "
        "more.\n\n",
        rounds, rounds, rounds == 2 ? "nd" : (rounds == 3 ? "rd" : "th"), threshold);
}

// Prints one row for each form and one for all of them together. Percentages are of the known
// screenshots, except in the column of films not in the library, which is of the strangers.
void PrintFormTable(const std::vector<Outcome>& outcomes, int threshold)
{
    const auto& forms = ScreenshotForms();
    std::vector<Tally> tallies(forms.size());
    Tally all;
    for (const Outcome& outcome : outcomes) {
        // The form is used as an index unchecked, so it must be a place in ScreenshotForms().
        tallies[static_cast<std::size_t>(outcome.form)].add(outcome, threshold);
        all.add(outcome, threshold);
    }
    std::printf("| form | right film | goal | right film, pictures not blank | wrong film (in library) | not "
                "found (in "
                "library) | wrong film (not in library) | p90 position error (s) "
                "|\n|---|---|---|---|---|---|---|---|\n");
    for (std::size_t form = 0; form < forms.size(); ++form) {
        const Tally& t = tallies[form];
        // With 200 known screenshots, 10 of them blank, 171 right and 4 wrong, the row shows 85.5%
        // right, 171 / 190 = 90.0% for pictures not blank, 2.00% wrong and (200 - 171 - 4) / 200 =
        // 12.5% not found. Blanks are thus part of not found. The goal is a fraction, multiplied
        // by 100 to compare with the share, and it is held against the first figure, blanks
        // included.
        std::printf("| %s | %.1f%%%s | %.0f%% | %.1f%% | %.2f%% | %.1f%% | %.2f%% | %.2f |\n",
                    forms[form].name.c_str(), t.share(t.right, t.known),
                    t.share(t.right, t.known) >= 100 * forms[form].goal ? "" : " (below)",
                    100 * forms[form].goal, t.share(t.right, t.known - t.blank),
                    t.share(t.wrongKnown, t.known), t.share(t.known - t.right - t.wrongKnown, t.known),
                    t.share(t.wrongStrangers, t.strangers), percentile(t.errors, 0.9));
    }
    // Worked out from the pooled outcomes, not as a mean of the rows above: a form with more
    // screenshots weighs more, and the 90th percentile is taken over all the errors together.
    std::printf("| **all forms** | %.1f%% | | %.1f%% | %.2f%% | %.1f%% | %.2f%% | %.2f |\n\n",
                all.share(all.right, all.known), all.share(all.right, all.known - all.blank),
                all.share(all.wrongKnown, all.known),
                all.share(all.known - all.right - all.wrongKnown, all.known),
                all.share(all.wrongStrangers, all.strangers), percentile(all.errors, 0.9));
    std::printf("Screenshots of films in the library: %zu, %zu of them blank pictures (one level all over, "
                "never answered); of films not in it: %zu.\n",
                all.known, all.blank, all.strangers);
    // Counted at a fixed 90, whatever threshold was passed. Strangers answered that surely are in
    // the total but cannot be right, so they lower the share.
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

// Sets the two ways of describing a screenshot side by side. The lists must run in parallel:
// trimmed[i] answers the same screenshot in the same form as whole[i].
void PrintPathTable(const std::vector<Outcome>& whole, const std::vector<Outcome>& trimmed, int threshold)
{
    const auto& forms = ScreenshotForms();
    // The extra slot at the end gathers all the forms.
    std::vector<Tally> wholeTallies(forms.size() + 1), trimmedTallies(forms.size() + 1);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // Each outcome is added twice, to its form and to the total: with 12 forms, one of form 3
        // goes to slots 3 and 12. The trimmed outcome is filed under the form of the whole one,
        // and trimmed must be at least as long as whole.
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

// Counts the same outcomes again at each level from 0 to 100. As the level rises answers can only
// drop out, so the right and wrong shares fall or stay while not found grows or stays.
void PrintThresholdTable(const std::vector<Outcome>& outcomes, int threshold,
                         const std::optional<QString>& sweepPath)
{
    std::printf("## As the answer threshold moves (all forms, all rounds)\n\n");
    std::printf("| similarity at least | right film | wrong film (in library) | not found (in library) | "
                "wrong film (not "
                "in library) |\n|---|---|---|---|---|\n");
    QFile sweep(sweepPath.value_or(QString()));
    // Without a path the open is not tried. If the file cannot be opened the table is printed all
    // the same and only the CSV is left out.
    const bool writeSweep = sweepPath && sweep.open(QIODevice::WriteOnly | QIODevice::Text);
    if (writeSweep)
        sweep.write("similarity,right,wrong_known,not_found,wrong_strangers\n");
    for (int level = 0; level <= 100; level += 5) {
        // A fresh tally for each level, since a filled one cannot be moved to another threshold.
        Tally t;
        for (const Outcome& outcome : outcomes)
            t.add(outcome, level);
        const double notFound = t.share(t.known - t.right - t.wrongKnown, t.known);
        // The table shows every second level, plus the chosen one: a threshold of 85 gets a row
        // between 80 and 90. The CSV takes all 21 levels.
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
}

// Uses the same columns as the main table, so the two can be compared figure by figure. The
// outcomes should come from a round answered with this crowd; nothing here checks that.
void PrintCrowdedTable(const FrameIndex& crowd, const std::vector<Outcome>& outcomes, int threshold)
{
    std::printf("## A crowded library: the first round's library among %zu frames of %zu other films\n\n",
                crowd.size(), crowd.filmCount());
    PrintFormTable(outcomes, threshold);
}

// Shows which reading the answers rest on, in plain counts and not percentages, so a reading that
// is rarely used is seen to be so.
void PrintReadingTable(const std::vector<Outcome>& outcomes, int threshold)
{
    std::printf("## Answers by the reading they were made on (all rounds, similarity %d or more)\n\n",
                threshold);
    std::printf("| reading | right film | wrong film (in library) | wrong film (not in library) "
                "|\n|---|---|---|---|\n");
    // The empty query serves only to get the readings' names and their order, which
    // outcome.reading refers to.
    const std::vector<QueryReading> names = ReadingsOf(QueryDescriptor{});
    // The last rows: the frames the readings found, checked on their pictures, then so
    // without the picture's bottom.
    for (std::size_t reading = 0; reading <= names.size() + 1; ++reading) {
        std::size_t right = 0, wrongKnown = 0, wrongStrangers = 0;
        for (const Outcome& outcome : outcomes) {
            // An Outcome starts with reading 0, so it is the similarity test that keeps unanswered
            // screenshots out of the first row.
            if (outcome.reading != static_cast<int>(reading) || outcome.similarity < threshold)
                continue;
            right += outcome.inLibrary && outcome.rightFilm;
            wrongKnown += outcome.inLibrary && !outcome.rightFilm;
            wrongStrangers += !outcome.inLibrary;
        }
        std::printf("| %zu (%s) | %zu | %zu | %zu |\n", reading,
                    reading < names.size()    ? names[reading].name.c_str()
                    : reading == names.size() ? "checked on pictures"
                                              : "checked on pictures without subtitles",
                    right, wrongKnown, wrongStrangers);
    }
    std::printf("\n");
}

// Gives each clip's results in form 0, which the heading calls lossless, so that form must stay
// first in ScreenshotForms(). A screenshot counts once for every outcome it has: 10 shots answered
// in two rounds with the film in the library and in one without give fractions out of 20 and out
// of 10.
void PrintClipTable(const std::vector<Outcome>& outcomes, const std::vector<Clip>& clips,
                    const std::vector<Shot>& shots, int threshold)
{
    std::printf("## Lossless screenshots by clip (right / in library; wrong answers when left out)\n\n");
    std::printf("| clip | size | stored frames | right | wrong, left out |\n|---|---|---|---|---|\n");
    for (std::size_t index = 0; index < clips.size(); ++index) {
        Tally t;
        for (const Outcome& outcome : outcomes)
            if (outcome.form == 0 && shots[outcome.shot].clip == index)
                t.add(outcome, threshold);
        if (t.known + t.strangers == 0)
            continue; // answered in another table
        std::printf("| %s | %dx%d | %zu | %zu/%zu | %zu/%zu |\n", clips[index].title.c_str(),
                    clips[index].film.width, clips[index].film.height, clips[index].frames.size(), t.right,
                    t.known, t.wrongStrangers, t.strangers);
    }
}

// Counts the answers given to clips whose film is not in the library, and lists the films they
// were mistaken for. Every form counts, so a shot adds as many screenshots as it has outcomes
// here.
void PrintStrangerTable(const std::vector<Outcome>& outcomes, const std::vector<Clip>& clips,
                        const std::vector<Shot>& shots, int threshold)
{
    std::printf("## Screenshots of other footage by clip (never in the library; every form)\n\n");
    std::printf(
        "| clip | size | screenshots | answered with a film | films named |\n|---|---|---|---|---|\n");
    for (std::size_t index = 0; index < clips.size(); ++index) {
        std::size_t screenshots = 0;
        std::map<std::int64_t, std::size_t> named;
        for (const Outcome& outcome : outcomes) {
            if (shots[outcome.shot].clip != index)
                continue;
            ++screenshots;
            // Requiring a similarity of 0 or more also protects the title lookup below: an outcome
            // without a film keeps answeredFilm at 0, which is no valid film number.
            if (outcome.similarity >= threshold && outcome.similarity >= 0)
                ++named[outcome.answeredFilm];
        }
        if (screenshots == 0)
            continue;
        std::size_t answered = 0;
        QStringList films;
        // The map is ordered by film number, so the list is in that order and not by count.
        // Numbers start at 1, hence film 3 takes its title from clips[2]. The counts in brackets
        // add up to the answered column.
        for (const auto& [film, count] : named) {
            answered += count;
            // A film is numbered after the first of its clips.
            films << QString("%1 (%2)")
                         .arg(QString::fromStdString(clips[static_cast<std::size_t>(film - 1)].title))
                         .arg(count);
        }
        std::printf("| %s | %dx%d | %zu | %zu | %s |\n", clips[index].title.c_str(), clips[index].film.width,
                    clips[index].film.height, screenshots, answered, qPrintable(films.join(", ")));
    }
    std::printf("\n");
}

// Writes one line for each outcome, answered or not, with no threshold applied. If the file cannot
// be opened nothing is written and nothing is reported.
void WriteFeatures(const QString& path, const std::vector<Outcome>& outcomes, const std::vector<Shot>& shots)
{
    QFile features(path);
    if (features.open(QIODevice::WriteOnly | QIODevice::Text)) {
        features.write(
            "form,clip,in_library,right,similarity,distance,rival,information,error,reading,films\n");
        for (const Outcome& o : outcomes) {
            // The candidate distances share one column, parted by spaces so that they do not break
            // the commas of the CSV.
            QStringList distances;
            for (double distance : o.filmDistances)
                distances << QString::number(distance);
            // Each arg call fills the lowest numbered place still open, so the calls must stay in
            // the order of the header's columns.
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

// Writes one line for each reading tried, so an outcome covers as many lines as it has entries in
// tried, and none if that list is empty. The first column is the outcome's place in the list and
// ties its lines together; numbers may therefore be skipped.
void WriteReadings(const QString& path, const std::vector<Outcome>& outcomes, const std::vector<Shot>& shots)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    file.write("answer,form,clip,in_library,reading,kind,right,distance,rival,information,film,same_picture,"
               "error_s,compared,position_ms,similarity,query\n");
    for (std::size_t answer = 0; answer < outcomes.size(); ++answer) {
        const Outcome& o = outcomes[answer];
        // The screenshot's values (the whole picture's), on its first line: readings can be
        // replayed from them.
        QStringList numbers;
        for (int value : shots[o.shot].forms[static_cast<std::size_t>(o.form)])
            numbers << QString::number(value);
        const QString values = numbers.join(' ');
        // Here reading is the place in the order searched, while the reading column prints the
        // place in ReadingsOf() and kind the evidence's own value. Similarity belongs to the whole
        // outcome and repeats on each of its lines; the query values go on the first line only,
        // which keeps the file small.
        for (std::size_t reading = 0; reading < o.tried.size(); ++reading) {
            const Evidence& e = o.tried[reading].evidence;
            file.write(QString("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10,%11,%12,%13,%14,%15,%16,%17\n")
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
                           .arg(o.tried[reading].errorSeconds)
                           .arg(o.tried[reading].compared)
                           .arg(o.tried[reading].positionMs)
                           .arg(o.similarity)
                           .arg(reading == 0 ? values : QString())
                           .toUtf8());
        }
    }
}
