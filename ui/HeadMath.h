#pragma once

// The head preview's geometry without any graphics interface: left-handed matrices in the
// row-vector convention (a point p becomes p x M, so A x B applies A first), the four views,
// the projection, the head's pose and the ordered list of what one frame draws.
//
// World coordinates are left-handed: x right, y up, z into the screen of the Front view. The
// projection maps depth to 0..1 (near..far); the renderer turns that into its own clip range.

#include <array>
#include <cstdint>
#include <vector>

namespace ui {

struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;
    friend bool operator==(const Vec3&, const Vec3&) = default;
};

float dot(Vec3 a, Vec3 b);
Vec3 cross(Vec3 a, Vec3 b);
Vec3 normalized(Vec3 v);

// A 4 x 4 matrix, row-major; rows 0..2 of the upper block are the images of the x, y and z
// axes, row 3 the translation.
struct Mat4 {
    std::array<float, 16> m{};

    float& operator()(int row, int column) { return m[static_cast<std::size_t>(row * 4 + column)]; }
    float operator()(int row, int column) const {
        return m[static_cast<std::size_t>(row * 4 + column)];
    }
    friend bool operator==(const Mat4&, const Mat4&) = default;
};

Mat4 operator*(const Mat4& a, const Mat4& b); // a first, then b

Mat4 identity();
Mat4 translation(float x, float y, float z);
Mat4 scaling(float x, float y, float z);
// Rotation by roll about z, then pitch about x, then yaw about y; positive angles turn
// clockwise when looking along the axis towards the origin (left-handed).
Mat4 rotationYawPitchRoll(float yaw, float pitch, float roll);
// Rotation by angle about a unit axis, with the same sense as above.
Mat4 rotationAxis(Vec3 axis, float angle);
// View matrix of an eye at `eye` looking at `target`, `up` giving the vertical.
Mat4 lookAtLH(Vec3 eye, Vec3 target, Vec3 up);
// Perspective projection: vertical field of view in radians, aspect = width / height; depth
// 0 at `zNear`, 1 at `zFar`.
Mat4 perspectiveFovLH(float fieldOfView, float aspect, float zNear, float zFar);

// p x M with the perspective division (w = 1 assumed on input).
Vec3 transformCoord(Vec3 p, const Mat4& m);
// The direction d x M, without the translation.
Vec3 transformNormal(Vec3 d, const Mat4& m);
// The matrix that carries normals through M's upper 3 x 3 block (its inverse transposed),
// row-vector convention, no translation. The identity when the block is singular.
Mat4 normalMatrix(const Mat4& m);

inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kDefaultFieldOfView = kPi / 4;
inline constexpr float kNearPlane = 0.1f;
inline constexpr float kFarPlane = 10000;

// The views, in the order of the view combo box.
enum class ViewMode : std::uint8_t { Front = 0, Top = 1, Side = 2, FirstPerson = 3 };
inline constexpr int kViewModeCount = 4;

// The fixed view of a mode: Front, Top and Side look at the origin from 5 units away; First
// Person's table entry is replaced by firstPersonView at every pose.
Mat4 viewMatrix(ViewMode mode);

// First Person's own view from the pose (a = the yaw argument as passed, already negated by
// the caller; x, y, z already halved). With zoom the eye keeps its depth at 0.
Mat4 firstPersonView(float a, float pitch, float roll, float x, float y, float z, bool zoom);

// First Person zoom: the vertical field of view for the halved z. Leaning in (z > 0.01)
// widens it by z - 0.01 + 1, leaning back (z < -0.01) narrows it by 1 - 3 (z + 0.01); within
// +-0.01 it is pi/4. Always within 0 .. 3 pi / 4.
float zoomFieldOfView(float z);

// The display aids of the head panel's menu, in menu order.
enum class HeadAid : int {
    WhiteSky = 0,
    Sphere = 1,
    Axes = 2,
    Labels = 3,
    TrackingAxes = 4,
    LimitBox = 5,
    AbsoluteLimitBox = 6,
    RotationLimits = 7
};
inline constexpr int kDisplayAidCount = 8;

// The meshes of the scene, built once.
enum class SceneMesh : std::uint8_t {
    Sky,    // box 10000 x 2 x 10000
    Sphere, // radius 5.1, 30 slices, 30 stacks
    EdgeX,  // boxes 2 x 0.1 x 0.1 and the like: the limit boxes' edges
    EdgeY,
    EdgeZ,
    Pointer, // box 0.05 x 0.05 x 8: the tracking axes' nose line
    AxisX,   // boxes 20 x 0.05 x 0.05 and the like
    AxisY,
    AxisZ,
    LongAxisX, // boxes 1000 x 0.01 x 0.01 and the like: First Person's axes
    LongAxisY,
    LongAxisZ,
    LabelX, // extruded letters "X", "Y", "Z"
    LabelY,
    LabelZ,
    Head, // subsets 0 and 3 bone, 1 and 2 teeth
    Count
};
inline constexpr int kSceneMeshCount = static_cast<int>(SceneMesh::Count);

struct Colour {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// A lit surface's colours. Lighting: emissive + scene ambient x ambient + light diffuse x
// diffuse x max(0, n . l), alpha from diffuse. The light has no specular colour, so specular
// and power never show; they are kept because the materials carry them.
struct Material {
    Colour diffuse;
    Colour ambient;
    Colour specular;
    Colour emissive;
    float power = 0;
    friend bool operator==(const Material&, const Material&) = default;
};

// One draw: subset `subset` of `mesh` with `world` and `material`; `wireframe` draws the
// triangles' edges; `blend` mixes by source alpha.
struct DrawStep {
    SceneMesh mesh = SceneMesh::Head;
    int subset = 0;
    Mat4 world;
    Material material;
    bool wireframe = false;
    bool blend = false;
    bool operator==(const DrawStep&) const = default;
};

// The scene's light and ambient colour.
inline constexpr Colour kSceneAmbient{0x20 / 255.0f, 0x20 / 255.0f, 0x20 / 255.0f, 1};
inline constexpr Colour kLightDiffuse{1, 1, 1, 1};
inline constexpr Vec3 kLightDirection{10, -10, 10}; // the direction the light travels

// Everything the preview shows, apart from the meshes themselves: pose matrices, view, aids,
// limits and the projection's field of view. Plain state for the user-interface thread.
class HeadScene {
public:
    HeadScene();

    // The pose as the main window passes it: yaw argument a (already negated), pitch, roll
    // in radians, x, y, z in the curves' output units converted back like the angles.
    void setPose(float a, float pitch, float roll, float x, float y, float z);
    // Stores the mode (outside 0..3: ignored) and applies the view.
    void SetViewMode(int mode);
    // Yaw, pitch, roll limits in radians as they are; x, y, z halved.
    void SetLimits(float yaw, float pitch, float roll, float x, float y, float z);
    // Ignores indexes outside 0..7.
    void SetAid(int index, bool on);
    bool aid(HeadAid which) const { return aids_[static_cast<std::size_t>(which)]; }
    void setZoom(bool zoom) { zoom_ = zoom; }
    bool zoom() const { return zoom_; }

    // The view of the mode and the projection with field of view pi/4 (set-up, a new mode,
    // after the device was re-created).
    void applyView();
    // Panel width / height; rebuilds the projection with the current field of view.
    void setAspect(float aspect);

    ViewMode Mode() const { return mode_; }
    const std::array<float, 6>& limits() const { return limits_; }
    const Mat4& view() const { return view_; }
    const Mat4& projection() const { return projection_; }
    float fieldOfView() const { return fieldOfView_; }
    float aspect() const { return aspect_; }
    const Mat4& headWorld() const { return headWorld_; }
    const Mat4& headFrame() const { return headFrame_; }
    const Mat4& headTranslation() const { return headTranslation_; }

    // The draws of one frame in order, into `steps` (cleared first; its capacity is reused).
    // Each draw leaves its colours in the current material, which the next draw starts from,
    // as a renderer's material state would.
    void planFrame(std::vector<DrawStep>& steps);
    // How many of the last plan's leading draws stay where they are whatever the pose (sky,
    // sphere, axes and labels in the Front, Top and Side views; none in First Person, whose
    // view follows the head): a renderer may keep their picture, with its depth, while they,
    // the view and the size stay the same.
    std::size_t staticSteps() const { return staticSteps_; }

private:
    void rebuildProjection();
    void Add(std::vector<DrawStep>& steps, SceneMesh mesh, const Mat4& world, int subset = 0);
    void setColours(Colour diffuse, Colour emissive);
    void addBox(std::vector<DrawStep>& steps, float hx, float hy, float hz);

    ViewMode mode_ = ViewMode::Front;
    std::array<bool, kDisplayAidCount> aids_{};
    std::array<float, 6> limits_{};
    bool zoom_ = false;
    Mat4 headFrame_;
    Mat4 headWorld_;
    Mat4 headTranslation_;
    Mat4 view_;
    Mat4 projection_;
    float fieldOfView_ = kDefaultFieldOfView;
    float aspect_ = 1;
    Material material_;
    bool blend_ = false;
    std::size_t staticSteps_ = 0;
};

} // namespace ui
