#pragma once

// The FTP wrapper of the dialogs (settings test, FTP browser, search of backups), of the deletion
// of backups on FTP storages and of the scan of FTP sources: connect with retries, enter and list
// folders, delete remote trees. Texts for the user are translated; failures leave their text in
// lastError() for the caller to show or log.

#include "codec/StoragePaths.h"
#include "storage/ftp/FtpClient.h"
#include "storage/ftp/FtpListing.h"

#include <QString>

#include <functional>

namespace tb {

class TFTP {
public:
    // Progress of a long call, e.g. "[309]" while connecting or "[262]" while entering a folder.
    using StatusCallback = std::function<void(const QString& text)>;
    // Protocol log and retry notes; an empty text marks a break between attempts.
    using LogCallback = std::function<void(const QString& text)>;

    TFTP();
    ~TFTP(); // disconnect()
    TFTP(const TFTP&) = delete;
    TFTP& operator=(const TFTP&) = delete;

    // Callbacks are owned by the caller and called on the calling thread while a call runs.
    void setStatusCallback(StatusCallback callback);
    void setLogCallback(LogCallback callback);
    // Asked while waiting for the server and between entries of a deletion; true stops the call.
    void setCancelCheck(std::function<bool()> cancelled);

    // Connects with the settings record: `TryCount` attempts (1 when absent), each failure told
    // to the log callback before the next attempt with "[311]" and a break. Status "[309]" with
    // the address, then "[485]" on success. On failure lastError() holds "[312]" with the address
    // and the number of attempts made, a space and the client's message (or the reason the
    // settings cannot be used).
    bool connect(const QString& settingsRecord);
    bool connect(const FTPSettings& settings);
    bool connected() const;

    // Enters a folder by its absolute path. Not connected: one connection attempt ("[658]" on
    // failure). Status "[262]" with the path; a refusal: "[15]" with the path, a space and the
    // server's message.
    bool enterFolder(const QString& path);
    // Enters the folder as above and reads its listing (status "[46]"): "[49]" when the listing
    // cannot be read, "[68]" when it cannot be parsed. Names that cannot be used are left out and
    // told to the log callback as warnings ("[1911]"). On servers that answer MLSD a link may show
    // as the folder or file it leads to; listTree() and deleteTree() always tell links apart.
    bool listFolder(const QString& path, TFTPList& listing);

    // Lists `path` and every real folder below it, depth first, a folder before its sub-folders:
    // `visit` gets each folder's absolute path and listing and returns false to stop the walk.
    // Links (kinds 3 and 4) come in the listings but are never walked into. A folder below `path`
    // that cannot be listed goes to `failed` with its error text and the walk goes on. False when
    // `path` itself cannot be listed (lastError()) or the walk was stopped.
    bool listTree(const QString& path,
                  const std::function<bool(const QString& folder, const TFTPList& listing)>& visit,
                  const std::function<void(const QString& folder, const QString& error)>& failed = {});

    // Deletes one file (DELE); false with lastError() holding the server's message.
    bool deleteFile(const QString& path);
    // Deletes the folder `path` with everything below it: files and symbolic links (also links to
    // folders, which are never followed) are deleted, real folders walked and removed; a folder
    // directly below "/" is emptied but kept. When `path` itself is a link, only the link goes. Errors are
    // ignored; the cancel check stops the walk at once. `deleted` is told the number of files deleted so far
    // after each one. Returns the number of files (and links) deleted.
    int deleteTree(const QString& path, const std::function<void(int deleted)>& deleted = {});

    // QUIT when connected (errors ignored); the callbacks are cleared.
    void disconnect();

    QString lastError() const { return m_lastError; }
    const FTPSettings& settings() const;
    // The connection itself, for callers that need single commands (SIZE, MKD, transfers).
    FtpClient& client() { return m_client; }

private:
    bool ensureConnected();
    bool list(const QString& path, TFTPList& listing, FtpClient::ListFormat format);
    bool walk(const QString& path, const TFTPList& listing,
              const std::function<bool(const QString&, const TFTPList&)>& visit,
              const std::function<void(const QString&, const QString&)>& failed);
    bool isCancelled() const;
    void log(const QString& text) const;
    void status(const QString& text) const;
    void deleteTreeIn(const QString& path, int& deleted, const std::function<void(int)>& progress,
                      bool& stop);

    FtpClient m_client;
    FTPSettings m_settings;
    QString m_lastError;
    StatusCallback m_status;
    LogCallback m_log;
    std::function<bool()> m_cancelled;
};

} // namespace tb
