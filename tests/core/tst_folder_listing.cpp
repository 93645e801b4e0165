/*
 * Exercises the picture listing against real files in temporary folders: which entries count, in
 * what order they come, how a folder is taken from a path and which file lies one step away from
 * another. The files are created empty, so names and file kinds decide, not content. Lists are
 * turned into standard strings before comparing, which lets GoogleTest print both sides readably.
 */
#include "FolderListing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// A failed ASSERT here ends only this helper, not the calling test; the failure is still recorded
// against that test.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

QStringList prefixed(const QString& folder, const QStringList& names)
{
    QStringList paths;
    for (const QString& name : names)
        paths.append(folder + '/' + name);
    return paths;
}

// Every name of the ASSERTs as a readable list when a comparison fails.
std::vector<std::string> plain(const QStringList& list)
{
    std::vector<std::string> result;
    for (const QString& entry : list)
        result.push_back(entry.toStdString());
    return result;
}

} // namespace

TEST(FolderListing, KeepsOnlyVisiblePictureFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    for (const char* name :
         {"a.jpg", "b.PNG", "c.jpeg", "d.bmp", "e.gif", "f.txt", "g.tif", ".i.jpg", ".jpg"})
        touch(folder + '/' + name);
    ASSERT_TRUE(QDir(folder).mkdir("h.jpg"));
    // Neither a pipe nor a dangling link is a picture file, whatever its name.
    ASSERT_EQ(mkfifo(QFile::encodeName(folder + "/k.jpg").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(folder + "/missing.jpg", folder + "/l.jpg"));

    // The entry already in the list must be gone afterwards: the listing replaces the content
    // instead of adding to it.
    QStringList list{"left over"};
    const int count = ListImageFiles(folder, list);

    // The hidden .i.jpg and .jpg are left out here, although the name check by itself accepts
    // .jpg.
    const QStringList expected = prefixed(folder, {"a.jpg", "b.PNG", "c.jpeg", "d.bmp", "e.gif"});
    EXPECT_EQ(plain(list), plain(expected));
    EXPECT_EQ(count, expected.size());
}

TEST(FolderListing, ReadsFileTypeFromTheNameEndingInAnyCase)
{
    // The last ending decides, so photo.jpg.txt fails, and the dot is required, so jpg alone
    // fails. A Cyrillic letter in the ending or a blank after it is enough for refusal.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"photo.jpg", true},   {"photo.JPG", true},  {"photo.Jpg", true},
        {"photo.JPEG", true},  {"photo.jpeg", true}, {"photo.bmp", true},
        {"photo.PNG", true},   {"photo.Gif", true},  {".jpg", true},
        {".JPEG", true},       {"jpg", false},       {"JPEG", false},
        {"photo.jpe", false},  {"photo.tif", false}, {"photo.jpg.txt", false},
        {"photo.jpg ", false}, {"photo_jpg", false}, {"photojpeg", false},
        {"", false},           {"кадр.ЖPG", false},  {"кадр.png", true},
        {"g", false},
    };
    for (const auto& [name, accepted] : cases)
        EXPECT_EQ(IsImageFileName(QString::fromUtf8(name)), accepted) << name;
}

TEST(FolderListing, OrdersByNameWithNumbersByValue)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    // Needs a file system that tells case apart; otherwise A.jpg and a.jpg would be one file and
    // the count would be 6.
    for (const char* name : {"IMG_10.jpg", "b.png", "IMG_2.jpg", "A.jpg", "IMG_1.jpg", "IMG_01.jpg", "a.jpg"})
        touch(folder + '/' + name);

    QStringList list;
    ASSERT_EQ(ListImageFiles(folder, list), 7);
    // By value 2 comes before 10, where plain text order would put IMG_10 ahead of IMG_2. IMG_01
    // and IMG_1 share the value 1 and still have a fixed order.
    const QStringList expected =
        prefixed(folder, {"a.jpg", "A.jpg", "b.png", "IMG_01.jpg", "IMG_1.jpg", "IMG_2.jpg", "IMG_10.jpg"});
    EXPECT_EQ(plain(list), plain(expected));
}

TEST(FolderListing, UnreadableOrEmptyFolderGivesEmptyList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    touch(dir.filePath("notes.txt"));
    // A folder without pictures, an absent path and a plain file given as the folder must all end
    // alike.
    for (const QString& folder : {dir.path(), dir.filePath("absent"), dir.filePath("notes.txt")}) {
        QStringList list{"left over"};
        EXPECT_EQ(ListImageFiles(folder, list), 0) << folder.toStdString();
        EXPECT_TRUE(list.isEmpty()) << folder.toStdString();
    }
}

TEST(FolderListing, FolderIsThePathBeforeTheLastSeparator)
{
    // The separator itself is dropped, so a file in the root gives an empty folder, just as a bare
    // name does. A backslash is an ordinary character here.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/home/user/shots/a.jpg", "/home/user/shots"},
        {"/a.jpg", ""},
        {"a.jpg", ""},
        {"", ""},
        {"/home/user/shots/", "/home/user/shots"},
        {"/home/us\\er/a.jpg", "/home/us\\er"},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(FolderOfFile(QString::fromUtf8(path)).toStdString(), folder) << path;
}

TEST(FolderListing, NeighbourStepsWithoutWrappingAround)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    for (const char* name : {"1.jpg", "2.png", "3.gif", "notes.txt"})
        touch(folder + '/' + name);
    const QString first = folder + "/1.jpg";
    const QString middle = folder + "/2.png";
    const QString last = folder + "/3.gif";

    struct Case
    {
        QString current;
        int step;
        QString expected;
    };
    // An empty expected path means no neighbour: the step leaves the list, or the current file is
    // not in it. notes.txt exists but is no picture, so it has no position to step from.
    const std::vector<Case> cases = {
        {first, -1, {}},
        {first, 1, middle},
        {middle, -1, first},
        {middle, 1, last},
        {last, 1, {}},
        {last, -1, middle},
        // Only an exact match counts as the current file.
        {folder + "/2.PNG", 1, {}},
        {folder + "/notes.txt", 1, {}},
        {folder + "/gone.jpg", -1, {}},
        {QString(), 1, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NeighbourImageFile(c.current, c.step).toStdString(), c.expected.toStdString())
            << c.current.toStdString() << " step " << c.step;
}

TEST(FolderListing, SingleFileHasNoNeighbour)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    touch(dir.filePath("only.jpg"));
    EXPECT_TRUE(NeighbourImageFile(dir.filePath("only.jpg"), -1).isEmpty());
    EXPECT_TRUE(NeighbourImageFile(dir.filePath("only.jpg"), 1).isEmpty());
}
