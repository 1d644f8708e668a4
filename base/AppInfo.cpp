/*
 * Derives the program's identity from the build's version constants and works out its folders: the
 * executable folder (with an override), per-user data and cache folders under the XDG locations,
 * and the shared temporary folder of earlier versions. checkPrivateFolder leaves the folder checks
 * to preparePrivateFolder and turns the fault it reports into a translated message holding the
 * path and, where there is one, the system's reason.
 */
#include "base/AppInfo.h"

#include "Version.h"
#include "base/Translator.h"
#include "platform/PrivateFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstring>

namespace tb {

namespace {
// Override set by setProgramFolder; empty means none, so programFolder falls back to the
// application or current folder.
QString g_programFolder;

QString withSlash(QString path)
{
    // Adds the slash only when missing: "/opt/x" becomes "/opt/x/", "/opt/x/" stays, and an empty
    // path becomes "/".
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}
} // namespace

const AppInfo& AppInfo::current()
{
    // Built once on the first call (a function-local static, so its initialisation is thread-safe)
    // and shared by reference afterwards; release and build do not enter version or title.
    static const AppInfo info = [] {
        AppInfo i;
        i.productName = QString::fromUtf8(version::productName);
        i.major = version::major;
        i.minor = version::minor;
        i.release = version::release;
        i.build = version::build;
        i.version = QString::number(i.major) + u'.' + QString::number(i.minor);
        i.title = i.productName + u' ' + i.version;
        i.buildDate = QString::fromUtf8(version::buildDate);
        return i;
    }();
    return info;
}

QStringList AppInfo::earlierVersions()
{
    return {QStringLiteral("3.2"), QStringLiteral("3.0")};
}

QString programFolder()
{
    if (!g_programFolder.isEmpty())
        return g_programFolder;
    // applicationDirPath needs an application object, so without one the current directory is
    // used.
    if (QCoreApplication::instance())
        return withSlash(QCoreApplication::applicationDirPath());
    return withSlash(QDir::currentPath());
}

void setProgramFolder(const QString& folder)
{
    g_programFolder = folder.isEmpty() ? QString() : withSlash(folder);
}

QString dataFolderOfVersion(const QString& version)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // For "3.2" from earlierVersions this gives "<generic data>/<product> 3.2/"; dataFolder passes
    // the current version, so its folder name equals the title.
    return withSlash(base + u'/' + AppInfo::current().productName + u' ' + version);
}

QString dataFolder()
{
    return dataFolderOfVersion(AppInfo::current().version);
}

QString defaultTempFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/' + AppInfo::current().title +
           QStringLiteral("/temp");
}

QString sharedTempFolderOfEarlierVersions()
{
    return QDir::cleanPath(QDir::tempPath() + u'/' + AppInfo::current().productName);
}

QString checkPrivateFolder(const QString& path)
{
    // Filled by preparePrivateFolder with the system error number; it is only read for a message
    // that has a second "%s".
    int error = 0;
    QString text;
    switch (preparePrivateFolder(path, &error)) {
    case PrivateFolderFault::None:
        return {};
    case PrivateFolderFault::CannotCreate:
        text = Translate(QStringLiteral("[1690]Не удалось создать папку \"%s\": %s"));
        break;
    case PrivateFolderFault::NotAFolder:
        text = Translate(QStringLiteral("[1691]\"%s\" не является папкой (возможно, это символическая ссылка)."));
        break;
    case PrivateFolderFault::ForeignOwner:
        text = Translate(QStringLiteral("[1692]Папка \"%s\" принадлежит другому пользователю."));
        break;
    case PrivateFolderFault::OpenToOthers:
        text = Translate(
            QStringLiteral("[1693]Папка \"%s\" доступна другим пользователям; оставьте права только владельцу (700)."));
        break;
    }
    // The system's reason (only the text of a folder that could not be made has one) goes into the
    // last "%s" first, so that a path holding "%s" is never taken for it.
    if (text.count(QStringLiteral("%s")) > 1)
        text.replace(text.lastIndexOf(QStringLiteral("%s")), 2, QString::fromLocal8Bit(std::strerror(error)));
    text.replace(text.indexOf(QStringLiteral("%s")), 2, QDir::cleanPath(path));
    return text;
}

} // namespace tb
