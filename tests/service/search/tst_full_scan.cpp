#include "ColorDescriptor.h"
#include "FrameDistance.h"
#include "FullScan.h"

#include <QTest>
#include <limits>
#include <random>

using namespace hm::service;

namespace {

// A descriptor text with a given width class and values from a generator.
std::string descriptorText(int widthClass, const std::function<int(int)>& value)
{
    // Neither the width class nor the values are checked here, so the same helper can write texts
    // that the parser must refuse. Class 3 with 128 throughout gives 3,128,128 and so on, ending
    // in a comma.
    std::string text = std::to_string(widthClass) + ",";
    for (int index = 0; index < kDescriptorBytes; ++index)
        text += std::to_string(value(index)) + ",";
    return text;
}

// Values stay between 20 and 230 so that the changes made by the tests are not cut off: 230 at
// gain 1.1 is about 253, and 20 less a noise of 4 is 16. A clamped value would no longer follow
// the gain.
FrameDescriptor randomFrame(std::mt19937& random, std::int64_t position, std::uint16_t mask)
{
    FrameDescriptor frame;
    frame.positionMs = position;
    frame.columnMask = mask;
    std::uniform_int_distribution<int> value(20, 230);
    for (auto& v : frame.values)
        v = static_cast<std::uint8_t>(value(random));
    // Cells outside the picture are written as 0 by the descriptor.
    for (int row = 0; row < kGridRows; ++row)
        for (int column = 0; column < kGridColumns; ++column)
            if (!(mask & (1u << column)))
                frame.values[12 + row * kGridColumns + column] = 0;
    return frame;
}

QueryDescriptor queryFrom(const FrameDescriptor& frame, int widthClass,
                          const std::function<int(int, int)>& change)
{
    // Clamped so that a strong change still makes a valid query and the test is about matching,
    // not about the parser refusing the text.
    return ParseQueryDescriptor(descriptorText(
        widthClass, [&](int index) { return std::clamp(change(index, frame.values[index]), 0, 255); }));
}

// Values at the limits of the 16-bit arithmetic more often than chance: a quarter 0, a
// quarter 255.
class ExtremeValues
{
public:
    explicit ExtremeValues(unsigned seed) : random(seed) {}
    int operator()()
    {
        const int kind = extreme(random);
        return kind == 0 ? 0 : kind == 1 ? 255 : level(random);
    }

    std::mt19937 random;
    std::uniform_int_distribution<int> level{0, 255};

private:
    std::uniform_int_distribution<int> extreme{0, 3};
};

// The distance of a trial: by turns every width class, rows and blocks left out, a stored
// mask of the middle columns, gain on and off.
DistanceKernel trialKernel(int trial, ExtremeValues& values)
{
    QueryDescriptor query =
        ParseQueryDescriptor(descriptorText(1 + trial % 3, [&](int) { return values(); }));
    query.ignoredRows = static_cast<std::uint8_t>(trial % 5 == 0 ? 0x60 : 0);
    query.ignoredBlocks = static_cast<std::uint16_t>(trial % 7 == 0 ? 0x900 : 0);
    const auto storedMask = static_cast<std::uint16_t>(trial % 4 == 0 ? 0x1FC : 0x7FF);
    return DistanceKernel(query, storedMask, trial % 2 == 0);
}

} // namespace

// Eight frames' gains and bounds in AVX2 registers, as arrays: the bounds over the first two
// registers of values, and over all.
__attribute__((target("avx2"))) void boundsOfEight(const DistanceKernel& kernel, const std::uint8_t* stored,
                                                   std::int32_t* firstBounds, std::int32_t* bounds,
                                                   std::int32_t* gains)
{
    const __m256i frameGains = kernel.gainsAvx2(stored);
    _mm256_store_si256(reinterpret_cast<__m256i*>(gains), frameGains);
    DistanceKernel::PartialBounds partial;
    _mm256_store_si256(reinterpret_cast<__m256i*>(firstBounds),
                       kernel.boundsFirstAvx2(stored, frameGains, partial));
    _mm256_store_si256(reinterpret_cast<__m256i*>(bounds),
                       kernel.boundsRestAvx2(stored, frameGains, partial));
}

class MatcherTest : public QObject
{
    Q_OBJECT

private slots:
    void malformedQueries_data()
    {
        QTest::addColumn<QString>("text");
        const std::string good = descriptorText(3, [](int) { return 128; });
        QTest::newRow("empty") << QString();
        // The names count the width class as a value, so a good text has 90. Cutting four
        // characters takes off the last 128 with its comma and leaves a text that is well formed
        // but one value short.
        QTest::newRow("89 values") << QString::fromStdString(good.substr(0, good.size() - 4));
        QTest::newRow("91 values") << QString::fromStdString(good + "5,");
        QTest::newRow("no final comma") << QString::fromStdString(good.substr(0, good.size() - 1));
        // QString::replace changes each hit that does not overlap an earlier one, not just the
        // first, so these texts hold many bad values. Where the pattern begins and ends with a
        // comma, neighbours share that comma and only every second value changes.
        QTest::newRow("blank") << QString::fromStdString(good).replace(QStringLiteral("128,128,"),
                                                                       QStringLiteral("128, 128,"));
        QTest::newRow("empty value") << QString::fromStdString(good).replace(QStringLiteral("128,128,"),
                                                                             QStringLiteral("128,,"));
        QTest::newRow("letters") << QString::fromStdString(good).replace(QStringLiteral("128,"),
                                                                         QStringLiteral("1a8,"));
        QTest::newRow("plus sign") << QString::fromStdString(good).replace(QStringLiteral(",128,"),
                                                                           QStringLiteral(",+128,"));
        QTest::newRow("decimal") << QString::fromStdString(good).replace(QStringLiteral(",128,"),
                                                                         QStringLiteral(",12.8,"));
        QTest::newRow("value 256") << QString::fromStdString(good).replace(QStringLiteral(",128,"),
                                                                           QStringLiteral(",256,"));
        QTest::newRow("value -1") << QString::fromStdString(good).replace(QStringLiteral(",128,"),
                                                                          QStringLiteral(",-1,"));
        // Twenty nines do not fit in 64 bits, so the number must be refused without being allowed
        // to wrap round into the valid range.
        QTest::newRow("huge") << QString::fromStdString(good).replace(
            QStringLiteral(",128,"), QStringLiteral(",99999999999999999999,"));
        // The values themselves are valid, so only the width class, just below and just above 1 to
        // 3, can be the cause of the refusal.
        QTest::newRow("width class 0") << QString::fromStdString(descriptorText(0, [](int) { return 1; }));
        QTest::newRow("width class 4") << QString::fromStdString(descriptorText(4, [](int) { return 1; }));
        QTest::newRow("semicolons") << QString::fromStdString(good).replace(QLatin1Char(','),
                                                                            QLatin1Char(';'));
        QTest::newRow("line break") << QString::fromStdString(good + "\n");
    }
    void malformedQueries()
    {
        QFETCH(QString, text);
        try {
            // Only MalformedQuery is caught. An error of another type leaves the slot and fails
            // the test, so the parser must not let a conversion error through.
            ParseQueryDescriptor(text.toStdString());
            QFAIL("a malformed query was read");
        } catch (const MalformedQuery& error) {
            QVERIFY2(std::string(error.what()).size() > 10, "a refused query needs a reason");
        }
    }

    void queryColumnsFollowWidthClassAndContent()
    {
        // Width class 3, the two outer columns black all down: a player's bars, not compared.
        QueryDescriptor query = ParseQueryDescriptor(descriptorText(3, [](int index) {
            // Blocks come first and have no column, so they get -1 and stay at 90. Without that,
            // the index arithmetic would treat some of them as part of the bars.
            const int column = index < 12 ? -1 : (index - 12) % kGridColumns;
            return column == 0 || column == 10 ? 0 : 90;
        }));
        QCOMPARE(query.widthClass, 3);
        QCOMPARE(query.columnMask, std::uint16_t(0x3FE));
        QCOMPARE(int(query.values[0]), 90);
        // Width class 1 never compares the outer two columns on each side, whatever they hold.
        query = ParseQueryDescriptor(descriptorText(1, [](int) { return 50; }));
        QCOMPARE(query.columnMask, std::uint16_t(0x1FC));
        // These outer columns are as uniform as the bars above, but white. They stay in the mask,
        // so it takes black and not mere evenness to drop a column.
        query = ParseQueryDescriptor(descriptorText(3, [](int) { return 255; }));
        QCOMPARE(query.columnMask, std::uint16_t(0x7FF));
    }

    void insideColumns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("mask");
        // The positions in the row names agree with (width - 1.5 * height) / 2: 640 by 480 gives
        // (640 - 720) / 2 = -40, and 1619 by 1080 gives -0.5, which truncates to 0 and keeps the
        // column inside. Portrait gives the same seven columns as a square.
        QTest::newRow("1920x1080") << 1920 << 1080 << 0x7FF;
        QTest::newRow("640x480: first column at -40") << 640 << 480 << 0x3FE;
        QTest::newRow("square") << 480 << 480 << 0x1FC;
        QTest::newRow("portrait") << 20 << 40 << 0x1FC;
        QTest::newRow("1619x1080: first column truncated to 0") << 1619 << 1080 << 0x7FF;
    }
    void insideColumns()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, mask);
        QCOMPARE(int(InsideColumns(width, height)), mask);
    }

    // A synthetic library: three films of random frames. Disturbed copies of stored frames
    // find their film and position; unrelated descriptors find nothing.
    void findsDisturbedFramesAndRefusesStrangers()
    {
        std::mt19937 random(7);
        FullScan matcher;
        std::vector<std::pair<std::int64_t, FrameDescriptor>> stored;
        for (std::int64_t film = 1; film <= 3; ++film) {
            for (int index = 0; index < 200; ++index) {
                // Positions repeat from film to film, so a match is right only if the film is
                // checked along with the position. Film 2 is the narrow one, which mixes both
                // masks in one scan.
                const auto frame = randomFrame(random, index * 250, film == 2 ? 0x3FE : 0x7FF);
                matcher.add(film, frame);
                stored.emplace_back(film, frame);
            }
        }
        QCOMPARE(matcher.size(), std::size_t(600));
        std::uniform_int_distribution<int> noise(-4, 4);
        std::uniform_int_distribution<std::size_t> pick(0, stored.size() - 1);
        for (int trial = 0; trial < 60; ++trial) {
            const auto& [film, frame] = stored[pick(random)];
            const int widthClass = frame.columnMask == 0x7FF ? 3 : 2;
            const QueryDescriptor noisy =
                queryFrom(frame, widthClass, [&](int, int value) { return value + noise(random); });
            auto match = matcher.find(noisy);
            QVERIFY(match);
            QCOMPARE(match->filmId, film);
            QCOMPARE(match->positionMs, frame.positionMs);

            // Brightness alone is changed here, without noise: 20 becomes 22 and 230 about 253, so
            // nothing is clamped and the gain is nearly the same in each cell.
            const QueryDescriptor brighter =
                queryFrom(frame, widthClass, [](int, int value) { return static_cast<int>(value * 1.1); });
            match = matcher.find(brighter);
            QVERIFY(match);
            QCOMPARE(match->filmId, film);
            QCOMPARE(match->positionMs, frame.positionMs);
        }
        for (int trial = 0; trial < 30; ++trial) {
            // Drawn from the same generator after the stored frames, so a stranger has the same
            // range of values and differs only in content.
            const FrameDescriptor stranger = randomFrame(random, 0, 0x7FF);
            QVERIFY(!matcher.find(queryFrom(stranger, 3, [](int, int value) { return value; })));
        }
    }

    // A 4:3 film stored as it is; the query is the same frame shown pillarboxed in a 16:9
    // window: width class 3 and black outer columns, which must not count against it.
    void pillarboxedQueryFindsNarrowFrame()
    {
        std::mt19937 random(11);
        FullScan matcher;
        FrameDescriptor target;
        for (int index = 0; index < 100; ++index) {
            const auto frame = randomFrame(random, index * 250, 0x3FE);
            // Kept from the middle of the film, so its position, 42 * 250 = 10500, cannot be
            // mistaken for a default or for the first or last frame.
            if (index == 42)
                target = frame;
            matcher.add(5, frame);
        }
        // Wide frames compete with the narrow ones, so leaving out the bars must not let a frame
        // of another shape win.
        for (int index = 0; index < 100; ++index)
            matcher.add(6, randomFrame(random, index * 250, 0x7FF));
        const QueryDescriptor boxed = queryFrom(target, 3, [](int index, int value) {
            const int column = index < 12 ? -1 : (index - 12) % kGridColumns;
            return column == 0 || column == 10 ? 0 : value;
        });
        const auto match = matcher.find(boxed);
        QVERIFY(match);
        QCOMPARE(match->filmId, std::int64_t(5));
        QCOMPARE(match->positionMs, std::int64_t(42 * 250));
    }

    void excludedFilmAndEmptyLibrary()
    {
        std::mt19937 random(3);
        FullScan matcher;
        const QueryDescriptor query =
            queryFrom(randomFrame(random, 0, 0x7FF), 3, [](int, int v) { return v; });
        QVERIFY(!matcher.nearest(query));
        FrameDescriptor frame = randomFrame(random, 100, 0x7FF);
        matcher.add(1, frame);
        const QueryDescriptor same = queryFrom(frame, 3, [](int, int v) { return v; });
        QCOMPARE(matcher.nearest(same)->distance, 0.0);
        // The second argument names a film to leave out. It is the only one stored, so even an
        // exact copy gets no answer.
        QVERIFY(!matcher.nearest(same, 1));
    }

    // A black or uniform screenshot looks the same in every film: no answer, even when the
    // library holds a frame just like it.
    void blankPicturesAreNeverAnswered()
    {
        FullScan matcher;
        FrameDescriptor black;
        black.columnMask = 0x7FF;
        matcher.add(1, black);
        std::mt19937 random(5);
        matcher.add(2, randomFrame(random, 0, 0x7FF));
        std::uniform_int_distribution<int> noise(-3, 3);
        QVERIFY(!matcher.find(queryFrom(black, 3, [](int, int) { return 0; })));
        // Noise of 3 either way gives values from 125 to 131, which must still count as uniform.
        QVERIFY(!matcher.find(queryFrom(black, 3, [&](int, int) { return 128 + noise(random); })));
        // The plain nearest search does return a frame for the black query, so the refusals above
        // come from find and not from a library without anything to compare.
        QVERIFY(matcher.nearest(queryFrom(black, 3, [](int, int) { return 0; })));

        // Blank inside the picture, whatever the bars outside it hold.
        FrameDescriptor grey;
        for (auto& value : grey.values)
            value = 60;
        QVERIFY(IsFeatureless(grey.values, 0x1FC));
        grey.values[12] = 200; // column 0 of the first row: outside a class 1 picture
        QVERIFY(IsFeatureless(grey.values, 0x1FC));
        QVERIFY(!IsFeatureless(grey.values, 0x7FF));
        // Blocks count whatever the column mask is, so a single one standing 15 above the rest is
        // enough to give the picture features, even for the narrowest mask.
        grey.values[3] = 75; // a block
        QVERIFY(!IsFeatureless(grey.values, 0x1FC));
    }

    void gainCompensationIsBounded()
    {
        // A dark frame must not match a much brighter query just because its shape is alike.
        FullScan matcher;
        FrameDescriptor dark;
        dark.columnMask = 0x7FF;
        // The values run from 20 to 49. Three times that is 60 to 147, so nothing is clamped and
        // the shape stays exactly alike; only the limit on the gain can refuse it. At 11 / 10 the
        // same frame is found.
        for (int index = 0; index < kDescriptorBytes; ++index)
            dark.values[index] = static_cast<std::uint8_t>(20 + index * 7 % 30);
        matcher.add(1, dark);
        QVERIFY(!matcher.find(queryFrom(dark, 3, [](int, int value) { return value * 3; })));
        QVERIFY(matcher.find(queryFrom(dark, 3, [](int, int value) { return value * 11 / 10; })));
    }

    // The frame index measures with AVX2 registers where the processor has them; it must
    // come to the very integer the portable loop does, or the two would rank frames apart.
    // Extreme values, every mask, rows and blocks left out, gain on and off.
    void registersMeasureAsTheLoop()
    {
        if (!__builtin_cpu_supports("avx2"))
            QSKIP("this processor has no AVX2");
        ExtremeValues valueOf(11);
        // Frames back to back as the index stores them, and room for the padded read.
        std::vector<std::uint8_t> frames(64 * kDescriptorBytes + DistanceKernel::kPadded);
        for (int trial = 0; trial < 400; ++trial) {
            const DistanceKernel kernel = trialKernel(trial, valueOf);
            for (auto& value : frames)
                value = static_cast<std::uint8_t>(valueOf());
            for (int frame = 0; frame < 64; ++frame) {
                const std::uint8_t* stored = frames.data() + frame * kDescriptorBytes;
                QCOMPARE(kernel.totalAvx2(stored), kernel.total(stored));
            }
        }
    }

    // The search passes over a frame on a lower bound of its sum: a bound above the sum would
    // lose frames, and one far below it would pass over none.
    void boundsLieJustBelowTheSum()
    {
        if (!__builtin_cpu_supports("avx2"))
            QSKIP("this processor has no AVX2");
        ExtremeValues valueOf(12);
        // The frames' brightness is drawn apart from the query's, so the gain meets both limits.
        std::uniform_int_distribution<int> brightness(40, 160);
        std::vector<std::uint8_t> frames(64 * kDescriptorBytes + DistanceKernel::kPadded);
        int bounded = 0;
        int passedOnFirst = 0;
        for (int trial = 0; trial < 400; ++trial) {
            const DistanceKernel kernel = trialKernel(trial, valueOf);
            const int centre = brightness(valueOf.random);
            for (auto& value : frames)
                value = static_cast<std::uint8_t>(
                    trial % 3 == 0 ? valueOf()
                                   : std::clamp(centre + valueOf.level(valueOf.random) / 4 - 32, 0, 255));
            for (int first = 0; first < 64; first += 8) {
                const std::uint8_t* stored = frames.data() + first * kDescriptorBytes;
                alignas(32) std::int32_t firstBounds[8];
                alignas(32) std::int32_t bounds[8];
                alignas(32) std::int32_t gains[8];
                boundsOfEight(kernel, stored, firstBounds, bounds, gains);
                for (int frame = 0; frame < 8; ++frame) {
                    const std::uint8_t* values = stored + frame * kDescriptorBytes;
                    const std::int32_t sum = kernel.total(values);
                    QCOMPARE(kernel.totalAvx2(values, gains[frame]), sum);
                    // The bound of one frame at a time, worked out in 64-bit lanes throughout.
                    QCOMPARE(bounds[frame],
                             kernel.totalAvx2Within(values, std::numeric_limits<std::int64_t>::min()));
                    QVERIFY2(firstBounds[frame] <= bounds[frame] && bounds[frame] <= sum,
                             qPrintable(QString("bounds %1 and %2, sum %3")
                                            .arg(firstBounds[frame])
                                            .arg(bounds[frame])
                                            .arg(sum)));
                    passedOnFirst += firstBounds[frame] > sum / 2;
                    // Rounding the query and the ceiling to bytes costs at most half a step each,
                    // once in the byte differences and once in the slack taken for it: at most
                    // two steps of 1/64 a compared value at the highest gain, and one for
                    // rounding the slack in the batch.
                    QVERIFY(sum - bounds[frame] <= (2 * kernel.count + 1) * DistanceKernel::kMostGain);
                    // One frame at a time: the sum itself up to the limit, a bound above it beyond.
                    for (const std::int64_t limit :
                         {std::int64_t{sum}, std::int64_t{sum} - 1, std::int64_t{sum} / 2}) {
                        const std::int32_t within = kernel.totalAvx2Within(values, limit);
                        QVERIFY(within <= sum);
                        QVERIFY(within == sum || within > limit);
                        bounded += within != sum;
                    }
                }
            }
        }
        // Frames far from the limit are passed over on the bound, not measured, and far enough
        // on the first two thirds of their values alone.
        QVERIFY(bounded > 0);
        QVERIFY(passedOnFirst > 0);
    }

    // Frames that show the query at a gain but for eight values in the last register: over
    // the first two registers their bound lies below the slack of rounding the query, a
    // negative sum, and the last register's differences must still add up to the bound
    // worked out at once.
    void boundInTwoStepsIsTheBoundAtOnce()
    {
        if (!__builtin_cpu_supports("avx2"))
            QSKIP("this processor has no AVX2");
        std::mt19937 random(21);
        std::uniform_int_distribution<int> level(90, 160);
        std::vector<std::uint8_t> frames(8 * kDescriptorBytes + DistanceKernel::kPadded);
        int belowSlack = 0;
        for (int trial = 0; trial < 50; ++trial) {
            const QueryDescriptor query =
                ParseQueryDescriptor(descriptorText(3, [&](int) { return level(random); }));
            const DistanceKernel kernel(query, 0x7FF, true);
            for (int frame = 0; frame < 8; ++frame) {
                const int gain = 56 + (trial + frame) % 16;
                for (int cell = 0; cell < kDescriptorBytes; ++cell) {
                    const int shown = (query.values[cell] * DistanceKernel::kScale + gain / 2) / gain;
                    const int changed = cell / 8 == 8 ? (cell % 2 ? -40 : 40) : 0;
                    frames[frame * kDescriptorBytes + cell] = static_cast<std::uint8_t>(shown + changed);
                }
            }
            alignas(32) std::int32_t firstBounds[8];
            alignas(32) std::int32_t bounds[8];
            alignas(32) std::int32_t gains[8];
            boundsOfEight(kernel, frames.data(), firstBounds, bounds, gains);
            for (int frame = 0; frame < 8; ++frame) {
                const std::uint8_t* values = frames.data() + frame * kDescriptorBytes;
                QCOMPARE(bounds[frame],
                         kernel.totalAvx2Within(values, std::numeric_limits<std::int64_t>::min()));
                QVERIFY(bounds[frame] <= kernel.total(values));
                belowSlack += firstBounds[frame] < 0;
            }
        }
        QVERIFY(belowSlack > 0);
    }
};

QTEST_GUILESS_MAIN(MatcherTest)
#include "tst_full_scan.moc"
