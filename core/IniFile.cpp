#include "IniFile.h"

#include "DecimalInteger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <limits>
#include <optional>

namespace hm {

namespace {

const QByteArray kByteOrderMark("\xEF\xBB\xBF");

struct Line
{
    QByteArray text;   // without its line ending
    QByteArray ending; // "\n", "\r\n" or empty for a last line without one
};

QList<Line> splitLines(const QByteArray& content)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype newline = content.indexOf('\n', start);
        if (newline < 0) {
            lines.append({content.mid(start), {}});
            break;
        }
        const bool crlf = newline > start && content.at(newline - 1) == '\r';
        const qsizetype textEnd = crlf ? newline - 1 : newline;
        lines.append({content.mid(start, textEnd - start), crlf ? QByteArray("\r\n") : QByteArray("\n")});
        start = newline + 1;
    }
    return lines;
}

bool sameName(const QByteArray& a, const QString& b)
{
    return QString::fromUtf8(a).compare(b, Qt::CaseInsensitive) == 0;
}

// The section named by a "[name]" line, if the line is one.
std::optional<QByteArray> sectionName(const QByteArray& text)
{
    const QByteArray trimmed = text.trimmed();
    if (!trimmed.startsWith('['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return trimmed.mid(1, close - 1).trimmed();
}

bool isComment(const QByteArray& text)
{
    const QByteArray trimmed = text.trimmed();
    return trimmed.startsWith(';') || trimmed.startsWith('#');
}

// The key of a "key=value" line, if the line is one.
std::optional<QByteArray> keyName(const QByteArray& text)
{
    if (isComment(text))
        return std::nullopt;
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    return text.left(equals).trimmed();
}

// The lines of a file, with a byte-order mark on the first one taken off and remembered.
struct ParsedFile
{
    bool byteOrderMark = false;
    QList<Line> lines;
};

ParsedFile parse(const QByteArray& content)
{
    ParsedFile file;
    file.byteOrderMark = content.startsWith(kByteOrderMark);
    file.lines = splitLines(file.byteOrderMark ? content.mid(kByteOrderMark.size()) : content);
    return file;
}

// Index of the first line of the first section called `section`, or -1.
qsizetype findSection(const QList<Line>& lines, const QString& section)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(lines[i].text);
        if (name && sameName(*name, section))
            return i;
    }
    return -1;
}

// One past the last line that belongs to the section whose header is at `header`.
qsizetype sectionEnd(const QList<Line>& lines, qsizetype header)
{
    qsizetype end = header + 1;
    while (end < lines.size() && !sectionName(lines[end].text))
        ++end;
    return end;
}

qsizetype findKey(const QList<Line>& lines, qsizetype header, const QString& key)
{
    const qsizetype end = sectionEnd(lines, header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const auto name = keyName(lines[i].text);
        if (name && sameName(*name, key))
            return i;
    }
    return -1;
}

QByteArray join(const ParsedFile& file)
{
    QByteArray content = file.byteOrderMark ? kByteOrderMark : QByteArray();
    for (const Line& line : file.lines)
        content += line.text + line.ending;
    return content;
}

// The file's bytes; empty for a missing file. *readable is false when a file exists but
// cannot be read.
QByteArray readFile(const QString& path, bool* readable = nullptr)
{
    if (readable != nullptr)
        *readable = true;
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (readable != nullptr)
            *readable = false;
        return {};
    }
    return file.readAll();
}

[[noreturn]] void failWrite(const QString& path, const QString& reason)
{
    const QString message = QStringLiteral("Cannot write the settings file \"%1\": %2")
                                .arg(QDir::toNativeSeparators(path), reason);
    throw IniWriteError(message.toLocal8Bit().toStdString());
}

} // namespace

QByteArray SetIniValue(const QByteArray& content, const QString& section, const QString& key,
                       const QString& value)
{
    ParsedFile file = parse(content);
    QByteArray newline("\n");
    for (const Line& line : std::as_const(file.lines)) {
        if (!line.ending.isEmpty()) {
            newline = line.ending;
            break;
        }
    }
    // A last line without an ending gets one before anything is added after it.
    if (!file.lines.isEmpty() && file.lines.last().ending.isEmpty())
        file.lines.last().ending = newline;

    const QByteArray valueBytes = value.toUtf8();
    const qsizetype header = findSection(file.lines, section);
    if (header < 0) {
        file.lines.append({'[' + section.toUtf8() + ']', newline});
        file.lines.append({key.toUtf8() + '=' + valueBytes, newline});
        return join(file);
    }
    const qsizetype existing = findKey(file.lines, header, key);
    if (existing >= 0) {
        Line& line = file.lines[existing];
        // The key keeps its spelling and indentation; only the value changes.
        line.text = line.text.left(line.text.indexOf('=') + 1) + valueBytes;
        return join(file);
    }
    // After the section's last non-blank line, so blank lines before the next section stay.
    qsizetype insertAt = header + 1;
    for (qsizetype i = header + 1; i < sectionEnd(file.lines, header); ++i) {
        if (!file.lines[i].text.trimmed().isEmpty())
            insertAt = i + 1;
    }
    file.lines.insert(insertAt, {key.toUtf8() + '=' + valueBytes, newline});
    return join(file);
}

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const ParsedFile file = parse(readFile(m_path));
    const qsizetype header = findSection(file.lines, section);
    if (header < 0)
        return defaultValue;
    const qsizetype line = findKey(file.lines, header, key);
    if (line < 0)
        return defaultValue;
    const QByteArray& text = file.lines[line].text;
    return QString::fromUtf8(text.mid(text.indexOf('=') + 1).trimmed());
}

qint32 IniFile::readInteger(const QString& section, const QString& key, qint32 defaultValue) const
{
    return ParseInteger(readString(section, key, QString()), defaultValue);
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) const
{
    const QFileInfo info(m_path);
    if (info.exists() && !info.isFile())
        failWrite(m_path, QStringLiteral("it is not a file"));
    bool readable = true;
    const QByteArray old = readFile(m_path, &readable);
    // Writing without the old content would lose every other line of the file.
    if (!readable)
        failWrite(m_path, QStringLiteral("it cannot be read"));
    const QByteArray content = SetIniValue(old, section, key, value);
    QSaveFile file(m_path);
    // A file that may be written in a folder that may not: write it in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        failWrite(m_path, file.errorString());
    if (file.write(content) != content.size() || !file.commit())
        failWrite(m_path, file.errorString());
}

void IniFile::writeInteger(const QString& section, const QString& key, qint32 value) const
{
    writeString(section, key, QString::number(value));
}

} // namespace hm
