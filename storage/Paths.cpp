/*
 * Builds and checks the paths a backup is written to: trailing separators, folder and archive
 * paths for a backup name, the numbered volume files of a split archive, FTP URLs for display, and
 * the computer and share parts of network paths. ConvertPath_to_UNC consults the drive table to
 * map a path on a mounted SMB share back to its network form. pathLengthReason measures a path
 * against the platform's byte limits before a copy.
 */
#include "storage/Paths.h"

#include "base/Translator.h"
#include "codec/Context.h"
#include "codec/KeyValue.h"
#include "storage/Drives.h"
#include "storage/zip/ZipVolumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>

namespace tb {

namespace {

QString nestedName(const QString& backupName)
{
    QString name = backupName;
    name.replace(u'\\', u'/');
    return name;
}

} // namespace

QString addTrailingSlash(const QString& ftpPath)
{
    if (ftpPath.isEmpty() || ftpPath.endsWith(u'/'))
        return ftpPath;
    return ftpPath + u'/';
}

QString removeTrailingSlash(const QString& ftpPath)
{
    // The size test keeps "/" intact, and only one slash goes: "/a//" becomes "/a/".
    if (ftpPath.size() > 1 && ftpPath.endsWith(u'/'))
        return ftpPath.chopped(1);
    return ftpPath;
}

QString addTrailingSeparator(const QString& path)
{
    return addTrailingSlash(path);
}

QString removeTrailingSeparator(const QString& path)
{
    return removeTrailingSlash(path);
}

QString backupFolderPath(const QString& storagePath, const QString& backupName)
{
    return addTrailingSeparator(storagePath) + nestedName(backupName);
}

QString ftpBackupFolderPath(const QString& storagePath, const QString& backupName)
{
    // Joins with a slash and then trims one: storage "/pub" and name "run\a" give "/pub/run/a".
    return removeTrailingSlash(addTrailingSlash(storagePath) + nestedName(backupName));
}

QString archivePath(const QString& folder, const QString& backupName)
{
    return backupFolderPath(folder, backupName) + QStringLiteral(".zip");
}

QString archiveVolumePath(const QString& archivePath, int number)
{
    // The writer numbers the segments before the ".zip" file from 1.
    return number <= 1 ? archivePath : zipvol::segmentPath(archivePath, quint32(number - 1));
}

int archiveVolumeNumber(const QString& archivePath, const QString& path)
{
    if (path == archivePath)
        return 1;
    // The second volume's path minus its two digits is the stem that every segment name starts
    // with. The length bounds allow two to nine digits, which keeps the parsed number within int.
    const QString first = archiveVolumePath(archivePath, 2);
    const QStringView stem = QStringView(first).chopped(2);
    if (!path.startsWith(stem) || path.size() < first.size() || path.size() > first.size() + 7)
        return 0;
    int segment = 0;
    for (const QChar c : QStringView(path).mid(stem.size())) {
        if (c < u'0' || c > u'9')
            return 0;
        segment = segment * 10 + (c.unicode() - u'0');
    }
    // Only the writer's own spelling counts ("z001" or "z00" name no volume).
    return segment > 0 && archiveVolumePath(archivePath, segment + 1) == path ? segment + 1 : 0;
}

ArchiveVolumes countArchiveVolumes(const QString& archivePath)
{
    ArchiveVolumes volumes;
    // The ".zip" counts as volume 1 even when it is missing; its size is added only when it is a
    // file.
    volumes.count = 1;
    const QFileInfo zip(archivePath);
    if (zip.isFile())
        volumes.size = zip.size();
    for (int number = 2;; ++number) {
        const QFileInfo volume(archiveVolumePath(archivePath, number));
        if (!volume.isFile())
            break;
        ++volumes.count;
        volumes.size += volume.size();
    }
    return volumes;
}

QString GetFTPpath(const QString& ftpSettings, const QString& path, bool withPort)
{
    QString address = getVal(ftpSettings, QStringLiteral("FTPAddress"));
    if (address.contains(u':') && !address.startsWith(u'['))
        address = u'[' + address + u']';
    QString url = QStringLiteral("ftp://") + address;
    if (withPort)
        url += u':' + getVal(ftpSettings, QStringLiteral("FTPport"));
    if (!path.isEmpty() && !path.startsWith(u'/'))
        url += u'/';
    return url + path;
}

ComputerShare CompAndShare(const QString& path)
{
    if (!path.startsWith(u"//") || path.startsWith(u"///") || path.count(u'/') <= 2)
        return {};
    // "//computer/share" up to the fourth slash, without the leading two.
    const qsizetype fourth = path.indexOf(u'/', path.indexOf(u'/', 2) + 1);
    const QString rest = path.mid(2, fourth < 0 ? -1 : fourth - 2);
    const qsizetype slash = rest.indexOf(u'/');
    // Splits at the first slash of the rest; "//srv/" gives computer "srv" and an empty share,
    // which isNetworkPath rejects.
    return {rest.left(slash), rest.mid(slash + 1)};
}

bool isNetworkPath(const QString& path)
{
    const ComputerShare cs = CompAndShare(path);
    return !cs.computer.isEmpty() && !cs.share.isEmpty();
}

QString ConvertPath_to_UNC(const QString& path, const DriveTable& drives)
{
    if (isNetworkPath(path))
        return path;
    // A path starting with "//" that is not a well-formed network path has no network form.
    if (path.startsWith(u"//"))
        return {};
    const std::optional<DriveInfo> drive = drives.driveOf(path);
    if (!drive || drive->kind != DriveKind::Remote || drive->uncPath.isEmpty())
        return {};
    const QString clean = QDir::cleanPath(path);
    // Cleaning drops "." and ".." before the mount point is cut off: mount "/mnt/s" with share
    // "//srv/docs" and path "/mnt/s/a/../b" give "//srv/docs/b". A share mounted at "/" keeps the
    // whole path.
    const QString below = drive->mountPoint == u"/" ? clean : clean.mid(drive->mountPoint.size());
    return drive->uncPath + below;
}

QString ConvertPath_to_UNC(const QString& path)
{
    return ConvertPath_to_UNC(path, driveTable());
}

int maxPathBytes()
{
    return PATH_MAX - 1;
}

int maxNameBytes()
{
    return NAME_MAX;
}

QString pathLengthReason(const QString& path, const QString& language)
{
    // Encoding a path costs more than copying a small file: a path is measured only when it may
    // break a limit. A UTF-16 unit takes at most three bytes of the file-name encoding.
    if (path.size() * 3 <= maxPathBytes()) {
        // A component can break the name limit only when it has more than NAME_MAX / 3 units; the
        // counter below restarts after each slash.
        const qsizetype nameChars = maxNameBytes() / 3;
        qsizetype name = 0;
        bool mayBreak = false;
        for (const QChar c : path) {
            name = c == u'/' ? 0 : name + 1;
            if (name > nameChars) {
                mayBreak = true;
                break;
            }
        }
        if (!mayBreak)
            return {};
    }
    // The exact measure runs for a path over a third of the limit or with a long component. Only
    // the first name over the limit is reported, and empty names from doubled slashes are skipped.
    if (QFile::encodeName(path).size() > maxPathBytes())
        return formatMessage(
            Translate(QStringLiteral("[181]Общая длина пути \"%s\" превышает %d байт."), language),
            {path, QString::number(maxPathBytes())});
    for (const QString& name : path.split(u'/', Qt::SkipEmptyParts)) {
        if (QFile::encodeName(name).size() > maxNameBytes())
            return formatMessage(
                Translate(QStringLiteral("[1500]Длина имени \"%s\" в пути \"%s\" превышает %d байт."),
                          language),
                {name, path, QString::number(maxNameBytes())});
    }
    return {};
}

QString pathLengthAdvice(const QString& language)
{
    return Translate(
        QStringLiteral("[164]Необходимо сократить наименование или переместить файл на уровень выше."),
        language);
}

QString storageLabel(int position, int storageCount, const QString& language)
{
    // With a single storage, or none, messages carry no prefix.
    if (storageCount < 2)
        return {};
    return u'(' + Translate(QStringLiteral("[259]место"), language) + u' ' + QString::number(position) +
           QStringLiteral(") ");
}

} // namespace tb
