// The configuration file: values reach the options through their own checks, the command line
// wins, and every fault names the file and the line.
#include "ConfigFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using hm::service::ApplyConfigFile;
using hm::service::ConfigFileError;
using hm::service::ReadConfigFile;

// Options shaped like the service's and the indexer's.
struct Settings
{
    std::string database;
    int httpsPort = 8443;
    std::string bind = "127.0.0.1";
    // The tests rely on this default: a count of 8 after a run means that no source set it.
    int threads = 8;
    double rateLimit = 0;
    bool verbose = false;
    std::vector<std::string> paths;
};

// Binds the options to settings by reference, so settings must outlive app. A key in the file is
// the option's name without the dashes, and path fills the positional PATH.
void addOptions(CLI::App& app, Settings& settings)
{
    // Both rules matter to the tests: each run needs a database from the file or the command line,
    // and it must name a file that exists.
    app.add_option("--db", settings.database)->required()->check(CLI::ExistingFile);
    app.add_option("--https-port", settings.httpsPort)->check(CLI::Range(0, 65535));
    app.add_option("--bind", settings.bind);
    app.add_option("--threads", settings.threads)->check(CLI::Range(1, 256));
    app.add_option("--rate-limit", settings.rateLimit)->check(CLI::Range(0.0, 1e6));
    app.add_flag("--verbose", settings.verbose);
    app.add_option("PATH", settings.paths);
    // Has no variable to fill. It is declared so that the parser accepts it, while the same key in
    // a file must be refused.
    app.add_option("--config", "The configuration file");
}

// Calls the configuration functions directly, without starting a program. Most checks go through
// run, which writes the text to a file, applies it to a fresh set of options and then parses a
// command line over it; the last two tests cover reading odd paths and finding --config among the
// arguments.
class ConfigFileTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    // Path of a one-byte file made in initTestCase. Its content is never read as a database; it
    // only has to pass the ExistingFile check on --db.
    std::string library;

    std::string write(const QString& name, const QByteArray& text)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(path));
        return path.toStdString();
    }

    // Reads the file into the options of one program, then parses its command line. Returns
    // the error text, empty when it all went through.
    std::string run(const QByteArray& text, std::vector<std::string> arguments, Settings* settings,
                    const std::string& section = "service")
    {
        const std::string path = write("service.conf", text);
        CLI::App app("test");
        addOptions(app, *settings);
        try {
            // The file goes in before the command line is parsed, so it can satisfy a required
            // option and be overridden afterwards. section picks the part that applies; the list
            // names the sections that may appear at all.
            ApplyConfigFile(ReadConfigFile(path), app, section, {"service", "index"});
            // CLI11 expects a vector of arguments in reverse order and takes them from the back:
            // {"--https-port", "9999"} must go in as {"9999", "--https-port"}.
            std::reverse(arguments.begin(), arguments.end());
            app.parse(arguments);
        } catch (const ConfigFileError& error) {
            return error.what();
        } catch (const CLI::Error& error) {
            // The prefix tells a refusal by the parser from a fault in the file, whose text begins
            // with the file's path.
            return std::string("command line: ") + error.what();
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        library = write("library.db", "x");
    }

    void valuesReachTheOptions()
    {
        Settings settings;
        const QByteArray text = "db = \"" + QByteArray::fromStdString(library) +
                                "\"\n"
                                "[service]\n"
                                "https-port = 9443\n"
                                "bind = \"0.0.0.0\"\n"
                                "rate-limit = 2.5\n"
                                "verbose = true\n"
                                "[index]\n"
                                "path = [\"/srv/a\", \"/srv/b\"]\n";
        // --db is required, and the file gives it.
        QCOMPARE(run(text, {}, &settings), std::string());
        QCOMPARE(settings.database, library);
        QCOMPARE(settings.httpsPort, 9443);
        QCOMPARE(settings.bind, std::string("0.0.0.0"));
        QCOMPARE(settings.rateLimit, 2.5);
        QVERIFY(settings.verbose);
        // The indexer's section is not the service's.
        QVERIFY(settings.paths.empty());
        // The file does not mention threads, so the default stays.
        QCOMPARE(settings.threads, 8);

        Settings index;
        // The same text read as the other program: db at the top counts for both, while https-port
        // under [service] leaves the default 8443.
        QCOMPARE(run(text, {}, &index, "index"), std::string());
        QCOMPARE(index.paths, (std::vector<std::string>{"/srv/a", "/srv/b"}));
        QCOMPARE(index.httpsPort, 8443);
    }

    void commandLineWins()
    {
        Settings settings;
        const QByteArray text =
            "db = \"" + QByteArray::fromStdString(library) +
            "\"\n[service]\nhttps-port = 9443\nthreads = 4\n[index]\npath = [\"/srv/a\"]\n";
        // Overriding works option by option: 9999 replaces 9443, and threads keeps the file's 4.
        QCOMPARE(run(text, {"--https-port", "9999"}, &settings), std::string());
        QCOMPARE(settings.httpsPort, 9999);
        QCOMPARE(settings.threads, 4);

        Settings index;
        QCOMPARE(run(text, {"/mnt/other"}, &index, "index"), std::string());
        // A list from the command line replaces the file's list; /srv/a must not remain in front.
        QCOMPARE(index.paths, std::vector<std::string>{"/mnt/other"});

        // A value the command line gives may be bad even where the file's was good.
        Settings refused;
        // rfind with position 0 tests for a prefix. The file's 4 is within 1 to 256, so the
        // refusal must come from the 0 on the command line.
        QVERIFY(run(text, {"--threads", "0"}, &refused).rfind("command line:", 0) == 0);
    }

    void faultsNameFileAndLine_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected"); // what follows "FILE:"

        QTest::newRow("unknown key") << QByteArray("[service]\nbind = \"::1\"\nhtps-port = 1\n")
                                     << "3: unknown key 'htps-port' in [service]";
        QTest::newRow("unknown key at the top")
            << QByteArray("\n\nthread = 2\n") << "3: unknown key 'thread'";
        QTest::newRow("unknown section") << QByteArray("[service]\nthreads = 2\n\n[servce]\nthreads = 3\n")
                                         << "4: unknown section [servce] (known: [service], [index])";
        QTest::newRow("out of range")
            << QByteArray("[service]\n\nhttps-port = 70000\n")
            << "3: 'https-port' in [service]: --https-port: Value 70000 not in range";
        QTest::newRow("not a number")
            << QByteArray("[service]\nthreads = \"many\"\n")
            << "2: 'threads' in [service]: --threads: Value many not in range 1 to 256";
        QTest::newRow("no such library") << QByteArray("db = \"/nonexistent/library.db\"\n")
                                         << "1: 'db': --db: File does not exist: /nonexistent/library.db";
        QTest::newRow("one value, many given")
            << QByteArray("[service]\nthreads = [1, 2]\n") << "2: 'threads' in [service]:";
        QTest::newRow("syntax") << QByteArray("[service]\nbind = 127.0.0.1\n") << "2: ";
        QTest::newRow("unterminated string") << QByteArray("[service]\nthreads = 2\nbind = \"::1\n") << "3: ";
        // The line named is that of the second threads, not of the first.
        QTest::newRow("key twice") << QByteArray("[service]\nthreads = 2\nthreads = 3\n") << "3: ";
        QTest::newRow("table inside a section")
            << QByteArray("[service]\nthreads = 2\n[service.tls]\ncert = \"a.pem\"\n")
            << "3: 'tls' in [service]: a table is not a setting here";
        QTest::newRow("date") << QByteArray("[service]\nbind = 1979-05-27\n")
                              << "2: 'bind' in [service]: dates and times are not settings";
        QTest::newRow("array in array") << QByteArray("[index]\npath = [[\"a\"]]\n")
                                        << "2: 'path' in [index]: an array inside an array is not a setting";
        QTest::newRow("array of tables") << QByteArray("[[service]]\nthreads = 2\n")
                                         << "1: [[service]]: arrays of tables are not settings";
        // --config is a declared option, so this key is refused by a rule of its own and not
        // because the option is missing.
        QTest::newRow("config names no other file")
            << QByteArray("config = \"other.conf\"\n") << "1: unknown key 'config'";
        // A number could be turned into text, but it is refused for a text option, and the message
        // shows the value in quotes.
        QTest::newRow("number for a name")
            << QByteArray("db = 42\n") << "1: 'db': takes text in quotes, such as db = \"42\"";
        QTest::newRow("number for an address")
            << QByteArray("[service]\nbind = 127\n") << "2: 'bind' in [service]: takes text in quotes";
        QTest::newRow("first fault first")
            << QByteArray("zzz = 1\n[service]\naaa = 2\n") << "1: unknown key 'zzz'";
    }

    void faultsNameFileAndLine()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        Settings settings;
        // The valid --db keeps the missing database from being a second fault. It is parsed only
        // if the file is accepted.
        const QString error = QString::fromStdString(run(text, {"--db", library}, &settings));
        const QString path = folder.filePath("service.conf");
        QVERIFY2(error.startsWith(path + ":" + expected), qPrintable(error));
        // Nothing after the fault was taken.
        QCOMPARE(settings.threads, 8);
    }

    void unreadableFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << folder.filePath("missing.conf")
                                 << "missing.conf: cannot read the file: No such file or directory";
        QTest::newRow("a folder") << folder.path() << ": is a folder, not a configuration file";
        // Must be refused by its kind: reading it to the end would never finish.
        QTest::newRow("a device that never ends") << "/dev/zero"
                                                  << "/dev/zero: is not a regular file";
        // 1100000 bytes is just over the limit of 1024 * 1024 = 1048576. The file is one long
        // comment, so its size is the only fault.
        QTest::newRow("too large") << QString::fromStdString(write("large.conf", QByteArray(1100000, '#')))
                                   << "large.conf: larger than 1024 KiB: not a configuration file";
    }

    void unreadableFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        try {
            ReadConfigFile(path.toStdString());
            // Reached only if nothing was thrown; without it a file that is wrongly accepted would
            // pass.
            QFAIL("the file was read");
        } catch (const ConfigFileError& error) {
            QVERIFY2(QString(error.what()).contains(expected), error.what());
        }
    }

    // An empty path means that no file was named. Everything after "--" is positional, so a
    // --config there does not count, and a --config without a value gives an empty path and no
    // error here.
    void configOnTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("path");
        QTest::newRow("none") << QStringList{"--db", "x"} << "";
        QTest::newRow("separate") << QStringList{"--db", "x", "--config", "a.conf"} << "a.conf";
        QTest::newRow("joined") << QStringList{"--config=b.conf", "--db", "x"} << "b.conf";
        QTest::newRow("last wins") << QStringList{"--config", "a.conf", "--config=b.conf"} << "b.conf";
        QTest::newRow("after --") << QStringList{"--", "--config", "a.conf"} << "";
        QTest::newRow("no value") << QStringList{"--config"} << "";
    }

    void configOnTheCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, path);
        // The first entry stands for the program's name, as in main, and must not be taken for an
        // argument.
        std::vector<std::string> storage{"program"};
        for (const QString& argument : arguments)
            storage.push_back(argument.toStdString());
        // Holds pointers into storage, so storage is filled completely first: a later push_back
        // could move the strings and leave the pointers dangling.
        std::vector<const char*> argv;
        for (const std::string& argument : storage)
            argv.push_back(argument.c_str());
        QCOMPARE(QString::fromStdString(
                     hm::service::ConfigPathFromArguments(static_cast<int>(argv.size()), argv.data())),
                 path);
    }
};

} // namespace

// Runs the slots under a QCoreApplication, so no display is needed. The .moc file included next is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(ConfigFileTest)
#include "tst_config_file.moc"
