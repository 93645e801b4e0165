#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

// The file open dialog of the main window. fileName() is the current screenshot file: it
// is kept between uses, and folder stepping sets it before loading the file it names.
class OpenDialog : public QObject
{
    Q_OBJECT

public:
    OpenDialog(const QString& objectName, const QString& filter, QObject* parent = nullptr);

    // Filters as "description|patterns" pairs joined by "|", patterns separated by ";".
    const QString& filter() const { return m_filter; }
    // The filter as shown: its descriptions in the interface language.
    QString shownFilter() const;
    const QString& fileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }

    // Lets the user choose a file. True when one was confirmed; fileName() then names it.
    bool execute(QWidget* parent);

    // The same filter in QFileDialog's form: "Images (*.jpg *.png);;All files (*)".
    static QString toNameFilters(const QString& filter);

    // The dialog's size on a screen with this much room: large enough for its columns.
    static QSize dialogSize(const QSize& available);

    // Where the dialog opens: at the current file, or in the user's Pictures folder before
    // there is one.
    QString startPath() const;

    // Tests replace the dialog: the chooser gets the shown filter and the start path and
    // returns the chosen path, or nothing for a cancel. An empty chooser restores the
    // dialog.
    using Chooser = std::function<std::optional<QString>(const QString& filter, const QString& start)>;
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }

private:
    std::optional<QString> runDialog(QWidget* parent) const;

    QString m_filter;
    QString m_fileName;
    Chooser m_chooser;
};
