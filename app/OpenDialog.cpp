#include "OpenDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QStringList>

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

bool OpenDialog::execute(QWidget* parent)
{
    std::optional<QString> chosen;
    if (m_chooser) {
        chosen = m_chooser(m_filter, startPath());
    } else {
        const QString path =
            QFileDialog::getOpenFileName(parent, QString(), startPath(), toNameFilters(m_filter));
        if (!path.isEmpty())
            chosen = path;
    }
    if (!chosen || chosen->isEmpty())
        return false;
    m_fileName = *chosen;
    return true;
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
