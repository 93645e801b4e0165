/*
 * Checks that a search through an index of film frames gives the answers a plain scan of the
 * frames gives, and that the index survives saving, merging and changes to its store. Synthetic
 * libraries made from fixed seeds feed one set of frames both to FrameIndex::build and to
 * FullScan. Queries are stored frames, disturbed copies of them, or frames of unrelated films, and
 * they pass through the same text parser whichever test sends them. Tests of search options take
 * no outside truth: they compare two searches whose options should visit the same lists. The last
 * tests work on real database files in a temporary folder shared by the whole run.
 */
#include "FrameIndex.h"
#include "FrameIndexStorage.h"
#include "FullScan.h"
#include "LibraryIndex.h"
#include "ServiceFixtures.h"
#include "VideoLikeFrames.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <random>
#include <sqlite3.h>

using namespace hm::service;

namespace {

// Pairs a frame with its film's id, so one flat vector can feed both the index and the full scan
// in the same order.
struct StoredFrame
{
    std::int64_t filmId;
    FrameDescriptor frame;
};

// A library of video-like films, some 4:3 (their outer columns lie outside the picture).
struct SyntheticLibrary
{
    std::vector<IndexedFilm> films;
    std::vector<StoredFrame> frames;

    // Films get ids from 1 and revision 1, and their frames are appended film by film. Tests count
    // on this: with 400 frames a film, film 3 starts at frame 800. The seed fixes the content, so
    // another seed gives unrelated pictures.
    SyntheticLibrary(int filmCount, int framesPerFilm, int seed)
    {
        std::mt19937 random(static_cast<std::uint32_t>(seed));
        for (int film = 1; film <= filmCount; ++film) {
            films.push_back({film, 1});
            // Every fourth film gets mask 0x3FE, which is 0x7FF without bits 0 and 10, so the
            // first and last of the eleven columns are left out.
            for (const FrameDescriptor& frame :
                 fixtures::videoLikeFrames(random, framesPerFilm, film % 4 == 0 ? 0x3FE : 0x7FF))
                frames.push_back({film, frame});
        }
    }

    FrameSource source() const
    {
        // The source holds a pointer to this library, not the frames, so the library must outlive
        // its use and stay where it is.
        return [this](const FrameVisitor& visit) {
            for (const StoredFrame& stored : frames)
                visit(stored.filmId, stored.frame);
        };
    }

    FullScan fullScan() const
    {
        FullScan matcher;
        // Adds the very frames that source() hands to the index, so any difference in answers
        // comes from the search and not from the data.
        for (const StoredFrame& stored : frames)
            matcher.add(stored.filmId, stored.frame);
        return matcher;
    }
};

// The query a client would send for a picture: width class and values, its columns
// worked out by the parser.
QueryDescriptor query(const FrameDescriptor& frame, int widthClass,
                      const std::function<int(int, int)>& change)
{
    // The text is the width class and then one value per cell, each followed by a comma. The
    // frame's own mask is not passed on, so a query's columns depend only on the values sent.
    std::string text = std::to_string(widthClass) + ",";
    // The clamp keeps each value in a byte's range: 250 at a gain of 1.1 becomes 275 and is sent
    // as 255, and a dark cell that noise takes below zero is sent as 0.
    for (int cell = 0; cell < kDescriptorBytes; ++cell)
        text += std::to_string(std::clamp(change(cell, frame.values[cell]), 0, 255)) + ",";
    return ParseQueryDescriptor(text);
}

// The answer the service gives from the candidates: the nearest, if close enough.
std::optional<Candidate> answer(const std::vector<Candidate>& candidates, const QueryDescriptor& descriptor)
{
    // The empty check must come before front(). A distance equal to notFoundDistance still counts
    // as an answer; only a greater one is turned down.
    if (IsFeatureless(descriptor.values, descriptor.columnMask) || candidates.empty() ||
        candidates.front().distance > MatchOptions().notFoundDistance)
        return std::nullopt;
    return candidates.front();
}

// Screenshots of stored frames as a player shows them: with noise, brighter or darker,
// a 4:3 picture pillarboxed in a 16:9 window.
std::vector<QueryDescriptor> disturbedCopies(const SyntheticLibrary& library, int count, std::mt19937& random)
{
    // Both ends of the distribution are included, hence the minus one. The library must hold at
    // least one frame, or the subtraction wraps round to a huge index.
    std::uniform_int_distribution<std::size_t> pick(0, library.frames.size() - 1);
    std::uniform_int_distribution<int> noise(-4, 4);
    std::vector<QueryDescriptor> queries;
    for (int index = 0; index < count; ++index) {
        const FrameDescriptor& frame = library.frames[pick(random)].frame;
        const bool narrow = frame.columnMask != 0x7FF;
        // The gain follows the query's number: 0, 3, 6 are brighter, 1, 4, 7 darker, and the rest
        // unchanged. A value of 100 becomes 110, 90 or 100 before noise of at most 4 either way.
        const double gain = index % 3 == 0 ? 1.1 : index % 3 == 1 ? 0.9 : 1.0;
        // Noise is drawn cell by cell from the caller's generator, so the same seed and count
        // repeat the same queries. Black-bar cells return early and draw none, since bars are
        // exactly black.
        queries.push_back(query(frame, 3, [&](int cell, int value) {
            const int column = CellColumn(cell);
            if (narrow && (column == 0 || column == 10))
                return 0; // the window's black bars
            return static_cast<int>(value * gain) + noise(random);
        }));
    }
    return queries;
}

std::vector<QueryDescriptor> strangers(int count, int seed)
{
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    std::vector<QueryDescriptor> queries;
    // Makes forty frames for each query wanted and keeps those whose position is a multiple of
    // 10000 ms, so that the queries are spread over the film and are not near-identical
    // neighbours. The size check stops at count; fewer come back if too few positions fit.
    for (const FrameDescriptor& frame : fixtures::videoLikeFrames(random, count * 40, 0x7FF)) {
        if (queries.size() < static_cast<std::size_t>(count) && frame.positionMs % 10000 == 0)
            queries.push_back(query(frame, 3, [](int, int value) { return value; }));
    }
    return queries;
}

// A library of 24 films in 60 lists, searched as the service searches it.
IndexBuildOptions inLists(int lists)
{
    // Only the number of lists is set; the other build options keep their defaults.
    IndexBuildOptions options;
    options.lists = lists;
    return options;
}

// A library of 24 films in 60 lists, searched as the service searches it.
struct SixtyLists
{
    // Holds 24 films of 500 frames, 12000 in all, so a list has 200 frames on average. The search
    // gets no dropped films and no index of added ones.
    explicit SixtyLists(int seed)
        : library(24, 500, seed),
          index(FrameIndex::build(library.films, library.frames.size(), library.source(), inLists(60))),
          search(index, {}, nullptr)
    {}
    // Members are initialised in the order they are declared, whatever the initialiser list says:
    // the index is built from the library and the search from the index, so these three must keep
    // this order.
    SyntheticLibrary library;
    std::shared_ptr<const FrameIndex> index;
    FrameSearch search;
};

// The same frames in the same order.
bool sameCandidates(const std::vector<Candidate>& a, const std::vector<Candidate>& b)
{
    // Order counts as well as content, and distances are not compared. The size check also keeps
    // the loop from reading past the end of the shorter vector.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].filmId != b[i].filmId || a[i].positionMs != b[i].positionMs)
            return false;
    return true;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. All the tests share one object and so one folder, which means the files they make need
// distinct names.
class FrameIndexTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    std::string path(const char* name) const { return folder.filePath(name).toStdString(); }

    // Every query gets the same answer from the search as from the full scan: the same
    // film and frame, or nothing from both.
    static void compareWithFullScan(const FrameSearch& search, const FullScan& fullScan,
                                    const std::vector<QueryDescriptor>& queries, int* found)
    {
        // Adds to found only where the full scan has an answer, so callers can also check that the
        // queries were worth asking. A failed QCOMPARE returns from this helper only; the calling
        // test runs on, with its count cut short.
        SearchOptions options;
        options.probes = 6;
        for (const QueryDescriptor& descriptor : queries) {
            const std::optional<Match> exact = fullScan.find(descriptor);
            const std::optional<Candidate> indexed = answer(search.nearest(descriptor, options), descriptor);
            // Both must agree on whether there is an answer before either is dereferenced; after
            // this line, exact being set means indexed is set too.
            QCOMPARE(bool(indexed), bool(exact));
            if (exact) {
                QCOMPARE(indexed->filmId, exact->filmId);
                QCOMPARE(indexed->positionMs, exact->positionMs);
                QCOMPARE(indexed->distance, exact->distance);
                ++*found;
            }
        }
    }

private slots:
    // The lists a query visits are the kept least of (distance, list), least first, however
    // the distances lie: also where the threshold taken from every 16th list would leave
    // too few, and among ties.
    void nearestListsAsAFullSortRanksThem_data()
    {
        QTest::addColumn<int>("lists");
        QTest::addColumn<int>("kept");
        QTest::addColumn<QString>("shape");
        // With 60 lists, only lists 0, 16, 32 and 48 are a 16th one, so the sample is smaller than
        // the 12 lists to keep.
        QTest::newRow("few lists") << 60 << 12 << "random";
        QTest::newRow("a large index's wider look") << 16384 << 256 << "random";
        QTest::newRow("one list") << 16384 << 1 << "random";
        // Here kept equals the number of lists, so no list may be left out and the result is a
        // full sort.
        QTest::newRow("every list") << 1024 << 1024 << "random";
        // Eight distances over 16384 lists put about 2048 lists at each, far more than the 256
        // kept, so the cut falls inside a tie and the list number decides.
        QTest::newRow("eight distances, many ties") << 16384 << 256 << "ties";
        QTest::newRow("all at one distance") << 2048 << 100 << "equal";
        // The 1024 sampled lists lie at -15000 or below and the others at -5000 or above, so all
        // 256 kept are sampled ones and the sample tells nothing true of the rest.
        QTest::newRow("every 16th nearest: the threshold leaves too few") << 16384 << 256 << "sampled";
        // Distances fall from 4096 at list 0 to 1 at list 4095, so the 300 kept are the last ones
        // met and must come back in reverse order.
        QTest::newRow("the nearest lists last") << 4096 << 300 << "falling";
    }
    void nearestListsAsAFullSortRanksThem()
    {
        QFETCH(int, lists);
        QFETCH(int, kept);
        QFETCH(QString, shape);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> spread(-5000.0f, 5000.0f);
        std::vector<float> distances(static_cast<std::size_t>(lists));
        for (int list = 0; list < lists; ++list) {
            // Each shape fills the distances its own way; a shape name not listed above the last
            // branch gets the falling distances.
            float& distance = distances[static_cast<std::size_t>(list)];
            if (shape == "random")
                distance = spread(random);
            else if (shape == "ties")
                distance = static_cast<float>(random() % 8) * 10.0f;
            else if (shape == "equal")
                distance = 7.0f;
            else if (shape == "sampled")
                distance = list % 16 == 0 ? spread(random) - 20000.0f : spread(random);
            else
                distance = static_cast<float>(lists - list);
        }
        std::vector<std::pair<float, std::uint32_t>> expected;
        for (int list = 0; list < lists; ++list)
            expected.emplace_back(distances[static_cast<std::size_t>(list)],
                                  static_cast<std::uint32_t>(list));
        // Pairs compare by distance and then by list number, which settles ties: at equal
        // distances lists 0, 1, 2 come in that order.
        std::sort(expected.begin(), expected.end());
        // In each row kept is no more than lists, so this only cuts the tail and never pads the
        // answer with made-up pairs.
        expected.resize(static_cast<std::size_t>(kept));
        // Compares the distances as well as the list numbers, and exactly, so the distances
        // returned must be the ones passed in.
        QVERIFY(frame_index::nearestLists(distances, static_cast<std::size_t>(kept)) == expected);
    }

    // A search measures a run of frames of one mask eight at a time: each list's frames are
    // grouped by mask, within their own list, each with its values, film and position, and in
    // their order within a mask. A list already grouped stays as it is.
    void listsAreGroupedByMask()
    {
        OwnedStorage storage;
        // Neighbouring entries bound a list: frames 0 to 5, 6 and 7, and 8 to 10. The last entry
        // is the number of frames, so there is one entry more than there are lists.
        storage.listStartData = {0, 6, 8, 11};
        storage.maskData = {0x7FF, 0x1FC, 0x7FF, 0x3FE, 0x1FC, 0x7FF, 0x7FF, 0x3FE, 0x1FC, 0x3FE, 0x7FF};
        const std::size_t frames = storage.maskData.size();
        storage.valueData.resize(frames * kDescriptorBytes);
        for (std::size_t frame = 0; frame < frames; ++frame) {
            // Values, slot and position all depend on the frame's number, so a frame whose parts
            // were moved apart, or moved to the wrong place, shows up below.
            for (int cell = 0; cell < kDescriptorBytes; ++cell)
                storage.valueData[frame * kDescriptorBytes + static_cast<std::size_t>(cell)] =
                    static_cast<std::uint8_t>(frame * 7 + static_cast<std::size_t>(cell));
            storage.slotData.push_back(static_cast<std::uint32_t>(100 + frame));
            storage.positionData.push_back(static_cast<std::uint32_t>(1000 * frame));
        }
        // Grouping works in place, so the original must be copied first to compare with.
        const OwnedStorage before = storage;
        frame_index::groupListsByMask(storage);
        QVERIFY(storage.listStartData == before.listStartData);
        // By list, the frames each place holds after grouping.
        const std::vector<std::size_t> expected = {1, 4, 3, 0, 2, 5, 7, 6, 8, 9, 10};
        // Within a list the masks come in rising order. The first list has 0x1FC at frames 1 and
        // 4, 0x3FE at 3, and 0x7FF at 0, 2 and 5, which gives 1, 4, 3, 0, 2, 5. The second list
        // swaps its two frames, and the third is already in order and stays.
        for (std::size_t place = 0; place < frames; ++place) {
            const std::size_t from = expected[place];
            QCOMPARE(storage.maskData[place], before.maskData[from]);
            QCOMPARE(storage.slotData[place], before.slotData[from]);
            QCOMPARE(storage.positionData[place], before.positionData[from]);
            QVERIFY(std::equal(
                storage.valueData.begin() + static_cast<std::ptrdiff_t>(place * kDescriptorBytes),
                storage.valueData.begin() + static_cast<std::ptrdiff_t>((place + 1) * kDescriptorBytes),
                before.valueData.begin() + static_cast<std::ptrdiff_t>(from * kDescriptorBytes)));
        }
    }

    void searchAgreesWithFullScan()
    {
        // 48 films of 500 frames make 24000 frames, and 48 lists hold about 500 each. The
        // comparison visits 6 lists first, so it tests a search that leaves most of the index
        // unread.
        const SyntheticLibrary library(48, 500, 1);
        IndexBuildOptions options;
        options.lists = 48;
        const auto index = FrameIndex::build(library.films, library.frames.size(), library.source(), options);
        QCOMPARE(index->size(), library.frames.size());
        QCOMPARE(index->listCount(), std::size_t(48));
        QCOMPARE(index->probe(query(library.frames[0].frame, 3, [](int, int v) { return v; }), 6).size(),
                 std::size_t(6));

        const FrameSearch search(index, {}, nullptr);
        const FullScan fullScan = library.fullScan();
        std::mt19937 random(2);
        int found = 0;
        compareWithFullScan(search, fullScan, disturbedCopies(library, 400, random), &found);
        // Agreement alone would also hold if both sides found nothing, so most copies must really
        // be found.
        QVERIFY2(found >= 390, "nearly every disturbed copy is found by the full scan");
        int strangersFound = 0;
        compareWithFullScan(search, fullScan, strangers(100, 99), &strangersFound);
        // Strangers come from another seed and must get no answer; one found would mean the
        // threshold lets unrelated pictures through.
        QCOMPARE(strangersFound, 0);

        // Candidates are the nearest frames, nearest first, several per film.
        const auto candidates =
            search.nearest(query(library.frames[700].frame, 3, [](int, int v) { return v; }));
        // Asked with default options, the search fills its whole candidate list of 32 from a
        // library this large.
        QCOMPARE(candidates.size(), std::size_t(32));
        QVERIFY(
            std::is_sorted(candidates.begin(), candidates.end(),
                           [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; }));
        // An unchanged stored frame must match itself at distance zero. Frame 700 of films with
        // 500 frames each belongs to film 2, which has the full eleven columns.
        QCOMPARE(candidates.front().distance, 0.0);
        const std::vector<FilmCandidates> films = GroupByFilm(candidates);
        QCOMPARE(films.front().filmId, library.frames[700].filmId);
        QVERIFY(films.front().frames.size() > 1);
        // The groups together must hold as many frames as there were candidates, so that grouping
        // neither loses nor repeats one.
        std::size_t grouped = 0;
        for (const FilmCandidates& film : films)
            grouped += film.frames.size();
        QCOMPARE(grouped, candidates.size());
    }

    // Centres trained in two levels and frames assigned through the nearest groups: exactly
    // the lists asked for, a stored frame in the list a query of it visits first (else a
    // search could miss it), and the full scan's answers. Uneven shares, one list a group.
    void twoLevelIndexAgreesWithFullScan_data()
    {
        QTest::addColumn<int>("lists");
        QTest::addColumn<int>("groups");
        // 300 does not divide by 17, nor 251 by 7, so groups get unequal numbers of lists and the
        // total must still come out exact. The last row leaves each group a single list.
        QTest::newRow("300 in 17") << 300 << 17;
        QTest::newRow("251 in 7") << 251 << 7;
        QTest::newRow("60 in 60") << 60 << 60;
    }
    void twoLevelIndexAgreesWithFullScan()
    {
        QFETCH(int, lists);
        QFETCH(int, groups);
        // Static, so the three rows share one library of 12800 frames instead of making it again.
        static const SyntheticLibrary library(32, 400, 7);
        IndexBuildOptions options;
        options.lists = lists;
        options.groups = groups;
        const auto index = FrameIndex::build(library.films, library.frames.size(), library.source(), options);
        QCOMPARE(index->listCount(), std::size_t(lists));
        QCOMPARE(index->size(), library.frames.size());
        const FrameSearch search(index, {}, nullptr);

        // Setting both probe counts to 1 keeps the wider look from adding lists, so a frame can
        // only be found in the first list its query visits.
        SearchOptions firstListOnly;
        firstListOnly.probes = 1;
        firstListOnly.widerProbes = 1;
        firstListOnly.candidates = 1;
        int inFirstList = 0;
        int asked = 0;
        for (std::size_t frame = 0; frame < library.frames.size(); frame += 5, ++asked) {
            const auto nearest = search.nearest(
                query(library.frames[frame].frame, 3, [](int, int v) { return v; }), firstListOnly);
            // A distance of zero shows that the frame itself, or one equal to it, was in the list
            // visited; the comparison adds 1 or 0.
            inFirstList += !nearest.empty() && nearest.front().distance == 0.0;
        }
        // Taking every fifth of 12800 frames asks 2560 times, and whole-number division makes the
        // limit 2534, so 26 frames may lie elsewhere.
        QVERIFY2(inFirstList >= asked * 99 / 100,
                 qPrintable(QString("%1 of %2 frames in their nearest list").arg(inFirstList).arg(asked)));

        const FullScan fullScan = library.fullScan();
        std::mt19937 random(8);
        int found = 0;
        compareWithFullScan(search, fullScan, disturbedCopies(library, 200, random), &found);
        QVERIFY(found >= 190);
        int strangersFound = 0;
        compareWithFullScan(search, fullScan, strangers(30, 98), &strangersFound);
        QCOMPARE(strangersFound, 0);
    }

    // The wider look stops at the list that takes the frames visited to the cap: the same
    // candidates as visiting exactly those lists.
    void widerLookStopsAtTheFrameCap()
    {
        const SixtyLists sixty(9);
        const auto& index = sixty.index;
        SearchOptions first;
        // One list in the first look and one in the wider look is the base; the two searches
        // compared below differ from it only in how their extra lists are limited.
        first.probes = 1;
        first.widerProbes = 1;
        first.widenAbove = -1.0; // every query is in doubt
        first.widenBelow = 1e9;
        for (const QueryDescriptor& descriptor : strangers(30, 97)) {
            // Asking for all 60 lists gives the full order of visits, from which the test works
            // out by itself where the cap must stop the search.
            const std::vector<std::uint32_t> order = index->probe(descriptor, 60);
            // A cap of 1 is reached by any first list that holds a frame, the second cap needs at
            // least one list more, and 3000 takes about fifteen lists of average size.
            for (const std::size_t cap : {std::size_t(1), index->listSize(order[0]) + 1, std::size_t(3000)}) {
                SearchOptions capped = first;
                capped.widerProbes = 60;
                capped.widerFrames = cap;
                int lists = 1;
                // The list that crosses the cap is visited whole. With lists of 200 and 150 frames
                // and a cap of 201, 200 is still below the cap, so the second list is added and
                // the count ends at 2.
                for (std::size_t visited = index->listSize(order[0]); visited < cap && lists < 60; ++lists)
                    visited += index->listSize(order[static_cast<std::size_t>(lists)]);
                // Sets both looks to the counted number of lists, so the cap plays no part in this
                // search.
                SearchOptions exactly = first;
                exactly.probes = lists;
                exactly.widerProbes = lists;
                QVERIFY(sameCandidates(sixty.search.nearest(descriptor, capped),
                                       sixty.search.nearest(descriptor, exactly)));
            }
        }
    }

    // A staged look: the first lists, then the rest only when a frame in them lies within
    // continueBelow. Far from everything it stops after the first lists; near something it
    // finds what visiting every list at once finds.
    void stagedLookStopsWhenNothingIsNear()
    {
        const SixtyLists sixty(11);
        SearchOptions all;
        all.probes = 12;
        all.widerProbes = 12;
        // All three searches share the same wider limit of 12 lists, and differ only in how many
        // lists the first look takes and whether it pauses after two.
        SearchOptions firstTwo = all;
        firstTwo.probes = 2;
        SearchOptions staged = all;
        staged.firstProbes = 2;
        std::mt19937 random(12);
        std::vector<QueryDescriptor> queries = disturbedCopies(sixty.library, 40, random);
        // Near and far queries are mixed, so both limits are tried on pictures that have a match
        // and on ones that have none.
        for (const QueryDescriptor& stranger : strangers(20, 96))
            queries.push_back(stranger);
        for (const QueryDescriptor& descriptor : queries) {
            // No distance is negative, so this limit always ends the look after its first two
            // lists; the huge limit below always lets it go on.
            staged.continueBelow = -1.0; // nothing is near enough
            QVERIFY(sameCandidates(sixty.search.nearest(descriptor, staged),
                                   sixty.search.nearest(descriptor, firstTwo)));
            staged.continueBelow = 1e9; // everything is
            QVERIFY(sameCandidates(sixty.search.nearest(descriptor, staged),
                                   sixty.search.nearest(descriptor, all)));
        }
    }

    // The wider look in stages: its first lists, then the rest only while a frame in them lies
    // within widerContinueBelow; the frame cap counts both stages' frames.
    void widerLookInStages()
    {
        const SixtyLists sixty(13);
        const auto& index = sixty.index;
        SearchOptions whole;
        whole.probes = 1;
        whole.widerProbes = 12;
        // Zero turns the stages off, so this search and firstThree each take their wider lists in
        // one go.
        whole.widerFirstProbes = 0;
        whole.widenAbove = -1.0; // every query is in doubt
        whole.widenBelow = 1e9;
        SearchOptions firstThree = whole;
        firstThree.widerProbes = 3;
        SearchOptions staged = whole;
        staged.widerFirstProbes = 3;
        std::mt19937 random(14);
        std::vector<QueryDescriptor> queries = disturbedCopies(sixty.library, 30, random);
        for (const QueryDescriptor& stranger : strangers(20, 95))
            queries.push_back(stranger);
        int widened = 0;
        for (const QueryDescriptor& descriptor : queries) {
            staged.widerContinueBelow = -1.0; // nothing is near enough
            QVERIFY(sameCandidates(sixty.search.nearest(descriptor, staged),
                                   sixty.search.nearest(descriptor, firstThree)));
            staged.widerContinueBelow = 1e9; // everything is
            QVERIFY(sameCandidates(sixty.search.nearest(descriptor, staged),
                                   sixty.search.nearest(descriptor, whole)));
            // The nearest frame of the first lists decides.
            const std::vector<Candidate> first = sixty.search.nearest(descriptor, firstThree);
            // Just under the best distance the look stops, and at exactly that distance it goes
            // on, so the limit itself counts as near. With a best of 12.5, 12.49 stops and 12.5
            // continues.
            staged.widerContinueBelow = first.front().distance - 0.01;
            QVERIFY(sameCandidates(sixty.search.nearest(descriptor, staged), first));
            staged.widerContinueBelow = first.front().distance;
            QVERIFY(sameCandidates(sixty.search.nearest(descriptor, staged),
                                   sixty.search.nearest(descriptor, whole)));
            // Counts the queries for which twelve lists give other candidates than three; the
            // check after the loop needs at least one, or stopping and going on could not be told
            // apart.
            widened += !sameCandidates(first, sixty.search.nearest(descriptor, whole));
            // Frames of the first three lists and two of the rest at most.
            const std::vector<std::uint32_t> order = index->probe(descriptor, 12);
            // The cap is one more than the first four lists hold, so a fifth is needed. With 200
            // frames in each, the cap is 801: 800 falls short and 1000 passes it. Were only the
            // second stage counted, the look would run on to eight lists.
            const std::size_t cap = index->listSize(order[0]) + index->listSize(order[1]) +
                                    index->listSize(order[2]) + index->listSize(order[3]) + 1;
            staged.widerContinueBelow = 1e9;
            staged.widerFrames = cap;
            SearchOptions fiveLists = whole;
            fiveLists.widerProbes = 5;
            QVERIFY(sameCandidates(sixty.search.nearest(descriptor, staged),
                                   sixty.search.nearest(descriptor, fiveLists)));
            // The options outlive the loop's pass, so the cap is put back before the next query;
            // the other limit is set anew at the top.
            staged.widerFrames = whole.widerFrames;
        }
        QVERIFY(widened > 0);
    }

    // The file is mapped, not read: the same answers, and a damaged file is refused whole.
    void savedIndexAnswersTheSame()
    {
        const SyntheticLibrary library(12, 400, 3);
        IndexBuildOptions options;
        options.lists = 16;
        options.libraryId = "0123abcd";
        const auto built = FrameIndex::build(library.films, library.frames.size(), library.source(), options);
        built->save(path("saved.index"));
        // Saving must leave no file with the .new ending behind.
        QVERIFY(!QFile::exists(folder.filePath("saved.index.new")));
        const auto opened = FrameIndex::open(path("saved.index"));
        QCOMPARE(opened->size(), built->size());
        QCOMPARE(opened->libraryId(), std::string("0123abcd"));
        // The same layout is what lets an opened index stand in for the built one, beyond merely
        // having as many frames.
        QVERIFY(opened->sameLayout(*built));
        std::mt19937 random(4);
        for (const QueryDescriptor& descriptor : disturbedCopies(library, 50, random)) {
            const auto a = FrameSearch(built, {}, nullptr).nearest(descriptor);
            const auto b = FrameSearch(opened, {}, nullptr).nearest(descriptor);
            QCOMPARE(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                QCOMPARE(a[i].filmId, b[i].filmId);
                QCOMPARE(a[i].positionMs, b[i].positionMs);
            }
        }

        QFile file(folder.filePath("saved.index"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        file.close();
        // Writes a changed copy under its own name and returns its path; the good file stays as it
        // was.
        auto damaged = [&](const char* name, QByteArray bytes) {
            QFile out(folder.filePath(name));
            out.open(QIODevice::WriteOnly);
            out.write(bytes);
            out.close();
            return path(name);
        };
        // The copy is changed in place of the original bytes, which the later cases still need
        // whole. The offsets below follow the file's header and must change along with it.
        QByteArray wrongSlot = whole;
        // The films section holds 12 films; a frame pointing at film slot 12 is refused.
        const std::uint64_t slotsOffset =
            *reinterpret_cast<const std::uint64_t*>(whole.constData() + 8 + 8 + 5 * 8 + 64 + 4 * 8);
        *reinterpret_cast<std::uint32_t*>(wrongSlot.data() + slotsOffset) = 12;
        // The table of section offsets begins at byte 120, since 8 + 8 + 40 + 64 = 120. The list
        // starts are its entry 1, at byte 128, and the slots its entry 4, at byte 152.
        QByteArray wrongStarts = whole;
        const std::uint64_t startsOffset =
            *reinterpret_cast<const std::uint64_t*>(whole.constData() + 8 + 8 + 5 * 8 + 64 + 8);
        *reinterpret_cast<std::uint64_t*>(wrongStarts.data() + startsOffset + 8) = 1ull << 40;
        // Covers a file with no bytes, one cut in half, one with its first 15 bytes replaced at
        // the same length, one with 64 bytes too many, the two changed sections, and a path where
        // nothing exists.
        const std::string cases[] = {
            damaged("empty.index", {}),
            damaged("short.index", whole.left(whole.size() / 2)),
            damaged("magic.index", QByteArray("SQLite format 3") + whole.mid(15)),
            damaged("longer.index", whole + QByteArray(64, '\0')),
            damaged("slot.index", wrongSlot),
            damaged("starts.index", wrongStarts),
            path("missing.index"),
        };
        for (const std::string& broken : cases)
            QVERIFY_THROWS_EXCEPTION(IndexError, FrameIndex::open(broken));
    }

    // A search less the films replaced or removed since its index was made, plus the films
    // added since, answers as an index made anew would.
    void droppedAndAddedFilms()
    {
        const SyntheticLibrary library(10, 400, 5);
        IndexBuildOptions options;
        options.lists = 8;
        const auto base = FrameIndex::build(library.films, library.frames.size(), library.source(), options);
        // Film 3 is replaced by other frames; film 11 is new.
        const SyntheticLibrary later(2, 400, 6);
        const std::vector<IndexedFilm> addedFilms = {{3, 2}, {11, 1}};
        // The later library numbers its films 1 and 2; here they are given the ids 3 and 11 to
        // match addedFilms.
        const FrameSource addedFrames = [&](const FrameVisitor& visit) {
            for (const StoredFrame& stored : later.frames)
                visit(stored.filmId == 1 ? 3 : 11, stored.frame);
        };
        // Built to match the base's layout, which the next line checks, so that the two indexes
        // can be searched together and merged.
        const auto added = FrameIndex::buildLike(*base, addedFilms, later.frames.size(), addedFrames);
        QVERIFY(added->sameLayout(*base));
        // One flag for each film slot of the base, by slot and not by film id: films were listed
        // from 1, so id 3 sits in slot 2.
        std::vector<char> drop(base->filmCount(), 0);
        drop[2] = 1; // film 3's slot
        const FrameSearch live(base, drop, added);
        // The same drop and additions are applied in two ways, at search time and by merging into
        // one index, and both must pass the same checks.
        const FrameSearch merged(FrameIndex::merge(*base, drop, *added), {}, nullptr);
        // 4000 frames less film 3's 400 plus 800 added make 4400. Dropped frames must not be
        // counted although the base still holds them.
        QCOMPARE(live.size(), library.frames.size() - 400 + 800);
        QCOMPARE(merged.size(), live.size());

        auto plain = [](const FrameDescriptor& frame) {
            return query(frame, 3, [](int, int v) { return v; });
        };
        for (int index = 0; index < 400; index += 20) {
            // Frames of film 3 as it was before. An exact match to one would mean that dropped
            // frames still reach the answers; other frames may come near, at a distance above
            // zero.
            const FrameDescriptor& old = library.frames[2 * 400 + static_cast<std::size_t>(index)].frame;
            for (const FrameSearch* search : {&live, &merged}) {
                const auto nearest = search->nearest(plain(old));
                QVERIFY(nearest.empty() || nearest.front().distance > 0.0);
                const auto replaced =
                    answer(search->nearest(plain(later.frames[static_cast<std::size_t>(index)].frame)),
                           plain(later.frames[static_cast<std::size_t>(index)].frame));
                QVERIFY(replaced);
                QCOMPARE(replaced->filmId, std::int64_t(3));
                // Film 11's frames are the second 400 of the later library, and their positions
                // must carry through unchanged.
                const auto fresh =
                    search->nearest(plain(later.frames[400 + static_cast<std::size_t>(index)].frame));
                QCOMPARE(fresh.front().filmId, std::int64_t(11));
                QCOMPARE(fresh.front().positionMs,
                         later.frames[400 + static_cast<std::size_t>(index)].frame.positionMs);
            }
        }
    }

    // The index beside a library follows its store: built, then films added, replaced and
    // removed, then rebuilt when it is another library's.
    void indexFollowsTheStore()
    {
        Store store(path("live.db"), Store::Mode::ReadWrite);
        for (int film = 1; film <= 30; ++film)
            store.saveFilm(fixtures::videoLikeFilm("/v/" + std::to_string(film) + ".mkv", 1000, film));
        IndexBuildOptions options;
        options.lists = 16;
        IndexUpdate update = UpdateFrameIndex(store, options);
        QVERIFY(update.rebuilt);
        QCOMPARE(update.frames, std::size_t(30000));
        QCOMPARE(FrameIndex::open(FrameIndexPath(store.path()))->listCount(), std::size_t(16));
        // Nothing was saved in between, so the second call must leave the index alone, even though
        // it is not given the 16 lists again.
        QVERIFY(UpdateFrameIndex(store).unchanged);

        const FilmContent added = fixtures::videoLikeFilm("/v/new.mkv", 500, 100);
        const std::int64_t addedId = store.saveFilm(added);
        const FilmContent replacement = fixtures::videoLikeFilm("/v/2.mkv", 600, 200);
        // Read before the film is saved again, to check below that saving to the same path keeps
        // the film's id.
        const std::int64_t replacedId = store.filmByPath("/v/2.mkv")->id;
        // Film 2 as first saved, made again from the same path, length and seed, since the store
        // is about to lose those frames.
        const FilmContent original = fixtures::videoLikeFilm("/v/2.mkv", 1000, 2);
        QCOMPARE(store.saveFilm(replacement), replacedId);
        QVERIFY(store.removeFilm(store.filmByPath("/v/7.mkv")->id));
        update = UpdateFrameIndex(store, options);
        QVERIFY(!update.rebuilt);
        // The replaced film counts on both sides: added are the new film and film 2's new frames,
        // dropped are film 2's old frames and film 7.
        QCOMPARE(update.filmsAdded, std::size_t(2));
        QCOMPARE(update.filmsDropped, std::size_t(2));
        // Two films of 1000 frames go and 500 and 600 come, which leaves 29100.
        QCOMPARE(update.frames, std::size_t(30000 - 1000 - 1000 + 500 + 600));

        const auto index = FrameIndex::open(FrameIndexPath(store.path()));
        QCOMPARE(index->size(), update.frames);
        QCOMPARE(index->listCount(), std::size_t(16));
        const FrameSearch search(index, {}, nullptr);
        auto plain = [](const FrameDescriptor& frame) {
            return query(frame, 3, [](int, int v) { return v; });
        };
        // Takes the first candidate without checking for an empty result, so a query here must
        // always find some frame, however far.
        auto top = [&](const FrameDescriptor& frame) { return search.nearest(plain(frame)).front(); };
        QCOMPARE(top(added.frames[123]).filmId, addedId);
        QCOMPARE(top(added.frames[123]).distance, 0.0);
        QCOMPARE(top(replacement.frames[321]).filmId, replacedId);
        QCOMPARE(top(replacement.frames[321]).distance, 0.0);
        // The old frames of film 2 may still have near neighbours, but none at distance zero, or
        // they would still be in the index.
        QVERIFY(top(original.frames[321]).distance > 0.0);
        const FilmContent removed = fixtures::videoLikeFilm("/v/7.mkv", 1000, 7);
        QVERIFY(top(removed.frames[55]).distance > 0.0);

        // Copied beside another library, the index is not taken for its own.
        {
            Store other(path("other.db"), Store::Mode::ReadWrite);
            other.saveFilm(fixtures::videoLikeFilm("/v/x.mkv", 300, 300));
            // QFile::copy does not overwrite, so the copy must be made before the other library
            // has an index of its own.
            QVERIFY(QFile::copy(QString::fromStdString(FrameIndexPath(store.path())),
                                QString::fromStdString(FrameIndexPath(other.path()))));
            update = UpdateFrameIndex(other);
            QVERIFY(update.rebuilt);
            QCOMPARE(update.frames, std::size_t(300));
        }
    }

    // A library made before films had revisions is brought up to date in place and indexed
    // from its stored frames.
    void earlierLibraryIsMigratedAndIndexed()
    {
        const std::string file = path("earlier.db");
        sqlite3* database = nullptr;
        QCOMPARE(sqlite3_open(file.c_str(), &database), SQLITE_OK);
        // Written out by hand and marked user_version 1, because opening a Store would not give
        // the old form: films here has no column for a revision. The one film gets id 4, which
        // must survive the migration.
        const char* schema = R"sql(
            PRAGMA journal_mode = WAL;
            CREATE TABLE films (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, file_size INTEGER NOT NULL,
                file_time INTEGER NOT NULL, year TEXT NOT NULL, imdb TEXT NOT NULL, kinopoisk TEXT NOT NULL,
                duration_ms INTEGER NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL,
                title_en TEXT NOT NULL, director_en TEXT NOT NULL, country_en TEXT NOT NULL,
                genre_en TEXT NOT NULL, actors_en TEXT NOT NULL, plot_en TEXT NOT NULL,
                title_ru TEXT NOT NULL, director_ru TEXT NOT NULL, country_ru TEXT NOT NULL,
                genre_ru TEXT NOT NULL, actors_ru TEXT NOT NULL, plot_ru TEXT NOT NULL);
            CREATE TABLE frames (film_id INTEGER NOT NULL REFERENCES films(id) ON DELETE CASCADE,
                position_ms INTEGER NOT NULL, column_mask INTEGER NOT NULL,
                descriptor BLOB NOT NULL CHECK (length(descriptor) = 89));
            CREATE INDEX frames_by_film ON frames(film_id);
            CREATE TABLE stills (id INTEGER PRIMARY KEY, film_id INTEGER NOT NULL REFERENCES films(id) ON DELETE CASCADE,
                position_ms INTEGER NOT NULL, jpeg BLOB NOT NULL);
            CREATE INDEX stills_by_film ON stills(film_id);
            CREATE TABLE screen_lists (film_id INTEGER NOT NULL REFERENCES films(id) ON DELETE CASCADE,
                language TEXT NOT NULL, jpeg BLOB NOT NULL, PRIMARY KEY (film_id, language));
            PRAGMA user_version = 1;
            INSERT INTO films VALUES (4, '/v/old.mkv', 1, 2, '1999', '', '', 100000, 640, 480,
                'Old', '', '', '', '', '', '', '', '', '', '', '');
        )sql";
        QCOMPARE(sqlite3_exec(database, schema, nullptr, nullptr, nullptr), SQLITE_OK);
        const FilmContent old = fixtures::videoLikeFilm("/v/old.mkv", 400, 40, 0x3FE);
        QVERIFY(fixtures::insertFramesAsBefore(database, 4, old.frames));
        // Closed before any Store opens the file, so that the old connection cannot hold it during
        // the migration.
        sqlite3_close(database);

        // Read-only it cannot be changed, and the message says what to run.
        try {
            Store readOnly(file, Store::Mode::ReadOnly);
            // Reached only if the constructor does not throw; then the test ends here. An
            // exception of another type is not caught and fails the test too.
            QFAIL("an earlier library was served without its revisions");
        } catch (const StoreError& error) {
            QVERIFY2(std::string(error.what()).find("hollowmere-index --db") != std::string::npos,
                     error.what());
        }

        // Opening for writing is what migrates the library; the checks after it need nothing else
        // to be run.
        Store store(file, Store::Mode::ReadWrite);
        const auto films = store.films();
        QCOMPARE(films.size(), std::size_t(1));
        QVERIFY(films[0].revision > 0);
        QVERIFY(!store.libraryId().empty());
        // No index lies beside this library yet, so all 400 stored frames are indexed from the
        // start.
        const IndexUpdate update = UpdateFrameIndex(store);
        QVERIFY(update.rebuilt);
        QCOMPARE(update.frames, std::size_t(400));
        const FrameSearch search(FrameIndex::open(FrameIndexPath(file)), {}, nullptr);
        const auto nearest = search.nearest(query(old.frames[77], 2, [](int, int v) { return v; }));
        QCOMPARE(nearest.front().filmId, std::int64_t(4));
        QCOMPARE(nearest.front().positionMs, old.frames[77].positionMs);

        // A film saved afterwards gets a revision above every migrated one.
        const std::int64_t next = store.saveFilm(fixtures::videoLikeFilm("/v/next.mkv", 10, 41));
        QVERIFY(store.film(next)->revision > films[0].revision);
    }
};

// Needs no display, only a core application. The class is declared in a source file, so its
// generated moc code has to be included after it.
QTEST_GUILESS_MAIN(FrameIndexTest)
#include "tst_frame_index.moc"
