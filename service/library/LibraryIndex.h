#pragma once

// The frame index kept beside a library file, and the search the service makes of both.
#include "FrameIndex.h"
#include "Store.h"

#include <memory>
#include <string>
#include <vector>

namespace hm::service {

// LIBRARY.index beside LIBRARY.
std::string FrameIndexPath(const std::string& libraryPath);

struct IndexUpdate
{
    bool rebuilt = false;   // trained and laid out anew
    bool unchanged = false; // the index already held every film as stored
    std::size_t filmsAdded = 0;
    std::size_t filmsDropped = 0;
    std::size_t frames = 0; // in the index now
};

// Brings the index beside the library up to date with its store: adds the films added or
// replaced since and drops the ones removed, or builds it anew when there is none, when it
// belongs to another library or is damaged, or when the library has grown past twice the
// size its lists were trained for. Decodes nothing: everything comes from the stored frames.
// A service serving the library picks the new index up by itself. Throws IndexError or
// StoreError.
IndexUpdate UpdateFrameIndex(const Store& store, const IndexBuildOptions& options = {});

// What the service searches for the films of the store: base (the index from disk, when it
// belongs to this store) less the films removed or replaced since, and the films it lacks
// laid out like it; without a usable base, every frame scanned. The films that previous
// (the search made before) had already added are taken from it rather than read again.
FrameSearch SearchOverStore(const Store& store, const std::vector<Film>& films,
                            std::shared_ptr<const FrameIndex> base, const FrameSearch* previous = nullptr);

} // namespace hm::service
