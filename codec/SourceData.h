#pragma once

#include <QString>
#include <QVector>

namespace tb {

// One source object of a task: a folder or a single file, with its filters.
struct TSourceData {
    QString name;     // display name for the choosers (the object's own name); not stored
    QString fullpath; // folder or file; for FTP sources the path on the server
    quint8 objectType = 1; // 1 folder, 2 file, 3 older folder code (read like 1)
    bool NeedCreateThisFolder = false; // the folder's own name becomes the first backup component
    bool IsInclusiveMask = true;       // masks name the files to take (false: the files to skip)
    QString masks;                     // lowered, ";"-separated; "*.*" for all files
    QString masks_st;                  // display text of the masks (GetMasks_st)
    QString excludedAttr;              // "faReadOnly", "faHidden", "faSysFile" joined by ";"
    QString excludedAttr_st;           // GetAttr_st
    QString excludedObjects;           // "", "-1" or entries "<digit>:<relative name>;"
    QString excludedObjects_st;        // GetExcludedObjects_st
    int iconIndex = -1;                // main window only
    bool isHidden = false;             // the object carries the hidden attribute (local kinds)
    bool isOpenable = false;           // chooser rows: the object can be expanded

    bool isFolder() const { return objectType != 2; }
    bool operator==(const TSourceData&) const = default;
};
using TMassSourceData = QVector<TSourceData>;

// Kinds of source list (`SourceData_Type`).
enum SourceKind : int { LocalSources = 1, FtpSources = 2 };

// A decoded `SourceData` text.
struct TSourceList {
    int SourceData_Type = 0; // 0 when the text was empty
    QString accessParam;     // the FTP settings record for kind 2
    TMassSourceData items;
};

// Decodes a source list. An empty text gives an empty list of kind 0. A kind other than 1 or 2,
// an object type other than 1 to 3, a non-number, a missing line or a line without its expected
// name raise ZKError with the context "ReadSourceData: SourceData_st=" + the text (passwords
// masked). The display texts of every object are filled in.
TSourceList ReadSourceData(const QString& text);

// Encodes a source list: lines ended by CR LF; the access line holds `accessParam` only for kind
// 2; folder objects carry their filter lines, local kinds their attribute and hidden lines.
// Raises ZKError for a kind other than 1 or 2, an object type other than 1 to 3, or a value
// holding a line break (the list could not be read back).
QString PackSourceData(int kind, const QString& accessParam, const TMassSourceData& items);
inline QString PackSourceData(const TSourceList& list)
{
    return PackSourceData(list.SourceData_Type, list.accessParam, list.items);
}

// Display texts (translated).
QString GetMasks_st(bool isInclusiveMask, const QString& masks);
QString GetAttr_st(const QString& excludedAttr);
QString GetExcludedObjects_st(const QString& excludedObjects);
// Fills masks_st, excludedAttr_st and excludedObjects_st from the stored fields.
void fillDisplayTexts(TSourceData& item);

// The mask pairs offered by the source dialogs: every distinct (inclusive flag, masks) pair of the
// tasks' source lists, in the order met, without "*.*" and empty masks, at most 150 pairs.
struct RememberedMask {
    bool isInclusive = true;
    QString masks;
    bool operator==(const RememberedMask&) const = default;
};

class RememberedMasks {
public:
    static constexpr qsizetype maxPairs = 150;

    void clear() { m_pairs.clear(); }
    // Adds the pairs of one `SourceData` text: each line containing "IsInclusiveMask" and the
    // "masks" line after it. Texts that are not source lists add nothing; never throws ZKError.
    void addFrom(const QString& sourceDataText);
    const QVector<RememberedMask>& pairs() const { return m_pairs; }

private:
    QVector<RememberedMask> m_pairs;
};

} // namespace tb
