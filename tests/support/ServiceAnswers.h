#pragma once

// Answers of the search service and a picture to search with, for the tests of the search from
// the controller and from the window.
#include "TestHttpsPeer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QSize>

namespace hm::test {

// An answer that names a film, every key present and in the order the client reads them.
inline const QByteArray kFilmAnswer =
    R"({"result":true,"title":"Alien","duration":"1:57:00",)"
    R"("position":"0:42:10","producer":"Ridley Scott","country":"UK, USA",)"
    R"("creation_year":1979,"genre":"Horror",)"
    R"("actors":"Sigourney Weaver\nTom Skerritt","description":"Line one\nLine two",)"
    R"("imdb":"https://www.imdb.com/title/tt0078748/",)"
    R"("kinopoisk":"https://www.kinopoisk.ru/film/386/","video_id":"42"})";

// kFilmAnswer with one key's value replaced by value (raw JSON) or, when value is empty, with
// the key removed.
inline QByteArray FilmAnswerWith(const char* key, const QByteArray& value)
{
    QByteArray body = kFilmAnswer;
    const QByteArray quoted = '"' + QByteArray(key) + "\":";
    const qsizetype start = body.indexOf(quoted);
    Q_ASSERT(start >= 0);
    qsizetype end = start + quoted.size();
    if (body[end] == '"')
        end = body.indexOf('"', end + 1) + 1;
    else
        while (body[end] != ',' && body[end] != '}')
            ++end;
    if (value.isEmpty()) {
        if (body[end] == ',')
            ++end;
        else if (body[start - 1] == ',')
            return body.left(start - 1) + body.mid(end);
        return body.left(start) + body.mid(end);
    }
    return body.left(start + quoted.size()) + value + body.mid(end);
}

// A gradient picture, large enough for every cell of the query grid.
inline QImage TestPicture(QSize size = {320, 200})
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(
                x, y, qRgb(x * 255 / (size.width() - 1), y * 255 / (size.height() - 1), (x * y) % 256));
    return picture;
}

// The picture as the service sends a sample or a screen list.
inline ScriptedResponse PngResponse(const QImage& picture)
{
    ScriptedResponse response;
    response.headers = {{"Content-Type", "image/png"}};
    QBuffer buffer(&response.body);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return response;
}

} // namespace hm::test
