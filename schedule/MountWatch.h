#pragma once

#include "storage/Drives.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

namespace tb {

// The name under which a user knows a mounted device: its volume label, found as the link in
// `labelFolder` that leads to the mount's source, else the last part of the mount point.
QString mountedDeviceName(const MountEntry& mount, const QString& labelFolder);

// Notices devices that get mounted, by comparing the mount table with its previous reading.
// The program reads /proc/self/mountinfo and /dev/disk/by-label; tests give files of their own.
class MountWatcher {
public:
    explicit MountWatcher(QString mountInfoPath = QStringLiteral("/proc/self/mountinfo"),
                          QString labelFolder = QStringLiteral("/dev/disk/by-label"));

    // Names of the devices mounted since the previous call. The first call only learns what is
    // mounted already. An unreadable table reports nothing and keeps the previous reading.
    QStringList newDevices();

private:
    QString m_path;
    QString m_labelFolder;
    QSet<QString> m_known;
    bool m_primed = false;
};

} // namespace tb
