#pragma once

// THeadDisplay: the lit 3D head in the main window's head panel `paHead`, turning and moving
// with what the games receive, in the Front, Top, Side and First Person views, with the
// panel menu's display aids. OpenGL through QOpenGLWidget; the scene itself (matrices, views,
// the ordered draws of a frame) is HeadScene, the meshes are built once per process.
//
// Everything runs on the user-interface thread. The main window creates the display with
// createIn, feeds it once per status refresh (SetZoom, then UpdatePose, which schedules one
// frame), and deletes it when it goes into the tray.

#include "ui/HeadMath.h"

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QString>
#include <memory>
#include <vector>

class QOpenGLShaderProgram;

namespace ui {

// The owner panel's captions when the preview cannot be had.
inline constexpr char kCaptionSceneNotCreated[] = "ERROR: 3D scene could not be created";
inline constexpr char kCaptionNoDisplayMode[] = "ERROR: Failed to get display mode";
inline constexpr char kCaptionSceneNotInitialized[] = "ERROR: 3D scene failed to initialize";

class THeadDisplay : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT

public:
    // Makes the display inside `paHead`, filling it, hidden (the window shows it while
    // tracking runs). Where OpenGL cannot be had (Qt's offscreen platform, where an OpenGL
    // widget would crash, or no OpenGL context at all) nothing is made: paHead's caption
    // reads "ERROR: 3D scene could not be created" and the result is null.
    static THeadDisplay* createIn(QWidget* paHead);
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
    void SetZoom(bool zoom) { scene_.SetZoom(zoom); }
    // The window was resized or a splitter moved: the next UpdatePose rebuilds the projection.
    void SetResizePending() { resizePending_ = true; }

    const HeadScene& Scene() const { return scene_; }
    // The OpenGL context could not be used: the caption says so and nothing is drawn.
    bool DeviceFailed() const { return deviceFailed_; }
    // How many times the OpenGL objects were made: 1 after the first frame, more after the
    // context was lost and made again.
    int DeviceGeneration() const { return deviceGeneration_; }

    // The caption of a head panel: the error texts above, or empty.
    static QString OwnerCaption(const QWidget* owner);
    static void SetOwnerCaption(QWidget* owner, const QString& text);

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

public:
    // Stays hidden once the context has failed, whatever the window asks, so that the
    // caption shows.
    void setVisible(bool visible) override;

private:
    explicit THeadDisplay(QWidget* paHead);
    bool CreateDevice();
    void ReleaseDevice();
    void ApplyStates();
    void Draw(const ui::DrawStep& step);

    QWidget* owner_;
    HeadScene scene_;
    bool resizePending_ = false;
    bool deviceFailed_ = false;
    int deviceGeneration_ = 0;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    QOpenGLBuffer vertexBuffer_{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer indexBuffer_{QOpenGLBuffer::IndexBuffer};
    std::vector<ui::DrawStep> steps_; // one frame's draws; the capacity is kept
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
