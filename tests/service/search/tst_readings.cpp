#include "Decision.h"
#include "FrameIndex.h"
#include "Library.h"
#include "PictureCells.h"
#include "PictureCheck.h"
#include "QtPicture.h"
#include "Readings.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <map>
#include <random>

using namespace hm::service;

namespace {

// A scene: soft blobs of light and colour over a gradient, as a film's picture varies, with
// no symmetry a mirror or a shift could hide.
QImage sceneOf(std::mt19937& random, int width = 640, int height = 360)
{
    QImage picture(width, height, QImage::Format_RGB32);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const QColor from = QColor::fromHsvF(unit(random), 0.6, 0.2 + 0.3 * unit(random));
    const QColor to = QColor::fromHsvF(unit(random), 0.6, 0.5 + 0.4 * unit(random));
    QLinearGradient gradient(0, 0, width, height * unit(random));
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(picture.rect(), gradient);
    painter.setPen(Qt::NoPen);
    for (int blob = 0; blob < 12; ++blob) {
        painter.setBrush(QColor::fromHsvF(unit(random), 0.7, unit(random)));
        const double radius = height * (0.06 + 0.14 * unit(random));
        painter.drawEllipse(QPointF(width * unit(random), height * unit(random)), radius, radius * 0.8);
    }
    return picture;
}

QueryDescriptor queryOf(const QImage& picture)
{
    const auto described = hm::ComputeColorDescriptor(picture);
    return ParseQueryDescriptor(described.text());
}

FrameDescriptor frameOf(const QImage& picture, std::int64_t position)
{
    const QueryDescriptor query = queryOf(picture);
    FrameDescriptor frame;
    frame.positionMs = position;
    frame.columnMask = InsideColumns(picture.width(), picture.height());
    std::copy(query.values, query.values + kDescriptorBytes, frame.values);
    return frame;
}

// The small picture the indexer stores of a frame.
FramePicture pictureOf(const QImage& picture, std::int64_t position)
{
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    return PictureCells({reinterpret_cast<const std::uint32_t*>(pixels.constBits()), pixels.width(),
                         pixels.height(), pixels.bytesPerLine()},
                        position);
}

// A player's window around the picture: a title bar of `bar` pixels of one shade, a frame.
QImage inWindow(const QImage& picture, int bar, int frame, int shade)
{
    QImage window(picture.width() + 2 * frame, picture.height() + bar + 2 * frame, QImage::Format_RGB32);
    window.fill(QColor(shade / 2, shade / 2, shade / 2));
    QPainter painter(&window);
    painter.fillRect(frame, frame, picture.width(), bar, QColor(shade, shade, shade));
    painter.drawImage(frame, frame + bar, picture);
    return window;
}

// Strips of a desktop colour around the picture, each side its own width.
QImage inStrips(const QImage& picture, int left, int top, int right, int bottom, QColor desktop)
{
    QImage region(picture.width() + left + right, picture.height() + top + bottom, QImage::Format_RGB32);
    region.fill(desktop);
    QPainter painter(&region);
    painter.drawImage(left, top, picture);
    return region;
}

QImage cropped(const QImage& picture, double fraction)
{
    const int dx = static_cast<int>(picture.width() * fraction);
    const int dy = static_cast<int>(picture.height() * fraction);
    return picture.copy(dx, dy, picture.width() - 2 * dx, picture.height() - 2 * dy);
}

// Three lines of white subtitles with a black outline, as a player burns them in.
QImage withSubtitles(const QImage& picture)
{
    QImage result = picture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(result.height() / 14);
    font.setBold(true);
    QPainterPath path;
    const QFontMetrics metrics(font);
    int baseline = result.height() - result.height() / 18 - metrics.descent() - 2 * metrics.lineSpacing();
    for (const QString& line : {QStringLiteral("They left before the storm, all of them."),
                                QStringLiteral("I never thought we would make it this far."),
                                QStringLiteral("Neither did I. Now hold on!")}) {
        path.addText((result.width() - metrics.horizontalAdvance(line)) / 2.0, baseline, font, line);
        baseline += metrics.lineSpacing();
    }
    painter.strokePath(path, QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(path, Qt::white);
    return result;
}

// The picture as another file of its film holds it: at another size, through JPEG.
QImage encodedAgain(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.scaled(480, 270, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(&buffer, "JPEG", 60);
    return QImage::fromData(bytes, "JPEG")
        .scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage changed(const QImage& picture, int form)
{
    switch (form) {
    case 0:
        return picture.mirrored(true, false);
    case 1:
        return inWindow(picture.scaledToWidth(768, Qt::SmoothTransformation), 37, 1, 48);
    case 2:
        return inWindow(picture.scaledToWidth(512, Qt::SmoothTransformation), 40, 0, 225);
    case 3:
        return inStrips(picture, 20, 6, 4, 15, QColor(40, 90, 160));
    case 4:
        return cropped(picture, 0.05);
    case 6:
        return inWindow(picture.scaledToWidth(600, Qt::SmoothTransformation), 22, 3, 235);
    case 7:
        return inStrips(picture, 9, 3, 14, 7, QColor(200, 60, 40));
    default:
        return cropped(picture, 0.04);
    }
}

// Films 1 to 4 of twenty scenes each, searched as the service searches: a frame index with
// every list visited, and the frames found checked on their stored pictures unless told not to.
struct TestLibrary
{
    std::vector<std::pair<std::int64_t, FrameDescriptor>> frames;
    std::map<std::pair<std::int64_t, std::int64_t>, FramePicture> pictures;
    std::vector<QImage> scenes; // of film 2
    bool withPictures = true;
    mutable int checks = 0;

    explicit TestLibrary(std::mt19937& random)
    {
        for (int film = 1; film <= 4; ++film) {
            for (int index = 0; index < 20; ++index) {
                const QImage scene = sceneOf(random);
                frames.emplace_back(film, frameOf(scene, index * 1000));
                pictures[{film, index * 1000}] = pictureOf(scene, index * 1000);
                if (film == 2)
                    scenes.push_back(scene);
            }
        }
    }

    Verdict recognise(const QueryDescriptor& query) const
    {
        std::vector<IndexedFilm> films;
        for (const auto& [film, frame] : frames)
            if (films.empty() || films.back().id != film)
                films.push_back({film, 1});
        IndexBuildOptions options;
        options.lists = 4;
        const auto index = FrameIndex::build(films, frames.size(), [this](const FrameVisitor& visit) {
            for (const auto& [film, frame] : frames)
                visit(film, frame);
        });
        SearchOptions search = LibraryOptions().search;
        search.probes = options.lists;
        const FrameSearch searcher(index, {}, nullptr);
        const auto lookup = [this](std::int64_t film, std::int64_t position) -> std::optional<ShapedPicture> {
            const auto found = pictures.find({film, position});
            if (!withPictures || found == pictures.end())
                return std::nullopt;
            return ShapedPicture{found->second, 640.0 / 360.0};
        };
        return Recognise(
            query,
            [&](const QueryDescriptor& reading, const SearchHint&) {
                return GroupByFilm(searcher.nearest(reading, search));
            },
            {},
            [&](const QueryDescriptor& checked, const std::vector<CheckedFrame>& found, Reading weighedAs) {
                ++checks;
                return CheckOnPictures(checked, found, lookup, weighedAs);
            });
    }
};

} // namespace

class ReadingsTest : public QObject
{
    Q_OBJECT

private slots:
    // Mirroring twice gives the query back, and the mirror of a mirrored picture's query is
    // the picture's own (within a level on average: the grid's pixel positions round).
    void mirrorOfMirroredPictureIsThePicture()
    {
        std::mt19937 random(1);
        const QImage scene = sceneOf(random, 640, 360);
        const QueryDescriptor query = queryOf(scene);
        const QueryDescriptor back = Mirrored(queryOf(scene.mirrored(true, false)));
        QCOMPARE(back.columnMask, query.columnMask);
        double difference = 0;
        for (int cell = 0; cell < kDescriptorBytes; ++cell)
            difference += std::abs(back.values[cell] - query.values[cell]);
        QVERIFY2(difference / kDescriptorBytes < 1.0,
                 qPrintable(QString::number(difference / kDescriptorBytes)));
        const QueryDescriptor twice = Mirrored(Mirrored(query));
        QVERIFY(std::equal(query.values, query.values + kDescriptorBytes, twice.values));
    }

    // Undoing a crop leaves out the picture's cells the screenshot does not hold, and the
    // ones it holds come near the picture's own values.
    void reframedCropComesNearThePicture()
    {
        std::mt19937 random(2);
        const QImage scene = sceneOf(random, 640, 360);
        const FrameDescriptor frame = frameOf(scene, 0);
        const QueryDescriptor screenshot = queryOf(cropped(scene, 0.06));
        const QueryDescriptor undone = Reframed(screenshot, {1.0 / 0.88, 0.0, 0.0});
        QVERIFY(undone.ignoredRows & 1u);
        QVERIFY(undone.ignoredRows & (1u << (kGridRows - 1)));
        QVERIFY(!(undone.columnMask & 1u));
        const auto meanDifference = [&](const QueryDescriptor& query) {
            double sum = 0;
            int count = 0;
            for (int cell = 0; cell < kDescriptorBytes; ++cell) {
                if (IsCompared(undone, frame.columnMask, cell)) {
                    sum += std::abs(query.values[cell] - frame.values[cell]);
                    ++count;
                }
            }
            return sum / count;
        };
        QVERIFY2(meanDifference(undone) * 2 < meanDifference(screenshot),
                 qPrintable(QString("%1 %2").arg(meanDifference(undone)).arg(meanDifference(screenshot))));
    }

    // A frame's stored picture placed where the screenshot shows it lies near the screenshot,
    // far nearer than another frame's picture placed anywhere, and the placement found is the
    // screenshot's own. The cells over the picture's edge (a thin title bar's, a strip's) count
    // by the picture's part of them and the plain colour around it: the frame lies within about
    // a level, where counting them as the colour around alone put it at 1 to 3.4.
    void placedPictureLiesNearItsFrame_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<double>("scale"); // the picture's height in screenshot heights
        QTest::addColumn<double>("y");     // its centre below the screenshot's
        QTest::newRow("window, dark bar") << 1 << 432.0 / 471 << (1 + 37 + 216 - 235.5) / 471;
        QTest::newRow("window, light bar") << 2 << 288.0 / 328 << (40 + 144 - 164.0) / 328;
        QTest::newRow("strips") << 3 << 360.0 / 381 << (6 + 180 - 190.5) / 381;
        QTest::newRow("crop 5%") << 4 << 360.0 / 324 << 0.0;
        QTest::newRow("window, thin bar") << 6 << 337.0 / 365 << (3 + 22 + 168.5 - 182.5) / 365;
        QTest::newRow("thin strips") << 7 << 360.0 / 370 << (3 + 180 - 185.0) / 370;
    }
    void placedPictureLiesNearItsFrame()
    {
        QFETCH(int, form);
        QFETCH(double, scale);
        QFETCH(double, y);
        std::mt19937 random(5);
        for (int trial = 0; trial < 3; ++trial) {
            const QImage scene = sceneOf(random);
            const QueryDescriptor screenshot = queryOf(changed(scene, form));
            const PlacedPicture own = PlacePicture(screenshot, pictureOf(scene, 0), 640.0 / 360.0);
            const PlacedPicture stranger =
                PlacePicture(screenshot, pictureOf(sceneOf(random), 0), 640.0 / 360.0);
            const QString numbers = QString("%1 %2 at %3, %4")
                                        .arg(own.distance)
                                        .arg(stranger.distance)
                                        .arg(own.placement.scale)
                                        .arg(own.placement.y);
            QVERIFY2(own.distance < 1.2 && own.distance * 10 < stranger.distance, qPrintable(numbers));
            QVERIFY(own.compared >= kLeastPlacedCells);
            QVERIFY2(std::abs(own.placement.scale - scale) < 0.02 && std::abs(own.placement.y - y) < 0.015,
                     qPrintable(numbers));
        }
    }

    // Without the bottom a square picture's screenshot compares 45 cells, fewer than a
    // placement of the whole query needs inside the picture: it needs as many fewer as the
    // query leaves out, or a crop of it with subtitles could never be placed. Its own frame
    // places near, a stranger's far.
    void placementWithoutTheBottomNeedsFewerCellsInside()
    {
        std::mt19937 random(9);
        for (int trial = 0; trial < 3; ++trial) {
            const QImage scene = sceneOf(random, 360, 360);
            const QueryDescriptor screenshot = WithoutSubtitles(queryOf(cropped(withSubtitles(scene), 0.06)));
            int compared = 0;
            for (int cell = 0; cell < kDescriptorBytes; ++cell)
                compared += IsCompared(screenshot, screenshot.columnMask, cell);
            QVERIFY2(compared < kLeastPlacedCells, qPrintable(QString::number(compared)));
            const PlacedPicture own = PlacePicture(screenshot, pictureOf(scene, 0), 1.0);
            const PlacedPicture stranger =
                PlacePicture(screenshot, pictureOf(sceneOf(random, 360, 360), 0), 1.0);
            QVERIFY2(own.compared > 0 && own.distance * 3 < stranger.distance,
                     qPrintable(QString("%1 of %2 cells at %3; stranger %4")
                                    .arg(own.compared)
                                    .arg(compared)
                                    .arg(own.distance)
                                    .arg(stranger.distance)));
        }
    }

    // In a moving shot the readings find a frame near the screenshot's; the check places the
    // pictures stored around it too, and names the frame the screenshot shows.
    void movingShotIsNamedAtItsOwnFrame()
    {
        std::mt19937 random(8);
        const QImage pan = sceneOf(random, 1280, 360);
        std::map<std::int64_t, FramePicture> shot; // every 250 ms, the view 40 px further right
        for (int step = 0; step <= 12; ++step)
            shot[step * 250] = pictureOf(pan.copy(step * 40, 0, 640, 360), step * 250);
        const auto nearest = [&](std::int64_t film, std::int64_t position) -> std::optional<ShapedPicture> {
            if (film != 1)
                return std::nullopt;
            const auto closer = [position](const auto& a, const auto& b) {
                return std::abs(a.first - position) < std::abs(b.first - position);
            };
            return ShapedPicture{std::min_element(shot.begin(), shot.end(), closer)->second, 640.0 / 360.0};
        };
        for (const int step : {4, 9}) {
            const QueryDescriptor window = queryOf(inWindow(pan.copy(step * 40, 0, 640, 360), 37, 1, 48));
            const std::int64_t found = step < 6 ? 0 : 3000; // where a reading found the film
            const Verdict verdict = CheckOnPictures(window, {{1, found, false}}, nearest);
            QCOMPARE(verdict.filmId, std::int64_t(1));
            QCOMPARE(verdict.positionMs, std::int64_t(step * 250));
            const PlacedPicture there = PlacePicture(window, shot[found], 640.0 / 360.0);
            QVERIFY2(verdict.evidence.distance < there.distance,
                     qPrintable(QString("%1 %2").arg(verdict.evidence.distance).arg(there.distance)));
        }
    }

    // A frame inside strips, cropped or mirrored is found, with its film and moment; the same
    // forms of a picture of no film in the library are not.
    void changedGeometryIsFound_data()
    {
        QTest::addColumn<int>("form");
        QTest::newRow("mirrored") << 0;
        QTest::newRow("strips") << 3;
        QTest::newRow("crop 5%") << 4;
        QTest::newRow("crop 4%") << 5;
    }
    void changedGeometryIsFound()
    {
        QFETCH(int, form);
        std::mt19937 random(3);
        const TestLibrary library(random);
        for (const int index : {4, 13}) {
            const Verdict verdict = library.recognise(queryOf(changed(library.scenes[index], form)));
            QVERIFY2(verdict.found, qPrintable(QString::number(verdict.similarity)));
            QCOMPARE(verdict.filmId, std::int64_t(2));
            QCOMPARE(verdict.positionMs, std::int64_t(index * 1000));
        }
        for (int stranger = 0; stranger < 3; ++stranger)
            QVERIFY(!library.recognise(queryOf(changed(sceneOf(random), form))).found);
    }

    // The pictures are checked only when no reading answers. A window's bar moves the picture
    // between the grid's rows, so no reading is sure of these hard-edged scenes; the check
    // names the frame, surer than any reading, and without pictures it is not made.
    void picturesAreCheckedOnlyWithoutAnswer()
    {
        std::mt19937 random(3);
        TestLibrary library(random);
        const QImage& scene = library.scenes[7];
        QVERIFY(library.recognise(queryOf(scene)).found);
        QCOMPARE(library.checks, 0);
        for (const int form : {1, 2}) {
            const QueryDescriptor window = queryOf(changed(scene, form));
            library.withPictures = false;
            const Verdict read = library.recognise(window);
            QVERIFY(read.evidence.reading != Reading::Pictured);
            library.withPictures = true;
            library.checks = 0;
            const Verdict checked = library.recognise(window);
            QCOMPARE(library.checks, 1);
            QCOMPARE(checked.evidence.reading, Reading::Pictured);
            QCOMPARE(checked.filmId, std::int64_t(2));
            QCOMPARE(checked.positionMs, std::int64_t(7000));
            QVERIFY2(checked.similarity > read.similarity,
                     qPrintable(QString("%1 %2").arg(checked.similarity).arg(read.similarity)));
        }
    }

    // Subtitles over a cropped picture change the bottom cells of every placement of its
    // frame, so the whole check is not sure of it; without the bottom it names the frame.
    // Strangers under the same subtitles stay unanswered.
    void subtitledCropIsCheckedWithoutItsBottom()
    {
        std::mt19937 random(3);
        const TestLibrary library(random);
        int checkedWithoutBottom = 0;
        for (int index = 0; index < 20; ++index) {
            const Verdict verdict =
                library.recognise(queryOf(cropped(withSubtitles(library.scenes[index]), 0.06)));
            QVERIFY2(verdict.found, qPrintable(QString("scene %1, similarity %2, reading %3")
                                                   .arg(index)
                                                   .arg(verdict.similarity)
                                                   .arg(verdict.reading)));
            QCOMPARE(verdict.filmId, std::int64_t(2));
            QCOMPARE(verdict.positionMs, std::int64_t(index * 1000));
            checkedWithoutBottom += verdict.evidence.reading == Reading::PicturedSubtitled;
        }
        QVERIFY(checkedWithoutBottom > 0);
        for (int stranger = 0; stranger < 5; ++stranger)
            QVERIFY(!library.recognise(queryOf(cropped(withSubtitles(sceneOf(random)), 0.06))).found);
    }

    // A film held twice, in two files: both hold the picture the screenshot shows, so neither
    // leads the other, yet the moment is the same in both, and one of them is named with it.
    // A stranger is still not found.
    void filmHeldTwiceIsFound()
    {
        std::mt19937 random(3);
        TestLibrary library(random);
        for (int index = 0; index < 20; ++index) {
            const QImage copy = encodedAgain(library.scenes[static_cast<std::size_t>(index)]);
            library.frames.emplace_back(5, frameOf(copy, index * 1000));
            library.pictures[{5, index * 1000}] = pictureOf(copy, index * 1000);
        }
        for (const int form : {-1, 1, 3}) {
            for (const int index : {4, 13}) {
                const QImage& scene = library.scenes[static_cast<std::size_t>(index)];
                const Verdict verdict = library.recognise(queryOf(form < 0 ? scene : changed(scene, form)));
                QVERIFY2(verdict.found, qPrintable(QString("form %1, scene %2: film %3, similarity %4")
                                                       .arg(form)
                                                       .arg(index)
                                                       .arg(verdict.filmId)
                                                       .arg(verdict.similarity)));
                QVERIFY(verdict.filmId == 2 || verdict.filmId == 5);
                QCOMPARE(verdict.positionMs, std::int64_t(index * 1000));
            }
            QVERIFY(!library.recognise(queryOf(changed(sceneOf(random), std::max(form, 0)))).found);
        }
    }

    // Only films whose frames show the same picture are no rivals of each other: a film whose
    // frame differs in one part (another state of a dialog, a caption of its own) still is.
    void onlyCopiesAreNoRivals()
    {
        std::mt19937 random(7);
        const QImage scene = sceneOf(random);
        QImage captioned = scene;
        QPainter(&captioned).fillRect(220, 280, 200, 40, QColor(230, 230, 230));
        const std::map<std::int64_t, FramePicture> stored = {{2, pictureOf(scene, 5000)},
                                                             {5, pictureOf(encodedAgain(scene), 5000)},
                                                             {6, pictureOf(captioned, 5000)}};
        const auto lookup = [&](std::int64_t film, std::int64_t) -> std::optional<ShapedPicture> {
            return ShapedPicture{stored.at(film), 640.0 / 360.0};
        };
        const QueryDescriptor window = queryOf(changed(scene, 1));
        const Verdict copies = CheckOnPictures(window, {{2, 5000, false}, {5, 5000, false}}, lookup);
        QVERIFY(copies.filmId == 2 || copies.filmId == 5);
        QCOMPARE(copies.evidence.rival, kNoRival);
        QVERIFY2(copies.similarity >= DecisionOptions().answerSimilarity,
                 qPrintable(QString::number(copies.similarity)));
        const Verdict others = CheckOnPictures(window, {{2, 5000, false}, {6, 5000, false}}, lookup);
        QCOMPARE(others.filmId, std::int64_t(2));
        QVERIFY2(others.evidence.rival < kNoRival, qPrintable(QString::number(others.evidence.rival)));
        const Verdict all =
            CheckOnPictures(window, {{2, 5000, false}, {5, 5000, false}, {6, 5000, false}}, lookup);
        QCOMPARE(all.evidence.rival, others.evidence.rival);
    }

    // A blank picture in a window or strips is no picture: the bar and the desktop around it
    // vary, but no reading that takes them away may answer it.
    void blankPictureIsNotFound()
    {
        std::mt19937 random(4);
        const TestLibrary library(random);
        for (const int level : {0, 128, 250}) {
            QImage blank(640, 360, QImage::Format_RGB32);
            blank.fill(QColor(level, level, level));
            QVERIFY(!library.recognise(queryOf(inWindow(blank, 37, 1, 230))).found);
            QVERIFY(!library.recognise(queryOf(inStrips(blank, 20, 6, 4, 15, QColor(40, 90, 160)))).found);
        }
    }

    // A dark picture in a player's window, nearly of one level: a film's own dark frame places
    // over it closely, as the dark frame of any film would, so the check names no film.
    void darkPictureInWindowIsNotFound()
    {
        std::mt19937 random(6);
        TestLibrary library(random);
        const auto dark = [](int from, int to) {
            QImage picture(640, 360, QImage::Format_RGB32);
            QLinearGradient gradient(0, 0, 640, 360);
            gradient.setColorAt(0, QColor(from, from, from));
            gradient.setColorAt(1, QColor(to, to, to));
            QPainter(&picture).fillRect(picture.rect(), gradient);
            return picture;
        };
        const QImage stored = dark(2, 22);
        library.frames.emplace_back(4, frameOf(stored, 30000));
        library.pictures[{4, 30000}] = pictureOf(stored, 30000);
        for (const auto& [from, to] : {std::pair{2, 22}, std::pair{4, 16}}) {
            const QueryDescriptor window = queryOf(inWindow(dark(from, to), 37, 1, 48));
            const Verdict verdict = library.recognise(window);
            QVERIFY2(!verdict.found, qPrintable(QString("film %1, similarity %2, reading %3")
                                                    .arg(verdict.filmId)
                                                    .arg(verdict.similarity)
                                                    .arg(verdict.reading)));
            // The check still finds the frame, for a reading's answer to take its position from.
            const Verdict checked =
                CheckOnPictures(window, {{4, 30000, false}}, [&](std::int64_t, std::int64_t) {
                    return std::optional<ShapedPicture>{{library.pictures[{4, 30000}], 640.0 / 360.0}};
                });
            QCOMPARE(checked.filmId, std::int64_t(4));
            QCOMPARE(checked.positionMs, std::int64_t(30000));
            QCOMPARE(checked.similarity, 0);
        }
    }

    // Subtitles on a blank frame: left out, they leave nothing to tell a film by, even where a
    // film holds a blank frame with a caption of its own at the bottom.
    void blankFrameUnderSubtitlesIsNotFound()
    {
        std::mt19937 random(5);
        TestLibrary library(random);
        QImage captioned(640, 360, QImage::Format_RGB32);
        captioned.fill(Qt::black);
        QPainter(&captioned).fillRect(40, 290, 560, 60, QColor(90, 90, 90));
        library.frames.emplace_back(4, frameOf(captioned, 30000));
        library.pictures[{4, 30000}] = pictureOf(captioned, 30000);

        QImage subtitled(640, 360, QImage::Format_RGB32);
        subtitled.fill(Qt::black);
        QPainter painter(&subtitled);
        QFont font = painter.font();
        font.setPixelSize(24);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 280, 640, 70), Qt::AlignHCenter | Qt::AlignTop,
                         QStringLiteral("Where were you last night?\nAt home, as always."));
        painter.end();
        const Verdict verdict = library.recognise(queryOf(subtitled));
        QVERIFY2(!verdict.found, qPrintable(QString("film %1 at %2, similarity %3, reading %4")
                                                .arg(verdict.filmId)
                                                .arg(verdict.positionMs)
                                                .arg(verdict.similarity)
                                                .arg(verdict.reading)));
    }
};

QTEST_MAIN(ReadingsTest)
#include "tst_readings.moc"
