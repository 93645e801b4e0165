#pragma once

#include <memory>

class QTranslator;

namespace hm {

// The interface language of the whole application: the Russian translation installed, or
// none so that every text shows its English design text. The translation is loaded on first
// use and removed when this object goes.
class InterfaceTranslation
{
public:
    InterfaceTranslation();
    ~InterfaceTranslation();
    InterfaceTranslation(const InterfaceTranslation&) = delete;
    InterfaceTranslation& operator=(const InterfaceTranslation&) = delete;

    // Every window, hidden ones included, has taken the change when this returns. Throws
    // when the embedded translation cannot be loaded.
    void apply(bool russian);

private:
    std::unique_ptr<QTranslator> m_russian;
};

} // namespace hm
