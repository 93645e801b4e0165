#include "FindCommand.h"

#include "InterfaceLanguage.h"
#include "QtPicture.h"
#include "SearchController.h"
#include "Session.h"
#include "SessionSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace hm {
namespace {

// The context the translations of these texts are found under.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(hm::FindCommand)
};

// Tabs and line breaks inside a value would split its line.
QString field(QString text)
{
    for (QChar& c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return text;
}

void writeLine(QTextStream& out, const QStringList& fields)
{
    QStringList cleaned;
    for (const QString& text : fields)
        cleaned << field(text);
    out << cleaned.join(QLatin1Char('\t')) << '\n';
    out.flush();
}

void writeJson(QTextStream& out, const QJsonObject& object)
{
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
    out.flush();
}

enum class Outcome { Found, NotFound, Error };

Outcome reportError(QTextStream& out, bool json, const QString& file, const QString& error)
{
    if (json)
        writeJson(out, {{"file", file}, {"status", "error"}, {"error", error}});
    else
        writeLine(out, {file, Texts::tr("error: %1").arg(error)});
    return Outcome::Error;
}

Outcome findOne(SearchController& controller, const QString& file, bool json, QTextStream& out)
{
    QString readError;
    const QImage picture = ReadPictureFile(file, &readError);
    if (picture.isNull())
        return reportError(out, json, file,
                           readError.isEmpty() ? Texts::tr("the picture cannot be read") : readError);

    const SearchOutcome outcome = controller.search(picture);
    if (!outcome.ok())
        return reportError(out, json, file, outcome.failureText);

    if (outcome.answer == SearchOutcome::Answer::Film) {
        const FilmDetails& film = outcome.film;
        const QString similarity = film.similarity ? QStringLiteral("%1%").arg(*film.similarity) : QString();
        if (json) {
            QJsonObject line{{"file", file},
                             {"status", "found"},
                             {"title", film.title},
                             {"year", film.creationYear},
                             {"position", film.position},
                             {"duration", film.duration},
                             {"video_id", film.videoId}};
            if (film.similarity)
                line.insert("similarity", *film.similarity);
            writeJson(out, line);
        } else {
            writeLine(out, {file, film.title, film.creationYear, film.position, similarity});
        }
        return Outcome::Found;
    }

    if (json)
        writeJson(out, {{"file", file},
                        {"status", "not found"},
                        {"error_code", outcome.errorCode},
                        {"message", outcome.errorMessage}});
    else
        writeLine(out, {file, Texts::tr("not found"), outcome.errorMessage});
    return Outcome::NotFound;
}

} // namespace

int RunFind(const FindRequest& request, QTextStream& out, QTextStream& err)
{
    Session session;
    session.AppFolder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    SearchController controller(session);
    SessionSettings settings(session, controller.http());
    controller.http().setCertificateHint([] {
        return Texts::tr("A service with a certificate authority of its own needs that authority's PEM file, "
                         "given with --ca-file.");
    });
    if (!request.settingsFile.isEmpty())
        settings.setFilePath(request.settingsFile);
    const QString settingsProblem = settings.read();

    // The command line wins over the settings file.
    if (request.language)
        session.LanguageCode = *request.language;
    if (request.serviceHost)
        session.applyServiceHost(*request.serviceHost);
    // The messages follow the language the answers come in, Qt's own texts (a certificate's
    // faults) included.
    InterfaceTranslation translation;
    if (session.LanguageCode == QLatin1String("ru"))
        translation.apply(true);
    if (request.caFile) {
        QString problem;
        if (!controller.http().setExtraCertificateAuthorities(*request.caFile, &problem)) {
            err << Texts::tr("hollowmere-find: %1").arg(problem) << '\n';
            return kFindErrors;
        }
    } else if (!settingsProblem.isEmpty()) {
        err << Texts::tr("hollowmere-find: %1").arg(settingsProblem) << '\n';
        return kFindErrors;
    }

    bool anyError = false;
    bool anyNotFound = false;
    for (const QString& file : request.pictures) {
        switch (findOne(controller, file, request.json, out)) {
        case Outcome::Found:
            break;
        case Outcome::NotFound:
            anyNotFound = true;
            break;
        case Outcome::Error:
            anyError = true;
            break;
        }
    }
    if (anyError)
        return kFindErrors;
    return anyNotFound ? kFindSomeNotFound : kFindAllAnswered;
}

} // namespace hm
