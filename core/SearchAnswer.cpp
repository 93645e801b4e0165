/*
 * Turns the body of a service reply into an ordered list of JSON keys with the raw text of their
 * values, and answers lookups on it. The body is decoded by its charset, re-encoded as UTF-8 and
 * checked by QJsonDocument; a second pass over the same bytes then cuts out the top-level members.
 * That second pass relies on the check having succeeded, so it must stay after it.
 */
#include "SearchAnswer.h"

#include "DecimalInteger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

namespace {

// Scanning helpers over a text that QJsonDocument has already accepted as one object,
// so they need not check its syntax again.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype skipSpace(const QByteArray& json, qsizetype at)
{
    while (at < json.size() && isSpace(json[at]))
        ++at;
    return at;
}

// at points at the opening quote; returns the index after the closing one.
qsizetype skipString(const QByteArray& json, qsizetype at)
{
    // A backslash skips the byte after it, so an escaped quote does not end the string.
    for (++at; at < json.size() && json[at] != '"'; ++at)
        if (json[at] == '\\')
            ++at;
    return at + 1;
}

// Returns the index after the value that starts at at. Braces and brackets share one depth
// counter, which is enough because the parser has already checked that they pair up. Strings
// inside are skipped whole, so a brace in a text is not counted.
qsizetype skipValue(const QByteArray& json, qsizetype at)
{
    if (json[at] == '"')
        return skipString(json, at);
    if (json[at] == '{' || json[at] == '[') {
        int depth = 0;
        while (at < json.size()) {
            const char c = json[at];
            if (c == '"') {
                at = skipString(json, at);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return at + 1;
            ++at;
        }
        return at;
    }
    while (at < json.size() && !isSpace(json[at]) && json[at] != ',' && json[at] != '}' && json[at] != ']')
        ++at;
    return at;
}

// The characters of one JSON string, escapes resolved.
QString readString(const QByteArray& quoted)
{
    // QJsonDocument holds an array or object at the top, so the string is wrapped in an array and
    // taken out again.
    return QJsonDocument::fromJson('[' + quoted + ']').array().at(0).toString();
}

} // namespace

QString DecodeBody(const QByteArray& body, const QByteArray& contentType)
{
    QByteArray charset;
    const QList<QByteArray> parameters = contentType.split(';');
    // Part 0 is the media type, so parameters start at 1.
    for (qsizetype i = 1; i < parameters.size(); ++i) {
        const QByteArray parameter = parameters[i].trimmed();
        if (parameter.size() > 8 && parameter.left(8).compare("charset=", Qt::CaseInsensitive) == 0) {
            charset = parameter.mid(8);
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
            break;
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

std::optional<SearchAnswer> SearchAnswer::parse(const QByteArray& body, const QByteArray& contentType)
{
    const QByteArray json = DecodeBody(body, contentType).toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;

    SearchAnswer answer;
    // For {"a": 12} the key spans 1 to 4, the colon is at 4 and the value spans 6 to 8, which
    // stores a with the text 12.
    qsizetype at = skipSpace(json, 0) + 1; // past "{"
    while (true) {
        at = skipSpace(json, at);
        if (at >= json.size() || json[at] == '}')
            break;
        const qsizetype keyEnd = skipString(json, at);
        const QString key = readString(json.mid(at, keyEnd - at));
        const qsizetype valueStart = skipSpace(json, skipSpace(json, keyEnd) + 1); // past ":"
        const qsizetype valueEnd = skipValue(json, valueStart);
        answer.m_members.append({key, QString::fromUtf8(json.mid(valueStart, valueEnd - valueStart))});
        at = skipSpace(json, valueEnd);
        if (at < json.size() && json[at] == ',')
            ++at;
    }
    return answer;
}

const SearchAnswer::Member* SearchAnswer::find(const QString& key) const
{
    for (const Member& member : m_members)
        if (member.key == key)
            return &member;
    // The pointers returned point into m_members, so they last no longer than this answer.
    return nullptr;
}

bool SearchAnswer::contains(const QString& key) const
{
    return find(key) != nullptr;
}

std::optional<QString> SearchAnswer::jsonText(const QString& key) const
{
    const Member* member = find(key);
    if (!member)
        return std::nullopt;
    return member->json;
}

std::optional<QString> SearchAnswer::text(const QString& key) const
{
    const Member* member = find(key);
    if (!member)
        return std::nullopt;
    const QString& json = member->json;
    if (json.startsWith('"'))
        return readString(json.toUtf8());
    // An object or array is present but has no plain text, so it gives an empty string, while a
    // missing key gives nullopt.
    if (json.startsWith('{') || json.startsWith('['))
        return QString();
    return json;
}

qint32 ReadInteger(const QString& text)
{
    return hm::ParseInteger(text, 0);
}
