#pragma once

#include <QString>
#include <QStringList>

namespace hm {

// The texts without their mnemonic markers ("&File" is "File", "&&" one "&").
QString WithoutMnemonic(const QString& text);

// Each text with a mnemonic no earlier text has taken: the first free letter that starts a
// word, else the first free letter at all, else none. Markers already there are replaced.
QStringList WithMnemonics(const QStringList& texts);

} // namespace hm
