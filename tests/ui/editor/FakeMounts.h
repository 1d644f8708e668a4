#pragma once

// A system as the mount check sees it, for the editor's notes on storage folders: the user anna
// with one disk mounted in the desktop's place for her disks, another at /run/media, nothing else.
#include "storage/Drives.h"
#include "tests/support/TestSupport.h"

#include <QLabel>
#include <QTextDocumentFragment>

namespace tb::test {

class FakeMounts {
public:
    FakeMounts()
    {
        m_root.write(QStringLiteral("etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n"
                                                  "anna:x:1000:1000:Anna:/home/anna:/bin/bash\n");
        m_root.write(QStringLiteral("proc/self/mountinfo"),
                     "28 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
                     "40 28 8:17 / /media/anna/Disk rw,nosuid - ext4 /dev/sdb1 rw\n"
                     "41 28 8:33 / /run/media/anna/Stick rw - vfat /dev/sdc1 rw\n");
    }
    MountTableSource source() const { return MountTableSource(m_root.path()); }

private:
    TempDir m_root;
};

// The text a note label shows, without its markup.
inline QString shownText(const QLabel* label)
{
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
}

} // namespace tb::test
