/*
 * Keeps the main window's menu texts, window titles and counters in step with the session's
 * language and statistics. Settings come in through ReadINIFileExecute, which picks one of the two
 * language handlers; both lead to switchLanguage, which applies the translation, records the code
 * in the session and rewrites the texts. ShowStatusBarExecute takes the language and the counts
 * from the session, so it has to run after either changes.
 */
#include "AboutWindow.h"
#include "ImageControl.h"
#include "MainWindow.h"
#include "SamplesWindow.h"
#include "ScreenListWindow.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <stdexcept>

// Settings file, statistics and the interface language.

namespace {

// The texts each language switch sets itself, after the translation has been applied, so
// these are what shows even where a window's own translation says otherwise.
void setSwitchedTexts(TForm1& form, QWidget* screenList, QWidget* about, QWidget* samples)
{
    // A null window is skipped, and the other texts are still set.
    if (screenList != nullptr)
        screenList->setWindowTitle(TForm1::tr("Screen list"));
    if (about != nullptr)
        about->setWindowTitle(TForm1::tr("About"));
    if (samples != nullptr)
        samples->setWindowTitle(TForm1::tr("Samples"));

    // QT_TRANSLATE_NOOP leaves the literal untranslated and only marks it for lupdate; tr() in the
    // loops below looks it up anew on each switch.
    const std::pair<QMenu*, const char*> menus[] = {
        {form.MenuItem1, QT_TRANSLATE_NOOP("TForm1", "File")},
        {form.MenuItem37, QT_TRANSLATE_NOOP("TForm1", "Samples")},
        {form.MenuItem5, QT_TRANSLATE_NOOP("TForm1", "Language")},
        {form.MenuItem10, QT_TRANSLATE_NOOP("TForm1", "Online cinema")},
        {form.MenuItem11, QT_TRANSLATE_NOOP("TForm1", "More info")},
        {form.MenuItem8, QT_TRANSLATE_NOOP("TForm1", "Help")},
    };
    const std::pair<QAction*, const char*> entries[] = {
        {form.MenuItem2, QT_TRANSLATE_NOOP("TForm1", "Open")},
        {form.MenuItem4, QT_TRANSLATE_NOOP("TForm1", "Exit")},
        {form.MenuItem38, QT_TRANSLATE_NOOP("TForm1", "List")},
        {form.MenuItem12, QT_TRANSLATE_NOOP("TForm1", "Screen list")},
        {form.MenuItem9, QT_TRANSLATE_NOOP("TForm1", "About")},
        {form.MenuItem22, QT_TRANSLATE_NOOP("TForm1", "Application site")},
        {form.MenuItem24, QT_TRANSLATE_NOOP("TForm1", "Database site")},
        {form.MenuItem25, QT_TRANSLATE_NOOP("TForm1", "Clear stat")},
        {form.MenuItem28, QT_TRANSLATE_NOOP("TForm1", "Video of the program")},
        {form.MenuItem30, QT_TRANSLATE_NOOP("TForm1", "Bug report")},
        {form.MenuItem31, QT_TRANSLATE_NOOP("TForm1", "Send feedback about the program")},
        {form.MenuItem33, QT_TRANSLATE_NOOP("TForm1", "Write to the author of the program")},
        {form.MenuItem34, QT_TRANSLATE_NOOP("TForm1", "Send a message through the site")},
        {form.MenuItem36, QT_TRANSLATE_NOOP("TForm1", "Order program development through the Skype")},
    };
    for (const auto& [menu, text] : menus)
        menu->setTitle(TForm1::tr(text));
    for (const auto& [entry, text] : entries)
        entry->setText(TForm1::tr(text));
    form.ImageControl1->setToolTip(TForm1::tr("Click to open screenshot"));
}

} // namespace

// The order matters. The translation is applied before setSwitchedTexts calls tr(), the mnemonics
// follow the menu texts because setting a text replaces its markers, and the counters need the new
// LanguageCode.
void TForm1::switchLanguage(const QString& code)
{
    const bool russian = code == QLatin1String("ru");
    MenuItem6->setChecked(!russian);
    MenuItem7->setChecked(russian);
    m_translation.apply(russian);
    m_session->LanguageCode = code;
    setSwitchedTexts(*this, m_screenList, m_about, m_samples);
    assignMenuMnemonics();
    ShowStatusBarExecute();
}

void TForm1::ShowStatusBarExecute()
{
    const hm::Session& session = *m_session;
    // The words are chosen by the session's code, not by tr(): "en" gives English, any other code
    // Russian.
    const bool english = session.LanguageCode == QLatin1String("en");
    Label1->setText((english ? QStringLiteral("All queries: ") : QStringLiteral("Всего запросов: ")) +
                    QString::number(session.QueryCount));
    Label2->setText((english ? QStringLiteral("Found: ") : QStringLiteral("Найдено: ")) +
                    QString::number(session.FoundCount));
    Label3->setText((english ? QStringLiteral("Not found: ") : QStringLiteral("Не найдено: ")) +
                    QString::number(session.NotFoundCount));
}

// Throws std::runtime_error on a certificate error, after the counters and language have been
// applied.
void TForm1::ReadINIFileExecute()
{
    const QString certificateError = m_settings.read();
    ShowStatusBarExecute();
    // Any code but "ru" falls to English, and switchLanguage then stores "en" in the session: "de"
    // would become "en".
    if (m_session->LanguageCode == QLatin1String("ru"))
        MenuItem7Click();
    else
        MenuItem6Click();
    // Reported last, so a bad certificate file still leaves the interface set up.
    if (!certificateError.isEmpty())
        throw std::runtime_error(certificateError.toLocal8Bit().toStdString());
}

void TForm1::WriteINIFileExecute()
{
    m_settings.write();
}

void TForm1::MenuItem25Click()
{
    m_session->clearStatistics();
    // The labels hold text made from the counts, so they stay stale until rebuilt.
    ShowStatusBarExecute();
}

void TForm1::MenuItem6Click()
{
    switchLanguage(QStringLiteral("en"));
}

void TForm1::MenuItem7Click()
{
    switchLanguage(QStringLiteral("ru"));
}
