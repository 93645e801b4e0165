/*
 * Reads the text one character at a time and falls back to the default at the first one that
 * breaks the rule.
 */
#include "DecimalInteger.h"

#include <limits>

namespace hm {

qint32 ParseInteger(const QString& text, qint32 defaultValue)
{
    qsizetype position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == '-' || text[position] == '+')) {
        negative = text[position] == '-';
        ++position;
    }
    if (position == text.size())
        return defaultValue;
    // Accumulated as a negative number so that the 32-bit minimum fits.
    qint64 value = 0;
    for (; position < text.size(); ++position) {
        const QChar digit = text[position];
        if (digit < '0' || digit > '9')
            return defaultValue;
        // For "-12" value goes 0, -1, -12. Testing the range after each digit keeps the 64-bit
        // product from overflowing on long input.
        value = value * 10 - (digit.unicode() - '0');
        if (value < std::numeric_limits<qint32>::min())
            return defaultValue;
    }
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<qint32>::max())
            return defaultValue;
    }
    return static_cast<qint32>(value);
}

} // namespace hm
