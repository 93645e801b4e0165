#pragma once

#include <QLocale>
#include <memory>

class QTranslator;

namespace hm {

// The interface language of the whole application: the Russian translation installed, or
// none so that every text shows its English design text. Qt's own Russian texts (the file
// dialog, the message box's buttons) come with it where the system has them. The
// translations are loaded on first use and removed when this object goes.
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

    // Whether Qt's own Russian texts were found (qtbase_ru in Qt's translations folder).
    bool hasQtTranslation() const { return m_qtRussian != nullptr; }

private:
    std::unique_ptr<QTranslator> m_russian;
    std::unique_ptr<QTranslator> m_qtRussian;
    QLocale m_startLocale;
};

} // namespace hm
