// Downloading, showing and searching the service's sample screenshots.
#include "SourcesFixture.h"

#include "ImageControl.h"
#include "Unit1.h"
#include "Unit5.h"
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
    // Selects row in the samples list and downloads it as a double click does.
    void downloadSample(int row, const QByteArray& picture);

    hm::test::SourcesFixture m_fixture;
};

void TestSamplesDownload::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.start(&error), qPrintable(error));
}

void TestSamplesDownload::downloadSample(int row, const QByteArray& picture)
{
    m_fixture.peer().enqueue(pictureResponse(picture));
    Form5->ListBox1->setCurrentRow(row);
    Form5->ListBox1DblClick();
}

void TestSamplesDownload::doubleClickDownloadsShowsAndSearches()
{
    downloadSample(16, encodedPicture({64, 36}));

    QCOMPARE(m_fixture.requestLines(), (QStringList{"GET /v4/samples/17.jpg", "POST /v4/en/find.php"}));
    QCOMPARE(SampleName, QStringLiteral("17.jpg"));
    QVERIFY(SampleMode);
    QCOMPARE(Form1->ImageControl1->bitmap().size(), QSize(64, 36));
    QCOMPARE(Form1->Label4->text(), "[64x36] " + SamplesUrl + "17.jpg");
    QVERIFY(Form1->Label4->text().startsWith("[64x36] https://127.0.0.1:"));
    QCOMPARE(m_fixture.messages(), QStringList{"No match"});
    // The sample leaves the current file alone: the folder steps go on from it later.
    QVERIFY(Form1->OpenDialog1->fileName().isEmpty());
}

void TestSamplesDownload::statusCodeIsNotLookedAt()
{
    m_fixture.peer().enqueue(pictureResponse(encodedPicture({50, 40}), 404));
    Form5->ListBox1->setCurrentRow(0);
    Form5->ListBox1DblClick();
    QCOMPARE(Form1->Label4->text(), "[50x40] " + SamplesUrl + "1.jpg");
    QCOMPARE(m_fixture.requestLines().size(), 2);
}

void TestSamplesDownload::failedDownload_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("report");

    const QString english = QStringLiteral("Connection error!");
    const QString russian = QStringLiteral("Проблема со связью!");
    const std::pair<const char*, Failure> failures[] = {
        {"dropped", Failure::Dropped}, {"error page", Failure::ErrorPage}, {"empty body", Failure::EmptyBody}};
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

    downloadSample(4, encodedPicture({64, 36}));
    SampleMode = false;
    m_fixture.peer().clearRequests();
    LanguageCode = language;
    const QString captionBefore = Form1->Label4->text();

    // Every request fails alike, also those Qt's HTTP layer sends again after a drop.
    m_fixture.peer().setFallback(hm::test::failingResponse(failure));
    Form5->NextImageExecute();

    QCOMPARE(m_fixture.messages(), (QStringList{"No match", report}));
    // Only the sample was asked for (maybe more than once), and no search followed.
    QVERIFY(!m_fixture.requestLines().isEmpty());
    for (const QString& line : m_fixture.requestLines())
        QCOMPARE(line, QStringLiteral("GET /v4/samples/6.jpg"));
    // The flag was set before the download, the selection moved before it.
    QVERIFY(SampleMode);
    QCOMPARE(SampleName, QStringLiteral("6.jpg"));
    QCOMPARE(Form5->ItemIndex(), 5);
    QCOMPARE(Form1->Label4->text(), captionBefore);
    QCOMPARE(Form1->ImageControl1->bitmap().size(), QSize(64, 36));
}

void TestSamplesDownload::searchErrorIsReportedOnce()
{
    // Too small to describe: the search refuses it, and the download's guard reports that.
    downloadSample(2, encodedPicture({10, 10}));
    QCOMPARE(m_fixture.messages(), QStringList{"Connection error!"});
    QCOMPARE(m_fixture.requestLines(), QStringList{"GET /v4/samples/3.jpg"});
    QCOMPARE(Form1->Label4->text(), "[10x10] " + SamplesUrl + "3.jpg");
    QVERIFY(SampleMode);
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
    Form1->OpenDialog1->setFileName(folder.filePath("b.png"));

    downloadSample(row, encodedPicture({64, 36}));
    m_fixture.peer().clearRequests();
    QTest::mouseClick(forward ? Form1->Button10 : Form1->Button9, Qt::LeftButton);

    QVERIFY(m_fixture.requestLines().isEmpty());
    QCOMPARE(Form5->ItemIndex(), row);
    QCOMPARE(Form1->OpenDialog1->fileName(), folder.filePath("b.png"));
    QCOMPARE(Form1->Label4->text(), "[64x36] " + SamplesUrl + Form5->ListBox1->item(row)->text());
}

void TestSamplesDownload::stepsGoOnWhileTheWindowIsClosed()
{
    Form1->MenuItem38Click();
    downloadSample(9, encodedPicture({64, 36}));
    Form5->Button2->click();
    QVERIFY(!Form5->isVisible());
    m_fixture.peer().clearRequests();

    m_fixture.peer().enqueue(pictureResponse(encodedPicture({70, 36})));
    QTest::mouseClick(Form1->Button10, Qt::LeftButton);
    m_fixture.peer().enqueue(pictureResponse(encodedPicture({72, 36})));
    QTest::mouseClick(Form1->Button9, Qt::LeftButton);
    m_fixture.peer().enqueue(pictureResponse(encodedPicture({74, 36})));
    QTest::mouseClick(Form1->Button9, Qt::LeftButton);

    QCOMPARE(m_fixture.requestLines(),
             (QStringList{"GET /v4/samples/11.jpg", "POST /v4/en/find.php", "GET /v4/samples/10.jpg",
                          "POST /v4/en/find.php", "GET /v4/samples/9.jpg", "POST /v4/en/find.php"}));
    QCOMPARE(Form5->ItemIndex(), 8);
    QCOMPARE(Form1->Label4->text(), "[74x36] " + SamplesUrl + "9.jpg");
    QVERIFY(!Form5->isVisible());
}

void TestSamplesDownload::openingAFileReturnsTheButtonsToTheFolder()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const char* name : {"a.png", "b.png"})
        QVERIFY(hm::test::writeFile(folder.filePath(name), encodedPicture({40, 30})));
    // A failed download counts as a sample shown: the buttons step through the samples.
    m_fixture.peer().enqueue(hm::test::failingResponse(Failure::ErrorPage));
    Form5->ListBox1->setCurrentRow(30);
    Form5->ListBox1DblClick();
    QVERIFY(SampleMode);
    m_fixture.peer().enqueue(pictureResponse(encodedPicture({64, 36})));
    QTest::mouseClick(Form1->Button10, Qt::LeftButton);
    QCOMPARE(SampleName, QStringLiteral("32.jpg"));

    const OpenDialog::Chooser previous = OpenDialog::SetChooser(
        [&folder](const QString&, const QString&) -> std::optional<QString> { return folder.filePath("a.png"); });
    Form1->MenuItem2Click();
    OpenDialog::SetChooser(previous);
    QVERIFY(!SampleMode);
    m_fixture.peer().clearRequests();

    QTest::mouseClick(Form1->Button10, Qt::LeftButton);
    QCOMPARE(Form1->OpenDialog1->fileName(), folder.filePath("b.png"));
    QCOMPARE(m_fixture.requestLines(), QStringList{"POST /v4/en/find.php"});
    QCOMPARE(Form5->ItemIndex(), 31);
}

void TestSamplesDownload::listMenuShowsTheWindow()
{
    QVERIFY(!Form5->isVisible());
    Form1->MenuItem38->trigger();
    QVERIFY(Form5->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(Form5));
    QCOMPARE(Form5->frameGeometry().size(), QSize(250, 550));
    QVERIFY(m_fixture.requestLines().isEmpty());
}

void TestSamplesDownload::moreSamplesOpensTheServicesFramesPage()
{
    hm::test::UrlRecorder recorder({"http"});
    Form1->MenuItem38Click();
    QTest::mouseClick(Form5->Button1, Qt::LeftButton);
    recorder.stopListening();

    QCOMPARE(recorder.urls, QList<QUrl>{QUrl(FramesPageUrl)});
    QCOMPARE(FramesPageUrl, QStringLiteral("http://127.0.0.1:8080/frames/"));
    QVERIFY(m_fixture.requestLines().isEmpty());
}

QTEST_MAIN(TestSamplesDownload)
#include "tst_samples_download.moc"
