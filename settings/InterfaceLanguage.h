#pragma once

namespace hm {

// Makes the Russian translation the active one for the whole application (true), or drops
// it so every text shows its English design text again (false). Every window, hidden ones
// included, has taken the change when this returns. Throws when the embedded translation
// cannot be loaded.
void ApplyInterfaceTranslation(bool russian);

} // namespace hm
