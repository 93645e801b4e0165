#include "Decision.h"
#include "FrameIndex.h"
#include "FullScan.h"
#include "Library.h"

#include <QTest>
#include <cmath>
#include <random>

using namespace hm::service;

namespace {

constexpr std::uint16_t kAllColumns = 0x7FF;

FrameDescriptor frameOf(std::int64_t position, const std::function<int(int)>& value)
{
    FrameDescriptor frame;
    frame.positionMs = position;
    frame.columnMask = kAllColumns;
    for (int index = 0; index < kDescriptorBytes; ++index)
        frame.values[index] = static_cast<std::uint8_t>(std::clamp(value(index), 0, 255));
    return frame;
}

// A detailed picture: values spread over most of the range, as in a lit scene.
FrameDescriptor detailedFrame(std::mt19937& random, std::int64_t position)
{
    std::uniform_int_distribution<int> value(20, 230);
    return frameOf(position, [&](int) { return value(random); });
}

// The query a client would send for a picture with these values (width class 3).
QueryDescriptor queryOf(const FrameDescriptor& frame, const std::function<int(int, int)>& change)
{
    std::string text = "3,";
    for (int index = 0; index < kDescriptorBytes; ++index)
        text += std::to_string(std::clamp(change(index, frame.values[index]), 0, 255)) + ",";
    return ParseQueryDescriptor(text);
}

// Moves every value by the same step, up and down in turn: the mean brightness stays, so
// brightness matching does not undo it and the distance to the frame is the step.
QueryDescriptor shifted(const FrameDescriptor& frame, int step)
{
    return queryOf(frame, [step](int index, int value) { return value + (index % 2 ? step : -step); });
}

// A small library searched the way the service searches it: a frame index, here with so
// few lists that every one is visited.
struct TestLibrary
{
    std::vector<std::pair<std::int64_t, FrameDescriptor>> frames;

    void add(std::int64_t film, const FrameDescriptor& frame) { frames.emplace_back(film, frame); }

    Verdict decide(const QueryDescriptor& query) const { return Decide(query, search(query)); }

    // As the service answers: every reading of the query.
    Verdict recognise(const QueryDescriptor& query) const
    {
        return Recognise(query, [this](const QueryDescriptor& reading) { return search(reading); });
    }

    std::vector<FilmCandidates> search(const QueryDescriptor& query) const
    {
        std::vector<IndexedFilm> films;
        for (const auto& [film, frame] : frames)
            if (std::none_of(films.begin(), films.end(), [&](const IndexedFilm& f) { return f.id == film; }))
                films.push_back({film, 1});
        IndexBuildOptions options;
        options.lists = 4;
        const auto index = FrameIndex::build(
            films, frames.size(),
            [this](const FrameVisitor& visit) {
                for (const auto& [film, frame] : frames)
                    visit(film, frame);
            },
            options);
        SearchOptions search = LibraryOptions().search;
        search.probes = options.lists;
        return GroupByFilm(FrameSearch(index, {}, nullptr).nearest(query, search));
    }
};

// Films 1 to count, each of fifty detailed frames a quarter second apart.
TestLibrary libraryOf(std::mt19937& random, int count,
                      std::vector<std::vector<FrameDescriptor>>* frames = nullptr)
{
    TestLibrary library;
    for (int film = 1; film <= count; ++film) {
        std::vector<FrameDescriptor> stored;
        for (int index = 0; index < 50; ++index) {
            stored.push_back(detailedFrame(random, index * 250));
            library.add(film, stored.back());
        }
        if (frames)
            frames->push_back(std::move(stored));
    }
    return library;
}

} // namespace

class DecisionTest : public QObject
{
    Q_OBJECT

private slots:

    // A reading's reach: a frame beyond it cannot make an answer, however far the best other
    // film lies, and a frame just within it with the best lead can; black bars count as the
    // distance counts them.
    void reachBoundsTheAnswer()
    {
        std::mt19937 random(21);
        for (int trial = 0; trial < 40; ++trial) {
            const FrameDescriptor frame = detailedFrame(random, 0);
            const int scale = 10 + trial * 6; // from dark and flat to full contrast
            // Letterboxed: black rows, which (unlike black columns) the query keeps comparing.
            const bool boxed = trial % 3 == 0;
            const QueryDescriptor query = queryOf(frame, [&](int index, int value) {
                if (boxed && (CellRow(index) == 0 || CellRow(index) == kGridRows - 1))
                    return 0;
                return 128 + (value - 128) * scale / 250;
            });
            for (const Reading kind :
                 {Reading::AsIs, Reading::Toned, Reading::Subtitled, Reading::Mirrored, Reading::Reframed}) {
                const double reach = ReachOf(query, kind, 50);
                Evidence evidence = EvidenceOf(query, {{1, reach, {{1, 0, reach}}}}, kind);
                const double share = reach > 0 ? reach / evidence.distance : 1.0;
                evidence.rival = 1000;
                evidence.distance = (reach + 0.01) / share;
                QVERIFY2(SimilarityOf(evidence) < 50, qPrintable(QString("beyond reach %1").arg(reach)));
                if (reach > 0.05) {
                    evidence.distance = (reach - 0.01) / share;
                    QVERIFY2(SimilarityOf(evidence) >= 50, qPrintable(QString("within reach %1").arg(reach)));
                }
            }
        }
    }
    // A screenshot with some noise, of a film that no other film resembles: answered with
    // its film and moment, and sure.
    void clearWinner()
    {
        std::mt19937 random(1);
        std::vector<std::vector<FrameDescriptor>> frames;
        const TestLibrary library = libraryOf(random, 3, &frames);
        std::uniform_int_distribution<int> noise(-3, 3);
        for (const int index : {0, 17, 49}) {
            const FrameDescriptor& frame = frames[1][static_cast<std::size_t>(index)];
            const Verdict verdict =
                library.decide(queryOf(frame, [&](int, int value) { return value + noise(random); }));
            QVERIFY(verdict.found);
            QCOMPARE(verdict.filmId, std::int64_t(2));
            QCOMPARE(verdict.positionMs, frame.positionMs);
            QVERIFY2(verdict.similarity >= 90, qPrintable(QString::number(verdict.similarity)));
            QVERIFY(verdict.similarity <= 100);
        }
    }

    // The same picture in two films (a film and a copy of it under another title): the
    // evidence does not point at one of them, so neither is answered. Without the copy the
    // very same screenshot is answered.
    void twoFilmsBothMatch()
    {
        std::mt19937 random(2);
        std::vector<std::vector<FrameDescriptor>> frames;
        TestLibrary library = libraryOf(random, 2, &frames);
        const TestLibrary withoutCopy = library;
        const FrameDescriptor& original = frames[0][10];
        std::uniform_int_distribution<int> tiny(-1, 1);
        const FrameDescriptor copy =
            frameOf(5000, [&](int index) { return original.values[index] + tiny(random); });
        library.add(2, copy);

        const QueryDescriptor screenshot = shifted(original, 2);
        const Verdict verdict = library.decide(screenshot);
        QVERIFY(!verdict.found);
        QVERIFY(verdict.similarity < 50);
        const Verdict alone = withoutCopy.decide(screenshot);
        QVERIFY(alone.found);
        QCOMPARE(alone.filmId, std::int64_t(1));
        QCOMPARE(alone.positionMs, original.positionMs);
    }

    // A long still shot stores many frames of one picture. They must not crowd the copy in
    // another film out of the candidates, or the answer would look unambiguous.
    void stillShotAndCopy()
    {
        std::mt19937 random(6);
        TestLibrary library = libraryOf(random, 2);
        const FrameDescriptor still = detailedFrame(random, 0);
        for (int index = 0; index < 60; ++index)
            library.add(3, frameOf(20000 + index * 250, [&](int cell) { return still.values[cell]; }));
        const TestLibrary withoutCopy = library;
        library.add(4, frameOf(1000, [&](int cell) { return still.values[cell] + (cell % 2 ? 2 : -2); }));

        const QueryDescriptor screenshot = shifted(still, 1);
        QVERIFY(!library.decide(screenshot).found);
        const Verdict alone = withoutCopy.decide(screenshot);
        QVERIFY(alone.found);
        QCOMPARE(alone.filmId, std::int64_t(3));
    }

    // A picture that says little: a uniform grey one is never answered, even though the
    // library holds one like it; a dark, flat one, near the dark scenes of other films too,
    // is refused at a distance at which a detailed picture is answered.
    void uniformPicture()
    {
        std::mt19937 random(3);
        TestLibrary library = libraryOf(random, 2);
        const FrameDescriptor grey = frameOf(0, [](int) { return 128; });
        library.add(3, grey);
        std::uniform_int_distribution<int> noise(-3, 3);
        QVERIFY(!library.decide(queryOf(grey, [&](int, int value) { return value + noise(random); })).found);

        std::uniform_int_distribution<int> dim(10, 26);
        const FrameDescriptor dark = frameOf(1000, [&](int) { return dim(random); });
        const FrameDescriptor detailed = detailedFrame(random, 2000);
        library.add(3, dark);
        library.add(3, detailed);
        for (const std::int64_t film : {1, 2})
            library.add(film, frameOf(5000, [&](int) { return dim(random); }));
        const Verdict darkVerdict = library.decide(shifted(dark, 3));
        const Verdict detailedVerdict = library.decide(shifted(detailed, 3));
        QCOMPARE(darkVerdict.filmId, std::int64_t(3));
        QVERIFY(!darkVerdict.found);
        QVERIFY(detailedVerdict.found);
        QCOMPARE(detailedVerdict.positionMs, std::int64_t(2000));
        QVERIFY(darkVerdict.evidence.information < detailedVerdict.evidence.information);
    }

    // A screenshot of a film that is not in the library, whose nearest stored frame is
    // close (a scene much like one of another film's, the same place filmed twice): not
    // found. A screenshot of the stored frame itself, a little disturbed, is found.
    void filmNotIndexedWithCloseFrame()
    {
        std::mt19937 random(4);
        std::vector<std::vector<FrameDescriptor>> frames;
        const TestLibrary library = libraryOf(random, 3, &frames);
        for (const int index : {3, 25, 44}) {
            const FrameDescriptor& stored = frames[0][static_cast<std::size_t>(index)];
            const Verdict stranger = library.decide(shifted(stored, 12));
            QCOMPARE(stranger.filmId, std::int64_t(1));                        // the nearest film...
            QVERIFY(stranger.evidence.distance < stranger.evidence.rival / 3); // ...is by far the nearest,
            QVERIFY(!stranger.found);                                          // and still not answered
            QVERIFY(library.decide(shifted(stored, 2)).found);
        }
    }

    // Letterboxed pictures share their black bars with every letterboxed frame: a stranger
    // boxed alike is not answered for the bars it shares, while a boxed copy of a stored
    // frame still is.
    void blackBarsDoNotMakeAStrangerNear()
    {
        std::mt19937 random(7);
        TestLibrary library = libraryOf(random, 2);
        // Black above and below: the grid's two first and two last rows, the top and bottom blocks.
        const auto bar = [](int cell) {
            const int row = (cell - hm::kBlockCount) / hm::kGridColumns;
            return cell == 0 || cell == 3 || cell == 8 || cell == 11 ||
                   (cell >= hm::kBlockCount && (row < 2 || row > 4));
        };
        const FrameDescriptor stored = detailedFrame(random, 3000);
        const FrameDescriptor boxed =
            frameOf(3000, [&](int cell) { return bar(cell) ? 0 : stored.values[cell]; });
        library.add(3, boxed);

        const Verdict copy = library.decide(shifted(boxed, 1));
        QVERIFY(copy.found);
        QCOMPARE(copy.filmId, std::int64_t(3));
        // Every value inside the picture 14 levels off: over all values, bars included, under 7.
        const QueryDescriptor stranger = queryOf(
            boxed, [&](int cell, int value) { return bar(cell) ? 0 : value + (cell % 2 ? 14 : -14); });
        const Verdict verdict = library.decide(stranger);
        QCOMPARE(verdict.filmId, std::int64_t(3));
        QVERIFY2(verdict.evidence.distance >= 13, qPrintable(QString::number(verdict.evidence.distance)));
        QVERIFY(!verdict.found);
    }

    // A letterbox's bars say nothing of the picture: a flat picture boxed is as weak an
    // answer as the same picture without bars, however near or far its frame.
    void barsAddNoInformation()
    {
        std::mt19937 random(9);
        std::uniform_int_distribution<int> flat(95, 125);
        const FrameDescriptor picture = frameOf(2000, [&](int) { return flat(random); });
        const auto bar = [](int cell) {
            return cell == 0 || cell == 3 || cell == 8 || cell == 11 ||
                   (cell >= hm::kBlockCount && (CellRow(cell) == 0 || CellRow(cell) == kGridRows - 1));
        };
        const FrameDescriptor boxed =
            frameOf(2000, [&](int cell) { return bar(cell) ? 0 : picture.values[cell]; });
        TestLibrary plain = libraryOf(random, 2);
        TestLibrary letterboxed = plain;
        plain.add(3, picture);
        letterboxed.add(3, boxed);
        for (const int step : {1, 2, 3, 4, 6}) {
            const Verdict bare = plain.decide(shifted(picture, step));
            const Verdict inBars = letterboxed.decide(queryOf(boxed, [&](int cell, int value) {
                return bar(cell) ? 0 : value + (cell % 2 ? step : -step);
            }));
            QCOMPARE(inBars.filmId, std::int64_t(3));
            QVERIFY2(
                std::fabs(inBars.evidence.information - bare.evidence.information) < 1.0,
                qPrintable(QString("%1 %2").arg(inBars.evidence.information).arg(bare.evidence.information)));
            QVERIFY2(std::abs(inBars.similarity - bare.similarity) <= 3,
                     qPrintable(QString("step %1: %2 boxed, %3 bare")
                                    .arg(step)
                                    .arg(inBars.similarity)
                                    .arg(bare.similarity)));
        }
    }

    // A screenshot changed on its way (a tone curve, burnt-in subtitles) is read as it was
    // before the change, and found at its moment, far surer than read as it is. A stranger
    // changed the same way is still not answered.
    void changedScreenshotIsReadBack_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<int>("reading");
        QTest::newRow("gamma 0.8") << 0 << int(Reading::Toned);
        QTest::newRow("gamma 1.25") << 1 << int(Reading::Toned);
        QTest::newRow("subtitles") << 2 << int(Reading::Subtitled);
    }
    void changedScreenshotIsReadBack()
    {
        QFETCH(int, change);
        QFETCH(int, reading);
        std::mt19937 random(5);
        std::vector<std::vector<FrameDescriptor>> frames;
        const TestLibrary library = libraryOf(random, 3, &frames);
        const auto changed = [change](const FrameDescriptor& frame) {
            return queryOf(frame, [change](int cell, int value) {
                if (change < 2)
                    return static_cast<int>(
                        std::lround(255 * std::pow(value / 255.0, change == 0 ? 0.8 : 1.25)));
                // White letters with black outlines over the grid's two last rows and the
                // two lowest blocks.
                const bool covered =
                    cell == 8 || cell == 11 || cell >= kDescriptorBytes - 2 * hm::kGridColumns;
                return covered ? (cell % 2 ? 250 : 5) : value;
            });
        };
        const FrameDescriptor& frame = frames[2][30];
        const QueryDescriptor screenshot = changed(frame);
        const Verdict asItIs = library.decide(screenshot);
        const Verdict verdict = library.recognise(screenshot);
        QVERIFY(verdict.found);
        QVERIFY2(verdict.similarity > asItIs.similarity + 10,
                 qPrintable(QString("%1 %2").arg(verdict.similarity).arg(asItIs.similarity)));
        QCOMPARE(verdict.filmId, std::int64_t(3));
        QCOMPARE(verdict.positionMs, frame.positionMs);
        QCOMPARE(int(verdict.evidence.reading), reading);

        QVERIFY(!library.recognise(changed(detailedFrame(random, 0))).found);
    }

    // An answer of a reading that moves the picture takes its position from the check of its
    // frame on the stored pictures, when the check places that film; the other readings'
    // answers need no check.
    void reframedAnswerTakesThePlacedPosition()
    {
        std::mt19937 random(5);
        const QueryDescriptor screenshot =
            queryOf(detailedFrame(random, 0), [](int, int value) { return value; });
        const std::vector<QueryReading> readings = ReadingsOf(screenshot);
        constexpr std::int64_t kFound = 4000;
        Reading answering = Reading::Reframed;
        // Film 3 near only in the answering kind of reading, film 1 far in every reading.
        const auto search = [&](const QueryDescriptor&, const SearchHint& hint) {
            std::vector<FilmCandidates> found;
            if (readings[static_cast<std::size_t>(hint.reading)].reading == answering)
                found.push_back({3, 0.5, {{3, kFound, 0.5}}});
            found.push_back({1, 30.0, {{1, 0, 30.0}}});
            return found;
        };
        std::vector<CheckedFrame> checked;
        std::int64_t placedFilm = 3;
        const FrameCheck check = [&](const QueryDescriptor&, const std::vector<CheckedFrame>& frames,
                                     Reading) {
            checked = frames;
            Verdict placed;
            placed.filmId = placedFilm;
            placed.positionMs = frames.front().positionMs + 250;
            return placed;
        };
        Verdict verdict = Recognise(screenshot, search, {}, check);
        QVERIFY(verdict.found);
        QCOMPARE(int(verdict.evidence.reading), int(Reading::Reframed));
        QCOMPARE(checked.size(), std::size_t(1));
        QCOMPARE(checked.front().filmId, std::int64_t(3));
        QCOMPARE(checked.front().positionMs, kFound);
        QCOMPARE(verdict.filmId, std::int64_t(3));
        QCOMPARE(verdict.positionMs, kFound + 250);

        placedFilm = 1; // the pictures place another film: the reading's position stands
        verdict = Recognise(screenshot, search, {}, check);
        QCOMPARE(verdict.filmId, std::int64_t(3));
        QCOMPARE(verdict.positionMs, kFound);

        for (const Reading other : {Reading::AsIs, Reading::Toned, Reading::Mirrored}) {
            answering = other;
            checked.clear();
            verdict = Recognise(screenshot, search, {}, check);
            QVERIFY(verdict.found);
            QCOMPARE(int(verdict.evidence.reading), int(other));
            QCOMPARE(verdict.positionMs, kFound);
            QVERIFY(checked.empty());
        }
    }

    // Where the whole check answers nothing, the check without the bottom is made, and its
    // verdict stands only for the film the whole check placed nearest: subtitles change the
    // bottom, not which film the rest of the picture is.
    void bottomlessCheckStandsOnlyForTheWholeChecksFilm_data()
    {
        QTest::addColumn<double>("asIsDistance");
        QTest::addColumn<int>("wholeSimilarity");
        QTest::addColumn<double>("wholeDistance");
        QTest::addColumn<qint64>("bottomlessFilm");
        QTest::addColumn<int>("checks");
        QTest::addColumn<qint64>("answered"); // 0: not found

        QTest::newRow("the same film") << 10.0 << 20 << 8.0 << qint64(3) << 2 << qint64(3);
        QTest::newRow("another film") << 10.0 << 20 << 8.0 << qint64(4) << 2 << qint64(0);
        QTest::newRow("the whole check answers") << 10.0 << 70 << 1.0 << qint64(3) << 1 << qint64(3);
        QTest::newRow("as it is, far: a crop") << 45.0 << 20 << 8.0 << qint64(3) << 2 << qint64(3);
        QTest::newRow("placed too far for subtitles") << 10.0 << 20 << 25.0 << qint64(3) << 1 << qint64(0);
    }
    void bottomlessCheckStandsOnlyForTheWholeChecksFilm()
    {
        QFETCH(double, asIsDistance);
        QFETCH(int, wholeSimilarity);
        QFETCH(double, wholeDistance);
        QFETCH(qint64, bottomlessFilm);
        QFETCH(int, checks);
        QFETCH(qint64, answered);
        std::mt19937 random(6);
        const QueryDescriptor screenshot =
            queryOf(detailedFrame(random, 0), [](int, int value) { return value; });
        // Every reading finds film 1 about as far as the query as it is, and film 2 a little further.
        const auto search = [&](const QueryDescriptor&, const SearchHint&) {
            return std::vector<FilmCandidates>{{1, asIsDistance, {{1, 0, asIsDistance}}},
                                               {2, asIsDistance + 1, {{2, 0, asIsDistance + 1}}}};
        };
        std::vector<Reading> made;
        std::vector<bool> bottomLeftOut;
        const FrameCheck check = [&](const QueryDescriptor& query, const std::vector<CheckedFrame>&,
                                     Reading weighedAs) {
            made.push_back(weighedAs);
            bottomLeftOut.push_back(query.ignoredRows != 0);
            const bool bottomless = weighedAs == Reading::PicturedSubtitled;
            Verdict placed;
            placed.filmId = bottomless ? bottomlessFilm : 3;
            placed.positionMs = 7000;
            placed.similarity = bottomless ? 80 : wholeSimilarity;
            placed.evidence.distance = bottomless ? 2.0 : wholeDistance;
            placed.evidence.reading = weighedAs;
            return placed;
        };
        const Verdict verdict = Recognise(screenshot, search, {}, check);
        QCOMPARE(int(made.size()), checks);
        for (std::size_t c = 0; c < made.size(); ++c) {
            QCOMPARE(int(made[c]), int(c == 0 ? Reading::Pictured : Reading::PicturedSubtitled));
            QCOMPARE(bottomLeftOut[c], c > 0);
        }
        QCOMPARE(verdict.found, answered != 0);
        if (answered != 0) {
            QCOMPARE(verdict.filmId, std::int64_t(answered));
            QCOMPARE(verdict.positionMs, std::int64_t(7000));
            QCOMPARE(int(verdict.evidence.reading),
                     int(checks == 2 ? Reading::PicturedSubtitled : Reading::Pictured));
        }
    }

    // The reading without the bottom is made only for a picture that subtitles could have
    // come from: a screenshot whose bottom differs from its frame's more than letters over
    // it could (a dark floor turned white) is not answered by leaving the bottom out, even
    // though that reading alone matches the frame exactly.
    void subtitlesExplainOnlyPartOfThePicture_data()
    {
        QTest::addColumn<int>("bottom");
        QTest::addColumn<bool>("found");
        QTest::newRow("letters over a dark floor") << 110 << true;
        QTest::newRow("the floor turned white") << 255 << false;
    }
    void subtitlesExplainOnlyPartOfThePicture()
    {
        QFETCH(int, bottom);
        QFETCH(bool, found);
        std::mt19937 random(8);
        TestLibrary library = libraryOf(random, 2);
        const auto covered = [](int cell) {
            return cell == 8 || cell == 11 || cell >= kDescriptorBytes - 2 * hm::kGridColumns;
        };
        const FrameDescriptor lit = detailedFrame(random, 4000);
        const FrameDescriptor frame =
            frameOf(4000, [&](int cell) { return covered(cell) ? 0 : lit.values[cell]; });
        library.add(3, frame);
        const QueryDescriptor screenshot = queryOf(frame, [&](int cell, int value) {
            return covered(cell) ? (cell % 2 ? bottom : bottom - 100) : value;
        });

        const std::vector<QueryReading> readings = ReadingsOf(screenshot);
        const auto subtitled = std::find_if(readings.begin(), readings.end(), [](const QueryReading& r) {
            return r.reading == Reading::Subtitled;
        });
        QVERIFY(subtitled != readings.end());
        const Verdict alone =
            Decide(subtitled->query, library.search(subtitled->query), {}, Reading::Subtitled);
        QVERIFY(alone.found);
        QCOMPARE(alone.filmId, std::int64_t(3));

        const Verdict verdict = library.recognise(screenshot);
        QCOMPARE(verdict.found, found);
        if (found) {
            QCOMPARE(verdict.filmId, std::int64_t(3));
            QCOMPARE(int(verdict.evidence.reading), int(Reading::Subtitled));
        }
    }

    // A frame checked on its stored picture, placed near it, of a picture with something in
    // it and with no other film near: its lead counts up to 7.4 times. Farther, flatter, with
    // a nearer rival, or checked without the bottom, it counts up to 4.5 times, as before.
    void nearPlacementCountsAFarLead_data()
    {
        QTest::addColumn<double>("distance");
        QTest::addColumn<double>("rival");
        QTest::addColumn<double>("information");
        QTest::addColumn<int>("reading");
        QTest::addColumn<bool>("answered");
        const int whole = int(Reading::Pictured);
        QTest::newRow("near, detailed, far rival") << 3.35 << 28.2 << 16.4 << whole << true;
        QTest::newRow("just within the near distance") << 4.4 << 40.0 << 50.0 << whole << true;
        QTest::newRow("just beyond it") << 4.6 << 40.0 << 50.0 << whole << false;
        QTest::newRow("too little information") << 3.35 << 28.2 << 9.0 << whole << false;
        QTest::newRow("a nearer rival") << 3.35 << 15.0 << 16.4 << whole << false;
        QTest::newRow("checked without the bottom")
            << 3.35 << 28.2 << 16.4 << int(Reading::PicturedSubtitled) << false;
    }
    void nearPlacementCountsAFarLead()
    {
        QFETCH(double, distance);
        QFETCH(double, rival);
        QFETCH(double, information);
        QFETCH(int, reading);
        QFETCH(bool, answered);
        const Evidence evidence{distance, rival, information, static_cast<Reading>(reading), 0.56};
        QCOMPARE(SimilarityOf(evidence) >= DecisionOptions().answerSimilarity, answered);
    }

    // Similarity falls as the distance grows, from certain to nothing, and stays in 0..100.
    void similarityFollowsDistance()
    {
        int previous = 101;
        for (const double distance : {0.0, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0}) {
            const int similarity = SimilarityOf(Evidence{distance, kNoRival, 50.0});
            QVERIFY2(similarity <= previous, qPrintable(QString::number(distance)));
            QVERIFY(similarity >= 0 && similarity <= 100);
            previous = similarity;
        }
        QCOMPARE(SimilarityOf(Evidence{0.0, kNoRival, 50.0}), 100);
        QCOMPARE(SimilarityOf(Evidence{32.0, kNoRival, 50.0}), 0);
        // A rival as near as the best film caps it below the answer level.
        QVERIFY(SimilarityOf(Evidence{1.0, 1.0, 50.0}) < DecisionOptions().answerSimilarity);
    }
};

QTEST_GUILESS_MAIN(DecisionTest)
#include "tst_decision.moc"
