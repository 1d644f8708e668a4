// File lists of backups, the synchronisation source list and the synchronisation result list.
#include "codec/FileLists.h"
#include "tests/codec/CodecTestSupport.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

using test::commaLocale;
using test::failureContext;
using test::LocaleScope;
using test::pointLocale;

// Tests the three text list formats built from file records: the backup file list written by
// PackFilesOK and read by ParseFilesOK and its UTF-8 twin ParseFilesOKUtf8, the synchronisation
// source list, and the synchronisation result list. The helpers work as a set: record builds a
// record, kept clears the fields a backup list does not carry, and parseBoth runs both readers on
// one text and requires them to agree. The tests pin the exact CRLF layout and decimal marks under
// switched locales. They also cover special path forms, and the failure contexts that
// failureContext captures from a thrown ZKError.
TSourceFile record(const QString& source, const QString& relative, double modified, qint64 size, bool hidden,
                   bool stored = true)
{
    TSourceFile r;
    // A relative path ending in '|' makes a folder record, so "u|e|" gives isFile false while
    // "u|a.txt" gives true.
    r.isFile = !relative.endsWith(u'|');
    r.setPaths(source, relative);
    r.modified = modified;
    r.size = size;
    r.hidden = hidden;
    // Stored defaults to true, so every record is written unless a test clears it, as
    // StoredOnlyCountsTheWrittenRecords does.
    r.stored = stored;
    return r;
}

// The fields a backup's file list keeps.
TSourceFile kept(TSourceFile r)
{
    // These four fields are reset because a backup list carries only the source path, the relative
    // path, the modified time, the size and the hidden flag per record, so a read-back record
    // holds defaults here.
    r.created = 0;
    r.syncAction = 0;
    r.stored = false;
    r.reason.clear();
    return r;
}

// Reads `text` with both readers (the text and its UTF-8 bytes), which must agree.
TMassSourceFile parseBoth(const QString& text, QString* backupPath = nullptr)
{
    QString fromBytes;
    // The UTF-8 reader always gets an out-parameter, but its backup path is compared only when the
    // caller asked for one.
    const TMassSourceFile viaBytes = ParseFilesOKUtf8(text.toUtf8(), &fromBytes);
    const TMassSourceFile viaText = ParseFilesOK(text, backupPath);
    // Every test that parses through this helper therefore also checks the byte reader against the
    // text reader.
    EXPECT_EQ(viaBytes, viaText);
    if (backupPath) {
        EXPECT_EQ(fromBytes, *backupPath);
    }
    return viaText;
}

TEST(FilesOK, WritesTheDocumentedLines)
{
    // Under a comma locale the expected text shows 40000.5 written as "40000,5", so the writer
    // uses the current decimal mark.
    LocaleScope scope(commaLocale());
    const TMassSourceFile records{record(QStringLiteral("/home/u/a.txt"), QStringLiteral("u|a.txt"), 40000.5, 12, false),
                                  record(QStringLiteral("/home/u/e/"), QStringLiteral("u|e|"), 40001, 0, true)};
    // The layout is a "BackupPath=" line, an "nFiles=" count and a blank line. Each record then
    // gets five lines: source path, relative path, modified time, size, and hidden as 0 or 1,
    // followed by a blank line.
    EXPECT_EQ(PackFilesOK(QStringLiteral("/mnt/b/Backup 1"), records, false),
              QStringLiteral("BackupPath=/mnt/b/Backup 1\r\nnFiles=2\r\n\r\n"
                             "/home/u/a.txt\r\nu|a.txt\r\n40000,5\r\n12\r\n0\r\n\r\n"
                             "/home/u/e/\r\nu|e|\r\n40001\r\n0\r\n1\r\n\r\n"));
}

TEST(FilesOK, ReadsAListWrittenUnderAnotherLocale)
{
    TMassSourceFile records;
    // Sizes run from 2^30 to 2^34, so they pass 32 bits. The nine fractional digits of the time
    // test precision, and i % 2 alternates the hidden flag.
    for (int i = 0; i < 5; ++i)
        records.push_back(record(QStringLiteral("/src/f") + QString::number(i), QStringLiteral("f") + QString::number(i),
                                 45000.123456789 + i, qint64(1) << (30 + i), i % 2));
    records.push_back(record(QStringLiteral("/src/empty/"), QStringLiteral("empty|"), 45000, 0, false));
    // Each pair writes with one decimal mark and reads with the other, so the reader must accept
    // both ',' and '.' whatever the current locale.
    for (const auto& [writer, reader] : {std::pair{commaLocale(), pointLocale()}, std::pair{pointLocale(), commaLocale()}}) {
        QString text;
        {
            LocaleScope scope(writer);
            text = PackFilesOK(QStringLiteral("/b"), records, false);
        }
        LocaleScope scope(reader);
        QString backupPath;
        const TMassSourceFile read = parseBoth(text, &backupPath);
        EXPECT_EQ(backupPath, QStringLiteral("/b"));
        ASSERT_EQ(read.size(), records.size());
        for (qsizetype i = 0; i < read.size(); ++i)
            EXPECT_EQ(read[i], kept(records[i]));
        // The last record, with relative path "empty|", must come back as a folder.
        EXPECT_FALSE(read.back().isFile);
    }
}

TEST(FilesOK, StoredOnlyCountsTheWrittenRecords)
{
    TMassSourceFile records;
    for (int i = 0; i < 10; ++i)
        records.push_back(record(QStringLiteral("/s/") + QString::number(i), QString::number(i), 40000, i, false, i != 3 && i != 7));
    // With the third argument true only stored records are written, so the count is 8 of 10. Read
    // index 3 is "/s/4" because "/s/3" was skipped.
    const QString text = PackFilesOK(QString(), records, true);
    EXPECT_TRUE(text.startsWith(QStringLiteral("BackupPath=\r\nnFiles=8\r\n\r\n")));
    const TMassSourceFile read = ParseFilesOK(text);
    ASSERT_EQ(read.size(), 8);
    EXPECT_EQ(read[3].sourcePath(), QStringLiteral("/s/4"));
}

TEST(FilesOK, ReaderSpecialForms)
{
    struct Case {
        const char* name;
        QString text;
        TMassSourceFile expected;
    };
    // With no "nFiles=" line as the second line, the reader returns an empty list rather than
    // failing, even when records follow. An empty text, a blank one and a zero count give an empty
    // list too. A source path "none" reads as empty, and a prefix ending in '|' is dropped, so
    // "1|/a/b" gives "/a/b". The last record may lack its final line break.
    const Case cases[] = {
        {"empty", QString(), {}},
        {"blank", QStringLiteral(" \r\n "), {}},
        {"no_count_line", QStringLiteral("BackupPath=/b\r\n"), {}},
        {"second_line_without_count", QStringLiteral("BackupPath=/b\r\nx=1\r\n\r\n/a\r\na\r\n1\r\n1\r\n0\r\n"), {}},
        {"zero_records", QStringLiteral("BackupPath=/b\r\nnFiles=0\r\n"), {}},
        {"none_and_older_prefix",
         QStringLiteral("BackupPath=\r\nnFiles=2\r\n\r\nnone\r\nx|\r\n1.5\r\n0\r\n0\r\n\r\n1|/a/b\r\nb\r\n2,5\r\n7\r\n1"),
         {kept(record(QString(), QStringLiteral("x|"), 1.5, 0, false)),
          kept(record(QStringLiteral("/a/b"), QStringLiteral("b"), 2.5, 7, true))}},
        {"older_prefix_after_a_wide_character_and_shared_wide_folders",
         QStringLiteral("BackupPath=\r\nnFiles=3\r\n\r\nж|/дом/а\r\nа\r\n1\r\n0\r\n0\r\n\r\n"
                        "/дом/б\r\nб\r\n1\r\n0\r\n0\r\n\r\n /дом/ё/\r\nё|\r\n\u00a01\u00a0\r\n 0 \r\n0"),
         {kept(record(QStringLiteral("/дом/а"), QStringLiteral("а"), 1, 0, false)),
          kept(record(QStringLiteral("/дом/б"), QStringLiteral("б"), 1, 0, false)),
          kept(record(QStringLiteral(" /дом/ё/"), QStringLiteral("ё|"), 1, 0, false))}},
        {"fewer_records_than_lines",
         QStringLiteral("BackupPath=\r\nnFiles=1\r\n\r\n/a\r\na\r\n1\r\n1\r\n0\r\n\r\n/b\r\nb\r\n1\r\n1\r\n0\r\n\r\n"),
         {kept(record(QStringLiteral("/a"), QStringLiteral("a"), 1, 1, false))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The wide-character case drops a one-character prefix "ж|", keeps a leading space in a
        // path, and accepts number lines padded with spaces or no-break spaces. A count of 1 reads
        // one record and ignores the lines after it.
        EXPECT_EQ(parseBoth(c.text), c.expected);
    }
}

TEST(FilesOK, MalformedListsFailWithTheirContext)
{
    // The head announces one record, so each record case breaks inside that record.
    const QString head = QStringLiteral("BackupPath=/b\r\nnFiles=1\r\n\r\n");
    struct Case {
        const char* name;
        QString text;
    };
    // The cases cover a count that is not a number, a negative count and a count the text cannot
    // hold, then a dotted date and sizes with a suffix, a minus sign or more than 64 bits. Last
    // come a record cut after its date and an ideographic space inside a size, which is refused
    // although padding around a number is accepted.
    const Case cases[] = {
        {"count_not_a_number", QStringLiteral("BackupPath=/b\r\nnFiles=many\r\n")},
        {"negative_count", QStringLiteral("BackupPath=/b\r\nnFiles=-1\r\n")},
        {"count_beyond_the_text", QStringLiteral("BackupPath=/b\r\nnFiles=2000000000\r\n\r\n/a\r\na\r\n1\r\n1\r\n0\r\n")},
        {"bad_date", head + QStringLiteral("/a\r\na\r\n1.1.2012\r\n1\r\n0\r\n")},
        {"bad_size", head + QStringLiteral("/a\r\na\r\n1\r\n12k\r\n0\r\n")},
        {"negative_size", head + QStringLiteral("/a\r\na\r\n1\r\n-12\r\n0\r\n")},
        {"size_overflow", head + QStringLiteral("/a\r\na\r\n1\r\n99999999999999999999\r\n0\r\n")},
        {"cut_record", head + QStringLiteral("/a\r\na\r\n1\r\n")},
        {"size_with_a_wide_blank", head + QStringLiteral("/a\r\na\r\n1\r\n1\u30002\r\n0\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString context = QStringLiteral("ParseFilesOK: st=") + c.text;
        EXPECT_EQ(failureContext([&] { ParseFilesOK(c.text); }), context);
        // The UTF-8 reader reports under the same "ParseFilesOK" name with the whole text, so both
        // contexts match.
        EXPECT_EQ(failureContext([&] { ParseFilesOKUtf8(c.text.toUtf8()); }), context);
    }
}

TEST(FilesOK, PathsLookingLikeSpecialFormsReadBackAsWritten)
{
    // These source paths look like the reader's special forms: a '|' prefix, "none" and a doubled
    // '|'. Each must still read back exactly as written.
    const TMassSourceFile records{record(QStringLiteral("/|odd"), QStringLiteral("|odd"), 1, 1, false),
                                  record(QStringLiteral("none"), QStringLiteral("none"), 1, 2, false),
                                  record(QStringLiteral("||x"), QStringLiteral("x"), 1, 3, false)};
    const TMassSourceFile read = ParseFilesOK(PackFilesOK(QString(), records, false));
    ASSERT_EQ(read.size(), 3);
    for (qsizetype i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i].sourcePath(), records[i].sourcePath());
}

TEST(FilesOK, PathsWithLineBreaksAreRefused)
{
    const TMassSourceFile records{record(QStringLiteral("/ok"), QStringLiteral("ok"), 1, 1, false),
                                  record(QStringLiteral("/bad\nname"), QStringLiteral("bad"), 1, 1, false)};
    // A line feed in a source path makes packing throw with a context naming the record index and
    // the field.
    EXPECT_EQ(failureContext([&] { PackFilesOK(QString(), records, false); }),
              QStringLiteral("PackFilesOK: SourceFilesFound[1].sourcePath=/bad\nname"));
    // A line feed in the backup path is refused even with no records.
    EXPECT_THROW(PackFilesOK(QStringLiteral("/b\n"), {}, false), ZKError);
    // A carriage return inside a name is no line break: it reads back as written.
    const TMassSourceFile odd{record(QStringLiteral("/a\rb\r"), QStringLiteral("a\rb\r"), 1, 1, false)};
    EXPECT_EQ(ParseFilesOK(PackFilesOK(QString(), odd, false))[0].sourcePath(), QStringLiteral("/a\rb\r"));
}

TEST(SyncSourceFiles, RoundTripAndForms)
{
    // In the layout below, the boolean is written as 1 or 0 and the number is a date written with
    // the current decimal mark.
    const TMassSyncSourceFile records{{QStringLiteral("/s/a.txt"), true, 41000.25}, {QStringLiteral("/s/d/"), false, 41001}};
    QString text;
    {
        LocaleScope scope(commaLocale());
        text = PackSyncSourceFiles(records);
    }
    // The layout is an "nObjects=" count and a blank line, then three lines per object each
    // followed by a blank line.
    EXPECT_EQ(text, QStringLiteral("nObjects=2\r\n\r\n/s/a.txt\r\n1\r\n41000,25\r\n\r\n/s/d/\r\n0\r\n41001\r\n\r\n"));
    LocaleScope scope(pointLocale());
    // Written under a comma locale and read under a point locale, the list must come back equal.
    EXPECT_EQ(ParseSyncSourceFiles(text), records);
    EXPECT_TRUE(ParseSyncSourceFiles(QString()).isEmpty());
    // A text whose first line is not a count reads as an empty list rather than failing.
    EXPECT_TRUE(ParseSyncSourceFiles(QStringLiteral("something else\r\n")).isEmpty());
    const QString bad = QStringLiteral("nObjects=1\r\n\r\n/a\r\n1\r\nyesterday\r\n");
    // A date that is not a number throws, and the context carries the whole text.
    EXPECT_EQ(failureContext([&] { ParseSyncSourceFiles(bad); }), QStringLiteral("ParseSyncSourceFiles: st=") + bad);
    EXPECT_EQ(failureContext([] { PackSyncSourceFiles({{QStringLiteral("/a\r\n"), true, 1}}); }),
              QStringLiteral("PackSyncSourceFiles: MassSyncSourceFiles[0].sourcePath=/a\r\n"));
}

TEST(SynchResult, RoundTripSeparatorsAndErrors)
{
    // Result records also carry the created time, the sync action and the reason, which the backup
    // list drops.
    TSourceFile add = record(QStringLiteral("/s/a"), QStringLiteral("/t/a"), 41000.5, 10, false);
    add.created = 40999.25;
    add.syncAction = SyncAdd;
    // The relative path equals the "-----" separator on purpose, and stored is cleared.
    TSourceFile del = record(QStringLiteral("/t/-----"), QStringLiteral("-----"), 41000, 0, true, false);
    del.syncAction = SyncDelete;
    del.reason = QStringLiteral("Permission\r\ndenied");
    QString text;
    ASSERT_TRUE(PackSynchResult({add, del}, text));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // Each record takes ten lines with one "-----" between them, and the final CRLF leaves an
    // empty last piece, so 10 + 1 + 10 + 1 = 22.
    ASSERT_EQ(lines.size(), 22); // ten lines, the separator, ten lines, and the final line break
    EXPECT_EQ(lines[10], QStringLiteral("-----"));
    // Because a record line may read "-----", the reader cannot treat every such line as a
    // separator.
    EXPECT_EQ(lines[12], QStringLiteral("-----")); // a relative path may look like the separator
    TSourceFile delRead = del;
    // After the round trip the CR and LF in the reason each read back as a space, so the reason
    // cannot split the record.
    delRead.reason = QStringLiteral("Permission  denied");
    EXPECT_EQ(ParseSynchResult(text), (TMassSourceFile{add, delRead}));
    EXPECT_TRUE(ParseSynchResult(QString()).isEmpty());

    QString kept = QStringLiteral("old");
    // A line feed in a path makes packing return false and empties the output, so "old" never
    // survives beside a failure.
    EXPECT_FALSE(PackSynchResult({add, record(QStringLiteral("/x\ny"), QStringLiteral("x"), 1, 1, false)}, kept));
    EXPECT_TRUE(kept.isEmpty());

    // There are three damaged forms: the text with its last 30 characters cut, the separator
    // before the second record changed to "xxxxx", and each lone "3" line changed to "9". Each
    // throws with "ParseSynchResult: st=" and the text.
    for (const QString& bad : {text.left(text.size() - 30), QString(text).replace(QStringLiteral("-----\r\n/t"), QStringLiteral("xxxxx\r\n/t")),
                               QString(text).replace(QStringLiteral("\r\n3\r\n"), QStringLiteral("\r\n9\r\n"))}) {
        EXPECT_EQ(failureContext([&] { ParseSynchResult(bad); }), QStringLiteral("ParseSynchResult: st=") + bad);
    }
}

} // namespace
} // namespace tb
