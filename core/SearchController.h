#pragma once

#include "HttpClient.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <optional>

namespace hm {

class Session;

// The film of an answer that named one, as the service gave it.
struct FilmDetails
{
    QString title;
    QString duration;
    QString position;
    QString producer;
    QString country;
    QString creationYear;
    QString genre;
    QString actors;
    QString description;
    QString imdbLink;
    QString kinopoiskLink;
    qint32 videoId = 0;
    // How sure the service is, 0 to 100, when it says so.
    std::optional<int> similarity;
};

// The keys of an answer that names a film, in the order they are read.
enum class FilmKey {
    Title,
    Duration,
    Position,
    Producer,
    Country,
    CreationYear,
    Genre,
    Actors,
    Description,
    Imdb,
    Kinopoisk,
    VideoId,
};
inline constexpr int kFilmKeyCount = static_cast<int>(FilmKey::VideoId) + 1;

// What one search gave. Handling an answer stops at its first missing key, and what was done
// before stays done, so an outcome can be a failure and still carry part of a film.
struct SearchOutcome
{
    enum class Answer {
        None,   // no answer was read
        Film,   // the answer named a film
        NoFilm, // the answer said no film was found, or anything but "result": true
    };
    enum class Failure {
        None,
        Picture,  // the picture cannot be described; nothing was sent
        Exchange, // no reply arrived
        Answer,   // the reply is not an answer, or lacks a key
    };

    Answer answer = Answer::None;
    Failure failure = Failure::None;
    QString failureText; // why it failed, in the words of the part that failed

    FilmDetails film;     // of a film answer: the keys read (see filmKeysRead)
    int filmKeysRead = 0; // of a film answer: how many keys, in FilmKey order, were read
    qint32 errorCode = 0; // of a no-film answer
    QString errorMessage;

    bool ok() const { return failure == Failure::None; }
    bool filmFound() const { return ok() && answer == Answer::Film; }
    bool hasFilmKey(FilmKey key) const { return static_cast<int>(key) < filmKeysRead; }
};

// A picture fetched from the service: the sample screenshots and the screen lists.
struct PictureDownload
{
    QImage picture;
    QString error; // empty when the picture arrived and decoded

    bool ok() const { return error.isEmpty(); }
};

// The client's side of the search service. It owns the network access, builds the query from
// a picture, posts it, reads the answer and updates the session; the windows show what it
// returns. No window is needed: the command-line client and the tests use it alone.
class SearchController : public QObject
{
    Q_OBJECT

public:
    explicit SearchController(Session& session, QObject* parent = nullptr);

    Session& session() const { return m_session; }
    HttpClient& http() { return m_http; }

    // Describes the picture with the query grid, posts it to the search endpoint of the
    // session's language and reads the answer into the session. A film raises QueryCount and
    // FoundCount and sets FilmFound, FilmTitle, ImdbLink, KinopoiskLink and VideoId; any other
    // answer clears FilmFound and, for error code 1, raises QueryCount and NotFoundCount. A
    // failed exchange or an unreadable answer changes nothing.
    SearchOutcome search(const QImage& picture);

    // The sample named by SampleName. Sets SampleMode first: a failed download still leaves
    // "<" and ">" stepping through the samples.
    PictureDownload downloadSample();
    // The found film's screen list, in the session's language.
    PictureDownload downloadScreenlist();
    // Any picture of the service; the HTTP status is not looked at, the body either decodes
    // or it does not.
    PictureDownload downloadPicture(const QString& url);

    // The caption of a query picture: its size and where it came from.
    static QString caption(const QImage& picture, const QString& source);

private:
    void readAnswer(const HttpResult& response, SearchOutcome& outcome);

    Session& m_session;
    HttpClient m_http;
};

} // namespace hm
