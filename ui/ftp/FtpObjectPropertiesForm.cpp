/*
 * Edits one FTP source object in the object properties dialog. The server is fixed by the settings
 * record the form was opened with, and the attribute group is hidden. Choosing a location and
 * picking excluded objects both open the FTP browser through the `browse` member, which starts as
 * runBrowser. editFtpSourceObject narrows the options to suit the object, loads it beside the
 * list's other objects, and on OK returns the edited object with its settings record.
 */
#include "ui/ftp/FtpObjectPropertiesForm.h"

#include "base/Translator.h"
#include "storage/ftp/FtpListing.h"
#include "ui/editor/InputChecks.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace tb::ui {

namespace {

// Chops every trailing slash but keeps a lone root: "/a/b//" becomes "/a/b", and "///" shrinks to
// "/" and stops there.
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// The last element of a path on the server; "/" for the root.
QString lastElement(const QString& path)
{
    // "/a/b/" is stripped to "/a/b", whose last slash is at index 2, giving "b". For "/" the text
    // after the slash is empty, so "/" is returned.
    const QString name = withoutTrailingSlash(path).mid(withoutTrailingSlash(path).lastIndexOf(u'/') + 1);
    return name.isEmpty() ? QStringLiteral("/") : name;
}

// Runs the browser modally. Cancel gives an empty list. In tick mode every ticked row is returned;
// otherwise the list holds the one selected object, or is empty when none was selected.
TMassSourceData runBrowser(QWidget* parent, const FtpBrowseParams& params)
{
    TFTPBrowseForm form(params, parent);
    if (form.exec() != QDialog::Accepted)
        return {};
    if (params.tickMode)
        return form.tickedObjects();
    if (const std::optional<TSourceData> selected = form.selectedObject())
        return {*selected};
    return {};
}

} // namespace

TFTPObjectPropertiesForm::TFTPObjectPropertiesForm(const ObjectPropertiesOptions& options, const QString& settings,
                                                   QWidget* parent)
    : ObjectPropertiesForm(options, parent), browse(runBrowser), m_settings(settings)
{
    setObjectName(QStringLiteral("TFTPObjectPropertiesForm"));
    setWindowTitle(Translate("[875] Параметры").trimmed());
    // Files on a server have no attributes the scan could test.
    m_grpAttr->hide();
    if (auto* label = m_pnlPath->findChild<QLabel*>())
        label->setText(Translate("[960]Путь"));
}

void TFTPObjectPropertiesForm::load(const TSourceData& object, const TMassSourceData& others)
{
    ObjectPropertiesForm::load(object, others);
    // Set after the base load so it overrides whatever choice that load made; the attribute group
    // is hidden.
    m_rbAttr1->setChecked(true);
}

FtpBrowseParams TFTPObjectPropertiesForm::browseParams() const
{
    FtpBrowseParams params;
    // The browser connects with this form's settings at once, and they cannot be changed there.
    params.givenSettings = m_settings;
    params.settingsChangeable = false;
    params.knownSettings = KnownFtpSettings::Sources;
    return params;
}

void TFTPObjectPropertiesForm::pathChanged()
{
    const QString path = m_edPath->text().trimmed();
    const QString name = lastElement(path);
    const quint8 type = m_object.objectType;
    if (isFolderObject()) {
        m_lblCaption->setText(formatText(Translate("[951]Параметры папки %s"), {name}));
        // The root has no folder name to create, so "/" leaves m_createName empty, which also
        // hides the check box below.
        m_createName = withoutTrailingSlash(path) == u"/" ? QString() : name;
        m_chkNeedCreateThisFolder->setText(
            formatText(Translate("[113]Создавать папку \"%s\" внутри резервной копии"), {m_createName}));
    } else {
        m_lblCaption->setText(formatText(Translate("[952]Параметры файла %s"), {name}));
        m_createName.clear();
    }
    // Shown only when creation is allowed, the object is a folder or a folder link (1 or 3), and a
    // name exists.
    m_chkNeedCreateThisFolder->setVisible(m_options.createFolderAllowed && (type == 1 || type == 3) &&
                                          !m_createName.isEmpty());
}

bool TFTPObjectPropertiesForm::checkPath(const QString& path)
{
    // A path is accepted only if it is non-empty, starts with "/", has no character below 32,
    // passes isValidPath, and matches no other list object's path once that path is trimmed and
    // its trailing slashes are removed.
    if (path.isEmpty()) {
        warn(Translate("[893]Необходимо указать путь к файлу или папке."));
        return false;
    }
    bool control = false;
    for (const QChar c : path)
        control = control || c.unicode() < 32;
    if (!path.startsWith(u'/') || control || isValidPath(path, true) < 0) {
        warn(formatText(Translate("[906]Путь к объекту \"%s\" некорректен. Необходимо изменить путь."), {path}));
        return false;
    }
    for (const TSourceData& other : std::as_const(m_others)) {
        if (withoutTrailingSlash(other.fullpath.trimmed()) == path) {
            warn(formatText(Translate("[1832]Объект \"%s\" уже есть в списке источников."), {path}));
            return false;
        }
    }
    return true;
}

void TFTPObjectPropertiesForm::chooseLocation()
{
    const QString path = resultPath();
    FtpBrowseParams params = browseParams();
    // Files appear only when a file is being placed. One selected object is the choice, not ticks.
    params.showFiles = !isFolderObject();
    params.tickMode = false;
    params.title = formatText(isFolderObject() ? Translate("[961]Выберите расположение папки \"%s\".")
                                               : Translate("[962]Выберите расположение файла \"%s\"."),
                              {lastElement(path)});
    const TMassSourceData chosen = browse(this, params);
    if (chosen.isEmpty())
        return;
    const TSourceData& object = chosen.front();
    // A folder picked for a file object is refused, and the object stays unchanged.
    if (!isFolderObject() && isFtpFolderKind(object.objectType)) {
        warn(Translate("[959]Необходимо выбрать файл."));
        return;
    }
    // The listing kind becomes a source type: a link to a file is stored as a file.
    m_object.objectType = sourceTypeOfFtpKind(object.objectType);
    m_object.fullpath = withoutTrailingSlash(object.fullpath);
    m_object.name = lastElement(m_object.fullpath);
    m_edPath->setText(m_object.fullpath);
    // Refreshes the caption and the create-folder check box for the new path.
    pathChanged();
}

void TFTPObjectPropertiesForm::addExcluded()
{
    // Excluded objects exist only below folders.
    if (!isFolderObject())
        return;
    const QString path = resultPath();
    if (path.isEmpty()) {
        warn(Translate("[893]Необходимо указать путь к файлу или папке."));
        m_edPath->setFocus();
        return;
    }
    FtpBrowseParams params = browseParams();
    // The browser opens at the object's own folder, with its type, so only its contents can be
    // ticked.
    params.startFolder = path;
    params.startType = m_object.objectType;
    params.showFiles = true;
    params.tickMode = true;
    params.title = Translate("[950]Отметьте галочками подпапки/файлы, которые необходимо исключить.");
    const TMassSourceData ticked = browse(this, params);
    if (!ticked.isEmpty())
        addExcludedObjects(path == u"/" ? path : path + u'/', ticked);
}

std::optional<FtpSourceEdit> editFtpSourceObject(QWidget* parent, const TSourceData& object, const QString& settings,
                                                 const TMassSourceData& others, const ObjectPropertiesOptions& options)
{
    ObjectPropertiesOptions used = options;
    // Folder creation stays allowed only for folders and folder links.
    used.createFolderAllowed = options.createFolderAllowed && (object.objectType == 1 || object.objectType == 3);
    // The root "/" keeps its place, so its location cannot be chosen.
    used.locationChoosing = options.locationChoosing && object.fullpath.trimmed() != u"/";
    TFTPObjectPropertiesForm form(used, settings, parent);
    form.load(object, others);
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    return FtpSourceEdit{form.editedObject(), form.settingsRecord()};
}

} // namespace tb::ui
