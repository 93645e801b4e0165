#include "InterfaceLanguage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTranslator>
#include <stdexcept>

namespace hm {

namespace {

const char kRussianTranslation[] = ":/i18n/hollowmere_ru.qm";

// The application posts the language change to each widget; deliver it now, so the texts
// the caller sets next are not overwritten by a late retranslation.
void deliverLanguageChange()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

} // namespace

InterfaceTranslation::InterfaceTranslation() = default;

InterfaceTranslation::~InterfaceTranslation()
{
    if (m_russian && QCoreApplication::removeTranslator(m_russian.get()))
        deliverLanguageChange();
}

void InterfaceTranslation::apply(bool russian)
{
    if (!m_russian) {
        auto loaded = std::make_unique<QTranslator>();
        if (!loaded->load(QString::fromLatin1(kRussianTranslation)))
            throw std::runtime_error("The Russian interface texts are missing from this build.");
        m_russian = std::move(loaded);
    }
    // Removed first so that choosing Russian again never stacks a second entry.
    QCoreApplication::removeTranslator(m_russian.get());
    if (russian)
        QCoreApplication::installTranslator(m_russian.get());
    deliverLanguageChange();
}

} // namespace hm
