#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVector>

namespace tb {

// Kinds of storage (`TypePath`).
enum StorageType : int { LocalStorage = 1, FtpStorage = 2 };

// One storage of a task (or one place a backup reached).
struct TStoragePath {
    QString fullpath;    // the storage folder; for FTP the folder on the server
    quint8 TypePath = 1; // 1 local or network folder, 2 FTP folder
    QString accessParam; // type 1: network access record (may be empty); type 2: FTP settings record
    int index = 0;       // position in the list, from 0

    bool operator==(const TStoragePath&) const = default;
};
using TMassStoragePaths = QVector<TStoragePath>;

// Decodes a storage list: three lines per storage ("fullpath=", "TypePath=", "accessParam="),
// taken while at least two lines remain and the current line contains "fullpath" (a missing last
// access line reads as empty). With `withConvertVariables` the date variables "[YYYY]", "[YY]" and
// "[MM]" of each path are replaced by those of `today`. A `TypePath` that is not 1 or 2 throws
// ZKError with the context "ParseStoragePaths: st=" + text + ", withConvertVariables=" + 1/0
// (passwords masked).
TMassStoragePaths ParseStoragePaths(const QString& text, bool withConvertVariables,
                                    const QDate& today = QDate::currentDate());
// Replaces "[YYYY]", "[YY]" and "[MM]" (in that order, every occurrence).
QString convertDateVariables(const QString& path, const QDate& today);
// The folder of a storage path that no date variable changes: the path itself when it has none,
// else the path up to the last "/" before its first variable ("/b/[YYYY]" and "/b/x-[YYYY]" give
// "/b").
QString folderBeforeDateVariables(const QString& path);

// With `index` -1 clears `list` and writes every storage's three lines; with the index of a
// storage appends only that storage's lines. Throws ZKError (context "PackStoragePaths: SList="
// + the list's text) for an unknown index, a type other than 1 or 2, or a line break in a value.
void PackStoragePaths(const TMassStoragePaths& paths, int index, QStringList& list);
// The whole list as stored: every line ended by CR LF.
QString PackStoragePathsText(const TMassStoragePaths& paths);

// How the server of an FTP settings record is reached.
enum class FtpProtocol : int {
    Ftp = 0,  // FTP, optionally with TLS (see FtpTls)
    Sftp = 1, // the SSH file transfer protocol
};
// TLS on an FTP control and data connection (explicit, "AUTH TLS").
enum class FtpTls : int {
    None = 0,        // plain FTP: what every record written before TLS was offered means
    WhenOffered = 1, // TLS when the server offers it, plain otherwise (the default of new settings)
    Required = 2,    // no connection without TLS
};

// FTP settings of an FTP storage or an FTP source list; the password in plain text.
// A default-constructed value is what a record without the protocol and TLS fields means (plain
// FTP); new settings start from newFTPSettings().
struct FTPSettings {
    QString address;
    QString port; // as typed
    bool isAnonymous = false;
    QString login;
    QString password;
    int timeout = 0;
    bool isPassiveMode = false;
    bool useProxy = false;
    QString proxyHost;
    QString proxyPort;
    int tryCount = 0;
    FtpProtocol protocol = FtpProtocol::Ftp;
    FtpTls tls = FtpTls::None;
    // TLS: the server's certificate must be valid for the address and signed by a trusted
    // authority, unless `fingerprint` accepts that server's key.
    bool verifyCertificate = true;
    // The server key the user accepted, as 64 hex digits of a SHA-256 hash (case ignored): for TLS
    // the certificate's public key (SubjectPublicKeyInfo), for SFTP the host key. With TLS a
    // matching key is accepted whatever the certificate says and any other key is refused; with
    // SFTP it is accepted besides the known_hosts file. Empty: none accepted.
    QString fingerprint;
    // SFTP: the user's private key file; empty logs in with the password. With a key the password,
    // when set, unlocks the key.
    QString sshKeyFile;

    bool operator==(const FTPSettings&) const = default;
};

// Settings for a new record: port 21, passive, 15 seconds, 3 attempts, TLS when offered with
// certificate checks.
FTPSettings newFTPSettings();

// "FTPAddress=...#FTPport=...#IsAnonymous=...#FTPlogin=...#FTPpassword=<scrambled>#Timeout=...
// #IsPassiveMode=...#ProxyHost=...#ProxyPort=...#TryCount=..."; values trimmed; the proxy fields
// empty without a proxy. Settings that use SFTP, TLS, an accepted key or an SSH key file go on with
// "#Protocol=" FTP/SFTP "#TLSMode=" 0/1/2 "#VerifyCert=" 1/0 "#Fingerprint=" hex "#SSHKeyFile="
// path; plain FTP settings stop after TryCount, exactly as records were before those fields.
// Throws ZKError when a value holds "#", ";", "=" or a line break.
QString BuildFTPSettings(const FTPSettings& settings);
// Reads a record (absent fields are empty, absent numbers 0; the password unscrambled; a proxy is
// in use when ProxyHost is set; absent protocol fields read as plain FTP with certificate checks).
// A number, password, protocol or TLS mode that cannot be read throws ZKError with the context
// "ReadFTPSettings: FTPSettings=" + the record (password masked).
FTPSettings ReadFTPSettings(const QString& record);

// Network access of a local or network storage; the password in plain text.
struct AccessParam {
    QString login;
    QString password;
    bool operator==(const AccessParam&) const = default;
};
// "login=" login "#password=" scrambled password, or "" when both are empty. Throws ZKError when
// the login holds "#", ";", "=" or a line break.
QString BuildAccessParam(const QString& login, const QString& password);
AccessParam ReadAccessParam(const QString& record);

// Display texts: "Server: a, Port:21, User: anonymous, Pass: ***, Mode: passive" (server part
// only `withServer`) and "login: u, password: ***" ("" for an empty record); one "*" per character.
QString GetFTPSettings_st(const QString& record, bool withServer);
QString GetAccessParam_st(const QString& record);

} // namespace tb
