/*
 * Registers the recorder as Qt's handler for the given URL schemes and remembers them, so that
 * stopping can unregister each one.
 */
#include "UrlRecorder.h"

#include <QDesktopServices>

namespace hm::test {

void UrlRecorder::listen(const QStringList& schemes)
{
    // Qt finds the slot by its name at run time, so renaming "open" would still compile.
    for (const QString& scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
    m_schemes += schemes;
}

void UrlRecorder::stopListening()
{
    for (const QString& scheme : std::as_const(m_schemes))
        QDesktopServices::unsetUrlHandler(scheme);
    m_schemes.clear();
}

} // namespace hm::test
