/*
 * Tests for checking, searching and rewriting the storage locations stored in Backups rows. The
 * fixture gives each test a temporary folder, a test database holding one task, and one FTP
 * client. Helpers build local or FTP storage entries, insert backup rows with rising creation
 * times, and read a row's entries back. A test runs the chain in order: checkBackupLocations gives
 * a result per entry, searchItemsOf keeps the missing ones, searchBackups fills each item's new
 * entry from a folder, and applySearchResult rewrites the rows and returns how many changed.
 */
#include "ui/search/BackupLocations.h"

#include "storage/ftp/TFTP.h"
#include "storage/records/BackupRecord.h"
#include "store/Database.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/ftp/FtpPeers.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tb {
namespace {

class BackupLocationsTest : public ::testing::Test {
protected:
    // Every row inserted by these tests belongs to this one task.
    void SetUp() override { task = data.addTask(u"t"_s, -1, 1); }

    static TStoragePath local(const QString& path, const QString& access = {})
    {
        TStoragePath e;
        e.fullpath = path;
        e.accessParam = access;
        return e;
    }
    // Each call adds one more minute to the creation time: the first row gets 10:01, the second
    // 10:02. The checks below read their results in the same order the rows were inserted.
    int addBackup(const TMassStoragePaths& entries, bool isArchive, int volumeCount = 1)
    {
        BackupFacts facts;
        facts.taskId = task;
        facts.isArchive = isArchive;
        facts.volumeCount = volumeCount;
        facts.created = QDateTime(QDate(2012, 5, 5), QTime(10, 0)).addSecs(60 * ++made);
        return insertBackupRow(data.db(), facts, {}, {}, PackStoragePathsText(entries));
    }
    // An entry on the FTP peer at `port` (user "user", password "pw").
    static TStoragePath onFtp(int port, const QString& path)
    {
        // One try per connection. After the peer is stopped, an FTP entry is expected to come back
        // undecided rather than missing.
        FTPSettings settings;
        settings.address = u"127.0.0.1"_s;
        settings.port = QString::number(port);
        settings.login = u"user"_s;
        settings.password = u"pw"_s;
        settings.timeout = 10;
        settings.isPassiveMode = true;
        settings.tryCount = 1;
        TStoragePath e;
        e.fullpath = path;
        e.TypePath = FtpStorage;
        // The port and login travel inside the entry's access text, so each entry names its own
        // peer.
        e.accessParam = BuildFTPSettings(settings);
        return e;
    }
    QString makeFolder(const QString& rel)
    {
        QDir().mkpath(dir.file(rel));
        return dir.file(rel);
    }
    QString makeFile(const QString& rel)
    {
        dir.write(rel, "zip");
        return dir.file(rel);
    }
    TMassStoragePaths rowEntries(int id)
    {
        return ParseStoragePaths(data.value(u"SELECT StoragePaths FROM Backups WHERE id=?"_s, {id}).toString(), false);
    }
    // Flattens the outcome into one result per checked location, in the order of o.locations.
    static QVector<int> results(const CheckOutcome& o)
    {
        QVector<int> r;
        for (const CheckedLocation& l : o.locations)
            r << l.result;
        return r;
    }

    test::TempDir dir;
    test::TestDatabase data;
    // The same client is passed to every check and search in a test.
    TFTP ftp;
    int task = 0;
    // Counter behind the rising creation times in addBackup.
    int made = 0;
};

// One of two storages moved: the check marks only its entry, the search finds it in the new folder,
// and applying rewrites that entry alone in its place.
TEST_F(BackupLocationsTest, MovedStorageIsMarkedFoundAndRewrittenAlone)
{
    // The kept folder exists, the moved folder has the same last name 2012-05-05, and the gone
    // folder is never made.
    const QString kept = makeFolder(u"s1/2012-05-05"_s);
    makeFolder(u"moved/2012-05-05"_s);
    const QString gone = dir.file(u"s2/2012-05-05"_s);
    const int id = addBackup({local(kept), local(gone, BuildAccessParam(u"u"_s, u"p"_s))}, false);

    const CheckOutcome checked = checkBackupLocations(data.db(), task, {}, ftp);
    // Results follow the row's entries: kept first, gone second.
    EXPECT_EQ(results(checked), (QVector<int>{LocationFound, LocationMissing}));
    EXPECT_FALSE(checked.allFound());

    // Only the missing entry becomes a search item; the found one is not offered.
    QVector<SearchItem> items = searchItemsOf(checked);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].oldLocation, gone);
    // The search matches by the old location's last name, so it finds moved/2012-05-05.
    const SearchOutcome searched = searchBackups(items, local(dir.file(u"moved"_s)), {}, ftp);
    EXPECT_TRUE(searched.error.isEmpty());
    EXPECT_EQ(searched.found, 1);
    EXPECT_TRUE(searched.allTickedFound);
    EXPECT_EQ(items[0].newEntry.fullpath, dir.file(u"moved/2012-05-05"_s));

    // One row is rewritten; its kept entry stays first, unchanged.
    EXPECT_EQ(applySearchResult(data.db(), task, items), 1);
    const TMassStoragePaths after = rowEntries(id);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].fullpath, kept);
    EXPECT_EQ(after[1].fullpath, dir.file(u"moved/2012-05-05"_s));
    EXPECT_TRUE(after[1].accessParam.isEmpty()); // the search folder's access, not the old one
    EXPECT_TRUE(checkBackupLocations(data.db(), task, {}, ftp).allFound());
}

// An archive counts only as a file and a plain copy only as a folder, in the check and the search.
TEST_F(BackupLocationsTest, KindMustMatch)
{
    // The names exist but with the wrong kind: a.zip is a folder and copy is a file, so both count
    // as missing.
    makeFolder(u"old/a.zip"_s);
    makeFile(u"old/copy"_s);
    const int archive = addBackup({local(dir.file(u"old/a.zip"_s))}, true);
    const int copy = addBackup({local(dir.file(u"old/copy"_s))}, false);
    EXPECT_EQ(results(checkBackupLocations(data.db(), task, {}, ftp)),
              (QVector<int>{LocationMissing, LocationMissing}));

    // The new folder repeats the wrong kinds, so nothing is found and the item's new entry stays
    // empty.
    makeFolder(u"new/a.zip"_s);
    makeFile(u"new/copy"_s);
    QVector<SearchItem> items = searchItemsOf(checkBackupLocations(data.db(), task, {}, ftp));
    SearchOutcome searched = searchBackups(items, local(dir.file(u"new"_s)), {}, ftp);
    EXPECT_EQ(searched.found, 0);
    EXPECT_FALSE(searched.allTickedFound);
    EXPECT_TRUE(items[0].newEntry.fullpath.isEmpty());

    makeFile(u"right/a.zip"_s);
    makeFolder(u"right/copy"_s);
    // The same items are searched again after the failed search, this time in a folder with the
    // right kinds.
    searched = searchBackups(items, local(dir.file(u"right"_s)), {}, ftp);
    EXPECT_EQ(searched.found, 2);
    EXPECT_EQ(applySearchResult(data.db(), task, items), 2);
    EXPECT_EQ(rowEntries(archive)[0].fullpath, dir.file(u"right/a.zip"_s));
    EXPECT_EQ(rowEntries(copy)[0].fullpath, dir.file(u"right/copy"_s));
}

// A refused share leaves its entries undecided (asked once per access text); a cancel stops the
// check with the current entry undecided and the rest unchecked.
TEST_F(BackupLocationsTest, RefusedShareAndCancelAreUndecided)
{
    const QString access = BuildAccessParam(u"u"_s, u"p"_s);
    // Two entries on one share share the same access text; the third row is a local folder that
    // exists.
    addBackup({local(u"//host/share/a"_s, access), local(u"//host/share/b"_s, access)}, false);
    addBackup({local(makeFolder(u"here"_s))}, false);
    int asked = 0;
    DeletionServices services;
    // A non-empty return is a refusal. Because both share entries have the same access text, the
    // refusal is asked for only once.
    services.connectShare = [&](const TStoragePath&, QStringList&) {
        ++asked;
        return u"refused"_s;
    };
    const CheckOutcome refused = checkBackupLocations(data.db(), task, services, ftp);
    EXPECT_EQ(results(refused), (QVector<int>{LocationUndecided, LocationUndecided, LocationFound}));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(refused.cancelled);

    int calls = 0;
    // The callback returns true from its second call. The first entry is checked and is expected
    // missing without a share service, the second is left undecided, and the third is not listed
    // at all.
    const CheckOutcome cancelled = checkBackupLocations(data.db(), task, {}, ftp, [&] { return ++calls > 1; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(results(cancelled), (QVector<int>{LocationMissing, LocationUndecided}));
    EXPECT_FALSE(cancelled.allFound());

    QVector<SearchItem> items = searchItemsOf(refused);
    // Searching through the same services passes the refusal text through as the search error.
    const SearchOutcome stopped = searchBackups(items, local(u"//host/other"_s, access), services, ftp);
    EXPECT_EQ(stopped.error, u"refused"_s);
}

// A row gone since the search is skipped; a location the row no longer lists changes nothing.
TEST_F(BackupLocationsTest, ApplySkipsRowsThatChanged)
{
    const int id = addBackup({local(dir.file(u"x"_s))}, false);
    // gone points at an id that no row has, and other names a location the row does not list.
    SearchItem gone{id + 100, dir.file(u"x"_s), {}, false, true, true, local(dir.file(u"y"_s)), {}};
    SearchItem other{id, dir.file(u"not-listed"_s), {}, false, true, true, local(dir.file(u"y"_s)), {}};
    // Neither item changes a row, and the row keeps its old path.
    EXPECT_EQ(applySearchResult(data.db(), task, {gone, other}), 0);
    EXPECT_EQ(rowEntries(id)[0].fullpath, dir.file(u"x"_s));
}

// On FTP too an archive counts only as a file and a copy only as a folder (names compared without
// case); a backup right below the root is looked for in "/".
TEST_F(BackupLocationsTest, FtpKindMustMatch)
{
    if (test::ftpPython().isEmpty())
        GTEST_SKIP() << "pyftpdlib is not installed";
    const QString home = makeFolder(u"home"_s);
    // old/a.zip is a folder (wrong kind for an archive), old/copy is a folder (right kind),
    // top.zip is a file right under the root, and the new archive is spelled A.ZIP.
    makeFolder(u"home/old/a.zip"_s);
    makeFolder(u"home/old/copy"_s);
    makeFile(u"home/top.zip"_s);
    makeFile(u"home/new/A.ZIP"_s);
    test::FtpPeer peer({u"ftp"_s, home, u"user"_s, u"pw"_s});
    ASSERT_TRUE(peer.started()) << peer.startError().toStdString();
    const auto onFtp = [&peer](const QString& path) { return BackupLocationsTest::onFtp(peer.port(), path); };
    addBackup({onFtp(u"/old/a.zip"_s)}, true);
    addBackup({onFtp(u"/old/copy"_s)}, false);
    addBackup({onFtp(u"/top.zip"_s)}, true);
    const CheckOutcome checked = checkBackupLocations(data.db(), task, {}, ftp);
    // a.zip is missing, while copy and the root-level top.zip are found.
    EXPECT_EQ(results(checked), (QVector<int>{LocationMissing, LocationFound, LocationFound}));

    QVector<SearchItem> items = searchItemsOf(checked);
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items[0].oldShown.startsWith(u"ftp://127.0.0.1:"_s));
    const SearchOutcome searched = searchBackups(items, onFtp(u"/new"_s), {}, ftp);
    EXPECT_TRUE(searched.error.isEmpty()) << searched.error.toStdString();
    EXPECT_TRUE(items[0].found);
    // The new entry keeps the lower-case name "/new/a.zip" even though the file on the peer is
    // A.ZIP.
    EXPECT_EQ(items[0].newEntry.fullpath, u"/new/a.zip"_s);
    EXPECT_EQ(items[0].newEntry.TypePath, FtpStorage);

    // With the peer stopped, every entry is undecided and the search reports an error.
    peer.stop();
    const CheckOutcome unreachable = checkBackupLocations(data.db(), task, {}, ftp);
    EXPECT_EQ(results(unreachable), (QVector<int>{LocationUndecided, LocationUndecided, LocationUndecided}));
    // The items come from the earlier outcome, because the unreachable check would give none.
    QVector<SearchItem> again = searchItemsOf(checked);
    EXPECT_FALSE(searchBackups(again, onFtp(u"/new"_s), {}, ftp).error.isEmpty());
}

// A split archive is there only with every volume its row counts; the check names the first one
// missing, on a local disk and on FTP alike.
TEST_F(BackupLocationsTest, SplitArchiveLackingAVolumeIsMissingWithTheVolumeNamed)
{
    struct Case {
        const char* name;
        QStringList removed; // suffixes replacing ".zip"
        int result;
        const char* missing; // suffix of the first missing volume
    };
    // Each archive has eight files; a removed suffix stands for one volume, for example .z05.
    const Case cases[] = {
        {"every volume there", {}, LocationFound, ""},
        {"a volume in the middle gone", {u".z05"_s}, LocationMissing, ".z05"},
        {"the first missing is named", {u".z06"_s, u".z02"_s}, LocationMissing, ".z02"},
        {"the last volume before the .zip file gone", {u".z07"_s}, LocationMissing, ".z07"},
        {"the .zip file gone", {u".zip"_s}, LocationMissing, ".zip"},
    };
    const QString home = makeFolder(u"home"_s);
    QStringList archives;
    for (const Case& c : cases) {
        // Blanks in the case name become dashes: "the .zip file gone" gives
        // home/the-.zip-file-gone.zip.
        const QString archive = home + u'/' + QString::fromLatin1(c.name).replace(u' ', u'-') + u".zip"_s;
        const QStringList files = test::makeSplitArchive(archive, dir.file(u"blob"_s), 8);
        ASSERT_EQ(files.size(), 8);
        for (const QString& suffix : c.removed)
            ASSERT_TRUE(QFile::remove(archive.chopped(4) + suffix));
        archives << archive;
        addBackup({local(archive)}, true, 8);
    }
    const auto expect = [&](const CheckOutcome& checked, const std::function<QString(const QString&)>& shown) {
        // The locations come back in the order of cases, one row each.
        ASSERT_EQ(checked.locations.size(), qsizetype(std::size(cases)));
        for (qsizetype i = 0; i < checked.locations.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(checked.locations[i].result, c.result);
            // An empty suffix expects no named volume. Otherwise the shown path loses ".zip" and
            // gains the suffix: the case missing .z06 and .z02 names .z02.
            const QString missing = *c.missing ? shown(archives[i]).chopped(4) + QLatin1String(c.missing) : QString();
            EXPECT_EQ(checked.locations[i].missingVolume, missing);
        }
    };
    expect(checkBackupLocations(data.db(), task, {}, ftp), [](const QString& path) { return path; });

    // The local half above runs even when FTP cannot be tested.
    if (test::ftpPython().isEmpty())
        GTEST_SKIP() << "pyftpdlib is not installed";
    test::FtpPeer peer({u"ftp"_s, home, u"user"_s, u"pw"_s});
    ASSERT_TRUE(peer.started()) << peer.startError().toStdString();
    // The local rows are deleted so that the second check sees only the FTP rows.
    RunSQL(data.db(), u"DELETE FROM Backups"_s);
    // The peer serves home as its root, so home + "/x.zip" becomes "/x.zip".
    const auto remote = [&home](const QString& path) { return path.mid(home.size()); };
    for (const QString& archive : std::as_const(archives))
        addBackup({onFtp(peer.port(), remote(archive))}, true, 8);
    expect(checkBackupLocations(data.db(), task, {}, ftp), remote);
}

TEST(BackupLocationNames, ParentAndName)
{
    // A file right below the root has "/" as its parent, and locationName ignores a trailing slash
    // or backslash.
    EXPECT_EQ(parentFolder(u"/backup.zip"_s), u"/"_s);
    EXPECT_EQ(parentFolder(u"/in/backup.zip"_s), u"/in"_s);
    EXPECT_EQ(locationName(u"/in/copy/"_s), u"copy"_s);
    EXPECT_EQ(locationName(u"D:\\old\\copy\\"_s), u"copy"_s);
}

} // namespace
} // namespace tb
