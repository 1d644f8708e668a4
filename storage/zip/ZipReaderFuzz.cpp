// libFuzzer target: the reader opens, lists and extracts arbitrary bytes. The first byte chooses
// between one ".zip" file and the same bytes cut into three split segments.
#include "storage/zip/ZipReader.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

namespace {

// The scratch folder is made once per process and reused for every input, so each run rewrites the
// same file names.
const QString& workFolder()
{
    static const QString folder = [] {
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/tb-zip-fuzz-XXXXXX";
        return QString::fromLocal8Bit(::mkdtemp(pattern.data()));
    }();
    return folder;
}

void put(const QString& path, const uint8_t* data, size_t size)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(reinterpret_cast<const char*>(data), qint64(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QString dir = workFolder();
    const QString archive = dir + QStringLiteral("/in.zip");
    // Only the low bit of the first byte picks the layout. That byte is dropped before the rest
    // becomes archive data.
    const bool split = data[0] & 1;
    ++data;
    --size;
    if (split) {
        // The data is cut at one and two thirds. With 10 bytes, a = 3 and b = 6, giving segments
        // of 3, 3 and 4 bytes, the last one as "in.zip".
        const size_t a = size / 3, b = 2 * size / 3;
        put(dir + QStringLiteral("/in.z01"), data, a);
        put(dir + QStringLiteral("/in.z02"), data + a, b - a);
        put(archive, data + b, size - b);
    } else {
        // Segments left by an earlier split input are removed so they do not sit beside this
        // single file.
        QFile::remove(dir + QStringLiteral("/in.z01"));
        QFile::remove(dir + QStringLiteral("/in.z02"));
        put(archive, data, size);
    }
    const QString out = dir + QStringLiteral("/out");
    try {
        tb::ZipReader reader;
        tb::ZipReaderLimits limits;
        // A 16 MiB limit and no free-space check keep declared sizes from filling the disk.
        limits.maxTotalSize = 16 * 1024 * 1024;
        limits.checkFreeSpace = false;
        reader.setLimits(limits);
        reader.open(archive, QStringLiteral("password"));
        qint64 listed = 0;
        for (const tb::ZipEntry& e : reader.entries())
            listed += e.name.size();
        tb::ZipExtractOptions options;
        options.destination = out;
        options.threads = 1;
        reader.extract(options);
        (void)listed;
    } catch (const tb::ZipError&) {
    }
    // Only the extracted output is deleted. The input files are overwritten by the next run.
    QDir(out).removeRecursively();
    return 0;
}
