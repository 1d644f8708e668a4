/*
 * Drives FTP and SFTP through libcurl for one storage connection. configure() turns the settings
 * into a base URL, a login and key checks; connect() builds one easy handle and logs in; each
 * later call sets a few options, runs them through perform(), and has them reset afterwards. The
 * private Impl owns that handle and a multi handle that keeps the connection between operations,
 * and libcurl's callbacks reach it through the user pointer to log commands and replies, feed
 * local files or in-memory listings, and ask the cancel test. Each operation leaves `error`,
 * `lost` and `cancelled` for the caller, and an error that breaks the connection closes both
 * handles, so calls that need the handle then report no connection until connect() runs again.
 * checkFTPSettings vets settings before use, and probeServerKey opens an anonymous connection only
 * to read the server's certificate or SSH key so that it can be accepted.
 */
#include "storage/ftp/FtpClient.h"

#include "base/Translator.h"
#include "codec/HostName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>

namespace tb {

namespace {

// Sent as the password of an anonymous login, as servers ask for an e-mail address.
const char anonymousPassword[] = "backup@example.org";

// Dictionary texts of this client's errors: Message::in passes them through Translate and then
// fills each "%s" or "%d" in turn from the message's arguments.
const QString textBadAddress = QStringLiteral("[1900]Неверный адрес сервера \"%s\".");
const QString textBadPort =
    QStringLiteral("[1901]Неверный номер порта \"%s\": допустимы числа от 1 до 65535.");
const QString textBadKeyFile = QStringLiteral("[1902]Не удалось прочитать файл ключа SSH \"%s\".");
const QString textBadFingerprint =
    QStringLiteral("[1903]Отпечаток ключа сервера \"%s\" должен состоять из 64 шестнадцатеричных цифр.");
const QString textKeyMismatch =
    QStringLiteral("[1904]Ключ сервера \"%s\" не совпадает с принятым в настройках. Возможно, соединение "
                   "перехвачено или ключ сервера заменен.");
const QString textCertificate = QStringLiteral(
    "[1905]Сертификат сервера \"%s\" не прошел проверку (%s). Если сертификат выдан самим сервером, "
    "примите его ключ в настройках FTP.");
const QString textHostKey = QStringLiteral(
    "[1906]Ключ SSH сервера \"%s\" (%s) не найден в файле known_hosts и не принят в настройках.");
const QString textTlsRequired =
    QStringLiteral("[1907]Сервер \"%s\" не поддерживает TLS, а настройки его требуют.");
const QString textBadPath = QStringLiteral("[1908]Недопустимый путь на сервере: \"%s\".");
const QString textLocalFile = QStringLiteral("[1909]Ошибка доступа к файлу \"%s\": %s");
const QString textBadCredentials = QStringLiteral(
    "[1914]Имя пользователя или пароль содержат символ перевода строки, которого не может быть в "
    "команде сервера.");
const QString textNotConnected = QStringLiteral("[1912]Нет соединения с сервером.");
const QString textTimeout = QStringLiteral("[1913]Сервер \"%s\" не ответил за %d с (%s).");
// The three listing bounds take the bound itself as their one argument, filled in by list() when a
// listing goes past it.
const QString textListingBytes = QStringLiteral("[2092]Список содержимого папки длиннее %s байт.");
const QString textListingEntries = QStringLiteral("[2093]В папке больше %s объектов.");
const QString textListingLinks = QStringLiteral("[2094]В папке больше %s символических ссылок.");

// curl_global_init must run once per process before the first easy handle; createHandle calls this
// each time, and the once_flag makes every call after the first do nothing, also across threads.
void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A message of this client: the dictionary text with its arguments, told in any language.
struct Message {
    // Either form goes through Translate; with no arguments the text is returned untouched, so a
    // server reply that happens to contain "%s" is shown as sent.
    QString text; // "[N]..." or a text of the server or the library, shown as it is
    QStringList args;
    QString in(const QString& language) const
    {
        const QString t = Translate(text, language);
        return args.isEmpty() ? t : formatText(t, args);
    }
};

// Errors after which the connection cannot be used any more (or never was).
bool breaksConnection(CURLcode code)
{
    // fail() closes both handles for these codes, so the next operation needs a new connect(); any
    // other code, such as a refused command, keeps the connection. A cancel (ABORTED_BY_CALLBACK)
    // and a refused login count as breaking too.
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_LOGIN_DENIED:
    case CURLE_SSH:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_AGAIN:
    case CURLE_FAILED_INIT:
    case CURLE_ABORTED_BY_CALLBACK:
        return true;
    default:
        return false;
    }
}

// Lower-case hex, two digits per byte, the form hostKeyHex and fingerprints of probeServerKey
// take.
QString hexOf(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// 64 hex digits are the 32 bytes of a SHA-256 hash; either letter case passes, and compare() in
// onHostKey ignores case as well.
bool isHexFingerprint(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

// A host without the brackets of an IPv6 address.
QString bareHost(const QString& text)
{
    // "[::1]" becomes "::1", so that urlHost can add the brackets back exactly once.
    QString host = text.trimmed();
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    return host;
}

// The host as it goes into a URL: an IPv6 address in brackets.
QByteArray urlHost(const QString& host)
{
    // Only an IPv6 address can contain a colon here, as the port is appended separately: "::1"
    // gives "[::1]", "host" stays as it is.
    return (host.contains(u':') ? u'[' + host + u']' : host).toUtf8();
}

// An empty field gives the protocol's default; any other text is read with toInt, which gives 0
// for non-numbers, so callers rely on checkFTPSettings having rejected such text first.
int portOf(const QString& typed, int fallback)
{
    const QString t = typed.trimmed();
    return t.isEmpty() ? fallback : t.toInt();
}

bool isValidHost(const QString& host)
{
    // Only a result of 1 from isValidServerName is accepted; an IPv6 literal passes on its own
    // check.
    return isValidServerName(host) == 1 || isIPv6Literal(host);
}

bool isValidPortText(const QString& typed)
{
    // An empty port is valid because portOf then takes the default (21 for FTP, 22 for SFTP); "0",
    // "70000" and "21x" are all refused.
    const QString t = typed.trimmed();
    if (t.isEmpty())
        return true;
    bool ok = false;
    const int port = t.toInt(&ok);
    return ok && port >= 1 && port <= 65535;
}

// A remote path that can be sent in a command: absolute, one line, no NUL.
bool isSendablePath(const QString& path)
{
    // The leading slash is also what urlOf relies on when it drops the first character after
    // "%2F"; a CR or LF would end the command early and start another.
    return path.startsWith(u'/') && !path.contains(u'\r') && !path.contains(u'\n') &&
           !path.contains(QChar(0));
}

// SHA-256 of the DER form of the public key (SubjectPublicKeyInfo) and of the certificate.
struct CertificateHashes {
    QByteArray publicKey;
    QByteArray certificate;
    QString description;
};

// Reads one PEM certificate; on any failure the hashes stay empty, and probeServerKey treats an
// empty public-key hash as an unreadable certificate.
CertificateHashes hashCertificate(const QByteArray& pem)
{
    CertificateHashes h;
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return h;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert)
        return h;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLength = 0;
    // The whole SubjectPublicKeyInfo in DER, as a pinned public key is compared.
    unsigned char* der = nullptr;
    // With a null output pointer i2d_PUBKEY allocates the DER buffer itself, which OPENSSL_free
    // releases below whether or not hashing succeeded.
    const int derLength = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
    if (derLength > 0 && EVP_Digest(der, size_t(derLength), md, &mdLength, EVP_sha256(), nullptr) == 1)
        h.publicKey = QByteArray(reinterpret_cast<const char*>(md), int(mdLength));
    OPENSSL_free(der);
    // The hash of the whole certificate is only shown to the user; the public-key hash above is
    // the one that gets pinned.
    if (X509_digest(cert, EVP_sha256(), md, &mdLength) == 1)
        h.certificate = QByteArray(reinterpret_cast<const char*>(md), int(mdLength));
    X509_free(cert);
    return h;
}

} // namespace

// Returns the translated text of the first problem found, or an empty string when the settings can
// be used; checks go in order: address, port, proxy (FTP only), credentials, fingerprint, SSH key
// file.
QString checkFTPSettings(const FTPSettings& s)
{
    const QString host = s.address.trimmed();
    if (!isValidHost(host))
        return formatText(Translate(textBadAddress), {host});
    if (!isValidPortText(s.port))
        return formatText(Translate(textBadPort), {s.port.trimmed()});
    // Only FTP checks the proxy, since configure ignores proxyHost when the protocol is SFTP.
    if (s.protocol == FtpProtocol::Ftp && !s.proxyHost.trimmed().isEmpty()) {
        if (!isValidHost(s.proxyHost.trimmed()))
            return formatText(Translate(textBadAddress), {s.proxyHost.trimmed()});
        if (!isValidPortText(s.proxyPort))
            return formatText(Translate(textBadPort), {s.proxyPort.trimmed()});
    }
    // A line break would end the command and start one of the text's own choosing.
    for (const QString& text : {s.login, s.password}) {
        if (text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0)))
            return Translate(textBadCredentials);
    }
    // An empty fingerprint means no key was accepted and is not an error.
    if (!s.fingerprint.trimmed().isEmpty() && !isHexFingerprint(s.fingerprint.trimmed()))
        return formatText(Translate(textBadFingerprint), {s.fingerprint.trimmed()});
    if (s.protocol == FtpProtocol::Sftp && !s.sshKeyFile.trimmed().isEmpty()) {
        // The key file is only opened to prove it can be read; its contents are not checked here
        // and the file closes when `key` goes out of scope.
        QFile key(s.sshKeyFile.trimmed());
        if (!key.open(QIODevice::ReadOnly))
            return formatText(Translate(textBadKeyFile), {s.sshKeyFile.trimmed()});
    }
    return {};
}

int ftpTimeoutSeconds(const FTPSettings& settings)
{
    // Zero or a negative value means the default of 15 seconds.
    return settings.timeout > 0 ? settings.timeout : 15;
}

int ftpTryCount(const FTPSettings& settings)
{
    // At least one try, whatever the settings hold.
    return settings.tryCount > 0 ? settings.tryCount : 1;
}

FtpTls ftpTlsInEffect(const FTPSettings& settings)
{
    // A pinned key is checked only during a TLS handshake, so with an accepted fingerprint an
    // optional TLS becomes required: a server that declines AUTH then fails instead of being used
    // unencrypted with the key never checked.
    if (settings.tls == FtpTls::WhenOffered && !settings.fingerprint.trimmed().isEmpty())
        return FtpTls::Required;
    return settings.tls;
}

namespace {
// Per thread, the innermost live watch; each watch keeps the one it replaced in m_outer, so
// watches form a stack that must unwind in reverse order of creation, as scoped objects do.
thread_local PlainLoginWatch* t_plainLoginWatch = nullptr;
}

PlainLoginWatch::PlainLoginWatch(std::function<void(const QString& address)> notice)
    : m_notice(std::move(notice)), m_outer(t_plainLoginWatch)
{
    t_plainLoginWatch = this;
}

PlainLoginWatch::~PlainLoginWatch()
{
    t_plainLoginWatch = m_outer;
}

// Only the innermost watch of the calling thread is told; with no watch, or one without a
// callback, the notice is dropped.
void PlainLoginWatch::tell(const QString& address)
{
    if (t_plainLoginWatch && t_plainLoginWatch->m_notice)
        t_plainLoginWatch->m_notice(address);
}

// One command sent and the reply lines it got.
struct Exchange {
    // As logged, with a PASS argument already masked; a reply that came before any command (the
    // greeting) sits in an exchange with an empty command.
    QByteArray command;
    QList<QByteArray> reply;
};

struct FtpClient::Impl {
    FTPSettings settings;
    QString settingsError;
    bool sftp = false;
    // With a proxy this names the proxy, not the server; the server then travels in the user name.
    QByteArray baseUrl; // "ftp://host:port" without the path
    QByteArray user;
    QByteArray password;
    // libcurl's pinned-key form: "sha256//" followed by the Base64 of the 32 raw hash bytes.
    QByteArray pinnedKey; // "sha256//" + Base64, TLS with an accepted key
    // Empty when the user has no known_hosts file; createHandle then gives libcurl "/dev/null".
    QByteArray knownHosts;
    QByteArray keyFile;

    CURL* curl = nullptr;
    // Created on the first operation and kept until close(); the easy handle is added to it and
    // removed again around each operation.
    CURLM* multi = nullptr; // holds the connection between operations
    // -1 whenever the size is unknown: before an upload, after a failed one, for SFTP, or when
    // SIZE got no "213" answer.
    qint64 sizeAfterUpload = -1;
    bool connected = false;
    // libcurl writes its detailed error text here; perform() empties it first so a stale text
    // never describes a new failure.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    std::function<void(const QString&)> log;
    std::function<bool()> cancelCheck;
    std::function<void(qint64)> progress;

    QList<Exchange> exchanges; // of the current operation
    // The latest reply line of the current operation; onDebug clears it whenever a command goes
    // out, so it always answers the most recent command or is empty.
    QByteArray lastReply;
    Message error;
    bool lost = false;
    bool cancelled = false;
    // Which stage of list() failed; meaningful only after list() returned false.
    ListStep failedStep = ListStep::Enter;
    // FEAT is asked once per connection; close() clears the cache, since a new connection may
    // reach another server.
    bool featuresKnown = false;
    QStringList features;
    // Set by connect() when a non-anonymous password went out while TLS was only optional and no
    // AUTH was accepted.
    bool passwordInClear = false; // of the last connect()

    // Transfer state
    QFile* file = nullptr;
    // Bytes already in place before a resumed transfer; onProgress adds libcurl's own count to it,
    // so progress counts the whole file.
    qint64 offset = 0;
    bool uploading = false;
    // While set, onWrite fills this buffer instead of `file`; resetOperation clears it so no
    // callback touches a buffer that has gone out of scope.
    QByteArray* sink = nullptr; // listing data
    // The bounds of a listing and what the one being read has come to; `sinkBounded` only while
    // list() reads.
    FtpListLimits listLimits;
    bool sinkBounded = false;
    qint64 sinkLines = 0;
    // Points at one of the listing texts, so list() can tell which bound was passed by comparing
    // addresses.
    const QString* sinkOverflow = nullptr; // the text of the bound a listing went beyond
    QString hostKeyText;        // SFTP: the key the server showed ("type SHA256:...")
    // Lower-case hex SHA-256 of the server's SSH key, compared with the settings' fingerprint and
    // returned by probeServerKey.
    QString hostKeyHex;

    ~Impl() { close(); }

    // The easy handle is already out of the multi handle at this point, since performEasy removes
    // it after every operation. Error and `lost` are kept, so a caller can still read why the
    // connection closed.
    void close()
    {
        if (curl) {
            curl_easy_cleanup(curl);
            curl = nullptr;
        }
        if (multi) {
            curl_multi_cleanup(multi); // sends QUIT on a connection that is still up
            multi = nullptr;
        }
        connected = false;
        featuresKnown = false;
        features.clear();
    }

    // A password of one or two characters is left in place: replacing so short a text would
    // scatter the mask through ordinary log lines.
    void writeLog(const QString& line) const
    {
        if (!log)
            return;
        QString text = line;
        // The password never appears in a log, whatever the library says.
        if (password.size() >= 3)
            text.replace(QString::fromUtf8(password), QStringLiteral("**hidden**"));
        log(text);
    }

    // libcurl calls this only because VERBOSE is on: HEADER_OUT carries the commands sent and
    // HEADER_IN the server's replies, which build `exchanges` and `lastReply`. Trailing CR/LF is
    // stripped first; the return value must be 0.
    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user)
    {
        auto* d = static_cast<Impl*>(user);
        QByteArray chunk(data, qsizetype(size));
        while (chunk.endsWith('\n') || chunk.endsWith('\r'))
            chunk.chop(1);
        switch (type) {
        case CURLINFO_HEADER_OUT: {
            // The password is masked before it reaches either the exchange list or the log; the
            // test ignores the case of the command.
            if (chunk.left(5).toUpper() == "PASS ")
                chunk = "PASS **hidden**";
            d->exchanges.push_back({chunk, {}});
            d->lastReply.clear();
            d->writeLog(QStringLiteral("> ") + QString::fromUtf8(chunk));
            break;
        }
        case CURLINFO_HEADER_IN:
            // One chunk may hold several reply lines, such as the body of a multi-line FEAT reply;
            // each line joins the exchange of the latest command.
            for (const QByteArray& line : chunk.split('\n')) {
                const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
                if (d->exchanges.isEmpty())
                    d->exchanges.push_back({QByteArray(), {}});
                d->exchanges.last().reply.push_back(l);
                d->lastReply = l;
                d->writeLog(QStringLiteral("< ") + QString::fromUtf8(l));
            }
            break;
        case CURLINFO_TEXT:
            // FTP is told by its commands and replies; SSH has no others to show.
            if (d->sftp)
                d->writeLog(QStringLiteral("* ") + QString::fromUtf8(chunk));
            break;
        default:
            break;
        }
        return 0;
    }

    // A non-zero return makes libcurl stop with ABORTED_BY_CALLBACK, which breaksConnection treats
    // as fatal. Progress is reported only for file transfers: resuming at 1000 bytes with 500 sent
    // reports 1500.
    static int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
    {
        auto* d = static_cast<Impl*>(user);
        if (d->cancelCheck && d->cancelCheck()) {
            d->cancelled = true;
            return 1;
        }
        if (d->file && d->progress)
            d->progress(d->offset + qint64(d->uploading ? ulnow : dlnow));
        return 0;
    }

    // A local read error aborts the upload; returning 0 at end of file tells libcurl the data is
    // complete.
    static size_t onRead(char* buffer, size_t size, size_t count, void* user)
    {
        auto* d = static_cast<Impl*>(user);
        const qint64 n = d->file ? d->file->read(buffer, qint64(size * count)) : 0;
        return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
    }

    // libcurl asks to seek when it has to reposition the source, such as an SFTP resume; only
    // absolute positions are supported.
    static int onSeek(void* user, curl_off_t offset, int origin)
    {
        auto* d = static_cast<Impl*>(user);
        if (!d->file || origin != SEEK_SET)
            return CURL_SEEKFUNC_CANTSEEK;
        return d->file->seek(qint64(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    }

    // Returning fewer bytes than offered makes libcurl stop with a write error. Bounds are tested
    // before appending, so the buffer never exceeds them: with a 1000-byte bound, 900 bytes held
    // and a 200-byte chunk arriving, the chunk is refused.
    static size_t onWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* d = static_cast<Impl*>(user);
        const qint64 bytes = qint64(size * count);
        if (d->sink) {
            if (d->sinkBounded) {
                if (d->sink->size() + bytes > d->listLimits.bytes) {
                    d->sinkOverflow = &textListingBytes;
                    return 0;
                }
                // Lines are counted cumulatively over all chunks; one line per entry is the
                // estimate checked against the entry bound.
                d->sinkLines += std::count(data, data + bytes, '\n');
                if (d->sinkLines > d->listLimits.entries) {
                    d->sinkOverflow = &textListingEntries;
                    return 0;
                }
            }
            d->sink->append(data, bytes);
            return size_t(bytes);
        }
        // A short write to the local file stops the transfer rather than leaving a file with a
        // gap.
        if (d->file && d->file->write(data, bytes) == bytes)
            return size_t(bytes);
        return 0; // a write error stops the transfer
    }

    // libcurl's SSH host-key check. A zero length means the key arrives as Base64 text; either way
    // the raw key is hashed with SHA-256, kept as hex and shown OpenSSH-style as "TYPE SHA256:"
    // plus unpadded Base64. The key passes when it equals the accepted fingerprint or known_hosts
    // matched; a rejection ends the connection and messageOf reports it with hostKeyText.
    static int onHostKey(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match, void* user)
    {
        auto* d = static_cast<Impl*>(user);
        const QByteArray blob = found->len ? QByteArray(found->key, qsizetype(found->len))
                                           : QByteArray::fromBase64(QByteArray(found->key));
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int mdLength = 0;
        EVP_Digest(blob.constData(), size_t(blob.size()), md, &mdLength, EVP_sha256(), nullptr);
        const QByteArray hash(reinterpret_cast<const char*>(md), int(mdLength));
        d->hostKeyHex = hexOf(hash);
        QByteArray shown = hash.toBase64();
        while (shown.endsWith('='))
            shown.chop(1);
        d->hostKeyText =
            keyTypeName(found->keytype) + QStringLiteral(" SHA256:") + QString::fromLatin1(shown);
        if (!d->settings.fingerprint.isEmpty() &&
            d->hostKeyHex.compare(d->settings.fingerprint.trimmed(), Qt::CaseInsensitive) == 0)
            return CURLKHSTAT_FINE;
        // With no user file, "/dev/null" stands in and could never match; the emptiness test keeps
        // that case from counting all the same.
        if (match == CURLKHMATCH_OK && !d->knownHosts.isEmpty())
            return CURLKHSTAT_FINE;
        return CURLKHSTAT_REJECT;
    }

    static QString keyTypeName(int type)
    {
        switch (type) {
        case CURLKHTYPE_RSA:
            return QStringLiteral("RSA");
        case CURLKHTYPE_DSS:
            return QStringLiteral("DSA");
        case CURLKHTYPE_ECDSA:
            return QStringLiteral("ECDSA");
        case CURLKHTYPE_ED25519:
            return QStringLiteral("ED25519");
        default:
            return QStringLiteral("key");
        }
    }

    // One value covers connecting, each server reply, waiting for an active-mode data connection
    // (in milliseconds, so 15 s gives 15000) and a stalled transfer: below LOW_SPEED_LIMIT of 1
    // byte/s for that many seconds.
    void applyTimeout()
    {
        const long timeout = ftpTimeoutSeconds(settings);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
        curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
        curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, timeout * 1000);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
    }

    // Sets every option that lasts the whole connection; per-operation options come later and
    // resetOperation clears them. Each callback gets `this`, so the Impl must stay at one address
    // while the handle lives, which the unique_ptr in FtpClient ensures.
    bool createHandle()
    {
        initCurl();
        curl = curl_easy_init();
        if (!curl)
            return false;
        // NOSIGNAL keeps libcurl from using signals for its timeouts, which is required when it
        // runs on threads other than the main one.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        // Without VERBOSE the debug callback is never called, and exchanges, lastReply and the log
        // would stay empty.
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Impl::onDebug);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
        // The progress callback, and with it the cancel test, runs only when NOPROGRESS is off.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Impl::onRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &Impl::onSeek);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        applyTimeout();
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        if (sftp) {
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "sftp");
            // Without a key file the password serves for password or keyboard-interactive login;
            // with one, only public-key login is offered and the password becomes the key's
            // passphrase.
            if (keyFile.isEmpty()) {
                curl_easy_setopt(curl, CURLOPT_SSH_AUTH_TYPES,
                                 long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
            } else {
                curl_easy_setopt(curl, CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PUBLICKEY));
                curl_easy_setopt(curl, CURLOPT_SSH_PRIVATE_KEYFILE, keyFile.constData());
                curl_easy_setopt(curl, CURLOPT_SSH_PUBLIC_KEYFILE, ""); // derived from the private key
                if (!password.isEmpty())
                    curl_easy_setopt(curl, CURLOPT_KEYPASSWD, password.constData());
            }
            // The key function is asked only with a known_hosts file: an empty one serves when the
            // user has none, so that an accepted key alone can do.
            curl_easy_setopt(curl, CURLOPT_SSH_KNOWNHOSTS,
                             knownHosts.isEmpty() ? "/dev/null" : knownHosts.constData());
            curl_easy_setopt(curl, CURLOPT_SSH_KEYFUNCTION, &Impl::onHostKey);
            curl_easy_setopt(curl, CURLOPT_SSH_KEYDATA, this);
            return true;
        }
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
        // NOCWD sends each path whole from the root instead of walking into folders with CWD;
        // urlOf's "%2F" form depends on this.
        curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
        // Any proxy setting forces passive mode, whatever the user chose.
        const bool passive =
            settings.isPassiveMode || settings.useProxy || !settings.proxyHost.trimmed().isEmpty();
        if (passive) {
            curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L);
            // The data connection goes to the server's own address, whatever PASV names.
            curl_easy_setopt(curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
        } else {
            // "-" lets libcurl pick the local address for active mode by itself.
            curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
        }
        // AUTH TLS is tried first when TLS is used at all.
        curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
        switch (ftpTlsInEffect(settings)) {
        case FtpTls::None:
            curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
            break;
        case FtpTls::WhenOffered:
            curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
            break;
        case FtpTls::Required:
            curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
            break;
        }
        if (!pinnedKey.isEmpty()) {
            // The accepted key replaces the certificate checks: it must match, nothing else counts.
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pinnedKey.constData());
        } else {
            // Level 2 also checks that the certificate names the host; with checks off, any
            // certificate is taken.
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, settings.verifyCertificate ? 1L : 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, settings.verifyCertificate ? 2L : 0L);
        }
        return true;
    }

    QByteArray rootUrl() const { return QByteArray(baseUrl + '/'); }

    // A command on a path: FTP's own, or the library's SFTP command with the path quoted.
    QByteArray pathCommand(const char* ftp, const char* sftpCommand, const QString& path) const
    {
        if (sftp)
            return QByteArray(sftpCommand) + ' ' + sftpQuoted(path);
        return QByteArray(ftp) + ' ' + path.toUtf8();
    }

    // A folder gets a trailing slash, which makes libcurl list it rather than fetch it as a file.
    // For FTP, "/x/y" as a folder becomes baseUrl + "/%2Fx/y/", the encoded slash marking the path
    // as absolute.
    QByteArray urlOf(const QString& path, bool folder) const
    {
        QString p = path;
        if (folder && !p.endsWith(u'/'))
            p += u'/';
        if (sftp)
            return baseUrl + QUrl::toPercentEncoding(p, "/");
        // With no CWD, a path after "%2F" goes to the server as the absolute path.
        return baseUrl + "/%2F" + QUrl::toPercentEncoding(p.mid(1), "/");
    }

    // The options one operation sets, back to their neutral values.
    void resetOperation()
    {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
        curl_easy_setopt(curl, CURLOPT_PREQUOTE, nullptr);
        curl_easy_setopt(curl, CURLOPT_POSTQUOTE, nullptr);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(0));
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(-1));
        curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 0L);
        curl_easy_setopt(curl, CURLOPT_FILETIME, 0L);
        curl_easy_setopt(curl, CURLOPT_CERTINFO, 0L);
        file = nullptr;
        sink = nullptr;
        sinkBounded = false;
        offset = 0;
        uploading = false;
    }

    // Owns a curl_slist for one operation; it must outlive perform(), as libcurl reads the list
    // while running, and resetOperation detaches it before the destructor frees it.
    struct SList {
        curl_slist* list = nullptr;
        SList() = default;
        explicit SList(const QList<QByteArray>& lines)
        {
            for (const QByteArray& line : lines)
                list = curl_slist_append(list, line.constData());
        }
        ~SList() { curl_slist_free_all(list); }
        SList(const SList&) = delete;
        SList& operator=(const SList&) = delete;
    };

    // Always returns false, so callers can return its result directly; a breaking error closes the
    // connection here.
    bool fail(Message message, bool breaks)
    {
        error = std::move(message);
        lost = breaks;
        if (breaks)
            close();
        return false;
    }

    // Counts as lost, so a caller that checks connectionLost() reconnects.
    bool notConnected()
    {
        cancelled = false;
        return fail({textNotConnected, {}}, true);
    }

    // Runs one prepared operation; false with the error set.
    bool perform()
    {
        exchanges.clear();
        lastReply.clear();
        errorBuffer[0] = 0;
        cancelled = false;
        const CURLcode code = performEasy();
        resetOperation();
        if (code == CURLE_OK) {
            error = {};
            lost = false;
            return true;
        }
        return fail(messageOf(code), breaksConnection(code));
    }

    // One operation of the handle through a multi handle of our own that keeps the connection.
    // curl_easy_perform would do the same with waits of up to a second where this libcurl sets
    // no timer: after the server's passive-mode answer it sometimes sleeps that second before it
    // opens the data connection, which made a run of many small files many times slower. Here
    // the wait is at most 10 ms; activity on the connections ends it at once.
    CURLcode performEasy()
    {
        // The multi handle holds the connection cache; adding and removing the easy handle around
        // each operation lets the connection outlive a single transfer.
        if (!multi && !(multi = curl_multi_init()))
            return CURLE_OUT_OF_MEMORY;
        if (curl_multi_add_handle(multi, curl) != CURLM_OK)
            return CURLE_FAILED_INIT;
        CURLcode result = CURLE_OK;
        int running = 1;
        while (running) {
            // A multi-level failure has no CURLcode of its own and is reported as out of memory.
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_OUT_OF_MEMORY;
                break;
            }
            // Waits at most 10 ms, or until a socket has activity, before driving the transfer
            // again.
            if (running)
                curl_multi_poll(multi, nullptr, 0, 10, nullptr);
        }
        int left = 0;
        // Only the completion message of this handle sets the result; any other message is read
        // and dropped.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
                result = message->data.result;
        }
        curl_multi_remove_handle(multi, curl);
        return result;
    }

    // A few codes get this client's own texts; otherwise a 4xx/5xx reply on a connection that is
    // still usable is shown as the server sent it, e.g. "550 No such file" after DELE, and
    // anything else falls back to libcurl's buffer or its generic text.
    Message messageOf(CURLcode code) const
    {
        const QString host = settings.address.trimmed();
        switch (code) {
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return {textKeyMismatch, {host}};
        case CURLE_PEER_FAILED_VERIFICATION:
            if (sftp)
                return {textHostKey, {host, hostKeyText}};
            return {textCertificate, {host, QString::fromUtf8(errorBuffer)}};
        case CURLE_USE_SSL_FAILED:
            return {textTlsRequired, {host}};
        case CURLE_OPERATION_TIMEDOUT:
            return {textTimeout,
                    {host, QString::number(ftpTimeoutSeconds(settings)),
                     errorBuffer[0] ? QString::fromUtf8(errorBuffer)
                                    : QString::fromUtf8(curl_easy_strerror(code))}};
        default:
            break;
        }
        // A server that refused the command says why better than the library does.
        const bool answered =
            !lastReply.isEmpty() && (lastReply.startsWith('4') || lastReply.startsWith('5'));
        if (answered && !breaksConnection(code))
            return {QString::fromUtf8(lastReply), {}};
        const QString text =
            errorBuffer[0] ? QString::fromUtf8(errorBuffer) : QString::fromUtf8(curl_easy_strerror(code));
        return {text, {}};
    }

    // Commands that need no data connection (SFTP: the library's quote commands).
    bool commands(const QList<QByteArray>& lines)
    {
        if (!curl)
            return notConnected();
        SList quote(lines);
        curl_easy_setopt(curl, CURLOPT_URL, rootUrl().constData());
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl, CURLOPT_QUOTE, quote.list);
        return perform();
    }

    // The server agreed to AUTH TLS (or AUTH SSL) in the last operation: the library then goes on
    // only once the handshake succeeded.
    bool tlsAccepted() const
    {
        for (const Exchange& e : exchanges) {
            if (e.command.toUpper().startsWith("AUTH ") && !e.reply.isEmpty() &&
                (e.reply.last().startsWith("234") || e.reply.last().startsWith("334")))
                return true;
        }
        return false;
    }

    // The reply lines of the first exchange of `command` in the last operation.
    QList<QByteArray> replyOf(const QByteArray& command) const
    {
        for (const Exchange& e : exchanges) {
            if (e.command.toUpper().startsWith(command))
                return e.reply;
        }
        return {};
    }

    // Backslashes are doubled before quotes are escaped, so an escape that was added is never
    // escaped again: a"b becomes "a\"b".
    static QByteArray sftpQuoted(const QString& path)
    {
        QByteArray bytes = path.toUtf8();
        bytes.replace('\\', "\\\\");
        bytes.replace('"', "\\\"");
        return '"' + bytes + '"';
    }

    // A path that cannot be sent leaves the connection as it is.
    bool badPath(const QString& path)
    {
        cancelled = false;
        return fail({textBadPath, {path}}, false);
    }
};

FtpClient::FtpClient() : d(std::make_unique<Impl>()) {}

FtpClient::~FtpClient()
{
    // Closing the handles also ends the multi handle's cached connection.
    disconnect();
}

// Drops any connection and stores the settings' error, which connect() returns instead of
// connecting. Through an FTP proxy, login "bob" for a server on port 2121 becomes "bob@host:2121",
// and the URL names the proxy host and port (21 by default).
QString FtpClient::configure(const FTPSettings& settings)
{
    disconnect();
    Impl& i = *d;
    i.settings = settings;
    i.settingsError = checkFTPSettings(settings);
    i.sftp = settings.protocol == FtpProtocol::Sftp;
    const QString host = bareHost(settings.address);
    const bool proxy = !i.sftp && !settings.proxyHost.trimmed().isEmpty();
    const int port = portOf(settings.port, i.sftp ? 22 : 21);
    QString user = settings.isAnonymous ? QStringLiteral("anonymous") : settings.login.trimmed();
    QByteArray server;
    if (proxy) {
        // A gateway login: the proxy learns the server from the user name.
        user += u'@' + host;
        if (port != 21)
            user += u':' + QString::number(port);
        server =
            urlHost(bareHost(settings.proxyHost)) + ':' + QByteArray::number(portOf(settings.proxyPort, 21));
    } else {
        server = urlHost(host) + ':' + QByteArray::number(port);
    }
    i.baseUrl = (i.sftp ? QByteArrayLiteral("sftp://") : QByteArrayLiteral("ftp://")) + server;
    i.user = user.toUtf8();
    // An anonymous login through a proxy sends a single blank as the password; directly, the fixed
    // address above.
    if (settings.isAnonymous)
        i.password = proxy ? QByteArray(" ") : QByteArray(anonymousPassword);
    else
        i.password = settings.password.toUtf8();
    i.pinnedKey.clear();
    const QString fingerprint = settings.fingerprint.trimmed();
    // A key is pinned only for FTP that may use TLS and only for a well-formed fingerprint; an
    // SFTP fingerprint is checked in onHostKey instead.
    if (!i.sftp && settings.tls != FtpTls::None && isHexFingerprint(fingerprint))
        i.pinnedKey = "sha256//" + QByteArray::fromHex(fingerprint.toLatin1()).toBase64();
    const QString knownHosts = QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
    // Looked up once here; a known_hosts file made later is seen only after the next configure().
    i.knownHosts = QFileInfo::exists(knownHosts) ? QFile::encodeName(knownHosts) : QByteArray();
    i.keyFile = QFile::encodeName(settings.sshKeyFile.trimmed());
    return i.settingsError;
}

const FTPSettings& FtpClient::settings() const
{
    return d->settings;
}

void FtpClient::setProtocolLog(std::function<void(const QString&)> log)
{
    d->log = std::move(log);
}

void FtpClient::setCancelCheck(std::function<bool()> cancelled)
{
    d->cancelCheck = std::move(cancelled);
}

void FtpClient::setProgress(std::function<void(qint64)> progress)
{
    d->progress = std::move(progress);
}

// A live handle takes the new value at once; otherwise createHandle applies it on the next
// connect().
void FtpClient::setTimeout(int seconds)
{
    d->settings.timeout = seconds;
    if (d->curl)
        d->applyTimeout();
}

// Always starts a new connection: the operation on the root URL with no body connects and logs in,
// and any failure, a settings error included, is reported as breaking.
bool FtpClient::connect()
{
    Impl& i = *d;
    i.close();
    i.cancelled = false;
    if (!i.settingsError.isEmpty())
        return i.fail({i.settingsError, {}}, true);
    if (!i.createHandle())
        return i.fail({QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT)), {}}, true);
    i.hostKeyText.clear();
    curl_easy_setopt(i.curl, CURLOPT_URL, i.rootUrl().constData());
    curl_easy_setopt(i.curl, CURLOPT_NOBODY, 1L);
    i.passwordInClear = false;
    if (!i.perform())
        return false;
    i.connected = true;
    // Anonymous logins are left out, as their password is no secret; a registered watch of this
    // thread learns of the plain login.
    if (!i.sftp && !i.settings.isAnonymous && ftpTlsInEffect(i.settings) == FtpTls::WhenOffered &&
        !i.tlsAccepted()) {
        i.passwordInClear = true;
        PlainLoginWatch::tell(i.settings.address.trimmed());
    }
    // features() sends FEAT, and OPTS is marked optional with "*"; a breaking failure in either
    // closes the connection, which is why `connected` is returned rather than true.
    if (!i.sftp && features().contains(QStringLiteral("UTF8"), Qt::CaseInsensitive)) {
        // Names go in UTF-8; servers that need to be told are told, the others may refuse.
        i.commands({QByteArrayLiteral("*OPTS UTF8 ON")});
    }
    return i.connected;
}

void FtpClient::disconnect()
{
    d->close();
}

bool FtpClient::isConnected() const
{
    // Both flags are needed: close() clears the handle on a breaking error even though connect()
    // once succeeded.
    return d->connected && d->curl;
}

bool FtpClient::passwordSentInClear() const
{
    return d->passwordInClear;
}

bool FtpClient::changeDir(const QString& path)
{
    Impl& i = *d;
    if (!isSendablePath(path))
        return i.badPath(path);
    if (!i.curl)
        return i.notConnected();
    // On FTP this changes the server's current folder for the operations that follow.
    if (!i.sftp)
        return i.commands({"CWD " + path.toUtf8()});
    // SFTP has no current folder: a folder is entered when its names can be read.
    QByteArray names;
    i.sink = &names;
    curl_easy_setopt(i.curl, CURLOPT_URL, i.urlOf(path, true).constData());
    curl_easy_setopt(i.curl, CURLOPT_DIRLISTONLY, 1L);
    return i.perform();
}

bool FtpClient::makeDir(const QString& path)
{
    if (!isSendablePath(path))
        return d->badPath(path);
    return d->commands({d->pathCommand("MKD", "mkdir", path)});
}

bool FtpClient::removeDir(const QString& path)
{
    if (!isSendablePath(path))
        return d->badPath(path);
    return d->commands({d->pathCommand("RMD", "rmdir", path)});
}

bool FtpClient::deleteFile(const QString& path)
{
    if (!isSendablePath(path))
        return d->badPath(path);
    return d->commands({d->pathCommand("DELE", "rm", path)});
}

qint64 FtpClient::fileSize(const QString& path)
{
    Impl& i = *d;
    if (!isSendablePath(path)) {
        i.badPath(path);
        return -1;
    }
    if (!i.curl) {
        i.notConnected();
        return -1;
    }
    // For SFTP, a request without body fills libcurl's content length with the file's size; -1
    // stays when libcurl has none.
    if (i.sftp) {
        curl_easy_setopt(i.curl, CURLOPT_URL, i.urlOf(path, false).constData());
        curl_easy_setopt(i.curl, CURLOPT_NOBODY, 1L);
        if (!i.perform())
            return -1;
        curl_off_t size = -1;
        curl_easy_getinfo(i.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        return qint64(size);
    }
    // SIZE is answered in binary mode only by many servers.
    if (!i.commands({QByteArrayLiteral("TYPE I"), "SIZE " + path.toUtf8()}))
        return -1;
    // Only a "213 <number>" reply gives a size, e.g. "213 1234" gives 1234; any other reply
    // becomes the error and -1 is returned, while the connection stays usable.
    const QList<QByteArray> reply = i.replyOf("SIZE ");
    const QByteArray last = reply.isEmpty() ? QByteArray() : reply.last();
    bool ok = false;
    const qint64 size = last.startsWith("213 ") ? last.mid(4).trimmed().toLongLong(&ok) : -1;
    if (!ok) {
        i.error = {QString::fromUtf8(last), {}};
        return -1;
    }
    return size;
}

QStringList FtpClient::features()
{
    Impl& i = *d;
    // SFTP has no FEAT, and without a handle the cached list (empty after close) is returned.
    if (i.sftp || i.featuresKnown || !i.curl)
        return i.features;
    // FEAT is optional ("*"), so a server that refuses it still caches an empty list; only a
    // failed operation leaves the cache unset, for a later call to ask again.
    if (!i.commands({QByteArrayLiteral("*FEAT")}))
        return {};
    i.featuresKnown = true;
    i.features.clear();
    const QList<QByteArray> reply = i.replyOf("FEAT");
    // The first and last lines are the reply's frame: "211-Features:", " MLST type*;", " UTF8",
    // "211 End" give "MLST type*;" and "UTF8".
    for (qsizetype k = 1; k + 1 < reply.size(); ++k) {
        const QString line = QString::fromUtf8(reply[k]).trimmed();
        if (!line.isEmpty())
            i.features << line;
    }
    return i.features;
}

bool FtpClient::supportsResume()
{
    if (d->sftp)
        return true;
    // Any feature line beginning with REST counts, such as "REST STREAM".
    for (const QString& feature : features()) {
        if (feature.startsWith(QLatin1String("REST"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool FtpClient::rename(const QString& from, const QString& to)
{
    Impl& i = *d;
    if (!isSendablePath(from))
        return i.badPath(from);
    if (!isSendablePath(to))
        return i.badPath(to);
    if (i.sftp)
        return i.commands({"rename " + Impl::sftpQuoted(from) + ' ' + Impl::sftpQuoted(to)});
    // Both commands run in one operation, so nothing else can come between RNFR and RNTO.
    return i.commands({"RNFR " + from.toUtf8(), "RNTO " + to.toUtf8()});
}

bool FtpClient::setModified(const QString& path, const QDateTime& modified)
{
    Impl& i = *d;
    if (!isSendablePath(path))
        return i.badPath(path);
    const QDateTime utc = modified.toUTC();
    // The C locale keeps day and month names in English whatever the system language, which the
    // date parser expects.
    if (i.sftp) {
        // The library reads the date as curl_getdate() does.
        const QString date = QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        return i.commands({"mtime " + Impl::sftpQuoted(date) + ' ' + Impl::sftpQuoted(path)});
    }
    // MFMT takes the time as UTC digits with no separators.
    return i.commands({"MFMT " + utc.toString(QStringLiteral("yyyyMMddhhmmss")).toLatin1() + ' ' + path.toUtf8()});
}

bool FtpClient::supportsSetModified()
{
    if (d->sftp)
        return true;
    const QStringList known = features();
    return std::any_of(known.cbegin(), known.cend(), [](const QString& feature) {
        // Matches MFMT alone or followed by parameters, but not a longer name that merely begins
        // with it.
        return feature.compare(QLatin1String("MFMT"), Qt::CaseInsensitive) == 0 ||
               feature.startsWith(QLatin1String("MFMT "), Qt::CaseInsensitive);
    });
}

// Runs in three stages, each recorded in failedStep before it can fail: entering the folder,
// reading the listing under the set bounds, then parsing it, where links are resolved by probing
// the server. On any failure `entries`, and `skipped` after parsing, are left empty.
bool FtpClient::list(const QString& path, TFTPList& entries, QVector<FtpSkippedName>* skipped,
                     ListFormat format)
{
    Impl& i = *d;
    entries.clear();
    i.failedStep = ListStep::Enter;
    if (!isSendablePath(path))
        return i.badPath(path);
    if (!i.curl)
        return i.notConnected();
    QByteArray data;
    bool mlsd = false;
    // A listing that went beyond a bound: nothing of it is kept.
    const auto overflowed = [&i, &data] {
        if (!i.sinkOverflow)
            return false;
        data = QByteArray();
        const qint64 bound = i.sinkOverflow == &textListingBytes ? i.listLimits.bytes : i.listLimits.entries;
        i.error = {*i.sinkOverflow, {QString::number(bound)}};
        i.failedStep = ListStep::Read;
        return true;
    };
    // Prepares onWrite for a bounded read into `data`, clearing the counts of any earlier attempt.
    const auto bound = [&i, &data] {
        i.sink = &data;
        i.sinkBounded = true;
        i.sinkLines = 0;
        i.sinkOverflow = nullptr;
    };
    if (i.sftp) {
        bound();
        curl_easy_setopt(i.curl, CURLOPT_URL, i.urlOf(path, true).constData());
        if (!i.perform()) {
            overflowed();
            return false;
        }
    } else {
        if (format == ListFormat::Best) {
            // MLSD is used only when the server announces MLST in FEAT.
            for (const QString& feature : features()) {
                if (feature.startsWith(QLatin1String("MLST"), Qt::CaseInsensitive))
                    mlsd = true;
            }
        }
        // The folder is entered by its absolute path; the listing is that of the current folder,
        // so that no name is ever taken for an option of LIST.
        Impl::SList quote({"CWD " + path.toUtf8()});
        // At most two rounds: MLSD first and, if the server refuses it after entering the folder,
        // LIST once.
        for (;;) {
            data.clear();
            bound();
            curl_easy_setopt(i.curl, CURLOPT_URL, i.rootUrl().constData());
            curl_easy_setopt(i.curl, CURLOPT_QUOTE, quote.list);
            if (mlsd)
                curl_easy_setopt(i.curl, CURLOPT_CUSTOMREQUEST, "MLSD");
            if (i.perform())
                break;
            if (overflowed())
                return false;
            const QList<QByteArray> cwd = i.replyOf("CWD ");
            // A 2xx reply to CWD means the folder was entered, so a later failure belongs to
            // reading.
            const bool entered = !cwd.isEmpty() && cwd.last().startsWith('2');
            // A server that announces MLST but refuses MLSD still has LIST; one that sent part of
            // a listing did not refuse.
            if (entered && mlsd && data.isEmpty() && !i.lost && !i.cancelled) {
                mlsd = false;
                continue;
            }
            i.failedStep = entered ? ListStep::Read : ListStep::Enter;
            return false;
        }
    }
    i.failedStep = ListStep::Parse;
    const QString folder = path.endsWith(u'/') ? path : path + u'/';
    int probes = 0;
    bool probesLost = false;
    // The parser calls this for each symbolic link to learn whether it points at a file or a
    // folder. On FTP a name without a dot is tried with SIZE, where a size means a file; other
    // names are tried by entering them, where success means a folder.
    const FtpLinkProbe probe = [this, folder, &probes, &probesLost](const QString& name) -> quint8 {
        // Past the bound, or once a probe lost the connection, the answer would be a guess: the
        // listing fails below.
        if (++probes > d->listLimits.linkProbes || probesLost)
            return FtpFileLink;
        const QString target = folder + name;
        bool kind = false;
        // Each probe costs a round trip to the server, which is why their number is bounded.
        if (!d->sftp && !name.contains(u'.'))
            kind = fileSize(target) >= 0;
        else
            kind = !changeDir(target);
        if (d->lost)
            probesLost = true;
        return kind ? FtpFileLink : FtpFolderLink;
    };
    const QString text = QString::fromUtf8(data);
    data = QByteArray();
    entries = mlsd ? parseMlsdListing(text, probe, skipped)
                   : parseUnixListing(text, QDateTime::currentDateTime(), probe, skipped);
    // The probe counter runs on past the bound, so a value above it shows that at least one link
    // got a forced answer and the listing cannot be trusted.
    if (probesLost || probes > i.listLimits.linkProbes) {
        entries.clear();
        if (skipped)
            skipped->clear();
        // A lost connection keeps the error of the probe that lost it.
        if (!probesLost)
            i.error = {textListingLinks, {QString::number(i.listLimits.linkProbes)}};
        i.failedStep = ListStep::Read;
        return false;
    }
    i.error = {};
    return true;
}

FtpClient::ListStep FtpClient::failedStep() const
{
    return d->failedStep;
}

void FtpClient::setListLimits(const FtpListLimits& limits)
{
    d->listLimits = limits;
}

// The local file is opened before anything goes to the server; an offset below zero or past the
// file's end restarts the upload from the beginning.
bool FtpClient::upload(const QString& localFile, const QString& remotePath, qint64 offset)
{
    Impl& i = *d;
    if (!isSendablePath(remotePath))
        return i.badPath(remotePath);
    if (!i.curl)
        return i.notConnected();
    QFile in(localFile);
    if (!in.open(QIODevice::ReadOnly)) {
        i.cancelled = false;
        return i.fail({textLocalFile, {localFile, in.errorString()}}, false);
    }
    const qint64 size = in.size();
    if (offset < 0 || offset > size)
        offset = 0;
    // FTP resumes with REST before the upload command: at an offset of 4,194,304 bytes of a
    // 10,485,760-byte file, REST 4194304 is sent and 6,291,456 bytes follow.
    Impl::SList rest(offset > 0 && !i.sftp ? QList<QByteArray>{"REST " + QByteArray::number(offset)}
                                           : QList<QByteArray>{});
    // After a resumed upload the size the server then holds is asked on the same exchange ("*": a
    // server without SIZE does not fail the upload; the size is then unknown). A whole upload
    // that the server confirmed holds the bytes sent: asking would cost a round trip per file.
    Impl::SList sizeAfter(!i.sftp && offset > 0 ? QList<QByteArray>{"*SIZE " + remotePath.toUtf8()}
                                                : QList<QByteArray>{});
    i.sizeAfterUpload = -1;
    i.file = &in;
    i.offset = offset;
    i.uploading = true;
    curl_easy_setopt(i.curl, CURLOPT_URL, i.urlOf(remotePath, false).constData());
    curl_easy_setopt(i.curl, CURLOPT_UPLOAD, 1L);
    if (i.sftp) {
        // The library seeks the file to the offset and appends there.
        curl_easy_setopt(i.curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(offset));
        curl_easy_setopt(i.curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    } else {
        in.seek(offset);
        curl_easy_setopt(i.curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(size - offset));
        curl_easy_setopt(i.curl, CURLOPT_PREQUOTE, rest.list);
        curl_easy_setopt(i.curl, CURLOPT_POSTQUOTE, sizeAfter.list);
    }
    const bool ok = i.perform();
    // For a whole FTP upload the bytes libcurl sent are taken as the server's size; for a resumed
    // one, the SIZE reply after it; SFTP leaves -1.
    if (ok && !i.sftp && offset == 0) {
        curl_off_t sent = -1;
        curl_easy_getinfo(i.curl, CURLINFO_SIZE_UPLOAD_T, &sent);
        i.sizeAfterUpload = qint64(sent);
    } else if (ok && !i.sftp) {
        const QList<QByteArray> reply = i.replyOf("SIZE ");
        const QByteArray last = reply.isEmpty() ? QByteArray() : reply.last();
        bool number = false;
        const qint64 held = last.startsWith("213 ") ? last.mid(4).trimmed().toLongLong(&number) : -1;
        i.sizeAfterUpload = number ? held : -1;
    }
    // The final report gives the whole file size, even when the transfer began at an offset.
    if (ok && i.progress)
        i.progress(size);
    return ok;
}

qint64 FtpClient::sizeAfterUpload() const
{
    return d->sizeAfterUpload;
}

bool FtpClient::download(const QString& remotePath, const QString& localFile, qint64 offset)
{
    Impl& i = *d;
    if (!isSendablePath(remotePath))
        return i.badPath(remotePath);
    if (!i.curl)
        return i.notConnected();
    QFile out(localFile);
    // Resuming needs a local file at least `offset` bytes long; anything past the offset is cut
    // off, so the server's data continues exactly there. Without an offset the file is emptied
    // first.
    const bool opened = offset > 0 ? out.open(QIODevice::ReadWrite) && out.size() >= offset &&
                                         out.resize(offset) && out.seek(offset)
                                   : out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened) {
        i.cancelled = false;
        return i.fail({textLocalFile, {localFile, out.errorString()}}, false);
    }
    i.file = &out;
    i.offset = offset;
    curl_easy_setopt(i.curl, CURLOPT_URL, i.urlOf(remotePath, false).constData());
    curl_easy_setopt(i.curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(offset));
    bool ok = i.perform();
    // Data still buffered might fail to reach the disk; that turns a successful transfer into a
    // failure, without dropping the connection.
    if (!out.flush() && ok) {
        ok = i.fail({textLocalFile, {localFile, out.errorString()}}, false);
    }
    if (ok && i.progress)
        i.progress(out.size());
    return ok;
}

QString FtpClient::errorText() const
{
    // The empty language gives Translate's default.
    return d->error.in(QString());
}

QString FtpClient::errorText(const QString& language) const
{
    return d->error.in(language);
}

QString FtpClient::lastReply() const
{
    return QString::fromUtf8(d->lastReply);
}

bool FtpClient::connectionLost() const
{
    return d->lost;
}

bool FtpClient::wasCancelled() const
{
    return d->cancelled;
}

// Nothing to show for plain FTP, which has neither key nor certificate: the result stays empty.
FtpServerKey probeServerKey(const FTPSettings& settings)
{
    FtpServerKey key;
    const QString problem = checkFTPSettings(settings);
    if (!problem.isEmpty()) {
        key.error = problem;
        return key;
    }
    if (settings.protocol == FtpProtocol::Ftp && settings.tls == FtpTls::None)
        return key;
    // No login over a connection whose key nobody checked: anonymous, and for SSH the key
    // function refuses the key once it has seen it.
    FTPSettings probe = settings;
    probe.isAnonymous = true;
    probe.fingerprint.clear();
    probe.verifyCertificate = false;
    if (probe.tls == FtpTls::WhenOffered)
        probe.tls = FtpTls::Required;
    probe.tryCount = 1;
    FtpClient client;
    client.configure(probe);
    FtpClient::Impl& i = *client.d;
    // Without known_hosts and with the fingerprint cleared, onHostKey records the key and then
    // always refuses it, so no SSH login follows.
    i.knownHosts.clear();
    if (!i.createHandle()) {
        key.error = QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT));
        return key;
    }
    curl_easy_setopt(i.curl, CURLOPT_URL, i.rootUrl().constData());
    curl_easy_setopt(i.curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(i.curl, CURLOPT_CERTINFO, 1L);
    // performEasy is called directly: the probe records no error state of its own and reads the
    // certificate or key even after a failure.
    const CURLcode code = i.performEasy();
    if (i.sftp) {
        if (i.hostKeyHex.isEmpty()) {
            key.error = i.messageOf(code).in(QString());
            return key;
        }
        key.fingerprint = i.hostKeyHex;
        key.description = i.hostKeyText;
        return key;
    }
    curl_certinfo* info = nullptr;
    curl_easy_getinfo(i.curl, CURLINFO_CERTINFO, &info);
    // A connection that succeeded without any certificate yields neither an error nor a
    // fingerprint.
    if (!info || info->num_of_certs < 1) {
        key.error = code == CURLE_OK ? QString() : i.messageOf(code).in(QString());
        return key;
    }
    QString subject, issuer, start, expire;
    QByteArray pem;
    // certinfo[0] is the server's own certificate; its lines read "Name:value", and the "Cert"
    // line holds the PEM text.
    for (curl_slist* s = info->certinfo[0]; s; s = s->next) {
        const QByteArray line(s->data);
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        const QString value = QString::fromUtf8(line.mid(colon + 1)).trimmed();
        if (name == "Subject")
            subject = value;
        else if (name == "Issuer")
            issuer = value;
        else if (name == "Start date")
            start = value;
        else if (name == "Expire date")
            expire = value;
        else if (name == "Cert")
            pem = line.mid(colon + 1);
    }
    const CertificateHashes hashes = hashCertificate(pem);
    if (hashes.publicKey.isEmpty()) {
        key.error = QStringLiteral("the server's certificate cannot be read");
        return key;
    }
    // The fingerprint is the public-key hash, the same value configure later turns into the pinned
    // key.
    key.fingerprint = hexOf(hashes.publicKey);
    QStringList pairs;
    // The certificate hash is shown as upper-case byte pairs joined by colons, e.g. the bytes 0xAB
    // and 0x01 give "AB:01".
    for (qsizetype k = 0; k < hashes.certificate.size(); ++k)
        pairs << QString::fromLatin1(hashes.certificate.mid(k, 1).toHex().toUpper());
    key.description = QStringLiteral("Subject: ") + subject + QStringLiteral("\nIssuer: ") + issuer +
                      QStringLiteral("\nValid: ") + start + QStringLiteral(" - ") + expire +
                      QStringLiteral("\nSHA-256: ") + pairs.join(u':');
    return key;
}

} // namespace tb
