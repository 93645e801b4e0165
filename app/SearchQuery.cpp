/*
 * Builds a search's form fields and picks its address: only the exact code "ru" gets the Russian
 * one.
 */
#include "SearchQuery.h"

QList<hm::FormField> MakeSearchFields(const QString& descriptor)
{
    return {{QStringLiteral("query"), descriptor},
            {QStringLiteral("application"), QString::fromLatin1(kApplicationName)}};
}

QString ChooseFindUrl(const QString& languageCode, const QString& findUrlEn, const QString& findUrlRu)
{
    return languageCode == QLatin1String("ru") ? findUrlRu : findUrlEn;
}
