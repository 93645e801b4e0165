/*
 * Checks that switching between English and Russian changes every text in a table covering four
 * windows, and that film data stays untouched. The table holds both wordings; shownText reads what
 * a control displays now, and mismatches compares the whole table with one language and returns
 * the differences, so an empty list means success. Tests switch by triggering MenuItem7 for
 * Russian or MenuItem6 for English, on a session that init opens and cleanup closes. One test
 * instead rebuilds the windows with a stored setting and lets the start-up timer apply it, and the
 * last one checks that picture-reading errors follow the same language.
 */
#include "AboutWindow.h"
#include "ClientSession.h"
#include "MainWindow.h"
#include "QtPicture.h"
#include "SamplesWindow.h"
#include "ScreenListWindow.h"
#include "VisibleText.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <optional>

namespace {

// One text of one window: the window, the control (none for the window's caption), and
// whether it is the control's hint rather than its text.
struct InterfaceText
{
    // Object name of the window, matched exactly by windowNamed. A name that fits none of the four
    // windows makes the row count as missing.
    const char* window;
    // Object name of the control, searched for at any depth inside the window. Null selects the
    // window itself.
    const char* control;
    // True reads the toolTip property, so one control can have a row for its text and another for
    // its hint.
    bool hint;
    // Both wordings are decoded with QString::fromUtf8, so the source has to stay UTF-8. A text
    // that is the same in both languages is written twice, which checks that a switch leaves it
    // alone.
    const char* english;
    const char* russian;
};

// Every text and hint of every window, as the user sees it in each language.
const InterfaceText kInterfaceTexts[] = {
    {"Form1", nullptr, false, "Hollowmere", "Hollowmere"},
    {"Form1", "GroupBox13", false, "Query image", "Изображение для поиска"},
    {"Form1", "GroupBox1", false, "Results", "Результаты"},
    {"Form1", "GroupBox2", false, "Title", "Название"},
    {"Form1", "GroupBox3", false, "Duration", "Продолжительность"},
    {"Form1", "GroupBox4", false, "Position", "Позиция"},
    {"Form1", "GroupBox5", false, "Producer", "Режиссёр"},
    {"Form1", "GroupBox6", false, "Country", "Страна"},
    {"Form1", "GroupBox7", false, "Creation year", "Год выпуска"},
    {"Form1", "GroupBox8", false, "Genre", "Жанры"},
    {"Form1", "GroupBox9", false, "Actors", "Актёры"},
    {"Form1", "GroupBox10", false, "Description", "Описание"},
    {"Form1", "GroupBox11", false, "Online cinema", "Онлайн кинотеатры"},
    {"Form1", "GroupBox12", false, "More info", "Дополнительная информация"},
    {"Form1", "Button1", false, "IMDB", "IMDB"},
    {"Form1", "Button2", false, "Kinopoisk", "Kinopoisk"},
    {"Form1", "Button3", false, "Screen list", "Скринлист"},
    {"Form1", "Button4", false, "Premier", "Premier"},
    {"Form1", "Button5", false, "Ivi", "Ivi"},
    {"Form1", "Button6", false, "Start", "Start"},
    {"Form1", "Button7", false, "Okko", "Okko"},
    {"Form1", "Button8", false, "Megogo", "Megogo"},
    {"Form1", "Button9", false, "<", "<"},
    {"Form1", "Button10", false, ">", ">"},
    {"Form1", "ImageControl1", true, "Click to open screenshot",
     "Щёлкните мышкой по области чтобы открыть изображение"},
    {"Form1", "MenuItem1", false, "File", "Файл"},
    {"Form1", "MenuItem2", false, "Open", "Открыть"},
    {"Form1", "MenuItem4", false, "Exit", "Выход"},
    {"Form1", "MenuItem37", false, "Samples", "Примеры"},
    {"Form1", "MenuItem38", false, "List", "Список"},
    {"Form1", "MenuItem5", false, "Language", "Язык"},
    {"Form1", "MenuItem6", false, "English", "English"},
    {"Form1", "MenuItem7", false, "Русский", "Русский"},
    {"Form1", "MenuItem10", false, "Online cinema", "Онлайн кинотеатры"},
    {"Form1", "MenuItem16", false, "Premier", "Premier"},
    {"Form1", "MenuItem17", false, "Ivi", "Ivi"},
    {"Form1", "MenuItem18", false, "Start", "Start"},
    {"Form1", "MenuItem19", false, "Okko", "Okko"},
    {"Form1", "MenuItem20", false, "Megogo", "Megogo"},
    {"Form1", "MenuItem11", false, "More info", "Дополнительная информация"},
    {"Form1", "MenuItem12", false, "Screen list", "Скринлист"},
    {"Form1", "MenuItem14", false, "IMDB", "IMDB"},
    {"Form1", "MenuItem15", false, "Kinopoisk", "Kinopoisk"},
    {"Form1", "MenuItem8", false, "Help", "Помощь"},
    {"Form1", "MenuItem9", false, "About", "О программе"},
    {"Form1", "MenuItem22", false, "Application site", "Страничка программы"},
    {"Form1", "MenuItem24", false, "Database site", "Сайт базы данных"},
    {"Form1", "MenuItem28", false, "Video of the program", "Видео работы с программой"},
    {"Form1", "MenuItem30", false, "Bug report", "Сообщить об ошибке в программе"},
    {"Form1", "MenuItem31", false, "Send feedback about the program", "Оставить отзыв о программе"},
    {"Form1", "MenuItem33", false, "Write to the author of the program", "Написать автору программы"},
    {"Form1", "MenuItem34", false, "Send a message through the site", "Отправить сообщение через сайт"},
    {"Form1", "MenuItem36", false, "Order program development through the Skype",
     "Заказать разработку ПО через Skype"},
    {"Form1", "MenuItem25", false, "Clear stat", "Очистить статистику"},
    {"Form2", nullptr, false, "Screen list", "Скринлист"},
    {"Form3", nullptr, false, "About", "О программе"},
    {"Form3", "GroupBox1", false, "Information about the program", "Информация о программе"},
    {"Form3", "Label4", false, "Hollowmere", "Hollowmere"},
    {"Form3", "Label5", false, "Version 1.0", "Version 1.0"},
    {"Form3", "Label1", false,
     "The \"Hollowmere\" program is designed to search for information about a movie by screenshot.",
     "Программа \"Hollowmere\" предназначена для поиска информации офильме по скриншоту."},
    {"Form3", "Label2", false,
     "As of January 2022, the database contains information on more than 25,000 films.",
     "На январь 2022 года база данных содержит информацию о более чем 25 000 фильмов."},
    {"Form3", "Button1", false, "OK", "OK"},
    {"Form5", nullptr, false, "Samples", "Примеры"},
    {"Form5", "GroupBox1", false, "Samples list", "Список примеров"},
    {"Form5", "Button1", false, "More samples", "Больше примеров"},
    {"Form5", "Button2", false, "Close", "Закрыть"},
};

// Finds one of the session's four windows by object name. Null means that the name is unknown,
// which shownText turns into an absent text.
QWidget* windowNamed(const hm::test::ClientSession& client, const char* name)
{
    // The casts give the braced list a single element type; without them the loop could not deduce
    // one from four different window classes.
    for (QWidget* window :
         {static_cast<QWidget*>(&client.form()), static_cast<QWidget*>(&client.screenList()),
          static_cast<QWidget*>(&client.about()), static_cast<QWidget*>(&client.samples())}) {
        if (window->objectName() == QLatin1String(name))
            return window;
    }
    return nullptr;
}

// The control's text as shown, or nothing when the control does not exist.
std::optional<QString> shownText(const hm::test::ClientSession& client, const InterfaceText& text)
{
    QWidget* window = windowNamed(client, text.window);
    if (window == nullptr)
        return std::nullopt;
    QObject* object = window;
    if (text.control != nullptr) {
        // The search asks for QObject rather than QWidget because menu entries are actions, which
        // are not widgets.
        object = window->findChild<QObject*>(QLatin1String(text.control));
        if (object == nullptr)
            return std::nullopt;
    }
    // Reading through the property system serves widgets and actions alike. An object without the
    // property gives an empty string, which is then reported as a wrong text, not as a missing
    // control.
    if (text.hint)
        return object->property("toolTip").toString();
    // The placeholder equals no text of the table, so a control that visibleText cannot read fails
    // its row with a message that says why.
    return hm::test::visibleText(object).value_or(QStringLiteral("<control of an unknown kind>"));
}

// Names a row for the reports, for example "Form1.ImageControl1 hint" or "Form2.caption".
QString describe(const InterfaceText& text)
{
    return QStringLiteral("%1.%2%3").arg(text.window, text.control ? text.control : "caption",
                                         text.hint ? " hint" : "");
}

// Compares every text with the given language; reports every mismatch at once. Controls
// of the samples window that do not exist yet are listed in *missing.
QStringList mismatches(const hm::test::ClientSession& client, bool russian, QStringList* missing = nullptr)
{
    QStringList result;
    for (const InterfaceText& text : kInterfaceTexts) {
        const auto shown = shownText(client, text);
        if (!shown) {
            // Leniency depends on the caller: an absent control of Form5 goes to the separate list
            // only when one was passed. Without a list it is an error like an absent control of
            // another window.
            if (missing != nullptr && qstrcmp(text.window, "Form5") == 0)
                missing->append(describe(text));
            else
                result.append(describe(text) + ": missing");
            continue;
        }
        const QString expected = QString::fromUtf8(russian ? text.russian : text.english);
        // The shown text comes first in the report. An Exit entry left in English after a switch
        // would read: Form1.MenuItem4: "Exit" instead of "Выход".
        if (*shown != expected)
            result.append(
                QStringLiteral("%1: \"%2\" instead of \"%3\"").arg(describe(text), *shown, expected));
    }
    return result;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, with init before and cleanup
// after each test, so no test inherits the language chosen by an earlier one.
class LanguagesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everyTextInBothLanguages();
    void choosingTheActiveLanguageAgain();
    void switchRefreshesTheStatusBar();
    void filmDataIsNeverTranslated();
    void startWithStoredRussian();
    void pictureReaderSpeaksTheLanguage();

private:
    // These accessors ask the session at every call. Keeping a reference instead would leave it
    // dangling in startWithStoredRussian, which replaces the windows halfway through.
    TForm1& form() const { return m_session.form(); }
    TForm2& screenList() const { return m_session.screenList(); }
    TForm3& about() const { return m_session.about(); }
    TForm5& samples() const { return m_session.samples(); }
    hm::Session& session() const { return m_session.state(); }

    // The tests below run the switches themselves: the start-up timer is stopped.
    hm::test::ClientSession m_session;
};

void LanguagesTest::init()
{
    // A failure here keeps the test's body from running, so the tests can rely on the windows
    // being there.
    QVERIFY(m_session.open());
}

void LanguagesTest::cleanup()
{
    m_session.close();
    // A message shown by the program during a test fails that test, even when its own checks
    // passed.
    QVERIFY(m_session.messages().isEmpty());
}

void LanguagesTest::everyTextInBothLanguages()
{
    QStringList missing;
    QCOMPARE(mismatches(m_session, false, &missing), QStringList());

    // Russian reaches the hidden windows too.
    form().MenuItem7->trigger();
    // Without this check the next comparison could pass while saying nothing about hidden windows.
    QVERIFY(!about().isVisible());
    QCOMPARE(mismatches(m_session, true), QStringList());
    // The check marks, the stored code and the texts have to change together, so all three are
    // compared after a switch.
    QVERIFY(form().MenuItem7->isChecked());
    QVERIFY(!form().MenuItem6->isChecked());
    QCOMPARE(session().LanguageCode, QString("ru"));

    // Windows opened while Russian is active go back to English with the rest.
    screenList().show();
    about().show();
    samples().show();
    // Showing a window must not bring back its English texts, so the table is compared again
    // before switching back.
    QCOMPARE(mismatches(m_session, true), QStringList());
    form().MenuItem6->trigger();
    QCOMPARE(mismatches(m_session, false), QStringList());
    QVERIFY(form().MenuItem6->isChecked());
    QVERIFY(!form().MenuItem7->isChecked());
    QCOMPARE(session().LanguageCode, QString("en"));

    if (!missing.isEmpty())
        QSKIP(qPrintable("the samples window lacks " + missing.join(", ")));
}

void LanguagesTest::choosingTheActiveLanguageAgain()
{
    // The second trigger meets texts that are already Russian. It has to leave them, and the
    // stored code, as they are.
    form().MenuItem7->trigger();
    form().MenuItem7->trigger();
    QCOMPARE(mismatches(m_session, true), QStringList());
    QCOMPARE(session().LanguageCode, QString("ru"));
    // One English switch undoes any number of Russian ones.
    form().MenuItem6->trigger();
    QCOMPARE(mismatches(m_session, false), QStringList());
    form().MenuItem6->trigger();
    QCOMPARE(mismatches(m_session, false), QStringList());
    QCOMPARE(session().LanguageCode, QString("en"));
}

void LanguagesTest::switchRefreshesTheStatusBar()
{
    // Three different values show that each label takes its own counter; two swapped counters
    // would fail the comparison.
    session().QueryCount = 9;
    session().FoundCount = 6;
    session().NotFoundCount = 3;
    form().MenuItem7->trigger();
    QCOMPARE((QStringList{form().Label1->text(), form().Label2->text(), form().Label3->text()}),
             (QStringList{QString::fromUtf8("Всего запросов: 9"), QString::fromUtf8("Найдено: 6"),
                          QString::fromUtf8("Не найдено: 3")}));
    form().MenuItem6->trigger();
    QCOMPARE((QStringList{form().Label1->text(), form().Label2->text(), form().Label3->text()}),
             (QStringList{"All queries: 9", "Found: 6", "Not found: 3"}));
    // The switch only rewrites the labels. The counts behind them must survive it.
    QCOMPARE(session().QueryCount, 9);
    QCOMPARE(session().FoundCount, 6);
    QCOMPARE(session().NotFoundCount, 3);
}

// The four strings are also the English captions of GroupBox2, GroupBox6, GroupBox9 and
// GroupBox10. A switch that went by the displayed text alone would turn "Title" into "Название"
// inside the film's own field.
void LanguagesTest::filmDataIsNeverTranslated()
{
    // Texts that happen to equal translated keys stay as they are.
    form().Edit1->setText("Title");
    form().Edit5->setText("Country");
    form().Memo1->setPlainText("Actors");
    form().Memo2->setPlainText("Description");
    form().MenuItem7->trigger();
    QCOMPARE(form().Edit1->text(), QString("Title"));
    QCOMPARE(form().Edit5->text(), QString("Country"));
    QCOMPARE(form().Memo1->toPlainText(), QString("Actors"));
    QCOMPARE(form().Memo2->toPlainText(), QString("Description"));
}

void LanguagesTest::startWithStoredRussian()
{
    // A fresh run whose timer is left to tick by itself.
    m_session.closeWindows();
    {
        // The inner block ends the file's life before the windows are created. Its destructor
        // closes the file and flushes the text, which could otherwise still sit in a buffer when
        // the setting is read.
        QFile file(m_session.filePath("Hollowmere.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[INTERFACE]\nLANG=ru\n");
    }
    m_session.createWindows(hm::test::ClientSession::StartUp::Running);
    form().show();
    // Until the first tick the windows are English and the status labels empty, so the stored
    // language is applied by the timer and not while the windows are built.
    QCOMPARE(mismatches(m_session, false), QStringList());
    QVERIFY(form().Label1->text().isEmpty());

    // The macro keeps the event loop running while it waits, which is what lets the timer tick. It
    // returns as soon as the code changes and fails after five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(session().LanguageCode, QString("ru"), 5000);
    QVERIFY(!about().isVisible());
    QCOMPARE(mismatches(m_session, true), QStringList());
    QCOMPARE(form().Label1->text(), QString::fromUtf8("Всего запросов: 0"));
}

void LanguagesTest::pictureReaderSpeaksTheLanguage()
{
    // A picture too wide to open: its header alone says so.
    QImage wide(16385, 2, QImage::Format_RGB32);
    // The width is one pixel over the limit of 16384, while a height of 2 keeps the picture at
    // 16385 x 2 x 4 = 131,080 bytes in memory. A new QImage has undefined pixels, so it is filled
    // before saving.
    wide.fill(Qt::gray);
    QVERIFY(wide.save(m_session.filePath("wide.bmp")));
    QString error;
    // A null image reports the failure, and the reason arrives in the string passed by pointer.
    QVERIFY(hm::ReadPictureFile(m_session.filePath("wide.bmp"), &error).isNull());
    QCOMPARE(error,
             QString("The picture is 16385 x 2 pixels; pictures up to 16384 x 16384 pixels can be opened."));
    form().MenuItem7->trigger();
    // The same string is passed again, so the English reason has to be replaced. The language in
    // force at the time of reading decides the wording.
    QVERIFY(hm::ReadPictureFile(m_session.filePath("wide.bmp"), &error).isNull());
    QCOMPARE(error, QString::fromUtf8("Изображение размером 16385 x 2 пикселей; открываются изображения до "
                                      "16384 x 16384 пикселей."));
}

// The macro supplies main. The .moc file is included after it because a Q_OBJECT class declared in
// a .cpp file needs its generated code in the same file.
QTEST_MAIN(LanguagesTest)
#include "tst_languages.moc"
