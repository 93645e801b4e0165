/*
 * Turns a scene's token into JPEG or MP4 bytes, from the disk cache on the caller's thread or else
 * through a queue that a fixed set of cutting threads works off. A request goes from token to
 * scene, to the film's video, to a file name, and that name is the key of the cache, of jobs_ and
 * of queue_ alike. mutex_ guards the jobs, the queue and the count of running cuts, and is
 * released before an answer is called, so a slow answer holds up no other request. One more thread
 * refuses the cuts that waited past their deadline.
 */
#include "SceneMedia.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace hm::service {
namespace {

int cores()
{
    // hardware_concurrency may return 0 when the number is unknown, which would leave no cutter at
    // all.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The machine's load over the last minute; a full machine when it cannot be read.
double machineLoad()
{
    double load = 0;
    // The huge fallback fails the load test in cutOnThread, so an unreadable load means one
    // decoder thread.
    return getloadavg(&load, 1) == 1 ? load : 1e9;
}

int cutterCount(int wanted)
{
    // On 8 cores a wanted 0 gives 8 cutters, 3 gives 3 and 1000 gives 256.
    return std::clamp(wanted > 0 ? wanted : cores(), 1, 256);
}

// The cached file's name says everything the cut depends on.
std::string nameOf(SceneMedia::Kind kind, const Scene& scene, const FilmVideo& video,
                   const CutOptions& options)
{
    // The revision keeps a film indexed again from being answered with cuts of its former file.
    // Film 7 at revision 2, width 640 and moment 61500 gives the still "7-r2-w640-at61500.jpg".
    const std::string film = std::to_string(scene.filmId) + "-r" + std::to_string(video.revision) + "-w" +
                             std::to_string(options.maximumWidth);
    if (kind == SceneMedia::Kind::Still)
        return film + "-at" + std::to_string(scene.atMs) + ".jpg";
    // A preview is named by its window, not by its moment, so scenes with the same window share
    // one file.
    const PreviewWindow window = PreviewWindowOf(scene, options);
    return film + "-from" + std::to_string(window.fromMs) + "-to" + std::to_string(window.toMs) + ".mp4";
}

} // namespace

SceneMedia::SceneMedia(SceneMediaOptions options, FilmVideoLocator locate)
    : options_(std::move(options)), locate_(std::move(locate)), tokens_(options_.tokens),
      cache_(options_.cache), cutters_(cutterCount(options_.concurrentCuts))
{
    // The threads use the other members at once, so they start in the body, when all of those are
    // built.
    for (int index = 0; index < cutters_; ++index)
        threads_.emplace_back([this] { cutOnThread(); });
    threads_.emplace_back([this] { expireOnThread(); });
}

SceneMedia::~SceneMedia()
{
    std::vector<Answer> refused;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Only cuts not yet started are refused here. A cut in progress has left queue_ but stays
        // in jobs_, and its own thread answers it before the join below returns.
        for (const std::string& name : queue_) {
            const auto found = jobs_.find(name);
            for (Answer& answer : found->second.waiting)
                refused.push_back(std::move(answer));
            jobs_.erase(found);
        }
        queue_.clear();
    }
    queued_.notify_all();
    expiry_.notify_all();
    const auto busy = std::make_exception_ptr(MediaBusy("the service is stopping"));
    for (Answer& answer : refused)
        answer({}, busy);
    for (std::thread& thread : threads_)
        thread.join();
}

SceneLinker SceneMedia::linker()
{
    // The linker holds a bare pointer to this object and must not be called after its end.
    return [this](const Scene& scene) { return tokens_.issue(scene); };
}

void SceneMedia::media(Kind kind, const std::string& token, Answer answer)
{
    std::string name;
    std::optional<Scene> scene;
    std::optional<FilmVideo> video;
    try {
        scene = tokens_.find(token);
        if (!scene)
            throw MediaNotFound("no such link, or it has expired");
        video = locate_(scene->filmId);
        if (!video)
            throw MediaNotFound("the film is no longer in the library");
        // Even a cut already kept is not served for a film whose video has gone.
        std::error_code failure;
        // With an error code, a path that cannot be examined counts as a missing video instead of
        // throwing a filesystem error.
        if (!std::filesystem::is_regular_file(video->path, failure))
            throw MediaNotFound("the film's video is gone");
        name = nameOf(kind, *scene, *video, options_.cut);
        if (std::optional<std::string> kept = cache_.read(name)) {
            answer(std::move(*kept), nullptr);
            return;
        }
    } catch (...) {
        answer({}, std::current_exception());
        return;
    }

    // A job leaves jobs_ only after its cut has been stored, so looking in jobs_ first and then in
    // the cache, under one lock, finds a cut that finished meanwhile instead of making it again.
    std::unique_lock lock(mutex_);
    if (const auto found = jobs_.find(name); found != jobs_.end()) {
        // Being cut or queued: this request shares that cut.
        found->second.waiting.push_back(std::move(answer));
        return;
    }
    // Cut and kept since the lookup above.
    if (std::optional<std::string> kept = cache_.read(name)) {
        lock.unlock();
        answer(std::move(*kept), nullptr);
        return;
    }
    // Running cuts do not count: with a maximum of 32, the 33rd waiting cut is refused. A request
    // that joins an existing job never gets here.
    if (stopping_ || static_cast<int>(queue_.size()) >= options_.maximumQueuedCuts) {
        lock.unlock();
        answer({}, std::make_exception_ptr(MediaBusy(stopping_ ? "the service is stopping"
                                                               : "too many scenes are waiting to be cut")));
        return;
    }
    Job& job = jobs_[name];
    job.kind = kind;
    job.scene = *scene;
    job.videoPath = video->path;
    // Each job gets the same wait, so the order of the queue is also the order of the deadlines,
    // which expireOnThread relies on.
    job.deadline = Clock::now() + options_.slotWait;
    job.waiting.push_back(std::move(answer));
    queue_.push_back(name);
    lock.unlock();
    queued_.notify_one();
    expiry_.notify_one();
}

std::size_t SceneMedia::queuedCount()
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::string SceneMedia::media(Kind kind, const std::string& token)
{
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answered = promise->get_future();
    media(kind, token, [promise](std::string bytes, std::exception_ptr failure) {
        if (failure)
            promise->set_exception(failure);
        else
            promise->set_value(std::move(bytes));
    });
    // Rethrows the failure set above. Waiting here on a cutting thread would block a cutter that
    // the awaited cut may need.
    return answered.get();
}

void SceneMedia::cutOnThread()
{
    for (;;) {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        const std::string name = queue_.front();
        queue_.pop_front();
        // The front of the queue has changed, so the deadline that expireOnThread sleeps towards
        // is out of date.
        expiry_.notify_one();
        Job& job = jobs_.at(name);
        job.started = true;
        // Counts this cut too: on 8 cores the seventh running cut may still decode on two threads,
        // the eighth may not.
        ++running_;
        // A cut decodes on two threads only while a core is free: on a busy machine the second
        // thread only contends for the same cores (bench_cut: no faster at a load of 11).
        const int decoderThreads = running_ < cores() && machineLoad() < cores() - 0.5 ? 2 : 1;
        const Kind kind = job.kind;
        const Scene scene = job.scene;
        const std::string videoPath = job.videoPath;
        lock.unlock();

        std::string made;
        std::exception_ptr failure;
        try {
            if (options_.beforeCut)
                options_.beforeCut();
            made = cut(kind, scene, name, videoPath, decoderThreads);
        } catch (...) {
            failure = std::current_exception();
        }

        lock.lock();
        --running_;
        // Taken and erased under one lock, so no request can join a job whose answers are already
        // going out.
        std::vector<Answer> waiting = std::move(jobs_.at(name).waiting);
        jobs_.erase(name);
        lock.unlock();
        for (Answer& answer : waiting)
            answer(made, failure);
    }
}

// Queued cuts that waited too long while every cutter was busy: their requests get 503
// instead of waiting on.
void SceneMedia::expireOnThread()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            // No predicate is needed, here or in the waits below: the loop checks everything again
            // after each wake-up.
            expiry_.wait(lock);
            continue;
        }
        const Clock::time_point first = jobs_.at(queue_.front()).deadline;
        if (Clock::now() < first) {
            expiry_.wait_until(lock, first);
            continue;
        }
        // A cutter is free and about to take it (a busy machine may be slow to run it): the
        // wait is for busy cutters only.
        if (running_ < cutters_) {
            expiry_.wait_for(lock, std::chrono::milliseconds(10));
            continue;
        }
        const auto found = jobs_.find(queue_.front());
        queue_.pop_front();
        std::vector<Answer> waiting = std::move(found->second.waiting);
        jobs_.erase(found);
        lock.unlock();
        const auto busy = std::make_exception_ptr(MediaBusy("every cutter is busy"));
        for (Answer& answer : waiting)
            answer({}, busy);
        // The queue may have changed while the answers ran, so the loop starts again from its new
        // front.
        lock.lock();
    }
}

std::string SceneMedia::cut(Kind kind, const Scene& scene, const std::string& name,
                            const std::string& videoPath, int decoderThreads)
{
    // Counted before the cut is tried, so failed cuts are included.
    ++cuts_;
    CutOptions options = options_.cut;
    // The configured number is a floor: 4 configured and 1 passed gives 4.
    options.decoderThreads = std::max(options.decoderThreads, decoderThreads);
    try {
        return cache_.store(name, [&](const std::string& path) {
            if (kind == Kind::Preview) {
                CutPreview(videoPath, PreviewWindowOf(scene, options), path, options);
                return;
            }
            const std::string jpeg = CutStill(videoPath, scene.atMs, options);
            std::ofstream file(path, std::ios::binary);
            file.write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
            // Writes are buffered, and a full disk may only show at the flush; the destructor
            // would swallow that error.
            if (!file.flush())
                throw Error("cannot keep the still in " + path);
        });
    } catch (const MissingVideo& gone) {
        // The video can vanish between the check in media and the cut; this makes it the same 404
        // as a video already gone.
        throw MediaNotFound(gone.what());
    }
}

} // namespace hm::service
