#include "PictureCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace hm::service {
namespace {

// The descriptor's cells as rectangles in screenshot heights from its centre (the grid's
// spacing is a seventh of the height, its squares half that wide; the twelve blocks are
// quarters of the central square), each by the index of its edges in kEdgesX and kEdgesY.
constexpr int kBlockPlace[kDescriptorBlocks][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}, {3, 1},
                                                   {0, 2}, {1, 2}, {1, 3}, {2, 2}, {3, 2}, {2, 3}};
constexpr int kEdgesX = 5 + 2 * kGridColumns;
constexpr int kEdgesY = 5 + 2 * kGridRows;

struct CellEdges
{
    int left = 0, right = 0, top = 0, bottom = 0;
};

struct Layout
{
    std::array<double, kEdgesX> x{};
    std::array<double, kEdgesY> y{};
    std::array<CellEdges, kDescriptorBytes> cells{};
};

Layout makeLayout()
{
    Layout layout;
    for (int i = 0; i <= 4; ++i)
        layout.x[static_cast<std::size_t>(i)] = layout.y[static_cast<std::size_t>(i)] = i / 4.0 - 0.5;
    const double half = 1.0 / (4.0 * kGridRows);
    for (int column = 0; column < kGridColumns; ++column) {
        const double centre = (column - (kGridColumns - 1) / 2.0) / kGridRows;
        layout.x[static_cast<std::size_t>(5 + 2 * column)] = centre - half;
        layout.x[static_cast<std::size_t>(6 + 2 * column)] = centre + half;
    }
    for (int row = 0; row < kGridRows; ++row) {
        const double centre = (row - (kGridRows - 1) / 2.0) / kGridRows;
        layout.y[static_cast<std::size_t>(5 + 2 * row)] = centre - half;
        layout.y[static_cast<std::size_t>(6 + 2 * row)] = centre + half;
    }
    for (int block = 0; block < kDescriptorBlocks; ++block)
        layout.cells[static_cast<std::size_t>(block)] = {kBlockPlace[block][0], kBlockPlace[block][0] + 1,
                                                         kBlockPlace[block][1], kBlockPlace[block][1] + 1};
    for (int cell = kDescriptorBlocks; cell < kDescriptorBytes; ++cell) {
        const int column = CellColumn(cell);
        const int row = CellRow(cell);
        layout.cells[static_cast<std::size_t>(cell)] = {5 + 2 * column, 6 + 2 * column, 5 + 2 * row,
                                                        6 + 2 * row};
    }
    return layout;
}

const Layout& layout()
{
    static const Layout instance = makeLayout();
    return instance;
}

// A placement's edge may lie this far outside the picture (in picture widths or heights) and
// its cell still count as inside: the client's rounding of region bounds.
constexpr double kEdgeSlack = 0.003;

// Placements tried: the picture's height in screenshot heights and its centre. First a sparse
// grid over what captures, drawn regions and crops do; then, around its few best separate
// placements, the grid twice as dense; then finely around the best of those.
struct Range
{
    double from, to, step;
};
constexpr Range kSparseScale{0.74, 1.26, 0.04};
constexpr Range kSparseX{-0.06, 0.06, 0.03};
constexpr Range kSparseY{-0.06, 0.15, 0.03}; // a title bar pushes the picture down
constexpr int kRefined = 4;
constexpr int kRefinedNear = 2; // a neighbour's, placed at one size
constexpr Range kDenseScale{-0.02, 0.02, 0.02};
constexpr Range kDenseX{-0.015, 0.015, 0.015};
constexpr Range kDenseY{-0.015, 0.015, 0.015};
constexpr Range kFineScale{-0.01, 0.01, 0.005};
constexpr Range kFineX{-0.01, 0.01, 0.005};
constexpr Range kFineY{-0.01, 0.01, 0.005};

std::vector<double> valuesOf(const Range& range, double around = 0)
{
    std::vector<double> values;
    const int steps = static_cast<int>(std::lround((range.to - range.from) / range.step));
    for (int i = 0; i <= steps; ++i)
        values.push_back(around + range.from + i * range.step);
    return values;
}

// The picture's brightness summed from its top left corner: the sum over any rectangle of it,
// corners anywhere, comes out exact (the picture is uniform within each of its cells).
class PictureSums
{
public:
    explicit PictureSums(const FramePicture& picture)
    {
        for (int row = 0; row < kPictureRows; ++row) {
            double line = 0;
            for (int column = 0; column < kPictureColumns; ++column) {
                line += picture.cells[static_cast<std::size_t>(row * kPictureColumns + column)];
                sums_[index(row + 1, column + 1)] = sums_[index(row, column + 1)] + line;
            }
        }
    }

    double at(int row, int column) const { return sums_[index(row, column)]; }

private:
    static std::size_t index(int row, int column)
    {
        return static_cast<std::size_t>(row * (kPictureColumns + 1) + column);
    }
    std::array<double, (kPictureRows + 1) * (kPictureColumns + 1)> sums_{};
};

// An edge of the placed cells in the picture: where it falls (clamped to the picture), the
// cell it falls in and how far into it, and whether the cells it leads or ends lie inside.
struct Edge
{
    double at = 0;
    int cell = 0;
    double fraction = 0;
    bool leadsInside = false;
    bool endsInside = false;
};

Edge edgeAt(double unit, int cells)
{
    Edge edge;
    edge.leadsInside = unit >= -kEdgeSlack;
    edge.endsInside = unit <= 1 + kEdgeSlack;
    edge.at = std::clamp(unit, 0.0, 1.0) * cells;
    edge.cell = std::min(static_cast<int>(edge.at), cells - 1);
    edge.fraction = edge.at - edge.cell;
    return edge;
}

// A query that leaves cells out (the bottom, where subtitles lie) needs as few more of its
// cells inside the picture as it leaves out: the placements that pass are those that pass
// for the whole query.
int leastPlacedCellsOf(const QueryDescriptor& query)
{
    QueryDescriptor whole = query;
    whole.ignoredRows = 0;
    whole.ignoredBlocks = 0;
    int leftOut = 0;
    for (int cell = 0; cell < kDescriptorBytes; ++cell)
        leftOut += IsCompared(whole, whole.columnMask, cell) && !IsCompared(query, query.columnMask, cell);
    return kLeastPlacedCells - leftOut;
}

class Placer
{
public:
    Placer(const QueryDescriptor& query, const FramePicture& picture, double aspect)
        : query_(query), sums_(picture), aspect_(aspect), leastPlaced_(leastPlacedCellsOf(query))
    {
        for (int cell = 0; cell < kDescriptorBytes; ++cell) {
            compared_[static_cast<std::size_t>(cell)] = IsCompared(query, query.columnMask, cell);
            values_[static_cast<std::size_t>(cell)] = query.values[cell];
            if (compared_[static_cast<std::size_t>(cell)]) {
                comparedCells_.push_back(cell);
                comparedSum_ += query.values[cell];
            }
        }
    }

    // Visits the distance of every placement of these scales and centres that compares enough
    // cells: visit(distance, scale index, x index, y index).
    template <typename Visit>
    void place(const std::vector<double>& scales, const std::vector<double>& xs,
               const std::vector<double>& ys, Visit&& visit)
    {
        for (std::size_t s = 0; s < scales.size(); ++s)
            for (std::size_t x = 0; x < xs.size(); ++x)
                placeAcross(scales[s], xs[x], ys,
                            [&](double distance, std::size_t y) { visit(distance, s, x, y); });
    }

    // The best placement of these scales and centres.
    PlacedPicture best(const std::vector<double>& scales, const std::vector<double>& xs,
                       const std::vector<double>& ys)
    {
        double nearest = kNotPlaced;
        Placement at;
        place(scales, xs, ys, [&](double distance, std::size_t s, std::size_t x, std::size_t y) {
            if (distance < nearest) {
                nearest = distance;
                at = {scales[s], xs[x], ys[y]};
            }
        });
        return describe(at);
    }

    // The distance, cells compared and information of one placement.
    PlacedPicture describe(const Placement& at)
    {
        PlacedPicture placed;
        placeAcross(at.scale, at.x, {at.y}, [&](double distance, std::size_t) {
            placed.distance = distance;
            placed.placement = at;
        });
        if (placed.distance == kNotPlaced)
            return placed;
        double sum = 0;
        for (int cell = 0; cell < kDescriptorBytes; ++cell)
            if (inside_[static_cast<std::size_t>(cell)])
                sum += query_.values[cell];
        placed.compared = static_cast<int>(std::count(inside_.begin(), inside_.end(), true));
        const double mean = sum / placed.compared;
        double deviation = 0;
        for (int cell = 0; cell < kDescriptorBytes; ++cell)
            if (inside_[static_cast<std::size_t>(cell)])
                deviation += std::fabs(query_.values[cell] - mean);
        placed.information = deviation / placed.compared;
        return placed;
    }

private:
    // Every placement of this scale and horizontal centre. The picture's sums are read at the
    // cells' left and right edges down the picture once, for all the vertical centres.
    template <typename Visit>
    void placeAcross(double scale, double x, const std::vector<double>& ys, Visit&& visit)
    {
        const Layout& cells = layout();
        std::array<Edge, kEdgesX> edgesX;
        const double perWidth = 1.0 / (scale * aspect_);
        const double perHeight = 1.0 / scale;
        for (std::size_t e = 0; e < kEdgesX; ++e) {
            const Edge edge = edgeAt((cells.x[e] - x) * perWidth + 0.5, kPictureColumns);
            edgesX[e] = edge;
            for (int row = 0; row <= kPictureRows; ++row)
                down_[e][static_cast<std::size_t>(row)] = sums_.at(row, edge.cell) * (1 - edge.fraction) +
                                                          sums_.at(row, edge.cell + 1) * edge.fraction;
        }
        // The cells that overlap the picture across; those inside it from edge to edge.
        int across = 0;
        int inside = 0;
        for (int cell = 0; cell < kDescriptorBytes; ++cell) {
            const CellEdges& c = cells.cells[static_cast<std::size_t>(cell)];
            const Edge& left = edgesX[static_cast<std::size_t>(c.left)];
            const Edge& right = edgesX[static_cast<std::size_t>(c.right)];
            if (!compared_[static_cast<std::size_t>(cell)] || right.at <= left.at)
                continue;
            const bool whole = left.leadsInside && right.endsInside;
            const double width = (cells.x[c.right] - cells.x[c.left]) * perWidth * kPictureColumns;
            across_[static_cast<std::size_t>(across++)] = {cell, 1.0 / (right.at - left.at),
                                                           whole ? 1.0 : (right.at - left.at) / width, whole};
            inside += whole;
        }
        if (inside < leastPlaced_)
            return;
        for (std::size_t y = 0; y < ys.size(); ++y) {
            std::array<Edge, kEdgesY> edgesY;
            for (std::size_t e = 0; e < kEdgesY; ++e)
                edgesY[e] = edgeAt((cells.y[e] - ys[y]) * perHeight + 0.5, kPictureRows);
            // A cell's bottom edge follows its top one.
            std::array<double, kEdgesY> perCellHeight{};
            for (std::size_t e = 0; e + 1 < kEdgesY; ++e)
                if (edgesY[e + 1].at > edgesY[e].at)
                    perCellHeight[e] = 1.0 / (edgesY[e + 1].at - edgesY[e].at);
            inside_.fill(false);
            int count = 0;
            int straddling = 0;
            double difference = 0;
            double insideSum = 0;
            for (int i = 0; i < across; ++i) {
                const Across& a = across_[static_cast<std::size_t>(i)];
                const CellEdges& c = cells.cells[static_cast<std::size_t>(a.cell)];
                const Edge& top = edgesY[static_cast<std::size_t>(c.top)];
                const Edge& bottom = edgesY[static_cast<std::size_t>(c.bottom)];
                if (bottom.at <= top.at)
                    continue;
                // The sum from the picture's corner to where an x and a y edge cross.
                const auto corner = [this](int xEdge, const Edge& yEdge) {
                    const auto& column = down_[static_cast<std::size_t>(xEdge)];
                    return column[static_cast<std::size_t>(yEdge.cell)] * (1 - yEdge.fraction) +
                           column[static_cast<std::size_t>(yEdge.cell + 1)] * yEdge.fraction;
                };
                const double sum = corner(c.right, bottom) - corner(c.left, bottom) - corner(c.right, top) +
                                   corner(c.left, top);
                const double mean = sum * a.perWidth * perCellHeight[static_cast<std::size_t>(c.top)];
                if (a.whole && top.leadsInside && bottom.endsInside) {
                    difference += std::fabs(mean - values_[static_cast<std::size_t>(a.cell)]);
                    insideSum += values_[static_cast<std::size_t>(a.cell)];
                    inside_[static_cast<std::size_t>(a.cell)] = true;
                    ++count;
                    continue;
                }
                const double height = (cells.y[c.bottom] - cells.y[c.top]) * perHeight * kPictureRows;
                const double share =
                    a.share * (top.leadsInside && bottom.endsInside ? 1.0 : (bottom.at - top.at) / height);
                straddling_[static_cast<std::size_t>(straddling++)] = {a.cell, share * mean, share};
            }
            if (count < leastPlaced_)
                continue;
            difference += aroundDifference(straddling, count, insideSum);
            visit(difference / static_cast<double>(comparedCells_.size()), y);
        }
    }

    // The screenshot around the picture is a title bar, a frame or a desktop: one plain colour,
    // or near it. Its cells count by how far they lie from it, so a placement cannot leave out
    // the part of the screenshot that does not fit it, and a cell over the picture's edge by
    // how far it lies from the picture's part of it and that colour over the rest. The colour
    // is the one nearest to all of them (least squares).
    double aroundDifference(int straddling, int inside, double insideSum)
    {
        double weighted = comparedSum_ - insideSum;
        double weights = static_cast<double>(comparedCells_.size()) - inside;
        for (int i = 0; i < straddling; ++i) {
            const Straddling& s = straddling_[static_cast<std::size_t>(i)];
            const double outside = 1 - s.share;
            // Counted above as if wholly outside.
            weighted += outside * (values_[static_cast<std::size_t>(s.cell)] - s.picture) -
                        values_[static_cast<std::size_t>(s.cell)];
            weights += outside * outside - 1;
        }
        // Without cells outside, a straddling cell's share outside is all but none.
        const double colour = weights > 1e-9 ? std::clamp(weighted / weights, 0.0, 255.0) : 0.0;
        double difference = 0;
        for (const int cell : comparedCells_)
            if (!inside_[static_cast<std::size_t>(cell)])
                difference += std::fabs(values_[static_cast<std::size_t>(cell)] - colour);
        for (int i = 0; i < straddling; ++i) {
            const Straddling& s = straddling_[static_cast<std::size_t>(i)];
            const double value = values_[static_cast<std::size_t>(s.cell)];
            difference += std::fabs(value - s.picture - (1 - s.share) * colour) - std::fabs(value - colour);
        }
        return difference;
    }

    // A cell that overlaps the picture across: one over its width in the picture's cells, the
    // share of its width over the picture, and whether it lies across the picture whole.
    struct Across
    {
        int cell = 0;
        double perWidth = 0;
        double share = 1;
        bool whole = false;
    };
    // A cell over the picture's edge: the picture's part of its value, and its share of it.
    struct Straddling
    {
        int cell = 0;
        double picture = 0;
        double share = 0;
    };

    const QueryDescriptor& query_;
    const PictureSums sums_;
    const double aspect_;
    const int leastPlaced_;
    std::array<bool, kDescriptorBytes> compared_{};
    std::array<double, kDescriptorBytes> values_{};
    std::vector<int> comparedCells_;
    double comparedSum_ = 0;
    std::array<bool, kDescriptorBytes> inside_{}; // of the last placement visited
    std::array<Across, kDescriptorBytes> across_{};
    std::array<Straddling, kDescriptorBytes> straddling_{};            // of the last placement visited
    std::array<std::array<double, kPictureRows + 1>, kEdgesX> down_{}; // the sums at each x edge
};

// The best few placements of a grid that are not next to a better one.
std::vector<Placement> separateBest(const std::vector<double>& scales, const std::vector<double>& xs,
                                    const std::vector<double>& ys, Placer& placer, int wanted)
{
    struct Found
    {
        double distance;
        std::size_t s, x, y;
    };
    std::vector<Found> all;
    placer.place(scales, xs, ys, [&](double distance, std::size_t s, std::size_t x, std::size_t y) {
        all.push_back({distance, s, x, y});
    });
    std::sort(all.begin(), all.end(), [](const Found& a, const Found& b) { return a.distance < b.distance; });
    const auto near = [](std::size_t a, std::size_t b) { return a + 1 >= b && b + 1 >= a; };
    std::vector<Found> chosen;
    for (const Found& found : all) {
        if (static_cast<int>(chosen.size()) == wanted)
            break;
        if (std::none_of(chosen.begin(), chosen.end(), [&](const Found& better) {
                return near(better.s, found.s) && near(better.x, found.x) && near(better.y, found.y);
            }))
            chosen.push_back(found);
    }
    std::vector<Placement> placements;
    for (const Found& found : chosen)
        placements.push_back({scales[found.s], xs[found.x], ys[found.y]});
    return placements;
}

// The best placement of the dense grids around these placements, then finely around it.
PlacedPicture refine(Placer& placer, const std::vector<Placement>& around)
{
    PlacedPicture dense;
    for (const Placement& at : around) {
        const PlacedPicture found =
            placer.best(valuesOf(kDenseScale, at.scale), valuesOf(kDenseX, at.x), valuesOf(kDenseY, at.y));
        if (found.distance < dense.distance)
            dense = found;
    }
    if (dense.compared == 0)
        return dense;
    const Placement& at = dense.placement;
    const PlacedPicture fine =
        placer.best(valuesOf(kFineScale, at.scale), valuesOf(kFineX, at.x), valuesOf(kFineY, at.y));
    return fine.distance < dense.distance ? fine : dense;
}

bool plausibleAspect(double aspect)
{
    return aspect > 0.1 && aspect < 10;
}

} // namespace

PlacedPicture PlacePicture(const QueryDescriptor& query, const FramePicture& picture, double aspect)
{
    if (!plausibleAspect(aspect))
        return {};
    Placer placer(query, picture, aspect);
    static const std::vector<double> scales = valuesOf(kSparseScale), xs = valuesOf(kSparseX),
                                     ys = valuesOf(kSparseY);
    return refine(placer, separateBest(scales, xs, ys, placer, kRefined));
}

PlacedPicture PlacePictureNear(const QueryDescriptor& query, const FramePicture& picture, double aspect,
                               const Placement& near)
{
    if (!plausibleAspect(aspect))
        return {};
    // The frames of a shot share the picture's size in the screenshot, not where its content
    // lies: a pan or a tilt moves it. So the centres are searched again at that size.
    Placer placer(query, picture, aspect);
    static const std::vector<double> xs = valuesOf(kSparseX), ys = valuesOf(kSparseY);
    return refine(placer, separateBest({near.scale}, xs, ys, placer, kRefinedNear));
}

namespace {

// A film's frame checked on its picture: the nearest placement of its best frame so far.
struct CheckedFilm
{
    PlacedPicture placed;
    ShapedPicture shown; // the frame placed best
    std::size_t tried = 0;
    bool mirrored = false;
    bool copy = false; // one of the nearest films that show the same picture
};

// Films of the nearest one's picture passed over on the way to its rival.
constexpr std::size_t kMostCopies = 3;
// Two stored pictures whose cells differ by this little on average show the same picture: a
// file encoded again, at another size or quality, moves them by about a level.
constexpr double kSamePictureDifference = 2.0;

bool showsSamePicture(const CheckedFilm& a, const CheckedFilm& b)
{
    if (a.mirrored != b.mirrored || std::fabs(a.shown.aspect - b.shown.aspect) > 0.01 * a.shown.aspect)
        return false;
    const auto& first = a.shown.picture.cells;
    const auto& second = b.shown.picture.cells;
    int difference = 0;
    for (std::size_t cell = 0; cell < first.size(); ++cell)
        difference += std::abs(first[cell] - second[cell]);
    return difference <= kSamePictureDifference * static_cast<double>(first.size());
}

// The readings find a frame near the screenshot's, not always its own: in a moving shot the
// frames a few seconds around differ, and the one the screenshot shows lies nearer. They are
// placed at the size the screenshot's picture was found at, which the frames of a shot share:
// first a few seconds either way, then step by step towards the nearest.
void placeAround(const QueryDescriptor& query, std::int64_t filmId, CheckedFilm& film,
                 const PictureLookup& pictures)
{
    constexpr std::array<std::int64_t, 8> kAcrossMs = {-3000, -2000, -1000, -500, 500, 1000, 2000, 3000};
    constexpr std::array<std::int64_t, 4> kStepsMs = {-250, -125, 125, 250};
    constexpr int kMostSteps = 4;
    std::vector<std::int64_t> placedAt{film.shown.picture.positionMs};
    const Placement shape = film.placed.placement;
    const auto placeAt = [&](std::int64_t from, const auto& offsets) {
        for (const std::int64_t offset : offsets) {
            const std::optional<ShapedPicture> shaped = pictures(filmId, from + offset);
            if (!shaped ||
                std::find(placedAt.begin(), placedAt.end(), shaped->picture.positionMs) != placedAt.end())
                continue;
            placedAt.push_back(shaped->picture.positionMs);
            const PlacedPicture placed = PlacePictureNear(query, shaped->picture, shaped->aspect, shape);
            if (placed.distance < film.placed.distance) {
                film.placed = placed;
                film.shown = *shaped;
            }
        }
    };
    placeAt(film.shown.picture.positionMs, kAcrossMs);
    for (int step = 0; step < kMostSteps; ++step) {
        const std::int64_t from = film.shown.picture.positionMs;
        placeAt(from, kStepsMs);
        if (film.shown.picture.positionMs == from)
            break;
    }
}

} // namespace

Verdict CheckOnPictures(const QueryDescriptor& query, const std::vector<CheckedFrame>& frames,
                        const PictureLookup& pictures, Reading weighedAs)
{
    if (IsFeatureless(query.values, query.columnMask))
        return Verdict{};
    // A film's few nearest frames by the readings are enough: its others lie further.
    constexpr std::size_t kFramesPerFilm = 3;
    std::map<std::int64_t, CheckedFilm> films;
    const QueryDescriptor mirrored = Mirrored(query);
    for (const CheckedFrame& frame : frames) {
        CheckedFilm& film = films[frame.filmId];
        if (film.tried == kFramesPerFilm)
            continue;
        ++film.tried;
        const std::optional<ShapedPicture> shaped = pictures(frame.filmId, frame.positionMs);
        if (!shaped)
            continue;
        const PlacedPicture placed =
            PlacePicture(frame.mirrored ? mirrored : query, shaped->picture, shaped->aspect);
        if (placed.distance < film.placed.distance) {
            film.placed = placed;
            film.shown = *shaped;
            film.mirrored = frame.mirrored;
        }
    }
    // The nearest films in order, each placed around its frame, up to the first whose picture
    // is not the nearest one's: the answer and its rival. A film of the same picture (another
    // file of the film, at another size or quality) is no rival: the moment it names is the
    // one shown, whichever of the two is named.
    std::vector<std::pair<const std::int64_t, CheckedFilm>*> nearest;
    for (auto& film : films)
        if (film.second.placed.compared > 0)
            nearest.push_back(&film);
    std::sort(nearest.begin(), nearest.end(), [](const auto* a, const auto* b) {
        return a->second.placed.distance < b->second.placed.distance;
    });
    for (std::size_t rank = 0; rank < nearest.size() && rank <= kMostCopies + 1; ++rank) {
        CheckedFilm& film = nearest[rank]->second;
        placeAround(film.mirrored ? mirrored : query, nearest[rank]->first, film, pictures);
        if (rank == 0)
            continue;
        film.copy = showsSamePicture(nearest[0]->second, film);
        if (!film.copy)
            break;
        nearest[0]->second.copy = true;
    }
    Verdict verdict;
    verdict.evidence.reading = weighedAs;
    verdict.evidence.distance = verdict.evidence.rival = kNoRival;
    const CheckedFilm* best = nullptr;
    for (const auto& [filmId, film] : films) {
        if (film.placed.compared > 0 && (!best || film.placed.distance < best->placed.distance)) {
            best = &film;
            verdict.filmId = filmId;
        }
    }
    if (!best)
        return Verdict{};
    for (const auto& entry : films) {
        const CheckedFilm& film = entry.second;
        if (&film != best && film.placed.compared > 0 && !(best->copy && film.copy))
            verdict.evidence.rival = std::min(verdict.evidence.rival, film.placed.distance);
    }
    verdict.positionMs = best->shown.picture.positionMs;
    verdict.evidence.distance = best->placed.distance;
    verdict.evidence.rival = std::max(verdict.evidence.rival, verdict.evidence.distance);
    verdict.evidence.information = best->placed.information;
    verdict.evidence.comparedShare = static_cast<double>(best->placed.compared) / kDescriptorBytes;
    verdict.similarity =
        best->placed.information < kLeastPlacedInformation ? 0 : SimilarityOf(verdict.evidence);
    return verdict;
}

} // namespace hm::service
