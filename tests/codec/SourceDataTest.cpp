// Source lists: decoding, packing, display texts, the attribute filter and the remembered masks.
#include "codec/AttrFilter.h"
#include "codec/Scramble.h"
#include "codec/SourceData.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tb {
namespace {

using test::failureContext;

// Tests the source list codec: PackSourceData writes a kind, an access record and item lines,
// ReadSourceData reads them back, and fillDisplayTexts and the Get*_st functions build display
// texts. It also checks the attribute filter on real files and RememberedMasks, which collects
// mask pairs from packed lists. Folders come from folder, which fills display texts, while file
// leaves them empty.
TSourceData folder(const QString& path, const QString& masks, const QString& attr, const QString& excluded)
{
    TSourceData s;
    s.fullpath = path;
    s.objectType = 1;
    s.NeedCreateThisFolder = true;
    s.IsInclusiveMask = false;
    s.masks = masks;
    s.excludedAttr = attr;
    s.excludedObjects = excluded;
    // Display texts are filled here so read-back folders, which carry them, compare equal.
    fillDisplayTexts(s);
    return s;
}

TSourceData file(const QString& path, bool hidden)
{
    TSourceData s;
    s.fullpath = path;
    s.objectType = 2;
    s.isHidden = hidden;
    return s;
}

TEST(SourceData, PacksTheDocumentedLines)
{
    // For kind 1 the access argument is not written: the expected "accessParam=" line is empty.
    const QString local = PackSourceData(1, QStringLiteral("ignored"),
                                         {folder(QStringLiteral("/home/u/Docs"), QStringLiteral("*.tmp;*.bak"),
                                                 QStringLiteral("faHidden"), QStringLiteral("1:Temp;")),
                                          file(QStringLiteral("/home/u/.profile"), true)});
    // A local folder takes eight lines from fullpath to isHidden and a file takes three. Display
    // texts are not written.
    EXPECT_EQ(local, QStringLiteral("SourceData_Type=1\r\naccessParam=\r\n"
                                    "fullpath=/home/u/Docs\r\nobjectType=1\r\nNeedCreateThisFolder=1\r\n"
                                    "IsInclusiveMask=0\r\nmasks=*.tmp;*.bak\r\nexcludedAttr=faHidden\r\n"
                                    "excludedObjects=1:Temp;\r\nisHidden=0\r\n"
                                    "fullpath=/home/u/.profile\r\nobjectType=2\r\nisHidden=1\r\n"));
    const QString ftp = PackSourceData(2, QStringLiteral("FTPAddress=h#FTPport=21"),
                                       {folder(QStringLiteral("/pub"), QStringLiteral("*.*"), QString(), QStringLiteral("-1")),
                                        file(QStringLiteral("/pub/a.txt"), false)});
    // Kind 2 keeps the access record verbatim and drops the excludedAttr and isHidden lines, so a
    // folder takes six lines and a file two.
    EXPECT_EQ(ftp, QStringLiteral("SourceData_Type=2\r\naccessParam=FTPAddress=h#FTPport=21\r\n"
                                  "fullpath=/pub\r\nobjectType=1\r\nNeedCreateThisFolder=1\r\nIsInclusiveMask=0\r\n"
                                  "masks=*.*\r\nexcludedObjects=-1\r\n"
                                  "fullpath=/pub/a.txt\r\nobjectType=2\r\n"));
}

TEST(SourceData, RoundTripsBothKinds)
{
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        // Attributes and hidden flags are set only for kind 1, since kind 2 does not store them
        // and equality must still hold.
        TSourceData f = folder(QStringLiteral("/data"), QStringLiteral("*.doc"), kind == 1 ? QStringLiteral("faReadOnly;faSysFile") : QString(),
                               QStringLiteral("1:Temp;2:a.txt;"));
        f.IsInclusiveMask = true;
        f.isHidden = kind == 1;
        fillDisplayTexts(f);
        // The ';' and '#' in the file name must survive, so item paths are not split on record
        // separators.
        const TMassSourceData items{f, file(QStringLiteral("/data/x;y#z.txt"), kind == 1)};
        const QString access = kind == 2 ? QStringLiteral("FTPAddress=h#FTPpassword=") + scramblePassword(QStringLiteral("pw")) : QString();
        const TSourceList read = ReadSourceData(PackSourceData(kind, access, items));
        EXPECT_EQ(read.SourceData_Type, kind);
        EXPECT_EQ(read.accessParam, access);
        EXPECT_EQ(read.items, items);
    }
    // An empty text gives kind 0 and no items rather than failing.
    EXPECT_EQ(ReadSourceData(QString()).SourceData_Type, 0);
    EXPECT_TRUE(ReadSourceData(QString()).items.isEmpty());
}

TEST(SourceData, OlderFolderCodeReadsLikeAFolder)
{
    // Object type 3 is kept as 3 and read with the folder lines. Its display text is filled on
    // reading, giving the text for an empty exclusion list.
    const TSourceList list = ReadSourceData(QStringLiteral("SourceData_Type=1\r\naccessParam=\r\nfullpath=/d\r\n"
                                                           "objectType=3\r\nNeedCreateThisFolder=0\r\nIsInclusiveMask=1\r\n"
                                                           "masks=*.*\r\nexcludedAttr=\r\nexcludedObjects=\r\nisHidden=0\r\n"));
    ASSERT_EQ(list.items.size(), 1);
    EXPECT_EQ(list.items[0].objectType, 3);
    EXPECT_EQ(list.items[0].masks, QStringLiteral("*.*"));
    EXPECT_EQ(list.items[0].excludedObjects_st, QStringLiteral("Все подпапки/файлы"));
}

TEST(SourceData, MalformedListsFailWithMaskedContext)
{
    const QString head = QStringLiteral("SourceData_Type=2\r\naccessParam=FTPAddress=h#FTPpassword=c2VjcmV0\r\n");
    struct Case {
        const char* name;
        QString text;
    };
    // Failures cover an unreadable or unknown kind, a missing access line, an unreadable or
    // unknown object type, a folder without its filter lines, and lines in the wrong order.
    const Case cases[] = {
        {"kind_not_a_number", QStringLiteral("SourceData_Type=x\r\naccessParam=\r\n")},
        {"unknown_kind", QStringLiteral("SourceData_Type=7\r\naccessParam=\r\n")},
        {"no_access_line", QStringLiteral("SourceData_Type=1\r\n")},
        {"object_type_not_a_number", head + QStringLiteral("fullpath=/a\r\nobjectType=one\r\n")},
        {"unknown_object_type", head + QStringLiteral("fullpath=/a\r\nobjectType=5\r\n")},
        {"missing_filter_lines", head + QStringLiteral("fullpath=/a\r\nobjectType=1\r\nNeedCreateThisFolder=1\r\n")},
        {"lines_out_of_place", head + QStringLiteral("objectType=2\r\nfullpath=/a\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString context = failureContext([&] { ReadSourceData(c.text); });
        EXPECT_TRUE(context.startsWith(QStringLiteral("ReadSourceData: SourceData_st=SourceData_Type="))) << context.toStdString();
        // The scrambled password in the head must never appear in the context.
        EXPECT_FALSE(context.contains(QStringLiteral("c2VjcmV0")));
    }
}

TEST(SourceData, PackingRefusesWhatCouldNotBeReadBack)
{
    // Packing refuses a line feed in a path, kind 3 and object type 9 by throwing.
    EXPECT_THROW(PackSourceData(1, {}, {file(QStringLiteral("/a\nb"), false)}), ZKError);
    EXPECT_THROW(PackSourceData(3, {}, {}), ZKError);
    TSourceData odd = file(QStringLiteral("/a"), false);
    odd.objectType = 9;
    EXPECT_THROW(PackSourceData(1, {}, {odd}), ZKError);
}

TEST(SourceData, DisplayTexts)
{
    // Exclusive masks get a prefix and are joined by "; ". Inclusive masks are joined the same way
    // without it, and empty masks give an empty text.
    EXPECT_EQ(GetMasks_st(false, QStringLiteral("*.tmp;*.bak")), QStringLiteral("Кроме: *.tmp; *.bak"));
    EXPECT_EQ(GetMasks_st(true, QStringLiteral("*.*")), QStringLiteral("*.*"));
    EXPECT_EQ(GetMasks_st(true, QStringLiteral("*.doc;*.xls")), QStringLiteral("*.doc; *.xls"));
    EXPECT_EQ(GetMasks_st(false, QString()), QString());
    EXPECT_EQ(GetAttr_st(QString()), QStringLiteral("Все файлы"));
    // The three attribute flags are listed after the prefix joined by ",  " with two spaces.
    EXPECT_EQ(GetAttr_st(QStringLiteral("faReadOnly;faHidden;faSysFile")),
              QStringLiteral("Кроме: только чтение,  скрытые,  системные"));
    EXPECT_EQ(GetExcludedObjects_st(QString()), QStringLiteral("Все подпапки/файлы"));
    EXPECT_EQ(GetExcludedObjects_st(QStringLiteral("-1")), QStringLiteral("Без подпапок"));
    // Entries are "type:name;" and only the names are shown. A damaged entry without ':' leaves
    // just the prefix.
    EXPECT_EQ(GetExcludedObjects_st(QStringLiteral("1:Temp;2:a.txt;")), QStringLiteral("Кроме: Temp; a.txt"));
    EXPECT_EQ(GetExcludedObjects_st(QStringLiteral("x;")), QStringLiteral("Кроме: ")); // damaged entry: no crash
    const TSourceData f = file(QStringLiteral("/a"), false);
    // file skips fillDisplayTexts, so its display fields stay empty.
    EXPECT_TRUE(f.masks_st.isEmpty() && f.excludedAttr_st.isEmpty() && f.excludedObjects_st.isEmpty());
}

TEST(AttrFilter, LinuxMeaningsOnRealFiles)
{
    test::TempDir dir;
    const QString plain = dir.write(QStringLiteral("plain.txt"), "x");
    const QString hidden = dir.write(QStringLiteral(".hidden"), "x");
    const QString readOnly = dir.write(QStringLiteral("ro.txt"), "x");
    // Mode 0444 makes a read-only file. The fifo is expected to count as a system file.
    ASSERT_EQ(chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    const QString fifo = dir.file(QStringLiteral("pipe"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.file(QStringLiteral("link"));
    // The symlink points at the fifo, but its case expects no flags, so the link is not followed
    // to its target.
    ASSERT_TRUE(QFile::link(fifo, link));

    struct Case {
        QString path;
        bool readOnly, hidden, system;
    };
    const Case cases[] = {
        {plain, false, false, false}, {hidden, false, true, false}, {readOnly, true, false, false},
        {fifo, false, false, true},   {link, false, false, false}, {dir.path() + u'/', false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        FileAttributes a;
        ASSERT_TRUE(readFileAttributes(c.path, &a));
        EXPECT_EQ(a.readOnly, c.readOnly);
        EXPECT_EQ(a.hidden, c.hidden);
        EXPECT_EQ(a.system, c.system);
        // An empty filter takes everything, and the three-flag filter takes only files with none
        // of the flags.
        EXPECT_TRUE(takesByAttributes(a, QString()));
        EXPECT_EQ(takesByAttributes(a, QStringLiteral("faReadOnly;faHidden;faSysFile")),
                  !c.readOnly && !c.hidden && !c.system);
    }
    FileAttributes a;
    EXPECT_FALSE(readFileAttributes(dir.file(QStringLiteral("missing")), &a));
    EXPECT_TRUE(AttrFilter(QStringLiteral("faHidden")).takes(FileAttributes{true, false, true}));
}

TEST(RememberedMasks, DistinctPairsInOrderUpToTheLimit)
{
    RememberedMasks masks;
    // Of these four folders only one pair is remembered: "*.*" and empty masks are skipped, and
    // the second "*.tmp" with the same flag is a duplicate.
    masks.addFrom(PackSourceData(1, {}, {folder(QStringLiteral("/a"), QStringLiteral("*.tmp"), {}, {}),
                                          folder(QStringLiteral("/b"), QStringLiteral("*.*"), {}, {}),
                                          folder(QStringLiteral("/c"), QString(), {}, {}),
                                          folder(QStringLiteral("/d"), QStringLiteral("*.tmp"), {}, {})}));
    TSourceData inclusive = folder(QStringLiteral("/e"), QStringLiteral("*.tmp"), {}, {});
    inclusive.IsInclusiveMask = true;
    // The same masks with the inclusive flag set make a separate pair.
    masks.addFrom(PackSourceData(2, {}, {inclusive}));
    // An inclusive flag without a following masks line adds nothing.
    masks.addFrom(QStringLiteral("IsInclusiveMask=1")); // no masks line after it
    EXPECT_EQ(masks.pairs(), (QVector<RememberedMask>{{false, QStringLiteral("*.tmp")}, {true, QStringLiteral("*.tmp")}}));

    TMassSourceData many;
    for (int i = 0; i < 200; ++i)
        many.push_back(folder(QStringLiteral("/f"), QStringLiteral("*.e") + QString::number(i), {}, {}));
    masks.addFrom(PackSourceData(1, {}, many));
    EXPECT_EQ(masks.pairs().size(), RememberedMasks::maxPairs);
    // Two pairs plus "*.e0" to "*.e147" make 150, so given both checks maxPairs is 150, and later
    // masks are dropped rather than evicting older ones.
    EXPECT_EQ(masks.pairs().back().masks, QStringLiteral("*.e147"));
}

} // namespace
} // namespace tb
