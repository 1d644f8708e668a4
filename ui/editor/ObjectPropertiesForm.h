#pragma once

#include "codec/SourceData.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QWidget;

namespace tb::ui {

// What the properties dialog asks of the local file chooser: one object, or ticked objects inside
// a folder.
struct LocalChooserRequest {
    QString title;
    QString folder;    // tick mode: the folder whose contents are offered
    QString startPath; // one-choice mode: the path the chooser starts at (its manual path field)
    bool tickMode = false;
    bool filesShown = true;
};
// The chosen objects (full path and type); empty when the chooser was cancelled.
using LocalChooser = std::function<TMassSourceData(QWidget* parent, const LocalChooserRequest& request)>;
// The chooser the properties dialog opens: the local file chooser (`TBrowseForm`); tests replace it.
LocalChooser& objectPropertiesChooser();

// How the opener lets the dialog work.
struct ObjectPropertiesOptions {
    bool pathEditable = true;
    bool locationChoosing = true;
    bool createFolderAllowed = true; // offered for folder objects only
    bool fullPathLock = false;       // the task keeps full paths: the folder is always created
    bool pathRowShown = true;
    QVector<RememberedMask> rememberedMasks; // the pick list of ready-made masks
};

// A path the scan can take as a source object: absolute, without NUL, doubled separators only at
// the start of a network path, "<" and ">" both or neither, within PATH_MAX and NAME_MAX.
bool isValidObjectPath(const QString& path);

// The folder's own name and the name of the folder the backup would create for it, from a path
// ("/" and a network share "//computer/share" have neither: they are created as their contents).
struct ObjectNames {
    QString folderName;
    QString createName;
};
ObjectNames objectNamesOf(const QString& path);

// Sub-objects excluded from a source folder: (kind, name relative to the folder) sorted folders
// first, then by name. Names are compared as the file system does, case-sensitively.
struct ExcludedObject {
    quint8 kind = 1; // the object type: 1 folder, 2 file; on FTP also 3 link to a folder, 4 link to a file
    QString name;
    bool operator==(const ExcludedObject&) const = default;
};

class ExclusionList {
public:
    explicit ExclusionList(QChar separator = u'/') : m_separator(separator) {}

    // Adds an object unless it is listed or lies inside a listed folder; objects inside the new
    // one go. Returns the index of the added or the covering item (in the sorted list).
    qsizetype add(quint8 kind, const QString& name);
    void removeAt(const QList<qsizetype>& indexes);
    void clear() { m_items.clear(); }
    const QVector<ExcludedObject>& items() const { return m_items; }
    qsizetype size() const { return m_items.size(); }

    // The `excludedObjects` text: "<kind>:<name>;" for every item.
    QString pack() const;
    // Reads an `excludedObjects` text through the adding rule ("" and "-1" give nothing).
    void read(const QString& excludedObjects);

private:
    bool inside(const QString& name, const QString& folder) const;
    void sort();

    QChar m_separator;
    QVector<ExcludedObject> m_items;
};

// The properties of one local source object (`TObjectPropertiesForm`): path, masks, attributes,
// excluded sub-objects and the create-folder option. The FTP dialog derives from it and replaces
// the virtual steps (path rule, path checks, choosers, separator).
class ObjectPropertiesForm : public QDialog {
    Q_OBJECT
public:
    explicit ObjectPropertiesForm(const ObjectPropertiesOptions& options, QWidget* parent = nullptr);

    // Fills the dialog from an object; `others` are the other objects of its list.
    void load(const TSourceData& object, const TMassSourceData& others = {});
    // The edited object (valid after the dialog was accepted).
    const TSourceData& editedObject() const { return m_result; }
    // Set when a mask was added: the remembered masks need rebuilding.
    bool masksChanged() const { return m_masksChanged; }

    void accept() override;

protected:
    // The seams the FTP dialog replaces.
    virtual QChar separator() const { return u'/'; }
    virtual void pathChanged();
    virtual bool checkPath(const QString& path);
    virtual void chooseLocation();
    virtual void addExcluded();
    virtual QString resultPath() const;

    void warn(const QString& text);
    bool isFolderObject() const { return m_object.objectType != 2; }
    void addExcludedObjects(const QString& folder, const TMassSourceData& objects);

    ObjectPropertiesOptions m_options;
    TSourceData m_object;
    TMassSourceData m_others;
    TSourceData m_result;
    bool m_loading = false;
    bool m_masksChanged = false;
    QString m_createName;
    ExclusionList m_excluded;

    QLabel* m_lblCaption = nullptr;
    QWidget* m_pnlPath = nullptr;
    QLineEdit* m_edPath = nullptr;
    QPushButton* m_btnLocation = nullptr;
    QCheckBox* m_chkNeedCreateThisFolder = nullptr;
    QComboBox* m_cbNabor = nullptr;
    QRadioButton* m_rb1 = nullptr;
    QRadioButton* m_rb2 = nullptr;
    QRadioButton* m_rb3 = nullptr;
    QListWidget* m_lstMasks = nullptr;
    QPushButton* m_btnAddMask = nullptr;
    QPushButton* m_btnDelMask = nullptr;
    QWidget* m_grpAttr = nullptr;
    QRadioButton* m_rbAttr1 = nullptr;
    QRadioButton* m_rbAttr2 = nullptr;
    QCheckBox* m_chkReadOnly = nullptr;
    QCheckBox* m_chkHidden = nullptr;
    QCheckBox* m_chkSystem = nullptr;
    QRadioButton* m_rbSub0 = nullptr;
    QRadioButton* m_rbSub1 = nullptr;
    QRadioButton* m_rbSub2 = nullptr;
    QTreeWidget* m_lvSubFolders = nullptr;
    QLabel* m_lblSubCount = nullptr;
    QPushButton* m_btnAddSubFolder = nullptr;
    QPushButton* m_btnDelSubFolder = nullptr;

private:
    void applyMasks(bool isInclusive, const QString& masks);
    void addMask();
    void deleteMask();
    void pickMasks(int index);
    void createFolderToggled(bool checked);
    void deleteExcluded();
    void fillExcluded(qsizetype selected = -1);
    void updateEnabling();
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Edits one source object; the changed object or nothing when cancelled. `others` are the other
// objects of the list (for the duplicate check).
std::optional<TSourceData> editSourceObject(QWidget* parent, const TSourceData& object, const TMassSourceData& others,
                                            const ObjectPropertiesOptions& options = {});

} // namespace tb::ui
