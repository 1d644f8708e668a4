/*
 * Implements the FTP side of a backup deletion on top of TFTP. openFtpBackupSession hands out an
 * unconnected FtpDeletionSession, and connect must succeed before remove is called on the same
 * object. remove lists the folder that holds the backup once, matches volume or folder names
 * against that listing and deletes through the same connection. Error texts from connect and from
 * a failed listing are kept in the session in both languages.
 */
#include "storage/records/FtpDeletion.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/KeyValue.h"
#include "storage/Paths.h"
#include "storage/ftp/TFTP.h"

#include <limits>

namespace tb {

namespace {

const QString english = QStringLiteral("en");

// The session calls this with an empty language for the interface text and with "en" for English;
// formatText runs only when arguments are given.
QString trText(const QString& text, const QString& language, const QStringList& args = {})
{
    const QString translated = Translate(text, language);
    return args.isEmpty() ? translated : formatText(translated, args);
}

// The entry of `listing` named `name` regardless of case (servers differ in how they compare).
const TFTPFile* findName(const TFTPList& listing, const QString& name)
{
    // Returns the first case-insensitive match, or nullptr when no entry matches.
    for (const TFTPFile& entry : listing) {
        if (entry.name.compare(name, Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}

// Example: "/a/b/" becomes "/a/b", whose last slash gives "/a"; "/b" and a path without any slash
// both give "/".
QString parentOf(const QString& path)
{
    const QString p = removeTrailingSlash(path);
    const qsizetype slash = p.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : p.left(slash);
}

class FtpDeletionSession : public FtpBackupSession {
public:
    bool connect(const TStoragePath& entry, QString& error, QString& errorEn) override
    {
        QString address = getVal(entry.accessParam, QStringLiteral("FTPAddress")).trimmed();
        // Stays 1 when reading the settings throws. The thrown text then becomes the reason in
        // both languages; otherwise the client's own error text is fetched for each language. Both
        // then go into the [312] text with the address and the try count.
        int attempts = 1;
        try {
            const FTPSettings settings = ReadFTPSettings(entry.accessParam);
            attempts = ftpTryCount(settings);
            if (m_ftp.connect(settings))
                return true;
        } catch (const ZKError& e) {
            m_reason = m_reasonEn = e.text();
        }
        if (m_reason.isEmpty()) {
            m_reason = m_ftp.client().errorText();
            m_reasonEn = m_ftp.client().errorText(english);
        }
        const auto text = [&](const QString& language, const QString& reason) -> QString {
            return QStringLiteral("Error: ") +
                   trText(QStringLiteral("[312]Не удалось установить соединение с сервером %s (%d попыток)"),
                          language, {address, QString::number(attempts)}) +
                   u' ' + reason;
        };
        error = text({}, m_reason);
        errorEn = text(english, m_reasonEn);
        return false;
    }

    qint64 remove(const TStoragePath& entry, bool isArchive, int volumeCount, const std::function<bool()>& cancelled,
                  const std::function<void(qint64 removed)>& progress) override
    {
        m_ftp.setCancelCheck(cancelled);
        const QString location = removeTrailingSlash(entry.fullpath);
        const QString folder = parentOf(location);
        TFTPList listing;
        // A failed listing reports 0 removed. Only an archive stores the [654]/[726] texts for
        // removalError; a plain copy leaves removalError empty.
        if (!m_ftp.listFolder(folder, listing)) {
            if (isArchive) {
                const auto text = [&](const QString& language) -> QString {
                    return QStringLiteral("Error: ") +
                           trText(QStringLiteral("[654]Не удалось зайти в папку \"%s\" на FTP-сервере."), language,
                                  {folder}) +
                           u' ' +
                           trText(QStringLiteral("[726]Резервная копия была удалена только из списка. Удалите "
                                                 "файлы резервной копии с диска самостоятельно."),
                                  language);
                };
                m_removalError = text({});
                m_removalErrorEn = text(english);
            }
            return 0;
        }
        if (isArchive) {
            qint64 removed = 0;
            // Volumes are numbered from 1, and volume 1 is tried even when volumeCount is 0 or
            // negative. A cancel stops the loop before the next volume and returns the count so
            // far.
            for (int number = 1; number <= qMax(1, volumeCount); ++number) {
                if (cancelled && cancelled())
                    break;
                // The volume's name is its path with the folder and the slash after it cut off,
                // looked up in the one listing.
                const TFTPFile* found = findName(listing, archiveVolumePath(location, number).mid(folder.size() + 1));
                // A volume that is not there any more counts as removed.
                if (!found || m_ftp.deleteFile(addTrailingSlash(folder) + found->name))
                    ++removed;
                if (progress)
                    progress(removed);
            }
            return removed;
        }
        const TFTPFile* found = findName(listing, location.mid(location.lastIndexOf(u'/') + 1));
        if (!found)
            return std::numeric_limits<qint64>::max(); // nothing of it is left: every file counts as gone
        // Deletes the tree under the name as the server lists it. The tree's result is the count
        // returned, and each step's count goes to progress.
        return m_ftp.deleteTree(addTrailingSlash(folder) + found->name, [&](int deleted) {
            if (progress)
                progress(deleted);
        });
    }

    QString removalError(bool inEnglish) const override { return inEnglish ? m_removalErrorEn : m_removalError; }

private:
    TFTP m_ftp;
    QString m_reason;
    QString m_reasonEn;
    QString m_removalError;
    QString m_removalErrorEn;
};

} // namespace

std::unique_ptr<FtpBackupSession> openFtpBackupSession()
{
    return std::make_unique<FtpDeletionSession>();
}

} // namespace tb
