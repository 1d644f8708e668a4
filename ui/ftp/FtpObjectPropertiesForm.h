#pragma once

#include "ui/editor/ObjectPropertiesForm.h"
#include "ui/ftp/FtpBrowseForm.h"

#include <functional>
#include <optional>

namespace tb::ui {

// The properties of one FTP source object (`TFTPObjectPropertiesForm`): masks, excluded
// sub-objects and the create-folder option as for a local object, no attributes; the excluded
// sub-objects and the location are chosen in the FTP browser with the source list's settings.
// The path on the server is taken as typed (no local checks).
class TFTPObjectPropertiesForm : public ObjectPropertiesForm {
    Q_OBJECT
public:
    TFTPObjectPropertiesForm(const ObjectPropertiesOptions& options, const QString& settings,
                             QWidget* parent = nullptr);

    void load(const TSourceData& object, const TMassSourceData& others = {});
    // The settings record in use (it comes back to the list with the object).
    const QString& settingsRecord() const { return m_settings; }

    // Opens the FTP browser for the dialog; tests replace it. Returns the browser's result
    // objects (ticked or the one selected; empty when cancelled or nothing was chosen).
    std::function<TMassSourceData(QWidget* parent, const FtpBrowseParams& params)> browse;

protected:
    void pathChanged() override;
    bool checkPath(const QString& path) override;
    void chooseLocation() override;
    void addExcluded() override;

private:
    FtpBrowseParams browseParams() const;

    QString m_settings;
};

// What the FTP properties dialog returns: the changed object and the settings record in use.
struct FtpSourceEdit {
    TSourceData object;
    QString settings;
};
// Edits one FTP source object of a list with `settings`; nothing when cancelled. The create-folder
// option goes with folders (types 1 and 3), the location cannot be changed for the root "/".
std::optional<FtpSourceEdit> editFtpSourceObject(QWidget* parent, const TSourceData& object, const QString& settings,
                                                 const TMassSourceData& others,
                                                 const ObjectPropertiesOptions& options = {});

} // namespace tb::ui
