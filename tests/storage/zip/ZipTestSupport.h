#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace tb::ziptest {

struct ToolRun {
    int exitCode = -1;
    QString output; // standard output and error together
};

// Runs a peer tool in a UTF-8 locale and waits for it (up to ten minutes).
ToolRun runTool(const QString& program, const QStringList& args, const QString& workDir = {});
// The Python zipfile helper beside these tests.
QString zipcheckScript();

// Deterministic test data.
QByteArray pseudoRandom(qsizetype size, quint32 seed);
QByteArray textLines(qsizetype size, quint32 seed);

// Writes the sample tree "<root>/tree": compressible text, incompressible data, empty and
// one-byte files, UTF-8 names, nested and empty folders, an executable, an old modification
// time and a symbolic link. Returns the path of "tree".
QString makeSampleTree(const QString& root);

struct CompareOptions {
    bool linksAsFiles = false; // the reader wrote each link as a file holding its target
    bool modes = false;        // permission bits of files must match
    bool times = false;        // modification times of files must match (to the second)
};
// Empty when `actual` holds exactly the tree `expected` holds; otherwise the differences.
QString compareTrees(const QString& expected, const QString& actual, const CompareOptions& options = {});

// Raw archive builder for hostile and damaged archives: every field is what the test says.
struct RawEntry {
    QByteArray name;
    QByteArray data;          // plain data
    bool deflate = false;
    quint32 unixMode = 0;     // 0: made on MS-DOS, no mode
    qint64 declaredSize = -1; // overrides the uncompressed size in both headers
    int sameDataAs = -1;      // the directory record points at that entry's local header
    bool badCrc = false;
};
QByteArray buildRawZip(const std::vector<RawEntry>& entries);

void writeFile(const QString& path, const QByteArray& data);

} // namespace tb::ziptest
