// hollowmere-descriptor IMAGE... [--columns A] [--rows B]
// Prints one descriptor text per picture per line; errors go to stderr.
#include "QtPicture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("hollowmere-descriptor");

    QCommandLineParser parser;
    parser.setApplicationDescription("Prints the colour descriptor of each picture, one line per picture.");
    parser.addHelpOption();
    const QCommandLineOption columnsOption("columns", "Columns of the sample grid (at least 2).", "A",
                                           QString::number(hm::kDefaultColumns));
    const QCommandLineOption rowsOption("rows", "Rows of the sample grid (at least 1).", "B",
                                        QString::number(hm::kDefaultRows));
    parser.addOption(columnsOption);
    parser.addOption(rowsOption);
    parser.addPositionalArgument("IMAGE", "Picture files to describe.", "IMAGE...");
    // process() ends the program itself on --help or an unknown option, so the code below sees
    // only arguments that parsed.
    parser.process(application);

    QTextStream out(stdout);
    QTextStream err(stderr);
    // A value left out goes through the same conversion, since each option's default is given as
    // text. toInt clears its flag for text such as "7x" and returns 0, so the flags are tested
    // along with the lower bounds.
    bool columnsOk = false;
    bool rowsOk = false;
    const int columns = parser.value(columnsOption).toInt(&columnsOk);
    const int rows = parser.value(rowsOption).toInt(&rowsOk);
    if (!columnsOk || !rowsOk || columns < 2 || rows < 1) {
        err << "hollowmere-descriptor: --columns needs a whole number of at least 2 and --rows one of at "
               "least 1\n";
        return 2;
    }
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) {
        err << "hollowmere-descriptor: no picture given\n";
        return 2;
    }

    // Once set to 1 it stays 1: a picture that fails is reported and skipped, the rest are still
    // described, and the run as a whole counts as failed. Bad arguments return 2 before any
    // picture is opened.
    int status = 0;
    for (const QString& file : files) {
        QString error;
        const QImage image = hm::ReadPictureFile(file, &error);
        // A null image is the only sign of a failed read; the text in error goes with it.
        if (image.isNull()) {
            err << file << ": " << error << '\n';
            status = 1;
            continue;
        }
        const hm::ColorDescriptorResult result = hm::ComputeColorDescriptor(image, columns, rows);
        if (!result.ok()) {
            err << file << ": " << QString::fromStdString(result.error) << '\n';
            status = 1;
            continue;
        }
        out << QString::fromStdString(result.text()) << '\n';
        // Flushed for each picture, so a program reading the pipe gets a line as soon as it is
        // ready.
        out.flush();
    }
    return status;
}
