/*
 * Reads the text off a control by trying one Qt class after another; the first cast that succeeds
 * decides the answer. A null object fails every cast and ends as no value, like an unknown kind.
 */
#include "VisibleText.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

namespace hm::test {

namespace {

// A menu's "&File" shows as "File", "&&" as one "&".
QString withoutMnemonic(const QString& text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skipping the "&" appends whatever follows it, so "A && B" gives "A & B". An "&" at the
        // very end has nothing to mark and is kept.
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        shown.append(text[i]);
    }
    return shown;
}

} // namespace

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
        return withoutMnemonic(menu->title());
    if (auto action = qobject_cast<const QAction*>(object))
        return action->isSeparator() ? QStringLiteral("-") : withoutMnemonic(action->text());
    if (auto edit = qobject_cast<const QLineEdit*>(object))
        return edit->text();
    if (auto memo = qobject_cast<const QPlainTextEdit*>(object))
        return memo->toPlainText();
    // Comes last because a button or label without a parent is a window too, and would otherwise
    // answer with its caption.
    if (auto widget = qobject_cast<const QWidget*>(object); widget && widget->isWindow())
        return widget->windowTitle();
    return std::nullopt;
}

} // namespace hm::test
