#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The search service's answer: one JSON object. Unlike QJsonObject, which keeps the last
// of duplicated keys, the first occurrence of a key counts here, and every value is kept
// as its JSON text, so "result" can be told apart as the literal true.
class SearchAnswer
{
public:
    // The body as text in the charset its Content-Type names (UTF-8 when none or unknown),
    // parsed as JSON. Empty when it is not one JSON object.
    static std::optional<SearchAnswer> parse(const QByteArray& body, const QByteArray& contentType);

    bool contains(const QString& key) const;
    // The value's JSON text as it stands in the answer ("true", "\"true\"", "12").
    std::optional<QString> jsonText(const QString& key) const;
    // The value as text: a string's characters, a number's JSON text, "true", "false" or
    // "null" for the literals, and the empty text for an object or array.
    std::optional<QString> text(const QString& key) const;

private:
    struct Member
    {
        QString key;
        QString json;
    };
    const Member* find(const QString& key) const;

    QList<Member> m_members; // in the answer's order, duplicates kept
};

// The text as a 32-bit signed integer: an optional sign and decimal digits only; anything
// else, and values out of range, give 0.
qint32 ReadInteger(const QString& text);

// The body as text in the charset named by contentType, UTF-8 when none or unknown.
QString DecodeBody(const QByteArray& body, const QByteArray& contentType);
