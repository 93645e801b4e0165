#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace hm {

// Raised when the settings file cannot be written; the message names the file.
class IniWriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An INI file worked on directly, the way the Windows profile functions do it: there is
// no copy held in memory, every read looks at the file and every write rewrites it at
// once. Section and key names match without regard to ASCII letter case. A write changes
// only its own line: other sections, keys, comments, blank lines, the line endings and a
// byte-order mark stay as they are. A new key goes after the last key of its section, a
// new section at the end of the file.
//
// The text is UTF-8. Lines that are never matched are kept byte for byte, so a file in a
// legacy 8-bit code page survives a write unchanged; its non-ASCII values read with
// U+FFFD in place of each byte that is not UTF-8.
class IniFile
{
public:
    explicit IniFile(QString path);

    const QString& path() const { return m_path; }

    // A missing or unreadable file, section or key gives the default. Blanks around the
    // value are dropped, as the profile functions drop them.
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    // A value that is not a decimal 32-bit signed integer gives the default.
    qint32 readInteger(const QString& section, const QString& key, qint32 defaultValue) const;

    // Throws IniWriteError, naming the file, when it cannot be written; the file is then
    // left as it was.
    void writeString(const QString& section, const QString& key, const QString& value) const;
    void writeInteger(const QString& section, const QString& key, qint32 value) const;

private:
    QString m_path;
};

// The line-level edit behind IniFile::writeString, on the file's bytes (for tests).
QByteArray SetIniValue(const QByteArray& content, const QString& section, const QString& key,
                       const QString& value);

} // namespace hm
