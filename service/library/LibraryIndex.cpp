/*
 * Keeps an on-disk frame index in step with a store and assembles the search that serves its
 * films. Both jobs rest on one comparison of film ids and revisions, which says which index slots
 * are out of date and which stored films have to be read. The update path opens the index beside
 * the library, then leaves it, merges changes into it or builds it anew, and saves the result. The
 * search path writes nothing to disk: it pairs the opened index with a second, in-memory one for
 * the films the first lacks.
 */
#include "LibraryIndex.h"

#include <filesystem>
#include <map>

namespace hm::service {
namespace {

std::vector<IndexedFilm> indexedFilms(const std::vector<Film>& films)
{
    std::vector<IndexedFilm> result;
    for (const Film& film : films)
        result.push_back({film.id, film.revision});
    return result;
}

// What separates an index from a list of films. A replaced film appears on both sides: its old
// slot is flagged in drop and its new revision is listed in missing.
struct Difference
{
    std::vector<char> drop;           // by slot of the index
    std::vector<IndexedFilm> missing; // stored films the index lacks or holds in another revision
    std::size_t dropped = 0;
};

// Matches by id and revision together. If the index holds film 7 at revision 1 and film 8 at
// revision 1, and the store has only film 7 at revision 2, both slots are dropped and film 7 is
// missing. The missing films come out in id order, since they are read from a map.
Difference compare(const FrameIndex& index, const std::vector<IndexedFilm>& films)
{
    std::map<std::int64_t, std::int64_t> stored;
    for (const IndexedFilm& film : films)
        stored.emplace(film.id, film.revision);
    std::map<std::int64_t, std::int64_t> indexed;
    Difference difference;
    difference.drop.assign(index.filmCount(), 0);
    for (std::size_t slot = 0; slot < index.filmCount(); ++slot) {
        const IndexedFilm& film = index.films()[slot];
        const auto found = stored.find(film.id);
        if (found == stored.end() || found->second != film.revision) {
            difference.drop[slot] = 1;
            ++difference.dropped;
        } else {
            indexed.emplace(film.id, film.revision);
        }
    }
    for (const auto& [id, revision] : stored) {
        if (!indexed.count(id))
            difference.missing.push_back({id, revision});
    }
    return difference;
}

std::size_t frameCountOf(const Store& store, const std::vector<IndexedFilm>& films)
{
    std::size_t count = 0;
    for (const IndexedFilm& film : films)
        count += static_cast<std::size_t>(store.frameCountOf(film.id));
    return count;
}

// The returned source captures the film list by value but the store by reference, so the store
// must outlive it.
FrameSource framesOf(const Store& store, const std::vector<IndexedFilm>& films)
{
    return [&store, films](const FrameVisitor& visit) {
        for (const IndexedFilm& film : films)
            store.forEachFrameOf(film.id, visit);
    };
}

} // namespace

std::string FrameIndexPath(const std::string& libraryPath)
{
    return libraryPath + ".index";
}

IndexUpdate UpdateFrameIndex(const Store& store, const IndexBuildOptions& options)
{
    const std::string path = FrameIndexPath(store.path());
    const std::string libraryId = store.libraryId();
    const std::vector<Film> films = store.films();
    IndexUpdate update;

    std::shared_ptr<const FrameIndex> base;
    try {
        base = FrameIndex::open(path);
        if (base->libraryId() != libraryId) {
            if (options.progress)
                options.progress(
                    "the frame index beside the library belongs to another library: building it anew");
            base.reset();
        }
    } catch (const IndexError& error) {
        // A library's first run has no index yet: nothing went wrong.
        if (options.progress)
            options.progress(std::filesystem::exists(path)
                                 ? std::string(error.what()) + ": building it anew"
                                 : "none beside the library yet, building it from the stored frames");
    }

    if (base) {
        const Difference difference = compare(*base, indexedFilms(films));
        // Frames that survive the drop: with slots of 100, 200 and 300 frames and the second
        // flagged, 600 - 200 = 400 are kept.
        const std::size_t kept = base->size() - [&] {
            std::size_t dropped = 0;
            const std::vector<std::size_t> counts = base->framesPerFilm();
            for (std::size_t slot = 0; slot < counts.size(); ++slot)
                dropped += difference.drop[slot] ? counts[slot] : 0;
            return dropped;
        }();
        const std::size_t added = frameCountOf(store, difference.missing);
        const std::size_t total = kept + added;
        // Lists trained on a much smaller library grow long, and a library that outgrew a
        // whole scan needs lists at all.
        const bool outgrown = total > 2 * std::max<std::size_t>(base->trainedFrames(), 10000) ||
                              (base->listCount() == 1 && DefaultListCount(total) > 1);
        // The floor of 10000 spares small libraries constant retraining: lists trained on 3000
        // frames last until the total passes 20000, those trained on 50000 until it passes 100000.
        if (!outgrown) {
            update.filmsAdded = difference.missing.size();
            update.filmsDropped = difference.dropped;
            update.frames = total;
            if (difference.missing.empty() && difference.dropped == 0) {
                update.unchanged = true;
                return update;
            }
            // With only removals, missing is empty and this makes an index of no films, so the
            // merge below serves both cases.
            const auto addedIndex = FrameIndex::buildLike(
                *base, difference.missing, added, framesOf(store, difference.missing), options.threads);
            FrameIndex::merge(*base, difference.drop, *addedIndex)->save(path);
            return update;
        }
    }

    // Reached without a usable base or with an outgrown one. Every stored film then counts as
    // added, and filmsDropped stays 0.
    const std::vector<IndexedFilm> all = indexedFilms(films);
    const auto frameCount = static_cast<std::size_t>(store.frameCount());
    IndexBuildOptions buildOptions = options;
    // The id is stored with the index because the next update compares it before reusing the file.
    buildOptions.libraryId = libraryId;
    const auto index = FrameIndex::build(
        all, frameCount, [&store](const FrameVisitor& visit) { store.scanFrames(visit); }, buildOptions);
    index->save(path);
    update.rebuilt = true;
    update.filmsAdded = all.size();
    update.frames = index->size();
    return update;
}

FrameSearch SearchOverStore(const Store& store, const std::vector<Film>& films,
                            std::shared_ptr<const FrameIndex> base, const FrameSearch* previous)
{
    // Film ids and revisions mean something only within one library, so another library's index
    // could appear to match by chance.
    if (base && base->libraryId() != store.libraryId())
        base.reset();
    std::vector<IndexedFilm> missing = indexedFilms(films);
    std::vector<char> drop;
    if (base) {
        Difference difference = compare(*base, missing);
        missing = std::move(difference.missing);
        drop = std::move(difference.drop);
    }
    // Films added since the base are kept from the previous search while they are current.
    std::shared_ptr<const FrameIndex> previousAdded;
    // The earlier additions are reusable only if laid out like the present base, or if neither
    // search has a base.
    if (previous && previous->added() &&
        (base ? previous->base() && previous->added()->sameLayout(*base) : !previous->base()))
        previousAdded = previous->added();

    std::shared_ptr<const FrameIndex> added;
    if (previousAdded) {
        // Compared with the films the base lacks, not with all films: one that has since entered
        // the base is dropped here, so it is not searched twice.
        Difference stale = compare(*previousAdded, missing);
        if (stale.missing.empty() && stale.dropped == 0) {
            added = previousAdded;
        } else {
            const auto newer =
                FrameIndex::buildLike(*previousAdded, stale.missing, frameCountOf(store, stale.missing),
                                      framesOf(store, stale.missing));
            added = FrameIndex::merge(*previousAdded, stale.drop, *newer);
        }
    } else if (base) {
        // When the base holds every film, added stays null.
        if (!missing.empty())
            added =
                FrameIndex::buildLike(*base, missing, frameCountOf(store, missing), framesOf(store, missing));
    } else {
        IndexBuildOptions options;
        options.lists = 1; // no index yet: every frame is scanned, as before there were indexes
        options.libraryId = store.libraryId();
        added = FrameIndex::build(missing, frameCountOf(store, missing), framesOf(store, missing), options);
    }
    return FrameSearch(std::move(base), std::move(drop), std::move(added));
}

} // namespace hm::service
