/*
 * Sends one mail over SMTP through libcurl's easy interface and builds its headers and MIME parts.
 * sendMail clears the thread's error, then Sender::send checks attachments, host, port and
 * addresses before perform sets up the curl handle, the RCPT list, the headers and a MIME body
 * made of a quoted-printable text part plus one Base64 part per attachment. While curl runs,
 * onDebug follows the commands sent and the replies received in a Conversation, to learn which
 * SMTP step failed and whether the login succeeded, and onProgress relays progress and polls
 * cancellation. Every failure goes through fail, which stores the text in a thread-local error
 * that lastMailError reads and appends it to the optional dialogue.
 */
#include "mail/Mail.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/HostName.h"
#include "codec/Scramble.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QSqlRecord>
#include <QUrl>
#include <QUuid>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tb::mail {

namespace {

// Each thread keeps its own last error, so sendMail calls running at once on different threads
// never overwrite each other's text.
thread_local QString t_lastError;

// At most this many UTF-8 bytes go into one encoded word: "Subject: " and a word of 56 Base64
// characters stay within 78 characters a line.
constexpr int kWordBytes = 42;

// curl_global_init runs once per process, however many threads send, and always before perform's
// curl_easy_init; call_once makes concurrent first callers wait until it has finished.
void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The step of the conversation the client is in, learnt from the commands it sends.
enum class Step { Connect, Greet, Auth, Sender, Recipients, Data };

// State shared by onDebug and onProgress through their user pointers; it lives on perform's stack
// and is touched only during curl_easy_perform.
struct Conversation {
    Step step = Step::Connect;
    bool authenticated = false;
    QByteArray lastReply; // the server's last reply line to the current command
    bool quitting = false;  // QUIT sent: its reply must not hide the one that failed
    // The message being sent, whose progress and cancelled callbacks onProgress calls; perform
    // sets it before the transfer starts.
    const MailMessage* message = nullptr;
};

// Case-insensitive prefix test: only the line's first strlen(command) bytes are upper-cased, so
// "mail from:<a@b>" matches "MAIL FROM:"; `command` must therefore be given in upper case.
bool startsWith(const QByteArray& line, const char* command)
{
    return line.left(qsizetype(qstrlen(command))).toUpper() == command;
}

// libcurl hands each protocol line to this callback as header data: commands as
// CURLINFO_HEADER_OUT, server replies as CURLINFO_HEADER_IN. It returns 0 in every case, so it
// never interferes with the transfer.
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* talk = static_cast<Conversation*>(user);
    // Only the commands and replies matter, never the message's own bytes.
    if (talk->quitting || (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN))
        return 0;
    // Trimming drops the CR LF, so the prefix tests and the stored reply work on the bare text.
    const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
    if (type == CURLINFO_HEADER_OUT) {
        // After QUIT every further line is ignored by the test at the top, so step and lastReply
        // keep what they were when the transfer failed.
        if (startsWith(line, "QUIT")) {
            talk->quitting = true;
            return 0;
        }
        // Lines sent while authenticating are the mechanism's own (Base64 tokens): only MAIL
        // ends that step.
        if (talk->step == Step::Auth) {
            if (startsWith(line, "MAIL FROM:"))
                talk->step = Step::Sender;
        } else if (startsWith(line, "EHLO ") || startsWith(line, "HELO ") || startsWith(line, "STARTTLS")) {
            talk->step = Step::Greet;
        } else if (startsWith(line, "AUTH ")) {
            talk->step = Step::Auth;
        } else if (startsWith(line, "MAIL FROM:")) {
            talk->step = Step::Sender;
        } else if (startsWith(line, "RCPT TO:")) {
            talk->step = Step::Recipients;
        } else if (talk->step == Step::Recipients && startsWith(line, "DATA")) {
            talk->step = Step::Data;
        }
        // Each new command clears the reply, so a later failure that gets no reply is never blamed
        // on the previous command's text.
        talk->lastReply.clear();
    } else if (type == CURLINFO_HEADER_IN) {
        // A line arriving before any command is the server's greeting: a refusal there reports as
        // a greeting failure, not as a connect failure.
        if (talk->step == Step::Connect)
            talk->step = Step::Greet; // the server's greeting
        // 235 is SMTP's code for a successful authentication; it counts only while the step is
        // Auth.
        if (talk->step == Step::Auth && line.startsWith("235"))
            talk->authenticated = true;
        // Each line of a multi-line reply overwrites the previous one, so lastReply ends up
        // holding the reply's last line.
        talk->lastReply = line;
    }
    return 0;
}

// libcurl passes the download total and amount first and then the upload total and amount, so the
// first two are skipped and the upload pair is reported. A non-zero return makes libcurl abort the
// transfer, and failureOfStep then names the step the conversation was in.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent)
{
    const auto* talk = static_cast<const Conversation*>(user);
    if (talk->message->progress)
        talk->message->progress(qint64(sent), qint64(total));
    return talk->message->cancelled && talk->message->cancelled() ? 1 : 0;
}

// Deleter with one overload per libcurl type, so the handle, the lists and the MIME tree are freed
// on every return path of perform.
struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// On success curl_slist_append returns the list's head, which release and reset take over without
// freeing the nodes now chained to it. On a null result the list keeps its old nodes and the line
// is not added.
void append(std::unique_ptr<curl_slist, CurlFree>& list, const QByteArray& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (grown) {
        (void)list.release();
        list.reset(grown);
    }
}

// Only plain ASCII mail addresses without blanks and separators go into the commands and headers.
bool isPlainAddress(const QString& address)
{
    // An empty address is refused outright.
    if (address.isEmpty())
        return false;
    for (const QChar ch : address) {
        const char16_t c = ch.unicode();
        // Rejects blanks and control characters (everything up to ' '), every character past '~'
        // (so all non-ASCII), and the characters that would close or split "<address>" or a
        // recipient list: both "a b@x" and "a@x>" fail.
        if (c <= u' ' || c > u'~' || c == u'<' || c == u'>' || c == u',' || c == u';' || c == u'"')
            return false;
    }
    return true;
}

// Accepts only letters, digits, '.', '-', '_' and the ':' and brackets of IPv6 literals; anything
// else, such as '/' or '@', fails, so nothing but a host name can reach the URL.
bool isPlainHost(const QString& host)
{
    if (host.isEmpty())
        return false;
    for (const QChar ch : host) {
        const char16_t c = ch.unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
              c == u'-' || c == u'_' || c == u':' || c == u'[' || c == u']'))
            return false;
    }
    return true;
}

QByteArray serverUrl(const MailMessage& m)
{
    QString host = m.host.trimmed();
    // A bare IPv6 address such as "::1" becomes "[::1]", so its colons are not read as the
    // separator before the port.
    if (host.contains(u':') && !host.startsWith(u'['))
        host = u'[' + host + u']';
    // The path names the domain the client greets with.
    const QByteArray domain = QUrl::toPercentEncoding(QHostInfo::localHostName());
    const bool tlsFirst =
        m.security == MailSecurity::Tls || (m.security == MailSecurity::WhenOffered && m.port == 465);
    return (tlsFirst ? QByteArrayLiteral("smtps://") : QByteArrayLiteral("smtp://")) + host.toUtf8() + ':' +
           QByteArray::number(m.port) + '/' + (domain.isEmpty() ? QByteArrayLiteral("localhost") : domain);
}

// How much encryption the client insists on. A login never goes over a connection without it,
// except by the explicit choice of none.
curl_usessl sslUse(const MailMessage& m)
{
    // WhenOffered with a login demands encryption, so the password never goes in clear; without a
    // login STARTTLS is only tried, and the mail goes unencrypted when the server does not offer
    // it.
    switch (m.security) {
    case MailSecurity::None:
        return CURLUSESSL_NONE;
    case MailSecurity::WhenOffered:
        return m.useAuth ? CURLUSESSL_ALL : CURLUSESSL_TRY;
    case MailSecurity::StartTls:
    case MailSecurity::Tls:
        break;
    }
    // StartTls and Tls fall through to the strictest setting, and so does any value outside the
    // enumeration.
    return CURLUSESSL_ALL;
}

// The file name an attachment's part announces: the file's own name without control characters, so
// that no line break can end the header early and start one of the name's choosing. The library
// quotes the name and escapes its quotes and backslashes for mail.
QByteArray attachmentName(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    // Removes C0 and C1 control characters, CR and LF included, and the Unicode line and paragraph
    // separators.
    name.removeIf([](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
    name = name.trimmed();
    // A name left empty, for example one made only of blanks and control characters, is replaced
    // by "attachment".
    return name.isEmpty() ? QByteArrayLiteral("attachment") : name.toUtf8();
}

// CR LF line ends throughout, as the mail's text part needs them.
QByteArray bodyBytes(const QString& body)
{
    QString text = body;
    // CR LF is reduced to LF before lone CRs become LF, so no line end is doubled: "a\r\nb\rc"
    // becomes "a\nb\nc" and then "a\r\nb\r\nc".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    text.replace(u'\n', QLatin1String("\r\n"));
    return text.toUtf8();
}

QString fromHeader(const MailMessage& m)
{
    // Without a display name the From value is the bare address, without angle brackets.
    if (m.senderName.isEmpty())
        return m.senderAddress;
    const QString name = encodedWords(m.senderName);
    const QString address = u'<' + m.senderAddress + u'>';
    // The address goes on a line of its own where "From: ", the name and it would pass 78 characters.
    const qsizetype lastLine = name.size() - name.lastIndexOf(u'\n') - 1 + (name.contains(u'\n') ? 0 : 6);
    // lastLine is the width of the name's last line, plus 6 for "From: " when the name is a single
    // line. Example: one encoded word of 61 characters gives 67; with a 20-character "<address>",
    // 67 + 1 + 20 = 88 > 78, so the address moves to a continuation line that starts with a blank.
    return name + (lastLine + 1 + address.size() > 78 ? QLatin1String("\r\n ") : QLatin1String(" ")) + address;
}

QString messageId()
{
    QString domain = QHostInfo::localHostName();
    // A host name with characters outside isPlainHost, or with a colon, falls back to "localhost"
    // so that the id stays one plain token.
    if (!isPlainHost(domain) || domain.contains(u':'))
        domain = QStringLiteral("localhost");
    return u'<' + QUuid::createUuid().toString(QUuid::WithoutBraces) + u'@' + domain + u'>';
}

// Holds the message by reference, so it must not outlive it; sendMail creates one for each call
// and calls send once.
class Sender {
public:
    Sender(const MailMessage& message, QStringList* dialogue) : m_message(message), m_dialogue(dialogue) {}

    bool send()
    {
        const MailMessage& m = m_message;
        // Parsed once and kept for the RCPT list, the To header and the recipient failure text.
        m_recipients = parseRecipients(m.recipients);
        // Every attachment is checked before any connection is made, so a missing or unreadable
        // file means nothing is sent.
        for (const QString& path : m.attachments) {
            const QFileInfo file(path);
            if (!file.isFile() || !file.isReadable())
                return fail(formatText(Translate(QStringLiteral("[905]Объект \"%s\" недоступен или отсутствует.")), {path}));
        }
        if (!isPlainHost(m.host.trimmed()) || m.port < 1 || m.port > 65535)
            return fail(connectFailure(), QString::fromUtf8(curl_easy_strerror(CURLE_URL_MALFORMAT)));
        if (!isPlainAddress(m.senderAddress))
            return fail(senderFailure(), QStringLiteral("The address is not a plain mail address."));
        if (m_recipients.isEmpty())
            return fail(recipientsFailure(), QStringLiteral("No recipient address is given."));
        for (const QString& to : std::as_const(m_recipients)) {
            // Each recipient must pass both the plain-character test and isValidEmail returning 1;
            // the first one that fails stops the send.
            if (!isPlainAddress(to) || isValidEmail(to) != 1)
                return fail(recipientsFailure(), QStringLiteral("\"%1\" is not a plain mail address.").arg(to));
        }
        return perform();
    }

private:
    QString connectFailure() const
    {
        return formatText(Translate(QStringLiteral("[845]Не удалось установить соединение с почтовым сервером \"%s\".")),
                          {m_message.host});
    }
    QString noEncryptionFailure() const
    {
        return formatText(Translate(QStringLiteral(
                              "[2302]Почтовый сервер \"%s\" не предложил шифрование (STARTTLS), а без него ни логин, "
                              "ни письмо не отправляются. Письмо не отправлено. Чтобы отправить его, выберите другой "
                              "вариант в параметре \"%s\" на странице \"Уведомление\" задания.")),
                          {m_message.host, Translate(QStringLiteral("[2300]Защита соединения"))});
    }
    QString senderFailure() const
    {
        return QStringLiteral("Error setting the sender MailFrom: %1.").arg(m_message.senderAddress);
    }
    QString recipientsFailure() const
    {
        return QStringLiteral("Error setting the recipients: %1.").arg(m_recipients.join(u';'));
    }

    // Joins the step's message and the reason with a blank and always returns false, so callers
    // can write `return fail(...)`.
    bool fail(const QString& message, const QString& reason = {})
    {
        t_lastError = reason.isEmpty() ? message : message + u' ' + reason;
        say(t_lastError);
        return false;
    }
    void say(const QString& line)
    {
        if (m_dialogue)
            m_dialogue->append(line);
    }

    QString toHeader() const
    {
        // Each recipient goes in angle brackets, and the list folds with CR LF and a tab after
        // each comma, so a long list never makes one overlong header line.
        QStringList quoted;
        for (const QString& to : m_recipients)
            quoted << u'<' + to + u'>';
        return quoted.join(QLatin1String(",\r\n\t"));
    }

    bool perform()
    {
        const MailMessage& m = m_message;
        initCurl();
        std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
        if (!curl)
            return fail(connectFailure(), QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT)));
        CURL* c = curl.get();
        // The buffer must outlive curl_easy_perform, which writes the client's error text into it;
        // it is read only after the transfer.
        char errorBuffer[CURL_ERROR_SIZE] = {};
        Conversation talk;
        talk.message = &m;

        const QByteArray url = serverUrl(m);
        curl_easy_setopt(c, CURLOPT_URL, url.constData());
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
        // NOSIGNAL keeps libcurl from using signals for its timeouts, which a program that sends
        // from several threads needs.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // Connecting gives up after 30 seconds, each server reply may take up to 60, and a
        // transfer below 1 byte per second for 60 seconds is dropped.
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, 60L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(sslUse(m)));
        const QByteArray caFile = QFile::encodeName(m.caFile);
        if (!caFile.isEmpty())
            curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
        // The steps are followed through the commands the client sends.
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, onDebug);
        curl_easy_setopt(c, CURLOPT_DEBUGDATA, &talk);
        // Progress reports must be on, or the xferinfo callback and with it cancellation would
        // never run.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &talk);

        // Authentication: the strongest SASL method the server offers (libcurl's choice).
        const QByteArray login = m.login.toUtf8();
        const QByteArray password = m.password.toUtf8();
        if (m.useAuth) {
            curl_easy_setopt(c, CURLOPT_USERNAME, login.constData());
            curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
        }

        // MAIL FROM takes the address in angle brackets, as each RCPT entry does below.
        const QByteArray from = '<' + m.senderAddress.toUtf8() + '>';
        curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
        std::unique_ptr<curl_slist, CurlFree> rcpt;
        for (const QString& to : std::as_const(m_recipients))
            append(rcpt, '<' + to.toUtf8() + '>');
        // The recipient list stays alive in its unique_ptr until perform returns, because libcurl
        // reads it during the transfer.
        curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());

        const QString to = toHeader();
        std::unique_ptr<curl_slist, CurlFree> headers;
        // The Date header is written in local time in RFC 2822 form.
        append(headers, "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8());
        append(headers, "From: " + fromHeader(m).toUtf8());
        append(headers, "To: " + to.toUtf8());
        if (!m.subject.isEmpty())
            append(headers, "Subject: " + encodedWords(m.subject).toUtf8());
        append(headers, "Message-ID: " + messageId().toUtf8());
        // For an SMTP upload with a MIME body, libcurl writes this list as the mail's top-level
        // headers.
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

        std::unique_ptr<curl_mime, CurlFree> mime(curl_mime_init(c));
        // The text part comes first and each attachment follows in the order of m.attachments.
        curl_mimepart* text = curl_mime_addpart(mime.get());
        const QByteArray body = bodyBytes(m.body);
        curl_mime_data(text, body.constData(), size_t(body.size()));
        curl_mime_type(text, "text/plain; charset=UTF-8");
        curl_mime_encoder(text, "quoted-printable");
        for (const QString& path : m.attachments) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            // The file is read during the transfer; the path is given in the file system's own
            // encoding.
            curl_mime_filedata(part, QFile::encodeName(path).constData());
            curl_mime_filename(part, attachmentName(path).constData());
            curl_mime_type(part, "application/octet-stream");
            curl_mime_encoder(part, "base64");
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

        // Blocks until the mail is sent, the server refuses, a timeout strikes or the progress
        // callback cancels.
        const CURLcode code = curl_easy_perform(c);
        curl_off_t connectTime = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connectTime);
        // Connected when libcurl measured a connect time (zero when no connection was made) or
        // when any server line moved the step past Connect.
        const bool connected = connectTime > 0 || talk.step != Step::Connect;
        if (connected)
            say(formatText(Translate(QStringLiteral("[824]Соединение с почтовым сервером \"%s\" установлено.")), {m.host}));
        if (talk.authenticated)
            say(Translate(QStringLiteral("[847]Аутентификация прошла успешно.")));

        bool sent = code == CURLE_OK;
        if (sent) {
            t_lastError.clear();
            QString plainTo = to;
            // The folding of the To header is removed, so the log line shows the recipients on one
            // line.
            plainTo.remove(u'\r').remove(u'\n').remove(u'\t');
            say(formatText(Translate(QStringLiteral("[858]Письмо с темой \"%s\" отправлено на адрес: %s")),
                           {m.subject, plainTo}));
        } else {
            // The server's refusal says most; the client's own text where the server said nothing.
            QString reason = QString::fromUtf8(errorBuffer).trimmed();
            if (reason.isEmpty())
                reason = QString::fromUtf8(curl_easy_strerror(code));
            // A 4xx or 5xx reply from the server replaces the client's text: after a refused RCPT,
            // for example, the reason is the server's "550 ..." line.
            if (talk.lastReply.startsWith('4') || talk.lastReply.startsWith('5'))
                reason = QString::fromUtf8(talk.lastReply);
            // A server that offered no STARTTLS while encryption was required gets a message of
            // its own, with no reason appended.
            if (code == CURLE_USE_SSL_FAILED)
                fail(noEncryptionFailure());
            else
                fail(failureOfStep(code, connected, talk.step), reason);
        }
        if (connected)
            say(Translate(QStringLiteral("[862]Соединение с почтовым сервером завершено.")));
        return sent;
    }

    QString failureOfStep(CURLcode code, bool connected, Step step) const
    {
        // A refused login is always reported as an authentication failure, whatever step the
        // conversation had reached; otherwise a run that never connected reports the connect
        // failure.
        if (code == CURLE_LOGIN_DENIED)
            step = Step::Auth;
        else if (!connected)
            return connectFailure();
        switch (step) {
        case Step::Connect:
        case Step::Greet:
            return formatText(Translate(QStringLiteral("[846]Ошибка приветствия почтового сервера \"%s\".")), {m_message.host});
        case Step::Auth:
            return formatText(Translate(QStringLiteral("[857]Ошибка аутентификации на почтовом сервере \"%s\" для пользователя: %s.")),
                              {m_message.host, m_message.login});
        case Step::Sender:
            return senderFailure();
        case Step::Recipients:
            return recipientsFailure();
        case Step::Data:
            // A failure during DATA, and so while the message itself was sent, gets the generic
            // message.
            break;
        }
        return Translate(QStringLiteral("[588]Не удалось отправить сообщение."));
    }

    const MailMessage& m_message;
    QStringList* m_dialogue;
    QStringList m_recipients;
};

} // namespace

MailSecurity mailSecurityOf(const QVariant& column)
{
    bool ok = false;
    // A null column becomes -1 and any non-numeric text fails toInt, so both, like an out-of-range
    // number such as 7, read as WhenOffered; "2" gives StartTls.
    const int value = column.isNull() ? -1 : column.toInt(&ok);
    if (!ok || value < int(MailSecurity::None) || value > int(MailSecurity::Tls))
        return MailSecurity::WhenOffered;
    return MailSecurity(value);
}

QStringList parseRecipients(const QString& recipients)
{
    QString text = recipients;
    // Blanks go first, so trimmed only strips other whitespace such as tabs; "a@x, b@y;;c@z"
    // becomes "a@x;b@y;;c@z" and splits into three addresses.
    text.remove(u' ');
    text = text.trimmed().replace(u',', u';');
    return text.split(u';', Qt::SkipEmptyParts);
}

QString encodedWords(const QString& text)
{
    QStringList words;
    QByteArray chunk;
    for (qsizetype i = 0; i < text.size();) {
        // One character (a surrogate pair counts as one) is never split between words.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = text.mid(i, length).toUtf8();
        // A character's bytes are added until the next one would pass 42: Cyrillic letters take 2
        // bytes each, so 21 of them fill one word and the 22nd starts the next. The non-empty test
        // keeps a lone character from producing an empty word.
        if (!chunk.isEmpty() && chunk.size() + bytes.size() > kWordBytes) {
            words << QLatin1String("=?UTF-8?B?") + QLatin1String(chunk.toBase64()) + QLatin1String("?=");
            chunk.clear();
        }
        chunk += bytes;
        i += length;
    }
    // Text with no characters still gives one word, with nothing encoded in it.
    if (!chunk.isEmpty() || words.isEmpty())
        words << QLatin1String("=?UTF-8?B?") + QLatin1String(chunk.toBase64()) + QLatin1String("?=");
    return words.join(QLatin1String("\r\n "));
}

bool sendMail(const MailMessage& message, QStringList* dialogue)
{
    // The error and the dialogue are reset before each send, so they hold only this call's
    // outcome.
    t_lastError.clear();
    if (dialogue)
        dialogue->clear();
    return Sender(message, dialogue).send();
}

QString lastMailError()
{
    return t_lastError;
}

QString sendReportMail(const QVariantMap& row, const QString& recipients, const QStringList& attachments,
                       const QString& subject, const QString& body)
{
    MailMessage m;
    m.senderAddress = row.value(QStringLiteral("FromEmail")).toString().trimmed();
    m.useAuth = row.value(QStringLiteral("IsSMTPauth")).toBool();
    m.login = row.value(QStringLiteral("SMTPlogin")).toString();
    // A ZKError from unscrambling leaves the password empty instead of ending the report.
    try {
        m.password = unscramblePassword(row.value(QStringLiteral("SMTPpwd")).toString());
    } catch (const ZKError&) {
        m.password.clear();
    }
    m.security = mailSecurityOf(row.value(QStringLiteral("SMTPSecurity")));
    const int port = row.value(QStringLiteral("SMTPport")).toInt();
    // A missing, non-numeric, zero or negative port means 25; senderName is never set here, so
    // From holds the address alone.
    m.port = port > 0 ? port : 25;
    m.host = row.value(QStringLiteral("SMTPhost")).toString().trimmed();
    m.recipients = recipients;
    m.attachments = attachments;
    m.subject = subject;
    m.body = body;
    // The result is not needed: lastMailError is empty exactly when the mail went out.
    sendMail(m);
    return lastMailError();
}

QString sendReportMail(const QSqlRecord& row, const QString& recipients, const QStringList& attachments,
                       const QString& subject, const QString& body)
{
    // Copies each field into a map by its name, so both overloads read the columns through one
    // function.
    QVariantMap columns;
    for (int i = 0; i < row.count(); ++i)
        columns.insert(row.fieldName(i), row.value(i));
    return sendReportMail(columns, recipients, attachments, subject, body);
}

} // namespace tb::mail
