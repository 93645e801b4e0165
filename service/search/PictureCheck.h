#pragma once

// A candidate frame checked on its small stored picture. A reading that moves the picture in
// the screenshot compares only the few cells that happen to fall on a sample of the query's
// grid; here the frame's picture is placed in the screenshot under many placements and
// described as the client describes it, so every cell of the screenshot inside the picture is
// compared. That tells a window capture, a drawn region or a crop of the right frame from a
// stranger that some reading found near.
#include "Decision.h"
#include "Film.h"
#include "Query.h"
#include "Readings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace hm::service {

// A placement that leaves more of the screenshot's cells out says nothing (a query that
// leaves cells out of the comparison needs that many fewer).
inline constexpr int kLeastPlacedCells = 50;
inline constexpr double kNotPlaced = 99.0;
// A screenshot that varies less than this inside the picture placed best (mean absolute
// deviation) is near-uniform there: a black menu in a player's window, a fade. Some dark
// frame of any film places over it, so the check names no film for it.
inline constexpr double kLeastPlacedInformation = 4.0;

struct PlacedPicture
{
    // Mean absolute difference over the screenshot's cells: from the picture's for those inside
    // it, from their own mean for those around it.
    double distance = kNotPlaced;
    int compared = 0; // cells of the screenshot inside the picture

    double information = 0; // mean absolute deviation of the query's compared values
    Placement placement;
};

// The best placement of a frame's picture in the screenshot the query describes. aspect is the
// frame's display width over its height.
PlacedPicture PlacePicture(const QueryDescriptor& query, const FramePicture& picture, double aspect);

// The best placement of a frame's picture at about the size found for another frame of its shot
// (the screenshot's geometry is the same; where the content lies may not be).
PlacedPicture PlacePictureNear(const QueryDescriptor& query, const FramePicture& picture, double aspect,
                               const Placement& near);

// A stored frame's picture with its film's shape; nullopt when the film has none.
struct ShapedPicture
{
    FramePicture picture;
    double aspect = 16.0 / 9.0;
};
using PictureLookup =
    std::function<std::optional<ShapedPicture>(std::int64_t filmId, std::int64_t positionMs)>;

// Places the query on the picture of each frame the readings found (up to a few of each film),
// then, for the nearest films, on the pictures stored a few seconds around the frame placed
// best, and weighs the nearest film against the next as Decision.h weighs a reading: a verdict
// of weighedAs (a check on pictures), on the frame placed best. Films whose frames placed best
// show the same picture (copies of one film) are no rivals of each other. A frame without a
// picture is left out. Over a near-uniform placed picture the verdict keeps its film and frame
// but has similarity 0.
Verdict CheckOnPictures(const QueryDescriptor& query, const std::vector<CheckedFrame>& frames,
                        const PictureLookup& pictures, Reading weighedAs = Reading::Pictured);

} // namespace hm::service
