// hollowmere-find: names the film of each screenshot given on the command line.
#include "FindCommand.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Created before anything else because RunFind asks Qt for the application's folder, which
    // needs this object.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hollowmere-find"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HOLLOWMERE_VERSION));

    CLI::App cli{"Names the film each screenshot comes from, through the Hollowmere search service.\n"
                 "Prints one line per picture: file, title, year, position and similarity (tab-separated),\n"
                 "or \"not found\", or the error. Exit status: 0 when every picture was answered,\n"
                 "1 when some picture was not found, 2 on errors. Options not given are taken from\n"
                 "the desktop client's settings file.",
                 "hollowmere-find"};
    // CLI11 keeps references to these variables and fills them during parse(), so they have to
    // live at least until then.
    std::string service;
    std::string caFile;
    std::string language;
    bool json = false;
    std::vector<std::string> pictures;
    cli.set_version_flag("--version", "hollowmere-find " HOLLOWMERE_VERSION);
    // The option pointers are kept for their count(), which tells an option that was given from
    // one left at its initial value.
    auto* serviceOption = cli.add_option("--service", service, "Search service host, HOST or HOST:PORT");
    auto* caOption = cli.add_option("--ca-file", caFile, "PEM file of extra certificate authorities to trust")
                         ->check(CLI::ExistingFile);
    auto* languageOption = cli.add_option("--lang", language, "Language of the answers and messages")
                               ->check(CLI::IsMember({"en", "ru"}));
    cli.add_flag("--json", json, "One JSON object per line");
    // The 0 never reaches RunFind: top is copied only when the option was given, and then Range
    // has held it to 1-10.
    int top = 0;
    auto* topOption =
        cli.add_option("--top", top,
                       "Up to N films for each picture (1-10), through the service's upload API: "
                       "one line each with its rank, the moment and the shot")
            ->check(CLI::Range(1, 10));
    cli.add_option("PICTURE", pictures, "Screenshot files (JPEG, PNG, BMP, GIF)")->required();

    try {
        cli.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return cli.exit(done);
    } catch (const CLI::ParseError& error) {
        // exit() is called for the message it prints. Its return value is CLI11's own error code,
        // which is dropped so that the exit status stays within the documented 0, 1 and 2.
        cli.exit(error);
        return hm::kFindErrors;
    }

    // Options that were not given stay unset rather than empty, which is what lets the settings
    // file decide them.
    hm::FindRequest request;
    if (serviceOption->count() > 0)
        request.serviceHost = QString::fromStdString(service);
    if (caOption->count() > 0)
        request.caFile = QString::fromStdString(caFile);
    if (languageOption->count() > 0)
        request.language = QString::fromStdString(language);
    request.json = json;
    if (topOption->count() > 0)
        request.top = top;
    // The arguments are decoded with the system's local 8-bit encoding, and their order is kept,
    // so the output follows the command line.
    for (const std::string& picture : pictures)
        request.pictures << QString::fromLocal8Bit(picture.c_str());

    QTextStream out(stdout);
    QTextStream err(stderr);
    return hm::RunFind(request, out, err);
}
