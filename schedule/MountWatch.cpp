/*
 * Detects newly mounted devices by comparing successive readings of a mount table. Each new device
 * is named by its volume label link or by its mount point. A mount is known by its point and
 * source together.
 */
#include "schedule/MountWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tb {

namespace {

// udev writes unsafe characters of a label as "\xHH".
QString unescapeLabel(const QString& name)
{
    QByteArray out;
    const QByteArray in = name.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        bool ok = false;
        // Example: "My\x20Disk" becomes "My Disk"; bytes are decoded as UTF-8 together, so escaped
        // multi-byte characters come out whole. A backslash without "x" and two hex digits is
        // copied.
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            const int value = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += in[i];
    }
    return QString::fromUtf8(out);
}

QString key(const MountEntry& m)
{
    return m.mountPoint + u'\n' + m.source;
}

} // namespace

QString mountedDeviceName(const MountEntry& mount, const QString& labelFolder)
{
    // Canonical paths resolve links, so a label link matches when it leads to the same device
    // file; an unresolvable source gives an empty path and the mount-point fallback.
    const QString source = QFileInfo(mount.source).canonicalFilePath();
    if (!source.isEmpty()) {
        const QFileInfoList links = QDir(labelFolder).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& link : links)
            if (link.canonicalFilePath() == source)
                return unescapeLabel(link.fileName());
    }
    QString point = mount.mountPoint;
    // Example: "/media/USB/" loses its slash and gives "USB".
    while (point.size() > 1 && point.endsWith(u'/'))
        point.chop(1);
    return point.mid(point.lastIndexOf(u'/') + 1);
}

MountWatcher::MountWatcher(QString mountInfoPath, QString labelFolder)
    : m_path(std::move(mountInfoPath)), m_labelFolder(std::move(labelFolder))
{
}

QStringList MountWatcher::newDevices()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QVector<MountEntry> mounts = parseMountInfo(QString::fromUtf8(file.readAll()));
    QSet<QString> now;
    QStringList added;
    for (const MountEntry& m : mounts) {
        const QString k = key(m);
        now.insert(k);
        if (m_primed && !m_known.contains(k))
            added.push_back(mountedDeviceName(m, m_labelFolder));
    }
    // The new reading replaces the old, so a device unmounted and mounted again is reported again.
    m_known = std::move(now);
    m_primed = true;
    return added;
}

} // namespace tb
