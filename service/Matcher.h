#pragma once

#include "Film.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hm::service {

// A query descriptor as the client posts it, checked and unpacked.
struct QueryDescriptor
{
    int widthClass = 0;
    std::uint8_t values[kDescriptorBytes] = {};
    std::uint16_t columnMask = 0;
    // Parts of the picture left out of every comparison (a reading of the query that
    // assumes they were drawn over): grid rows and blocks, one bit each.
    std::uint8_t ignoredRows = 0;
    std::uint16_t ignoredBlocks = 0;
};

// Whether a value of the query is compared with a stored frame whose picture holds these
// grid columns: blocks lie inside every picture, and what the query ignores is left out.
constexpr bool IsCompared(const QueryDescriptor& query, std::uint16_t storedMask, int cell)
{
    if (cell < kBlockCount)
        return !(query.ignoredBlocks & (1u << cell));
    const int column = (cell - kBlockCount) % kGridColumns;
    const int row = (cell - kBlockCount) / kGridColumns;
    return (storedMask & query.columnMask & (1u << column)) && !(query.ignoredRows & (1u << row));
}

// Reads the "query" field: exactly 90 decimal integers, each followed by ",", the first a
// width class from 1 to 3 and the others from 0 to 255. On failure returns nullopt and
// sets error to a sentence saying what is wrong.
std::optional<QueryDescriptor> ParseQueryDescriptor(const std::string& text, std::string* error);

// True for a picture of one level all over (black of a fade, a blank title card): it looks
// the same in every film, so it is neither stored nor answered.
bool IsFeatureless(const std::uint8_t* values, std::uint16_t columnMask);

// The grid columns that lie wholly inside a picture of this size.
std::uint16_t InsideColumns(int width, int height);

struct MatcherOptions
{
    // Mean absolute difference per compared value above which nothing is close enough.
    // Chosen on bench/accuracy: the nearest frame of another film was never closer than 30.
    double notFoundDistance = 18.0;
    // Compare after scaling the stored frame to the query's overall brightness, so a
    // brighter or darker screenshot still finds its frame.
    bool compensateGain = true;
};

struct Match
{
    std::int64_t filmId = 0;
    std::int64_t positionMs = 0;
    double distance = 0;
};

// Exact nearest-frame search over every stored frame, grouped by the columns that are
// inside their pictures so each group compares a fixed list of values.
class Matcher
{
public:
    explicit Matcher(MatcherOptions options = {}) : options_(options) {}

    void add(std::int64_t filmId, const FrameDescriptor& frame);
    std::size_t size() const { return size_; }
    const MatcherOptions& options() const { return options_; }

    // The nearest frame, whatever its distance (nullopt only for an empty library or
    // when every film is excluded).
    std::optional<Match> nearest(const QueryDescriptor& query, std::int64_t excludedFilm = 0) const;
    // The nearest frame if it is close enough.
    std::optional<Match> find(const QueryDescriptor& query) const;

private:
    struct Group
    {
        std::vector<std::int64_t> films;
        std::vector<std::int64_t> positions;
        std::vector<std::uint8_t> values; // kDescriptorBytes per frame
    };

    MatcherOptions options_;
    std::map<std::uint16_t, Group> groups_;
    std::size_t size_ = 0;
};

} // namespace hm::service
