/*
 * Keeps frames grouped by column mask and scans them linearly, building one distance kernel per
 * group; find wraps that scan in a flatness check before and a distance limit after.
 */
#include "FullScan.h"

#include "FrameDistance.h"

#include <algorithm>

namespace hm::service {

void FullScan::add(std::int64_t filmId, const FrameDescriptor& frame)
{
    Group& group = groups_[frame.columnMask];
    group.films.push_back(filmId);
    group.positions.push_back(frame.positionMs);
    // The three vectors grow in step: frame 2 of a group has its values at 2 * kDescriptorBytes.
    group.values.insert(group.values.end(), frame.values, frame.values + kDescriptorBytes);
    ++size_;
}

std::optional<Match> FullScan::nearest(const QueryDescriptor& query, std::int64_t excludedFilm) const
{
    std::optional<Match> best;
    for (const auto& [mask, group] : groups_) {
        const DistanceKernel kernel(query, mask, options_.compensateGain);
        for (std::size_t frame = 0; frame < group.films.size(); ++frame) {
            if (group.films[frame] == excludedFilm)
                continue;
            const double distance = kernel.distance(kernel.total(&group.values[frame * kDescriptorBytes]));
            // Strictly less, so on a tie the lower mask wins, then the frame added earlier.
            if (!best || distance < best->distance)
                best = Match{group.films[frame], group.positions[frame], distance};
        }
    }
    return best;
}

std::optional<Match> FullScan::find(const QueryDescriptor& query) const
{
    if (IsFeatureless(query.values, query.columnMask))
        return std::nullopt;
    std::optional<Match> best = nearest(query);
    // A distance equal to the limit still counts as found.
    if (best && best->distance > options_.notFoundDistance)
        return std::nullopt;
    return best;
}

} // namespace hm::service
