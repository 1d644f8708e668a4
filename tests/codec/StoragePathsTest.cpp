// Storage lists, network access and FTP settings records, and their display texts.
#include "codec/Scramble.h"
#include "codec/StoragePaths.h"
#include "tests/codec/CodecTestSupport.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

using test::failureContext;

// Tests the storage list codec, folderBeforeDateVariables, and the FTP and network access records
// with their display texts. Each storage is three lines, fullpath, TypePath and accessParam, and
// its index counts from zero in list order. This plain password is scrambled into records, and the
// checks require contexts and display texts to show stars or "***" in its place.
const QString secret = QStringLiteral("S3cret!");

TStoragePath storage(const QString& path, quint8 type, const QString& access, int index)
{
    return TStoragePath{path, type, access, index};
}

TEST(StoragePaths, Parse)
{
    const QDate march2012(2012, 3, 5);
    struct Case {
        const char* name;
        QString text;
        bool convert;
        TMassStoragePaths expected;
    };
    // An empty text or a first line other than fullpath gives no storages. With conversion on,
    // [YYYY], [MM] and [YY] take their values from the given date, so 2012-03-05 gives 2012, 03
    // and 12. A missing final access line still yields a storage with empty access, but a lone
    // fullpath line yields none.
    const Case cases[] = {
        {"empty", QString(), true, {}},
        {"first_line_without_fullpath", QStringLiteral("TypePath=1\r\nfullpath=/a\r\nTypePath=1\r\naccessParam=\r\n"), false, {}},
        {"two_storages",
         QStringLiteral("fullpath=/mnt/b\r\nTypePath=1\r\naccessParam=login=u#password=x\r\n"
                        "fullpath=/pub\r\nTypePath=2\r\naccessParam=FTPAddress=h\r\n"),
         false,
         {storage(QStringLiteral("/mnt/b"), 1, QStringLiteral("login=u#password=x"), 0),
          storage(QStringLiteral("/pub"), 2, QStringLiteral("FTPAddress=h"), 1)}},
        {"date_variables",
         QStringLiteral("fullpath=/b/[YYYY]-[MM]/[YY]/[YYYY]\r\nTypePath=1\r\naccessParam=\r\n"),
         true,
         {storage(QStringLiteral("/b/2012-03/12/2012"), 1, QString(), 0)}},
        {"variables_kept_without_conversion",
         QStringLiteral("fullpath=/b/[YYYY]\r\nTypePath=1\r\naccessParam=\r\n"),
         false,
         {storage(QStringLiteral("/b/[YYYY]"), 1, QString(), 0)}},
        {"missing_last_access_line", QStringLiteral("fullpath=/a\r\nTypePath=1"), false,
         {storage(QStringLiteral("/a"), 1, QString(), 0)}},
        {"lone_fullpath_line", QStringLiteral("fullpath=/a\r\n"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseStoragePaths(c.text, c.convert, march2012), c.expected);
    }
}

TEST(StoragePaths, FolderBeforeDateVariables)
{
    // The result is the path up to the last '/' before the first segment holding a variable:
    // "/b/x-[MM]/y" gives "/b", while "/[YYYY]" keeps the root "/". A leading "//" is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"/b/Backups", "/b/Backups"},           {"/b/[YYYY]", "/b"},       {"/b/x-[MM]/y", "/b"},
        {"/b/c/[YY]/[YYYY]", "/b/c"},           {"/[YYYY]", "/"},          {"//pc/share/[MM]", "//pc/share"},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(folderBeforeDateVariables(QString::fromUtf8(path)), QString::fromUtf8(folder)) << path;
}

TEST(StoragePaths, MalformedTypeFailsWithMaskedContext)
{
    for (const char* type : {"x", "3"}) {
        SCOPED_TRACE(type);
        const QString text = QStringLiteral("fullpath=/a\r\nTypePath=") + QString::fromLatin1(type) +
                             QStringLiteral("\r\naccessParam=login=u#password=") + scramblePassword(secret) +
                             QStringLiteral("\r\n");
        // The type "x" and the out-of-range type 3 both throw. The context shows the text with the
        // password masked and the conversion flag as 1.
        EXPECT_EQ(failureContext([&] { ParseStoragePaths(text, true); }),
                  QStringLiteral("ParseStoragePaths: st=fullpath=/a\r\nTypePath=") + QString::fromLatin1(type) +
                      QStringLiteral("\r\naccessParam=login=u#password=***\r\n, withConvertVariables=1"));
    }
}

TEST(StoragePaths, PackAllOrOne)
{
    const TMassStoragePaths paths{storage(QStringLiteral("/a"), 1, QString(), 0),
                                  storage(QStringLiteral("/pub"), 2, QStringLiteral("FTPAddress=h"), 1)};
    QStringList list{QStringLiteral("old")};
    // Index 1 appends only the second storage's three lines after the existing "old".
    PackStoragePaths(paths, 1, list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("old"), QStringLiteral("fullpath=/pub"), QStringLiteral("TypePath=2"),
                                 QStringLiteral("accessParam=FTPAddress=h")}));
    PackStoragePaths(paths, -1, list);
    // Index -1 rewrites the whole list: four lines before, and two storages times three lines
    // after.
    EXPECT_EQ(list.size(), 6);
    EXPECT_EQ(ParseStoragePaths(PackStoragePathsText(paths), false), paths);

    QStringList untouched{QStringLiteral("keep")};
    EXPECT_THROW(PackStoragePaths(paths, 2, untouched), ZKError);
    EXPECT_THROW(PackStoragePaths({storage(QStringLiteral("/a\r\nTypePath=2"), 1, {}, 0)}, -1, untouched), ZKError);
    // An index past the end and a path with a line break both throw, and the list keeps its
    // content.
    EXPECT_EQ(untouched, QStringList{QStringLiteral("keep")});
}

TEST(FtpSettings, BuildReadAndShow)
{
    FTPSettings s;
    s.address = QStringLiteral(" ftp.example.org ");
    s.port = QStringLiteral("2121");
    s.login = QStringLiteral("user");
    s.password = secret;
    s.timeout = 30;
    s.isPassiveMode = true;
    s.proxyHost = QStringLiteral("proxy");
    s.proxyPort = QStringLiteral("8080");
    s.tryCount = 3;
    const QString noProxy = BuildFTPSettings(s);
    // The address is trimmed and the password scrambled. ProxyHost and ProxyPort are written empty
    // while useProxy is false, even though they are set.
    EXPECT_EQ(noProxy, QStringLiteral("FTPAddress=ftp.example.org#FTPport=2121#IsAnonymous=0#FTPlogin=user#FTPpassword=") +
                           scramblePassword(secret) +
                           QStringLiteral("#Timeout=30#IsPassiveMode=1#ProxyHost=#ProxyPort=#TryCount=3"));
    s.useProxy = true;
    FTPSettings expected = s;
    expected.address = s.address.trimmed();
    // With useProxy on, every field reads back as set except the trimmed address.
    EXPECT_EQ(ReadFTPSettings(BuildFTPSettings(s)), expected);
    // The seven-character password shows as seven stars.
    EXPECT_EQ(GetFTPSettings_st(noProxy, true),
              QStringLiteral("Server: ftp.example.org, Port:2121, User: user, Pass: *******, Mode: passive"));

    FTPSettings anonymous;
    anonymous.isAnonymous = true;
    anonymous.login = QStringLiteral("ignored");
    // An anonymous record shows "anonymous" and ignores the login. An empty record reads as
    // defaults.
    EXPECT_EQ(GetFTPSettings_st(BuildFTPSettings(anonymous), false), QStringLiteral("User: anonymous"));
    EXPECT_EQ(ReadFTPSettings(QString()), FTPSettings());

    FTPSettings bad = s;
    bad.login = QStringLiteral("a#b");
    // A '#' in the login is refused, since it would break the field record.
    EXPECT_THROW(BuildFTPSettings(bad), ZKError);
}

TEST(FtpSettings, UnreadableFieldsFailWithoutThePassword)
{
    const QString scrambled = scramblePassword(secret);
    const QString badNumber = QStringLiteral("FTPAddress=h#FTPpassword=") + scrambled + QStringLiteral("#Timeout=soon");
    // An unreadable timeout and an undecodable password both fail with the password masked.
    EXPECT_EQ(failureContext([&] { ReadFTPSettings(badNumber); }),
              QStringLiteral("ReadFTPSettings: FTPSettings=FTPAddress=h#FTPpassword=***#Timeout=soon"));
    const QString badPassword = QStringLiteral("FTPAddress=h#FTPpassword=%%%");
    EXPECT_EQ(failureContext([&] { GetFTPSettings_st(badPassword, true); }),
              QStringLiteral("GetFTPSettings_st: FTPSettings=FTPAddress=h#FTPpassword=***"));
}

TEST(AccessParam, BuildReadAndShow)
{
    // An empty login and password give an empty record.
    EXPECT_EQ(BuildAccessParam(QString(), QString()), QString());
    const QString record = BuildAccessParam(QStringLiteral("DOMAIN\\user"), secret);
    EXPECT_EQ(record, QStringLiteral("login=DOMAIN\\user#password=") + scramblePassword(secret));
    EXPECT_EQ(ReadAccessParam(record), (AccessParam{QStringLiteral("DOMAIN\\user"), secret}));
    EXPECT_EQ(GetAccessParam_st(record), QStringLiteral("login: DOMAIN\\user, password: *******"));
    EXPECT_EQ(GetAccessParam_st(QStringLiteral("  ")), QString());
    // A login with ';' or '#' is refused, and so is one with "password=", since getVal matches
    // "password=" inside a longer name.
    for (const QString& login : {QStringLiteral("a;b"), QStringLiteral("a#b"), QStringLiteral("xpassword=y")}) {
        SCOPED_TRACE(login.toStdString());
        EXPECT_THROW(BuildAccessParam(login, secret), ZKError);
    }
    EXPECT_EQ(failureContext([] { GetAccessParam_st(QStringLiteral("login=u#password=!!")); }),
              QStringLiteral("GetAccessParam_st: accessParam=login=u#password=***"));
}

} // namespace
} // namespace tb
