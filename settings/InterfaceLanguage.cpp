#include "InterfaceLanguage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTranslator>
#include <stdexcept>

namespace hm {

namespace {

const QString kRussianTranslation = QStringLiteral(":/i18n/hollowmere_ru.qm");

// Owned by the application object, so it lives exactly as long as the application.
QTranslator* russianTranslator()
{
    static QPointer<QTranslator> translator;
    if (translator.isNull()) {
        auto loaded = new QTranslator(QCoreApplication::instance());
        if (!loaded->load(kRussianTranslation)) {
            delete loaded;
            throw std::runtime_error("The Russian interface texts are missing from this build.");
        }
        translator = loaded;
    }
    return translator;
}

} // namespace

void ApplyInterfaceTranslation(bool russian)
{
    QTranslator* translator = russianTranslator();
    // Removed first so that choosing Russian again never stacks a second entry.
    QCoreApplication::removeTranslator(translator);
    if (russian)
        QCoreApplication::installTranslator(translator);
    // The application posts the language change to each widget; deliver it now, so the
    // texts the caller sets next are not overwritten by a late retranslation.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

} // namespace hm
