// Times one scan of a tree: "full" scans it; "diff" first scans it to make a reference list,
// marks 1% of that list as changed, and times the scan against it. Prints seconds, entries and
// peak memory per entry.
#include "codec/SourceData.h"
#include "engine/scan/Scanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {
long peakKb()
{
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s full|diff <folder>\n", argv[0]);
        return 2;
    }
    const bool diff = qstrcmp(argv[1], "diff") == 0;
    tb::TSourceData source;
    source.fullpath = QString::fromLocal8Bit(argv[2]);
    source.objectType = 1;
    source.masks = QStringLiteral("*.*");
    tb::ScanRequest request;
    request.sourceList = tb::PackSourceData(tb::LocalSources, QString(), {source});
    request.threadMode = true;
    request.status = [](int, const QString&) {};

    tb::TMassSourceFile reference;
    if (diff) {
        reference = tb::scanLocal(request).files;
        for (qsizetype i = 0; i < reference.size(); i += 100)
            reference[i].size += 1;
        request.reference = &reference;
    }
    const long before = peakKb(); // what the process held before this scan
    QElapsedTimer timer;
    timer.start();
    const tb::ScanResult result = tb::scanLocal(request);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const long after = peakKb();
    const qint64 entries = diff ? reference.size() : result.count;
    std::printf("seconds=%.4f entries=%lld taken=%lld bytes_per_entry=%.1f\n", seconds, static_cast<long long>(entries),
                static_cast<long long>(result.count),
                entries ? double(after - before) * 1024.0 / double(entries) : 0.0);
    return result.code == tb::ScanCompleted ? 0 : 1;
}
