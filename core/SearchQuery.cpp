/*
 * Pairs a descriptor with the fixed application name as form fields, under field names taken from
 * Latin-1 ranges of known length.
 */
#include "SearchQuery.h"

#include "FindProtocol.h"

QList<hm::FormField> MakeSearchFields(const QString& descriptor)
{
    using namespace hm::find_protocol;
    return {{QString::fromLatin1(kQueryField.data(), kQueryField.size()), descriptor},
            {QString::fromLatin1(kApplicationField.data(), kApplicationField.size()),
             QString::fromLatin1(kApplicationName)}};
}
