#pragma once

#include <QString>
#include <optional>

class QObject;

namespace hm::test {

// What a user reads on a control: a window's caption, the title of a group box or menu, the
// text of a button, label, action ("-" for a separator) or edit. Nothing for any other kind.
std::optional<QString> visibleText(const QObject* object);

} // namespace hm::test
