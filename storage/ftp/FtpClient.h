#pragma once

// One connection to an FTP, FTPS or SFTP server over libcurl: one easy handle per connection,
// reused for every command until the connection is closed. All paths are absolute paths on the
// server ("/" separated); the client never depends on a current folder. Everything is synchronous
// and belongs to the thread that calls it.

#include "codec/StoragePaths.h"
#include "storage/ftp/FtpListing.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tb {

// "" when the settings can be used to connect, else the translated reason: an address that is
// neither a host name (isValidServerName) nor an IP address, a port outside 1..65535 (also of the
// proxy), a login or password with a line break, an SSH key file that cannot be read, an accepted
// key that is not 64 hex digits.
QString checkFTPSettings(const FTPSettings& settings);

// The seconds of silence after which a connection counts as stalled: `Timeout` when above 0,
// else 15.
int ftpTimeoutSeconds(const FTPSettings& settings);
// Connection attempts of `TryCount`: at least 1.
int ftpTryCount(const FTPSettings& settings);

// Bounds of one folder's listing, so that no server can make a listing cost unbounded memory or
// commands. A listing beyond any of them fails (ListStep::Read) with a text naming the bound.
struct FtpListLimits {
    qint64 bytes = 64LL * 1024 * 1024; // of the listing's text
    qint64 entries = 1000000;          // lines of the listing
    int linkProbes = 10000;            // links asked what they lead to, one command each
};

// The TLS a connection with these settings insists on. A record with an accepted key never goes
// without TLS: the key was accepted from a server that had it, and a server that answers without
// TLS under that name may be someone else, so "when offered" counts as "required" there.
FtpTls ftpTlsInEffect(const FTPSettings& settings);

// While one lives, every connection made on its thread whose password went to the server without
// encryption ("TLS when offered", and the server offered none) is told to `notice` with the
// server's address, right after the login. Anonymous logins are not told: their password is a
// placeholder. Watches nest; the innermost one of the thread is told. A run keeps one around its
// steps to warn in its log.
class PlainLoginWatch {
public:
    explicit PlainLoginWatch(std::function<void(const QString& address)> notice);
    ~PlainLoginWatch();
    PlainLoginWatch(const PlainLoginWatch&) = delete;
    PlainLoginWatch& operator=(const PlainLoginWatch&) = delete;

    // Tells the thread's innermost watch, when there is one.
    static void tell(const QString& address);

private:
    std::function<void(const QString&)> m_notice;
    PlainLoginWatch* m_outer = nullptr;
};

class FtpClient {
public:
    FtpClient();
    ~FtpClient(); // disconnect()
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Takes the settings for the following connections (an open connection is closed first).
    // Returns checkFTPSettings(): with a reason, connect() fails with that reason.
    // FTP: user "anonymous" with a placeholder address as password, or the login; through a proxy
    // (ProxyHost) the gateway login "user@host" (":port" added when the port is not 21) with the
    // proxy as server and passive mode forced. TLS per ftpTlsInEffect(). SFTP: password, or the key file with
    // the password unlocking it; the host key checked against ~/.ssh/known_hosts and `fingerprint`.
    QString configure(const FTPSettings& settings);
    const FTPSettings& settings() const;

    // The protocol log: "> " + each command sent ("> PASS **hidden**" for the password), "< " +
    // each reply line, "* " + the library's own notes (never holding the password).
    void setProtocolLog(std::function<void(const QString& line)> log);
    // Asked often while waiting for the server; true stops the operation at once (wasCancelled()).
    void setCancelCheck(std::function<bool()> cancelled);
    // Told during a file transfer: the bytes of the file that are at the receiving side so far,
    // resume offset included.
    void setProgress(std::function<void(qint64 bytes)> progress);

    // Seconds of silence after which the connection counts as stalled, from now on (also for the
    // open connection); `Timeout` of the settings until then (e.g. longer for downloads once
    // connected).
    void setTimeout(int seconds);

    // Opens a new connection and logs in (a connection still open is closed first).
    bool connect();
    // Sends QUIT when connected and closes the connection; errors are ignored.
    void disconnect();
    // True from a successful connect() until disconnect() or a failure that broke the connection.
    bool isConnected() const;
    // The last successful connect() sent a password (not the anonymous placeholder) over a control
    // connection without TLS although the settings asked for TLS when offered.
    bool passwordSentInClear() const;

    // Single commands; false with errorText() on failure.
    bool changeDir(const QString& path);  // CWD
    bool makeDir(const QString& path);    // MKD
    bool removeDir(const QString& path);  // RMD
    bool deleteFile(const QString& path); // DELE (a symbolic link itself, never its target)
    // SIZE in binary mode: the bytes of a file, or -1.
    qint64 fileSize(const QString& path);
    // The server's FEAT lines, trimmed (asked once per connection). SFTP: none.
    QStringList features();
    // Interrupted transfers can be resumed: "REST STREAM" among the features; always for SFTP.
    bool supportsResume();

    // RNFR `from`, RNTO `to` (SFTP: rename). Whether an existing `to` is replaced is the server's
    // choice: many refuse, and the caller then deletes it first.
    bool rename(const QString& from, const QString& to);
    // MFMT with `modified` in UTC as "YYYYMMDDHHMMSS" (SFTP: mtime), to the second.
    bool setModified(const QString& path, const QDateTime& modified);
    // Modification times can be set: "MFMT" among the features; always for SFTP.
    bool supportsSetModified();

    // A folder's listing: CWD to `path` (the step Enter), then MLSD when the server offers MLST
    // and `format` allows it, else LIST (Read), parsed in memory (Parse). Links are probed by their
    // absolute paths. Names that cannot be used are left out and told in `skipped`. Only a
    // transfer the server confirmed as complete is a listing: one that broke off, was refused
    // after part of it came, went beyond the limits or lost the connection while its links were
    // probed fails (Read), and `entries` is then empty.
    // Some servers show a link in MLSD as the folder or file it leads to; ListFormat::Unix (LIST
    // only) keeps links apart for walks that must never follow them.
    enum class ListStep { Enter, Read, Parse };
    enum class ListFormat { Best, Unix };
    bool list(const QString& path, TFTPList& entries, QVector<FtpSkippedName>* skipped = nullptr,
              ListFormat format = ListFormat::Best);
    // The step of the last list() that failed.
    ListStep failedStep() const;
    // The bounds of the following listings (FtpListLimits' values until set).
    void setListLimits(const FtpListLimits& limits);

    // STOR `remotePath` from `localFile`, starting at `offset` (REST offset, then STOR with the rest
    // of the file). Succeeds when the server confirmed the transfer.
    bool upload(const QString& localFile, const QString& remotePath, qint64 offset);
    // The size of the file the last upload() wrote (FTP): for a whole upload the bytes the server
    // confirmed, for a resumed one what the server's SIZE told right after the transfer; -1 when
    // unknown (SFTP, a server without SIZE): ask fileSize().
    qint64 sizeAfterUpload() const;
    // RETR `remotePath` into `localFile`: from `offset` (REST) appending to the first `offset` bytes
    // of the local file, or with `offset` 0 replacing it. Succeeds when the server confirmed it.
    bool download(const QString& remotePath, const QString& localFile, qint64 offset);

    // The last failure: the server's reply when one refused the command, else the client's text;
    // texts of this program in the current language, or in `language` ("en" for English logs).
    QString errorText() const;
    QString errorText(const QString& language) const;
    // The last reply line of the server (also after success).
    QString lastReply() const;
    // The last failure broke the connection, or it could not be made (isConnected() is false).
    bool connectionLost() const;
    // The last operation was stopped through the cancel check.
    bool wasCancelled() const;

private:
    friend struct FtpServerKey probeServerKey(const FTPSettings& settings);
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The key of a server, for the user to accept ("accept this server's certificate").
struct FtpServerKey {
    QString fingerprint; // the value for FTPSettings::fingerprint; empty when none could be read
    QString description; // TLS: subject, issuer, validity and certificate SHA-256; SFTP: key type and
                         // "SHA256:" + Base64 as ssh-keygen shows it
    QString error;       // why no key could be read
};
// Connects to the server of `settings` without checking its key (and without logging in over an
// unchecked connection: TLS settings stop after the handshake, SFTP after the host key) and
// returns the key it shows. FTP settings without TLS have no key.
FtpServerKey probeServerKey(const FTPSettings& settings);

} // namespace tb
