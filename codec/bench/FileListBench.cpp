// Packs and parses a backup's file list of COUNT records and, in the same run, splits the same text
// into lines with a plain line splitter; prints the medians of RUNS alternating runs and the peak
// memory. Used by bench/filelist.sh.
#include "codec/FileLists.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double seconds(F&& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s COUNT RUNS\n", argv[0]);
        return 2;
    }
    const qsizetype count = std::atoll(argv[1]);
    const int runs = std::max(3, std::atoi(argv[2]));

    // A scanned tree: 1000 records per folder, folder texts shared as the scanners share them.
    tb::TMassSourceFile records;
    records.reserve(count);
    QString folder, relFolder;
    for (qsizetype i = 0; i < count; ++i) {
        if (i % 1000 == 0) {
            const QString dir = QStringLiteral("projects/archive-%1/documents").arg(i / 1000, 5, 10, QLatin1Char('0'));
            folder = QStringLiteral("/home/user/") + dir + u'/';
            relFolder = QString(dir).replace(u'/', u'|') + u'|';
        }
        tb::TSourceFile r;
        r.setParts(folder, relFolder, QStringLiteral("report-%1.odt").arg(i, 8, 10, QLatin1Char('0')));
        r.modified = 45000.0 + double(i % 86400) / 86400.0 + double(i) * 1e-7;
        r.size = qint64(i) * 7919 % 100000000;
        r.hidden = i % 10 == 0;
        r.stored = true;
        records.push_back(std::move(r));
    }

    std::vector<double> pack, parse, split;
    QString text;
    qsizetype parsedCount = 0;
    qsizetype lineCount = 0;
    for (int run = 0; run < runs; ++run) {
        pack.push_back(seconds([&] { text = tb::PackFilesOK(QStringLiteral("/mnt/backup/set"), records, false); }));
        parse.push_back(seconds([&] { parsedCount = tb::ParseFilesOK(text).size(); }));
        split.push_back(seconds([&] { lineCount = text.split(QStringLiteral("\r\n")).size(); }));
    }
    if (parsedCount != count || lineCount < 6 * count) {
        std::fprintf(stderr, "wrong counts: parsed %lld, lines %lld\n", qlonglong(parsedCount), qlonglong(lineCount));
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("records=%lld text=%.1fMB runs=%d\n", qlonglong(count), double(text.size()) * 2 / 1048576, runs);
    std::printf("pack=%.3fs parse=%.3fs split=%.3fs (medians)\n", median(pack), median(parse), median(split));
    std::printf("peak memory=%.1fMB\n", double(usage.ru_maxrss) / 1024);
    std::printf("ratio=%.2f\n", median(parse) / median(split));
    return 0;
}
