#pragma once

// Cutting a scene out of a film's own video: its still (one frame as a JPEG) and its
// preview (a few seconds as a muted H.264 MP4 that starts playing before it has all come).
#include "MediaInput.h"
#include "Scene.h"

#include <cstdint>
#include <string>

namespace hm::service {

struct CutOptions
{
    int maximumWidth = 640;
    std::int64_t maximumPreviewMs = 5000;
    // Shorter shots are widened to this around the moment: a flash says nothing.
    std::int64_t minimumPreviewMs = 1000;
    int jpegQuality = 3;     // FFmpeg's scale, 2 (best) to 31
    int previewQuality = 27; // x264's constant rate factor: lower is better and larger
    int maximumFramesPerSecond = 30;
    // How a preview is made (docs/media.md has what each costs and why these): x264's preset
    // and tune, decoding threads (SceneMedia gives a cut two when a core is free), the loop
    // filter skipped (MediaInput::read: 2, every frame; a 640 px preview of a 1080p film shows
    // no difference, and decoding is most of a cut) and swscale's filter (0: fast bilinear).
    // Stills are decoded whole, loop filter and all.
    std::string previewPreset = "ultrafast";
    std::string previewTune;
    int decoderThreads = 1;
    int skipLoopFilter = 2;
    int previewScaler = 0;
};

// The part of the film a preview shows: inside the scene's bounds, around the moment, no
// longer than the options allow.
struct PreviewWindow
{
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
};
PreviewWindow PreviewWindowOf(const Scene& scene, const CutOptions& options);

// The frame shown at the moment, as a JPEG. Throws MissingVideo or Error.
std::string CutStill(const std::string& videoPath, std::int64_t atMs, const CutOptions& options);
// Writes the window's frames to outputPath as an MP4 (H.264, no sound, its index first).
// Throws MissingVideo or Error; a failed cut may leave a partial file for the caller to remove.
void CutPreview(const std::string& videoPath, PreviewWindow window, const std::string& outputPath,
                const CutOptions& options);

} // namespace hm::service
