/*
 * Runs the critical-error handler in its own report process and builds the parts it uses.
 * runReport reads the crash log the failing process left, then takes the settings and the running
 * task from the database when that program had it connected. It builds an ErrorReport and the
 * window's text, appends the history, keeps the log and removes the draft. Then it sends at once,
 * shows the window, or prints the text to standard error. A configured restart comes last and is
 * gated by the restart limit. ErrorReport::upload and remember serve the sending: the first builds
 * the request, the second stores the e-mail and proxy after a success.
 */
#include "app/crash/ErrorReport.h"

#include "app/crash/CrashHandler.h"
#include "app/crash/CrashLog.h"
#include "app/crash/ErrorForm.h"
#include "app/crash/RestartLimit.h"
#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/Scramble.h"
#include "storage/SizeText.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "ui/Dialogs.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QSaveFile>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace tb::crash {

namespace {

// The hyphen line under the description heading. appendHistory strips every occurrence of it from
// the history file, so no text that must stay there may contain it.
const QString kHyphenLine = QString(49, u'-');
// Upper bound (4 MiB) on how much of the draft crash log is read; a longer log is cut at that
// size.
constexpr qint64 kMaxCrashLog = 4 * 1024 * 1024;

// Text the user replaces with a description. appendHistory removes it, so an untouched report
// leaves an empty description in the history.
QString placeholder()
{
    return Translate(QStringLiteral("[561]< Опишите здесь >"));
}

QString dateTimeText(const QDateTime& at)
{
    return QLocale::system().toString(at.date(), QLocale::ShortFormat) + u' ' + trace::longTimeText(at.time());
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
// short write leaves the old file whole.
bool writeFile(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

// The report process's own trace and language, as the program's start sets them (without the
// start lines: this is not a start of the program).
void prepareProcess()
{
    const QString tracePath = dataFolder() + QStringLiteral("trace.log");
    trace::configure(tracePath, trace::decide(tracePath).enabled);
    QString error;
    // A missing or unreadable dictionary is only traced; preparation goes on.
    if (!translator().load(programFolder() + QStringLiteral("zk.lng"), &error))
        Trace(error);
    // The language comes from the ini setting, falling back to the locale; only a language the
    // translator accepts also becomes the default.
    QString lang = readLanguageSetting(programFolder() + QStringLiteral("zk.ini"));
    if (lang.isEmpty())
        lang = languageFromLocale();
    if (translator().setLanguage(lang))
        translator().setDefaultLanguage(translator().currentLanguageCode());
}

// Gives an empty name when the row is missing or the query throws; the error is traced, so a
// failing lookup never stops the report.
QString taskName(Database& db, int id)
{
    try {
        QSqlQuery q;
        RunSQL(db, QStringLiteral("SELECT name FROM Tasks WHERE id=?"), &q, {id});
        if (q.next())
            return q.value(0).toString();
    } catch (const ZKError& e) {
        Trace(QStringLiteral("CriticalError: ") + e.text());
    }
    return {};
}

// Waits until the failing process has ended (also as a zombie), at most `timeoutMs`.
void waitForEnd(qint64 pid, int timeoutMs)
{
    // The state letter follows ") " after the command name, which may itself contain parentheses,
    // hence the last ')'. Polling is every 50 ms, so 10000 ms means at most 200 reads. A missing
    // file (process reaped), an unparsable line or state Z ends the wait, and a pid of 0 or below
    // returns at once.
    const QString stat = QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/stat");
    for (int waited = 0; pid > 0 && waited < timeoutMs; waited += 50) {
        QFile f(stat);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QByteArray line = f.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || line.mid(close + 2, 1) == "Z")
            return;
        QThread::msleep(50);
    }
}

} // namespace

ReportSettings ReportSettings::read(Settings& settings)
{
    ReportSettings s;
    // A flag is true only for the exact value "1"; a missing or other value gives false.
    s.showWindow = settings.read(QStringLiteral("ShowErrorIfError"), QStringLiteral("0")) == u"1";
    s.restart = settings.read(QStringLiteral("RestartProgramIfError"), QStringLiteral("0")) == u"1";
    s.autoSend = settings.read(QStringLiteral("AutoSendIfError"), QStringLiteral("0")) == u"1";
    s.email = settings.read(QStringLiteral("EmailContactIfError"));
    // A proxy value that cannot be unscrambled is traced and leaves proxyRecord empty, so the
    // report goes out without a proxy instead of failing.
    try {
        s.proxyRecord = unscramblePassword(settings.read(QStringLiteral("SendErrorHTTPproxy")));
    } catch (const ZKError& e) {
        Trace(QStringLiteral("CriticalError: SendErrorHTTPproxy cannot be read: ") + e.text());
    }
    s.url = settings.read(QStringLiteral("ErrorReportURL"), QString::fromLatin1(kDefaultReportUrl));
    s.caFile = settings.read(QStringLiteral("ErrorReportCAFile"));
    return s;
}

QString buildReportText(const QString& errorText, const QString& executable, const QString& databasePath,
                        const QDateTime& now)
{
    const AppInfo& info = AppInfo::current();
    const QFileInfo exe(executable);
    const QStringList lines = {
        trace::timestampPrefix(now).chopped(2),
        errorText,
        QString(),
        Translate(QStringLiteral("[547]Ситуация, при которой возникла ошибка:")),
        kHyphenLine,
        placeholder(),
        QString(),
        QString(),
        QStringLiteral("Application: ") + info.title + QStringLiteral(",  ") + Translate(QStringLiteral("[146]Номер сборки:")) +
            u' ' + QString::number(info.build) + QStringLiteral(",  modified: ") + dateTimeText(exe.lastModified()) +
            QStringLiteral(", size: ") + QString::number(exe.size()) + QStringLiteral(" bytes, Tid file size=") +
            FormatSize(SizeUnit::Auto, false, 2, QFileInfo(databasePath).size()),
        QStringLiteral("OS: ") + QSysInfo::prettyProductName() + QStringLiteral(", LangID=") +
            translator().currentLanguageName(),
    };
    return lines.join(QStringLiteral("\r\n"));
}

// Rewrites the whole file rather than appending, because the strip below also applies to older
// entries.
void appendHistory(const QString& path, const QString& reportText, const QString& context, const QDateTime& now)
{
    // A missing or unreadable history starts from CR LF, so the first entry begins on its own
    // line; an existing empty file starts from nothing.
    QString text = QStringLiteral("\r\n");
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(existing.readAll());
    existing.close();
    // Without a final line break the bar would join the last line of the previous entry.
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += QStringLiteral("\r\n");
    const QString bar = QStringLiteral("=====================================");
    text += bar + QStringLiteral(" Error date: ") + dateTimeText(now) + u' ' + bar + QStringLiteral("\r\n") + reportText +
            QStringLiteral("\r\n") + QStringLiteral("debug level=\"") + scramblePassword(context) + QStringLiteral("\"\r\n");
    text.remove(placeholder());
    text.remove(kHyphenLine);
    if (!writeFile(path, text.toUtf8()))
        Trace(QStringLiteral("CriticalError: the history \"") + path + QStringLiteral("\" could not be written"));
}

UploadResult ErrorReport::upload(const QString& reportText, const QString& email, const QString& proxyRecord) const
{
    // The e-mail is added only to this request's context; the member stays as it is, since the
    // method is const.
    const QString sentContext = context + QStringLiteral(", E-mail: ") + email.trimmed();
    UploadRequest request;
    request.url = url;
    request.caFile = caFile;
    request.proxyRecord = proxyRecord;
    request.crashLog = crashLog.toUtf8();
    // The report text, an empty line and the context with the e-mail are scrambled as one block;
    // the crash log goes unscrambled in its own field.
    request.debugInfo = scramblePassword(reportText + QStringLiteral("\r\n\r\n") + sentContext).toUtf8();
    return uploadReport(request);
}

void ErrorReport::remember(const QString& email, const QString& proxyRecord) const
{
    // A database that is not there is not created here: the next start must find none.
    if (!QFileInfo(databasePath).isFile())
        return;
    try {
        Database db(databasePath, QStringLiteral("crash-report"));
        db.connect();
        Settings settings(db);
        const QString scrambled = scramblePassword(proxyRecord);
        // A cut record could not be read back.
        if (scrambled.size() <= Settings::maxValueLength)
            settings.write(QStringLiteral("SendErrorHTTPproxy"), scrambled);
        else
            Trace(QStringLiteral("CriticalError: the proxy record is too long to be stored"));
        settings.write(QStringLiteral("EmailContactIfError"), email.trimmed());
        db.disconnect();
    } catch (const ZKError& e) {
        Trace(QStringLiteral("CriticalError: the report settings were not stored: ") + e.text());
    }
}

bool isReportMode(const QStringList& arguments)
{
    return !arguments.isEmpty() && arguments.first() == u"-crashreport";
}

// Steps are numbered as the handler's sequence; step 4 is the setCriticalError call.
int runReport(const QStringList& arguments)
{
    // The failing process's output streams may have no reader any more.
    std::signal(SIGPIPE, SIG_IGN);
    prepareProcess();
    // A missing or non-numeric pid gives 0, for which waitForEnd returns at once.
    const qint64 failingPid = arguments.value(1).toLongLong();

    QString log;
    {
        QFile draft(draftLogPath(failingPid));
        if (draft.open(QIODevice::ReadOnly))
            log = QString::fromUtf8(draft.read(kMaxCrashLog));
    }
    // Only a process that failed writes a crash log before it starts its report: without one there
    // is nothing to report, and the last report's files stay as they are.
    if (log.isEmpty()) {
        Trace(QStringLiteral("CriticalError: process ") + QString::number(failingPid) +
              QStringLiteral(" left no crash log; nothing is reported"));
        return 0;
    }
    const ProgramState state = stateOf(log);
    const QString databasePath = dataFolder() + QLatin1String(databaseFileName);

    // 1, 2: the settings, from the database when the failing program had it open.
    ReportSettings settings;
    QString context = state.context;
    // Stays false when the database was not open in the failing program or cannot be opened, which
    // forces the window below since no stored settings exist. A throw after connecting leaves it
    // true with default settings.
    bool connected = false;
    if (state.databaseConnected && QFileInfo(databasePath).isFile()) {
        try {
            Database db(databasePath, QStringLiteral("crash-report"));
            db.connect();
            connected = true;
            Settings stored(db);
            settings = ReportSettings::read(stored);
            // 3: the running task in front of the context.
            if (state.runningTaskId > 0)
                context = QStringLiteral(", CurrentTask: (id=") + QString::number(state.runningTaskId) +
                          QStringLiteral(", name=\"") + taskName(db, state.runningTaskId) + QStringLiteral("\") ") + context;
            db.disconnect();
        } catch (const ZKError& e) {
            Trace(QStringLiteral("CriticalError: the database cannot be read: ") + e.text());
        }
    }
    setCriticalError(context);

    // 5: the error window and its report.
    const QString errorText = errorTextOf(log);
    ErrorReport report{log, context, settings.url, settings.caFile, databasePath};
    // The window is built before the history is written, so the history gets form.reportText(),
    // the same text the window starts with.
    ErrorForm form(report, buildReportText(errorText, QCoreApplication::applicationFilePath(), databasePath),
                   settings.email, settings.proxyRecord, settings.autoSend);
    Trace(QStringLiteral("<<< CriticalError: ErrorText=\"") + errorText + u'"');

    // 6: the history and the last crash log.
    appendHistory(dataFolder() + QStringLiteral("CriticalErrors.txt"), form.reportText(), context);
    if (!writeFile(dataFolder() + QStringLiteral("LastEurekaLog.elf"), log.toUtf8()))
        Trace(QStringLiteral("CriticalError: LastEurekaLog.elf could not be written"));
    // The draft is removed only after its log was handed to the last-log file, even if that write
    // failed.
    QFile::remove(draftLogPath(failingPid));

    // 7: sending, or the window.
    if (settings.autoSend) {
        form.send();
    } else if (settings.showWindow || !connected) {
        // When dialogs are suppressed, the title and report go to standard error instead of a
        // modal window.
        if (ui::dialogsSuppressed()) {
            std::fprintf(stderr, "%s:\n%s\n", qPrintable(form.windowTitle()), qPrintable(form.reportText()));
            std::fflush(stderr);
        } else {
            form.exec();
        }
    }

    // 8: the restart, only after a completed start-up, and not too often.
    if (settings.restart && state.started && allowAutomaticRestart(restartsPath())) {
        waitForEnd(failingPid, 10000);
        const bool restarted =
            QProcess::startDetached(QCoreApplication::applicationFilePath(), {QStringLiteral("-progrestarted")});
        Trace(QStringLiteral("CriticalError: restart with -progrestarted") +
              (restarted ? QString() : QStringLiteral(" failed")));
    }
    Trace(QStringLiteral("<<< CriticalError: end"));
    return 0;
}

} // namespace tb::crash
