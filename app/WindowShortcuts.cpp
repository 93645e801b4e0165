/*
 * Watches the application's events for the ShortcutOverride that Qt sends to the focused widget
 * before it looks for a shortcut. When an enabled action of the window has the pressed key, the
 * event is stopped before the field can claim it, and Qt goes on to the shortcut.
 */
#include "WindowShortcuts.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

namespace {

bool isEditableText(const QWidget* widget)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        return !line->isReadOnly();
    // A QPlainTextEdit's keys arrive at its viewport.
    const auto* memo = qobject_cast<const QPlainTextEdit*>(widget);
    if (memo == nullptr && widget->parentWidget() != nullptr)
        memo = qobject_cast<const QPlainTextEdit*>(widget->parentWidget());
    return memo != nullptr && !memo->isReadOnly();
}

} // namespace

WindowShortcuts::WindowShortcuts(QWidget* window) : QObject(window), m_window(window)
{
    qApp->installEventFilter(this);
}

bool WindowShortcuts::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != m_window)
        return false;
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    // Without a callback no key is kept for the field.
    if (m_fieldKeeps && isEditableText(widget) && m_fieldKeeps(pressed))
        return false;
    // Looked up on each key press, so actions added to the window later count too.
    const QList<QAction*> actions = m_window->findChildren<QAction*>();
    for (const QAction* action : actions) {
        if (!action->isEnabled())
            continue;
        for (const QKeySequence& shortcut : action->shortcuts()) {
            if (shortcut.matches(pressed) == QKeySequence::ExactMatch) {
                // Not accepted: the key is not the field's, so the shortcut runs.
                event->ignore();
                // Ends the delivery: the field never sees the event.
                return true;
            }
        }
    }
    return false;
}
