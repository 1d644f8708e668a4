/*
 * Holds the bodies of the fuzz targets listed in FuzzTargets.h. Each body turns the raw input into
 * UTF-8 text or a byte array and runs one family of readers on it. Where a reader accepts the
 * input, the body writes the result back and reads it again, checking that the second round gives
 * the same records or text. A ZKError from a reader counts as a clear refusal and ends only that
 * branch, while a property that does not hold goes through check and aborts, so libFuzzer keeps
 * the input. Inputs for two-argument routines are split at their first NUL byte.
 */
#include "codec/fuzz/FuzzTargets.h"

#include "base/CriticalError.h"
#include "codec/Compress.h"
#include "codec/DayNumber.h"
#include "codec/FileLists.h"
#include "codec/KeyValue.h"
#include "codec/Scramble.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "codec/TimeTable.h"
#include "store/Upgrade.h"

namespace tb::fuzz {

namespace {

// Runs `f`; a ZKError is the decoder's clear refusal and ends the input.
template <class F>
bool refusedOrDone(F&& f)
{
    // Only ZKError is caught here; any other exception leaves the body and ends the process, so
    // the fuzzer reports it like an abort.
    try {
        f();
        return true;
    } catch (const ZKError&) {
        return false;
    }
}

// Splits the input at its first NUL: two texts for two-argument routines.
std::pair<QString, QString> twoTexts(const uint8_t* data, size_t size)
{
    // cut stops at the first NUL or at size. For example, the bytes "a\0b" give ("a", "b"), "a\0"
    // gives ("a", empty) and "ab" with no NUL gives ("ab", empty), because the second text is
    // taken only when cut < size.
    size_t cut = 0;
    while (cut < size && data[cut] != 0)
        ++cut;
    return {text(data, cut), cut < size ? text(data + cut + 1, size - cut - 1) : QString()};
}

} // namespace

void keyValue(const uint8_t* data, size_t size)
{
    // The first text is read as the record and the second as the name looked up in it.
    const std::pair<QString, QString> parts = twoTexts(data, size);
    const QString& record = parts.first;
    const QString& name = parts.second;
    const QString v = getVal(record, name);
    // The property checked is that a value found for the name never carries either of the record's
    // separators '#' or ';'.
    check(!v.contains(u'#') && !v.contains(u';'), "getVal value holds a separator");
    getValLine(record, name);
    // Masking must be idempotent: masking an already masked record changes nothing.
    const QString masked = maskPasswords(record);
    check(maskPasswords(masked) == masked, "masking is not stable");
    refusedOrDone([&] { FastParseString(record, name); });
    // ParaReverse must undo itself for any text, whether or not the text is a well-formed record.
    check(ParaReverse(ParaReverse(record)) == record, "ParaReverse is not its own inverse");
    refusedOrDone([&] { unscramblePassword(record); });
    // Unlike the call above, this round trip is not wrapped in refusedOrDone, so scrambling and
    // unscrambling must restore every input without a ZKError.
    check(unscramblePassword(scramblePassword(record)) == record, "scrambling does not round-trip");
    TDateTime day = 0;
    // The day number round trip runs only when the text parses as a day number and gives a valid
    // date. The conversion back is exercised but not compared.
    if (dayNumberFromText(record, &day)) {
        const QDateTime dt = fromDayNumber(day);
        if (dt.isValid())
            toDayNumber(dt);
    }
}

void sourceData(const uint8_t* data, size_t size)
{
    const QString input = text(data, size);
    TSourceList list;
    // A refused source list ends the body before the round trip and the mask checks.
    if (!refusedOrDone([&] { list = ReadSourceData(input); }))
        return;
    // A list whose SourceData_Type is 0 gets no round trip.
    if (list.SourceData_Type == 0)
        return;
    // The packed form of an accepted list must be read without refusal and give the same items.
    const TSourceList again = ReadSourceData(PackSourceData(list));
    check(again.items == list.items, "source list does not read back");
    RememberedMasks masks;
    masks.addFrom(input);
    // However many masks the input holds, the remembered pairs never exceed
    // RememberedMasks::maxPairs.
    check(masks.pairs().size() <= RememberedMasks::maxPairs, "too many remembered masks");
    GetAttr_st(input);
    GetExcludedObjects_st(input);
    // The parity of the input length picks the first argument, so inputs of both parities cover
    // both values.
    GetMasks_st(size % 2, input);
}

void storagePaths(const uint8_t* data, size_t size)
{
    const QString input = text(data, size);
    TMassStoragePaths paths;
    // The first read uses true and a fixed date, while the reread of the packed text passes false.
    // The packed text of an accepted list must never be refused and must read back to an equal
    // list.
    if (refusedOrDone([&] { paths = ParseStoragePaths(input, true, QDate(2012, 3, 1)); })) {
        TMassStoragePaths again;
        if (refusedOrDone([&] { again = ParseStoragePaths(PackStoragePathsText(paths), false); }))
            check(again == paths, "storage list does not read back");
        else
            broken("packed storage list refused");
    }
    // Building drops what a read record cannot mean (proxy fields without a proxy host): the
    // second round must change nothing.
    FTPSettings ftp;
    if (refusedOrDone([&] { ftp = ReadFTPSettings(input); })) {
        QString record;
        // Stability is checked from the second round on, because the first build may drop fields
        // the read record could not mean.
        if (refusedOrDone([&] { record = BuildFTPSettings(ftp); })) {
            const FTPSettings again = ReadFTPSettings(record);
            check(BuildFTPSettings(again) == record, "FTP settings text is not stable");
        }
    }
    // These two readers are only exercised on the raw text.
    refusedOrDone([&] { GetFTPSettings_st(input, true); });
    refusedOrDone([&] { GetAccessParam_st(input); });
}

void fileLists(const uint8_t* data, size_t size)
{
    const QString input = text(data, size);
    TMassSourceFile files;
    // Whether the text reader accepted the input is kept so the byte reader can be held to the
    // same answer.
    const bool read = refusedOrDone([&] { files = ParseFilesOK(input); });
    // The reader of the raw bytes agrees with the reader of their text.
    TMassSourceFile fromBytes;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The byte reader of the same input must accept exactly when the text reader does, and when it
    // accepts it must give equal records.
    check(refusedOrDone([&] { fromBytes = ParseFilesOKUtf8(bytes); }) == read,
          "byte reader refuses otherwise");
    check(!read || fromBytes == files, "byte reader reads other records");
    if (read) {
        QString packed;
        // The list is packed with an empty base path. The reread must keep the record count, and
        // packing it again must give the same text.
        if (refusedOrDone([&] { packed = PackFilesOK(QString(), files, false); })) {
            const TMassSourceFile again = ParseFilesOK(packed);
            check(again.size() == files.size(), "file list loses records");
            check(PackFilesOK(QString(), again, false) == packed, "file list text is not stable");
        }
    }
    TMassSyncSourceFile sync;
    if (refusedOrDone([&] { sync = ParseSyncSourceFiles(input); })) {
        const QString packed = PackSyncSourceFiles(sync);
        // The sync list is checked for a fixed point after one pack: packing the reread of the
        // packed text gives that text again.
        check(PackSyncSourceFiles(ParseSyncSourceFiles(packed)) == packed, "sync list text is not stable");
    }
    TMassSourceFile result;
    if (refusedOrDone([&] { result = ParseSynchResult(input); })) {
        QString packed;
        // PackSynchResult reports success as a bool; it must succeed for any list the reader
        // accepted, and succeed again on the reread with the same text.
        check(PackSynchResult(result, packed), "a read result list cannot be written");
        QString again;
        check(PackSynchResult(ParseSynchResult(packed), again) && again == packed, "result list text is not stable");
    }
}

void compressed(const uint8_t* data, size_t size)
{
    // The input is used as raw bytes, without the UTF-8 conversion the other bodies apply.
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    refusedOrDone([&] { DecompressBytes(bytes, 1 << 20); });
    // The second argument of CompressBytes follows the input length: size % 10 runs from 0 to 9,
    // so a 23-byte input passes 3. The round trip must hold for each of these values.
    check(DecompressBytes(CompressBytes(bytes, int(size % 10))) == bytes, "compression does not round-trip");
}

void timeTable(const uint8_t* data, size_t size)
{
    const QString input = text(data, size);
    TMassTimeTable mass;
    // Packing can refuse a parsed table, for instance one whose time code holds a line break. Only
    // a table that both parses and packs is checked for a stable text.
    if (refusedOrDone([&] { mass = ParseTimeTableText(input); })) {
        QString packed;
        if (refusedOrDone([&] { packed = PackTimeTableText(mass); }))
            check(PackTimeTableText(ParseTimeTableText(packed)) == packed, "time table text is not stable");
    }
    // The raw bytes are read as a column value, so a stream that is not valid zlib must end in a
    // ZKError.
    refusedOrDone([&] { ParseTimeTable(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))); });
}

void upgradeTexts(const uint8_t* data, size_t size)
{
    const QString input = text(data, size);
    // The converted text never keeps a line that begins with NeedStorePath.
    const ConvertedSourceData converted = convertSourceDataFrom10(input);
    check(!converted.text.contains(QLatin1String("\nNeedStorePath")), "NeedStorePath line kept");
    const QString access = convertAccessSeparators(input);
    // The access conversion only swaps characters: the length is unchanged and a second pass
    // changes nothing.
    check(access.size() == input.size(), "access conversion changed the length");
    check(convertAccessSeparators(access) == access, "access conversion is not stable");
    // The converted text is then offered to the current source reader, which may refuse it.
    refusedOrDone([&] { ReadSourceData(converted.text); });
}

} // namespace tb::fuzz
