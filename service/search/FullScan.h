#pragma once

#include "Query.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace hm::service {

struct MatchOptions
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
class FullScan
{
public:
    explicit FullScan(MatchOptions options = {}) : options_(options) {}

    void add(std::int64_t filmId, const FrameDescriptor& frame);
    std::size_t size() const { return size_; }
    const MatchOptions& options() const { return options_; }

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

    MatchOptions options_;
    std::map<std::uint16_t, Group> groups_;
    std::size_t size_ = 0;
};

} // namespace hm::service
