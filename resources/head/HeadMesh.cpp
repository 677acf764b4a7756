/*
 * Builds, reads, writes and reorders indexed triangle meshes. The shape builders append vertices
 * through addVertex and faces through addTriangle, which settles the winding, and end with
 * closeSingleSubset once the last index is in place. readMesh fills a Mesh record by record
 * through LineReader, and writeMesh produces the same text layout. The functions that take an
 * existing Mesh use its indexes unchecked, so these must already be in range, as they are after a
 * successful readMesh. No state is kept between calls: everything lives in the Mesh passed in or
 * returned.
 */
#include "resources/head/HeadMesh.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

namespace headmesh {

namespace {

struct P3 {
    float x = 0;
    float y = 0;
    float z = 0;
};

P3 sub(P3 a, P3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
// The operand order sets the sign: x cross y gives +z, y cross x gives -z. addTriangle relies on
// this when it swaps two corners.
P3 crossP(P3 a, P3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float dotP(P3 a, P3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
P3 positionOf(const MeshVertex& v) {
    return {v.x, v.y, v.z};
}

// Returns the new vertex's index, which is the list's size before the push. Nothing is merged: two
// calls with the same position give two vertices, so faces that meet there can keep different
// normals.
std::uint32_t addVertex(Mesh& mesh, P3 p, P3 n) {
    mesh.vertices.push_back({p.x, p.y, p.z, n.x, n.y, n.z});
    return static_cast<std::uint32_t>(mesh.vertices.size() - 1);
}

// Appends a triangle wound so that its face normal, cross(b - a, c - a), points along
// `outward`: the front-face winding of the whole file format.
void addTriangle(Mesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c, P3 outward) {
    const P3 pa = positionOf(mesh.vertices[a]);
    const P3 n =
        crossP(sub(positionOf(mesh.vertices[b]), pa), sub(positionOf(mesh.vertices[c]), pa));
    // Only the sign counts, so `outward` needs neither unit length nor to be exactly perpendicular
    // to the face. A triangle without area gives 0 and keeps the order it was given in.
    if (dotP(n, outward) < 0) {
        std::swap(b, c);
    }
    mesh.indices.insert(mesh.indices.end(), {a, b, c});
}

// Covers the whole index list with one subset. It reads the list's size, so it must come after the
// last addTriangle; faces added later would belong to no subset.
void closeSingleSubset(Mesh& mesh, const char* name) {
    mesh.subsets = {{name, 0, static_cast<std::uint32_t>(mesh.indices.size())}};
    mesh.hasNormals = true;
}

using Point2 = std::array<float, 2>;

// Shoelace sum, with the modulo closing the last point back to the first: positive for
// counter-clockwise polygons, negative for clockwise ones. The square (0,0), (1,0), (1,1), (0,1)
// gives the terms 0, 1, 1, 0 and so an area of 1.
float signedArea(const std::vector<Point2>& polygon) {
    double area = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Point2& p = polygon[i];
        const Point2& q = polygon[(i + 1) % polygon.size()];
        area += static_cast<double>(p[0]) * q[1] - static_cast<double>(q[0]) * p[1];
    }
    return static_cast<float>(area / 2);
}

// Twice the signed area of the triangle: positive when the path a, b, c turns left, negative when
// it turns right, 0 when the points lie on a line.
float turn(Point2 a, Point2 b, Point2 c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Asks for each edge whether p lies on its left, which means inside only for a counter-clockwise
// triangle; triangulatePolygon makes sure of that with turn(a, b, c) > 0 first.
bool inTriangle(Point2 p, Point2 a, Point2 b, Point2 c) {
    // Counter-clockwise triangle; points on an edge count as inside, so that no ear is cut
    // through a vertex that touches it.
    return turn(a, b, p) >= 0 && turn(b, c, p) >= 0 && turn(c, a, p) >= 0;
}

// One line of text and where it is.
class LineReader {
public:
    // Holds only a view, and the words from next() point into the same text, so the caller's
    // buffer must outlive both.
    explicit LineReader(std::string_view text) : text_(text) {}

    // The next line that is neither empty nor a comment, split into words.
    bool next(std::vector<std::string_view>& words) {
        while (pos_ < text_.size()) {
            std::size_t end = text_.find('\n', pos_);
            if (end == std::string_view::npos) {
                end = text_.size();
            }
            std::string_view line = text_.substr(pos_, end - pos_);
            // For a last line without a newline this lies beyond the text, which the loop
            // condition takes as the end.
            pos_ = end + 1;
            // Skipped lines count too, so that error messages give the line's real place in the
            // file.
            ++lineNumber_;
            words.clear();
            std::size_t i = 0;
            while (i < line.size()) {
                // A carriage return counts as a blank, so files with CRLF line ends split into the
                // same words.
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
                    ++i;
                }
                std::size_t start = i;
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                    ++i;
                }
                if (i > start) {
                    words.push_back(line.substr(start, i - start));
                }
            }
            // Only the first word is tested: an indented '#' still starts a comment, while a '#'
            // further along the line is data.
            if (!words.empty() && words[0][0] != '#') {
                return true;
            }
        }
        return false;
    }
    int lineNumber() const { return lineNumber_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    int lineNumber_ = 0;
};

// The test on ptr requires the whole word to be used: "12" passes, "12x" stops at the x and fails.
// A value out of T's range fails too, as does a minus sign when T is unsigned.
template <typename T>
bool parseNumber(std::string_view word, T& value) {
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// from_chars also accepts words such as "inf" and "nan", which would spread through bounds and
// normals.
bool parseFinite(std::string_view word, float& value) {
    return parseNumber(word, value) && std::isfinite(value);
}

} // namespace

MeshBounds boundsOf(const Mesh& mesh) {
    MeshBounds bounds;
    if (mesh.vertices.empty()) {
        return bounds;
    }
    // Starting from a vertex instead of zeros keeps the origin out of the box: a mesh spanning x
    // from 2 to 5 gets the minimum 2, not 0.
    bounds.min = bounds.max = {mesh.vertices[0].x, mesh.vertices[0].y, mesh.vertices[0].z};
    for (const MeshVertex& v : mesh.vertices) {
        const std::array<float, 3> p{v.x, v.y, v.z};
        for (std::size_t k = 0; k < 3; ++k) {
            bounds.min[k] = std::min(bounds.min[k], p[k]);
            bounds.max[k] = std::max(bounds.max[k], p[k]);
        }
    }
    return bounds;
}

Mesh makeBox(float width, float height, float depth) {
    Mesh mesh;
    const std::array<float, 3> half{width / 2, height / 2, depth / 2};
    for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {-1.0f, 1.0f}) {
            // The face across `axis` on side `sign`, spanned by the two other axes.
            const int u = (axis + 1) % 3;
            // The modulo wraps around the three axes: for axis 1 (y), u is 2 (z) and v is 0 (x).
            const int v = (axis + 2) % 3;
            std::array<float, 3> normal{};
            normal[static_cast<std::size_t>(axis)] = sign;
            const P3 n{normal[0], normal[1], normal[2]};
            std::array<std::uint32_t, 4> corner{};
            int k = 0;
            // The corners go around the face, so that 0, 1, 2 and 0, 2, 3 are its two halves,
            // joined along the diagonal. Seen from outside, opposite faces go around in opposite
            // directions; addTriangle evens this out.
            for (auto [su, sv] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
                std::array<float, 3> p{};
                p[static_cast<std::size_t>(axis)] = sign * half[static_cast<std::size_t>(axis)];
                p[static_cast<std::size_t>(u)] =
                    static_cast<float>(su) * half[static_cast<std::size_t>(u)];
                p[static_cast<std::size_t>(v)] =
                    static_cast<float>(sv) * half[static_cast<std::size_t>(v)];
                corner[static_cast<std::size_t>(k++)] = addVertex(mesh, {p[0], p[1], p[2]}, n);
            }
            addTriangle(mesh, corner[0], corner[1], corner[2], n);
            addTriangle(mesh, corner[0], corner[2], corner[3], n);
        }
    }
    closeSingleSubset(mesh, "box");
    return mesh;
}

Mesh makeSphere(float radius, int slices, int stacks) {
    Mesh mesh;
    // Smaller requests are raised to the least shape that still encloses a volume: 3 slices and 2
    // stacks give 3 rings of 4 vertices and 6 triangles.
    slices = std::max(slices, 3);
    stacks = std::max(stacks, 2);
    const float pi = std::numbers::pi_v<float>;
    // Rings from the +z pole to the -z pole; each ring repeats its first vertex at the end.
    for (int i = 0; i <= stacks; ++i) {
        const float theta = pi * static_cast<float>(i) / static_cast<float>(stacks);
        for (int j = 0; j <= slices; ++j) {
            const float phi = 2 * pi * static_cast<float>(j) / static_cast<float>(slices);
            const P3 n{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                       std::cos(theta)};
            addVertex(mesh, {radius * n.x, radius * n.y, radius * n.z}, n);
        }
    }
    // A ring is slices + 1 vertices long because of the repeated one: with 8 slices, ring 2 starts
    // at index 18.
    const auto at = [&](int i, int j) { return static_cast<std::uint32_t>(i * (slices + 1) + j); };
    for (int i = 0; i < stacks; ++i) {
        for (int j = 0; j < slices; ++j) {
            const MeshVertex& c = mesh.vertices[at(i, j)];
            const P3 outward{c.nx, c.ny, c.nz};
            // The rings at the poles shrink to a point, so one half of each quad there has no
            // area. This half is left out at the first pole, the other half at the last, which
            // leaves 2 * slices * (stacks - 1) triangles.
            if (i > 0) {
                addTriangle(mesh, at(i, j), at(i, j + 1), at(i + 1, j + 1), outward);
            }
            if (i < stacks - 1) {
                addTriangle(mesh, at(i, j), at(i + 1, j + 1), at(i + 1, j), outward);
            }
        }
    }
    closeSingleSubset(mesh, "sphere");
    return mesh;
}

// Each round cuts one convex corner whose triangle holds no other vertex of the ring, until three
// vertices are left: n points give n - 2 triangles. For the square (0,0), (1,0), (1,1), (0,1),
// corner 0 goes first as 3, 0, 1 and leaves 1, 2, 3.
bool triangulatePolygon(const std::vector<Point2>& polygon, std::vector<std::uint32_t>& triangles) {
    const std::size_t n = polygon.size();
    if (n < 3) {
        return false;
    }
    std::vector<std::uint32_t> ring(n);
    for (std::size_t i = 0; i < n; ++i) {
        ring[i] = static_cast<std::uint32_t>(i);
    }
    // The ear test needs a counter-clockwise ring. Only the index list is reversed, so the triples
    // still refer to the caller's point order.
    if (signedArea(polygon) < 0) {
        std::reverse(ring.begin(), ring.end());
    }
    // Collected apart, so that `triangles` keeps its old contents when the cutting fails halfway.
    std::vector<std::uint32_t> cut;
    while (ring.size() > 3) {
        bool clipped = false;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const std::uint32_t ia = ring[(i + ring.size() - 1) % ring.size()];
            const std::uint32_t ib = ring[i];
            const std::uint32_t ic = ring[(i + 1) % ring.size()];
            const Point2 a = polygon[ia];
            const Point2 b = polygon[ib];
            const Point2 c = polygon[ic];
            if (turn(a, b, c) <= 0) {
                continue; // reflex or straight: not an ear
            }
            bool empty = true;
            // Corners are excluded by index, not by position, so another vertex lying exactly on a
            // corner still blocks the ear.
            for (std::uint32_t other : ring) {
                if (other != ia && other != ib && other != ic &&
                    inTriangle(polygon[other], a, b, c)) {
                    empty = false;
                    break;
                }
            }
            if (!empty) {
                continue;
            }
            cut.insert(cut.end(), {ia, ib, ic});
            ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
            clipped = true;
            break;
        }
        // Without this exit, a round that finds no ear would repeat forever with the same ring.
        if (!clipped) {
            return false;
        }
    }
    cut.insert(cut.end(), ring.begin(), ring.end());
    triangles.insert(triangles.end(), cut.begin(), cut.end());
    return true;
}

// Each polygon is handled on its own. With n points left after the clean-up it gets 2n cap
// vertices and 4n wall vertices: a square makes 24 vertices and 12 triangles.
Mesh extrudeOutline(const Outline& outline, float depth) {
    Mesh mesh;
    for (const auto& raw : outline) {
        // Without repeated neighbours (glyph outlines close on their first point).
        std::vector<Point2> polygon;
        for (const Point2& p : raw) {
            if (polygon.empty() || p != polygon.back()) {
                polygon.push_back(p);
            }
        }
        while (polygon.size() > 1 && polygon.front() == polygon.back()) {
            polygon.pop_back();
        }
        // Has to follow the clean-up, which can leave fewer than three points. With hardly any
        // area the sign used for `direction` below would mean nothing.
        if (polygon.size() < 3 || std::fabs(signedArea(polygon)) < 1e-8f) {
            continue;
        }
        std::vector<std::uint32_t> triangles;
        if (!triangulatePolygon(polygon, triangles)) {
            continue;
        }
        // Turns the wall normals outward for either winding, since `polygon` keeps the order it
        // came in.
        const float direction = signedArea(polygon) > 0 ? 1.0f : -1.0f;
        const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
        for (const Point2& p : polygon) {
            addVertex(mesh, {p[0], p[1], 0}, {0, 0, -1});
        }
        for (const Point2& p : polygon) {
            addVertex(mesh, {p[0], p[1], depth}, {0, 0, 1});
        }
        const auto count = static_cast<std::uint32_t>(polygon.size());
        // Both caps use the same triples, the back one shifted by `count`. The triples run
        // counter-clockwise, with their normal along +z, so addTriangle swaps two corners on the
        // front cap and leaves the back one as it is.
        for (std::size_t t = 0; t < triangles.size(); t += 3) {
            addTriangle(mesh, base + triangles[t], base + triangles[t + 1], base + triangles[t + 2],
                        {0, 0, -1});
            addTriangle(mesh, base + count + triangles[t], base + count + triangles[t + 1],
                        base + count + triangles[t + 2], {0, 0, 1});
        }
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const Point2 p = polygon[i];
            const Point2 q = polygon[(i + 1) % polygon.size()];
            // Counter-clockwise outlines have the outside on the right of each edge.
            const P3 n0{(q[1] - p[1]) * direction, -(q[0] - p[0]) * direction, 0};
            // Two equal neighbours would give length 0 and a division by zero; the clean-up above
            // has removed them. For the counter-clockwise edge (0,0) to (1,0) the normal is
            // (0,-1), pointing below the shape.
            const float length = std::sqrt(dotP(n0, n0));
            const P3 n{n0.x / length, n0.y / length, 0};
            // Each wall has four vertices of its own, because its normal differs from those of the
            // caps and of walls at an angle to it.
            const std::uint32_t a = addVertex(mesh, {p[0], p[1], 0}, n);
            const std::uint32_t b = addVertex(mesh, {q[0], q[1], 0}, n);
            const std::uint32_t c = addVertex(mesh, {q[0], q[1], depth}, n);
            const std::uint32_t d = addVertex(mesh, {p[0], p[1], depth}, n);
            addTriangle(mesh, a, b, c, n);
            addTriangle(mesh, a, c, d, n);
        }
    }
    closeSingleSubset(mesh, "text");
    return mesh;
}

bool readMesh(std::string_view text, Mesh& mesh, std::string& error) {
    mesh = Mesh{};
    LineReader reader(text);
    std::vector<std::string_view> w;
    // Returns false so that a caller can report and leave in one statement. When the text ends too
    // early, the number is that of its last line.
    const auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(reader.lineNumber()) + ": " + what;
        return false;
    };
    // The order of these tests matters: next() fills w, and the size must be known before a word
    // is read. The later records follow the same pattern.
    if (!reader.next(w) || w.size() != 2 || w[0] != "KelvaneMesh" || w[1] != "1") {
        return fail("expected \"KelvaneMesh 1\"");
    }
    std::uint32_t vertexCount = 0;
    if (!reader.next(w) || w.size() != 3 || w[0] != "vertices" || !parseNumber(w[1], vertexCount) ||
        (w[2] != "normals" && w[2] != "positions")) {
        return fail("expected \"vertices <count> normals|positions\"");
    }
    mesh.hasNormals = w[2] == "normals";
    const std::size_t fields = mesh.hasNormals ? 6 : 3;
    // The count is not trusted for reserving: a bad file must not allocate gigabytes.
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        if (!reader.next(w) || w.size() != fields) {
            return fail("expected a vertex of " + std::to_string(fields) + " numbers");
        }
        // Zeroed first, so that a file with positions only gives vertices with zero normals.
        std::array<float, 6> f{};
        for (std::size_t k = 0; k < fields; ++k) {
            if (!parseFinite(w[k], f[k])) {
                return fail("not a number: " + std::string(w[k]));
            }
        }
        mesh.vertices.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    std::uint32_t subsetCount = 0;
    if (!reader.next(w) || w.size() != 2 || w[0] != "subsets" || !parseNumber(w[1], subsetCount)) {
        return fail("expected \"subsets <count>\"");
    }
    for (std::uint32_t s = 0; s < subsetCount; ++s) {
        std::uint32_t index = 0;
        std::uint32_t faces = 0;
        if (!reader.next(w) || w.size() != 4 || w[0] != "subset" || !parseNumber(w[1], index) ||
            !parseNumber(w[3], faces)) {
            return fail("expected \"subset <index> <name> <faceCount>\"");
        }
        if (index != s) {
            return fail("subsets must be listed in order: expected subset " + std::to_string(s));
        }
        // The name is copied here because w is refilled by the first face line. The index count
        // stays 0 until the faces have been read.
        MeshSubset subset{std::string(w[2]), static_cast<std::uint32_t>(mesh.indices.size()), 0};
        for (std::uint32_t f = 0; f < faces; ++f) {
            if (!reader.next(w) || w.size() != 3) {
                return fail("expected a face of 3 vertex indexes");
            }
            for (std::string_view word : w) {
                std::uint32_t v = 0;
                // Exactly vertexCount vertices have been stored by now, so this test keeps every
                // index valid for mesh.vertices.
                if (!parseNumber(word, v) || v >= vertexCount) {
                    return fail("bad vertex index: " + std::string(word));
                }
                mesh.indices.push_back(v);
            }
        }
        subset.indexCount = static_cast<std::uint32_t>(mesh.indices.size()) - subset.firstIndex;
        mesh.subsets.push_back(std::move(subset));
    }
    // Blank and comment lines may still follow, as next() skips them.
    if (reader.next(w)) {
        return fail("unexpected text after the last subset");
    }
    return true;
}

// Values are rounded to 5 significant digits for positions and 4 for normals, so a mesh read back
// is close but not always equal: 1.234567 comes back as 1.2346. A subset name must be a single
// word, since readMesh splits at blanks and expects four words on that line.
std::string writeMesh(const Mesh& mesh) {
    std::string out = "KelvaneMesh 1\n";
    out += "vertices " + std::to_string(mesh.vertices.size()) +
           (mesh.hasNormals ? " normals\n" : " positions\n");
    char line[160];
    // Rounding noise such as 4e-21 is written as 0.
    const auto tidy = [](float f) { return std::fabs(f) < 1e-6f ? 0.0 : static_cast<double>(f); };
    for (const MeshVertex& v : mesh.vertices) {
        if (mesh.hasNormals) {
            std::snprintf(line, sizeof line, "%.5g %.5g %.5g %.4g %.4g %.4g\n", tidy(v.x),
                          tidy(v.y), tidy(v.z), tidy(v.nx), tidy(v.ny), tidy(v.nz));
        } else {
            std::snprintf(line, sizeof line, "%.5g %.5g %.5g\n", tidy(v.x), tidy(v.y), tidy(v.z));
        }
        out += line;
    }
    out += "subsets " + std::to_string(mesh.subsets.size()) + "\n";
    for (std::size_t s = 0; s < mesh.subsets.size(); ++s) {
        const MeshSubset& subset = mesh.subsets[s];
        out += "subset " + std::to_string(s) + " " + subset.name + " " +
               std::to_string(subset.indexCount / 3) + "\n";
        // Adding 2 to i avoids the unsigned wrap that indexCount - 2 would have for an empty
        // subset. With 7 indexes the loop writes 2 faces, which matches the 7 / 3 announced above.
        for (std::uint32_t i = 0; i + 2 < subset.indexCount; i += 3) {
            const std::uint32_t* f = &mesh.indices[subset.firstIndex + i];
            std::snprintf(line, sizeof line, "%u %u %u\n", f[0], f[1], f[2]);
            out += line;
        }
    }
    return out;
}

void computeNormals(Mesh& mesh) {
    // One sum per vertex, not per position: vertices split at the same place get separate normals,
    // whereas faceAdjacency treats them as one point.
    std::vector<P3> sums(mesh.vertices.size());
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const std::uint32_t a = mesh.indices[i];
        const std::uint32_t b = mesh.indices[i + 1];
        const std::uint32_t c = mesh.indices[i + 2];
        const P3 pa = positionOf(mesh.vertices[a]);
        // Not normalised here: the cross product's length is twice the face's area, and this gives
        // larger faces their greater weight.
        const P3 n =
            crossP(sub(positionOf(mesh.vertices[b]), pa), sub(positionOf(mesh.vertices[c]), pa));
        for (std::uint32_t v : {a, b, c}) {
            sums[v] = {sums[v].x + n.x, sums[v].y + n.y, sums[v].z + n.z};
        }
    }
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        const float length = std::sqrt(dotP(sums[v], sums[v]));
        MeshVertex& vertex = mesh.vertices[v];
        // A vertex that no face uses, or whose face normals cancel out, has the sum 0, and
        // dividing by it would give NaN.
        if (length > 0) {
            vertex.nx = sums[v].x / length;
            vertex.ny = sums[v].y / length;
            vertex.nz = sums[v].z / length;
        } else {
            vertex.nx = vertex.ny = vertex.nz = 0;
        }
    }
    mesh.hasNormals = true;
}

std::vector<std::uint32_t> faceAdjacency(const Mesh& mesh) {
    // One representative vertex per distinct position.
    std::map<std::array<float, 3>, std::uint32_t> firstAt;
    std::vector<std::uint32_t> point(mesh.vertices.size());
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        const MeshVertex& x = mesh.vertices[v];
        // try_emplace keeps an existing entry, so all vertices at one position map to the lowest
        // index among them. The match is exact: coordinates that differ by a rounding step are
        // separate points.
        point[v] =
            firstAt.try_emplace({x.x, x.y, x.z}, static_cast<std::uint32_t>(v)).first->second;
    }
    const std::size_t faceCount = mesh.indices.size() / 3;
    std::vector<std::uint32_t> adjacency(faceCount * 3, kNoFace);
    // Each undirected edge: the first face edge (face * 3 + k) seen on it.
    std::unordered_map<std::uint64_t, std::uint32_t> open;
    open.reserve(faceCount * 3);
    for (std::size_t f = 0; f < faceCount; ++f) {
        for (std::size_t k = 0; k < 3; ++k) {
            std::uint32_t a = point[mesh.indices[f * 3 + k]];
            std::uint32_t b = point[mesh.indices[f * 3 + (k + 1) % 3]];
            // An edge whose ends share a position has no length and joins nothing; its slot stays
            // kNoFace.
            if (a == b) {
                continue;
            }
            // Neighbouring faces can run along their common edge in opposite directions. Sorting
            // the ends gives both the same key: 7 to 2 and 2 to 7 are both looked up as (2, 7).
            if (a > b) {
                std::swap(a, b);
            }
            const std::uint64_t key = (std::uint64_t{a} << 32) | b;
            const auto slot = static_cast<std::uint32_t>(f * 3 + k);
            // The first face on an edge leaves its slot here, and the second finds it and links
            // both ways. Slot 7 is edge 1 of face 2, and 7 / 3 gives the face back.
            auto [it, inserted] = open.try_emplace(key, slot);
            if (!inserted && it->second != kNoFace) {
                adjacency[slot] = it->second / 3;
                adjacency[it->second] = static_cast<std::uint32_t>(f);
                it->second = kNoFace; // an edge joins two faces; further faces stay apart
            }
        }
    }
    return adjacency;
}

void optimizeForVertexCache(Mesh& mesh) {
    // The adjacency uses the old face numbers, so mesh.indices must stay untouched until the new
    // list is complete. Subset ranges are not rewritten: they stay right only when the subsets
    // follow each other from index 0 and cover every face.
    const std::vector<std::uint32_t> adjacency = faceAdjacency(mesh);
    std::vector<std::uint32_t> reordered;
    reordered.reserve(mesh.indices.size());
    std::vector<char> done(mesh.indices.size() / 3, 0);
    for (const MeshSubset& subset : mesh.subsets) {
        const std::uint32_t first = subset.firstIndex / 3;
        const std::uint32_t end = first + subset.indexCount / 3;
        // Neighbours in other subsets are passed over, otherwise faces would move out of their own
        // subset's range.
        const auto inSubset = [&](std::uint32_t f) {
            return f != kNoFace && f >= first && f < end;
        };
        // Grow a strip through unvisited neighbours; when it ends, resume from the most
        // recent face that still has one.
        std::vector<std::uint32_t> trail;
        // Each unvisited start begins another connected part of the subset; the walk below leaves
        // `trail` empty when that part is used up.
        for (std::uint32_t start = first; start < end; ++start) {
            if (done[start]) {
                continue;
            }
            std::uint32_t current = start;
            while (true) {
                done[current] = 1;
                trail.push_back(current);
                reordered.insert(reordered.end(), mesh.indices.begin() + current * 3,
                                 mesh.indices.begin() + current * 3 + 3);
                std::uint32_t next = kNoFace;
                // Looks back along the trail for a face with an unvisited neighbour and drops
                // those without one for good. If face 0 touches 1, and 1 touches 2 and then 3, the
                // order is 0, 1, 2, 3: face 2 is dropped before 1 offers 3.
                while (next == kNoFace && !trail.empty()) {
                    const std::uint32_t from = trail.back();
                    for (std::uint32_t k = 0; k < 3; ++k) {
                        const std::uint32_t n = adjacency[from * 3 + k];
                        if (inSubset(n) && !done[n]) {
                            next = n;
                            break;
                        }
                    }
                    if (next == kNoFace) {
                        trail.pop_back();
                    }
                }
                if (next == kNoFace) {
                    break;
                }
                current = next;
            }
        }
    }
    // Vertices in order of first use; vertices no face uses go last.
    std::vector<std::uint32_t> newIndex(mesh.vertices.size(), kNoFace);
    std::vector<MeshVertex> vertices;
    vertices.reserve(mesh.vertices.size());
    // Goes by reference, replacing each old index as it is met: 5, 2, 7, 2 becomes 0, 1, 2, 1,
    // with the old vertices 5, 2 and 7 copied in that order.
    for (std::uint32_t& v : reordered) {
        if (newIndex[v] == kNoFace) {
            newIndex[v] = static_cast<std::uint32_t>(vertices.size());
            vertices.push_back(mesh.vertices[v]);
        }
        v = newIndex[v];
    }
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        if (newIndex[v] == kNoFace) {
            vertices.push_back(mesh.vertices[v]);
        }
    }
    // Moved in last, since the steps above still read the old lists.
    mesh.vertices = std::move(vertices);
    mesh.indices = std::move(reordered);
}

// A hit does not move the vertex back in the queue. For the triangles 0, 1, 2 and 0, 2, 3 with a
// cache of 3, vertices 0, 1, 2 and 3 miss once each, so the result is 4 / 2 = 2. The worst
// possible value is 3.
double averageCacheMissRatio(const Mesh& mesh, int cacheSize) {
    if (mesh.indices.size() < 3 || cacheSize <= 0) {
        return 0;
    }
    std::deque<std::uint32_t> cache;
    std::size_t misses = 0;
    for (std::uint32_t v : mesh.indices) {
        if (std::find(cache.begin(), cache.end(), v) != cache.end()) {
            continue;
        }
        ++misses;
        cache.push_back(v);
        if (cache.size() > static_cast<std::size_t>(cacheSize)) {
            cache.pop_front();
        }
    }
    return static_cast<double>(misses) / static_cast<double>(mesh.indices.size() / 3);
}

std::vector<std::uint32_t> wireframeEdges(const Mesh& mesh, const MeshSubset& subset) {
    std::unordered_set<std::uint64_t> seen;
    std::vector<std::uint32_t> lines;
    for (std::uint32_t i = 0; i + 2 < subset.indexCount; i += 3) {
        const std::uint32_t* f = &mesh.indices[subset.firstIndex + i];
        for (int k = 0; k < 3; ++k) {
            std::uint32_t a = f[k];
            std::uint32_t b = f[(k + 1) % 3];
            if (a > b) {
                std::swap(a, b);
            }
            // The smaller index goes first, so an edge shared by two faces is found again
            // whichever way they run. Triangles 0, 1, 2 and 0, 2, 3 give five edges: 0-1, 1-2,
            // 0-2, 2-3, 0-3. Edges are compared by vertex index, so a seam between split vertices
            // appears once for each side.
            if (seen.insert((std::uint64_t{a} << 32) | b).second) {
                lines.insert(lines.end(), {a, b});
            }
        }
    }
    return lines;
}

} // namespace headmesh
