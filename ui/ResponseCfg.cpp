#include "ui/ResponseCfg.h"

#include "tracking/Response.h"

#include <QContextMenuEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

namespace {

QPoint toQPoint(CurvePoint p) {
    return {p.x, p.y};
}

CurvePoint toCurvePoint(QPoint p) {
    return {p.x(), p.y()};
}

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The drag canvas: an overlay over the host on which the moving curve is drawn by inverting
// the pixels beneath it, as an inverting pen does on the screen, so the curve shows in the
// complement of whatever lies under it. Every repaint starts from the host's own pixels, so
// the previous position of the curve needs no erasing.
class DragCanvas final : public QWidget {
public:
    DragCanvas(QWidget* host, std::function<void(QPainter&)> draw)
        : QWidget(host), draw_(std::move(draw)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(host->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // This mode ignores the pen's colour: the black pen set by drawCurve flips whatever is
        // below, so white turns black and black turns white.
        painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        draw_(painter);
    }

private:
    std::function<void(QPainter&)> draw_;
};

// The plot panel: the plot's colour, no bevel, the caption centred.
class PlotPanel final : public QWidget {
public:
    explicit PlotPanel(QWidget* parent) : QWidget(parent) {
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, TResponseCfg::plotColour());
        setPalette(colours);
    }

    void setCaption(const QString& caption) {
        caption_ = caption;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignCenter, caption_);
    }

private:
    QString caption_;
};

} // namespace

// --- TGrabHandle

TGrabHandle::TGrabHandle(TGrabHandlePosition position, QWidget* owner)
    : QWidget(owner), position_(position) {
    resize(kSize, kSize);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::SizeAllCursor);
    QWidget::setVisible(wantedVisible_ && owner != nullptr);
}

// Reparenting a QWidget hides it, so visibility is set again after setParent. raise() keeps the
// handle above the line, which covers the whole host.
void TGrabHandle::setHost(QWidget* host) {
    setParent(host);
    if (host != nullptr) {
        raise();
    }
    QWidget::setVisible(wantedVisible_ && host != nullptr);
}

void TGrabHandle::setWantedVisible(bool visible) {
    wantedVisible_ = visible;
    QWidget::setVisible(visible && host() != nullptr);
}

void TGrabHandle::setCentre(QPoint centre) {
    // Integer halves: with a size of 5 the offset is 2, so centre (0, 102) puts the corner at (-2,
    // 100), and centre() returns (0, 102) again.
    move(centre.x() - width() / 2, centre.y() - height() / 2);
}

QPoint TGrabHandle::centre() const {
    return {x() + width() / 2, y() + height() / 2};
}

void TGrabHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void TGrabHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !dragging_ &&
        event->buttons().testFlag(Qt::LeftButton)) {
        // An explicit grab: the line hides its handles during the drag, and Qt's implicit
        // grab of a pressed widget ends when the widget is hidden.
        grabMouse();
        dragging_ = true;
        event->accept();
        const QPoint screen = event->globalPosition().toPoint();
        emit dragStarted(this, screen.x(), screen.y());
        return;
    }
    QWidget::mousePressEvent(event);
}

void TGrabHandle::mouseMoveEvent(QMouseEvent* event) {
    // QWidget's own handler ignores the event, so accept() must come after this call, or the move
    // would also travel to the parent.
    QWidget::mouseMoveEvent(event);
    if (dragging_) {
        event->accept();
        const QPoint screen = event->globalPosition().toPoint();
        emit dragMoved(this, screen.x(), screen.y());
    }
}

void TGrabHandle::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // buttons() holds the buttons still down after this release, so letting go of the right button
    // while the left is held leaves the drag running.
    if (dragging_ && !event->buttons().testFlag(Qt::LeftButton)) {
        releaseMouse();
        dragging_ = false;
        event->accept();
        const QPoint screen = event->globalPosition().toPoint();
        emit dragEnded(this, screen.x(), screen.y());
    }
}

// --- TLigne

TLigne::TLigne(QWidget* host) {
    // The line only draws: clicks go to the host and the handles.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    for (int k = 0; k < 4; ++k) {
        auto* h = new TGrabHandle(static_cast<TGrabHandlePosition>(k));
        handles_[static_cast<std::size_t>(k)] = h;
        connect(h, &TGrabHandle::dragStarted, this, &TLigne::startDrag);
        connect(h, &TGrabHandle::dragMoved, this, &TLigne::moveDrag);
        connect(h, &TGrabHandle::dragEnded, this, &TLigne::endDrag);
    }
    if (host != nullptr) {
        setHost(host);
    }
}

TLigne::~TLigne() {
    // Canvas and handles are children of the host, which may have deleted them already; the
    // QPointers are then null and deleting null does nothing. The canvas must not outlive the
    // line, because its draw callback uses this.
    delete dragCanvas_.data();
    for (auto& h : handles_) {
        delete h.data();
    }
}

// Handle and stored point change before the signal goes out, because the receiver reads the
// position back from the handle. A drag bypasses this method and so emits no OnControlPtsUpdated.
void TLigne::setPoint(TGrabHandlePosition position, QPoint point) {
    handles_[position]->setCentre(point);
    points_[position] = point;
    update();
    emit OnControlPtsUpdated(this, position);
}

QPoint TLigne::point(TGrabHandlePosition position) const {
    return handles_[position]->centre();
}

void TLigne::setHost(QWidget* host) {
    if (QWidget* old = parentWidget()) {
        old->removeEventFilter(this);
    }
    // setParent hides the widget through the virtual setVisible. The flag lets that call pass
    // without clearing lineVisible_, from which the line's visibility is restored below.
    reparenting_ = true;
    setParent(host);
    reparenting_ = false;
    if (host != nullptr) {
        // The line covers its host, which it keeps following through the host's resizes.
        host->installEventFilter(this);
        setGeometry(host->rect());
        QWidget::setVisible(lineVisible_);
    }
    for (auto& h : handles_) {
        h->setHost(host);
    }
    if (host != nullptr) {
        placeEndHandlesAtCorners();
    }
}

void TLigne::setVisible(bool visible) {
    if (reparenting_) {
        QWidget::setVisible(visible);
        return;
    }
    lineVisible_ = visible;
    for (auto& h : handles_) {
        h->setWantedVisible(visible && allowMove_);
    }
    if (visible) {
        boundsFromEndHandles();
    }
    // Without a host a shown widget would become a window of its own.
    if (host() != nullptr || !visible) {
        QWidget::setVisible(visible);
    }
}

void TLigne::setAllowMove(bool allow) {
    allowMove_ = allow;
    for (auto& h : handles_) {
        h->setWantedVisible(allow);
    }
}

void TLigne::setBoundsWidth(int width) {
    bounds_.setWidth(width);
    placeEndHandlesAtCorners();
}

void TLigne::setBoundsHeight(int height) {
    bounds_.setHeight(height);
    placeEndHandlesAtCorners();
}

// Moves only the handle widgets: points_ keeps its values and no signal is emitted. left + width
// is used because QRect::right() is one less.
void TLigne::placeEndHandlesAtCorners() {
    handles_[ghStart]->move(bounds_.topLeft());
    handles_[ghEnd]->move(bounds_.left() + bounds_.width() - TGrabHandle::kSize,
                          bounds_.top() + bounds_.height() - TGrabHandle::kSize);
}

// Spans both end handles by their outer edges, whichever lies further left or higher. Centres (0,
// 102) and (360, 2) mean corners (-2, 100) and (358, 0), which gives left -2, top 0, width 360 + 5
// = 365 and height 100 + 5 = 105.
void TLigne::boundsFromEndHandles() {
    const QPoint s = handles_[ghStart]->pos();
    const QPoint e = handles_[ghEnd]->pos();
    bounds_ = QRect(std::min(s.x(), e.x()), std::min(s.y(), e.y()),
                    std::abs(e.x() - s.x()) + TGrabHandle::kSize,
                    std::abs(e.y() - s.y()) + TGrabHandle::kSize);
}

// The curve starts at ghStart and ends at ghEnd; gh1 and gh2 only pull it and need not lie on it.
// Line and drag canvas share this method, so both draw the same shape.
void TLigne::drawCurve(QPainter& painter) const {
    QPainterPath path(points_[ghStart]);
    path.cubicTo(points_[gh1], points_[gh2], points_[ghEnd]);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void TLigne::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawCurve(painter);
}

bool TLigne::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(host()->rect());
        if (dragCanvas_ != nullptr) {
            dragCanvas_->setGeometry(host()->rect());
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TLigne::repaintHost() {
    if (QWidget* h = host()) {
        if (QWidget* p = h->parentWidget()) {
            p->update();
        }
        h->update();
    }
}

// dragCanvas_ doubles as the sign of a running drag: moveDrag and endDrag do nothing while it is
// null, as it stays for a line without a host.
void TLigne::startDrag(TGrabHandle* handle, int x, int y) {
    emit OnStartDragHandle(handle, x, y);
    QWidget* h = host();
    if (h == nullptr) {
        return;
    }
    // The curve and the handles disappear; only the drag canvas shows the moving curve.
    setVisible(false);
    repaintHost();

    delete dragCanvas_.data();
    auto* canvas = new DragCanvas(h, [this](QPainter& painter) {
        if (!firstMove_) {
            drawCurve(painter);
        }
    });
    canvas->show();
    canvas->raise();
    dragCanvas_ = canvas;

    // Where the handle's centre may go, in host pixels.
    const int w = h->width();
    const int hh = h->height();
    const int margin = TGrabHandle::kSize / 2;
    switch (handle->position()) {
    case ghStart:
        confinement_ = QRect(0, hh - 4, 1, 1);
        break;
    case ghEnd:
        confinement_ = QRect(0, 2, w, 1);
        break;
    default:
        // QRect's right and bottom are one less than start plus size: a 361 x 104 plot gives x
        // from 2 to 358 and y from 2 to 101, which keeps the whole 5-pixel square inside.
        confinement_ = QRect(margin, margin, w - 2 * margin, hh - 2 * margin);
        break;
    }
    firstMove_ = true;
}

// Clamps to confinement_ with both borders included. A host under 5 pixels makes right() smaller
// than left() for gh1 and gh2, and std::clamp is undefined for such a range; std::max then pins
// the point to the left or top border.
QPoint TLigne::confined(QPoint screenPoint) const {
    const QPoint p = host()->mapFromGlobal(screenPoint);
    return {
        std::clamp(p.x(), confinement_.left(), std::max(confinement_.left(), confinement_.right())),
        std::clamp(p.y(), confinement_.top(), std::max(confinement_.top(), confinement_.bottom()))};
}

// Updates handle, stored point and canvas but no tables. The handle is hidden yet still moved,
// since its centre is what the rebuild reads after the drag.
void TLigne::moveDrag(TGrabHandle* handle, int x, int y) {
    if (dragCanvas_ == nullptr) {
        return;
    }
    firstMove_ = false;
    const QPoint p = confined({x, y});
    handle->setCentre(p);
    points_[handle->position()] = p;
    dragCanvas_->update();
}

void TLigne::endDrag(TGrabHandle* handle, int x, int y) {
    if (dragCanvas_ == nullptr) {
        return;
    }
    const TGrabHandlePosition position = handle->position();
    if (position == ghStart || position == ghEnd) {
        const QPoint p = confined({x, y});
        handle->setCentre(p);
        points_[position] = p;
        handles_[position == ghStart ? ghEnd : ghStart]->update();
        boundsFromEndHandles();
    }
    // The canvas goes first, so dragging() is already false when OnEndDragHandle runs. The
    // receivers work from the final handle centre, and only then are the line and its handles
    // shown again.
    delete dragCanvas_.data();
    emit OnEndDragHandle(handle, x, y);
    setVisible(true);
    repaintHost();
}

// --- TResponseCfg

QColor TResponseCfg::plotColour() {
    return {58, 110, 165};
}

TResponseCfg::TResponseCfg(QWidget* parent) : QFrame(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAutoFillBackground(true);
    // Reachable with Tab, so that the menu key opens PopCurve without a mouse.
    setFocusPolicy(Qt::StrongFocus);
    resize(kWidth, kHeight);
    plot_ = new PlotPanel(this);
    line_ = new TLigne(plot_);
    connect(line_, &TLigne::OnControlPtsUpdated, this,
            [this](TLigne*, TGrabHandlePosition position) { pointUpdated(position); });
    connect(line_, &TLigne::OnEndDragHandle, this,
            [this](TGrabHandle* handle, int, int) { dragEnded(handle); });
    sizePlot();
    ApplyPreset(ResponseCurve::kDefaultPreset);
    // What the end of loading the form does: the plot sized again, the end points pinned.
    sizePlot();
    pinEndPoints();
}

TResponseCfg::~TResponseCfg() = default;

void TResponseCfg::setCurve(ResponseCurve* curve) {
    curve_ = curve;
    if (curve_ != nullptr) {
        placeHandles(curve_->controlPoints());
        RebuildTables();
    }
    plot_->update();
}

// setPoint signals at once, so pointUpdated runs inside each call. The flag holds back those four
// rebuilds, and the caller must run RebuildTables itself afterwards.
void TResponseCfg::placeHandles(const CurvePoints& points) {
    settingPoints_ = true;
    for (int k = 0; k < 4; ++k) {
        line_->setPoint(static_cast<TGrabHandlePosition>(k),
                        toQPoint(points[static_cast<std::size_t>(k)]));
    }
    settingPoints_ = false;
}

void TResponseCfg::SetControlPoints(const CurvePoints& points) {
    placeHandles(points);
    RebuildTables();
    plot_->update();
}

void TResponseCfg::GetControlPoints(CurvePoints& points) const {
    for (int k = 0; k < 4; ++k) {
        points[static_cast<std::size_t>(k)] =
            toCurvePoint(line_->point(static_cast<TGrabHandlePosition>(k)));
    }
}

void TResponseCfg::ApplyPreset(int index) {
    if (index < 0 || index >= ResponseCurve::kPresetCount) {
        return;
    }
    placeHandles(ResponseCurve::presetPoints(index));
    RebuildTables();
    plot_->update();
    emit OnCurveChanged(this);
}

void TResponseCfg::pasteControlPoints(const CurvePoints& points) {
    SetControlPoints(points);
    emit OnCurveChanged(this);
}

void TResponseCfg::RebuildTables() {
    if (curve_ == nullptr) {
        scale_ = ResponseCurve::kDefaultScale;
        return;
    }
    // The curve takes all four handle centres and the plot's size, and builds once.
    CurvePoints points;
    GetControlPoints(points);
    curve_->setPlotSize(plot_->width(), plot_->height());
    curve_->SetControlPoints(points);
}

void TResponseCfg::pointUpdated(TGrabHandlePosition) {
    if (!settingPoints_) {
        RebuildTables();
    }
}

void TResponseCfg::dragEnded(TGrabHandle*) {
    RebuildTables();
    emit OnCurveChanged(this);
    plot_->update();
}

void TResponseCfg::setCaption(const QString& caption) {
    caption_ = caption;
    static_cast<PlotPanel*>(plot_)->setCaption(caption);
    update();
}

float TResponseCfg::scale() const {
    return curve_ != nullptr ? curve_->getScale() : scale_;
}

void TResponseCfg::setScale(float scale) {
    scale_ = scale;
    if (curve_ != nullptr) {
        curve_->setScale(scale);
    }
}

// The default 384 x 120 gives a plot of 384 - 23 = 361 by 120 - 16 = 104 pixels, with one pixel
// left free on the right.
void TResponseCfg::sizePlot() {
    // Anchored on all four sides: 22 pixels on the left for the input scale, 15 below for
    // the output scale.
    plot_->setGeometry(kPlotLeft, kPlotTop, width() - 23, height() - 16);
}

// On a 361 x 104 plot ghStart goes to (0, 102), and ghEnd keeps its x, cut to 361 at most. Each
// setPoint rebuilds the tables, so after the second they match both points.
void TResponseCfg::pinEndPoints() {
    const int w = plot_->width();
    const int h = plot_->height();
    pinnedPlotSize_ = plot_->size();
    line_->setPoint(ghStart, {0, h - 2});
    line_->setPoint(ghEnd, {std::min(line_->point(ghEnd).x(), w), 2});
}

// End points are pinned again only when the plot's size has changed. A first show at the default
// size thus keeps the end points that setCurve placed before it.
void TResponseCfg::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    sizePlot();
    // The input scale depends on the plot's height: a new size pins the end points again.
    if (plot_->size() != pinnedPlotSize_) {
        pinEndPoints();
    }
}

void TResponseCfg::contextMenuEvent(QContextMenuEvent* event) {
    if (popCurve_ == nullptr) {
        event->ignore();
        return;
    }
    // A menu opened during a drag would take the button's release, and the drag would
    // never end.
    if (!line_->dragging()) {
        popCurve_->popupFor(this, event->globalPos());
    }
    event->accept();
}

void TResponseCfg::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
    painter.setPen(palette().color(QPalette::WindowText));
    const int plotW = plot_->width();
    const int plotH = plot_->height();

    // Input scale, left of the plot: a tick every 10 pixels (5 units) from the bottom;
    // output scale, below the plot: a tick every 10 pixels from the plot's left edge.
    for (int row = plotH; row > 0; row -= 10) {
        painter.drawLine(kPlotLeft, row, kPlotLeft - 3, row);
    }
    for (int col = kPlotLeft; col - kPlotLeft < plotW; col += 10) {
        painter.drawLine(col, plotH, col, plotH + 3);
    }
    painter.setFont(scaleFont());
    for (const ScaleNumber& number : scaleNumbers()) {
        painter.drawText(number.rect, Qt::AlignLeft | Qt::AlignTop, number.text);
    }
}

QFont TResponseCfg::scaleFont() const {
    // The numbers below the plot have the panel's height less the plot and a 2-pixel gap.
    QFont scale = font();
    const int room = height() - plot_->height() - 2;
    while (QFontMetrics(scale).height() > room && QFontInfo(scale).pixelSize() > 6) {
        scale.setPixelSize(QFontInfo(scale).pixelSize() - 1);
    }
    return scale;
}

std::vector<TResponseCfg::ScaleNumber> TResponseCfg::scaleNumbers() const {
    const QFontMetrics metrics(scaleFont());
    const int plotW = plot_->width();
    const int plotH = plot_->height();
    auto box = [&](int n, int left, int top) {
        const QString text = QString::number(n);
        const QSize size(metrics.horizontalAdvance(text), metrics.height());
        // Inside the panel: the topmost number moves down, the rightmost one left.
        left = std::clamp(left, 0, std::max(0, width() - size.width()));
        top = std::clamp(top, 0, std::max(0, height() - size.height()));
        return ScaleNumber{text, QRect(QPoint(left, top), size)};
    };
    std::vector<ScaleNumber> numbers;
    // Input: every 10 units (20 pixels), right-aligned to x = 16, middle on the tick.
    for (int row = plotH; row > 0; row -= 20) {
        const int n = (plotH - row) / 2;
        const int width = metrics.horizontalAdvance(QString::number(n));
        numbers.push_back(box(n, 16 - width, row - metrics.height() / 2));
    }
    // Output: centred on the tick, top at plot height + 2, every `step` units where the widest
    // number and the width of a digit fit between two numbers.
    const int widest = metrics.horizontalAdvance(QString::number(plotW / 2 / 10 * 10));
    const int gap = metrics.horizontalAdvance(QLatin1Char('0'));
    int step = 90;
    for (int candidate : {10, 20, 30, 45, 60, 90}) {
        if (2 * candidate >= widest + gap) {
            step = candidate;
            break;
        }
    }
    for (int col = kPlotLeft; col - kPlotLeft < plotW; col += 2 * step) {
        const int n = (col - kPlotLeft) / 2;
        const int width = metrics.horizontalAdvance(QString::number(n));
        numbers.push_back(box(n, col - width / 2, plotH + 2));
    }
    return numbers;
}

// --- CurvePopupMenu

CurvePopupMenu::CurvePopupMenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("PopCurve"));
    auto item = [this](QMenu* menu, const QString& caption, Group group, int position) {
        QAction* action = menu->addAction(caption);
        connect(action, &QAction::triggered, this,
                [this, group, position] { itemClick(group, position); });
    };
    item(this, fromView(ResponseCurve::presetCaption(0)), Group::Linear, 0);
    QMenu* deadzone = addMenu(QStringLiteral("Deadzone"));
    QMenu* soft = addMenu(QStringLiteral("Soft"));
    for (int i = 0; i < 3; ++i) {
        item(deadzone, fromView(ResponseCurve::presetCaption(i + 1)), Group::Deadzone, i);
        item(soft, fromView(ResponseCurve::presetCaption(i + 4)), Group::Soft, i);
    }
    QMenu* copyTo = addMenu(QStringLiteral("Copy to"));
    for (int a = 0; a < kAxisCount; ++a) {
        item(copyTo, fromView(kAxisNames[static_cast<std::size_t>(a)]), Group::CopyTo, a);
    }
    item(copyTo, QStringLiteral("All"), Group::CopyTo, kAxisCount);
}

// A null entry is allowed: it gets no menu, and "Copy to" skips it. An editor destroyed later
// becomes such an entry through its QPointer.
void CurvePopupMenu::setEditors(const std::array<TResponseCfg*, kAxisCount>& editors) {
    for (std::size_t a = 0; a < editors_.size(); ++a) {
        editors_[a] = editors[a];
        if (editors[a] != nullptr) {
            editors[a]->setPopCurve(this);
        }
    }
}

void CurvePopupMenu::popupFor(TResponseCfg* source, QPoint globalPos) {
    // popup() returns at once and the choice comes later, so the source has to be remembered. If
    // that editor is destroyed meanwhile, source_ turns null and itemClick does nothing.
    source_ = source;
    popup(globalPos);
}

// One handler for every item; the group and the item's position in it decide.
void CurvePopupMenu::itemClick(Group group, int position) {
    TResponseCfg* source = source_;
    if (source == nullptr) {
        return;
    }
    switch (group) {
    case Group::Linear:
        source->ApplyPreset(0);
        break;
    case Group::Deadzone:
        source->ApplyPreset(position + 1);
        break;
    case Group::Soft:
        source->ApplyPreset(position + 4);
        break;
    case Group::CopyTo: {
        // Read once before the loop, so every destination gets the same four points. They are
        // copied as plot pixels, without scaling to the destination's size, and each destination
        // emits its own OnCurveChanged.
        CurvePoints points;
        source->GetControlPoints(points);
        for (int a = 0; a < kAxisCount; ++a) {
            TResponseCfg* destination = editors_[static_cast<std::size_t>(a)];
            if (destination != nullptr && (position == a || position == kAxisCount)) {
                destination->pasteControlPoints(points);
            }
        }
        break;
    }
    }
}
