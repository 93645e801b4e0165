#include "VisibleText.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

namespace hm::test {

std::optional<QString> visibleText(const QObject* object)
{
    if (auto group = qobject_cast<const QGroupBox*>(object))
        return group->title();
    if (auto button = qobject_cast<const QAbstractButton*>(object))
        return button->text();
    if (auto label = qobject_cast<const QLabel*>(object))
        return label->text();
    // A menu is a window of its own: its title, not its caption.
    if (auto menu = qobject_cast<const QMenu*>(object))
        return menu->title();
    if (auto action = qobject_cast<const QAction*>(object))
        return action->isSeparator() ? QStringLiteral("-") : action->text();
    if (auto edit = qobject_cast<const QLineEdit*>(object))
        return edit->text();
    if (auto memo = qobject_cast<const QPlainTextEdit*>(object))
        return memo->toPlainText();
    if (auto widget = qobject_cast<const QWidget*>(object); widget && widget->isWindow())
        return widget->windowTitle();
    return std::nullopt;
}

} // namespace hm::test
