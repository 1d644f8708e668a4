/*
 * Keeps the file that limits automatic restarts after a failure. The report process calls
 * allowAutomaticRestart, which rewrites the file with the recent restarts, any stopped lines and a
 * new line for this failure. A start by the user calls tellStoppedRestart, which reads any stopped
 * line through takeStoppedRestartNotice and deletes the file, so the count starts again.
 */
#include "app/crash/RestartLimit.h"

#include "base/AppInfo.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "ui/Dialogs.h"

#include <QFile>
#include <QSaveFile>

namespace tb::crash {

namespace {

const QLatin1String kRestart("restart ");
const QLatin1String kStopped("stopped ");

QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // At most 64 KiB is read; empty lines are skipped.
    return QString::fromUtf8(f.read(64 * 1024)).split(u'\n', Qt::SkipEmptyParts);
}

QDateTime momentOf(const QString& line, QLatin1String tag)
{
    if (!line.startsWith(tag))
        return {};
    // An invalid moment means a different tag or an unparsable time; callers only test validity.
    return QDateTime::fromString(line.mid(tag.size()).trimmed(), Qt::ISODate);
}

} // namespace

QString restartsPath()
{
    return dataFolder() + QStringLiteral("CrashRestarts.txt");
}

bool allowAutomaticRestart(const QString& path, const QDateTime& now)
{
    QStringList kept;
    int recent = 0;
    for (const QString& line : readLines(path)) {
        const QDateTime restart = momentOf(line, kRestart);
        // Example with the limits 3 and 600 s: restarts 100, 300 and 500 s ago count 3, so this
        // one is refused, and one 700 s ago is dropped. Lines dated after now are dropped too.
        if (restart.isValid() && restart.secsTo(now) < kRestartWindowSeconds && restart <= now) {
            kept << line;
            ++recent;
        } else if (momentOf(line, kStopped).isValid()) {
            // Stopped lines are always kept; other unrecognised lines are dropped.
            kept << line; // told at the next start by the user
        }
    }
    const bool allowed = recent < kMaxAutomaticRestarts;
    kept << (allowed ? kRestart : kStopped) + now.toUTC().toString(Qt::ISODate);
    QSaveFile file(path);
    const QByteArray text = kept.join(u'\n').toUtf8() + '\n';
    // If the file cannot be written, the limit cannot be enforced, so no restart is allowed.
    if (!(file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())) {
        Trace(QStringLiteral("CriticalError: \"") + path + QStringLiteral("\" could not be written; no restart"));
        return false;
    }
    if (!allowed)
        Trace(QStringLiteral("CriticalError: no restart: ") + QString::number(kMaxAutomaticRestarts) +
              QStringLiteral(" automatic restarts within ") + QString::number(kRestartWindowSeconds / 60) +
              QStringLiteral(" minutes"));
    return allowed;
}

QString takeStoppedRestartNotice(const QString& path)
{
    const QStringList lines = readLines(path);
    bool stopped = false;
    for (const QString& line : lines)
        stopped = stopped || momentOf(line, kStopped).isValid();
    // The file is removed whether or not a restart was stopped.
    QFile::remove(path);
    if (!stopped)
        return {};
    return formatText(Translate(QStringLiteral("[2311]Программа завершилась из-за ошибки более %d раз за %d минут и "
                                               "поэтому не была перезапущена автоматически. Сведения об ошибках "
                                               "записаны в файл \"%s\".")),
                      {QString::number(kMaxAutomaticRestarts), QString::number(kRestartWindowSeconds / 60),
                       dataFolder() + QStringLiteral("CriticalErrors.txt")});
}

void tellStoppedRestart(QWidget* parent)
{
    const QString notice = takeStoppedRestartNotice(restartsPath());
    if (notice.isEmpty())
        return;
    Trace(QStringLiteral("CriticalError: the automatic restart was stopped: ") + notice);
    ui::showMessage(parent, u' ' + Translate(QStringLiteral("[34]Внимание!")), notice, MessageIcon::Warning);
}

} // namespace tb::crash
