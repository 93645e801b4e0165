#pragma once

#include <QString>

namespace hm {

// The state of one run of the client, shared by every window: the interface language, where
// the program and its service are, the film last found, the sample being stepped through and
// the query statistics. The members keep the names the windows' documentation uses for them.
// The main window owns the one session of a run; views read it and the core changes it.
class Session
{
public:
    // The start values of a run: English, the built-in service host, no film, zero counters.
    Session();
    // The same start values with the service on another host.
    explicit Session(const QString& serviceHost);

    // Points the six service addresses at host ("name" or "name:port").
    void applyServiceHost(const QString& host);

    // The search endpoint for the current language: the Russian one for exactly "ru".
    const QString& findUrl() const;
    // The found film's screen list picture, in the current language.
    QString screenlistUrl() const;
    // The chosen sample's picture.
    QString sampleUrl() const;
    // The host and port the searches go to (the settings file may have changed it).
    QString serviceHost() const;

    // Sets the three counters back to zero.
    void clearStatistics();
    // Raises a counter by one; counters wrap around like the 32-bit integers they are.
    static void increment(qint32& counter);

    QString LanguageCode = QStringLiteral("en");
    QString AppFolder;

    QString FindUrlEn;
    QString FindUrlRu;
    QString PictureUrlEn;
    QString PictureUrlRu;
    QString SamplesUrl;
    QString FramesPageUrl;

    QString FilmTitle;
    QString ImdbLink;
    QString KinopoiskLink;
    qint32 VideoId = 0;
    bool FilmFound = false;

    QString SampleName;
    bool SampleMode = false;

    // Query statistics.
    qint32 QueryCount = 0;
    qint32 FoundCount = 0;
    qint32 NotFoundCount = 0;
};

// The service host this build was made for ("name" or "name:port").
QString BuiltInServiceHost();

} // namespace hm
