#pragma once

#include <QString>
#include <optional>

namespace hm {

// Every key of the settings file, in one table.
struct SettingsKey
{
    const char* section;
    const char* key;
};

inline constexpr char kSettingsFileName[] = "Hollowmere.ini";

inline constexpr SettingsKey kLanguageKey{"INTERFACE", "LANG"};
inline constexpr SettingsKey kQueryCountKey{"COMMON", "QUERIES"};
inline constexpr SettingsKey kFoundCountKey{"COMMON", "FOUND"};
inline constexpr SettingsKey kNotFoundCountKey{"COMMON", "NOT_FOUND"};
// Read only, never written: a self-hosted search service and the authorities of its
// certificate.
inline constexpr SettingsKey kServiceHostKey{"SERVICE", "HOST"};
inline constexpr SettingsKey kCertificateAuthoritiesKey{"SERVICE", "CA_FILE"};
// The page of further samples, for a service whose plain HTTP port is not 8080.
inline constexpr SettingsKey kFramesPageKey{"SERVICE", "FRAMES_PAGE"};

// What the settings file holds, with the values a missing key takes.
struct StoredSettings
{
    QString languageCode = QStringLiteral("en");
    qint32 queryCount = 0;
    qint32 foundCount = 0;
    qint32 notFoundCount = 0;
    QString serviceHost;                // empty: the built-in host
    QString certificateAuthoritiesFile; // empty: the system authorities only
    QString framesPageUrl;              // empty: port 8080 of the service's host
};

// The settings file inside folder.
QString SettingsFilePath(const QString& folder);

// Nothing when no file exists at path (a link counts by its target).
std::optional<StoredSettings> ReadSettingsFile(const QString& path);

// Writes the language and the three counters, in that order; each key goes to the file at
// once. Throws IniWriteError at the first key that cannot be written.
void WriteSettingsFile(const QString& path, const StoredSettings& settings);

} // namespace hm
