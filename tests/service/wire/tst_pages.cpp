// The browser's pages over HTTPS: the search page in its language with the library below
// it, the library's own page, and the page's files as they are in service/web.
#include "Pages.h"
#include "ServerFixtures.h"
#include "ServiceFixtures.h"
#include "WebAssets.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace hm::service;

// Starts one HTTPS server over a library of a single film and checks what a client gets back from
// it. initTestCase builds the parts from the bottom up, store, library, then server, and the tests
// share them without changing them. Requests go through a new client each time, while the address
// field is checked by calling the page function directly. A function ending in _data fills the
// rows that the function of the same name then reads, one run for each row.
class PagesTest : public QObject
{
    Q_OBJECT

private:
    // The order matters: members are destroyed in reverse, so the server goes before the library
    // and store it was built on, and the folder with the database file goes last.
    QTemporaryDir folder;
    fixtures::ServerLog log;
    std::unique_ptr<Store> store;
    std::unique_ptr<Library> library;
    std::unique_ptr<HttpServer> server;

    httplib::Result get(const std::string& path)
    {
        return fixtures::SecureClient(folder, server->httpsPort())->Get(path);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QVERIFY(fixtures::makeCertificate(folder.path()));
        const std::string path = folder.filePath("library.db").toStdString();
        FilmContent content = fixtures::syntheticFilm("/v/a.mkv", 10, 5);
        // The title holds characters that HTML must escape, so its raw and escaped forms differ.
        // Keep @ out of these texts, since the search page is checked to hold none.
        content.film.english.title = "Tom & <Jerry>";
        content.film.russian.title = "Том и Джерри";
        // The writing Store is a temporary destroyed at the end of this statement, so it is gone
        // before the read-only one opens the same file.
        Store(path, Store::Mode::ReadWrite).saveFilm(content);
        store = std::make_unique<Store>(path, Store::Mode::ReadOnly);
        library = std::make_unique<Library>(*store);
        server = fixtures::SearchServer(*library, fixtures::LoopbackOptions(folder, log));
        server->start();
    }

    void cleanupTestCase() { server->stop(); }

    void searchPageInItsLanguage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("acceptLanguage");
        QTest::addColumn<QString>("language");
        QTest::newRow("nothing said") << "/"
                                      << ""
                                      << "en";
        QTest::newRow("Russian browser") << "/"
                                         << "ru-RU,ru;q=0.9,en-US;q=0.8,en;q=0.7"
                                         << "ru";
        // No q means a weight of 1, so en-GB beats ru at 0.5; the region suffix must not keep it
        // from counting as English.
        QTest::newRow("English first") << "/"
                                       << "en-GB, ru;q=0.5"
                                       << "en";
        // German has the top weight but no page, so the choice is between en at 0.3 and RU at 0.6.
        // The capitals check that case does not matter.
        QTest::newRow("Russian weighed higher") << "/"
                                                << "de, en;q=0.3, RU;q=0.6"
                                                << "ru";
        QTest::newRow("neither") << "/"
                                 << "de-DE,fr;q=0.9"
                                 << "en";
        QTest::newRow("malformed") << "/"
                                   << ";;q=,ru;q=x,,-"
                                   << "en";
        QTest::newRow("asked wins over the browser") << "/?lang=en"
                                                     << "ru"
                                                     << "en";
        QTest::newRow("Russian asked") << "/?lang=ru"
                                       << ""
                                       << "ru";
        // A language without a page is passed over as if none had been asked for, and the
        // browser's header decides.
        QTest::newRow("unknown asked") << "/?lang=de"
                                       << "ru"
                                       << "ru";
    }
    void searchPageInItsLanguage()
    {
        QFETCH(QString, path);
        QFETCH(QString, acceptLanguage);
        QFETCH(QString, language);
        httplib::Headers headers;
        // An empty column means the header is not sent at all, rather than sent empty.
        if (!acceptLanguage.isEmpty())
            headers.emplace("Accept-Language", acceptLanguage.toStdString());
        const auto page =
            fixtures::SecureClient(folder, server->httpsPort())->Get(path.toStdString(), headers);
        QVERIFY(page);
        QCOMPARE(page->status, 200);
        QCOMPARE(page->get_header_value("Content-Type"), std::string(kHtmlType));
        const std::string& html = page->body;
        QVERIFY(html.find("<html lang=\"" + language.toStdString() + "\"") != std::string::npos);
        QVERIFY(html.find("data-url-search=\"false\"") != std::string::npos);
        QVERIFY(html.find("id=\"file\"") != std::string::npos);
        // The library below the search box, its texts escaped.
        QVERIFY(html.find("id=\"file\"") < html.find("Tom &amp; &lt;Jerry&gt;"));
        QVERIFY(html.find("Том и Джерри") != std::string::npos);
        QVERIFY(html.find("<Jerry>") == std::string::npos);
        QVERIFY(html.find('@') == std::string::npos); // every blank of the page filled
    }

    void addressFieldOnlyWhenEnabled()
    {
        QVERIFY(SearchPage(*library, Language::English, true).find("data-url-search=\"true\"") !=
                std::string::npos);
        QVERIFY(SearchPage(*library, Language::Russian, false).find("data-url-search=\"false\"") !=
                std::string::npos);
    }

    void libraryPage()
    {
        const auto page = get("/library");
        QVERIFY(page);
        QCOMPARE(page->status, 200);
        QVERIFY(page->body.find("Tom &amp; &lt;Jerry&gt;") != std::string::npos);
        QVERIFY(page->body.find("1 films, 10 described frames") != std::string::npos);
    }

    // What is served is what service/web holds, byte for byte (Cyrillic included).
    void staticFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("script") << "app.js"
                                << "text/javascript; charset=utf-8";
        QTest::newRow("style") << "style.css"
                               << "text/css; charset=utf-8";
    }
    void staticFiles()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        // The macro must be a quoted string, as it is joined to the next literal at compile time.
        // The file is read when the test runs, so the source tree has to be present.
        QFile source(QStringLiteral(HOLLOWMERE_SOURCE_DIR "/service/web/") + name);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray expected = source.readAll();
        const auto file = get("/static/" + name.toStdString());
        QVERIFY(file);
        QCOMPARE(file->status, 200);
        QCOMPARE(QString::fromStdString(file->get_header_value("Content-Type")), type);
        QCOMPARE(QByteArray::fromStdString(file->body), expected);
        QVERIFY(!FindWebAsset("index.html")->body.empty());
    }

    void unknownFilesAreNotFound()
    {
        // index.html is a known asset yet is not handed out here, and /static/../library must not
        // be resolved to the library page that does exist.
        for (const char* path :
             {"/static/other.js", "/static/index.html", "/static/../library", "/static/", "/static/app.js/x"})
            QCOMPARE(get(path)->status, 404);
        QVERIFY(!FindWebAsset("../app.js"));
    }
};

QTEST_GUILESS_MAIN(PagesTest)
#include "tst_pages.moc"
