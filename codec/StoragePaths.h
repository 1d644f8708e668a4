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

// FTP settings of an FTP storage or an FTP source list; the password in plain text.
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

    bool operator==(const FTPSettings&) const = default;
};

// "FTPAddress=...#FTPport=...#IsAnonymous=...#FTPlogin=...#FTPpassword=<scrambled>#Timeout=...
// #IsPassiveMode=...#ProxyHost=...#ProxyPort=...#TryCount=..."; values trimmed; the proxy fields
// empty without a proxy. Throws ZKError when a value holds "#", ";", "=" or a line break.
QString BuildFTPSettings(const FTPSettings& settings);
// Reads a record (absent fields are empty, absent numbers 0; the password unscrambled; a proxy is
// in use when ProxyHost is set). A number or password that cannot be read throws ZKError with the
// context "ReadFTPSettings: FTPSettings=" + the record (password masked).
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
