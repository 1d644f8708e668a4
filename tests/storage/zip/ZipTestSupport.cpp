/*
 * Helpers for archive tests: they run outside tools under a fixed UTF-8 locale, make repeatable
 * data from seeded generators, write a sample tree on disk, compare two trees into a text report,
 * and build ZIP bytes field by field. makeSampleTree writes its files through writeFile, filling
 * them with textLines and pseudoRandom. compareTrees lists both trees sorted, checks each expected
 * path with compareOne, then reports paths found only in the actual tree. buildRawZip writes local
 * headers and data in order while collecting central directory records in a second buffer, then
 * appends that buffer and the end record that points at it.
 */
#include "tests/storage/zip/ZipTestSupport.h"

#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace tb::ziptest {

// Standard output and error are merged, so the test sees them interleaved as written. A program
// that cannot start leaves exitCode at -1 with a message in output, and a crash also gives -1
// because the exit code is used only on a normal exit.
ToolRun runTool(const QString& program, const QStringList& args, const QString& workDir)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Overrides any inherited locale, so the tool runs under C.UTF-8 whatever the calling
    // environment sets.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    ToolRun r;
    if (!p.waitForStarted()) {
        r.output = program + QStringLiteral(": cannot start");
        return r;
    }
    // Closing stdin gives end of input at once to a tool that would otherwise wait for it.
    p.closeWriteChannel();
    p.waitForFinished(600000);
    r.output = QString::fromUtf8(p.readAll());
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

QString zipcheckScript()
{
    return test::sourceDir() + QStringLiteral("/tests/storage/zip/zipcheck.py");
}

// The same seed always yields the same bytes, since mt19937 is fully specified by the standard.
// The low 8 bits of each 32-bit draw become one byte, so the data barely compresses.
QByteArray pseudoRandom(qsizetype size, quint32 seed)
{
    std::mt19937 gen(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char(gen() & 0xFF);
    return b;
}

// Builds log-like lines from a line counter and six words drawn from the twelve-entry list, giving
// compressible text that is identical for a given seed.
QByteArray textLines(qsizetype size, quint32 seed)
{
    static const char* const words[] = {"backup", "archive", "folder", "volume", "error", "copy", "task",
                                        "storage", "schedule", "ok", "file", "date"};
    std::mt19937 gen(seed);
    QByteArray b;
    b.reserve(size + 64);
    int line = 0;
    while (b.size() < size) {
        b += "2026-12-12 10:" + QByteArray::number(line % 60) + " line " + QByteArray::number(line);
        ++line;
        for (int w = 0; w < 6; ++w)
            b += ' ' + QByteArray(words[gen() % 12]);
        b += '\n';
    }
    // The loop only stops after reaching size, so truncation cuts the last line to give exactly
    // size bytes; size 0 gives an empty array.
    b.truncate(size);
    return b;
}

void writeFile(const QString& path, const QByteArray& data)
{
    // Creates missing parent folders first, so callers can pass nested paths directly.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write fails just like a failed open; empty data writes zero bytes and passes.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        throw std::runtime_error("cannot write a test file");
}

// Each file gets its own seed, so contents differ between files but repeat between runs.
QString makeSampleTree(const QString& root)
{
    const QString tree = root + QStringLiteral("/tree");
    writeFile(tree + QStringLiteral("/text.txt"), textLines(200 * 1024, 1));
    writeFile(tree + QStringLiteral("/big.log"), textLines(700 * 1024, 2));
    writeFile(tree + QStringLiteral("/random.bin"), pseudoRandom(300 * 1024, 3));
    writeFile(tree + QStringLiteral("/empty.txt"), QByteArray());
    writeFile(tree + QStringLiteral("/tiny.txt"), QByteArrayLiteral("x"));
    writeFile(tree + QStringLiteral("/Папка/файл ü €.txt"), QStringLiteral("Юникод в имени\n").toUtf8());
    writeFile(tree + QStringLiteral("/sub/deep/nested.txt"), textLines(5000, 4));
    writeFile(tree + QStringLiteral("/run.sh"), QByteArrayLiteral("#!/bin/sh\necho hi\n"));
    // Mode 0755, so readers that keep modes can be checked against a mode other than the default.
    QFile::setPermissions(tree + QStringLiteral("/run.sh"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QFile old(tree + QStringLiteral("/sub/old.txt"));
    writeFile(old.fileName(), QByteArrayLiteral("written long ago\n"));
    // setFileTime works on an open file, so the file is reopened after writeFile has closed it.
    old.open(QIODevice::ReadWrite);
    old.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)), QFileDevice::FileModificationTime);
    old.close();
    QDir().mkpath(tree + QStringLiteral("/empty folder"));
    // The target is relative and is compared as link text, not as the file it names.
    QFile::link(QStringLiteral("nested.txt"), tree + QStringLiteral("/sub/deep/link"));
    return tree;
}

namespace {
// Returns the raw link text, not a resolved path. Any readlink failure, as on a path that is not a
// link, gives an empty array.
QByteArray linkTarget(const QString& path)
{
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
    target.truncate(n < 0 ? 0 : n);
    return target;
}

// Returns an empty string on a match, or else one report line; checks stop at the first
// difference, so each path yields at most one line.
QString compareOne(const QString& rel, const QFileInfo& e, const QFileInfo& a, const CompareOptions& o)
{
    // QFileInfo says a dangling link does not exist, so isSymLink is checked too before calling
    // the entry missing.
    if (!a.exists() && !a.isSymLink())
        return rel + QStringLiteral(": missing\n");
    if (e.isSymLink()) {
        // A reader that cannot make links must write a regular file whose content is the link's
        // target text.
        if (o.linksAsFiles)
            return a.isFile() && test::readAll(a.filePath()) == linkTarget(e.filePath())
                       ? QString()
                       : rel + QStringLiteral(": link not kept as its target text\n");
        return a.isSymLink() && linkTarget(a.filePath()) == linkTarget(e.filePath())
                   ? QString()
                   : rel + QStringLiteral(": link differs\n");
    }
    // Folders are matched by kind only; their contents are checked through their own listed paths.
    if (e.isDir())
        return a.isDir() && !a.isSymLink() ? QString() : rel + QStringLiteral(": not a folder\n");
    if (!a.isFile() || a.isSymLink())
        return rel + QStringLiteral(": not a file\n");
    if (test::readAll(e.filePath()) != test::readAll(a.filePath()))
        return rel + QStringLiteral(": content differs\n");
    // Modes and times are compared only for regular files, and only when the options ask.
    if (o.modes && (e.permissions() != a.permissions()))
        return rel + QStringLiteral(": permissions differ\n");
    // Whole seconds with a tolerance of one: 10 s against 11 s passes, 10 s against 12 s fails.
    if (o.times && qAbs(e.lastModified().toSecsSinceEpoch() - a.lastModified().toSecsSinceEpoch()) > 1)
        return rel + QStringLiteral(": modification time differs\n");
    return {};
}

// Paths are relative to root, with no leading slash, and hidden entries are included. Without
// FollowSymlinks the iterator does not descend into linked folders.
QStringList listTree(const QString& root)
{
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        names << it.filePath().mid(root.size() + 1);
    }
    names.sort();
    return names;
}
} // namespace

QString compareTrees(const QString& expected, const QString& actual, const CompareOptions& options)
{
    QString report;
    const QStringList want = listTree(expected);
    const QStringList got = listTree(actual);
    for (const QString& rel : want)
        report += compareOne(rel, QFileInfo(expected + u'/' + rel), QFileInfo(actual + u'/' + rel), options);
    for (const QString& rel : got)
        if (!want.contains(rel))
            report += rel + QStringLiteral(": not expected\n");
    return report;
}

namespace {
// Appends integers little-endian, the byte order ZIP uses; u16 keeps only the low 16 bits of its
// argument.
struct Bytes {
    QByteArray b;
    void u16(quint32 v)
    {
        b.append(char(v & 0xFF));
        b.append(char((v >> 8) & 0xFF));
    }
    void u32(quint32 v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
};
} // namespace

// Sizes and offsets are 32-bit and no ZIP64 record is written. sameDataAs must name an earlier
// entry, because offsets and compressedSizes only hold entries already processed.
QByteArray buildRawZip(const std::vector<RawEntry>& entries)
{
    Bytes out;
    Bytes central;
    std::vector<quint32> offsets;
    std::vector<quint32> compressedSizes;
    for (size_t i = 0; i < entries.size(); ++i) {
        const RawEntry& e = entries[i];
        QByteArray stored = e.data;
        // Raw deflate with no zlib wrapper (negative window bits), as ZIP method 8 expects.
        if (e.deflate) {
            z_stream z{};
            deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            // deflateBound sizes the buffer so a single Z_FINISH call has room for all the output.
            stored.resize(qsizetype(deflateBound(&z, uLong(e.data.size()))));
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.constData()));
            z.avail_in = uInt(e.data.size());
            z.next_out = reinterpret_cast<Bytef*>(stored.data());
            z.avail_out = uInt(stored.size());
            deflate(&z, Z_FINISH);
            stored.truncate(qsizetype(z.total_out));
            deflateEnd(&z);
        }
        // The CRC is over the plain data, as ZIP defines it, not over the stored bytes.
        quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size())));
        if (e.badCrc)
            crc ^= 0x5A5A5A5A;
        // The declared size goes into both headers and the stored bytes stay as they are; for
        // example, 5 bytes of data with declaredSize 1000000 gives headers that claim far more
        // than the stream holds.
        const quint32 size = e.declaredSize >= 0 ? quint32(e.declaredSize) : quint32(e.data.size());
        const quint16 method = e.deflate ? 8 : 0;
        quint32 offset = quint32(out.b.size());
        quint32 compressed = quint32(stored.size());
        // A shared entry writes no local header: its central record reuses the earlier entry's
        // offset and compressed size, so two names point at one data block.
        if (e.sameDataAs >= 0) {
            offset = offsets[size_t(e.sameDataAs)];
        } else {
            out.u32(0x04034b50);
            out.u16(20);
            out.u16(0);
            out.u16(method);
            out.u16(0);
            out.u16(0x5A21);
            out.u32(crc);
            out.u32(compressed);
            out.u32(size);
            out.u16(quint32(e.name.size()));
            out.u16(0);
            out.b += e.name;
            out.b += stored;
        }
        if (e.sameDataAs >= 0)
            compressed = compressedSizes[size_t(e.sameDataAs)];
        offsets.push_back(offset);
        compressedSizes.push_back(compressed);
        central.u32(0x02014b50);
        // With a mode, version-made-by has 3 (Unix) in its high byte, so readers take the upper
        // half of the external attributes as a Unix mode. Without one, 20 leaves the high byte
        // zero, which means MS-DOS.
        central.u16(e.unixMode ? (3 << 8 | 30) : 20);
        central.u16(20);
        central.u16(0);
        central.u16(method);
        central.u16(0);
        central.u16(0x5A21);
        central.u32(crc);
        central.u32(compressed);
        central.u32(size);
        central.u16(quint32(e.name.size()));
        central.u16(0);
        central.u16(0);
        central.u16(0);
        central.u16(0);
        // Places the Unix mode in the upper 16 bits of the external attributes and leaves the low
        // MS-DOS bits zero.
        central.u32(e.unixMode << 16);
        central.u32(offset);
        central.b += e.name;
    }
    // The end record needs the central directory's start, which equals the size of everything
    // written before it.
    const quint32 centralOffset = quint32(out.b.size());
    out.b += central.b;
    out.u32(0x06054b50);
    out.u16(0);
    out.u16(0);
    out.u16(quint32(entries.size()));
    out.u16(quint32(entries.size()));
    out.u32(quint32(central.b.size()));
    out.u32(centralOffset);
    out.u16(0);
    return out.b;
}

} // namespace tb::ziptest
