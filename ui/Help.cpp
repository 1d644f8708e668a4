/*
 * Finds the local HTML help page for a topic and opens it with the desktop. helpUrl picks the
 * first file that exists among the current language's page, the English page and the folder's
 * index, and openHelp traces the address it chose and shows a warning when the desktop cannot open
 * it.
 */
#include "ui/Help.h"

#include "base/AppInfo.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "ui/Dialogs.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace tb::ui {

QUrl helpUrl(const QString& topic, const QString& anchor)
{
    const QString folder = programFolder() + QStringLiteral("help/");
    const QString page = (topic.isEmpty() ? QStringLiteral("index") : topic) + QStringLiteral(".html");
    // Any language code that starts with "ru" (such as "ru_RU") picks the Russian pages; every
    // other language gets the English ones.
    const QString language = translator().currentLanguageCode().toLower().startsWith(QLatin1String("ru"))
                                 ? QStringLiteral("ru")
                                 : QStringLiteral("en");
    QString path;
    for (const QString& candidate : QStringList{folder + language + u'/' + page, folder + QStringLiteral("en/") + page,
                                     folder + QStringLiteral("index.html")}) {
        if (QFileInfo::exists(candidate)) {
            path = candidate;
            break;
        }
    }
    // With none of the files present the index path is still used, so a URL is always returned.
    if (path.isEmpty())
        path = folder + QStringLiteral("index.html");
    QUrl url = QUrl::fromLocalFile(path);
    // The anchor is kept only when the chosen file is the topic's own page; a fallback to the
    // index drops it. An empty topic makes the page "index.html", so its anchor survives on the
    // index too.
    if (!anchor.isEmpty() && path.endsWith(page))
        url.setFragment(anchor);
    return url;
}

void openHelp(QWidget* parent, const QString& topic, const QString& anchor)
{
    const QUrl url = helpUrl(topic, anchor);
    Trace(QStringLiteral("Help: ") + url.toString());
    if (!QDesktopServices::openUrl(url))
        showMessage(parent, QStringLiteral(" ") + AppInfo::current().title,
                    Translate(QStringLiteral("[1770]The help page could not be opened:")) + u'\n' + url.toLocalFile(),
                    MessageIcon::Warning);
}

} // namespace tb::ui
