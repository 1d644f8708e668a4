#include "schedule/MountWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tb {

namespace {

QString unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out += static_cast<char>(digits.toInt(nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return QString::fromUtf8(out);
}

// udev writes unsafe characters of a label as "\xHH".
QString unescapeLabel(const QString& name)
{
    QByteArray out;
    const QByteArray in = name.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        bool ok = false;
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

QVector<MountEntry> parseMountInfo(const QByteArray& text)
{
    QVector<MountEntry> mounts;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // id parent major:minor root mount-point options [optional...] "-" fstype source super-options
        const qsizetype dash = fields.indexOf(QByteArray("-"));
        if (dash < 6 || dash + 2 >= fields.size())
            continue;
        mounts.push_back({unescape(fields[4]), unescape(fields[dash + 1]), unescape(fields[dash + 2])});
    }
    return mounts;
}

QString mountedDeviceName(const MountEntry& mount, const QString& labelFolder)
{
    const QString source = QFileInfo(mount.source).canonicalFilePath();
    if (!source.isEmpty()) {
        const QFileInfoList links = QDir(labelFolder).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& link : links)
            if (link.canonicalFilePath() == source)
                return unescapeLabel(link.fileName());
    }
    QString point = mount.mountPoint;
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
    const QVector<MountEntry> mounts = parseMountInfo(file.readAll());
    QSet<QString> now;
    QStringList added;
    for (const MountEntry& m : mounts) {
        const QString k = key(m);
        now.insert(k);
        if (m_primed && !m_known.contains(k))
            added.push_back(mountedDeviceName(m, m_labelFolder));
    }
    m_known = std::move(now);
    m_primed = true;
    return added;
}

} // namespace tb
