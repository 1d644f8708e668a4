#pragma once

#include "app/crash/ReportUpload.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tb {
class Settings;
}

namespace tb::crash {

inline constexpr char kDefaultReportUrl[] = "https://www.tarvelbackup.com/bug_report.php";

// The settings the critical-error handler reads, with their defaults.
struct ReportSettings {
    bool showWindow = false; // ShowErrorIfError
    bool restart = false;    // RestartProgramIfError
    bool autoSend = false;   // AutoSendIfError
    QString email;           // EmailContactIfError
    QString proxyRecord;     // SendErrorHTTPproxy unscrambled; empty when it cannot be read
    QString url = QString::fromLatin1(kDefaultReportUrl); // ErrorReportURL
    QString caFile;          // ErrorReportCAFile: certificates to trust instead of the system's

    static ReportSettings read(Settings& settings);
};

// The report text of the error window, lines joined by CR LF: date and time, the error text
// (two lines), an empty line, the description heading, the 49-hyphen line, the placeholder, two
// empty lines, the application line (title, build, the executable's date and size, the size of
// the database file) and the system line.
QString buildReportText(const QString& errorText, const QString& executable, const QString& databasePath,
                        const QDateTime& now = QDateTime::currentDateTime());

// Appends an entry to the error history "CriticalErrors.txt" and removes the description
// placeholder and the 49-hyphen line from the whole file, older entries included. The context is
// kept scrambled. Failures are ignored.
void appendHistory(const QString& path, const QString& reportText, const QString& context,
                   const QDateTime& now = QDateTime::currentDateTime());

// A report on its way to the maker's service.
class ErrorReport {
public:
    QString crashLog;
    QString context;      // the critical-error context; each sending adds the e-mail to it
    QString url;
    QString caFile;
    QString databasePath; // where a success is remembered

    // Sends the report text and the crash log (may run on any thread).
    UploadResult upload(const QString& reportText, const QString& email, const QString& proxyRecord) const;
    // After a success: stores the proxy record (scrambled) and the e-mail. Errors are ignored.
    void remember(const QString& email, const QString& proxyRecord) const;
};

// The report process: started by a failing process as "<executable> -crashreport <pid>".
bool isReportMode(const QStringList& arguments);
// Runs the critical-error handler for the crash log the failing process left in the data folder
// and returns the exit code (0). Needs the application object. A process that left no crash log of
// its own is not reported: no window, no upload, no history entry, no restart, and the last
// crash log "LastEurekaLog.elf" stays as it was. The restart follows the limit of RestartLimit.h.
int runReport(const QStringList& arguments);

} // namespace tb::crash
