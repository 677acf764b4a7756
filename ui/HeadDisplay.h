#pragma once

// THeadDisplay: the lit 3D head in the main window's head panel `paHead`, turning and moving
// with what the games receive, in the Front, Top, Side and First Person views, with the
// panel menu's display aids. The scene itself (matrices, views, the ordered draws of a frame)
// is HeadScene; the meshes are built once per process and kept in buffers on the GPU.
//
// Cost: the head draws into a native OpenGL window of its own inside the panel, so a frame
// repaints only the panel (an OpenGL widget would have the whole main window composed again
// with every frame). A pose only asks for a frame: poses that arrive faster than the screen
// refreshes are drawn once per refresh, the latest winning; nothing is drawn without a new
// pose, nor while the panel is not on the screen (window minimised or covered, hidden).
//
// Everything runs on the user-interface thread. The main window creates the display with
// createIn, feeds it once per status refresh (setZoom, then UpdatePose, which schedules one
// frame), and deletes it when it goes into the tray.

#include "ui/HeadMath.h"

#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

class QOpenGLContext;
class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;

namespace ui {

// The owner panel's captions when the preview cannot be had.
inline constexpr char kCaptionSceneNotCreated[] = "ERROR: 3D scene could not be created";
inline constexpr char kCaptionNoDisplayMode[] = "ERROR: Failed to get display mode";
inline constexpr char kCaptionSceneNotInitialized[] = "ERROR: 3D scene failed to initialize";

class HeadSurface;
class CoverWatch;

class THeadDisplay : public QWidget, protected QOpenGLFunctions {
    Q_OBJECT

public:
    // Makes the display inside `paHead`, filling it, hidden (the window shows it while
    // tracking runs). Where OpenGL cannot be had (Qt's offscreen platform, where an OpenGL
    // widget would crash, or no OpenGL context at all) nothing is made: paHead's caption
    // reads "ERROR: 3D scene could not be created" and the result is null.
    static THeadDisplay* createIn(QWidget* paHead);
    // Call before the application is made. Mesa's software renderer (llvmpipe, where there is
    // no GPU) would start a rasterising thread per processor and wake them all for every
    // frame; one thread draws this small panel for less. Changes nothing when the user has
    // chosen (LP_NUM_THREADS set) and nothing for a GPU's driver.
    static void prepareRenderer();
    ~THeadDisplay() override;

    // The six output values: yaw argument a (already negated by the caller), pitch, roll,
    // x, y, z, each axis value divided by its curve's Scale. Sets the pose and schedules one
    // frame; without a working OpenGL context only the matrices change.
    void UpdatePose(float a, float pitch, float roll, float x, float y, float z);
    // combView's index, 0..3 (Front, Top, Side, First Person).
    void SetViewMode(int mode);
    // The six curves' full-scale angles (angleTable at index 50000), yaw .. z.
    void SetLimits(float yaw, float pitch, float roll, float x, float y, float z);
    // The head menu's items 0..7 ("White sky" .. "Rotation limits").
    void SetAid(int index, bool on);
    // cbZooming's state, read by the next UpdatePose.
    void setZoom(bool zoom) { scene_.setZoom(zoom); }
    // The window was resized or a splitter moved: the next UpdatePose rebuilds the projection.
    void setResizePending() { resizePending_ = true; }

    const HeadScene& scene() const { return scene_; }
    // The OpenGL context could not be used: the caption says so and nothing is drawn.
    bool deviceFailed() const { return deviceFailed_; }
    // How many times the OpenGL objects were made: 1 after the first frame, more after the
    // context was lost and made again.
    int deviceGeneration() const { return deviceGeneration_; }
    // Frames drawn since creation.
    int framesDrawn() const { return framesDrawn_; }
    // Draws the current pose now and returns the picture (tests, screenshots).
    QImage grabFramebuffer();
    // The shortest time between two frames: the screen's refresh period.
    int frameIntervalMs() const;
    // Another window covers the display completely (as the X server reports it).
    bool covered() const { return covered_; }

    // The caption of a head panel: the error texts above, or empty.
    static QString ownerCaption(const QWidget* owner);
    static void setOwnerCaption(QWidget* owner, const QString& text);

public:
    // Stays hidden once the context has failed, whatever the window asks, so that the
    // caption shows.
    void setVisible(bool visible) override;

private:
    friend class HeadSurface;
    explicit THeadDisplay(QWidget* paHead);
    // The surface's OpenGL calls (its context current).
    void initializeGL();
    void resizeGL(int width, int height);
    void paintGL();
    QOpenGLContext* context() const;
    // A frame for the latest pose, now or at the next refresh; none while off the screen.
    void scheduleFrame();
    bool onScreen() const;
    bool createDevice();
    void releaseDevice();
    void applyStates();
    void draw(const ui::DrawStep& step);
    void drawSteps(std::size_t first, std::size_t last);
    // The draws that do not move with the pose, kept as a picture with its depth; false where
    // no framebuffer objects can be had (everything is then drawn each frame).
    bool prepareLayers(QSize size);

    QWidget* owner_;
    HeadSurface* surface_ = nullptr; // owned by its container, a child of this widget
    QWidget* container_ = nullptr;
    QTimer frameTimer_;         // the next refresh, when a pose came too soon after a frame
    QElapsedTimer sinceFrame_;  // since the last frame was drawn
    bool framePending_ = false; // a pose not drawn yet
    std::unique_ptr<CoverWatch> coverWatch_;
    bool covered_ = false;
    HeadScene scene_;
    bool resizePending_ = false;
    bool deviceFailed_ = false;
    int deviceGeneration_ = 0;
    int framesDrawn_ = 0;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    QOpenGLBuffer vertexBuffer_{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer indexBuffer_{QOpenGLBuffer::IndexBuffer};
    std::vector<ui::DrawStep> steps_; // one frame's draws; the capacity is kept
    // The still part of the picture (staticSteps of the plan) and the frame made from it.
    std::unique_ptr<QOpenGLFramebufferObject> stillLayer_;
    std::unique_ptr<QOpenGLFramebufferObject> frameLayer_;
    std::vector<ui::DrawStep> stillSteps_; // what stillLayer_ shows, with its view
    Mat4 stillView_;
    Mat4 stillProjection_;
    bool stillValid_ = false;
    bool layersFailed_ = false;
    struct Uniforms {
        int worldViewProjection = -1;
        int normalMatrix = -1;
        int diffuse = -1;
        int ambient = -1;
        int emissive = -1;
        int lightToward = -1;
        int lightDiffuse = -1;
        int sceneAmbient = -1;
    } uniforms_;
};

} // namespace ui
