#include "FolderListing.h"

#include <QCollator>
#include <QDir>
#include <QLocale>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr QChar kSeparator = u'/';

QCollator fileNameCollator()
{
    // The C locale collates by code unit, which would put IMG_10 before IMG_2; English
    // collation is the language-neutral one.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    return collator;
}

} // namespace

bool IsImageFileName(const QString& name)
{
    // right() yields the whole name when it is shorter.
    const QString lastFour = name.right(4).toUpper();
    if (lastFour == u".JPG" || lastFour == u".BMP" || lastFour == u".PNG" || lastFour == u".GIF")
        return true;
    return name.right(5).toUpper() == u".JPEG";
}

QString FolderOfFile(const QString& path)
{
    const qsizetype separator = path.lastIndexOf(kSeparator);
    return separator < 0 ? QString() : path.left(separator);
}

void SortFileNames(QStringList& names)
{
    const QCollator collator = fileNameCollator();
    // A sort key per name is made once; comparing two keys is much cheaper than collating
    // the two names again at every comparison of the sort.
    std::vector<std::pair<QCollatorSortKey, QString>> keyed;
    keyed.reserve(static_cast<std::size_t>(names.size()));
    for (QString& name : names)
        keyed.emplace_back(collator.sortKey(name), std::move(name));
    // Names the collator holds equal (IMG_01, IMG_1) still get a fixed order.
    std::sort(keyed.begin(), keyed.end(), [](const auto& left, const auto& right) {
        const int order = left.first.compare(right.first);
        return order != 0 ? order < 0 : left.second < right.second;
    });
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[static_cast<std::size_t>(i)].second);
}

int ListImageFiles(const QString& folder, QStringList& list)
{
    list.clear();
    const QDir directory(folder.isEmpty() ? QString(kSeparator) : folder);
    // Files without QDir::Hidden and QDir::System: no dot files, no sockets, pipes or devices,
    // no dangling links.
    QStringList names = directory.entryList(QDir::Files, QDir::Unsorted);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& name) { return !IsImageFileName(name); }),
                names.end());
    SortFileNames(names);
    for (const QString& name : std::as_const(names))
        list.append(folder + kSeparator + name);
    return static_cast<int>(list.size());
}

QString NeighbourImageFile(const QString& currentFile, int step)
{
    QStringList list;
    if (ListImageFiles(FolderOfFile(currentFile), list) == 0)
        return {};
    const qsizetype index = list.indexOf(currentFile);
    if (index < 0)
        return {};
    const qsizetype neighbour = step < 0 ? index - 1 : index + 1;
    if (neighbour < 0 || neighbour >= list.size())
        return {};
    return list.at(neighbour);
}
