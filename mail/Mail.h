#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class QSqlRecord;

namespace tb::mail {

// How the connection to the mail server is protected (the task column `SMTPSecurity`).
enum class MailSecurity : int {
    None = 0,        // no encryption, the login included: only by the user's explicit choice
    WhenOffered = 1, // STARTTLS when the server offers it (tasks made before the choice existed; an
                     // empty column). A login goes only over an encrypted connection, so with one
                     // the server must offer STARTTLS. Port 465 means TLS from the start.
    StartTls = 2,    // STARTTLS required: nothing is sent unless the server offers it (new tasks)
    Tls = 3,         // TLS from the start (SMTPS, usually port 465)
};
// The value of an `SMTPSecurity` column: an empty or unknown value reads as WhenOffered.
MailSecurity mailSecurityOf(const QVariant& column);

// One mail to send. Texts are Unicode; the mail goes out in UTF-8 (headers and body alike).
struct MailMessage {
    QString host;
    int port = 25;
    MailSecurity security = MailSecurity::WhenOffered;
    QString senderName;      // display name of the From header; empty: the address alone
    QStringList attachments; // paths of files sent as parts of their own; every one must exist
    QString password;
    QString login;
    bool useAuth = false;    // authenticate with the strongest method the server offers
    QString body;
    QString recipients;      // addresses separated by "," or ";"
    QString subject;
    QString senderAddress;

    // A file of certificates to trust instead of the system's (tests with their own server).
    QString caFile;
    // Bytes sent so far and the total (0 while unknown); may be empty.
    std::function<void(qint64 sent, qint64 total)> progress;
    // Polled while sending, about once a second at least; true ends the sending as failed.
    std::function<bool()> cancelled;
};

// Sends the mail over SMTP: connect, greet, authenticate when asked, sender, recipients, then the
// message (a text/plain UTF-8 body and each attachment as application/octet-stream in Base64).
// False when any step fails; lastMailError() then says which step and why: the step's message, a
// blank and the client's or the server's text. A server without the encryption `security` asks
// for gets nothing (no login, no mail), and the error names the setting to change ("[2302]"). With `dialogue` the list is cleared and gets a
// line per step (connected, authenticated, sent or the failure, disconnected). Nothing is sent
// when an attachment is missing. A dead server never holds the call for long: connecting gives up
// after 30 seconds, and a connection that moves nothing for 60 seconds is dropped. Thread-safe.
bool sendMail(const MailMessage& message, QStringList* dialogue = nullptr);

// The error text of the calling thread's last sendMail, empty when that mail went out. Each
// thread has its own, so a report sent by a run and a test sent from the editor at the same time
// never read each other's error.
QString lastMailError();

// The recipient list: every blank removed, "," read as ";", split at ";"; empty pieces (a
// doubled or trailing separator) are skipped.
QStringList parseRecipients(const QString& recipients);

// A header text as RFC 2047 encoded words "=?UTF-8?B?...?=": one word when the text's UTF-8
// bytes fit (up to 42 bytes), else several separated by CR LF and a blank, each holding whole
// characters, so that no header line grows past 78 characters and every reader joins them back.
QString encodedWords(const QString& text);

// The mail server settings of a `Tasks` row (`FromEmail`, `IsSMTPauth`, `SMTPlogin`, the
// scrambled `SMTPpwd`, `SMTPport`, `SMTPhost`, `SMTPSecurity`) with the given recipients, attachments, subject and
// body: sends and gives the error text, empty when the mail went out. A stored password that
// cannot be unscrambled is taken as empty (the server then refuses the login).
QString sendReportMail(const QVariantMap& row, const QString& recipients, const QStringList& attachments,
                       const QString& subject, const QString& body);
QString sendReportMail(const QSqlRecord& row, const QString& recipients, const QStringList& attachments,
                       const QString& subject, const QString& body);

} // namespace tb::mail
