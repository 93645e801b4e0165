#pragma once

#include <QString>

namespace hm {

// The one text-to-integer rule of the client, for the settings file and the service's
// answers: an optional sign and decimal digits, within 32 bits; anything else gives
// defaultValue.
qint32 ParseInteger(const QString& text, qint32 defaultValue);

} // namespace hm
