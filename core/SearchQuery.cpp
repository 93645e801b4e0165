#include "SearchQuery.h"

QList<hm::FormField> MakeSearchFields(const QString& descriptor)
{
    return {{QStringLiteral("query"), descriptor},
            {QStringLiteral("application"), QString::fromLatin1(kApplicationName)}};
}
