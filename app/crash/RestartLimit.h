#pragma once

#include <QDateTime>
#include <QString>

class QWidget;

namespace tb::crash {

// Automatic restarts after a failure are limited, so that a program that fails soon after every
// start does not restart (and send reports) for ever: at most kMaxAutomaticRestarts within
// kRestartWindowSeconds. The restarts are kept in the data folder file "CrashRestarts.txt", one
// line each: "restart " + the moment in UTC (ISO 8601). A restart refused by the limit adds the
// line "stopped " + the moment, which the next start of the program by the user tells about.
inline constexpr int kMaxAutomaticRestarts = 3;
inline constexpr qint64 kRestartWindowSeconds = 600;

// The file in the data folder.
QString restartsPath();

// Whether the program may be restarted automatically at `now`: fewer than kMaxAutomaticRestarts
// restarts in the kRestartWindowSeconds before it. An allowed restart is recorded, a refused one
// noted as stopped; restarts older than the window are dropped from the file. A file that cannot
// be written allows no restart (the limit could not be kept). A refusal traces its reason.
bool allowAutomaticRestart(const QString& path, const QDateTime& now = QDateTime::currentDateTimeUtc());

// For a start that is not an automatic restart: the translated text that says why the program was
// not restarted after its last failure, empty when no restart was stopped since the last such
// start. The file is removed, so the next start says nothing and the count begins anew.
QString takeStoppedRestartNotice(const QString& path);

// The start-up's part: with a notice, a trace line and a warning box (caption " " + "[34]").
void tellStoppedRestart(QWidget* parent);

} // namespace tb::crash
