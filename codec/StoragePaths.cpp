/*
 * Encodes and decodes the text records behind a task's storages: storage lists as three-line
 * groups, FTP settings and network access as "#"-separated name=value records, and display texts
 * with the password shown as stars. It also expands the date variables of storage paths. Most
 * functions run inside withContext, so a ZKError from their body carries a context naming the call
 * and its input, with passwords masked. Writers check typed text values before building a record.
 * Readers give absent fields as empty or 0 and throw on numbers, types and modes they cannot
 * accept.
 */
#include "codec/StoragePaths.h"

#include "codec/Context.h"
#include "codec/KeyValue.h"
#include "codec/LineReader.h"
#include "codec/Messages.h"
#include "codec/Scramble.h"

namespace tb {

namespace {

const QString crlf = QStringLiteral("\r\n");

// A field value of a key-value record: trimmed, without the record's separators, and without
// "=", which could make a later field's name appear inside this value (readers take the first
// "name=" of the record).
QString fieldValue(const char* field, const QString& value)
{
    const QString v = value.trimmed();
    if (v.contains(u'#') || v.contains(u';') || v.contains(u'='))
        throw ZKError(msg::separatorInField(QString::fromLatin1(field)));
    requireOneLine(v);
    return v;
}

int numberField(const QString& record, const char* field)
{
    // An absent or blank field reads as 0; any other text must be a whole int, or the ZKError
    // names the field and the text.
    const QString text = getVal(record, QString::fromLatin1(field)).trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        throw ZKError(msg::invalidField(QString::fromLatin1(field), text));
    return value;
}

// The fields added for SFTP and TLS, written only when they say more than "plain FTP", so that a
// plain FTP record stays as it always was.
QString extendedFields(const FTPSettings& s)
{
    // These are exactly the values of a default FTPSettings. newFTPSettings sets TLS to
    // WhenOffered, so records built from new settings always carry the extra fields.
    if (s.protocol == FtpProtocol::Ftp && s.tls == FtpTls::None && s.verifyCertificate && s.fingerprint.isEmpty() &&
        s.sshKeyFile.isEmpty())
        return {};
    // Fingerprint and key file go through fieldValue, so a separator in them throws just as it
    // does in the base fields.
    return QStringLiteral("#Protocol=") +
           (s.protocol == FtpProtocol::Sftp ? QStringLiteral("SFTP") : QStringLiteral("FTP")) +
           QStringLiteral("#TLSMode=") + QString::number(int(s.tls)) + QStringLiteral("#VerifyCert=") +
           flagText(s.verifyCertificate) + QStringLiteral("#Fingerprint=") + fieldValue("Fingerprint", s.fingerprint) +
           QStringLiteral("#SSHKeyFile=") + fieldValue("SSHKeyFile", s.sshKeyFile);
}

QString stars(const QString& password)
{
    // Keeps only the length: one "*" per character of the unscrambled password.
    return QString(password.size(), u'*');
}

} // namespace

QString convertDateVariables(const QString& path, const QDate& today)
{
    // The year is padded to four digits, and "[YY]" takes characters 2 and 3 of that text, its
    // last two digits. Month 3 becomes "03".
    const QString year = QStringLiteral("%1").arg(today.year(), 4, 10, QLatin1Char('0'));
    QString out = path;
    out.replace(QStringLiteral("[YYYY]"), year);
    out.replace(QStringLiteral("[YY]"), year.mid(2, 2));
    out.replace(QStringLiteral("[MM]"), QStringLiteral("%1").arg(today.month(), 2, 10, QLatin1Char('0')));
    return out;
}

QString folderBeforeDateVariables(const QString& path)
{
    qsizetype first = -1;
    for (const QLatin1String variable : {QLatin1String("[YYYY]"), QLatin1String("[YY]"), QLatin1String("[MM]")}) {
        const qsizetype at = path.indexOf(variable);
        if (at >= 0 && (first < 0 || at < first))
            first = at;
    }
    if (first < 0)
        return path;
    // lastIndexOf searches back from the first variable. "/b/x-[YYYY]" (variable at 5) finds the
    // slash at 2 and gives "/b". A variable with no slash before it, or with only the leading one
    // ("/[YYYY]"), gives "/".
    const qsizetype slash = path.lastIndexOf(u'/', first);
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

TMassStoragePaths ParseStoragePaths(const QString& text, bool withConvertVariables, const QDate& today)
{
    // The first lambda builds the context text that a ZKError from the body carries, with
    // passwords masked.
    return withContext(
        [&]() -> QString {
            return QStringLiteral("ParseStoragePaths: st=") + maskPasswords(text) +
                   QStringLiteral(", withConvertVariables=") + flagText(withConvertVariables);
        },
        [&] {
            const QStringList lines = splitLines(text);
            TMassStoragePaths paths;
            for (qsizetype i = 0; i + 1 < lines.size() && lines[i].contains(QLatin1String("fullpath"), Qt::CaseInsensitive);
                 i += 3) {
                TStoragePath p;
                p.fullpath = getValLine(lines[i], QStringLiteral("fullpath"));
                if (withConvertVariables)
                    p.fullpath = convertDateVariables(p.fullpath, today);
                const QString typeText = getValLine(lines[i + 1], QStringLiteral("TypePath"));
                bool ok = false;
                const int type = typeText.trimmed().toInt(&ok);
                // Error line numbers are 1-based, so i + 2 is the TypePath line.
                if (!ok)
                    throw ZKError(msg::notANumber(i + 2, typeText));
                if (type != LocalStorage && type != FtpStorage)
                    throw ZKError(msg::invalidValue(i + 2, typeText));
                p.TypePath = quint8(type);
                // A record cut off after its TypePath line keeps an empty accessParam.
                if (i + 2 < lines.size())
                    p.accessParam = getValLine(lines[i + 2], QStringLiteral("accessParam"));
                // index follows the position in the list, not any value in the text.
                p.index = int(paths.size());
                paths.push_back(std::move(p));
            }
            return paths;
        });
}

void PackStoragePaths(const TMassStoragePaths& paths, int index, QStringList& list)
{
    withContext(
        [&]() -> QString {
            // The context shows the target list as it was before this call, not the storages being
            // packed.
            return QStringLiteral("PackStoragePaths: SList=") + maskPasswords(list.join(crlf));
        },
        [&] {
            // -1 is accepted even for an empty list, and then it just clears the target.
            if (index < -1 || index >= paths.size())
                throw ZKError(msg::noSuchStorage(index));
            QStringList lines;
            // The loop covers [0, size) for -1 and [index, index + 1) otherwise.
            for (qsizetype i = index < 0 ? 0 : index; i < (index < 0 ? paths.size() : index + 1); ++i) {
                const TStoragePath& p = paths[i];
                if (p.TypePath != LocalStorage && p.TypePath != FtpStorage)
                    throw ZKError(msg::invalidField(u"TypePath", QString::number(p.TypePath)));
                requireOneLine(p.fullpath);
                requireOneLine(p.accessParam);
                lines << QStringLiteral("fullpath=") + p.fullpath
                      << QStringLiteral("TypePath=") + QString::number(p.TypePath)
                      << QStringLiteral("accessParam=") + p.accessParam;
            }
            // The list changes only when every line could be written.
            if (index < 0)
                list.clear();
            // With an index, the lines go after whatever the list already held.
            list += lines;
        });
}

QString PackStoragePathsText(const TMassStoragePaths& paths)
{
    QStringList lines;
    // Every line gets CR LF, the last one included; no storages give an empty text.
    PackStoragePaths(paths, -1, lines);
    QString text;
    for (const QString& line : lines)
        text += line + crlf;
    return text;
}

FTPSettings newFTPSettings()
{
    FTPSettings s;
    // Only port, timeout, passive mode, attempts and TLS differ from a default FTPSettings;
    // certificate checks stay on from the default.
    s.port = QStringLiteral("21");
    s.timeout = 15;
    s.isPassiveMode = true;
    s.tryCount = 3;
    s.tls = FtpTls::WhenOffered;
    return s;
}

QString BuildFTPSettings(const FTPSettings& s)
{
    return withContext(
        [&]() -> QString {
            return QStringLiteral("BuildFTPSettings: FTPAddress=") + s.address + QStringLiteral(", FTPlogin=") +
                   s.login;
        },
        [&]() -> QString {
            // Proxy values are written, and checked, only when useProxy is set. A host kept while
            // the proxy is off is dropped, so ReadFTPSettings reads the record back as having no
            // proxy.
            const QString proxyHost = s.useProxy ? fieldValue("ProxyHost", s.proxyHost) : QString();
            const QString proxyPort = s.useProxy ? fieldValue("ProxyPort", s.proxyPort) : QString();
            // The password is scrambled rather than passed through fieldValue; Timeout and
            // TryCount are written as plain numbers.
            return QStringLiteral("FTPAddress=") + fieldValue("FTPAddress", s.address) +
                   QStringLiteral("#FTPport=") + fieldValue("FTPport", s.port) + QStringLiteral("#IsAnonymous=") +
                   flagText(s.isAnonymous) + QStringLiteral("#FTPlogin=") + fieldValue("FTPlogin", s.login) +
                   QStringLiteral("#FTPpassword=") + scramblePassword(s.password) + QStringLiteral("#Timeout=") +
                   QString::number(s.timeout) + QStringLiteral("#IsPassiveMode=") + flagText(s.isPassiveMode) +
                   QStringLiteral("#ProxyHost=") + proxyHost + QStringLiteral("#ProxyPort=") + proxyPort +
                   QStringLiteral("#TryCount=") + QString::number(s.tryCount) + extendedFields(s);
        });
}

FTPSettings ReadFTPSettings(const QString& record)
{
    return withContext(
        [&]() -> QString { return QStringLiteral("ReadFTPSettings: FTPSettings=") + maskPasswords(record); },
        [&] {
            FTPSettings s;
            // Text fields are trimmed, but a flag reads as set only when it is exactly "1",
            // untrimmed.
            s.address = getVal(record, QStringLiteral("FTPAddress")).trimmed();
            s.port = getVal(record, QStringLiteral("FTPport")).trimmed();
            s.isAnonymous = getVal(record, QStringLiteral("IsAnonymous")) == u"1";
            s.login = getVal(record, QStringLiteral("FTPlogin")).trimmed();
            s.password = unscramblePassword(getVal(record, QStringLiteral("FTPpassword")));
            s.timeout = numberField(record, "Timeout");
            s.isPassiveMode = getVal(record, QStringLiteral("IsPassiveMode")) == u"1";
            s.proxyHost = getVal(record, QStringLiteral("ProxyHost")).trimmed();
            s.proxyPort = getVal(record, QStringLiteral("ProxyPort")).trimmed();
            // useProxy is derived here, matching BuildFTPSettings, which writes empty proxy fields
            // when the proxy is off.
            s.useProxy = !s.proxyHost.isEmpty();
            s.tryCount = numberField(record, "TryCount");
            const QString protocol = getVal(record, QStringLiteral("Protocol")).trimmed();
            // "SFTP" in any case selects SFTP. An absent or empty field, or "FTP", keeps the
            // default plain FTP; anything else throws.
            if (protocol.compare(u"SFTP", Qt::CaseInsensitive) == 0)
                s.protocol = FtpProtocol::Sftp;
            else if (!protocol.isEmpty() && protocol.compare(u"FTP", Qt::CaseInsensitive) != 0)
                throw ZKError(msg::invalidField(u"Protocol", protocol));
            // An absent TLSMode reads as 0 (None), so records without the extra fields still mean
            // plain FTP; values outside 0 to 2 throw.
            const int tls = numberField(record, "TLSMode");
            if (tls < int(FtpTls::None) || tls > int(FtpTls::Required))
                throw ZKError(msg::invalidField(u"TLSMode", QString::number(tls)));
            s.tls = FtpTls(tls);
            // Anything but "0", an absent field included, keeps certificate checks on.
            s.verifyCertificate = getVal(record, QStringLiteral("VerifyCert")).trimmed() != u"0";
            s.fingerprint = getVal(record, QStringLiteral("Fingerprint")).trimmed();
            s.sshKeyFile = getVal(record, QStringLiteral("SSHKeyFile")).trimmed();
            return s;
        });
}

QString BuildAccessParam(const QString& login, const QString& password)
{
    return withContext([&]() -> QString { return QStringLiteral("BuildAccessParam: login=") + login; },
                       [&]() -> QString {
                           // Both empty give "", the empty record that GetAccessParam_st shows as
                           // "".
                           if (login.isEmpty() && password.isEmpty())
                               return {};
                           return QStringLiteral("login=") + fieldValue("login", login) +
                                  QStringLiteral("#password=") + scramblePassword(password);
                       });
}

AccessParam ReadAccessParam(const QString& record)
{
    return withContext(
        [&]() -> QString { return QStringLiteral("ReadAccessParam: accessParam=") + maskPasswords(record); },
        [&] {
            // Fields are taken as they stand: unlike BuildAccessParam, nothing is trimmed or
            // checked here.
            return AccessParam{getVal(record, QStringLiteral("login")),
                               unscramblePassword(getVal(record, QStringLiteral("password")))};
        });
}

QString GetFTPSettings_st(const QString& record, bool withServer)
{
    return withContext(
        [&]() -> QString { return QStringLiteral("GetFTPSettings_st: FTPSettings=") + maskPasswords(record); },
        [&]() -> QString {
            QString text;
            // Server and port are shown untrimmed, as stored in the record.
            if (withServer)
                text = QStringLiteral("Server: ") + getVal(record, QStringLiteral("FTPAddress")) +
                       QStringLiteral(", Port:") + getVal(record, QStringLiteral("FTPport")) + QStringLiteral(", ");
            text += QStringLiteral("User: ");
            // Anonymous wins over any stored login.
            text += getVal(record, QStringLiteral("IsAnonymous")) == u"1" ? QStringLiteral("anonymous")
                                                                            : getVal(record, QStringLiteral("FTPlogin"));
            // The password is unscrambled only to count its characters for the stars.
            const QString password = unscramblePassword(getVal(record, QStringLiteral("FTPpassword")));
            if (!password.isEmpty())
                text += QStringLiteral(", Pass: ") + stars(password);
            if (getVal(record, QStringLiteral("IsPassiveMode")) == u"1")
                text += QStringLiteral(", Mode: passive");
            return text;
        });
}

QString GetAccessParam_st(const QString& record)
{
    return withContext(
        [&]() -> QString { return QStringLiteral("GetAccessParam_st: accessParam=") + maskPasswords(record); },
        [&]() -> QString {
            // A blank record shows as "" rather than as an empty login with no stars.
            if (record.trimmed().isEmpty())
                return {};
            const AccessParam a = ReadAccessParam(record);
            return QStringLiteral("login: ") + a.login + QStringLiteral(", password: ") + stars(a.password);
        });
}

} // namespace tb
