#pragma once

// Which films the library holds from the first pass only (the key frames): the full pass
// still has them to do, so a stopped run resumes at the pass and the film where it stopped.
#include "Store.h"

#include <string>

namespace hm::service {

// Kept in a table of the library database of the indexer's own, beside the films: the
// service never reads it. A film is marked before its first pass is stored and cleared after
// its full pass is: a stop between the two leaves the full pass to do again, never undone.
// Each throws StoreError when the database cannot be written or read.
void MarkFirstPassOnly(Store& store, const std::string& path);
void ClearFirstPassOnly(Store& store, const std::string& path);
bool IsFirstPassOnly(const Store& store, const std::string& path);

} // namespace hm::service
