#pragma once

// What a run sends out at its end: the detailed and short reports by e-mail, the network message
// and the on-screen notification, for a task and for the group it ends; and the after-run action
// a run publishes at its start.

#include "engine/RunSteps.h"

#include <QSqlRecord>
#include <QString>
#include <QStringList>

#include <functional>

namespace tb {

class TBSThread;

// The deliveries the notifications use; each returns an error text, empty when it went out.
struct NotifyServices {
    // A report mail with the mail server settings of the `Tasks` row `row`.
    std::function<QString(const QSqlRecord& row, const QString& recipients, const QStringList& attachments,
                          const QString& subject, const QString& body)>
        sendMail;
    // A network message to `recipient`, sent with `command` (the program setting).
    std::function<QString(const QString& recipient, const QString& text, const QString& command)> sendNetMessage;
    // The computer's name for "[CompName]" and the network message.
    QString computerName;
};

// The services of the program: the mail and network-message delivery, the host's name (the
// network message names the host itself).
NotifyServices programNotifyServices();

// The language code of a report language: 0 the program's (""), 1 English ("en"), 2 the
// program's (transliterated afterwards).
QString reportLanguage(int code);

// The short result text in `language`: "completed successfully", or "There are errors, see the
// run log for details." (English reports name "Errors" or "Warnings" instead). Without
// `withLogHint` the part after the comma is left out (the on-screen text).
QString shortResultText(bool errors, bool warnings, const QString& language, bool withLogHint = true);

// A subject template with "[CompName]", "[TaskName]" (or for a group "[GroupName]") and "[Result]"
// replaced, cut to its first 54 characters.
QString reportSubject(const QString& subjectTemplate, const QString& computerName, const QString& name,
                      bool group, const QString& result);

// The archive volumes of the run's backup to attach to its mails, in volume order: only when the
// task builds archives, a backup was recorded, the run neither failed nor was cancelled, the task
// sets `AttachZIP_maxSizeMB` and the archive's total is strictly below that many MiB. An archive
// whose first storage is on FTP is attached from the temporary folder it was built in (the run
// keeps it there until its reports are sent).
QStringList archiveAttachments(TBSThread& run);
// The volumes of `archive` in volume order (the ".zip" file, then ".z01", ...) when all of them
// together are strictly smaller than `limitMB` MiB; none otherwise.
QStringList attachableVolumes(const QString& archive, qint64 limitMB);

// Status lines 15 and 21 for the task's `ActionAfterTask` (none while the global value
// "ShutdownAfterAllTasksExecuted" is "1").
void setActionAfterTask(TBSThread& run);

// The task's notifications at the end of a run that was not cancelled.
void notifyTask(TBSThread& run, const NotifyOutcome& outcome, const NotifyServices& services);
// The group's notifications, at the end of its last task.
void notifyGroup(TBSThread& run, const NotifyOutcome& outcome, const NotifyServices& services);

} // namespace tb
