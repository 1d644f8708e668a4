// Command-line front end of the archive component:
//   tb_ziptool zip [-64] [-l level] [-s volumeBytes] [-e method -p password] [-n patterns] [-j threads]
//                  ARCHIVE SOURCE...        names are taken below the current folder, like zip -r
//   tb_ziptool unzip [-p password] [-j threads] [-k] ARCHIVE FOLDER      (-k keeps existing files)
//   tb_ziptool list [-p password] ARCHIVE
#include "storage/zip/ZipReader.h"
#include "storage/zip/ZipWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

using namespace tb;

namespace {

// Exit status 2 marks wrong usage. Status 1 is used for failed or partly skipped work, and 0 for
// success.
int usage()
{
    std::fprintf(stderr, "usage: tb_ziptool zip|unzip|list [options] ARCHIVE ...\n");
    return 2;
}

// The detail and its ": " separator are printed only when the detail is non-empty.
void printSkip(const QString& name, ZipSkipReason reason, const QString& detail)
{
    std::fprintf(stderr, "skipped: %s: %s%s%s\n", qPrintable(name), qPrintable(zipSkipReasonText(reason)),
                 detail.isEmpty() ? "" : ": ", qPrintable(detail));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    ZipWriterSettings ws;
    // Entry names are stored relative to the folder the tool runs in.
    ws.relativePaths = true;
    ws.rootFolder = QDir::currentPath();
    ZipExtractOptions xo;
    QString password;
    QStringList rest;
    // Options may appear anywhere among the positional arguments. Any word not recognised as an
    // option, including an unknown dash word, is kept in rest as a positional argument.
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        // An option given last takes an empty value, which toInt and toULongLong turn into 0.
        const auto value = [&]() { return args.isEmpty() ? QString() : args.takeFirst(); };
        if (a == QStringLiteral("-l"))
            ws.level = value().toInt();
        else if (a == QStringLiteral("-s"))
            ws.volumeSize = value().toULongLong();
        else if (a == QStringLiteral("-e"))
            ws.encryption = ZipEncryption(value().toInt());
        else if (a == QStringLiteral("-p"))
            password = value();
        else if (a == QStringLiteral("-n"))
            ws.storedPatterns = value().split(u';', Qt::SkipEmptyParts);
        else if (a == QStringLiteral("-j"))
            xo.threads = ws.threads = value().toInt();
        else if (a == QStringLiteral("-64"))
            ws.forceZip64 = true;
        else if (a == QStringLiteral("-k"))
            xo.overwrite = false;
        else
            rest << a;
    }
    // A ZipError from the writer or the reader ends the tool with status 1 through the handler
    // below.
    try {
        // zip needs the archive and at least one source. All of them are made absolute against the
        // current folder before the writer sees them.
        if (command == QStringLiteral("zip") && rest.size() >= 2) {
            ws.archivePath = QFileInfo(rest.takeFirst()).absoluteFilePath();
            for (const QString& s : std::as_const(rest))
                ws.sources << QFileInfo(s).absoluteFilePath();
            ws.password = password;
            ZipWriterHooks hooks;
            hooks.entrySkipped = printSkip;
            hooks.sourceMissing = [](const QString& p) { std::fprintf(stderr, "missing: %s\n", qPrintable(p)); };
            ZipWriter writer;
            const ZipBuildResult r = writer.build(ws, hooks);
            std::printf("%d entries, %llu bytes, %lld files\n", r.entries, static_cast<unsigned long long>(r.archiveSize),
                        static_cast<long long>(r.files.size()));
            return 0;
        }
        // unzip takes exactly the archive and the destination folder, and list takes exactly the
        // archive. Other counts fall through to usage.
        if ((command == QStringLiteral("unzip") && rest.size() == 2) || (command == QStringLiteral("list") && rest.size() == 1)) {
            ZipReader reader;
            reader.open(QFileInfo(rest[0]).absoluteFilePath(), password);
            if (command == QStringLiteral("list")) {
                for (const ZipEntry& e : reader.entries())
                    std::printf("%12llu  %s  %s\n", static_cast<unsigned long long>(e.size),
                                qPrintable(e.modified.toString(Qt::ISODate)), qPrintable(e.name));
                return 0;
            }
            xo.destination = rest[1];
            ZipExtractHooks hooks;
            hooks.entrySkipped = [](const ZipEntry& e, ZipSkipReason reason, const QString& detail) {
                printSkip(e.name, reason, detail);
            };
            const ZipExtractResult r = reader.extract(xo, hooks);
            // Any skipped entry sets the exit status to 1, even when all other entries were
            // extracted.
            return r.skipped ? 1 : 0;
        }
    } catch (const ZipError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    // Reached for an unknown command or a wrong count of positional arguments.
    return usage();
}
