#pragma once

#include "base/CriticalError.h"

#include <QDateTime>
#include <QString>

namespace tb {

// Password protection written for every entry that has data. The numbers are the ones kept in a
// task's archive settings.
enum class ZipEncryption { None = -1, Classic = 0, Aes128 = 1, Aes192 = 2, Aes256 = 3 };

// Why an archive operation failed as a whole. A full disk is told apart so that the caller can
// say where space ran out; the message of every kind is ready to show.
enum class ZipFailure {
    Other,
    DiskFull,
    Damaged,  // not a ZIP archive, or its directory is inconsistent
    TooLarge, // declared expansion beyond the caller's limits (a zip bomb, or simply too big)
};

class ZipError : public ZKError {
public:
    ZipError(ZipFailure kind, const QString& message) : ZKError(message), m_kind(kind) {}
    ZipFailure kind() const { return m_kind; }

private:
    ZipFailure m_kind;
};

// Why one entry was left out. The first group is the writer's, the second the reader's.
enum class ZipSkipReason {
    CannotOpen, // the source file cannot be opened (in use, no permission)
    ReadFailed, // reading the source failed after it was opened
    NotRegular, // sockets, FIFOs and devices hold no data to store
    CannotCreate,   // the destination file or one of its folders cannot be created or written
    Exists,         // the destination exists and overwriting is off
    UnsafeName,     // absolute name, "..", or a path through a symbolic link
    NoDestination,  // no destination folder was given and the start hook set no path
    PasswordNeeded, // the entry is encrypted and no password was given
    WrongPassword,
    Unsupported, // compression method or encryption this reader does not handle
    Damaged,     // data that contradicts its headers (sizes, Deflate stream, authentication code)
    CrcMismatch,
};

// One entry as listed from an archive's central directory.
struct ZipEntry {
    int index = 0;
    QString name;           // "/" between folders; a folder's name ends with "/"
    quint64 size = 0;       // uncompressed
    quint64 compressedSize = 0;
    QDateTime modified;     // local time
    quint32 crc = 0;
    quint32 unixMode = 0;   // type and permission bits when the archive records them, else 0
    quint16 method = 0;     // 0 stored, 8 Deflate (for encrypted entries the method inside)
    bool isFolder = false;
    bool isSymlink = false;
    bool encrypted = false;
};

// Text of a skip reason for logs and messages (translated).
QString zipSkipReasonText(ZipSkipReason reason);

} // namespace tb
