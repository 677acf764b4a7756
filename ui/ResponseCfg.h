#pragma once

// The curve editor: the panel on which the user shapes one axis's response curve by dragging
// four small square handles; the curve is one cubic Bezier segment through them.
//
//   TGrabHandle     one 5 x 5 handle; its centre is a control point.
//   TLigne          the curve line: owns the four handles, draws the curve on its host panel
//                   and runs the handle drags.
//   TResponseCfg    the editor panel: a plot panel that hosts the line, the input scale
//                   (0..50) left of the plot and the output scale (0..180) below it, and the
//                   link to the axis's ResponseCurve, whose tables the frame routine reads.
//   CurvePopupMenu  PopCurve, the pop-up menu the six editors share (presets, "Copy to").
//
// Control points are pixels of the plot panel, x to the right and y downwards. The tables are
// rebuilt when a point is set by program, at the end of a drag and after the end points are
// pinned; never while a handle moves, when only the screen changes.
//
// User-interface thread only. The frame routine reads the curve's tables on the capture
// thread at any time, also while a drag ends; ResponseCurve publishes every rebuild whole.

#include "settings/Types.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <vector>

class QPainter;
class ResponseCurve;
class CurvePopupMenu;

// Which control point of a line a handle is.
enum TGrabHandlePosition : int { ghStart = 0, gh1 = 1, gh2 = 2, ghEnd = 3 };

// One draggable handle. A left-button drag captures the mouse from press to release and
// reports its start, moves and end with the mouse point in screen coordinates.
class TGrabHandle final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSize = 5;

    explicit TGrabHandle(TGrabHandlePosition position, QWidget* owner = nullptr);

    TGrabHandlePosition position() const { return position_; }
    bool dragging() const { return dragging_; }

    // The panel the handle lives on (its parent widget); it is shown only with a host.
    QWidget* host() const { return parentWidget(); }
    void setHost(QWidget* host);
    bool wantedVisible() const { return wantedVisible_; }
    void setWantedVisible(bool visible);

    // The control point: centre x = left + width div 2, centre y = top + height div 2.
    void setCentre(QPoint centre);
    QPoint centre() const;

signals:
    void dragStarted(TGrabHandle* sender, int x, int y);
    void dragMoved(TGrabHandle* sender, int x, int y);
    void dragEnded(TGrabHandle* sender, int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TGrabHandlePosition position_;
    bool dragging_ = false;
    bool wantedVisible_ = true;
};

// The curve line and its four handles, all on one host panel. The line draws the Bezier
// through its points over the whole host (it is transparent to the mouse); its bounds, the
// rectangle spanned by the two end handles, are kept as the line's Width and Height.
//
// A drag hides the line and its handles and draws the moving curve inverted on a drag canvas
// (an overlay over the host, alive only during the drag); the dragged handle stays within its
// confinement: the single pixel (0, H - 4) for ghStart, the row y = 2 for ghEnd, and 2 pixels
// (half a handle) from every border for gh1 and gh2, W x H being the host's client size.
class TLigne final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool AllowMove READ allowMove WRITE setAllowMove)
    Q_PROPERTY(int Width READ boundsWidth WRITE setBoundsWidth)
    Q_PROPERTY(int Height READ boundsHeight WRITE setBoundsHeight)

public:
    // Creates the four handles (ghStart..ghEnd), all wanted visible; the line is visible.
    explicit TLigne(QWidget* host = nullptr);
    ~TLigne() override;

    TGrabHandle* handle(TGrabHandlePosition position) const { return handles_[position]; }

    // Places the handle's centre at `point`, stores the point, raises OnControlPtsUpdated.
    void setPoint(TGrabHandlePosition position, QPoint point);
    // The handle's centre (from the handle, not from the stored point).
    QPoint point(TGrabHandlePosition position) const;

    // Moves the line, then each handle, onto `host`; the end handles go to the line's corners.
    QWidget* host() const { return parentWidget(); }
    void setHost(QWidget* host);

    // Visible: the curve is drawn and the handles are shown (when AllowMove holds). Making
    // the line visible sets its bounds from the two end handles.
    void setVisible(bool visible) override;
    bool lineVisible() const { return lineVisible_; }

    bool allowMove() const { return allowMove_; }
    void setAllowMove(bool allow);

    // The line's bounds in host pixels. Setting the width or the height places ghStart's
    // top-left corner at the bounds' top-left corner and ghEnd's 5 pixels inside the
    // bottom-right corner.
    QRect bounds() const { return bounds_; }
    int boundsWidth() const { return bounds_.width(); }
    int boundsHeight() const { return bounds_.height(); }
    void setBoundsWidth(int width);
    void setBoundsHeight(int height);

    // The overlay of the drag in progress; null when no handle is being dragged.
    QWidget* dragCanvas() const { return dragCanvas_; }
    bool dragging() const { return dragCanvas_ != nullptr; }

    // The curve through the stored points with a 1-pixel solid pen, on a painter of the host.
    void drawCurve(QPainter& painter) const;

signals:
    void OnStartDragHandle(TGrabHandle* sender, int x, int y);
    void OnEndDragHandle(TGrabHandle* sender, int x, int y);
    void OnControlPtsUpdated(TLigne* sender, TGrabHandlePosition ControlUpdated);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startDrag(TGrabHandle* handle, int x, int y);
    void moveDrag(TGrabHandle* handle, int x, int y);
    void endDrag(TGrabHandle* handle, int x, int y);
    QPoint confined(QPoint screenPoint) const;
    void placeEndHandlesAtCorners();
    void boundsFromEndHandles();
    void repaintHost();

    // Owned by the line; children of the host so that they sit on it.
    std::array<QPointer<TGrabHandle>, 4> handles_{};
    std::array<QPoint, 4> points_{};
    bool lineVisible_ = true;
    bool allowMove_ = true;
    bool reparenting_ = false; // QWidget::setParent hides the widget through setVisible
    QRect bounds_;
    QPointer<QWidget> dragCanvas_;
    QRect confinement_; // host pixels the dragged handle's centre may take (right, bottom in)
    bool firstMove_ = false;
};

// One axis's curve editor: 384 x 120 pixels on the main window, with a 361 x 104 plot. A
// QFrame, so that a form's frame placeholder can be promoted to it (no frame by default).
// Attach it to the axis's curve with setCurve; without a curve it edits only its handles.
// A new plot size pins the end points again (ghStart at (0, H - 2), ghEnd on the row y = 2
// and within the plot's width) and rebuilds: the input scale depends on the plot's height.
class TResponseCfg : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ caption WRITE setCaption)
    Q_PROPERTY(float Scale READ scale WRITE setScale)

public:
    static constexpr int kWidth = 384;
    static constexpr int kHeight = 120;
    static constexpr int kPlotLeft = 22;
    static constexpr int kPlotTop = 1;
    static QColor plotColour(); // red 58, green 110, blue 165

    // Scale 1.0, the plot and the line, preset 2 ("Medium deadzone"), end points pinned.
    explicit TResponseCfg(QWidget* parent = nullptr);
    ~TResponseCfg() override;

    // The curve whose tables this editor builds (owned by the engine; must outlive the
    // attachment). The handles take the curve's points and the curve is rebuilt for this
    // plot's size. Null detaches. The editor reports its changes through its own
    // OnCurveChanged signal, not through the curve's handler.
    void setCurve(ResponseCurve* curve);
    ResponseCurve* curve() const { return curve_; }

    // The four handles to the given centres, one rebuild, repaint. No OnCurveChanged.
    void SetControlPoints(const CurvePoints& points);
    // The four current handle centres.
    void GetControlPoints(CurvePoints& points) const;
    // Preset 0..6: the handles to its points, rebuild, repaint, OnCurveChanged. An index
    // outside 0..6 changes nothing.
    void ApplyPreset(int index);
    // Builds the curve's tables from the current handle centres and this plot's size.
    void RebuildTables();
    // "Copy to" onto this editor: the points as SetControlPoints sets them, then
    // OnCurveChanged, so that the window stores them and marks the profile modified.
    void pasteControlPoints(const CurvePoints& points);

    QString caption() const { return caption_; }
    void setCaption(const QString& caption);
    // The curve's Scale (stored here until a curve is attached). Assigning recomputes the
    // output table; the next rebuild sets it back to 16383/pi.
    float scale() const;
    void setScale(float scale);

    // PopCurve, opened by a right click anywhere on the editor with this editor as source.
    void setPopCurve(CurvePopupMenu* menu) { popCurve_ = menu; }
    CurvePopupMenu* popCurve() const { return popCurve_; }

    TLigne* line() const { return line_; }
    QWidget* plot() const { return plot_; }

    QSize sizeHint() const override { return {kWidth, kHeight}; }

    // The numbers of the two scales as painted: the font they take (the panel's, made smaller
    // when its text would not fit below the plot) and where each one goes. Every number lies
    // inside the panel, and none touches another: the output scale labels every tick of 10
    // units when the numbers fit between them, else every 20, 30, 45, 60 or 90 units.
    struct ScaleNumber {
        QString text;
        QRect rect; // the text's box in panel pixels
    };
    QFont scaleFont() const;
    std::vector<ScaleNumber> scaleNumbers() const;

signals:
    // After a drag of any handle has ended (after the rebuild), after a preset and after
    // "Copy to" onto this editor.
    void OnCurveChanged(TResponseCfg* sender);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void sizePlot();
    void pinEndPoints();
    void pointUpdated(TGrabHandlePosition position);
    void dragEnded(TGrabHandle* handle);
    void placeHandles(const CurvePoints& points);

    QString caption_;
    float scale_ = 1.0f;
    ResponseCurve* curve_ = nullptr;
    QWidget* plot_ = nullptr;
    TLigne* line_ = nullptr;
    QPointer<CurvePopupMenu> popCurve_;
    QSize pinnedPlotSize_;       // the plot size the end points were last pinned for
    bool settingPoints_ = false; // placing all four handles: one rebuild at the end
};

// PopCurve: "Linear"; "Deadzone" (small, medium, large); "Soft" (small, medium, large);
// "Copy to" ("Yaw", "Pitch", "Roll", "X", "Y", "Z", "All"). Every command acts on the source,
// the editor that was right-clicked; "Copy to" copies the source's points onto the chosen
// editors ("All": all six, the source included).
class CurvePopupMenu final : public QMenu {
    Q_OBJECT

public:
    explicit CurvePopupMenu(QWidget* parent = nullptr);

    // The six editors in AxisIndex order, the destinations of "Copy to"; each of them gets
    // this menu as its PopCurve.
    void setEditors(const std::array<TResponseCfg*, kAxisCount>& editors);

    // Opens the menu at a screen position for `source`.
    void popupFor(TResponseCfg* source, QPoint globalPos);
    TResponseCfg* source() const { return source_; }

private:
    enum class Group { Linear, Deadzone, Soft, CopyTo };
    void itemClick(Group group, int position);

    QPointer<TResponseCfg> source_;
    std::array<QPointer<TResponseCfg>, kAxisCount> editors_{};
};
