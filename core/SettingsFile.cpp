/*
 * Translates between StoredSettings and the sections and keys of the ini file, using the
 * SettingsKey constants for both directions. Reading gives each field a value, from the file or
 * from its default; writing touches the language and the counters and leaves the service keys
 * alone.
 */
#include "SettingsFile.h"

#include "IniFile.h"

#include <QDir>
#include <QFileInfo>

namespace hm {

namespace {

QString text(const char* name)
{
    return QString::fromLatin1(name);
}

QString readString(const IniFile& file, const SettingsKey& key, const QString& defaultValue)
{
    return file.readString(text(key.section), text(key.key), defaultValue);
}

qint32 readInteger(const IniFile& file, const SettingsKey& key)
{
    return file.readInteger(text(key.section), text(key.key), 0);
}

} // namespace

QString SettingsFilePath(const QString& folder)
{
    return QDir(folder).filePath(text(kSettingsFileName));
}

std::optional<StoredSettings> ReadSettingsFile(const QString& path)
{
    // A missing file and a file without keys differ for the caller: the first gives nullopt and
    // leaves the session as it is, the second gives the defaults and so sets the counters to zero.
    // A folder at path counts as missing.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    const IniFile file(path);
    StoredSettings settings;
    // The field's own initial value serves as the default, so "en" is stated in one place.
    settings.languageCode = readString(file, kLanguageKey, settings.languageCode);
    settings.queryCount = readInteger(file, kQueryCountKey);
    settings.foundCount = readInteger(file, kFoundCountKey);
    settings.notFoundCount = readInteger(file, kNotFoundCountKey);
    settings.serviceHost = readString(file, kServiceHostKey, QString());
    settings.certificateAuthoritiesFile = readString(file, kCertificateAuthoritiesKey, QString());
    settings.framesPageUrl = readString(file, kFramesPageKey, QString());
    return settings;
}

void WriteSettingsFile(const QString& path, const StoredSettings& settings)
{
    const IniFile file(path);
    file.writeString(text(kLanguageKey.section), text(kLanguageKey.key), settings.languageCode);
    // The first pair names its type and the braced ones after it take it over. A failure at FOUND
    // leaves the language and QUERIES already written.
    for (const auto& [key, value] : {std::pair{kQueryCountKey, settings.queryCount},
                                     {kFoundCountKey, settings.foundCount},
                                     {kNotFoundCountKey, settings.notFoundCount}})
        file.writeInteger(text(key.section), text(key.key), value);
}

} // namespace hm
