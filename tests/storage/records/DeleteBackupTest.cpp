#include "storage/records/DeleteBackup.h"
#include "engine/StatusChannel.h"
#include "storage/Paths.h"
#include "storage/RemoveTree.h"
#include "storage/WorkMarker.h"
#include "storage/records/BackupRecord.h"
#include "storage/restore/StorageAccess.h"
#include "storage/zip/ZipReader.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/storage/records/RecordsTestSupport.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tb {
namespace {

using Result = TDeleteBackupClass::Result;

// Files in each plain-copy backup of these tests.
constexpr int treeFiles = 9;

class DeleteBackupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::loadDictionary(); }

    // The two storage folders are made up front, so addBackup can index storages[i] for any count
    // up to two.
    void SetUp() override
    {
        task = data.addTask(u"t"_s, -1, 1);
        storages = {dir.file(u"s1"_s), dir.file(u"s2"_s)};
        for (const QString& s : storages)
            QDir().mkpath(s);
    }

    // The id of the inserted row, and each copy's location in storage order. Cases delete
    // locations.last(), the copy in the highest storage used.
    struct Made {
        int id = 0;
        QStringList locations;
    };

    // A backup named `name` in the first `count` storages, recorded as a run records it.
    Made addBackup(const QString& name, int count = 1, bool isArchive = false, int volumes = 1, int type = 1)
    {
        Made made;
        for (int i = 0; i < count; ++i) {
            // For example, storage s1, name "2012-05-05 10-00" and an archive give
            // ".../s1/2012-05-05 10-00.zip". A plain copy uses the folder name without a suffix.
            const QString location = storages[i] + u'/' + name + (isArchive ? u".zip"_s : QString());
            if (isArchive) {
                // Writes volumes 1..volumes through archiveVolumePath. The mid() call strips the
                // temp folder prefix and its slash, because dir.write takes a path relative to
                // that folder.
                for (int v = 1; v <= volumes; ++v)
                    dir.write(archiveVolumePath(location, v).mid(dir.path().size() + 1), "volume");
            } else {
                test::makeTree(location, treeFiles);
            }
            made.locations << location;
        }
        BackupFacts facts;
        facts.taskId = task;
        facts.type = type;
        facts.isArchive = isArchive;
        facts.volumeCount = volumes;
        facts.filesCount = treeFiles;
        // made_ is pre-incremented, so the fixture's first backup is created at 10:01, the second
        // at 10:02, and so on. Each row therefore has a distinct, increasing creation time.
        facts.created = QDateTime(QDate(2012, 5, 5), QTime(10, 0)).addSecs(60 * ++made_);
        made.id = insertBackupRow(data.db(), facts, {}, {}, test::packedEntries(made.locations));
        return made;
    }

    // The row's locations; empty when the row is gone.
    QStringList rowLocations(int id)
    {
        QStringList out;
        QSqlQuery q;
        RunSQL(data.db(), u"SELECT StoragePaths FROM Backups WHERE id=?"_s, &q, {id});
        // A missing row yields no result, so the list stays empty. Each stored entry contributes
        // its fullpath.
        if (q.next())
            for (const TStoragePath& p : ParseStoragePaths(q.value(0).toString(), false))
                out << p.fullpath;
        return out;
    }
    // data.value gives an invalid QVariant when the query returns no row.
    bool rowExists(int id) { return data.value(u"SELECT id FROM Backups WHERE id=?"_s, {id}).isValid(); }

    int made_ = 0;
    int task = 0;
    QStringList storages;
    test::TestDatabase data;
    test::TempDir dir;
};

// Gone: the deleted copy and its ".deleting" sibling must not exist. Kept: a plain copy still
// holds all treeFiles entries. Unchecked: only the case's own check looks at the disk.
enum class Files { Gone, Kept, Unchecked };

struct DeleteCase {
    const char* name = "";
    int storages = 1;
    bool isArchive = false;
    int volumes = 1;
    bool listOnly = false;
    // Hand changes before the deletion; returns the location to delete (the last storage's).
    std::function<QString(const QString& location, test::TempDir& dir)> prepare;
    Result expected = Result::Done;
    int entriesLeft = -1; // -1: the row is gone
    Files files = Files::Gone;
    // A substring expected in errorTextEn(). When empty, errorText() must be empty instead.
    const char* errorEn = "";
    std::function<void(const QString& location, test::TempDir& dir)> check;
};

// Lets gtest label each parameterised run with the case name instead of a byte dump.
void PrintTo(const DeleteCase& c, std::ostream* os)
{
    *os << c.name;
}

void chmodPath(const QString& path, mode_t mode)
{
    // ASSERT_EQ inside a void helper ends only this helper. The calling lambda carries on even
    // after a failed chmod.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

DeleteCase named(const char* name)
{
    DeleteCase c;
    c.name = name;
    return c;
}

std::vector<DeleteCase> deleteCases()
{
    std::vector<DeleteCase> cases;
    {
        // Two storages. Deleting s2's copy must leave the row with the single s1 entry, and the s1
        // tree must stay whole.
        DeleteCase c = named("one of two storages keeps the row with the other");
        c.storages = 2;
        c.entriesLeft = 1;
        cases.push_back(c);
    }
    // Defaults: one storage, Result::Done, the row gone and the files gone.
    cases.push_back(named("the last storage takes the row"));
    {
        DeleteCase c = named("list only leaves every file");
        c.listOnly = true;
        c.files = Files::Kept;
        cases.push_back(c);
    }
    {
        // Volume 2 is already missing when the deletion starts. The deletion must still report
        // Done, and every volume path, 1 through 3, must end up absent.
        DeleteCase c = named("archive of three volumes with one removed by hand");
        c.isArchive = true;
        c.volumes = 3;
        c.prepare = [](const QString& location, test::TempDir&) {
            QFile::remove(archiveVolumePath(location, 2));
            return location;
        };
        cases.push_back(c);
    }
    {
        DeleteCase c = named("links inside the backup go, their targets outside stay");
        // Plants a link to an outside folder, a link to an outside file and a dangling link inside
        // the tree. The Gone check uses lstat, so the links themselves must be removed too.
        c.prepare = [](const QString& location, test::TempDir& dir) {
            dir.write(u"outside/keep.txt"_s, "precious");
            dir.write(u"outside-file.txt"_s, "precious too");
            QFile::link(dir.file(u"outside"_s), location + u"/sub/linked-folder"_s);
            QFile::link(dir.file(u"outside-file.txt"_s), location + u"/linked-file"_s);
            QFile::link(dir.file(u"nowhere"_s), location + u"/sub/deeper/dangling"_s);
            return location;
        };
        c.check = [](const QString&, test::TempDir& dir) {
            EXPECT_EQ(test::readAll(dir.file(u"outside/keep.txt"_s)), "precious");
            EXPECT_EQ(test::readAll(dir.file(u"outside-file.txt"_s)), "precious too");
        };
        cases.push_back(c);
    }
    {
        DeleteCase c = named("a backup location that is a link loses only the link");
        // The real tree moves to "elsewhere" and the backup's location becomes a link to it. check
        // then proves all nine files are still there.
        c.prepare = [](const QString& location, test::TempDir& dir) {
            QDir().rename(location, dir.file(u"elsewhere"_s));
            QFile::link(dir.file(u"elsewhere"_s), location);
            return location;
        };
        c.check = [](const QString&, test::TempDir& dir) {
            EXPECT_EQ(test::countEntries(dir.file(u"elsewhere"_s)), treeFiles);
        };
        cases.push_back(c);
    }
    {
        DeleteCase c = named("read-only folders inside are opened up and removed");
        // Sets sub to 0500 and deeper to 0555, so neither folder is writable. Their entries cannot
        // be unlinked until the deletion changes the modes.
        c.prepare = [](const QString& location, test::TempDir&) {
            chmodPath(location + u"/sub/deeper"_s, 0555);
            chmodPath(location + u"/sub"_s, 0500);
            return location;
        };
        cases.push_back(c);
    }
    {
        DeleteCase c = named("a backup removed by hand counts as removed");
        // The folder is gone before the deletion runs. The expected result is still Done with the
        // row removed.
        c.prepare = [](const QString& location, test::TempDir&) {
            QDir(location).removeRecursively();
            return location;
        };
        cases.push_back(c);
    }
    {
        DeleteCase c = named("a storage out of reach keeps the row and the files");
        c.storages = 2;
        c.prepare = [](const QString& location, test::TempDir& dir) {
            // Renaming s2 makes the location under s2 unreachable. The row must keep both entries,
            // and the files that moved with the folder must be whole under "unplugged".
            QDir().rename(dir.file(u"s2"_s), dir.file(u"unplugged"_s));
            return location;
        };
        c.expected = Result::Failed;
        c.entriesLeft = 2;
        c.files = Files::Unchecked;
        c.errorEn = "is not available. The backup stays in the list";
        c.check = [](const QString&, test::TempDir& dir) {
            EXPECT_EQ(test::countEntries(dir.file(u"unplugged/2012-05-05 10-00"_s)), treeFiles);
        };
        cases.push_back(c);
    }
    {
        DeleteCase c = named("a location the row does not list changes nothing");
        // The row does not list the returned path. The result is Failed with an empty error text,
        // the single entry stays, and the real copy keeps its files.
        c.prepare = [](const QString& location, test::TempDir&) { return location + u"-other"_s; };
        c.expected = Result::Failed;
        c.entriesLeft = 1;
        c.files = Files::Kept;
        cases.push_back(c);
    }
    return cases;
}

class DeleteCaseTest : public DeleteBackupTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteCaseTest, RowAndFiles)
{
    const DeleteCase& c = GetParam();
    // The neighbour uses the same storage count but a name one day later, and it is always a plain
    // copy. It must survive every case untouched.
    const Made made = addBackup(u"2012-05-05 10-00"_s, c.storages, c.isArchive, c.volumes);
    const Made neighbour = addBackup(u"2012-05-06 10-00"_s, c.storages);
    // Without prepare, the location passed in is the last storage's copy.
    const QString location = c.prepare ? c.prepare(made.locations.last(), dir) : made.locations.last();

    TDeleteBackupClass deleter(data.db());
    TDeleteBackupClass::Options options;
    options.silent = true;
    options.listOnly = c.listOnly;
    EXPECT_EQ(deleter.deleteBackup(made.id, location, options), c.expected);

    if (c.entriesLeft < 0) {
        EXPECT_FALSE(rowExists(made.id));
    } else {
        // When the row stays, the deleted location is listed only when the deletion failed. For
        // example, in "one of two storages" the result is Done, one entry remains, and s2's path
        // is absent.
        EXPECT_EQ(rowLocations(made.id).size(), c.entriesLeft);
        EXPECT_EQ(rowLocations(made.id).contains(made.locations.last()), c.expected != Result::Done);
    }
    const QString deleted = made.locations.last();
    if (c.files == Files::Gone) {
        // Plain copies have volumes == 1, so this loop checks the folder once. For archives it
        // checks each numbered volume path.
        for (int v = 1; v <= c.volumes; ++v)
            EXPECT_FALSE(test::existsNoFollow(c.isArchive ? archiveVolumePath(deleted, v) : deleted)) << v;
        // The ".deleting" sibling is where an interrupted deletion leaves its rest, as the cancel
        // test shows. After success it must be gone too.
        EXPECT_FALSE(test::existsNoFollow(deleted + u".deleting"_s));
    } else if (c.files == Files::Kept && !c.isArchive) {
        EXPECT_EQ(test::countEntries(deleted), treeFiles);
    }
    if (c.errorEn[0]) {
        EXPECT_TRUE(deleter.errorTextEn().contains(QString::fromUtf8(c.errorEn)))
            << deleter.errorTextEn().toStdString();
    } else {
        EXPECT_TRUE(deleter.errorText().isEmpty()) << deleter.errorText().toStdString();
    }
    // Nothing else is touched: the other storage's copy and the neighbouring backup stay whole.
    for (const QString& other : made.locations.mid(0, made.locations.size() - 1))
        EXPECT_EQ(test::countEntries(other), treeFiles) << other.toStdString();
    // Only the neighbour copies still present are counted. In the unplugged case, its s2 copy
    // moved away with the renamed folder.
    for (const QString& other : neighbour.locations) {
        if (QFileInfo::exists(other)) {
            EXPECT_EQ(test::countEntries(other), treeFiles) << other.toStdString();
        }
    }
    if (c.check)
        c.check(location, dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeleteCaseTest, ::testing::ValuesIn(deleteCases()));

TEST_F(DeleteBackupTest, FtpStorageOutOfReachStaysListed)
{
    // Nothing listens on port 1 of the loopback address.
    TStoragePath ftp =
        test::storageEntry(u"/backups/b"_s, FtpStorage, u"FTPAddress=127.0.0.1#FTPport=1#Timeout=5#TryCount=2"_s);
    BackupFacts facts;
    facts.taskId = task;
    // One FTP entry pointing at port 1. With TryCount=2 the connection fails twice, which the "(2
    // attempts)" text below checks.
    const int id = insertBackupRow(data.db(), facts, {}, {}, PackStoragePathsText({ftp}));
    TDeleteBackupClass deleter(data.db());
    // Options are left default, so the deletion is not silent and may report its error.
    EXPECT_EQ(deleter.deleteBackup(id, u"/backups/b"_s, {}), Result::Failed);
    EXPECT_EQ(rowLocations(id), QStringList{u"/backups/b"_s});
    EXPECT_TRUE(deleter.errorTextEn().startsWith(u"Error: Could not connect to the server 127.0.0.1 (2 attempts) "_s))
        << deleter.errorTextEn().toStdString();
    EXPECT_TRUE(deleter.errorTextEn().endsWith(
        u"The backup stays in the list; delete it when the storage is available again."_s))
        << deleter.errorTextEn().toStdString();
    EXPECT_TRUE(deleter.errorText().startsWith(u"Error: "_s));

    // The list-only choice needs no server.
    TDeleteBackupClass::Options listOnly;
    listOnly.listOnly = true;
    // The same deleter is reused after the failure. List-only removes the row without contacting
    // the server.
    EXPECT_EQ(deleter.deleteBackup(id, u"/backups/b"_s, listOnly), Result::Done);
    EXPECT_FALSE(rowExists(id));
}

// The FTP transport's side of a deletion, standing in for a server: it answers as the case says
// and remembers what it was asked.
class StandInFtpSession : public FtpBackupSession {
public:
    StandInFtpSession(bool reachable, qint64 removes, QStringList& calls)
        : m_reachable(reachable), m_removes(removes), m_calls(calls)
    {
    }
    // Records "connect " plus the access string and always fills both error texts. Those texts
    // only show up in the result when m_reachable is false.
    bool connect(const TStoragePath& entry, QString& error, QString& errorEn) override
    {
        m_calls << u"connect "_s + entry.accessParam;
        error = errorEn = u"Error: no answer from h"_s;
        return m_reachable;
    }
    // Records the path, plus the volume count for archives. It reports m_removes once through
    // progress and returns it as the number removed, and it ignores the cancel callback.
    qint64 remove(const TStoragePath& entry, bool isArchive, int volumeCount, const std::function<bool()>&,
                  const std::function<void(qint64)>& progress) override
    {
        m_calls << u"remove "_s + entry.fullpath +
                       (isArchive ? u" volumes "_s + QString::number(volumeCount) : QString());
        progress(m_removes);
        return m_removes;
    }

private:
    bool m_reachable;
    qint64 m_removes;
    // A reference to the test's own list, which must outlive every session the factory creates.
    QStringList& m_calls;
};

struct FtpCase {
    const char* name;
    bool reachable;
    bool isArchive;
    qint64 removes;
    Result expected;
    bool rowGone;
    const char* errorEn;
};

void PrintTo(const FtpCase& c, std::ostream* os)
{
    *os << c.name;
}

class FtpDeleteTest : public DeleteBackupTest, public ::testing::WithParamInterface<FtpCase> {};

TEST_P(FtpDeleteTest, RowFollowsTheServer)
{
    const FtpCase& c = GetParam();
    const QString access = u"FTPAddress=h#FTPport=21"_s;
    BackupFacts facts;
    facts.taskId = task;
    facts.isArchive = c.isArchive;
    facts.volumeCount = 2;
    facts.filesCount = treeFiles;
    const int id =
        insertBackupRow(data.db(), facts, {}, {},
                        PackStoragePathsText({test::storageEntry(u"/backups/b"_s, FtpStorage, access)}));
    QStringList calls;
    DeletionServices services;
    // Each call to openFtp builds a fresh session that shares the same calls list.
    services.openFtp = [&] { return std::make_unique<StandInFtpSession>(c.reachable, c.removes, calls); };
    TDeleteBackupClass deleter(data.db(), {}, services);
    EXPECT_EQ(deleter.deleteBackup(id, u"/backups/b"_s, {}), c.expected);
    EXPECT_EQ(rowExists(id), !c.rowGone);
    EXPECT_EQ(calls.value(0), u"connect "_s + access);
    // remove is only asked for after a successful connect, so a reachable server gives two calls.
    EXPECT_EQ(calls.size(), c.reachable ? 2 : 1);
    // Compares only the first qstrlen(errorEn) characters. An empty errorEn compares zero
    // characters, so "every file removed" places no limit on the text.
    EXPECT_EQ(deleter.errorTextEn().left(int(qstrlen(c.errorEn))), QString::fromUtf8(c.errorEn));
}

// Once the server is reached the row always goes. Removing 9 of 9 files gives Done, 2 of 9 gives
// Partly, and an archive with 0 removed gives Failed.
INSTANTIATE_TEST_SUITE_P(
    Cases, FtpDeleteTest,
    ::testing::Values(FtpCase{"a server out of reach keeps the row", false, false, 0, Result::Failed, false,
                              "Error: no answer from h The backup stays in the list"},
                      FtpCase{"every file removed", true, false, treeFiles, Result::Done, true, ""},
                      FtpCase{"some files stay", true, false, 2, Result::Partly, true,
                              "Warning: Not all files were deleted."},
                      FtpCase{"an archive of which nothing was removed", true, true, 0, Result::Failed, true,
                              "Warning: Not all files were deleted."}));

TEST_F(DeleteBackupTest, FullBackupTakesItsReferencesAlong)
{
    const Made full = addBackup(u"full"_s);
    // A second row of type 4 names the full backup in Backup_id_full, and a Log row points at it.
    // Both references must be cleared by the deletion.
    RunSQL(data.db(), u"INSERT INTO Backups (task_id, ThisBackupType, Backup_id_full) VALUES (?, 4, ?)"_s,
           nullptr, {task, full.id});
    RunSQL(data.db(), u"INSERT INTO Log (task_id, backup_id) VALUES (?, ?)"_s, nullptr, {task, full.id});
    EXPECT_EQ(data.value(u"SELECT BackupsCountFull FROM Tasks WHERE id=?"_s, {task}).toInt(), 1);

    TDeleteBackupClass deleter(data.db());
    EXPECT_EQ(deleter.deleteBackup(full.id, full.locations[0], {}), Result::Done);
    // Both Backups rows are gone, the log entry's backup_id is NULL, and BackupsCountFull falls
    // from 1 to 0.
    EXPECT_EQ(data.value(u"SELECT count(*) FROM Backups"_s).toInt(), 0);
    EXPECT_TRUE(data.value(u"SELECT backup_id FROM Log"_s).isNull());
    EXPECT_EQ(data.value(u"SELECT BackupsCountFull FROM Tasks WHERE id=?"_s, {task}).toInt(), 0);
}

// While files are being removed, no row claims the location and no folder carries the backup's
// name: a kill at any of these moments leaves nothing that looks like a complete backup.
TEST_F(DeleteBackupTest, RowNeverClaimsFilesBeingRemoved)
{
    test::SharedBlocks blocks;
    SetStatusLine(statusLine::WholeBlock, statusTemplate(task, QDateTime::currentDateTime()));
    const Made made = addBackup(u"b"_s, 2);
    const QString location = made.locations[0];
    DeletionServices runPercent; // as a run gives it
    // Writes each percent to the status block's percent line, as a run's services would.
    runPercent.percent = [](int percent) { SetStatusLine(statusLine::Percent, QString::number(percent)); };
    TDeleteBackupClass deleter(data.db(), {}, runPercent);
    TDeleteBackupClass::Options options;
    int calls = 0;
    // Runs at each progress report while the deletion is under way. It checks that the row no
    // longer lists the first copy, that the name is gone from disk, and that the second copy is
    // whole.
    options.progress = [&](int percent) {
        ++calls;
        EXPECT_FALSE(rowLocations(made.id).contains(location)) << percent;
        EXPECT_FALSE(test::existsNoFollow(location)) << percent;
        EXPECT_EQ(test::countEntries(made.locations[1]), treeFiles);
    };
    EXPECT_EQ(deleter.deleteBackup(made.id, location, options), Result::Done);
    EXPECT_GT(calls, 1);
    // With a progress callback in the options, the percent line stays empty.
    EXPECT_TRUE(readStatusLine(statusLine::Percent).isEmpty()) << "a progress window takes the percent";

    // Without a window the run's percent line shows it; silent deletions leave it alone.
    EXPECT_EQ(deleter.deleteBackup(made.id, made.locations[1], {}), Result::Done);
    EXPECT_EQ(readStatusLine(statusLine::Percent), u"100"_s);
    // The line is cleared so that the silent deletion below can be seen to leave it empty.
    SetStatusLine(statusLine::Percent, {});
    const Made quiet = addBackup(u"q"_s);
    TDeleteBackupClass::Options silent;
    silent.silent = true;
    EXPECT_EQ(deleter.deleteBackup(quiet.id, quiet.locations[0], silent), Result::Done);
    EXPECT_TRUE(readStatusLine(statusLine::Percent).isEmpty());
}

TEST_F(DeleteBackupTest, CancelLeavesTheRestMarkedAsBeingDeleted)
{
    const Made made = addBackup(u"b"_s);
    const Made neighbour = addBackup(u"n"_s);
    TDeleteBackupClass deleter(data.db());
    TDeleteBackupClass::Options options;
    // Cancels from within the first progress report at or past 30 percent. The deletion then stops
    // part way through the tree.
    options.progress = [&](int percent) {
        if (percent >= 30)
            deleter.cancel();
    };
    EXPECT_EQ(deleter.deleteBackup(made.id, made.locations[0], options), Result::Partly);
    EXPECT_FALSE(rowExists(made.id));
    EXPECT_FALSE(test::existsNoFollow(made.locations[0]));
    const QString rest = made.locations[0] + u".deleting"_s;
    // The rest sits in "<location>.deleting" with at least one and fewer than nine of the files,
    // and the error text names that folder.
    EXPECT_GT(test::countEntries(rest), 0);
    EXPECT_LT(test::countEntries(rest), treeFiles);
    EXPECT_TRUE(deleter.errorTextEn().startsWith(u"Warning: The backup was removed from the list only."_s));
    EXPECT_TRUE(deleter.errorTextEn().contains(rest));
    EXPECT_EQ(test::countEntries(neighbour.locations[0]), treeFiles);

    // What the deletion left is its task's to finish, and no other task's.
    EXPECT_EQ(workFolderTask(rest), task);
    // Cleanup for a different task neither removes the folder nor lists it as unmarked. Cleanup
    // for the owning task removes exactly that folder.
    const Leftovers other = removeWorkLeftovers(storages[0], task + 1);
    EXPECT_TRUE(other.removed.isEmpty());
    EXPECT_TRUE(other.unmarked.isEmpty());
    EXPECT_GT(test::countEntries(rest), 0);
    EXPECT_EQ(removeWorkLeftovers(storages[0], task).removed, QStringList{rest});
    EXPECT_FALSE(test::existsNoFollow(rest));
    EXPECT_EQ(test::countEntries(neighbour.locations[0]), treeFiles);
}

// Volume numbers go on past three digits (".z999", ".z1000", ".z1001", ...): the run records every
// volume of the archive, the archive reads back across all of them, and its deletion removes them all.
TEST_F(DeleteBackupTest, ArchiveOfMoreThanAThousandVolumesIsCountedReadAndRemovedWhole)
{
    const QString location = storages[0] + u"/big.zip"_s;
    const QString source = dir.file(u"blob.bin"_s);
    const QStringList files = test::makeSplitArchive(location, source, 1003);
    ASSERT_GE(files.size(), 1003);
    // files[i] is volume ".z(i+1)", so files[1000] is big.z1001. archiveVolumePath counts volumes
    // from 1, so its volume 1002 is the same file.
    EXPECT_EQ(files[1000], storages[0] + u"/big.z1001"_s);
    EXPECT_EQ(archiveVolumePath(location, 1002), storages[0] + u"/big.z1001"_s);

    const ArchiveVolumes volumes = countArchiveVolumes(location);
    // The count covers every file makeSplitArchive produced, past the three-digit numbers.
    EXPECT_EQ(volumes.count, files.size());

    ZipReader reader;
    reader.open(location);
    ZipExtractOptions extract;
    extract.destination = dir.file(u"out"_s);
    extract.recreateFolders = false;
    // One file read back across all volumes must match the source byte for byte.
    EXPECT_EQ(reader.extract(extract).extracted, 1);
    reader.close();
    EXPECT_EQ(test::readAll(dir.file(u"out/blob.bin"_s)), test::readAll(source));

    // A restore looks for each recorded volume before it reads: the last one gone is named.
    TStoragePath storage;
    storage.fullpath = storages[0];
    FolderStorageAccess access(storage);
    QStringList logged;
    TransferChannel channel;
    channel.log = [&logged](const QString& line) { logged << line; };
    // With every volume present, fetchArchive returns the archive's path.
    EXPECT_EQ(access.fetchArchive(channel, location, volumes.count, {}), location);
    const QByteArray lastVolume = test::readAll(files[files.size() - 2]);
    // Removes the numbered volume just before the last file. fetchArchive then returns empty and
    // logs exactly one line that names it in quotes.
    ASSERT_TRUE(QFile::remove(files[files.size() - 2]));
    EXPECT_TRUE(access.fetchArchive(channel, location, volumes.count, {}).isEmpty());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains(u'"' + files[files.size() - 2] + u'"')) << logged[0].toStdString();
    QFile back(files[files.size() - 2]);
    ASSERT_TRUE(back.open(QIODevice::WriteOnly));
    // The volume's bytes are put back, so the deletion below starts from a complete archive.
    back.write(lastVolume);
    back.close();

    BackupFacts facts;
    facts.taskId = task;
    facts.isArchive = true;
    facts.volumeCount = volumes.count;
    facts.archiveSize = volumes.size;
    facts.created = QDateTime(QDate(2012, 5, 5), QTime(10, 0));
    const int id = insertBackupRow(data.db(), facts, {}, {}, test::packedEntries({location}));
    TDeleteBackupClass deleter(data.db());
    TDeleteBackupClass::Options options;
    options.silent = true;
    EXPECT_EQ(deleter.deleteBackup(id, location, options), Result::Done);
    // Every volume, .zip included, is removed, leaving the storage folder empty.
    EXPECT_EQ(QDir(storages[0]).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_FALSE(rowExists(id));
}

} // namespace
} // namespace tb
