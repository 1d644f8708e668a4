/*
 * Sends the end-of-run notifications of a task or of its group, and publishes the action to take
 * after the task. notifyTask and notifyGroup each read their settings row and build one subject
 * with reportSubject. For each channel that notifyDecision allows, they send the e-mail reports
 * through sendReports, send a network message through sendNetMessage, or set a status line. Each
 * delivery's result becomes a line in the run log or the group log through Target. Deliveries go
 * through a NotifyServices value, and a service function that is unset is logged as an error
 * instead of being called.
 */
#include "engine/steps/Notify.h"

#include "base/Translator.h"
#include "codec/StatusLines.h"
#include "codec/StoragePaths.h"
#include "engine/BSThread.h"
#include "engine/StatusChannel.h"
#include "mail/Mail.h"
#include "mail/NetMessage.h"
#include "mail/Translit.h"
#include "storage/Paths.h"
#include "store/Database.h"
#include "store/Settings.h"

#include <QFileInfo>
#include <QHostInfo>
#include <QSqlQuery>

namespace tb {

namespace {

const QString english = QStringLiteral("en");
constexpr int subjectLength = 54;

bool isEnglish(const QString& language)
{
    // An empty language code means the translator's current language, so the English wording is
    // chosen both for "en" and for an empty code while the program runs in English.
    return language == english || (language.isEmpty() && translator().currentLanguageCode() == english);
}

QString column(const QSqlRecord& row, const char* name)
{
    // A missing or null column gives an empty string.
    return row.value(QLatin1String(name)).toString();
}

int intColumn(const QSqlRecord& row, const char* name)
{
    // A missing or non-numeric column gives 0, so a missing language column picks neither English
    // (1) nor transliteration (2).
    return row.value(QLatin1String(name)).toInt();
}

// Where the lines of the notifications go: the task's run log, or the group log.
struct Target {
    TBSThread& run;
    bool group;
    // Each line is a phrase rendered per language later. Group lines go to the group log and task
    // lines to the run log.
    void line(const Phrase& text) const
    {
        if (group)
            run.addGroupLine(text, true);
        else
            run.addLine(text);
    }
    void timeLine() const
    {
        // This phrase renders as an empty text in every language. sendReports writes it once
        // before the first report mail.
        line([](const QString&) -> QString { return {}; });
    }
};

// The detailed and the short report of a task or a group.
void sendReports(const Target& to, const QSqlRecord& row, const QString& subject, const QString& detailedOwn,
                 const QString& detailedEnglish, const QString& shortBody, const NotifyServices& services)
{
    // Groups never attach archives. For a task, the list is built once and shared by the detailed
    // mail and the short mail.
    const QStringList attachments = to.group ? QStringList() : archiveAttachments(to.run);

    // Sends one mail and logs the result: either the failure caption with the service's error
    // text, or the `success` caption followed by the recipients. The caption is translated into
    // each log language when the line is rendered.
    auto send = [&](const QString& recipients, const QString& body, const QString& mailSubject, const char* success) {
        // The attachment notice is written before each mail, so it appears twice when both reports
        // go out.
        if (!attachments.isEmpty())
            to.line(phrase(QStringLiteral("[318]Отправка отчета по e-mail с вложением...")));
        // Without a sendMail function, the mail counts as failed with a fixed error text rather
        // than being skipped silently.
        const QString error = services.sendMail ? services.sendMail(row, recipients, attachments, mailSubject, body)
                                                : QStringLiteral("no mail delivery");
        if (!error.isEmpty()) {
            to.line([error](const QString& language) -> QString {
                return QStringLiteral("Error: ") +
                       trText(QStringLiteral("[568]Отправка отчета по E-mail не удалась."), language) + u' ' + error;
            });
        } else {
            const QString successText = QString::fromUtf8(success);
            // The phrase captures by value because it is rendered after this call has returned.
            to.line([successText, recipients](const QString& language) -> QString {
                return QStringLiteral("E-mail: ") + trText(successText, language) + u' ' + recipients;
            });
        }
    };

    bool detailedDone = false;
    if (row.value(QStringLiteral("isDetailedReport")).toBool()) {
        const int language = intColumn(row, "DetailedLanguage");
        // DetailedLanguage 1 picks the English log, but falls back to the program-language text
        // when no English text exists. 2 transliterates both the body and the subject. Any other
        // value sends the program-language text as it is.
        QString body = language == 1 && !detailedEnglish.isEmpty() ? detailedEnglish : detailedOwn;
        QString mailSubject = subject;
        if (language == 2) {
            body = mail::translit(body);
            mailSubject = mail::translit(mailSubject);
        }
        // detailedDone ensures this empty line is written only once, even when the short report
        // follows.
        to.timeLine();
        send(column(row, "DetailedRecipients"), body, mailSubject,
             "[632]Отчет был отправлен по E-mail следующим получателям:");
        detailedDone = true;
    }
    if (row.value(QStringLiteral("isShortReport")).toBool()) {
        const int language = intColumn(row, "ShortLanguage");
        QString body = shortBody;
        QString mailSubject = subject;
        // For a task, the short body was already built in ShortLanguage (reportLanguage maps 1 to
        // "en"), so only code 2 needs handling here.
        if (language == 2) {
            body = mail::translit(body);
            mailSubject = mail::translit(mailSubject);
        }
        if (!detailedDone)
            to.timeLine();
        send(column(row, "ShortRecipients"), body, mailSubject,
             "[576]Краткий отчет был отправлен по E-mail следующим получателям:");
    }
}

void sendNetMessage(const Target& to, const QString& recipient, const QString& text, const NotifyServices& services)
{
    // The command of the program settings, on the run's own connection.
    const QString command = mail::netSendCommand(Settings(to.run.db()));
    // As with mail, a missing sender is logged as an error with a fixed text.
    const QString error = services.sendNetMessage ? services.sendNetMessage(recipient, text, command)
                                                  : QStringLiteral("no network message delivery");
    if (error.isEmpty()) {
        to.line([recipient](const QString& language) -> QString {
            return QStringLiteral("Net Send: ") +
                   trText(QStringLiteral("[595]Краткое уведомление отправлено по локальной сети получателю:"),
                          language) +
                   u' ' + recipient;
        });
    } else {
        to.line([error](const QString& language) -> QString {
            return QStringLiteral("Error: ") +
                   trText(QStringLiteral("[581]Не удалось отправить краткое уведомление по локальной сети (Net Send)."),
                          language) +
                   u' ' + error;
        });
    }
}

} // namespace

NotifyServices programNotifyServices()
{
    NotifyServices services;
    services.sendMail = [](const QSqlRecord& row, const QString& recipients, const QStringList& attachments,
                           const QString& subject, const QString& body) {
        return mail::sendReportMail(row, recipients, attachments, subject, body);
    };
    services.sendNetMessage = [](const QString& recipient, const QString& text, const QString& command) -> QString {
        const mail::NetSendResult result = mail::sendNetMessage(recipient, text, command);
        // A failed send that has no message still gives a non-empty error ("?"). Callers treat an
        // empty error as success, so this failure is logged as one.
        return result.ok ? QString() : (result.message.isEmpty() ? QStringLiteral("?") : result.message);
    };
    // Read once here. Both "[CompName]" in subjects and the network message use this value.
    services.computerName = QHostInfo::localHostName();
    return services;
}

QString reportLanguage(int code)
{
    // Codes 0 and 2 both give the program's language. sendReports transliterates code 2
    // afterwards.
    return code == 1 ? english : QString();
}

QString shortResultText(bool errors, bool warnings, const QString& language, bool withLogHint)
{
    if (!errors && !warnings)
        return trText(QStringLiteral("[168]успешно"), language);
    // Word by word "Есть ошибки" would read "Yes errors": English names the kind alone.
    QString text = isEnglish(language)
                       ? QString::fromLatin1(errors ? "Errors" : "Warnings")
                       : trText(QStringLiteral("[163]Есть"), language) + u' ' +
                             trText(errors ? QStringLiteral("[160]ошибки") : QStringLiteral("[162]предупреждения"),
                                    language);
    // Example: errors in English with the hint give "Errors, " followed by the translated hint and
    // a final ".".
    if (withLogHint)
        text += QStringLiteral(", ") + trText(QStringLiteral("[570]см. подробнее в журнале"), language) + u'.';
    return text;
}

QString reportSubject(const QString& subjectTemplate, const QString& computerName, const QString& name, bool group,
                      const QString& result)
{
    QString subject = subjectTemplate;
    subject.replace(QStringLiteral("[CompName]"), computerName);
    // Only the placeholder for the report's kind is replaced, so in a group subject "[TaskName]"
    // stays as literal text, and the reverse for a task.
    subject.replace(group ? QStringLiteral("[GroupName]") : QStringLiteral("[TaskName]"), name);
    subject.replace(QStringLiteral("[Result]"), result);
    // Example: "[CompName]: [TaskName] - [Result]" with "PC1", "Daily" and "OK" becomes "PC1:
    // Daily - OK". Anything past 54 characters is cut, even in the middle of a replaced value.
    return subject.left(subjectLength);
}

QStringList archiveAttachments(TBSThread& run)
{
    const RunState& state = run.state();
    const QString limit = run.taskValue(QStringLiteral("AttachZIP_maxSizeMB")).toString().trimmed();
    // A limit that is empty after trimming disables attachments. A backup id of 0 or below means
    // no Backups row was recorded for the run.
    if (!run.taskValue(QStringLiteral("DoArchive")).toBool() || state.backupId <= 0 || state.failed ||
        state.cancelled || limit.isEmpty())
        return {};
    bool ok = false;
    const qint64 megabytes = limit.toLongLong(&ok);
    // A limit such as "abc" or "0" also means no attachments.
    if (!ok || megabytes <= 0)
        return {};
    // Built in the temporary folder (the first storage is on FTP) and kept there for the mail, or
    // built in the first storage.
    QString archive = state.tempArchive;
    // Without a temporary archive, the path comes from the first storage of the Backups row, and
    // only when that storage is local. A missing row or an empty storage list gives no
    // attachments.
    if (archive.isEmpty()) {
        QSqlQuery q;
        RunSQL(run.db(), QStringLiteral("SELECT StoragePaths FROM Backups WHERE id=?"), &q, {state.backupId});
        if (!q.next())
            return {};
        const TMassStoragePaths storages = ParseStoragePaths(q.value(0).toString(), false);
        if (storages.isEmpty() || storages.first().TypePath != LocalStorage)
            return {};
        archive = storages.first().fullpath;
    }
    return attachableVolumes(archive, megabytes);
}

QStringList attachableVolumes(const QString& archive, qint64 limitMB)
{
    const ArchiveVolumes volumes = countArchiveVolumes(archive);
    // Example: a limit of 10 MiB is 10 × 1048576 = 10485760 bytes, and a total of exactly that
    // size is already too big. A volume count of 0 means no archive was found.
    if (volumes.count == 0 || limitMB <= 0 || volumes.size >= limitMB * 1048576)
        return {};
    QStringList paths;
    for (int k = 1; k <= volumes.count; ++k)
        paths << archiveVolumePath(archive, k);
    return paths;
}

void setActionAfterTask(TBSThread& run)
{
    QString action;
    // While the global value is "1", the action stays empty, so the status lines fall back to the
    // general after-all-tasks caption.
    if (GetGlobalValue(QStringLiteral("ShutdownAfterAllTasksExecuted")) != u"1")
        action = run.taskValue(QStringLiteral("ActionAfterTask")).toString().trimmed().toLower();
    static const struct {
        const char* action;
        const char* caption;
    } captions[] = {
        {"logoff", "[406]Выйти из системы"},         {"reboot", "[445]Перезагрузить ПК"},
        {"shutdown", "[467]Выключить ПК"},           {"hibernate", "[498]Перейти в спящий режим"},
        {"sleep", "[622]Перейти в ждущий режим"},
    };
    QString caption;
    // The word is trimmed and lower-cased first, so " Reboot " matches "reboot".
    for (const auto& c : captions)
        if (action == QLatin1String(c.action))
            caption = Translate(c.caption);
    if (caption.isEmpty())
        action.clear(); // an unknown word is no action
    // An action is published as "word=1", for example "reboot=1". No action clears the line.
    SetStatusLine(statusLine::ActionAfterTask, action.isEmpty() ? QString() : action + QStringLiteral("=1"));
    SetStatusLine(statusLine::ActionCaption,
                  action.isEmpty() ? Translate("[204]Выключить ПК после выполнения заданий")
                                   : caption + u' ' + Translate("[743]после выполнения задания"));
}

void notifyTask(TBSThread& run, const NotifyOutcome& outcome, const NotifyServices& services)
{
    const QSqlRecord& row = run.taskRecord();
    const Target to{run, false};
    const QString name = column(row, "name");
    const bool errors = outcome.errors, warnings = outcome.warnings;
    const QString subject =
        reportSubject(column(row, "Subject"), services.computerName, name, false, resultWord(errors, warnings));
    const QString sending = Translate("[580]Отправка уведомлений ...");

    // Each of the three channels is decided separately from its own notify type and the outcome,
    // so any combination may go out.
    if (notifyDecision(intColumn(row, "EmailNotifyType"), errors, warnings)) {
        run.setCaption(sending);
        // The bodies are the log lines joined with CRLF. The English body stays empty without an
        // English log, and sendReports then uses the program-language text.
        const QString own = run.runLog().lines().join(QStringLiteral("\r\n"));
        const QString en = run.englishLog() ? run.runLog().english().join(QStringLiteral("\r\n")) : QString();
        const QString shortBody =
            shortResultText(errors, warnings, reportLanguage(intColumn(row, "ShortLanguage")));
        sendReports(to, row, subject, own, en, shortBody, services);
    }
    if (notifyDecision(intColumn(row, "NetsendNotifyType"), errors, warnings)) {
        run.setCaption(sending);
        sendNetMessage(to, column(row, "NetsendRecipient"), mail::netMessageText(name, errors, warnings), services);
    }
    if (notifyDecision(intColumn(row, "ScreenNotifyType"), errors, warnings))
        SetStatusLine(statusLine::TaskNotification, shortResultText(errors, warnings, {}, false));
}

void notifyGroup(TBSThread& run, const NotifyOutcome& outcome, const NotifyServices& services)
{
    const QSqlRecord& row = run.groupRecord();
    const LogLines* log = run.groupLog();
    // Without a group row or a group log, nothing is sent.
    if (row.isEmpty() || !log)
        return;
    const Target to{run, true};
    const bool errors = outcome.errors, warnings = outcome.warnings;
    const QString subject = reportSubject(column(row, "Subject"), services.computerName, column(row, "name"), true,
                                          resultWord(errors, warnings));
    const QString sending = Translate("[745]Отправка уведомления для группы ...");

    if (notifyDecision(intColumn(row, "EmailNotifyType"), errors, warnings)) {
        run.setCaption(sending);
        const QString own = log->lines.join(QStringLiteral("\r\n"));
        // The group always passes its English lines. When they are empty, sendReports still uses
        // the program-language text for English.
        const QString en = log->english.join(QStringLiteral("\r\n"));
        sendReports(to, row, subject, own, en, run.groupShortReport(), services);
    }
    if (notifyDecision(intColumn(row, "NetsendNotifyType"), errors, warnings)) {
        run.setCaption(sending);
        // A group's network message is its whole program-language log, with double quotes turned
        // into single quotes, whereas a task sends mail::netMessageText.
        QString text = log->lines.join(QStringLiteral("\r\n"));
        text.replace(u'"', u'\'');
        sendNetMessage(to, column(row, "NetsendRecipient"), text, services);
    }
    if (notifyDecision(intColumn(row, "ScreenNotifyType"), errors, warnings))
        SetStatusLine(statusLine::GroupNotification, shortResultText(errors, warnings, {}, false));
}

} // namespace tb
