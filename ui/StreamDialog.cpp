/*
 * Shows the formats of a camera as a list and gives back the line the user picks.
 * showStreamDialog() queries the device, turns a CameraControlsError into a text and runs the
 * dialog; the constructor builds one line per format and stores the index into formats_ on it.
 * choice() follows that index back to the format, and the same method decides whether OK is
 * enabled and whether a double click accepts. Applying the result is a separate step through
 * applyStreamChoice().
 */
#include "ui/StreamDialog.h"

#include "capture/VideoManager.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

namespace ui {

namespace {

// Item data role for the line's index into formats_, kept on column 0.
constexpr int kFormatIndexRole = Qt::UserRole;

// Rates within 0.005 of a whole number lose their decimals: 29.998 gives "30", while 30000/1001 is
// about 29.97 and gives "29.97".
QString rateText(const FrameRate& rate) {
    const double perSecond = rate.perSecond();
    if (std::abs(perSecond - std::round(perSecond)) < 0.005) {
        return QString::number(static_cast<int>(std::lround(perSecond)));
    }
    return QString::number(perSecond, 'f', 2);
}

// A format without rates shows "?" instead of an empty cell.
QString ratesText(const std::vector<FrameRate>& rates) {
    QStringList texts;
    for (const FrameRate& rate : rates) {
        texts << rateText(rate);
    }
    return texts.isEmpty() ? QStringLiteral("?") : texts.join(QStringLiteral(", "));
}

} // namespace

StreamDialog::StreamDialog(std::vector<StreamFormat> formats, const std::string& currentSubtype,
                           int currentWidth, int currentHeight, const QString& problem,
                           QWidget* parent)
    : QDialog(parent), formats_(std::move(formats)) {
    setWindowTitle(QStringLiteral("Stream Format"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("lvFormats"));
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels(
        {QStringLiteral("Format"), QStringLiteral("Size"), QStringLiteral("Frames per second")});
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("laStatus"));
    status_->setWordWrap(true);

    // The loop compares subtypes as plain strings, so the current one goes through
    // MediaSubtype::fromText first.
    const std::string current = MediaSubtype::fromText(currentSubtype);
    QTreeWidgetItem* currentItem = nullptr;
    bool unsupported = false;
    for (std::size_t i = 0; i < formats_.size(); ++i) {
        const StreamFormat& format = formats_[i];
        const std::string subtype = subtypeForFourcc(format.fourcc);
        auto* item = new QTreeWidgetItem(
            list_,
            {QStringLiteral("%1 (%2)").arg(QString::fromStdString(format.description),
                                           QString::fromStdString(fourccText(format.fourcc))),
             QStringLiteral("%1 × %2").arg(format.width).arg(format.height),
             ratesText(format.rates)});
        // formats_ must keep its order from here on, since choice() uses this index.
        item->setData(0, kFormatIndexRole, static_cast<int>(i));
        if (!captureSupportsSubtype(subtype)) {
            // Without these two flags the user cannot select the line, and choice() would refuse
            // it as well. As the else branch is skipped, it never becomes the preselected line
            // either.
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
            item->setToolTip(0, QStringLiteral("Kelvane cannot capture this format"));
            unsupported = true;
        } else if (currentItem == nullptr && subtype == current && format.width == currentWidth &&
                   format.height == currentHeight) {
            // With duplicate lines the first match is kept.
            currentItem = item;
        }
    }
    for (int column = 0; column < list_->columnCount(); ++column) {
        list_->resizeColumnToContents(column);
    }
    // The problem text appears only when the list is empty; with formats present it is ignored.
    if (formats_.empty()) {
        status_->setText(problem.isEmpty() ? QStringLiteral("The camera offers no formats.")
                                           : problem);
    } else if (unsupported) {
        status_->setText(QStringLiteral("Greyed formats cannot be captured."));
    }

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // updateOk() reads buttons_, so the button box must exist before this connection.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &StreamDialog::updateOk);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (choice()) {
            accept();
        }
    });
    layout->addWidget(list_, 1);
    layout->addWidget(status_);
    layout->addWidget(buttons_);
    if (currentItem != nullptr) {
        list_->setCurrentItem(currentItem);
    }
    // Needed when no line was preselected: no selection signal has come then, and OK would stay
    // enabled.
    updateOk();
    resize(480, 360);
}

StreamDialog::~StreamDialog() = default;

std::optional<StreamChoice> StreamDialog::choice() const {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty() || !(selected.front()->flags() & Qt::ItemIsEnabled)) {
        return std::nullopt;
    }
    const StreamFormat& format =
        formats_.at(static_cast<std::size_t>(selected.front()->data(0, kFormatIndexRole).toInt()));
    return StreamChoice{subtypeForFourcc(format.fourcc), format.width, format.height, format.rates};
}

QString StreamDialog::statusText() const {
    return status_->text();
}

void StreamDialog::updateOk() {
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(choice().has_value());
}

void applyStreamChoice(const StreamChoice& choice, TVideoManager& video) {
    // Only the subtype and size are passed on; the rates stay with the caller.
    video.setStreamFormat(choice.subtype, choice.width, choice.height);
}

std::optional<StreamChoice> showStreamDialog(const CameraDevice& camera,
                                             const std::string& currentSubtype, int currentWidth,
                                             int currentHeight, QWidget* parent) {
    std::vector<StreamFormat> formats;
    QString problem;
    if (camera.path.empty()) {
        problem = QStringLiteral("The camera has no device node: its formats cannot be listed.");
    } else {
        try {
            // When this throws, formats stays empty and the dialog still opens, with the error
            // text in its status line.
            formats = openV4l2CameraControls(camera.path)->queryFormats();
        } catch (const CameraControlsError& error) {
            problem = QString::fromStdString(error.what());
        }
    }
    StreamDialog dialog(std::move(formats), currentSubtype, currentWidth, currentHeight, problem,
                        parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.choice();
}

} // namespace ui
