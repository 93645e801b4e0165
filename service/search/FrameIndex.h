#pragma once
// The frame index: stored frames split into lists by the nearest of some thousands of
// centres (an inverted file), each list holding its frames' exact descriptors. A search
// visits the lists whose centres lie nearest the query and ranks their frames with the
// exact distance of the full scan (FrameDistance.h), so what it returns is exact for the
// frames it visits.
//
// The centres are trained with FAISS's k-means over a brightness-normalised form of the
// values that lie inside every picture (the 12 blocks and the 7 middle columns of the grid),
// so a brighter or darker screenshot and a boxed picture land in the same lists as their
// frame; the outer columns and the gain are left to the exact distance.
//
// An index is immutable once made. It is saved beside the library and read whole into memory by
// the service, which adds the films indexed since in a small second index laid out the same way
// (see FrameSearch).
#include "Error.h"
#include "Query.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hm::service {

class IndexError : public Error
{
public:
    using Error::Error;
};

// A film as an index holds it: its frames are current while the store has the same revision.
struct IndexedFilm
{
    std::int64_t id = 0;
    std::int64_t revision = 0;
};

// A stored frame near a query, with the exact distance (mean difference per compared value).
struct Candidate
{
    std::int64_t filmId = 0;
    std::int64_t positionMs = 0;
    double distance = 0;
};

// The candidates of one film, nearest first; distance is that of its nearest frame.
struct FilmCandidates
{
    std::int64_t filmId = 0;
    double distance = 0;
    std::vector<Candidate> frames;
};

// Groups candidates (nearest first) by film; films in the order of their nearest frame.
std::vector<FilmCandidates> GroupByFilm(const std::vector<Candidate>& candidates);

// Visits every frame to index, in the same order on every call: an index is built in passes.
using FrameVisitor = std::function<void(std::int64_t filmId, const FrameDescriptor& frame)>;
using FrameSource = std::function<void(const FrameVisitor& visit)>;

struct IndexBuildOptions
{
    int lists = 0; // 0: chosen from the frame count
    // Coarse groups the centres are trained and the frames assigned in (0: chosen from the
    // lists; 1: one level). With G groups, k-means runs into G coarse centres, then within
    // each group into its share of the lists, and a frame is compared with the coarse centres
    // and the centres of its nearest few groups only, not with every centre.
    int groups = 0;
    std::uint32_t seed = 1;
    int threads = 2;
    std::string libraryId;                            // the store the frames come from
    std::function<void(const std::string&)> progress; // a line now and then; optional
};

struct SearchOptions
{
    std::size_t candidates = 32; // frames returned, nearest first
    // At most this many of them from one film (0: no limit). A film with a long still shot
    // would otherwise fill every place, and the best other film, which says whether the
    // answer is unambiguous, would go unseen.
    std::size_t framesPerFilm = 0;
    int probes = 12; // lists visited
    // The first firstProbes of them (0: all) are visited first; the rest only when the
    // nearest frame so far lies within continueBelow. A query that finds nothing near in the
    // lists nearest it will not find its frame in the next ones: a reading of a picture the
    // library does not hold stops there.
    int firstProbes = 0;
    double continueBelow = 0;
    // A query that leaves out some of the values the lists are chosen by, with every grid
    // column of the middle (the reading without subtitles), visits the lists nearest the
    // values it compares instead of those nearest its whole picture.
    bool probeCompared = false;
    // A query whose nearest frame so far is neither plainly a copy (nearer than widenAbove)
    // nor plainly unknown (farther than widenBelow) visits up to widerProbes lists: near
    // the decision's threshold the nearest frame may lie in a list further off.
    int widerProbes = 256;
    // The wider look stops at the list that takes the frames visited to this many (0: no
    // cap): lists grow with the library, and a query in a dense region meets long ones.
    // 300,000 frames are some 15 ms of one core.
    std::size_t widerFrames = 300000;
    double widenAbove = 6.0;
    double widenBelow = 24.0;
    // The wider look visits its widerFirstProbes nearest lists first (0: all of widerProbes
    // at once), and the rest only while its nearest frame is within widerContinueBelow. A
    // reading of a picture the library does not hold meets the wider look as often as one of
    // a film, and where the first lists hold nothing that near, the rest seldom hold the film:
    // on bench/accuracy's crowded round, with 40 to 64 lists first and 16, one window of 712
    // went unfound, with 32 lists or 14 more; at 10M frames a find's p50 falls by a third.
    int widerFirstProbes = 48;
    double widerContinueBelow = 16.0;
    bool compensateGain = true; // as MatchOptions::compensateGain
};

// The lists an index of this many frames is split into by default.
int DefaultListCount(std::size_t frames);
// The coarse groups the centres of that many lists are trained and assigned in by default.
int DefaultGroupCount(int lists);

class FrameIndex
{
public:
    // The values the lists are chosen by: see the top of this file.
    static constexpr int kDimensions = 64; // 61 values and zeros, for whole vector registers

    // Trains the centres on a sample and lays out every frame. films lists every film the
    // source visits; frameCount is the number of frames it visits.
    static std::shared_ptr<const FrameIndex> build(const std::vector<IndexedFilm>& films,
                                                   std::size_t frameCount, const FrameSource& source,
                                                   const IndexBuildOptions& options = {});
    // Lays out frames by the centres of layout, without training: for films added later.
    static std::shared_ptr<const FrameIndex> buildLike(const FrameIndex& layout,
                                                       const std::vector<IndexedFilm>& films,
                                                       std::size_t frameCount, const FrameSource& source,
                                                       int threads = 2);
    // base without the films whose slot is set in drop, with the frames of added (laid out
    // like base).
    static std::shared_ptr<const FrameIndex> merge(const FrameIndex& base, const std::vector<char>& drop,
                                                   const FrameIndex& added);

    // Reads an index file into memory; throws IndexError when it is not a whole index, its
    // checksum included.
    static std::shared_ptr<const FrameIndex> open(const std::string& path);
    // Writes the index whole to a new file and renames it over path, so a reader never sees
    // half a file. Throws IndexError.
    void save(const std::string& path) const;

    std::size_t size() const { return view_.frameCount; }
    std::size_t listCount() const { return view_.listCount; }
    // The frames the centres were trained on come from a library of this many frames.
    std::size_t trainedFrames() const { return view_.trainedFrames; }
    const std::string& libraryId() const { return view_.libraryId; }
    // Films by slot: the index refers to a film by its place in this list.
    const IndexedFilm* films() const { return view_.films; }
    std::size_t filmCount() const { return view_.filmCount; }
    // The number of frames of each film, by slot.
    std::vector<std::size_t> framesPerFilm() const;
    // Two indexes with the same layout share their centres, so one probe serves both.
    bool sameLayout(const FrameIndex& other) const { return view_.layoutId == other.view_.layoutId; }

    std::size_t listSize(std::uint32_t list) const
    {
        return view_.listStarts[list + 1] - view_.listStarts[list];
    }
    // The lists to visit for a query, nearest centre first; compared: as
    // SearchOptions::probeCompared.
    std::vector<std::uint32_t> probe(const QueryDescriptor& query, int probes, bool compared = false) const;

    // What an index consists of, wherever its arrays live (built in memory or mapped).
    struct View
    {
        std::size_t frameCount = 0;
        std::size_t listCount = 0;
        std::size_t filmCount = 0;
        std::size_t trainedFrames = 0;
        std::uint64_t layoutId = 0;
        std::string libraryId;
        const float* centres = nullptr;            // listCount x kDimensions
        const std::uint64_t* listStarts = nullptr; // listCount + 1
        const std::uint8_t* values = nullptr;      // frameCount x kDescriptorBytes
        const std::uint16_t* masks = nullptr;
        const std::uint32_t* filmSlots = nullptr; // by frame, its film's place in films
        const std::uint32_t* positions = nullptr; // milliseconds
        const IndexedFilm* films = nullptr;
    };
    struct Storage;

private:
    friend class FrameSearch;
    FrameIndex() = default;
    static std::shared_ptr<const FrameIndex> over(std::shared_ptr<const Storage> storage);

    std::shared_ptr<const Storage> storage_; // owns what view_ points into
    View view_;
    std::vector<float> centreNorms_;
};

// What the service searches: an index (usually from disk) less the films removed or
// replaced since it was made, plus the films added since, laid out like it. Immutable.
class FrameSearch
{
public:
    FrameSearch() = default;
    // dropFromBase: by slot of base, the films whose frames no longer count.
    FrameSearch(std::shared_ptr<const FrameIndex> base, std::vector<char> dropFromBase,
                std::shared_ptr<const FrameIndex> added);

    // The options.candidates frames nearest the query among the lists visited, nearest
    // first, ranked with the exact distance.
    std::vector<Candidate> nearest(const QueryDescriptor& query, const SearchOptions& options = {}) const;

    std::size_t size() const { return size_; }
    const std::shared_ptr<const FrameIndex>& base() const { return base_; }
    const std::shared_ptr<const FrameIndex>& added() const { return added_; }

private:
    std::shared_ptr<const FrameIndex> base_;
    std::vector<char> drop_;
    bool anyDropped_ = false; // the scan then need not look up each frame's film
    std::shared_ptr<const FrameIndex> added_;
    std::size_t size_ = 0;
};

} // namespace hm::service
