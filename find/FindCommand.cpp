/*
 * Searches for the film of each picture in a list and turns the answers into output lines and one
 * exit status. RunFind sets up a session, its settings and a controller that all pictures share,
 * then passes each picture to listTop, which posts it to the upload API, or to findOne, which asks
 * the controller for a single answer. Both write their own output and return an Outcome, from
 * which RunFind works out the status. The settings have to be read before the request's options
 * are applied, and the language has to be settled before texts are translated.
 */
#include "FindCommand.h"

#include "InterfaceLanguage.h"
#include "QtPicture.h"
#include "SearchController.h"
#include "Session.h"
#include "SessionSettings.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QUrl>
#include <QUrlQuery>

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
    // Each character is replaced by one space, so a Windows line break becomes two spaces and the
    // length stays the same.
    for (QChar& c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return text;
}

// An empty field still gets its tab, so the columns after it keep their places.
void writeLine(QTextStream& out, const QStringList& fields)
{
    QStringList cleaned;
    for (const QString& text : fields)
        cleaned << field(text);
    out << cleaned.join(QLatin1Char('\t')) << '\n';
    out.flush();
}

// Compact JSON has no line breaks of its own and escapes those inside strings, so one object is
// always one line and the values need no cleaning by field().
void writeJson(QTextStream& out, const QJsonObject& object)
{
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
    out.flush();
}

// NoUploadApi differs from the others: nothing has been written for the picture yet, and the
// caller has to search for it another way.
enum class Outcome { Found, NotFound, Error, NoUploadApi };

// Always returns Error, so a caller can report a failure and leave in one statement.
Outcome reportError(QTextStream& out, bool json, const QString& file, const QString& error)
{
    if (json)
        writeJson(out, {{"file", file}, {"status", "error"}, {"error", error}});
    else
        writeLine(out, {file, Texts::tr("error: %1").arg(error)});
    return Outcome::Error;
}

// Decodes the picture here and searches with its pixels, unlike listTop, which sends file bytes
// where it can. Exactly one line is written on every path.
Outcome findOne(SearchController& controller, const QString& file, bool json, QTextStream& out)
{
    QString readError;
    const QImage picture = ReadPictureFile(file, &readError);
    if (picture.isNull())
        return reportError(out, json, file,
                           readError.isEmpty() ? Texts::tr("the picture cannot be read") : readError);

    const SearchOutcome outcome = controller.search(picture);
    // A search that worked but named no film passes this test and is handled at the end as not
    // found.
    if (!outcome.ok())
        return reportError(out, json, file, outcome.failureText);

    if (outcome.answer == SearchOutcome::Answer::Film) {
        const FilmDetails& film = outcome.film;
        // The similarity is optional. Without it the text line ends in an empty column, and the
        // JSON object has no "similarity" key at all.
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

// The service takes pictures up to this size; a larger file is sent as a PNG of its pixels.
constexpr qint64 kLargestUpload = 10LL * 1024 * 1024;

// The upload API beside the find address of the session's service.
QString uploadUrl(const Session& session, int top)
{
    QUrl url(session.findUrl());
    // Only the path and the query are replaced, so the scheme, host and port stay those of the
    // find address.
    url.setPath(QStringLiteral("/api/v1/search"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("top"), QString::number(top));
    // Any language other than "ru" is sent as "en".
    query.addQueryItem(QStringLiteral("lang"), session.LanguageCode == QLatin1String("ru")
                                                   ? QStringLiteral("ru")
                                                   : QStringLiteral("en"));
    url.setQuery(query);
    return url.toString();
}

// The picture's bytes as the service takes them: the file itself when it is of a type the
// service reads and not too large, else its pixels as a PNG. Empty with error set when the
// picture cannot be read.
QByteArray uploadOf(const QString& file, QByteArray* type, QString* error)
{
    // The format is empty for a file that cannot be opened or recognised. That is not in the list
    // below, so such a file goes on to ReadPictureFile, which supplies the error text.
    const QByteArray format = QImageReader::imageFormat(file);
    const QList<QByteArray> sent = {"jpeg", "png", "bmp", "gif", "webp"};
    QFile input(file);
    // A file of exactly 10485760 bytes is still sent as it is. The type is set only once the file
    // is open; if opening fails, the decoding path below takes over.
    if (sent.contains(format) && input.size() <= kLargestUpload && input.open(QIODevice::ReadOnly)) {
        *type = "image/" + format;
        return input.readAll();
    }
    const QImage picture = ReadPictureFile(file, error);
    if (picture.isNull()) {
        // Callers show this text to the user, so a failure must not leave it empty.
        if (error->isEmpty())
            *error = Texts::tr("the picture cannot be read");
        return {};
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    *type = "image/png";
    return png;
}

// Fractions of a second are dropped and hours are not padded: 3725.9 becomes 3725, which gives 1
// hour, 62 % 60 = 2 minutes and 5 seconds, written 1:02:05.
QString timeCode(double seconds)
{
    const qint64 whole = static_cast<qint64>(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// JSON passes the service's array on unchanged in one object, while text gives one line per film,
// ranked from 1 in the order received. A time missing from a result reads as 0 and prints as
// 0:00:00.
void writeResults(QTextStream& out, const QString& file, const QJsonArray& results, bool json)
{
    if (json) {
        writeJson(out, {{"file", file}, {"status", "found"}, {"results", results}});
        return;
    }
    for (qsizetype rank = 0; rank < results.size(); ++rank) {
        const QJsonObject result = results.at(rank).toObject();
        writeLine(out, {file, QString::number(rank + 1), result.value("title").toString(),
                        result.value("year").toString(), timeCode(result.value("at").toDouble()),
                        timeCode(result.value("from").toDouble()) + QLatin1Char('-') +
                            timeCode(result.value("to").toDouble()),
                        QStringLiteral("%1%").arg(result.value("similarity").toInt())});
    }
}

// Up to top films through the upload API; NoUploadApi when the service has none.
Outcome listTop(SearchController& controller, const Session& session, const QString& file, int top, bool json,
                QTextStream& out)
{
    QByteArray type;
    QString readError;
    const QByteArray picture = uploadOf(file, &type, &readError);
    // An empty array is how uploadOf reports failure, so nothing is posted.
    if (picture.isEmpty())
        return reportError(out, json, file, readError);
    const HttpResult reply = controller.http().post(uploadUrl(session, top), type, picture);
    if (!reply.ok())
        return reportError(out, json, file, reply.error);
    // Tested before the other statuses and before any output, so that RunFind can repeat this
    // picture through findOne without a stray error line.
    if (reply.status == 404)
        return Outcome::NoUploadApi;
    // A body that is not JSON gives an empty object. An error status then falls back to the text
    // with its number, such as 500.
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    if (reply.status != 200)
        return reportError(
            out, json, file,
            answer.value("error").toString(Texts::tr("the service answered %1").arg(reply.status)));
    // A missing "results" key reads as an empty array and counts as not found.
    const QJsonArray results = answer.value("results").toArray();
    if (results.isEmpty()) {
        if (json)
            writeJson(out, {{"file", file}, {"status", "not found"}, {"results", results}});
        else
            writeLine(out, {file, Texts::tr("not found")});
        return Outcome::NotFound;
    }
    writeResults(out, file, results, json);
    return Outcome::Found;
}

} // namespace

int RunFind(const FindRequest& request, QTextStream& out, QTextStream& err)
{
    // The order of these declarations matters: the controller is built from the session, and the
    // settings from both the session and the controller's http().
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
    // The problem is held back, because a --ca-file that loads lets the run go on despite it. The
    // file path has to be set before this call.
    const QString settingsProblem = settings.read();

    // The command line wins over the settings file.
    if (request.language)
        session.LanguageCode = *request.language;
    if (request.serviceHost)
        session.applyServiceHost(*request.serviceHost);
    // The messages follow the language the answers come in, Qt's own texts (a certificate's
    // faults) included.
    InterfaceTranslation translation;
    // Any other language leaves the texts as they stand in the code.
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
    // While this is true, request.top has a value, so listTop may dereference it. It can only
    // change to false.
    bool uploadApi = request.top.has_value();
    for (const QString& file : request.pictures) {
        Outcome outcome = uploadApi ? listTop(controller, session, file, *request.top, request.json, out)
                                    : findOne(controller, file, request.json, out);
        // This happens at most once in a run. If the first of three pictures gets a 404, there is
        // one warning, and all three are then answered by findOne.
        if (outcome == Outcome::NoUploadApi) {
            err << Texts::tr("hollowmere-find: the service has no upload API (it answered 404), so --top "
                             "cannot list several films; each picture gets the single answer of a find.")
                << '\n';
            err.flush();
            uploadApi = false;
            outcome = findOne(controller, file, request.json, out);
        }
        switch (outcome) {
        case Outcome::Found:
            break;
        case Outcome::NotFound:
            anyNotFound = true;
            break;
        // findOne never returns NoUploadApi and the block above replaces the one from listTop, so
        // this label only completes the switch.
        case Outcome::Error:
        case Outcome::NoUploadApi:
            anyError = true;
            break;
        }
    }
    // An error outranks a picture that was not found: one found, one not found and one failed give
    // kFindErrors.
    if (anyError)
        return kFindErrors;
    return anyNotFound ? kFindSomeNotFound : kFindAllAnswered;
}

} // namespace hm
