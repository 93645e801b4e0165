/*
 * Runs a search from picture to outcome: the picture is reduced to a colour descriptor, posted as
 * form fields, and the reply is read into both a SearchOutcome and the shared Session. Each stage
 * runs only if the one before it succeeded, and the first failure is recorded in the outcome with
 * its text. The Session also supplies the addresses for searches, samples and screen lists, so its
 * state at the time of a call decides where the request goes. Picture downloads take a separate
 * path that ends in decoding the reply.
 */
#include "SearchController.h"

#include "FindProtocol.h"
#include "QtPicture.h"
#include "SearchAnswer.h"
#include "SearchQuery.h"
#include "Session.h"

#include <QCoreApplication>
#include <optional>
#include <string_view>

namespace hm {

namespace {

namespace protocol = find_protocol;
// readAnswer indexes kFilmKeys by FilmKey value, so the two must match in length. Their order must
// match too, which this check does not cover.
static_assert(protocol::kFilmKeys.size() == kFilmKeyCount, "one answer key for each FilmKey");

QString keyName(std::string_view key)
{
    // A string_view need not end in a null character, so its length is passed along.
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

// Gives the text field that a key fills, or null for VideoId, which is stored as a number; the
// caller has to test for null.
QString* filmText(FilmDetails& film, FilmKey key)
{
    switch (key) {
    case FilmKey::Title:
        return &film.title;
    case FilmKey::Duration:
        return &film.duration;
    case FilmKey::Position:
        return &film.position;
    case FilmKey::Producer:
        return &film.producer;
    case FilmKey::Country:
        return &film.country;
    case FilmKey::CreationYear:
        return &film.creationYear;
    case FilmKey::Genre:
        return &film.genre;
    case FilmKey::Actors:
        return &film.actors;
    case FilmKey::Description:
        return &film.description;
    case FilmKey::Imdb:
        return &film.imdbLink;
    case FilmKey::Kinopoisk:
        return &film.kinopoiskLink;
    case FilmKey::VideoId:
        break;
    }
    return nullptr;
}

// Leaves the answer and film fields alone, so whatever was read before the failure stays in the
// outcome.
void fail(SearchOutcome& outcome, SearchOutcome::Failure failure, const QString& text)
{
    outcome.failure = failure;
    outcome.failureText = text;
}

QString missingKey(std::string_view key)
{
    return QCoreApplication::translate("hm::SearchController", "The answer has no \"%1\".").arg(keyName(key));
}

// An optional key: a JSON integer from 0 to 100, anything else is taken as absent.
std::optional<int> readSimilarity(const SearchAnswer& answer)
{
    // The raw JSON text is used so that a quoted number is refused: 85 gives 85, while "85" keeps
    // its quotes and fails toInt, as does 85.5.
    const std::optional<QString> text = answer.jsonText(keyName(protocol::kSimilarity));
    if (!text)
        return std::nullopt;
    bool isInteger = false;
    const int value = text->toInt(&isInteger);
    if (!isInteger || value < 0 || value > 100)
        return std::nullopt;
    return value;
}

} // namespace

// The session is held by reference and must outlive the controller.
SearchController::SearchController(Session& session, QObject* parent) : QObject(parent), m_session(session) {}

QString SearchController::caption(const QImage& picture, const QString& source)
{
    // The source goes in last, so a "%1" inside it is not taken for a placeholder. A 640 by 480
    // picture gives "[640x480] " followed by the source.
    return QStringLiteral("[%1x%2] %3").arg(picture.width()).arg(picture.height()).arg(source);
}

SearchOutcome SearchController::search(const QImage& picture)
{
    SearchOutcome outcome;
    const ColorDescriptorResult descriptor = ComputeColorDescriptor(picture, kGridColumns, kGridRows);
    if (!descriptor.ok()) {
        fail(outcome, SearchOutcome::Failure::Picture, QString::fromStdString(descriptor.error));
        return outcome;
    }
    const HttpResult response =
        m_http.postForm(m_session.findUrl(), MakeSearchFields(QString::fromStdString(descriptor.text())));
    // ok() tells only that a reply arrived; one with an HTTP error status goes on to readAnswer
    // and is judged by its body.
    if (!response.ok()) {
        fail(outcome, SearchOutcome::Failure::Exchange, response.error);
        return outcome;
    }
    readAnswer(response, outcome);
    return outcome;
}

void SearchController::readAnswer(const HttpResult& response, SearchOutcome& outcome)
{
    const std::optional<SearchAnswer> parsed = SearchAnswer::parse(response.body, response.contentType);
    if (!parsed) {
        fail(outcome, SearchOutcome::Failure::Answer,
             QCoreApplication::translate("hm::SearchController", "The answer is not a JSON object."));
        return;
    }
    const SearchAnswer& answer = *parsed;
    const std::optional<QString> result = answer.jsonText(keyName(protocol::kResult));
    if (!result) {
        fail(outcome, SearchOutcome::Failure::Answer, missingKey(protocol::kResult));
        return;
    }

    // Each key is taken in turn, so a missing key stops the handling there and what was done
    // before it stays done.
    Session& session = m_session;
    // Compares the raw JSON, so only the literal true counts as a film; the string "true" or the
    // number 1 takes the no-film branch below.
    if (*result == QLatin1String("true")) {
        outcome.answer = SearchOutcome::Answer::Film;
        // The counters go up before the film's keys are read, so a film answer that lacks a key is
        // still counted as a query and a find.
        Session::increment(session.QueryCount);
        Session::increment(session.FoundCount);
        session.FilmFound = true;
        // If Country (index 4) is missing, the loop returns with filmKeysRead at 4: Title to
        // Producer are filled and FilmTitle is set in the session, but the session's links and
        // VideoId keep their earlier values.
        for (int index = 0; index < kFilmKeyCount; ++index) {
            const auto key = static_cast<FilmKey>(index);
            const std::optional<QString> value = answer.text(keyName(protocol::kFilmKeys[index]));
            if (!value) {
                fail(outcome, SearchOutcome::Failure::Answer, missingKey(protocol::kFilmKeys[index]));
                return;
            }
            if (QString* text = filmText(outcome.film, key))
                *text = *value;
            switch (key) {
            case FilmKey::Title:
                session.FilmTitle = *value;
                break;
            case FilmKey::Imdb:
                session.ImdbLink = *value;
                break;
            case FilmKey::Kinopoisk:
                session.KinopoiskLink = *value;
                break;
            case FilmKey::VideoId:
                // Text that is not a 32-bit integer gives 0 here and does not fail the search.
                outcome.film.videoId = ReadInteger(*value);
                session.VideoId = outcome.film.videoId;
                break;
            default:
                break;
            }
            // Raised only after the key is stored, so hasFilmKey never reports a key that was not
            // read.
            outcome.filmKeysRead = index + 1;
        }
        outcome.film.similarity = readSimilarity(answer);
        return;
    }

    outcome.answer = SearchOutcome::Answer::NoFilm;
    session.FilmFound = false;
    const std::optional<QString> code = answer.text(keyName(protocol::kErrorCode));
    if (!code) {
        fail(outcome, SearchOutcome::Failure::Answer, missingKey(protocol::kErrorCode));
        return;
    }
    // Stored before the message is looked up, so an answer without a message still carries its
    // code, but returns before the counters below.
    outcome.errorCode = ReadInteger(*code);
    const std::optional<QString> message = answer.text(keyName(protocol::kErrorMessage));
    if (!message) {
        fail(outcome, SearchOutcome::Failure::Answer, missingKey(protocol::kErrorMessage));
        return;
    }
    outcome.errorMessage = *message;
    // Other error codes leave the counters alone and are not failures: ok() stays true, and the
    // caller reads errorCode and errorMessage.
    if (outcome.errorCode == static_cast<int>(protocol::FindError::NotFound)) {
        Session::increment(session.NotFoundCount);
        Session::increment(session.QueryCount);
    }
}

PictureDownload SearchController::downloadSample()
{
    m_session.SampleMode = true;
    return downloadPicture(m_session.sampleUrl());
}

PictureDownload SearchController::downloadScreenlist()
{
    return downloadPicture(m_session.screenlistUrl());
}

PictureDownload SearchController::downloadPicture(const QString& url)
{
    PictureDownload download;
    const HttpResult response = m_http.get(url);
    if (!response.ok()) {
        download.error = response.error;
        return download;
    }
    QString error;
    download.picture = ReadPictureData(response.body, &error);
    // A null picture decides the failure. The fallback text keeps error from being empty, since
    // PictureDownload::ok() looks only at that.
    if (download.picture.isNull())
        download.error = error.isEmpty() ? QCoreApplication::translate("hm::SearchController",
                                                                       "The reply is not a picture.")
                                         : error;
    return download;
}

} // namespace hm
