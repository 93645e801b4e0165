// Downloading, showing and searching the service's sample screenshots.
#include "ImageControl.h"
#include "MainWindow.h"
#include "SamplesWindow.h"
#include "SourcesFixture.h"
#include "UrlRecorder.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <optional>

using hm::test::encodedPicture;
using hm::test::Failure;
using hm::test::pictureResponse;

// Drives the samples window and the main window against a local peer and checks which requests go
// out, what is shown and which messages appear. A double click or a step button selects a row,
// fetches its picture and then searches it, so a good sample leaves a GET followed by a POST. The
// session's SampleMode decides whether the step buttons walk the samples list or the current
// file's folder. init() opens the fixture afresh for each row, and downloadSample() is the usual
// way in.
Q_DECLARE_METATYPE(Failure)

class TestSamplesDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { m_fixture.open(); }
    void cleanup() { m_fixture.close(); }
    void doubleClickDownloadsShowsAndSearches();
    void statusCodeIsNotLookedAt();
    void failedDownload_data();
    void failedDownload();
    void searchErrorIsReportedOnce();
    void stepsAtTheEndsDoNothing_data();
    void stepsAtTheEndsDoNothing();
    void stepsGoOnWhileTheWindowIsClosed();
    void openingAFileReturnsTheButtonsToTheFolder();
    void listMenuShowsTheWindow();
    void moreSamplesOpensTheServicesFramesPage();

private:
    TForm1& form() const { return m_fixture.client().form(); }
    TForm2& screenList() const { return m_fixture.client().screenList(); }
    TForm3& about() const { return m_fixture.client().about(); }
    TForm5& samples() const { return m_fixture.client().samples(); }
    hm::Session& session() const { return m_fixture.client().state(); }
    // Selects row in the samples list and downloads it as a double click does.
    void downloadSample(int row, const QByteArray& picture);

    hm::test::SourcesFixture m_fixture;
};

void TestSamplesDownload::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.start(&error), qPrintable(error));
}

// Queues an answer for the picture alone; the search that follows gets the peer's standing answer,
// seen in the tests as the message "No match". The handler is called directly and returns when the
// download is over, so callers check results at once. Rows count from 0 and names from 1: row 16
// is 17.jpg.
void TestSamplesDownload::downloadSample(int row, const QByteArray& picture)
{
    m_fixture.peer().enqueue(pictureResponse(picture));
    samples().ListBox1->setCurrentRow(row);
    samples().ListBox1DblClick();
}

void TestSamplesDownload::doubleClickDownloadsShowsAndSearches()
{
    downloadSample(16, encodedPicture({64, 36}));

    QCOMPARE(m_fixture.requestLines(), (QStringList{"GET /v4/samples/17.jpg", "POST /v4/en/find.php"}));
    QCOMPARE(session().SampleName, QStringLiteral("17.jpg"));
    QVERIFY(session().SampleMode);
    QCOMPARE(form().ImageControl1->bitmap().size(), QSize(64, 36));
    QCOMPARE(form().Label4->text(), "[64x36] " + session().SamplesUrl + "17.jpg");
    QVERIFY(form().Label4->text().startsWith("[64x36] https://127.0.0.1:"));
    QCOMPARE(m_fixture.messages(), QStringList{"No match"});
    // The sample leaves the current file alone: the folder steps go on from it later.
    QVERIFY(form().OpenDialog1->fileName().isEmpty());
}

void TestSamplesDownload::statusCodeIsNotLookedAt()
{
    // The answer carries status 404 but a body that decodes, and it counts as a picture: it is
    // shown and then searched, which makes the two requests.
    m_fixture.peer().enqueue(pictureResponse(encodedPicture({50, 40}), 404));
    samples().ListBox1->setCurrentRow(0);
    samples().ListBox1DblClick();
    QCOMPARE(form().Label4->text(), "[50x40] " + session().SamplesUrl + "1.jpg");
    QCOMPARE(m_fixture.requestLines().size(), 2);
}

void TestSamplesDownload::failedDownload_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("report");

    const QString english = QStringLiteral("Connection error!");
    const QString russian = QStringLiteral("Проблема со связью!");
    const std::pair<const char*, Failure> failures[] = {{"dropped", Failure::Dropped},
                                                        {"error page", Failure::ErrorPage},
                                                        {"empty body", Failure::EmptyBody}};
    // Three failures in three language codes give nine rows. The code is compared with its case:
    // ru gives the Russian text and RU falls back to the English one.
    for (const auto& [name, failure] : failures) {
        QTest::addRow("en, %s", name) << "en" << failure << english;
        QTest::addRow("ru, %s", name) << "ru" << failure << russian;
        QTest::addRow("RU, %s", name) << "RU" << failure << english;
    }
}

void TestSamplesDownload::failedDownload()
{
    QFETCH(QString, language);
    QFETCH(Failure, failure);
    QFETCH(QString, report);

    // A good download of 5.jpg comes first, so there is a caption and a picture to be kept. It
    // turned SampleMode on, which is why the flag is cleared before the step under test.
    downloadSample(4, encodedPicture({64, 36}));
    session().SampleMode = false;
    m_fixture.peer().clearRequests();
    session().LanguageCode = language;
    const QString captionBefore = form().Label4->text();

    // Every request fails alike, also those Qt's HTTP layer sends again after a drop.
    m_fixture.peer().setFallback(hm::test::failingResponse(failure));
    samples().NextImageExecute();

    // The first message is left from the good download; the failure adds one report, even when the
    // request was repeated.
    QCOMPARE(m_fixture.messages(), (QStringList{"No match", report}));
    // Only the sample was asked for (maybe more than once), and no search followed.
    QVERIFY(!m_fixture.requestLines().isEmpty());
    for (const QString& line : m_fixture.requestLines())
        QCOMPARE(line, QStringLiteral("GET /v4/samples/6.jpg"));
    // The flag was set before the download, the selection moved before it.
    QVERIFY(session().SampleMode);
    QCOMPARE(session().SampleName, QStringLiteral("6.jpg"));
    QCOMPARE(samples().ItemIndex(), 5);
    QCOMPARE(form().Label4->text(), captionBefore);
    QCOMPARE(form().ImageControl1->bitmap().size(), QSize(64, 36));
}

void TestSamplesDownload::searchErrorIsReportedOnce()
{
    // Too small to describe: the search refuses it, and the download's guard reports that.
    downloadSample(2, encodedPicture({10, 10}));
    QCOMPARE(m_fixture.messages(), QStringList{"Connection error!"});
    QCOMPARE(m_fixture.requestLines(), QStringList{"GET /v4/samples/3.jpg"});
    // The picture is shown before it is searched, so the caption changes although the search never
    // gets as far as a request.
    QCOMPARE(form().Label4->text(), "[10x10] " + session().SamplesUrl + "3.jpg");
    QVERIFY(session().SampleMode);
}

void TestSamplesDownload::stepsAtTheEndsDoNothing_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("forward");
    QTest::newRow("< at 1.jpg") << 0 << false;
    QTest::newRow("> at 100.jpg") << 99 << true;
}

void TestSamplesDownload::stepsAtTheEndsDoNothing()
{
    QFETCH(int, row);
    QFETCH(bool, forward);

    // A folder with several pictures next to the current file: the buttons ignore it.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const char* name : {"a.png", "b.png", "c.png"})
        QVERIFY(hm::test::writeFile(folder.filePath(name), encodedPicture({40, 30})));
    // The current file is the middle one of three, so a step through the folder would find a
    // neighbour in either direction and change the name. An unchanged name shows the buttons kept
    // to the samples list.
    form().OpenDialog1->setFileName(folder.filePath("b.png"));

    downloadSample(row, encodedPicture({64, 36}));
    m_fixture.peer().clearRequests();
    QTest::mouseClick(forward ? form().Button10 : form().Button9, Qt::LeftButton);

    QVERIFY(m_fixture.requestLines().isEmpty());
    QCOMPARE(samples().ItemIndex(), row);
    QCOMPARE(form().OpenDialog1->fileName(), folder.filePath("b.png"));
    QCOMPARE(form().Label4->text(),
             "[64x36] " + session().SamplesUrl + samples().ListBox1->item(row)->text());
}

void TestSamplesDownload::stepsGoOnWhileTheWindowIsClosed()
{
    form().MenuItem38Click();
    downloadSample(9, encodedPicture({64, 36}));
    samples().Button2->click();
    QVERIFY(!samples().isVisible());
    m_fixture.peer().clearRequests();

    // Each step takes one answer for its picture and one for the search. Queuing the three
    // pictures together would let a search take the second, so each is queued just before its
    // click. The widths 70, 72 and 74 tell the downloads apart, and the row goes from 9 to 10, 9
    // and 8.
    m_fixture.peer().enqueue(pictureResponse(encodedPicture({70, 36})));
    QTest::mouseClick(form().Button10, Qt::LeftButton);
    m_fixture.peer().enqueue(pictureResponse(encodedPicture({72, 36})));
    QTest::mouseClick(form().Button9, Qt::LeftButton);
    m_fixture.peer().enqueue(pictureResponse(encodedPicture({74, 36})));
    QTest::mouseClick(form().Button9, Qt::LeftButton);

    QCOMPARE(m_fixture.requestLines(),
             (QStringList{"GET /v4/samples/11.jpg", "POST /v4/en/find.php", "GET /v4/samples/10.jpg",
                          "POST /v4/en/find.php", "GET /v4/samples/9.jpg", "POST /v4/en/find.php"}));
    QCOMPARE(samples().ItemIndex(), 8);
    QCOMPARE(form().Label4->text(), "[74x36] " + session().SamplesUrl + "9.jpg");
    QVERIFY(!samples().isVisible());
}

void TestSamplesDownload::openingAFileReturnsTheButtonsToTheFolder()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const char* name : {"a.png", "b.png"})
        QVERIFY(hm::test::writeFile(folder.filePath(name), encodedPicture({40, 30})));
    // A failed download counts as a sample shown: the buttons step through the samples.
    m_fixture.peer().enqueue(hm::test::failingResponse(Failure::ErrorPage));
    samples().ListBox1->setCurrentRow(30);
    samples().ListBox1DblClick();
    QVERIFY(session().SampleMode);
    m_fixture.peer().enqueue(pictureResponse(encodedPicture({64, 36})));
    QTest::mouseClick(form().Button10, Qt::LeftButton);
    QCOMPARE(session().SampleName, QStringLiteral("32.jpg"));

    // Answers in place of a file dialog, which would wait for a user. It holds a reference to the
    // local folder, so it is taken out again before the folder goes.
    form().OpenDialog1->setChooser([&folder](const QString&, const QString&) -> std::optional<QString> {
        return folder.filePath("a.png");
    });
    form().MenuItem2Click();
    form().OpenDialog1->setChooser({});
    QVERIFY(!session().SampleMode);
    // Opening a.png has already searched it; dropping that request leaves the one made by the step
    // to b.png.
    m_fixture.peer().clearRequests();

    QTest::mouseClick(form().Button10, Qt::LeftButton);
    QCOMPARE(form().OpenDialog1->fileName(), folder.filePath("b.png"));
    QCOMPARE(m_fixture.requestLines(), QStringList{"POST /v4/en/find.php"});
    // The list keeps its place at row 31 while the buttons work on the folder.
    QCOMPARE(samples().ItemIndex(), 31);
}

void TestSamplesDownload::listMenuShowsTheWindow()
{
    QVERIFY(!samples().isVisible());
    form().MenuItem38->trigger();
    QVERIFY(samples().isVisible());
    // The frame's size is known once the window system has shown the window, so the size is
    // compared after that.
    QVERIFY(QTest::qWaitForWindowExposed(&samples()));
    QCOMPARE(samples().frameGeometry().size(), QSize(250, 550));
    QVERIFY(m_fixture.requestLines().isEmpty());
}

void TestSamplesDownload::moreSamplesOpensTheServicesFramesPage()
{
    // The recorder has to be listening before the click. The page goes through it and not to the
    // peer, whose list of requests stays empty.
    hm::test::UrlRecorder recorder({"http"});
    form().MenuItem38Click();
    QTest::mouseClick(samples().Button1, Qt::LeftButton);
    recorder.stopListening();

    QCOMPARE(recorder.urls, QList<QUrl>{QUrl(session().FramesPageUrl)});
    QCOMPARE(session().FramesPageUrl, QStringLiteral("http://127.0.0.1:8080/frames/"));
    QVERIFY(m_fixture.requestLines().isEmpty());
}

QTEST_MAIN(TestSamplesDownload)
#include "tst_samples_download.moc"
