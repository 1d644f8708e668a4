/*
 * Implements the editor's input checks. Path and volume-label checks share withoutAny, which trims
 * the text and scans it for a set of forbidden characters, giving 0, -1 or 1. File-name characters
 * are judged one at a time and without trimming. storageFolderNote asks the mount table about the
 * folder, then the file system, and turns the answer into a note or a refusal. isValidPort parses
 * a trimmed integer and range-checks it.
 */
#include "ui/editor/InputChecks.h"

#include "base/Translator.h"
#include "storage/Drives.h"
#include "storage/Paths.h"

#include <QFileInfo>

namespace tb::ui {

namespace {

// 0 for an empty text, -1 when one of `forbidden` occurs, 1 otherwise.
int withoutAny(const QString& text, QStringView forbidden)
{
    // Trimming first makes a text of only blanks count as empty (0), and blanks at the ends are
    // never judged; inner blanks pass because no forbidden set here holds a space.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    // Stops at the first forbidden character, so "a*b" returns -1 without looking further.
    for (QChar c : t) {
        if (forbidden.contains(c))
            return -1;
    }
    return 1;
}

} // namespace

int isValidPath(const QString& path, bool /*isFtp*/)
{
    // For example "/home/a/b" gives 1, "   " gives 0 and "/tmp/a?b" gives -1.
    return withoutAny(path, u"\"*<>?|");
}

int isValidVolumeName(const QString& name)
{
    // Unlike paths, "/", "\", ":" and ";" are refused too, so "Disk:1" gives -1.
    return withoutAny(name, u"\"*/:;<>?\\|");
}

bool isValidFileNameChar(QChar c)
{
    // Control characters such as tab or newline fail by their Unicode category; a space passes.
    return c.category() != QChar::Other_Control && !QStringView(u"\"*/:<>?\\|").contains(c);
}

QChar firstInvalidFileNameChar(const QString& text)
{
    for (QChar c : text) {
        if (!isValidFileNameChar(c))
            return c;
    }
    return {};
}

bool hasRecordSeparator(const QString& text)
{
    return text.contains(u'#') || text.contains(u';');
}

StorageFolderNote storageFolderNote(const QString& path, const MountTableSource& mounts)
{
    const QString folder = path.trimmed();
    // Empty input and "//" paths return an empty, not refused note before any lookup of the local
    // file system.
    if (folder.isEmpty() || isNetworkPath(folder))
        return {};
    // A non-empty result names the mount point whose disk is missing; the note then formats that
    // point and the folder into the text and is marked refused.
    if (const QString absent = absentVolume(folder, QString(), mounts); !absent.isEmpty())
        return {formatText(Translate(QStringLiteral("[2451]Диск, который должен быть смонтирован в \"%s\", не "
                                                    "подключен: папка \"%s\" была бы создана на системном диске. "
                                                    "Подключите диск или укажите другую папку.")),
                           {absent, folder}),
                true};
    const qsizetype variable = folder.indexOf(u'[');
    // Keeps the path up to and including the last "/" before the first "[", so "/mnt/b/[Date]/x"
    // checks "/mnt/b/"; a "[" with no "/" before it gives left(0), an empty part that gets no
    // note.
    const QString fixed = variable < 0 ? folder : folder.left(folder.lastIndexOf(u'/', variable) + 1);
    if (fixed.isEmpty() || QFileInfo::exists(fixed))
        return {};
    return {formatText(Translate(QStringLiteral("[2450]Папка \"%s\" еще не существует: она будет создана при "
                                                "первом запуске задания.")),
                       {folder}),
            false};
}

bool isValidPort(const QString& text, int* port)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    // toInt fails on non-digits, so " 8080 " gives 8080 while "0", "70000" and "80a" are refused.
    if (!ok || value < 1 || value > 65535)
        return false;
    // `port` is written only on success, so a failed check leaves the caller's variable as it was.
    if (port)
        *port = value;
    return true;
}

} // namespace tb::ui
