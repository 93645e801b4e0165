#pragma once

// The frames the decoder hands out: the grey thumbnail, the picture at display size and the
// reduced one the descriptor reads. Internal to VideoDecoder.cpp.
#include "DecodedFrame.h"
#include "Error.h"
#include "PlaneMeans.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <vector>

namespace hm::service::frames {

// What the frames of one decode share: scaler contexts and the picture buffer, made once
// rather than for every frame.
struct Converters
{
    // A conversion to 32-bit pixels at one size, with the colours it was set up for.
    struct Conversion
    {
        SwsContext* context = nullptr;
        int matrix = -1;
        int range = -1;
        std::vector<std::uint32_t> pixels;

        ~Conversion() { sws_freeContext(context); }
    };

    SwsContext* grey = nullptr;
    Conversion full;                     // at the display size, for stills
    Conversion reduced;                  // a whole fraction of it, for the descriptor
    std::vector<std::uint8_t> planes[3]; // the frame's planes averaged down, 8-bit 4:2:0
    std::vector<std::uint16_t> rowSums;  // of one row of squares, or the thumbnail's column sums

    ~Converters() { sws_freeContext(grey); }
};

class Frame final : public DecodedFrame
{
public:
    Frame(const AVFrame* frame, std::int64_t positionMs, int displayWidth, int displayHeight,
          Converters* converters)
        : frame_(frame), positionMs_(positionMs), width_(displayWidth), height_(displayHeight),
          converters_(converters)
    {}

    std::int64_t positionMs() const override { return positionMs_; }

    const std::vector<std::uint8_t>& thumbnail() const override
    {
        if (thumbnail_.empty()) {
            if (!thumbnailFromLuma()) {
                thumbnail_.resize(kThumbnailWidth * kThumbnailHeight);
                thumbnailThroughScaler();
            }
        }
        return thumbnail_;
    }

    PixelView picture() const override
    {
        if (!converted_)
            convert(converters_->full, frame_->data, frame_->linesize, frame_->width, frame_->height,
                    static_cast<AVPixelFormat>(frame_->format), width_, height_, SWS_BICUBIC);
        converted_ = true;
        return view(converters_->full, width_, height_);
    }

    PixelView reducedPicture(int maximumWidth) const override
    {
        const int factor = std::max(1, width_ / std::max(1, maximumWidth));
        if (factor == 1)
            return picture();
        const int width = std::max(1, width_ / factor);
        const int height = std::max(1, height_ / factor);
        if (reducedWidth_ != width) {
            // Averages of the planes' squares first, then the small picture's colours: both
            // linear but for the clipping at black and white, where a region's mean barely moves.
            if (!averagePlanes(factor, width, height))
                // Area averages: every pixel of the frame counts once, as in the descriptor's means.
                convert(converters_->reduced, frame_->data, frame_->linesize, frame_->width, frame_->height,
                        static_cast<AVPixelFormat>(frame_->format), width, height, SWS_AREA);
            reducedWidth_ = width;
        }
        return view(converters_->reduced, width, height);
    }

private:
    // swscale's vector code writes whole blocks of pixels: lines start 64 bytes apart and the
    // buffer runs on past the last, or a width such as 378 writes past its end.
    static int strideOf(int width) { return (width + 15) / 16 * 16; }

    static PixelView view(const Converters::Conversion& conversion, int width, int height)
    {
        return PixelView{conversion.pixels.data(), width, height,
                         static_cast<std::ptrdiff_t>(strideOf(width)) * 4};
    }

    void convert(Converters::Conversion& conversion, const std::uint8_t* const* data, const int* linesize,
                 int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat, int width, int height,
                 int flags) const
    {
        const int stride = strideOf(width);
        conversion.pixels.resize(static_cast<std::size_t>(stride) * height + 16);
        // Without scaling this is swscale's direct converter; a player's finer chroma filter
        // changes the means of the descriptor's regions by less than a step.
        SwsContext* before = conversion.context;
        conversion.context =
            sws_getCachedContext(conversion.context, sourceWidth, sourceHeight, sourceFormat, width, height,
                                 AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
        if (!conversion.context)
            throw Error("cannot convert the video's pixel format");
        useFrameColours(conversion, conversion.context != before);
        std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(conversion.pixels.data()), nullptr,
                                   nullptr, nullptr};
        int strides[4] = {stride * 4, 0, 0, 0};
        sws_scale(conversion.context, data, linesize, 0, sourceHeight, planes, strides);
    }

    // Planar YUV of 8 bits, or little-endian of 9-16, with chroma at full or half size: the
    // means of squares of factor x factor pixels, into 8-bit 4:2:0 planes, then converted to
    // the reduced display size. False for other formats, which swscale averages.
    bool averagePlanes(int factor, int width, int height) const
    {
        const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame_->format));
        if (!format || format->nb_components < 3 || !(format->flags & AV_PIX_FMT_FLAG_PLANAR) ||
            (format->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                              AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BE)) ||
            format->log2_chroma_w > 1 || format->log2_chroma_h > 1)
            return false;
        const int depth = format->comp[0].depth;
        for (int c = 0; c < 3; ++c)
            if (format->comp[c].plane != c || format->comp[c].depth != depth || format->comp[c].shift != 0 ||
                format->comp[c].offset != 0 || format->comp[c].step != (depth > 8 ? 2 : 1))
                return false;
        if (depth < 8 || depth > 12 || (factor & (factor - 1)) != 0)
            return false;
        // Even sizes, so that the chroma planes are exactly half.
        const int lumaWidth = frame_->width / factor / 2 * 2;
        const int lumaHeight = frame_->height / factor / 2 * 2;
        if (lumaWidth < 2 || lumaHeight < 2)
            return false;
        const int boxes[3][2] = {{factor, factor},
                                 {2 * factor >> format->log2_chroma_w, 2 * factor >> format->log2_chroma_h},
                                 {2 * factor >> format->log2_chroma_w, 2 * factor >> format->log2_chroma_h}};
        const int sizes[3][2] = {
            {lumaWidth, lumaHeight}, {lumaWidth / 2, lumaHeight / 2}, {lumaWidth / 2, lumaHeight / 2}};
        // Squares of a power of two (1080p and 4K halve and quarter), whose sums fit 15 bits.
        for (const auto& box : boxes)
            if (box[0] * box[1] * ((1 << depth) - 1) > 32767)
                return false;
        const std::uint8_t* data[4] = {};
        int linesize[4] = {};
        for (int c = 0; c < 3; ++c) {
            std::vector<std::uint8_t>& plane = converters_->planes[c];
            plane.resize(static_cast<std::size_t>(sizes[c][0]) * sizes[c][1]);
            const SamplePlane samples{frame_->data[c], frame_->linesize[c], depth > 8};
            if (c == 0 && thumbnail_.empty() && lumaShift() == depth - 8) {
                // The thumbnail in the same read of the luma plane, for a frame sampled before it
                // is asked for.
                const ThumbnailGrid grid(frame_->width, frame_->height);
                SparseSum sums[kThumbnailWidth * kThumbnailHeight];
                AverageSquaresAndSumSparsely(samples, boxes[c][0], boxes[c][1], sizes[c][0], sizes[c][1],
                                             depth - 8, plane.data(), converters_->rowSums, grid.grid(),
                                             sums);
                thumbnailFromSums(sums, depth - 8);
            } else {
                AverageSquares(samples, boxes[c][0], boxes[c][1], sizes[c][0], sizes[c][1], depth - 8,
                               plane.data(), converters_->rowSums);
            }
            data[c] = plane.data();
            linesize[c] = sizes[c][0];
        }
        convert(converters_->reduced, data, linesize, lumaWidth, lumaHeight, AV_PIX_FMT_YUV420P, width,
                height, SWS_BICUBIC);
        return true;
    }

    bool fullRange() const
    {
        switch (frame_->format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return frame_->color_range == AVCOL_RANGE_JPEG;
        }
    }

    // The matrix and range the video is tagged with, as players convert it. Setting them
    // rebuilds swscale's tables, so only when they change.
    void useFrameColours(Converters::Conversion& conversion, bool newContext) const
    {
        const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame_->format));
        if (!format || (format->flags & AV_PIX_FMT_FLAG_RGB))
            return;
        const int matrix = frame_->colorspace != AVCOL_SPC_UNSPECIFIED ? frame_->colorspace : SWS_CS_DEFAULT;
        const int range = fullRange() ? 1 : 0;
        if (!newContext && matrix == conversion.matrix && range == conversion.range)
            return;
        conversion.matrix = matrix;
        conversion.range = range;
        sws_setColorspaceDetails(conversion.context, sws_getCoefficients(matrix), range,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }

    // Block means of the luma plane, read sparsely: enough to tell a cut, and far cheaper
    // than a conversion of the whole frame. 8-bit planes and little-endian ones of 9-16 bits
    // (10-bit HEVC, AV1, H.264); false for other formats.
    bool thumbnailFromLuma() const
    {
        const int shift = lumaShift();
        if (shift < 0)
            return false;
        const ThumbnailGrid grid(frame_->width, frame_->height);
        SparseSum sums[kThumbnailWidth * kThumbnailHeight];
        SumSparselyInBands(SamplePlane{frame_->data[0], frame_->linesize[0], shift > 0}, grid.grid(), sums,
                           converters_->rowSums);
        thumbnailFromSums(sums, shift);
        return true;
    }

    // The bits a luma sample has past 8, or -1 for a plane the thumbnail does not read itself.
    int lumaShift() const
    {
        const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame_->format));
        if (!format ||
            (format->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                              AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BE)) ||
            format->comp[0].plane != 0 || format->comp[0].offset != 0 || format->comp[0].shift != 0 ||
            frame_->width < kThumbnailWidth || frame_->height < kThumbnailHeight)
            return -1;
        const int depth = format->comp[0].depth;
        if (depth == 8 && format->comp[0].step == 1)
            return 0;
        if (depth > 8 && depth <= 16 && format->comp[0].step == 2)
            return depth - 8;
        return -1;
    }

    // The thumbnail's blocks: every stepX-th sample of every stepY-th row of a frame's 32 x 18.
    struct ThumbnailGrid
    {
        int columns[kThumbnailWidth + 1];
        int rows[kThumbnailHeight + 1];
        int stepX;
        int stepY;

        ThumbnailGrid(int width, int height)
            : stepX(std::max(1, width / kThumbnailWidth / 16)),
              stepY(std::max(1, height / kThumbnailHeight / 16))
        {
            for (int column = 0; column <= kThumbnailWidth; ++column)
                columns[column] = column * width / kThumbnailWidth;
            for (int row = 0; row <= kThumbnailHeight; ++row)
                rows[row] = row * height / kThumbnailHeight;
        }

        SparseGrid grid() const { return SparseGrid{columns, stepX, rows, stepY}; }
    };

    void thumbnailFromSums(const SparseSum* sums, int shift) const
    {
        thumbnail_.resize(kThumbnailWidth * kThumbnailHeight);
        const bool full = fullRange();
        for (int block = 0; block < kThumbnailWidth * kThumbnailHeight; ++block) {
            const SparseSum& sum = sums[block];
            std::int64_t mean = sum.count > 0 ? (sum.sum / sum.count) >> shift : 0;
            if (!full)
                mean = std::clamp<std::int64_t>((mean - 16) * 255 / 219, 0, 255);
            thumbnail_[static_cast<std::size_t>(block)] =
                static_cast<std::uint8_t>(std::min<std::int64_t>(mean, 255));
        }
    }

    void thumbnailThroughScaler() const
    {
        SwsContext*& grey = converters_->grey;
        grey = sws_getCachedContext(grey, frame_->width, frame_->height,
                                    static_cast<AVPixelFormat>(frame_->format), kThumbnailWidth,
                                    kThumbnailHeight, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
        if (!grey)
            throw Error("cannot convert the video's pixel format");
        std::uint8_t* planes[4] = {thumbnail_.data(), nullptr, nullptr, nullptr};
        int strides[4] = {kThumbnailWidth, 0, 0, 0};
        sws_scale(grey, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    }

    const AVFrame* frame_;
    std::int64_t positionMs_;
    int width_;
    int height_;
    Converters* converters_;
    mutable bool converted_ = false;
    mutable int reducedWidth_ = 0; // of the reduced picture made, 0 before
    mutable std::vector<std::uint8_t> thumbnail_;
};

} // namespace hm::service::frames
