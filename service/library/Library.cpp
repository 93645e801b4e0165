#include "Library.h"

#include "LibraryIndex.h"

#include <cstdio>
#include <sys/stat.h>

namespace hm::service {
namespace {

std::optional<std::int64_t> numberBeforeJpg(const std::string& name)
{
    const std::string suffix = ".jpg";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    return ParseIdentifier(name.substr(0, name.size() - suffix.size()));
}

} // namespace

std::optional<std::int64_t> ParseIdentifier(const std::string& text)
{
    if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::int64_t value = 0;
    for (const char character : text) {
        if (character < '0' || character > '9')
            return std::nullopt;
        value = value * 10 + (character - '0');
    }
    return value;
}

namespace {

LibraryOptions withMatcher(MatchOptions matcher)
{
    LibraryOptions options;
    options.matcher = matcher;
    return options;
}

} // namespace

Library::Library(const Store& store, MatchOptions options) : Library(store, withMatcher(options)) {}

Library::Library(const Store& store, LibraryOptions options) : store_(store), options_(std::move(options))
{
    options_.search.compensateGain = options_.matcher.compensateGain;
    // Searched wider where the answer turns on the threshold.
    options_.search.widenBelow =
        std::max(options_.search.widenBelow, options_.matcher.notFoundDistance + 6.0);
    snapshot_ = load(nullptr);
    if (options_.refreshInterval.count() > 0 && !store_.immutable())
        watcher_ = std::thread(&Library::watch, this);
}

Library::~Library()
{
    {
        std::lock_guard lock(watchMutex_);
        stopping_ = true;
    }
    stopWatching_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
}

std::shared_ptr<const Library::Snapshot> Library::snapshot() const
{
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

Library::IndexStamp Library::indexStamp() const
{
    struct stat status
    {
    };
    if (::stat(FrameIndexPath(store_.path()).c_str(), &status) != 0)
        return {};
    return {true, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

std::shared_ptr<const Library::Snapshot> Library::load(const Snapshot* previous) const
{
    auto next = std::make_shared<Snapshot>();
    // Both are read before the contents, so a change made while reading shows next time.
    next->dataVersion = store_.dataVersion();
    next->indexStamp = indexStamp();

    std::shared_ptr<const FrameIndex> base;
    if (previous && previous->indexStamp == next->indexStamp) {
        base = previous->search.base();
    } else if (next->indexStamp.present) {
        try {
            base = FrameIndex::open(FrameIndexPath(store_.path()));
            if (base->libraryId() != store_.libraryId()) {
                log("the frame index " + FrameIndexPath(store_.path()) +
                    " belongs to another library; every frame is searched until hollowmere-index --db " +
                    store_.path() + " builds it anew");
                base.reset();
            }
        } catch (const IndexError& error) {
            log(std::string(error.what()) + "; every frame is searched until hollowmere-index --db " +
                store_.path() + " builds it anew");
        }
    }
    const std::vector<Film> films = store_.films();
    next->search = SearchOverStore(store_, films, std::move(base), previous ? &previous->search : nullptr);
    for (const Film& film : films)
        next->films.emplace(film.id, film);
    next->stills = store_.stills();
    return next;
}

bool Library::refresh()
{
    std::lock_guard refreshing(refreshMutex_);
    const std::shared_ptr<const Snapshot> current = snapshot();
    if (current->dataVersion == store_.dataVersion() && current->indexStamp == indexStamp())
        return false;
    std::shared_ptr<const Snapshot> next = load(current.get());
    const std::size_t films = next->films.size();
    const std::size_t frames = next->search.size();
    {
        std::lock_guard lock(snapshotMutex_);
        snapshot_ = std::move(next);
    }
    log("library changed: " + std::to_string(films) + " films, " + std::to_string(frames) + " frames");
    return true;
}

void Library::watch()
{
    std::unique_lock lock(watchMutex_);
    while (!stopWatching_.wait_for(lock, options_.refreshInterval, [this] { return stopping_; })) {
        lock.unlock();
        try {
            refresh();
        } catch (const std::exception& error) {
            log(std::string("cannot read the changed library (the previous state is served): ") +
                error.what());
        }
        lock.lock();
    }
}

void Library::log(const std::string& line) const
{
    if (options_.log)
        options_.log(line);
}

std::size_t Library::filmCount() const
{
    return snapshot()->films.size();
}

std::size_t Library::frameCount() const
{
    return snapshot()->search.size();
}

std::vector<Candidate> Library::candidates(const QueryDescriptor& query) const
{
    return snapshot()->search.nearest(query, options_.search);
}

std::optional<Library::Found> Library::find(const QueryDescriptor& query) const
{
    const std::shared_ptr<const Snapshot> current = snapshot();
    const Verdict verdict = Recognise(
        query,
        [&](const QueryDescriptor& reading) {
            return GroupByFilm(current->search.nearest(reading, options_.search));
        },
        options_.decision);
    if (!verdict.found)
        return std::nullopt;
    const auto film = current->films.find(verdict.filmId);
    if (film == current->films.end())
        return std::nullopt;
    return Found{film->second, verdict.positionMs, verdict.similarity};
}

std::optional<std::vector<std::uint8_t>> Library::screenList(const std::string& id, Language language) const
{
    const auto filmId = ParseIdentifier(id);
    if (!filmId || !snapshot()->films.count(*filmId))
        return std::nullopt;
    return store_.screenList(*filmId, language);
}

std::optional<std::vector<std::uint8_t>> Library::sample(const std::string& name) const
{
    const auto number = numberBeforeJpg(name);
    const std::shared_ptr<const Snapshot> current = snapshot();
    if (!number || *number < 1 || *number > kSampleCount || current->stills.empty())
        return std::nullopt;
    // A small library repeats its stills so that every one of the hundred names answers.
    return store_.stillPicture(
        current->stills[static_cast<std::size_t>(*number - 1) % current->stills.size()].id);
}

std::optional<std::vector<std::uint8_t>> Library::frame(const std::string& name) const
{
    const auto id = numberBeforeJpg(name);
    if (!id)
        return std::nullopt;
    return store_.stillPicture(*id);
}

std::vector<Film> Library::films() const
{
    const std::shared_ptr<const Snapshot> current = snapshot();
    std::vector<Film> films;
    films.reserve(current->films.size());
    for (const auto& entry : current->films)
        films.push_back(entry.second);
    return films;
}

std::vector<StillEntry> Library::stills() const
{
    return snapshot()->stills;
}

} // namespace hm::service
