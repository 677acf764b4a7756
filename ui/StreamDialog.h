#pragma once

// The camera's stream format (`butStream`): the formats the camera offers, one line per
// format and size with the frame rates offered there. Choosing one (OK or a double click)
// gives its media subtype and size, which the video manager stores and gives to the video
// window; capture asks the camera for them at the next start. Formats the capture graph
// cannot take (compressed video other than MJPEG) are listed but cannot be chosen.

#include "capture/CameraControls.h"

#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QTreeWidget;
class TVideoManager;
struct CameraDevice;

namespace ui {

struct StreamChoice {
    std::string subtype; // GUID text, as the "Compressor" key stores it
    int width = 0;
    int height = 0;
    std::vector<FrameRate> rates; // the rates the camera offers at that size
};

class StreamDialog : public QDialog {
    Q_OBJECT

public:
    // The line of the current subtype and size is selected at first. No formats: problem
    // (or a default text) says why.
    StreamDialog(std::vector<StreamFormat> formats, const std::string& currentSubtype,
                 int currentWidth, int currentHeight, const QString& problem = {},
                 QWidget* parent = nullptr);
    ~StreamDialog() override;

    // The selected line, if it can be chosen.
    std::optional<StreamChoice> choice() const;
    // The list of formats (`lvFormats`) and the line at the bottom (`laStatus`).
    QTreeWidget* formatList() const { return list_; }
    QString statusText() const;

private:
    void updateOk();

    std::vector<StreamFormat> formats_;
    QTreeWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

// What ShowStreamPage does with a choice: the subtype stored, the video window sized.
void applyStreamChoice(const StreamChoice& choice, TVideoManager& video);

// Lists the formats of the camera's device node and shows the dialog (modal), the line of
// the current subtype and size (the video window's) selected: the line chosen, or nothing
// when the dialog was cancelled. The caller applies it (applyStreamChoice).
std::optional<StreamChoice> showStreamDialog(const CameraDevice& camera,
                                             const std::string& currentSubtype, int currentWidth,
                                             int currentHeight, QWidget* parent);

} // namespace ui
