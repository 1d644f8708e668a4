/*
 * Builds the program's identity once from the build's version constants and derives its folders
 * from it. The program folder is an override if one is set, else the executable's folder, else the
 * working folder. Data folders sit under the user's generic data location, one per version. Every
 * folder returned ends with "/".
 */
#include "app/AppInfo.h"

#include "Version.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace tb {

namespace {
QString g_programFolder;

QString withSlash(QString path)
{
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}
} // namespace

const AppInfo& AppInfo::current()
{
    // Built on the first call only. Version holds just major and minor, so release and build never
    // change the data folder: 3.3 with build 7 still gives version "3.3".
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
    if (QCoreApplication::instance())
        return withSlash(QCoreApplication::applicationDirPath());
    return withSlash(QDir::currentPath());
}

void setProgramFolder(const QString& folder)
{
    // An empty folder clears the override, so programFolder falls back to the executable's folder
    // again.
    g_programFolder = folder.isEmpty() ? QString() : withSlash(folder);
}

QString dataFolderOfVersion(const QString& version)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return withSlash(base + u'/' + AppInfo::current().productName + u' ' + version);
}

QString dataFolder()
{
    return dataFolderOfVersion(AppInfo::current().version);
}

} // namespace tb
