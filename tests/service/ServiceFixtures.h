#pragma once

// Helpers shared by the service tests: videos made with ffmpeg, certificates made with
// openssl, small libraries made without any video.
#include "Store.h"
#include "TestCertificates.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>
#include <sqlite3.h>

namespace fixtures {

inline bool run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A clip of ffmpeg's test pattern (moving, with a running counter), no sound.
inline bool makeClip(const QString& path, double seconds, const QString& size = QStringLiteral("160x90"),
                     const QString& extraFilter = QString(),
                     const QString& source = QStringLiteral("testsrc2"))
{
    const QString filter = source + (source.contains('=') ? QStringLiteral(":") : QStringLiteral("=")) +
                           QStringLiteral("size=%1:rate=25").arg(size);
    QStringList arguments = {
        "-v", "error", "-y", "-f", "lavfi", "-i", filter, "-t", QString::number(seconds)};
    if (!extraFilter.isEmpty())
        arguments << "-vf" << extraFilter;
    arguments << "-c:v"
              << "mpeg4"
              << "-q:v"
              << "3" << path;
    return run(FFMPEG_PROGRAM, arguments);
}

// One frame of a video at a time, as a lossless picture at the video's display size.
inline bool grabFrame(const QString& video, double seconds, const QString& picture)
{
    return run(FFMPEG_PROGRAM, {"-v", "error", "-y", "-ss", QString::number(seconds), "-i", video,
                                "-frames:v", "1", "-vf", "scale=iw*sar:ih,setsar=1", picture});
}

// Waits for a started hollowmere-service to say it listens; its HTTPS port, or 0 when it
// stopped or said nothing within 20 s. What it writes meanwhile is added to log.
inline int WaitForListening(QProcess& service, QByteArray& log)
{
    static const QRegularExpression listening(QStringLiteral("\"https_port\":(\\d+)"));
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        log += service.readAllStandardError();
        if (const auto match = listening.match(log); match.hasMatch())
            return match.captured(1).toInt();
        if (service.state() == QProcess::NotRunning)
            return 0;
        service.waitForReadyRead(100);
    }
    return 0;
}

// A self-signed certificate for localhost and 127.0.0.1 (its own authority).
inline bool makeCertificate(const QString& folder)
{
    return hm::test::MakeSelfSignedCertificate(folder);
}

// A film with n frames whose descriptors are a deterministic pattern of seed.
inline hm::service::FilmContent syntheticFilm(const std::string& path, int frames, int seed)
{
    hm::service::FilmContent content;
    hm::service::Film& film = content.film;
    film.path = path;
    film.fileSize = 1000 + seed;
    film.fileTime = 5000 + seed;
    film.year = "2004";
    film.durationMs = frames * 500;
    film.width = 1280;
    film.height = 720;
    film.english.title = "Film " + std::to_string(seed);
    for (int index = 0; index < frames; ++index) {
        hm::service::FrameDescriptor frame;
        frame.positionMs = index * 500;
        frame.columnMask = 0x7FF;
        for (int value = 0; value < hm::service::kDescriptorBytes; ++value)
            frame.values[value] =
                static_cast<std::uint8_t>((seed * 97 + index * 31 + value * 57 + (value * index) % 13) % 256);
        content.frames.push_back(frame);
    }
    return content;
}

// Writes a film's frames straight into a library's frames table, as an earlier version laid
// it out (film, position, column mask, descriptor); true when every row was written.
inline bool insertFramesAsBefore(sqlite3* database, std::int64_t filmId,
                                 const std::vector<hm::service::FrameDescriptor>& frames)
{
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(database, "INSERT INTO frames VALUES (?, ?, ?, ?)", -1, &insert, nullptr) !=
        SQLITE_OK)
        return false;
    bool written = true;
    for (const hm::service::FrameDescriptor& frame : frames) {
        sqlite3_bind_int64(insert, 1, filmId);
        sqlite3_bind_int64(insert, 2, frame.positionMs);
        sqlite3_bind_int(insert, 3, frame.columnMask);
        sqlite3_bind_blob(insert, 4, frame.values, hm::service::kDescriptorBytes, SQLITE_STATIC);
        written = written && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    return written;
}

} // namespace fixtures
