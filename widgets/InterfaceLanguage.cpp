#include "InterfaceLanguage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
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

InterfaceTranslation::InterfaceTranslation() : m_startLocale(QLocale()) {}

InterfaceTranslation::~InterfaceTranslation()
{
    bool removed = false;
    for (QTranslator* translator : {m_russian.get(), m_qtRussian.get()})
        if (translator != nullptr && QCoreApplication::removeTranslator(translator))
            removed = true;
    if (removed)
        deliverLanguageChange();
}

void InterfaceTranslation::apply(bool russian)
{
    if (!m_russian) {
        auto loaded = std::make_unique<QTranslator>();
        if (!loaded->load(QString::fromLatin1(kRussianTranslation)))
            throw std::runtime_error("The Russian interface texts are missing from this build.");
        m_russian = std::move(loaded);
        // Optional: without it Qt's dialogs stay English.
        auto qt = std::make_unique<QTranslator>();
        if (qt->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            m_qtRussian = std::move(qt);
    }
    // Removed first so that choosing Russian again never stacks a second entry.
    for (QTranslator* translator : {m_russian.get(), m_qtRussian.get()})
        if (translator != nullptr) {
            QCoreApplication::removeTranslator(translator);
            if (russian)
                QCoreApplication::installTranslator(translator);
        }
    // Dates and numbers Qt writes (the Open dialog's dates) follow the interface too.
    QLocale::setDefault(russian ? QLocale(QLocale::Russian, QLocale::Russia) : m_startLocale);
    deliverLanguageChange();
}

} // namespace hm
