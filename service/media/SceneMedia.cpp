#include "SceneMedia.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace hm::service {
namespace {

int slotCount(int wanted)
{
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(wanted > 0 ? wanted : cores, 1, 1024);
}

// The cached file's name says everything the cut depends on.
std::string nameOf(SceneMedia::Kind kind, const Scene& scene, const FilmVideo& video,
                   const CutOptions& options)
{
    const std::string film = std::to_string(scene.filmId) + "-r" + std::to_string(video.revision) + "-w" +
                             std::to_string(options.maximumWidth);
    if (kind == SceneMedia::Kind::Still)
        return film + "-at" + std::to_string(scene.atMs) + ".jpg";
    const PreviewWindow window = PreviewWindowOf(scene, options);
    return film + "-from" + std::to_string(window.fromMs) + "-to" + std::to_string(window.toMs) + ".mp4";
}

} // namespace

SceneMedia::SceneMedia(SceneMediaOptions options, FilmVideoLocator locate)
    : options_(std::move(options)), locate_(std::move(locate)), tokens_(options_.tokens),
      cache_(options_.cache), slots_(slotCount(options_.concurrentCuts))
{}

SceneLinker SceneMedia::linker()
{
    return [this](const Scene& scene) { return tokens_.issue(scene); };
}

std::string SceneMedia::media(Kind kind, const std::string& token)
{
    const std::optional<Scene> scene = tokens_.find(token);
    if (!scene)
        throw MediaNotFound("no such link, or it has expired");
    const std::optional<FilmVideo> video = locate_(scene->filmId);
    if (!video)
        throw MediaNotFound("the film is no longer in the library");
    // Even a cut already kept is not served for a film whose video has gone.
    std::error_code failure;
    if (!std::filesystem::is_regular_file(video->path, failure))
        throw MediaNotFound("the film's video is gone");
    const std::string name = nameOf(kind, *scene, *video, options_.cut);
    if (std::optional<std::string> kept = cache_.read(name))
        return std::move(*kept);

    // One request cuts a scene; others asking for it meanwhile wait and read what it kept.
    const auto deadline = std::chrono::steady_clock::now() + options_.slotWait;
    {
        std::unique_lock lock(cuttingMutex_);
        while (cutting_.count(name)) {
            if (cuttingDone_.wait_until(lock, deadline) == std::cv_status::timeout)
                throw MediaBusy("the scene is still being cut");
        }
        if (std::optional<std::string> kept = cache_.read(name))
            return std::move(*kept);
        cutting_.insert(name);
    }
    const auto done = [this, &name] {
        std::lock_guard lock(cuttingMutex_);
        cutting_.erase(name);
        cuttingDone_.notify_all();
    };
    try {
        if (!slots_.try_acquire_until(deadline))
            throw MediaBusy("every cut slot is taken");
        struct Release
        {
            std::counting_semaphore<1024>& slots;
            ~Release() { slots.release(); }
        } release{slots_};
        std::string made = cut(kind, *scene, name, video->path);
        done();
        return made;
    } catch (...) {
        done();
        throw;
    }
}

std::string SceneMedia::cut(Kind kind, const Scene& scene, const std::string& name,
                            const std::string& videoPath)
{
    ++cuts_;
    try {
        return cache_.store(name, [&](const std::string& path) {
            if (kind == Kind::Preview) {
                CutPreview(videoPath, PreviewWindowOf(scene, options_.cut), path, options_.cut);
                return;
            }
            const std::string jpeg = CutStill(videoPath, scene.atMs, options_.cut);
            std::ofstream file(path, std::ios::binary);
            file.write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
            if (!file.flush())
                throw Error("cannot keep the still in " + path);
        });
    } catch (const MissingVideo& gone) {
        throw MediaNotFound(gone.what());
    }
}

} // namespace hm::service
