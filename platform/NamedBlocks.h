#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace tb {

// A named text block shared by the threads of the process (the exchange area between the main
// window and the run thread). Its capacity is fixed in bytes, holding UTF-8 text and a final NUL.
// Every access locks the block; `update` is one whole read-modify-write under the lock.
class NamedBlock {
public:
    // Allocation granularity of a block, in bytes.
    static constexpr qsizetype granularity = 64 * 1024;

    NamedBlock(QString name, qsizetype capacityBytes);

    const QString& name() const { return m_name; }
    qsizetype capacity() const { return m_capacity; }

    QString read() const;
    // False (block unchanged) when the text does not fit with its terminating NUL.
    bool write(const QString& text);
    // Applies `change` to the current text and stores the result when it fits; returns whether
    // it was stored. `change` runs under the block's lock and must not touch this block.
    bool update(const std::function<QString(const QString&)>& change);
    // Appends `separator` (only when the block is not empty) and `text` when the block keeps at
    // least `keepFree` bytes unused afterwards, the NUL counted as used; returns whether it did.
    // Costs only the appended text, whatever the block holds.
    bool append(const QString& text, const QString& separator, qsizetype keepFree = 0);
    // Byte size the text would take in the block, without the NUL.
    static qsizetype byteSize(const QString& text) { return text.toUtf8().size(); }

private:
    QString m_name;
    qsizetype m_capacity;
    mutable std::mutex m_mutex;
    QByteArray m_bytes;
};

namespace namedBlocks {
// Creates (or re-creates empty) the block `name` of `blockCount` granules.
std::shared_ptr<NamedBlock> create(const QString& name, int blockCount);
// Opens an existing block; null when it was never created.
std::shared_ptr<NamedBlock> open(const QString& name);
// Forgets every block (program end).
void removeAll();
} // namespace namedBlocks

} // namespace tb
