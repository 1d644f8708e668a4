/*
 * Runs a backup job's FTP work over one FtpClient: connecting with the configured number of
 * attempts, creating remote folders, and copying files up or down with recovery when the
 * connection breaks. Settings are read once in the constructor, and a problem found there is kept
 * in m_settingsError, so connect() reports it without contacting the server. Failures are kept as
 * two texts, one in the current language and one in English, through setError() and read back by
 * errorLine(). walk() and transfer() both call reconnect() after a break and then go round their
 * loop again, and uploadArchive() chains connect, entering the storage folder and one upload per
 * volume.
 */
#include "storage/ftp/FtpTransfer.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/KeyValue.h"
#include "codec/StatusLines.h"
#include "storage/Paths.h"

#include <QFileInfo>
#include <QThread>

namespace tb {

namespace {

// The pause after a failed attempt to restore a broken connection.
constexpr int reconnectPauseMs = 5000;

const char textConnecting[] = "[309]Соединение с FTP сервером \"%s\"";
const char textNoConnection[] = "[312]Не удалось установить соединение с сервером %s (%d попыток)";
const char textConnected[] = "[485]Соединение с FTP сервером установлено.";
const char textRejected[] = "[534]Операция отклонена.";

LogText tr(const char* text, const QStringList& args = {})
{
    return LogText::tr(QString::fromUtf8(text), args);
}

// Matched without regard to case; transfer() uses it to retry a refused resume once from offset 0.
bool mentionsInvalidRest(const QString& message)
{
    return message.contains(QLatin1String("invalid REST"), Qt::CaseInsensitive);
}

// Keeps a lone "/": "/a/b//" becomes "/a/b", "/" stays "/", and "" stays "".
QString withoutTrailingSlash(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

} // namespace

TFtpTransfer::TFtpTransfer(TransferChannel channel, const QString& settingsRecord)
    : m_c(std::move(channel)), m_record(settingsRecord)
{
    // A record that cannot be read still yields its address, so later messages can name the
    // server.
    try {
        m_settings = ReadFTPSettings(settingsRecord);
    } catch (const ZKError& e) {
        m_settings = FTPSettings();
        m_settings.address = getVal(settingsRecord, QStringLiteral("FTPAddress")).trimmed();
        m_settingsError = e.text();
    }
    // configure() runs even on default settings; its reason is kept only when reading the record
    // raised no error.
    const QString problem = m_client.configure(m_settings);
    if (m_settingsError.isEmpty())
        m_settingsError = problem;
    // Lets the client's waits on the server stop as soon as the job is cancelled.
    m_client.setCancelCheck([this] { return m_c.isCancelled(); });
}

TFtpTransfer::~TFtpTransfer()
{
    disconnect();
}

// Captures copies, so the returned text stays the same after a later error overwrites m_error.
LogText TFtpTransfer::errorLine() const
{
    return LogText([ru = m_error, en = m_errorEn](bool english) -> QString { return english ? en : ru; });
}

void TFtpTransfer::setError(const LogText& text)
{
    m_error = text.text(false);
    m_errorEn = text.text(true);
}

// A settings problem takes precedence, because with one set the client never tried the server.
LogText TFtpTransfer::clientMessage() const
{
    if (!m_settingsError.isEmpty())
        return LogText(m_settingsError);
    return LogText([ru = m_client.errorText(), en = m_client.errorText(QStringLiteral("en"))](
                       bool english) -> QString { return english ? en : ru; });
}

void TFtpTransfer::takeClientError()
{
    setError(clientMessage());
}

// Polls every 100 ms, so 5000 ms gives 50 checks plus a final one after the wait.
bool TFtpTransfer::waitCancelled(int milliseconds) const
{
    for (int waited = 0; waited < milliseconds; waited += 100) {
        if (m_c.isCancelled())
            return true;
        QThread::msleep(100);
    }
    return m_c.isCancelled();
}

QString TFtpTransfer::urlOf(const QString& path) const
{
    return GetFTPpath(m_record, path, true);
}

// Retries at once, without the pause reconnect() makes. A cancellation returns false without an
// error line. With a settings error no attempt is made, but the failure is still logged with the
// attempt count.
bool TFtpTransfer::connect()
{
    const QString address = m_settings.address;
    m_c.setStatus(statusLine::Detail,
                  formatText(Translate(textConnecting), {address}) + QStringLiteral(" .."));
    const int attempts = ftpTryCount(m_settings);
    if (m_settingsError.isEmpty()) {
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            if (m_c.isCancelled())
                return false;
            if (m_client.connect())
                return true;
            if (m_client.wasCancelled())
                return false;
        }
    }
    m_c.error(tr(textNoConnection, {address, QString::number(attempts)}) + u" " + clientMessage());
    return false;
}

void TFtpTransfer::disconnect()
{
    m_client.disconnect();
}

bool TFtpTransfer::connected() const
{
    return m_client.isConnected();
}

// Pauses 5 s between attempts but not after the last one. After a success it asks features() once,
// so the new connection's FEAT answer is in hand before supportsResume() or supportsSetModified()
// need it. Abandoned means that every attempt failed.
FtpStep TFtpTransfer::reconnect(const LogText& brokenLine, const LogText& afterLine)
{
    m_c.warning(brokenLine);
    m_c.write(tr("[830]Восстановление соединения ..."));
    const int attempts = ftpTryCount(m_settings);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (m_c.isCancelled())
            return FtpStep::Cancelled;
        if (m_client.connect()) {
            m_c.write(tr(textConnected) + afterLine);
            m_client.features();
            return FtpStep::Done;
        }
        if (m_client.wasCancelled())
            return FtpStep::Cancelled;
        if (attempt < attempts && waitCancelled(reconnectPauseMs))
            return FtpStep::Cancelled;
    }
    m_c.error(tr(textNoConnection, {m_settings.address, QString::number(attempts)}) + u" " + clientMessage());
    return FtpStep::Abandoned;
}

// Folders already entered are cached in m_knownFolders. With fromBackupRoot the root is taken to
// exist: for root "/bk" and target "/bk/a/b", the walk starts at "/bk" with parts "a" and "b", so
// only "/bk/a" and "/bk/a/b" are entered or made.
FtpStep TFtpTransfer::makeFolder(const QString& folder, const QString& backupRoot, bool fromBackupRoot)
{
    const QString target = withoutTrailingSlash(folder.isEmpty() ? QStringLiteral("/") : folder);
    if (m_knownFolders.contains(target) || target == u"/")
        return FtpStep::Done;
    const QString root = withoutTrailingSlash(backupRoot);
    QString start = QStringLiteral("/");
    QString rest = target.mid(1);
    if (fromBackupRoot && !root.isEmpty() && root != u"/") {
        if (target == root)
            return FtpStep::Done; // the backup root exists once a file went there
        if (target.startsWith(root + u'/')) {
            start = root;
            rest = target.mid(root.size() + 1);
            m_knownFolders.insert(root);
        }
    }
    return walk(target, start, rest.split(u'/', Qt::SkipEmptyParts));
}

// Each part is built as an absolute path, skipped when already known, entered with CWD, or else
// made with MKD and entered again. The second CWD alone decides, so MKD's own result is not
// checked. After a break the walk starts again at `start`, but folders cached before the break are
// not asked about again.
FtpStep TFtpTransfer::walk(const QString& folder, const QString& start, const QStringList& parts)
{
    m_error.clear();
    m_errorEn.clear();
    int breaks = 0;
    for (;;) {
        if (m_c.isCancelled())
            return FtpStep::Cancelled;
        bool broken = !m_client.isConnected();
        QString current = start;
        for (qsizetype k = 0; !broken && k < parts.size(); ++k) {
            current = current == u"/" ? QString(u'/' + parts[k]) : QString(current + u'/' + parts[k]);
            if (m_knownFolders.contains(current))
                continue;
            if (m_client.changeDir(current)) {
                m_knownFolders.insert(current);
                continue;
            }
            // A lost connection skips MKD and counts as a break below.
            if (!m_client.connectionLost()) {
                m_client.makeDir(current);
                if (m_client.changeDir(current)) {
                    m_knownFolders.insert(current);
                    continue;
                }
            }
            if (m_client.wasCancelled() || m_c.isCancelled())
                return FtpStep::Cancelled;
            if (!m_client.connectionLost()) {
                takeClientError();
                return FtpStep::Failed;
            }
            broken = true;
        }
        if (!broken)
            return FtpStep::Done;
        // With a TryCount of 3, the fourth break in one walk fails with the client's last error.
        if (++breaks > ftpTryCount(m_settings)) {
            takeClientError();
            return FtpStep::Failed;
        }
        const FtpStep restored = reconnect(
            tr("[833]Произошел разрыв связи с FTP сервером при входе в папку \"%s\"", {urlOf(folder)}),
            LogText(u" ") + tr("[836]Выполнение продолжено."));
        if (restored != FtpStep::Done)
            return restored;
    }
}

FtpStep TFtpTransfer::upload(const QString& localFile, const QString& remotePath, const Progress& progress)
{
    return transfer(Direction::Up, localFile, remotePath, progress);
}

FtpStep TFtpTransfer::download(const QString& remotePath, const QString& localFile, const Progress& progress)
{
    return transfer(Direction::Down, localFile, remotePath, progress);
}

FtpStep TFtpTransfer::transfer(Direction direction, const QString& localFile, const QString& remotePath,
                               const Progress& progress)
{
    const bool up = direction == Direction::Up;
    const QString shown = up ? localFile : remotePath; // the file being copied
    // Only a download's local file is removed on failure or cancellation, so no half-written copy
    // is left; an upload's source file is always kept.
    const auto dropPartial = [&] {
        if (!up)
            QFile::remove(localFile);
    };
    m_error.clear();
    m_errorEn.clear();
    // The lambda holds `progress` by reference; ProgressReset clears it on every return so the
    // client never calls it after this frame is gone.
    m_client.setProgress([&progress](qint64 bytes) {
        if (progress)
            progress(bytes);
    });
    struct ProgressReset {
        FtpClient& client;
        ~ProgressReset() { client.setProgress({}); }
    } reset{m_client};

    qint64 offset = 0;
    bool restartedAfterRest = false;
    int fruitlessBreaks = 0;
    qint64 offsetAtLastBreak = -1;
    for (;;) {
        if (m_c.isCancelled()) {
            dropPartial();
            return FtpStep::Cancelled;
        }
        bool ok = false;
        if (m_client.isConnected()) {
            ok = up ? m_client.upload(localFile, remotePath, offset)
                    : m_client.download(remotePath, localFile, offset);
            if (ok) {
                // Done only when both sides hold the same bytes (as far as the server can tell).
                const qint64 local = QFileInfo(localFile).size();
                const qint64 told = up ? m_client.sizeAfterUpload() : -1;
                const qint64 remote = told >= 0 ? told : m_client.fileSize(remotePath);
                // A size that could not be asked because the connection dropped is treated as a
                // break, so the size is asked again after reconnecting. A size of -1 with the
                // connection intact, from a server without SIZE, counts as success.
                if (remote < 0 && m_client.connectionLost()) {
                    ok = false; // asked again after the connection is restored
                } else if (remote >= 0 && remote != local) {
                    setError(tr("[1910]Размер файла на сервере (%s байт) не совпадает с размером переданного "
                                "файла (%s байт).",
                                {QString::number(remote), QString::number(local)}));
                    dropPartial();
                    return FtpStep::Failed;
                } else {
                    return FtpStep::Done;
                }
            }
        }
        if (m_client.wasCancelled() || m_c.isCancelled()) {
            dropPartial();
            return FtpStep::Cancelled;
        }
        // Still connected after a failure means the server refused the command, so there is
        // nothing to resume.
        if (m_client.isConnected()) {
            const QString folder = QFileInfo(localFile).absolutePath();
            // A vanished local folder abandons the job and leaves any partial file in place.
            if (!QFileInfo(folder).isDir()) {
                m_c.error(tr("[463]Папка \"%s\" стала недоступной.", {folder}));
                takeClientError();
                return FtpStep::Abandoned;
            }
            if (mentionsInvalidRest(m_client.errorText()) && !restartedAfterRest) {
                restartedAfterRest = true;
                offset = 0;
                continue;
            }
            takeClientError();
            dropPartial();
            return FtpStep::Failed;
        }

        // The connection broke: restore it and go on where the other side stopped.
        const FtpStep restored =
            reconnect(tr("[829]Произошел разрыв связи с FTP сервером при копировании файла \"%s\"", {shown}),
                      LogText());
        if (restored == FtpStep::Cancelled) {
            dropPartial();
            return restored;
        }
        if (restored == FtpStep::Abandoned) {
            takeClientError();
            return restored;
        }
        // An upload resumes at the server's size only if that is no larger than the local file:
        // with 1000 local bytes, a server size of 600 resumes at 600, and 1200 restarts at 0. A
        // download resumes at the size of its partial local file.
        const QString name = QFileInfo(shown).fileName();
        if (m_client.supportsResume()) {
            if (up) {
                const qint64 remote = m_client.fileSize(remotePath);
                offset = remote >= 0 && remote <= QFileInfo(localFile).size() ? remote : 0;
            } else {
                const QFileInfo partial(localFile);
                offset = partial.exists() ? partial.size() : 0;
            }
            m_c.write(tr("[826]Докачивание файла \"%s\" и продолжение выполнения ...", {name}));
        } else {
            offset = 0;
            m_c.write(tr(
                "[841]Докачивание файлов FTP-сервером не поддерживается. Повторная передача файла \"%s\" и "
                "продолжение выполнения ...",
                {name}));
        }
        // A file that breaks the connection again and again without getting further fails.
        if (offset <= offsetAtLastBreak && ++fruitlessBreaks >= ftpTryCount(m_settings)) {
            takeClientError();
            dropPartial();
            return FtpStep::Failed;
        }
        // The count is never reset: with a TryCount of 3 and breaks at offsets 500, 500, 500 and
        // 500, the second, third and fourth breaks count as fruitless, and the fourth fails the
        // file.
        offsetAtLastBreak = offset;
    }
}

// Volumes are numbered from 1. `before` adds up the sizes of the finished volumes, so progress
// covers the whole archive: 100 bytes into volume 2, after a 4000-byte volume 1, reports 4100.
bool TFtpTransfer::uploadArchive(const QString& archivePath, int volumeCount, const QString& storagePath,
                                 const Progress& progress)
{
    const auto rejected = [this] {
        m_c.error(tr(textRejected));
        disconnect();
        return false;
    };
    // A connect stopped by cancellation returns false without logging a rejection.
    if (!connect())
        return m_c.isCancelled() ? false : rejected();
    const QString storage = withoutTrailingSlash(storagePath);
    if (!m_client.changeDir(storage)) {
        if (m_client.wasCancelled() || m_c.isCancelled())
            return false;
        m_c.error(tr("[15]Ошибка входа в папку \"%s\".", {storage}) + u" " + clientMessage());
        return rejected();
    }
    qint64 before = 0;
    for (int volume = 1; volume <= volumeCount; ++volume) {
        const QString local = archiveVolumePath(archivePath, volume);
        const QFileInfo info(local);
        if (!info.isFile()) {
            m_c.error(tr("[289]Файл \"%s\" не найден или отсутствует доступ к нему.", {local}));
            return rejected();
        }
        // Volumes go into the storage folder under their local file names, each starting from
        // offset 0.
        const FtpStep step = upload(local, addTrailingSlash(storage) + info.fileName(), [&](qint64 bytes) {
            if (progress)
                progress(before + bytes);
        });
        switch (step) {
        case FtpStep::Done:
            before += info.size();
            break;
        case FtpStep::Failed:
            m_c.error(tr("[639]Ошибка копирования файла \"%s\"", {local}) + u". " + errorLine());
            return rejected();
        case FtpStep::Abandoned:
            return rejected();
        case FtpStep::Cancelled:
            disconnect();
            return false;
        }
    }
    disconnect();
    return true;
}

} // namespace tb
