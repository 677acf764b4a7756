/*
 * Draws a 3D head in an OpenGL window embedded in a panel. UpdatePose stores a pose in scene_ and
 * marks a frame as pending; scheduleFrame paces the frames to the screen's refresh rate and holds
 * them back while the display is off the screen. HeadSurface passes Qt's OpenGL callbacks on to
 * THeadDisplay, whose createDevice uploads the shared meshes of sceneGeometry and whose paintGL
 * carries out the draws planned by scene_. Draws that do not move are kept in a layer and reused.
 * When OpenGL cannot be had or set up, a caption in the panel takes the display's place.
 */
#include "ui/HeadDisplay.h"

#include "resources/head/HeadMesh.h"

#include <QAbstractNativeEventFilter>
#include <QFile>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLWindow>
#include <QPainterPath>
#include <QScreen>
#include <QSurfaceFormat>
#include <QVBoxLayout>
#include <QWindow>
#include <QtGlobal>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <xcb/xcb.h>

// Resources of a static library are registered by name, outside any namespace.
static void initHeadResource() {
    Q_INIT_RESOURCE(head);
}

namespace ui {

using namespace headmesh;

namespace {

constexpr char kCaptionName[] = "paHeadCaption";
constexpr int kTextPixelSize = 100; // outlines are taken at this size, then scaled to 1 em

// A mesh's draws within the scene's shared buffers.
struct IndexRange {
    // Counted in indices, not bytes; draw turns it into a byte offset.
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// All meshes of the scene in one vertex list and one index list.
struct SceneGeometry {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    // Indexed by SceneMesh, then by subset number. A mesh without subsets leaves its list empty,
    // and draw skips it.
    std::array<std::vector<IndexRange>, kSceneMeshCount> subsets;
    IndexRange sphereLines; // the sphere's triangle edges, for its wireframe
};

// Adds a mesh to the shared lists. Its indices count from its own first vertex, so each is raised
// by the number of vertices stored before it: after 24 vertices, index 5 becomes 29. Each range is
// recorded before its indices are added, so that first is the list's length at that moment.
void append(SceneGeometry& geometry, SceneMesh id, const Mesh& mesh) {
    const auto base = static_cast<std::uint32_t>(geometry.vertices.size());
    geometry.vertices.insert(geometry.vertices.end(), mesh.vertices.begin(), mesh.vertices.end());
    auto& ranges = geometry.subsets[static_cast<std::size_t>(id)];
    for (const MeshSubset& subset : mesh.subsets) {
        ranges.push_back({static_cast<std::uint32_t>(geometry.indices.size()), subset.indexCount});
        for (std::uint32_t i = 0; i < subset.indexCount; ++i) {
            geometry.indices.push_back(base + mesh.indices[subset.firstIndex + i]);
        }
    }
    // The edges are a second set of indices over the sphere's own vertices: they need the same
    // base but add no vertices. Only subset 0 is outlined.
    if (id == SceneMesh::Sphere && !mesh.subsets.empty()) {
        const std::vector<std::uint32_t> lines = wireframeEdges(mesh, mesh.subsets[0]);
        geometry.sphereLines = {static_cast<std::uint32_t>(geometry.indices.size()),
                                static_cast<std::uint32_t>(lines.size())};
        for (std::uint32_t v : lines) {
            geometry.indices.push_back(base + v);
        }
    }
}

// A letter as 3D text: the font's outline filled and extruded by 0.1, 1 em high, its
// baseline on y = 0 and its front face at z = 0.
Mesh letterMesh(const QString& letter) {
    QFont font(QStringLiteral("Arial"));
    // Where Arial is not installed the hint steers Qt to another sans-serif font, so the letters
    // may look different from system to system.
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    font.setPixelSize(kTextPixelSize);
    QPainterPath path;
    path.addText(0, 0, font, letter);
    Outline outline;
    // simplified() merges contours that cross each other, so the extrusion does not get
    // overlapping pieces.
    for (const QPolygonF& polygon : path.simplified().toSubpathPolygons()) {
        std::vector<std::array<float, 2>> points;
        // With 100 pixels to the em, a point at (50, -70) becomes (0.5, 0.7).
        for (const QPointF& p : polygon) {
            // Font outlines have y downwards.
            points.push_back({static_cast<float>(p.x() / kTextPixelSize),
                              static_cast<float>(-p.y() / kTextPixelSize)});
        }
        outline.push_back(std::move(points));
    }
    return extrudeOutline(outline, 0.1f);
}

// A failure gives a warning and an empty mesh: append then records no subsets for the head, and
// the rest of the scene is drawn as usual.
Mesh headMesh() {
    // Has to come before the file is opened, since the path below exists only once the resource is
    // registered.
    initHeadResource();
    QFile file(QStringLiteral(":/head/head.mesh"));
    Mesh mesh;
    std::string error;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Head mesh resource missing: the preview shows no head");
        return {};
    }
    const QByteArray text = file.readAll();
    if (!readMesh(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), mesh,
                  error)) {
        qWarning("Head mesh unreadable (%s): the preview shows no head", error.c_str());
        return {};
    }
    // The vertex shader lights with the normals, so a file that brings none has them computed
    // here.
    if (!mesh.hasNormals) {
        computeNormals(mesh);
    }
    optimizeForVertexCache(mesh);
    return mesh;
}

// Each id is appended once; a second append under the same id would add subsets to it, not replace
// it. The order of the calls only decides where a mesh lies in the buffers, because draw finds it
// by its id. letterMesh works with fonts, so a QGuiApplication has to exist by now.
SceneGeometry buildGeometry() {
    SceneGeometry g;
    append(g, SceneMesh::Sky, makeBox(10000, 2, 10000));
    append(g, SceneMesh::Sphere, makeSphere(5.1f, 30, 30));
    append(g, SceneMesh::EdgeX, makeBox(2, 0.1f, 0.1f));
    append(g, SceneMesh::EdgeY, makeBox(0.1f, 2, 0.1f));
    append(g, SceneMesh::EdgeZ, makeBox(0.1f, 0.1f, 2));
    append(g, SceneMesh::Pointer, makeBox(0.05f, 0.05f, 8));
    append(g, SceneMesh::AxisX, makeBox(20, 0.05f, 0.05f));
    append(g, SceneMesh::AxisY, makeBox(0.05f, 20, 0.05f));
    append(g, SceneMesh::AxisZ, makeBox(0.05f, 0.05f, 20));
    append(g, SceneMesh::LongAxisX, makeBox(1000, 0.01f, 0.01f));
    append(g, SceneMesh::LongAxisY, makeBox(0.01f, 1000, 0.01f));
    append(g, SceneMesh::LongAxisZ, makeBox(0.01f, 0.01f, 1000));
    append(g, SceneMesh::LabelX, letterMesh(QStringLiteral("X")));
    append(g, SceneMesh::LabelY, letterMesh(QStringLiteral("Y")));
    append(g, SceneMesh::LabelZ, letterMesh(QStringLiteral("Z")));
    append(g, SceneMesh::Head, headMesh());
    return g;
}

// Built on first use and kept: every display, also one made anew after the tray, uses them.
const SceneGeometry& sceneGeometry() {
    static const SceneGeometry geometry = buildGeometry();
    return geometry;
}

// Lighting per vertex like a fixed-function pipeline. Matrices arrive in the row-vector
// convention, which read column-major are their transposes: M * v is then v x M. Depth
// leaves the projection as 0..1 and is moved to OpenGL's -1..1.
constexpr char kVertexShader[] = R"(#version 120
attribute vec3 position;
attribute vec3 normal;
uniform mat4 worldViewProjection;
uniform mat4 normalMatrix;
uniform vec4 diffuse;
uniform vec4 ambient;
uniform vec4 emissive;
uniform vec3 lightToward;
uniform vec4 lightDiffuse;
uniform vec4 sceneAmbient;
varying vec4 colour;
void main() {
    vec4 clip = worldViewProjection * vec4(position, 1.0);
    gl_Position = vec4(clip.x, clip.y, 2.0 * clip.z - clip.w, clip.w);
    vec3 n = normalize(mat3(normalMatrix) * normal);
    float lit = max(dot(n, lightToward), 0.0);
    vec3 c = emissive.rgb + sceneAmbient.rgb * ambient.rgb + lightDiffuse.rgb * diffuse.rgb * lit;
    colour = vec4(clamp(c, 0.0, 1.0), diffuse.a);
}
)";

constexpr char kFragmentShader[] = R"(#version 120
varying vec4 colour;
void main() {
    gl_FragColor = colour;
}
)";

void setColour(QOpenGLShaderProgram& program, int location, Colour c) {
    program.setUniformValue(location, c.r, c.g, c.b, c.a);
}

void setMatrix(QOpenGLFunctions& gl, int location, const Mat4& m) {
    gl.glUniformMatrix4fv(location, 1, GL_FALSE, m.m.data());
}

// Whether any OpenGL context can be had on this platform.
bool openGlAvailable() {
    // QOpenGLWidget crashes on the offscreen platform (the same test as isOffscreenPlatform,
    // which lives in the widget library that links this one).
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        return false;
    }
    // A throwaway context: create() reports whether the platform can supply one, and the probe is
    // gone on return.
    QOpenGLContext probe;
    return probe.create();
}

} // namespace

// Tells the display when another window covers its OpenGL window completely, from the X
// server's visibility notices (Qt's X11 platform reports minimising and hiding, not covering).
// Without X11 (another platform) it reports nothing; under a compositing window manager the
// server sees every window as visible and nothing is skipped.
class CoverWatch final : public QAbstractNativeEventFilter {
public:
    // Leaves connection_ null whenever the watch cannot be set up; changed is then never called,
    // and the destructor knows that no filter was installed.
    CoverWatch(QWindow& window, std::function<void(bool covered)> changed)
        : changed_(std::move(changed)) {
        const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr || x11->connection() == nullptr) {
            return;
        }
        connection_ = x11->connection();
        // winId() creates the native window if there is none yet, so the surface's format has to
        // be set before the watch is made.
        window_ = static_cast<xcb_window_t>(window.winId());
        // Adds the visibility notices to the events Qt asked for on this window.
        const xcb_get_window_attributes_cookie_t cookie =
            xcb_get_window_attributes(connection_, window_);
        xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(connection_, cookie, nullptr);
        if (reply == nullptr) {
            connection_ = nullptr;
            return;
        }
        // Setting the mask replaces this client's whole choice of events on the window. The bits
        // already chosen are therefore read first and kept; with the visibility bit alone Qt would
        // lose its own events for the window, such as exposure.
        const std::uint32_t mask = reply->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
        // xcb leaves the reply to its caller, to be released with free.
        std::free(reply);
        xcb_change_window_attributes(connection_, window_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
        qGuiApp->installNativeEventFilter(this);
    }
    ~CoverWatch() override {
        if (connection_ != nullptr) {
            qGuiApp->removeNativeEventFilter(this);
        }
    }
    CoverWatch(const CoverWatch&) = delete;
    CoverWatch& operator=(const CoverWatch&) = delete;

    // Sees the application's native events and returns false for each, so that Qt goes on handling
    // them, the visibility notices included.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by a client through SendEvent; without it the event's
        // type is left.
        if ((event->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY) {
            const auto* notice = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
            if (notice->window == window_) {
                // A partly covered window counts as uncovered, since part of the head can still be
                // seen.
                changed_(notice->state == XCB_VISIBILITY_FULLY_OBSCURED);
            }
        }
        return false;
    }

private:
    std::function<void(bool)> changed_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
};

// The native OpenGL window the head draws into; its OpenGL work is the display's.
class HeadSurface final : public QOpenGLWindow {
public:
    // With NoPartialUpdate paintGL draws straight into the window's own buffers, whose contents
    // are not kept from frame to frame, so each frame has to produce the whole picture.
    explicit HeadSurface(THeadDisplay& display)
        : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate), display_(display) {}

protected:
    void initializeGL() override { display_.initializeGL(); }
    void resizeGL(int width, int height) override { display_.resizeGL(width, height); }
    void paintGL() override { display_.paintGL(); }
    // The head panel's menu of display aids opens over the head too.
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The surface is a native window of its own, so the panel does not get its clicks. The
        // signal carries a position in the panel's coordinates, hence the way through the global
        // ones.
        if (event->button() == Qt::RightButton && display_.owner_ != nullptr &&
            display_.owner_->contextMenuPolicy() == Qt::CustomContextMenu) {
            emit display_.owner_->customContextMenuRequested(
                display_.owner_->mapFromGlobal(event->globalPosition().toPoint()));
        }
        QOpenGLWindow::mouseReleaseEvent(event);
    }

private:
    THeadDisplay& display_;
};

// LP_NUM_THREADS sets the number of worker threads of Mesa's llvmpipe software renderer, which
// reads it when it starts. Call this before anything makes an OpenGL context, createIn's probe
// included. A value already set in the environment is kept.
void THeadDisplay::prepareRenderer() {
    if (qEnvironmentVariableIsEmpty("LP_NUM_THREADS")) {
        qputenv("LP_NUM_THREADS", "1");
    }
}

// Returns null, with a caption in the panel, when no OpenGL context can be had, so callers have to
// check. Otherwise the panel owns the display as its Qt parent. An empty caption hides the message
// of an earlier failed attempt.
THeadDisplay* THeadDisplay::createIn(QWidget* paHead) {
    if (!openGlAvailable()) {
        setOwnerCaption(paHead, QString::fromLatin1(kCaptionSceneNotCreated));
        return nullptr;
    }
    setOwnerCaption(paHead, QString());
    if (paHead->layout() == nullptr) {
        auto* fill = new QGridLayout(paHead);
        fill->setContentsMargins(0, 0, 0, 0);
    }
    auto* display = new THeadDisplay(paHead);
    auto* grid = qobject_cast<QGridLayout*>(paHead->layout());
    if (grid != nullptr) {
        grid->addWidget(display, 0, 0);
    } else {
        paHead->layout()->addWidget(display);
    }
    return display;
}

THeadDisplay::THeadDisplay(QWidget* paHead) : QWidget(paHead), owner_(paHead) {
    setObjectName(QStringLiteral("HeadDisplay"));
    setAccessibleName(QStringLiteral("Head preview"));
    setContextMenuPolicy(Qt::NoContextMenu);

    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setDepthBufferSize(16);
    format.setSamples(0);
    // The colour buffer follows the screen's depth, as a window's back buffer would.
    const QScreen* screen =
        paHead->screen() != nullptr ? paHead->screen() : QGuiApplication::primaryScreen();
    // Without a screen only the caption is set; the display is still built, with the default
    // format's colour sizes.
    if (screen == nullptr) {
        setOwnerCaption(owner_, QString::fromLatin1(kCaptionNoDisplayMode));
    } else if (screen->depth() == 16) {
        format.setRedBufferSize(5);
        format.setGreenBufferSize(6);
        format.setBlueBufferSize(5);
    } else {
        format.setRedBufferSize(8);
        format.setGreenBufferSize(8);
        format.setBlueBufferSize(8);
    }
    surface_ = new HeadSurface(*this);
    surface_->setFormat(format);
    // The container takes ownership of surface_ and is itself a child of this widget, so the
    // destructor deletes neither.
    container_ = QWidget::createWindowContainer(surface_, this);
    container_->setObjectName(QStringLiteral("HeadSurface"));
    coverWatch_ = std::make_unique<CoverWatch>(*surface_, [this](bool covered) {
        // Stored before scheduleFrame is called, because onScreen reads it there.
        covered_ = covered;
        scheduleFrame(); // uncovered: the latest pose
    });
    container_->setFocusPolicy(Qt::NoFocus);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(container_);
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    // The timer leads back to scheduleFrame, not straight to drawing, so a display that was hidden
    // or covered during the wait is checked again.
    connect(&frameTimer_, &QTimer::timeout, this, &THeadDisplay::scheduleFrame);
    sceneGeometry(); // the meshes, built at creation rather than at the first frame
    scene_.setAspect(height() > 0 ? static_cast<float>(width()) / static_cast<float>(height())
                                  : 1.0f);
    // Starts hidden; whoever creates the display has to show it.
    hide();
}

THeadDisplay::~THeadDisplay() {
    // The watch goes first because its callback uses this object. The OpenGL objects follow while
    // surface_ and its context still exist.
    coverWatch_.reset();
    releaseDevice();
    // The base class destroys the context after this object is gone.
    if (context() != nullptr) {
        // Otherwise the dying context would call releaseDevice on members already destroyed: the
        // widget deletes its children before Qt drops the connections.
        disconnect(context(), nullptr, this, nullptr);
    }
}

// The pose is stored in any case, so whichever frame comes next shows the latest one. Several
// calls between two frames lead to a single frame.
void THeadDisplay::UpdatePose(float a, float pitch, float roll, float x, float y, float z) {
    scene_.setPose(a, pitch, roll, x, y, z);
    if (deviceFailed_) {
        return;
    }
    if (resizePending_) {
        if (height() > 0) {
            scene_.setAspect(static_cast<float>(width()) / static_cast<float>(height()));
        }
        resizePending_ = false;
    }
    framePending_ = true;
    scheduleFrame();
}

// Both the embedded window and the top-level window have to be exposed. A top-level widget without
// a native window yet has no handle and counts as off the screen.
bool THeadDisplay::onScreen() const {
    const QWidget* top = window();
    const QWindow* topWindow = top->windowHandle();
    return isVisible() && !covered_ && surface_->isExposed() && topWindow != nullptr &&
           topWindow->isExposed() && (top->windowState() & Qt::WindowMinimized) == 0;
}

// Rounded up so that the pacing does not run ahead of the screen: 60 Hz gives 16.67, so 17 ms, and
// 144 Hz gives 7 ms. A missing screen or a rate below 1 counts as 60 Hz.
int THeadDisplay::frameIntervalMs() const {
    const QScreen* screen = surface_->screen();
    const qreal hz = screen != nullptr && screen->refreshRate() >= 1 ? screen->refreshRate() : 60;
    return static_cast<int>(std::ceil(1000.0 / hz));
}

void THeadDisplay::scheduleFrame() {
    // Off the screen nothing is drawn; when the panel is shown again its exposure draws the
    // latest pose.
    if (!framePending_ || deviceFailed_ || frameTimer_.isActive() || !onScreen()) {
        return;
    }
    // Too soon after the last frame, the timer waits for the rest: with 5 of 17 ms gone, 12 ms.
    // Requests made meanwhile return at the check above, and framePending_ stays set until paintGL
    // clears it.
    const int interval = frameIntervalMs();
    if (sinceFrame_.isValid() && sinceFrame_.elapsed() < interval) {
        frameTimer_.start(interval - static_cast<int>(sinceFrame_.elapsed()));
        return;
    }
    surface_->update(); // requests made before the frame is drawn make one frame
}

// Null until the surface has been initialised, so callers check it.
QOpenGLContext* THeadDisplay::context() const {
    return surface_ != nullptr ? surface_->context() : nullptr;
}

QImage THeadDisplay::grabFramebuffer() {
    if (context() == nullptr || !context()->isValid() || deviceFailed_) {
        return {};
    }
    // This runs outside Qt's paint callbacks, so nobody else has made the context current.
    surface_->makeCurrent();
    const qreal ratio = surface_->devicePixelRatio();
    const int w = static_cast<int>(std::lround(surface_->width() * ratio));
    const int h = static_cast<int>(std::lround(surface_->height() * ratio));
    paintGL();
    QImage image(w, h, QImage::Format_RGBA8888);
    // Four bytes per pixel leave no padding at the end of a row, so the image's memory matches
    // what OpenGL writes.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    surface_->doneCurrent();
    // OpenGL delivers the bottom row first, QImage holds the top row first.
    return image.mirrored();
}

// Like SetLimits and SetAid, passes the setting to scene_ and asks for no frame itself; the next
// UpdatePose does.
void THeadDisplay::SetViewMode(int mode) {
    scene_.SetViewMode(mode);
}

void THeadDisplay::SetLimits(float yaw, float pitch, float roll, float x, float y, float z) {
    scene_.SetLimits(yaw, pitch, roll, x, y, z);
}

void THeadDisplay::SetAid(int index, bool on) {
    scene_.SetAid(index, on);
}

QString THeadDisplay::ownerCaption(const QWidget* owner) {
    const auto* label =
        owner->findChild<const QLabel*>(QLatin1String(kCaptionName), Qt::FindDirectChildrenOnly);
    return label != nullptr ? label->text() : QString();
}

// An empty text hides the label but keeps it for the next message, and no label is made just to
// stay empty. The object name is how both caption methods find it again.
void THeadDisplay::setOwnerCaption(QWidget* owner, const QString& text) {
    auto* label =
        owner->findChild<QLabel*>(QLatin1String(kCaptionName), Qt::FindDirectChildrenOnly);
    if (label == nullptr) {
        if (text.isEmpty()) {
            return;
        }
        // The caption and the display share the panel's one cell; the display covers the
        // caption while it is shown.
        auto* grid = qobject_cast<QGridLayout*>(owner->layout());
        if (grid == nullptr && owner->layout() == nullptr) {
            grid = new QGridLayout(owner);
            grid->setContentsMargins(0, 0, 0, 0);
        }
        label = new QLabel(owner);
        label->setObjectName(QLatin1String(kCaptionName));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        if (grid != nullptr) {
            grid->addWidget(label, 0, 0);
        } else {
            // Reached only when the panel already has a layout that is not a grid, so layout() is
            // not null here.
            owner->layout()->addWidget(label);
        }
    }
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// show() and hide() end up here too, so after a failed set-up nobody can bring the display back
// over the caption.
void THeadDisplay::setVisible(bool visible) {
    QWidget::setVisible(visible && !deviceFailed_);
}

void THeadDisplay::initializeGL() {
    if (createDevice()) {
        setOwnerCaption(owner_, QString());
        return;
    }
    // createDevice may have stopped halfway, so whatever it did create is released before the
    // display is given up.
    releaseDevice();
    deviceFailed_ = true;
    setOwnerCaption(owner_, QString::fromLatin1(kCaptionSceneNotInitialized));
    // Not from inside the widget's own initialisation.
    QMetaObject::invokeMethod(
        this, [this] { hide(); }, Qt::QueuedConnection);
}

// Returns false at the first step that fails and leaves the clean-up to initializeGL. Needs the
// context to be current, as it is inside initializeGL.
bool THeadDisplay::createDevice() {
    QOpenGLContext* gl = context();
    if (gl == nullptr || !gl->isValid()) {
        return false;
    }
    initializeOpenGLFunctions();
    // A lost context is made anew by the widget, which then initialises again: the objects
    // go with the old context and come back here with the same view, aids and pose.
    connect(gl, &QOpenGLContext::aboutToBeDestroyed, this, &THeadDisplay::releaseDevice,
            Qt::UniqueConnection);

    program_ = std::make_unique<QOpenGLShaderProgram>();
    if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader)) {
        return false;
    }
    // Attribute locations take effect only at linking, so both are set before link(). paintGL
    // relies on 0 for the position and 1 for the normal.
    program_->bindAttributeLocation("position", 0);
    program_->bindAttributeLocation("normal", 1);
    if (!program_->link()) {
        return false;
    }
    // Locations belong to this linked program and are looked up again whenever a new one is built.
    uniforms_.worldViewProjection = program_->uniformLocation("worldViewProjection");
    uniforms_.normalMatrix = program_->uniformLocation("normalMatrix");
    uniforms_.diffuse = program_->uniformLocation("diffuse");
    uniforms_.ambient = program_->uniformLocation("ambient");
    uniforms_.emissive = program_->uniformLocation("emissive");
    uniforms_.lightToward = program_->uniformLocation("lightToward");
    uniforms_.lightDiffuse = program_->uniformLocation("lightDiffuse");
    uniforms_.sceneAmbient = program_->uniformLocation("sceneAmbient");

    const SceneGeometry& geometry = sceneGeometry();
    if (!vertexBuffer_.create() || !indexBuffer_.create()) {
        return false;
    }
    vertexBuffer_.setUsagePattern(QOpenGLBuffer::StaticDraw);
    vertexBuffer_.bind();
    vertexBuffer_.allocate(geometry.vertices.data(),
                           static_cast<int>(geometry.vertices.size() * sizeof(MeshVertex)));
    indexBuffer_.setUsagePattern(QOpenGLBuffer::StaticDraw);
    indexBuffer_.bind();
    indexBuffer_.allocate(geometry.indices.data(),
                          static_cast<int>(geometry.indices.size() * sizeof(std::uint32_t)));

    applyStates();
    scene_.applyView();
    if (height() > 0) {
        scene_.setAspect(static_cast<float>(width()) / static_cast<float>(height()));
    }
    // Counts successful set-ups, the first one included.
    ++deviceGeneration_;
    return true;
}

// Reached from a failed set-up, a dying context and the destructor, so it may run more than once;
// with nothing left to release it returns at once.
void THeadDisplay::releaseDevice() {
    if (program_ == nullptr && !vertexBuffer_.isCreated() && !indexBuffer_.isCreated() &&
        stillLayer_ == nullptr && frameLayer_ == nullptr) {
        return;
    }
    const bool current = context() != nullptr && context()->isValid();
    // Shaders, buffers and layers can be deleted only with their context current.
    if (current) {
        surface_->makeCurrent();
    }
    program_.reset();
    stillLayer_.reset();
    frameLayer_.reset();
    // The next plan may equal stillSteps_, but the picture that list describes is gone.
    stillValid_ = false;
    vertexBuffer_.destroy();
    indexBuffer_.destroy();
    if (current) {
        surface_->doneCurrent();
    }
}

// Lighting on, solid fill, depth test on, no culling, no antialiasing; the light's colours
// go to the program with every frame.
void THeadDisplay::applyStates() {
    glEnable(GL_DEPTH_TEST);
    // LEQUAL lets a later draw at exactly the same depth show over an earlier one; LESS would drop
    // it.
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_DITHER);
}

void THeadDisplay::resizeGL(int width, int height) {
    // A height of 0 would divide by zero, so the previous aspect is kept; 400 by 300 gives 1.33.
    if (height > 0) {
        scene_.setAspect(static_cast<float>(width) / static_cast<float>(height));
    }
}

void THeadDisplay::paintGL() {
    ++framesDrawn_;
    // Cleared before the drawing, so a pose that arrives afterwards asks for a frame of its own.
    framePending_ = false;
    sinceFrame_.restart();
    const qreal ratio = surface_->devicePixelRatio();
    glViewport(0, 0, static_cast<GLsizei>(std::lround(surface_->width() * ratio)),
               static_cast<GLsizei>(std::lround(surface_->height() * ratio)));
    glClearColor(0, 0, 0, 1);
    glClearDepthf(1);
    if (deviceFailed_ || program_ == nullptr) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }
    applyStates();
    program_->bind();
    vertexBuffer_.bind();
    indexBuffer_.bind();
    program_->enableAttributeArray(0);
    program_->enableAttributeArray(1);
    program_->setAttributeBuffer(0, GL_FLOAT, 0, 3, sizeof(MeshVertex));
    // The normal follows the position's three floats, so it starts at byte 12 of each vertex.
    program_->setAttributeBuffer(1, GL_FLOAT, 3 * sizeof(float), 3, sizeof(MeshVertex));

    // The shader wants the direction towards the light, so the light's own direction is reversed.
    const Vec3 toward = normalized({-kLightDirection.x, -kLightDirection.y, -kLightDirection.z});
    program_->setUniformValue(uniforms_.lightToward, toward.x, toward.y, toward.z);
    setColour(*program_, uniforms_.lightDiffuse, kLightDiffuse);
    setColour(*program_, uniforms_.sceneAmbient, kSceneAmbient);

    // The plan holds the draws that do not move first, and staticSteps() is their number: with 10
    // steps of which 4 are still, 0 to 3 go to the still layer and 4 to 9 are drawn in every
    // frame.
    scene_.planFrame(steps_);
    const std::size_t still = scene_.staticSteps();
    const QSize size(static_cast<int>(std::lround(surface_->width() * ratio)),
                     static_cast<int>(std::lround(surface_->height() * ratio)));
    if (still > 0 && prepareLayers(size)) {
        // The still draws only when they, the view or the size changed; each frame starts
        // from their picture and depth, adds the draws that move and goes to the screen.
        const bool same = stillValid_ && stillView_ == scene_.view() &&
                          stillProjection_ == scene_.projection() &&
                          std::equal(steps_.begin(), steps_.begin() + static_cast<long>(still),
                                     stillSteps_.begin(), stillSteps_.end());
        // The comparison covers the lengths as well, so one still draw more or less also renews
        // the layer.
        if (!same) {
            stillLayer_->bind();
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            drawSteps(0, still);
            stillSteps_.assign(steps_.begin(), steps_.begin() + static_cast<long>(still));
            stillView_ = scene_.view();
            stillProjection_ = scene_.projection();
            stillValid_ = true;
        }
        const QRect all(QPoint(), size);
        // Depth is copied along with the colours so that still objects can hide moving ones behind
        // them. Both layers have the same size and format, as a depth copy requires.
        QOpenGLFramebufferObject::blitFramebuffer(frameLayer_.get(), all, stillLayer_.get(), all,
                                                  GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        frameLayer_->bind();
        drawSteps(still, steps_.size());
        // A null target is the window's own framebuffer. The colours are enough here, since
        // nothing more is drawn on top.
        QOpenGLFramebufferObject::blitFramebuffer(nullptr, all, frameLayer_.get(), all);
        QOpenGLFramebufferObject::bindDefault();
    } else {
        // Without layers the whole plan is drawn straight into the window; the picture is the
        // same, only the still draws are repeated in each frame.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawSteps(0, steps_.size());
    }
    program_->disableAttributeArray(0);
    program_->disableAttributeArray(1);
    program_->release();
}

// Returns true when both layers exist in this size, making them anew after a resize. A failed
// creation is remembered in layersFailed_, so later frames draw directly and do not try again each
// time.
bool THeadDisplay::prepareLayers(QSize size) {
    if (layersFailed_ || !QOpenGLFramebufferObject::hasOpenGLFramebufferBlit()) {
        return false;
    }
    if (stillLayer_ != nullptr && stillLayer_->size() == size) {
        return true;
    }
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::Depth);
    stillLayer_ = std::make_unique<QOpenGLFramebufferObject>(size, format);
    frameLayer_ = std::make_unique<QOpenGLFramebufferObject>(size, format);
    // New layers hold no picture yet, so the still draws have to be repeated even if nothing in
    // the plan changed.
    stillValid_ = false;
    if (!stillLayer_->isValid() || !frameLayer_->isValid()) {
        stillLayer_.reset();
        frameLayer_.reset();
        layersFailed_ = true;
        QOpenGLFramebufferObject::bindDefault();
        return false;
    }
    QOpenGLFramebufferObject::bindDefault();
    return true;
}

// Draws from first up to, but not including, last, in the plan's order, which matters because a
// blended draw mixes with what is already there. Blending is off on entry and on return, so the
// still and the moving run do not affect each other.
void THeadDisplay::drawSteps(std::size_t first, std::size_t last) {
    bool blending = false;
    glDisable(GL_BLEND);
    for (std::size_t i = first; i < last; ++i) {
        const ui::DrawStep& step = steps_[i];
        if (step.blend != blending) {
            blending = step.blend;
            if (blending) {
                // Source alpha against inverse source alpha; the frame itself stays opaque.
                glEnable(GL_BLEND);
                // A material alpha of 0.25 gives a quarter of the new colour and three quarters of
                // the old one. The factors 0 and 1 leave the stored alpha as it was.
                glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
            } else {
                glDisable(GL_BLEND);
            }
        }
        draw(step);
    }
    glDisable(GL_BLEND);
}

void THeadDisplay::draw(const ui::DrawStep& step) {
    const SceneGeometry& geometry = sceneGeometry();
    IndexRange range;
    GLenum primitive = GL_TRIANGLES;
    // A wireframe step draws the sphere's edges whatever its mesh and subset say.
    if (step.wireframe) {
        range = geometry.sphereLines;
        primitive = GL_LINES;
    } else {
        const auto& subsets = geometry.subsets[static_cast<std::size_t>(step.mesh)];
        if (step.subset < 0 || static_cast<std::size_t>(step.subset) >= subsets.size()) {
            return; // e.g. the head when its mesh could not be loaded
        }
        range = subsets[static_cast<std::size_t>(step.subset)];
    }
    if (range.count == 0) {
        return;
    }
    // In the row-vector convention the first transformation stands on the left: world, then view,
    // then projection.
    setMatrix(*this, uniforms_.worldViewProjection,
              step.world * scene_.view() * scene_.projection());
    setMatrix(*this, uniforms_.normalMatrix, normalMatrix(step.world));
    setColour(*program_, uniforms_.diffuse, step.material.diffuse);
    setColour(*program_, uniforms_.ambient, step.material.ambient);
    setColour(*program_, uniforms_.emissive, step.material.emissive);
    // With an index buffer bound, the last argument is a byte offset into it and not a pointer: a
    // range starting at index 300 gives 1200.
    glDrawElements(
        primitive, static_cast<GLsizei>(range.count), GL_UNSIGNED_INT,
        reinterpret_cast<const void*>(std::uintptr_t{range.first} * sizeof(std::uint32_t)));
}

} // namespace ui
