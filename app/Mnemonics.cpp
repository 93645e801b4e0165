/*
 * Gives a list of texts distinct keyboard mnemonics by stripping the old markers, then picking a
 * letter for each text in list order.
 */
#include "Mnemonics.h"

#include <QSet>

namespace hm {

QString WithoutMnemonic(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The character after a marker is copied unexamined, so "&&" yields one "&"; a lone "&" at
        // the end stays.
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        result.append(text[i]);
    }
    return result;
}

QStringList WithMnemonics(const QStringList& texts)
{
    QSet<QChar> taken;
    QStringList result;
    for (const QString& marked : texts) {
        const QString text = WithoutMnemonic(marked);
        auto freeLetter = [&](bool wordStartsOnly) -> qsizetype {
            for (qsizetype i = 0; i < text.size(); ++i) {
                const bool wordStart = i == 0 || !text[i - 1].isLetterOrNumber();
                // Letters are compared in lower case: after "File" takes F, "Format" becomes
                // "F&ormat".
                if (text[i].isLetter() && (wordStart || !wordStartsOnly) &&
                    !taken.contains(text[i].toLower()))
                    return i;
            }
            return -1;
        };
        qsizetype chosen = freeLetter(true);
        if (chosen < 0)
            chosen = freeLetter(false);
        QString shown;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (i == chosen)
                shown.append('&');
            shown.append(text[i]);
            // A literal "&" is doubled so it is not read as a marker.
            if (text[i] == '&')
                shown.append('&');
        }
        if (chosen >= 0)
            taken.insert(text[chosen].toLower());
        result.append(shown);
    }
    return result;
}

} // namespace hm
