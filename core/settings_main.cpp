// hollowmere-settings FILE SECTION/KEY=VALUE...
// Sets keys of a settings file the way the client writes it: every other line is kept.
#include "IniFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <exception>

// Checks every assignment before the first write, so a malformed argument ends with 2 and changes
// nothing. A failed write ends with 1, and assignments before it may already be in the file.
int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("hollowmere-settings");

    QCommandLineParser parser;
    parser.setApplicationDescription("Sets keys of a Hollowmere settings file, keeping every other line.");
    parser.addHelpOption();
    parser.addPositionalArgument("FILE", "The settings file; made when missing.");
    parser.addPositionalArgument("SECTION/KEY=VALUE", "A key to set.", "SECTION/KEY=VALUE...");
    // Ends the program itself for the help option or an unknown option.
    parser.process(application);

    QTextStream err(stderr);
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() < 2) {
        err << "hollowmere-settings: give the settings file and at least one SECTION/KEY=VALUE\n";
        return 2;
    }

    struct Assignment
    {
        QString section;
        QString key;
        QString value;
    };
    QList<Assignment> assignments;
    for (const QString& argument : arguments.mid(1)) {
        const qsizetype slash = argument.indexOf('/');
        // The first "=" ends the key, so a value may hold further "=" or "/" characters.
        const qsizetype equals = argument.indexOf('=');
        // Refuses an empty section, an empty key and a missing or misplaced sign: "A/=1" has slash
        // 1 and equals 2, which is not above 2. An empty value, as in "A/B=", is accepted.
        if (slash <= 0 || equals <= slash + 1) {
            err << "hollowmere-settings: \"" << argument << "\" is not SECTION/KEY=VALUE\n";
            return 2;
        }
        // For "INTERFACE/LANG=ru" slash is 9 and equals 14, so the key takes 14 - 9 - 1 = 4
        // characters.
        assignments.append(
            {argument.left(slash), argument.mid(slash + 1, equals - slash - 1), argument.mid(equals + 1)});
    }

    const hm::IniFile file(arguments.first());
    try {
        for (const Assignment& assignment : assignments)
            file.writeString(assignment.section, assignment.key, assignment.value);
    } catch (const std::exception& error) {
        err << "hollowmere-settings: " << QString::fromLocal8Bit(error.what()) << '\n';
        return 1;
    }
    return 0;
}
