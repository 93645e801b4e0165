#pragma once

#include <QKeySequence>
#include <QObject>
#include <functional>

class QWidget;

// Lets a window's own shortcuts win over the keys its text fields take for themselves: a
// line edit would take Ctrl+E as "end of line", so the window's Ctrl+E would never run
// while a result field has the focus. Installed on the application; acts on the fields of
// the one window it was made for.
class WindowShortcuts : public QObject
{
    Q_OBJECT

public:
    explicit WindowShortcuts(QWidget* window);

    // Keys an editable text field keeps although a window shortcut has them too (Ctrl+V
    // pastes text into the field unless the clipboard holds a picture).
    using FieldKeeps = std::function<bool(const QKeySequence& pressed)>;
    void setFieldKeeps(FieldKeeps keeps) { m_fieldKeeps = std::move(keeps); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    FieldKeeps m_fieldKeeps;
};
