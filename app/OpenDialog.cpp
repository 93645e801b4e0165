#include "OpenDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QStandardPaths>
#include <QStringList>
#include <QTreeView>

namespace {

// The descriptions of the design's filter, for lupdate.
[[maybe_unused]] const char* const kFilterDescriptions[] = {QT_TRANSLATE_NOOP("OpenDialog", "Images"),
                                                            QT_TRANSLATE_NOOP("OpenDialog", "All files")};

constexpr int kDateColumn = 3;

// The file model writes its dates in the system's locale; these follow the interface's.
class DatesInInterfaceLocale : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (index.column() == kDateColumn && role == Qt::DisplayRole)
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel()))
                return QLocale().toString(files->lastModified(mapToSource(index)), QLocale::ShortFormat);
        return QIdentityProxyModel::data(index, role);
    }
};

} // namespace

OpenDialog::OpenDialog(const QString& objectName, const QString& filter, QObject* parent)
    : QObject(parent), m_filter(filter)
{
    setObjectName(objectName);
}

QString OpenDialog::startPath() const
{
    if (!m_fileName.isEmpty())
        return m_fileName;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return !pictures.isEmpty() && QDir(pictures).exists() ? pictures : QString();
}

QString OpenDialog::shownFilter() const
{
    QStringList parts = m_filter.split('|');
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        // "Images (*.jpg)" is translated as "Images", its patterns kept.
        QString& description = parts[i];
        const qsizetype open = description.indexOf(QLatin1String(" ("));
        const QString words = open >= 0 ? description.left(open) : description;
        description.replace(0, words.size(), tr(words.toUtf8().constData()));
    }
    return parts.join('|');
}

QSize OpenDialog::dialogSize(const QSize& available)
{
    // Wide enough for name, size, type and date side by side; never beyond the screen.
    const QSize wanted(900, 560);
    return available.isEmpty() ? wanted : wanted.boundedTo(available * 9 / 10);
}

bool OpenDialog::execute(QWidget* parent)
{
    std::optional<QString> chosen;
    if (m_chooser) {
        chosen = m_chooser(shownFilter(), startPath());
    } else {
        chosen = runDialog(parent);
    }
    if (!chosen || chosen->isEmpty())
        return false;
    m_fileName = *chosen;
    return true;
}

std::optional<QString> OpenDialog::runDialog(QWidget* parent) const
{
    // Qt's own dialog: its size, texts and dates follow the program's, not the desktop's.
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setProxyModel(new DatesInInterfaceLocale(&dialog));
    dialog.setNameFilters(toNameFilters(shownFilter()).split(QLatin1String(";;")));
    const QFileInfo start(startPath());
    if (start.isFile()) {
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    } else if (!start.filePath().isEmpty()) {
        dialog.setDirectory(start.absoluteFilePath());
    }
    // The name takes the room that is left; size, type and date show whole.
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        view->header()->setStretchLastSection(false);
        view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column <= kDateColumn; ++column)
            view->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    if (auto* places = dialog.findChild<QWidget*>(QStringLiteral("sidebar")))
        places->setMinimumWidth(150);
    const QScreen* screen = parent != nullptr ? parent->screen() : nullptr;
    dialog.resize(dialogSize(screen != nullptr ? screen->availableGeometry().size() : QSize()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

QString OpenDialog::toNameFilters(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        // The description usually repeats its patterns in parentheses; QFileDialog reads
        // the patterns from there, so they are written once, its way.
        const qsizetype open = description.lastIndexOf(QLatin1String(" ("));
        if (open >= 0 && description.endsWith(')'))
            description.truncate(open);
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        // "*.*" means every file, also those without an extension.
        for (QString& pattern : patterns)
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        result.append(description + " (" + patterns.join(' ') + ')');
    }
    return result.join(QLatin1String(";;"));
}
