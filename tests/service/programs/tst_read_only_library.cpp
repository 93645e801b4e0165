// hollowmere-service serving a library in a folder it cannot write, while the library's owner
// changes it: the service follows each change, answers the new film, drops the removed one,
// and never answers a find or a picture with a failure.
#include "Render.h"
#include "ServerFixtures.h"
#include "ServiceFixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <httplib.h>
#include <thread>
#include <unistd.h>

using namespace hm::service;

namespace {

constexpr int kFrames = 30;

std::string findBody(const FrameDescriptor& frame)
{
    std::string body = "query=3%2C";
    for (auto value : frame.values)
        body += std::to_string(value) + "%2C";
    return body;
}

// A film of synthetic frames with two stills, so that the samples have something to read.
FilmContent filmWithStills(int seed)
{
    FilmContent content = fixtures::syntheticFilm("/v/film" + std::to_string(seed) + ".mkv", kFrames, seed);
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(QColor::fromHsv(seed * 40 % 360, 200, 200));
    content.stills = {{1000, EncodeJpeg(picture)}, {2000, EncodeJpeg(picture)}};
    return content;
}

} // namespace

class ReadOnlyLibraryTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    QString libraryFolder;
    std::string database;
    QProcess service;
    QByteArray serviceLog;
    int httpsPort = 0;
    bool asRoot = ::geteuid() == 0;

    // The owner's side: the folder writable for the owner only while it writes.
    void ownerWrites(const std::function<void(Store&)>& change)
    {
        if (!asRoot)
            QFile::setPermissions(libraryFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        {
            Store owner(database, Store::Mode::ReadWrite);
            change(owner);
        }
        if (!asRoot)
            QFile::setPermissions(libraryFolder, QFile::ReadOwner | QFile::ExeOwner);
    }

    // The title a find of this frame answers, "" for "not found", or the failure's status.
    std::string titleFor(httplib::SSLClient& client, const FrameDescriptor& frame, int* status)
    {
        const auto result =
            client.Post("/v4/en/find.php", findBody(frame), "application/x-www-form-urlencoded");
        *status = result ? result->status : 0;
        if (!result || result->status != 200)
            return "!";
        static const QRegularExpression title(QStringLiteral("\"title\":\"([^\"]*)\""));
        const auto match = title.match(QString::fromStdString(result->body));
        return match.hasMatch() ? match.captured(1).toStdString() : std::string();
    }

    // What the service has said so far but for its requests' lines, for a failure's message.
    QString logged()
    {
        serviceLog += service.readAllStandardError();
        QStringList events;
        for (const QByteArray& line : serviceLog.split('\n'))
            if (line.contains("\"event\""))
                events << QString::fromUtf8(line);
        return events.join('\n');
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        // Root may write every folder: the service then runs as nobody; anyone else finds
        // the folder closed to both sides and the owner opens it only for its writes.
        if (asRoot && !QFile::exists("/usr/bin/setpriv") && !QFile::exists("/bin/setpriv"))
            QSKIP("running as root without setpriv (util-linux): the service could write the folder");
        libraryFolder = folder.filePath("library");
        QVERIFY(QDir(folder.path()).mkpath("library"));
        database = (libraryFolder + "/library.db").toStdString();
        ownerWrites([](Store& owner) { owner.saveFilm(filmWithStills(1)); });
        QVERIFY(fixtures::makeCertificate(folder.path()));
        const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        const auto enterable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(folder.path(), enterable));
        QVERIFY(QFile::setPermissions(folder.filePath("key.pem"), readable));
        QVERIFY(
            QFile::setPermissions(libraryFolder, asRoot ? enterable : QFile::ReadOwner | QFile::ExeOwner));

        QStringList arguments = {"--db",         QString::fromStdString(database),
                                 "--cert",       folder.filePath("cert.pem"),
                                 "--key",        folder.filePath("key.pem"),
                                 "--https-port", "0",
                                 "--http-port",  "0",
                                 "--bind",       "127.0.0.1"};
        if (asRoot) {
            arguments.prepend(HOLLOWMERE_SERVICE_PROGRAM);
            arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + arguments;
            service.start("setpriv", arguments);
        } else {
            service.start(HOLLOWMERE_SERVICE_PROGRAM, arguments);
        }
        QVERIFY(service.waitForStarted());
        httpsPort = fixtures::WaitForListening(service, serviceLog);
        QVERIFY2(httpsPort > 0, serviceLog.constData());
    }

    void cleanupTestCase()
    {
        if (service.state() != QProcess::NotRunning) {
            service.terminate();
            QVERIFY(service.waitForFinished(20000));
            QCOMPARE(service.exitCode(), 0);
        }
        QFile::setPermissions(libraryFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Three runs of the owner's indexer, each adding a film and removing the one before,
    // while a client finds and fetches samples all along.
    void followsItsOwnersChanges()
    {
        auto client = fixtures::SecureClient(folder, httpsPort);
        int status = 0;
        QCOMPARE(titleFor(*client, filmWithStills(1).frames[7], &status), std::string("Film 1"));

        std::atomic<bool> done{false};
        std::atomic<int> answered{0};
        std::vector<int> failures; // statuses other than 200, and 0 for no answer at all
        std::thread background([&] {
            auto busy = fixtures::SecureClient(folder, httpsPort);
            const std::vector<FrameDescriptor> frames = {
                filmWithStills(1).frames[3], filmWithStills(2).frames[3], filmWithStills(3).frames[3],
                filmWithStills(4).frames[3]};
            for (int round = 0; !done; ++round) {
                int found = 0;
                titleFor(*busy, frames[static_cast<std::size_t>(round) % frames.size()], &found);
                const auto sample =
                    busy->Get(("/v4/samples/" + std::to_string(round % 100 + 1) + ".jpg").c_str());
                for (const int got : {found, sample ? sample->status : 0})
                    if (got != 200)
                        failures.push_back(got);
                answered += 2;
            }
        });
        const auto stop = [&] {
            done = true;
            if (background.joinable())
                background.join();
        };
        const auto stopOnFailure = qScopeGuard([&] {
            stop();
            if (QTest::currentTestFailed())
                qWarning("%s", qPrintable(logged()));
        });
        for (int seed = 2; seed <= 4; ++seed) {
            ownerWrites([seed](Store& owner) {
                owner.saveFilm(filmWithStills(seed));
                const auto previous = owner.filmByPath("/v/film" + std::to_string(seed - 1) + ".mkv");
                if (previous)
                    owner.removeFilm(previous->id);
            });
            const std::string title = "Film " + std::to_string(seed);
            // Within 5 s: the service looks once a second, on a machine shared with builds.
            // The films' frames are alike (the new film may answer the old one's frame); the
            // removed film itself is never answered again.
            const std::string removed = "Film " + std::to_string(seed - 1);
            QTRY_VERIFY_WITH_TIMEOUT(titleFor(*client, filmWithStills(seed).frames[7], &status) == title &&
                                         titleFor(*client, filmWithStills(seed - 1).frames[7], &status) !=
                                             removed,
                                     5000);
        }
        stop();
        serviceLog += service.readAllStandardError();
        QVERIFY(answered > 0);
        QVERIFY2(failures.empty(),
                 qPrintable(QStringLiteral("%1 of %2 requests failed, the first with %3\n%4")
                                .arg(failures.size())
                                .arg(answered.load())
                                .arg(failures.empty() ? 0 : failures.front())
                                .arg(QString::fromUtf8(serviceLog.right(3000)))));
    }
};

QTEST_GUILESS_MAIN(ReadOnlyLibraryTest)
#include "tst_read_only_library.moc"
