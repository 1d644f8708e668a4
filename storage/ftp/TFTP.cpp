/*
 * Wraps an FtpClient for the dialogs and scans, turning each failure into a translated text kept
 * in m_lastError. The constructor routes the client's protocol log and cancel check through this
 * object's own callbacks, which do nothing until they are set. Listing, tree walks and tree
 * deletion all go through list(), which first makes one reconnection attempt through
 * ensureConnected(); walk() and deleteTreeIn() recurse through it depth first. disconnect() clears
 * the status and log callbacks before it quits, and the destructor calls it.
 */
#include "storage/ftp/TFTP.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/KeyValue.h"

namespace tb {

namespace {

QString tr(const char* text, const QStringList& args = {})
{
    // Without args the translation is returned untouched, so formatText is only applied when there
    // is something to fill in.
    const QString t = Translate(text);
    return args.isEmpty() ? t : formatText(t, args);
}

QString childPath(const QString& folder, const QString& name)
{
    // Avoids a double slash: childPath("/", "a") gives "/a" and childPath("/x", "a") gives "/x/a".
    return folder.endsWith(u'/') ? QString(folder + name) : QString(folder + u'/' + name);
}

} // namespace

TFTP::TFTP()
{
    // The lambdas capture this; the class cannot be copied, so the captured pointer stays this
    // object's own.
    m_client.setProtocolLog([this](const QString& line) { log(line); });
    m_client.setCancelCheck([this] { return isCancelled(); });
}

TFTP::~TFTP()
{
    disconnect();
}

void TFTP::setStatusCallback(StatusCallback callback)
{
    m_status = std::move(callback);
}

void TFTP::setLogCallback(LogCallback callback)
{
    m_log = std::move(callback);
}

void TFTP::setCancelCheck(std::function<bool()> cancelled)
{
    m_cancelled = std::move(cancelled);
}

bool TFTP::isCancelled() const
{
    // With no cancel check set, nothing ever counts as cancelled.
    return m_cancelled && m_cancelled();
}

void TFTP::log(const QString& text) const
{
    if (m_log)
        m_log(text);
}

void TFTP::status(const QString& text) const
{
    if (m_status)
        m_status(text);
}

bool TFTP::connect(const QString& settingsRecord)
{
    FTPSettings settings;
    try {
        // A record that cannot be read ends here with one attempt counted, and the address is
        // taken straight from the record's FTPAddress key.
        settings = ReadFTPSettings(settingsRecord);
    } catch (const ZKError& e) {
        m_lastError = tr("[312]Не удалось установить соединение с сервером %s (%d попыток)",
                         {getVal(settingsRecord, QStringLiteral("FTPAddress")), QStringLiteral("1")}) +
                      u' ' + e.text();
        return false;
    }
    return connect(settings);
}

bool TFTP::connect(const FTPSettings& settings)
{
    m_settings = settings;
    const QString problem = m_client.configure(settings);
    // When configure reports a problem, only one attempt is made instead of the settings' try
    // count.
    const int attempts = problem.isEmpty() ? ftpTryCount(settings) : 1;
    const QString address = settings.address.trimmed();
    status(tr("[309]Соединение с FTP сервером \"%s\"", {address}));
    m_lastError.clear();
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // A non-empty error means the previous attempt failed: it is logged with [311] and an
        // empty line before the next try. A cancel here breaks out with that error kept, so the
        // call returns false. With TryCount 3 and every attempt failing, the errors of attempts 1
        // and 2 go to the log and the third stays in m_lastError.
        if (!m_lastError.isEmpty()) {
            if (isCancelled())
                break;
            log(m_lastError);
            log(tr("[311]Следующая попытка соединения"));
            log(QString());
        }
        if (m_client.connect()) {
            m_lastError.clear();
            break;
        }
        // The count in the message is the number of attempts made so far, not the configured
        // TryCount.
        m_lastError = tr("[312]Не удалось установить соединение с сервером %s (%d попыток)",
                         {address, QString::number(attempt)}) +
                      u' ' + m_client.errorText();
    }
    if (!m_lastError.isEmpty())
        return false;
    status(tr("[485]Соединение с FTP сервером установлено."));
    return true;
}

bool TFTP::connected() const
{
    return m_client.isConnected();
}

bool TFTP::ensureConnected()
{
    if (m_client.isConnected())
        return true;
    // Only a single attempt here, unlike connect(), and no status or log lines.
    if (m_client.connect())
        return true;
    m_lastError =
        tr("[658]Не удалось установить соединение с FTP сервером \"%s\"", {m_settings.address.trimmed()}) +
        u' ' + m_client.errorText();
    return false;
}

bool TFTP::enterFolder(const QString& path)
{
    if (!ensureConnected())
        return false;
    status(tr("[262]Вход в папку \"%s\"", {path}));
    if (m_client.changeDir(path))
        return true;
    m_lastError = tr("[15]Ошибка входа в папку \"%s\".", {path}) + u' ' + m_client.errorText();
    return false;
}

bool TFTP::list(const QString& path, TFTPList& listing, FtpClient::ListFormat format)
{
    listing.clear();
    if (!ensureConnected())
        return false;
    status(tr("[262]Вход в папку \"%s\"", {path}));
    status(tr("[46]Чтение содержимого папки"));
    QVector<FtpSkippedName> skipped;
    if (!m_client.list(path, listing, &skipped, format)) {
        // The step that failed picks the message; the client's text is appended after a space
        // below.
        switch (m_client.failedStep()) {
        case FtpClient::ListStep::Enter:
            m_lastError = tr("[15]Ошибка входа в папку \"%s\".", {path});
            break;
        case FtpClient::ListStep::Read:
            m_lastError = tr("[49]Ошибка чтения содержимого папки \"%s\".", {path});
            break;
        case FtpClient::ListStep::Parse:
            m_lastError = tr("[68]Ошибка парсинга содержимого папки \"%s\".", {path});
            break;
        }
        m_lastError += u' ' + m_client.errorText();
        return false;
    }
    // Skipped names do not fail the listing; each is only logged as a warning.
    for (const FtpSkippedName& s : std::as_const(skipped))
        log(QStringLiteral("Warning: ") +
            tr("[1911]Объект \"%s\" в папке \"%s\" пропущен: недопустимое имя.", {s.name, path}));
    return true;
}

bool TFTP::listFolder(const QString& path, TFTPList& listing)
{
    return list(path, listing, FtpClient::ListFormat::Best);
}

bool TFTP::listTree(const QString& path,
                    const std::function<bool(const QString& folder, const TFTPList& listing)>& visit,
                    const std::function<void(const QString& folder, const QString& error)>& failed)
{
    TFTPList listing;
    if (!list(path, listing, FtpClient::ListFormat::Unix))
        return false;
    return walk(path, listing, visit, failed);
}

bool TFTP::walk(const QString& path, const TFTPList& listing,
                const std::function<bool(const QString&, const TFTPList&)>& visit,
                const std::function<void(const QString&, const QString&)>& failed)
{
    // A cancel, or visit returning false, makes every level of the recursion return false at once.
    if (isCancelled() || (visit && !visit(path, listing)))
        return false;
    for (const TFTPFile& entry : listing) {
        // Only real folders are descended into; links of either kind reach visit in the listing
        // but are never followed.
        if (entry.kind != FtpFolder)
            continue;
        const QString folder = childPath(path, entry.name);
        TFTPList inner;
        if (!list(folder, inner, FtpClient::ListFormat::Unix)) {
            // A failure caused by a cancel stops the walk instead of going to failed.
            if (isCancelled())
                return false;
            if (failed)
                failed(folder, m_lastError);
            continue;
        }
        if (!walk(folder, inner, visit, failed))
            return false;
    }
    return true;
}

bool TFTP::deleteFile(const QString& path)
{
    if (!ensureConnected())
        return false;
    if (m_client.deleteFile(path))
        return true;
    m_lastError = m_client.errorText();
    return false;
}

int TFTP::deleteTree(const QString& path, const std::function<void(int deleted)>& deleted)
{
    int count = 0;
    // The folder itself may be a link: then the link goes and nothing behind it.
    const QString folder = path.size() > 1 && path.endsWith(u'/') ? path.chopped(1) : path;
    const qsizetype slash = folder.lastIndexOf(u'/');
    TFTPList parent;
    // When the parent cannot be listed, or the path is "/" or has no slash, the path is treated as
    // a real folder.
    if (slash >= 0 && folder.size() > 1 &&
        list(slash == 0 ? QStringLiteral("/") : folder.left(slash), parent, FtpClient::ListFormat::Unix)) {
        const QString name = folder.mid(slash + 1);
        for (const TFTPFile& entry : std::as_const(parent)) {
            if (entry.name == name && (entry.kind == FtpFolderLink || entry.kind == FtpFileLink)) {
                if (!isCancelled() && m_client.deleteFile(folder)) {
                    count = 1;
                    if (deleted)
                        deleted(count);
                }
                // A link ends the call with a count of 0 or 1; nothing behind it is touched.
                return count;
            }
        }
    }
    bool stop = false;
    deleteTreeIn(folder, count, deleted, stop);
    return count;
}

void TFTP::deleteTreeIn(const QString& path, int& deleted, const std::function<void(int)>& progress,
                        bool& stop)
{
    // stop is shared across the recursion, so a cancel at any depth unwinds every level without
    // sending further commands.
    if (stop || isCancelled()) {
        stop = true;
        return;
    }
    TFTPList listing;
    // A folder that cannot be listed is skipped silently and is not removed either.
    if (!list(path, listing, FtpClient::ListFormat::Unix))
        return;
    for (const TFTPFile& entry : std::as_const(listing)) {
        if (isCancelled()) {
            stop = true;
            return;
        }
        const QString target = childPath(path, entry.name);
        if (entry.kind == FtpFolder) {
            deleteTreeIn(target, deleted, progress, stop);
            if (stop)
                return;
        } else if (entry.kind != FtpOther) {
            // Files, and links of either kind: a link goes, never what it leads to.
            if (m_client.deleteFile(target)) {
                ++deleted;
                if (progress)
                    progress(deleted);
            }
        }
    }
    // "/a/b/" gives slash 2 and is removed; "/a" gives slash 0 and is kept; a path without a slash
    // gives -1 and is kept. Folders holding FtpOther entries stay, and removeDir failures are
    // ignored.
    const QString folder = path.endsWith(u'/') && path.size() > 1 ? path.chopped(1) : path;
    const qsizetype slash = folder.lastIndexOf(u'/');
    // A folder directly below "/" is emptied but kept.
    if (slash > 0)
        m_client.removeDir(folder);
}

void TFTP::disconnect()
{
    // The callbacks are cleared before QUIT, so the quit's protocol lines reach no log callback.
    m_status = nullptr;
    m_log = nullptr;
    m_client.disconnect();
}

const FTPSettings& TFTP::settings() const
{
    return m_settings;
}

} // namespace tb
