#pragma once

#include "HttpClient.h"

#include <QList>
#include <QString>

// The text the search service receives as the "application" field.
inline constexpr char kApplicationName[] = "Hollowmere for Windows, Version 1.0";

// The two fields of a search post, in the order the service reads them.
QList<hm::FormField> MakeSearchFields(const QString& descriptor);
