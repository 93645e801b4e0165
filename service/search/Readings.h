#pragma once

// Readings that undo a screenshot's geometry from the descriptor alone: the client sends only
// the 90 values, so a hypothesis of where the film's picture lies in the screenshot is undone
// by sampling the query's grid and blocks where the picture's own cells would have been.
#include "Query.h"

namespace hm::service {

// Where the film's picture lies in the screenshot, in units of the screenshot's height from
// its centre: the picture is `scale` screenshot heights high (under 1: a bar, a frame or
// strips around it; over 1: the screenshot is a crop of it) and centred at (x, y). Both are
// taken as wider than high, as films and screens are.
struct Placement
{
    double scale = 1.0;
    double x = 0.0;
    double y = 0.0;
};

// The query as the picture under that placement would have been described: each value
// sampled from the query's cells and blocks over the part of the screenshot it covers.
// Values the screenshot does not cover (a crop) are left out of the comparison and filled
// with their nearest neighbour, so that the index's lists are still chosen by a picture.
QueryDescriptor Reframed(const QueryDescriptor& query, const Placement& placement);

// The query of the picture mirrored left to right: the grid's columns and the blocks swap
// with their mirror images (the twelve blocks are symmetric left to right).
QueryDescriptor Mirrored(const QueryDescriptor& query);

} // namespace hm::service
