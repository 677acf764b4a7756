/*
 * Checks the mesh code that builds boxes, spheres and extruded outlines, triangulates polygons,
 * reads and writes the text format, finds neighbouring faces and reorders indices for the vertex
 * cache, then checks the committed head asset. The helpers recompute volume, area and winding from
 * raw positions and indices, so a generator is measured by geometry and not by its own stored
 * claims. Volume together with winding shows that a surface is closed and faces outwards.
 * Comparing faces by coordinates shows that a reordering lost nothing. ASSERT is used where later
 * lines index into the result, EXPECT where the test can go on.
 */
#include "resources/head/HeadMesh.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sstream>

namespace headmesh {
namespace {

// Doubles, although mesh coordinates are floats, so that cross products and long sums add little
// rounding error of their own.
struct V {
    double x, y, z;
};
// The index is not range-checked, so the mesh must already hold valid indices.
V pos(const Mesh& m, std::uint32_t i) {
    return {m.vertices[i].x, m.vertices[i].y, m.vertices[i].z};
}
V crossV(V a, V b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V subV(V a, V b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dotV(V a, V b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Volume enclosed by a subset's faces: positive when every face's normal, cross(b - a, c - a),
// points outwards, and the true volume only when the surface is closed.
double signedVolume(const Mesh& m, const MeshSubset& s) {
    double volume = 0;
    // Steps by whole faces, so indexCount must be a multiple of 3 or the last f[2] reads past the
    // subset.
    for (std::uint32_t i = 0; i < s.indexCount; i += 3) {
        const std::uint32_t* f = &m.indices[s.firstIndex + i];
        // Each face adds the signed volume of the tetrahedron it forms with the origin, e.g. 1/6
        // for (1,0,0), (0,1,0), (0,0,1). On a closed surface the parts outside the solid cancel,
        // so the position of the origin does not matter.
        volume += dotV(pos(m, f[0]), crossV(pos(m, f[1]), pos(m, f[2]))) / 6;
    }
    return volume;
}

// Every face's winding agrees with its vertices' stored normals.
void expectWindingMatchesNormals(const Mesh& m) {
    for (std::size_t i = 0; i < m.indices.size(); i += 3) {
        const V a = pos(m, m.indices[i]);
        // Left unnormalised because just the sign of the dot product counts. A face without area
        // gives a zero vector and therefore fails the check.
        const V n = crossV(subV(pos(m, m.indices[i + 1]), a), subV(pos(m, m.indices[i + 2]), a));
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& v = m.vertices[m.indices[i + static_cast<std::size_t>(k)]];
            EXPECT_GT(dotV(n, {v.nx, v.ny, v.nz}), 0) << "face " << i / 3;
        }
    }
}

TEST(HeadMesh, BoxIsClosedWithOutwardFlatFaces) {
    const Mesh box = makeBox(2, 0.1f, 0.4f);
    // Four corners for each of six sides: corners are not shared between sides, which lets each
    // side keep a flat normal. The indices are 6 sides x 2 triangles x 3 = 36.
    EXPECT_EQ(box.vertices.size(), 24u);
    EXPECT_EQ(box.indices.size(), 36u);
    ASSERT_EQ(box.subsets.size(), 1u);
    const MeshBounds b = boundsOf(box);
    // The arguments are full extents centred on the origin, so a width of 2 runs from -1 to 1.
    EXPECT_EQ(b.min, (std::array<float, 3>{-1, -0.05f, -0.2f}));
    EXPECT_EQ(b.max, (std::array<float, 3>{1, 0.05f, 0.2f}));
    EXPECT_NEAR(signedVolume(box, box.subsets[0]), 2 * 0.1 * 0.4, 1e-6);
    expectWindingMatchesNormals(box);
}

TEST(HeadMesh, SphereHasItsPolesOnZAndFacesOutwards) {
    const Mesh sphere = makeSphere(5.1f, 30, 30);
    for (const MeshVertex& v : sphere.vertices) {
        EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 5.1f, 1e-4f);
    }
    const MeshBounds b = boundsOf(sphere);
    EXPECT_NEAR(b.max[2], 5.1f, 1e-5f);
    EXPECT_NEAR(b.min[2], -5.1f, 1e-5f);
    // 30 x 30 minus the degenerate triangles at the poles.
    EXPECT_EQ(sphere.indices.size() / 3, 30u * 2 * 29);
    const double volume = signedVolume(sphere, sphere.subsets[0]);
    // Flat facets lie inside the true sphere, so the volume falls a little short of 555.6; 97% of
    // that is about 539. Inward winding would make the volume negative and fail here too.
    EXPECT_GT(volume, 0.97 * 4.0 / 3 * 3.14159265 * 5.1 * 5.1 * 5.1);
    expectWindingMatchesNormals(sphere);
    // Its wireframe: every edge once (the triangles' edges, shared ones counted once).
    const std::vector<std::uint32_t> lines = wireframeEdges(sphere, sphere.subsets[0]);
    std::set<std::pair<std::uint32_t, std::uint32_t>> unique;
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        // Ordering the two ends makes 3-7 and 7-3 the same entry, so an edge listed from both of
        // its faces would shrink the set below the line count.
        unique.insert(std::minmax(lines[i], lines[i + 1]));
    }
    EXPECT_EQ(unique.size(), lines.size() / 2);
    // 1740 faces have 5220 sides, and an edge is shared by at most two of them, so at least 2610
    // edges are expected.
    EXPECT_GT(lines.size() / 2, sphere.indices.size() / 3); // more edges than faces
}

// Shoelace formula: positive for counter-clockwise points with y up, negative for clockwise. The
// unit square sums to 2 and yields 1.
double polygonArea(const std::vector<std::array<float, 2>>& p) {
    double a = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const auto& u = p[i];
        // The modulo joins the last point back to the first, so callers do not repeat it.
        const auto& v = p[(i + 1) % p.size()];
        a += double(u[0]) * v[1] - double(v[0]) * u[1];
    }
    return a / 2;
}

double trianglesArea(const std::vector<std::array<float, 2>>& p,
                     const std::vector<std::uint32_t>& t) {
    double a = 0;
    for (std::size_t i = 0; i < t.size(); i += 3) {
        // Taking each triangle's absolute area keeps overlapping or outside triangles from
        // cancelling; they push the sum above the polygon's area instead.
        a += std::fabs(polygonArea({p[t[i]], p[t[i + 1]], p[t[i + 2]]}));
    }
    return a;
}

TEST(HeadMesh, EarClippingCoversSimplePolygonsOfEitherWinding) {
    using Polygon = std::vector<std::array<float, 2>>;
    const Polygon square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Polygon ell{{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}};
    // An X like a letter's: twelve corners, four reflex ones.
    const Polygon cross{{0, 0}, {1, 0}, {2, 1.5f}, {3, 0}, {4, 0}, {2.5f, 2},
                        {4, 4}, {3, 4}, {2, 2.5f}, {1, 4}, {0, 4}, {1.5f, 2}};
    // Copied by value, so reversing the points leaves the polygons above untouched.
    for (Polygon p : {square, ell, cross}) {
        for (int reversed = 0; reversed < 2; ++reversed) {
            if (reversed != 0) {
                std::reverse(p.begin(), p.end());
            }
            std::vector<std::uint32_t> t;
            ASSERT_TRUE(triangulatePolygon(p, t));
            // A simple polygon with n corners splits into n - 2 triangles: 2 for the square, 4 for
            // the L and 10 for the X, which is 30 indices.
            EXPECT_EQ(t.size(), 3 * (p.size() - 2));
            EXPECT_NEAR(trianglesArea(p, t), std::fabs(polygonArea(p)), 1e-5);
        }
    }
    std::vector<std::uint32_t> t;
    // Two points enclose no area, so the call must report failure.
    EXPECT_FALSE(triangulatePolygon({{0, 0}, {1, 1}}, t));
}

TEST(HeadMesh, ExtrudedOutlineIsAClosedSolidOfTheGivenDepth) {
    const Outline outline{
        {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}, {0, 3}}, // L, closing point repeated
        {{5, 0}, {5, 1}, {6, 1}, {6, 0}},                         // square, clockwise
        {{9, 9}, {9, 9}},                                         // degenerate: left out
    };
    const Mesh mesh = extrudeOutline(outline, 0.1f);
    ASSERT_EQ(mesh.subsets.size(), 1u);
    const MeshBounds b = boundsOf(mesh);
    EXPECT_EQ(b.min[2], 0);
    EXPECT_EQ(b.max[2], 0.1f);
    // The square's right side. Had the degenerate contour at (9,9) been kept, this would be 9.
    EXPECT_EQ(b.max[0], 6);
    // The L has area 5 and the square 1, giving 0.6. The clockwise square must add to the solid;
    // treated as a hole it would leave 0.4.
    EXPECT_NEAR(signedVolume(mesh, mesh.subsets[0]), (5 + 1) * 0.1, 1e-5);
    expectWindingMatchesNormals(mesh);
}

TEST(HeadMesh, TextFormatRoundTrips) {
    Mesh box = makeBox(1, 2, 3);
    // Splits the box's 36 indices into two halves of six faces. The text gives a face count per
    // subset and no start, so the reader has to work out 18 for the second one.
    box.subsets = {{"one", 0, 18}, {"two", 18, 18}};
    Mesh read;
    std::string error;
    ASSERT_TRUE(readMesh(writeMesh(box), read, error)) << error;
    EXPECT_TRUE(read.hasNormals);
    EXPECT_EQ(read.vertices, box.vertices);
    EXPECT_EQ(read.indices, box.indices);
    ASSERT_EQ(read.subsets.size(), 2u);
    EXPECT_EQ(read.subsets[1].name, "two");
    EXPECT_EQ(read.subsets[1].firstIndex, 18u);
    EXPECT_EQ(read.subsets[1].indexCount, 18u);

    // Without normals, with comments, blank lines and CR LF line ends.
    const std::string text = "# a triangle\r\nKelvaneMesh 1\r\n\r\nvertices 3 positions\r\n"
                             "0 0 0\r\n1 0 0\r\n0 1 0\r\nsubsets 1\r\nsubset 0 tri 1\r\n0 2 1\r\n";
    // Reads into the mesh that still holds the box, so old indices and the normals flag must be
    // replaced, not added to.
    ASSERT_TRUE(readMesh(text, read, error)) << error;
    EXPECT_FALSE(read.hasNormals);
    EXPECT_EQ(read.indices, (std::vector<std::uint32_t>{0, 2, 1}));
    computeNormals(read);
    EXPECT_TRUE(read.hasNormals);
    // (0,0,0), (0,1,0), (1,0,0) wound this way faces -z.
    EXPECT_EQ(read.vertices[0].nz, -1);
}

TEST(HeadMesh, BadFilesAreRefusedWithTheirLine) {
    const std::string head = "KelvaneMesh 1\nvertices 3 positions\n0 0 0\n1 0 0\n0 1 0\n";
    struct Case {
        std::string text;
        std::string where;
    };
    const Case cases[] = {
        {"", "line 0"},
        {"KelvaneMesh 2\n", "line 1"},
        {"KelvaneMesh 1\nvertices -3 positions\n", "line 2"},
        {"KelvaneMesh 1\nvertices 2 normals\n0 0 0\n", "line 3"},     // three numbers, not six
        {"KelvaneMesh 1\nvertices 1 positions\n0 nan 0\n", "line 3"}, // not finite
        {"KelvaneMesh 1\nvertices 9 positions\n0 0 0\n", "line 3"},   // fewer than announced
        {head + "subsets 1\nsubset 0 a 1\n0 1 3\n", "line 8"},        // index out of range
        {head + "subsets 1\nsubset 1 a 1\n0 1 2\n", "line 7"},        // out of order
        {head + "subsets 1\nsubset 0 a 2\n0 1 2\n", "line 8"},        // missing face
        {head + "subsets 1\nsubset 0 a 1\n0 1 2\nextra\n", "line 9"}, // trailing text
        {head + "subsets 1\nsubset 0 a 1\n0 1 2 3\n", "line 8"},
    };
    for (const Case& c : cases) {
        Mesh mesh;
        std::string error;
        EXPECT_FALSE(readMesh(c.text, mesh, error)) << c.text;
        EXPECT_EQ(error.rfind(c.where + ":", 0), 0u) << error;
    }
}

TEST(HeadMesh, AdjacencyJoinsFacesAcrossSplitVertices) {
    // Two triangles sharing the edge (1,0,0)-(0,1,0), each with vertices of its own.
    Mesh m;
    // The shared edge is vertices 1-2 in the first face and 5-3 in the second, so it can be
    // matched by position but not by index.
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    m.indices = {0, 1, 2, 3, 4, 5};
    m.subsets = {{"s", 0, 6}};
    const std::vector<std::uint32_t> adjacency = faceAdjacency(m);
    ASSERT_EQ(adjacency.size(), 6u);
    // One entry per index, for the edge from that corner to the next in its face. Entry 1 (1 to 2)
    // borders face 1 and entry 5 (5 to 3) borders face 0; the others are open.
    EXPECT_EQ(adjacency, (std::vector<std::uint32_t>{kNoFace, 1, kNoFace, kNoFace, kNoFace, 0}));
}

// Collects faces by coordinates, so renumbered vertices or reordered faces compare equal. A
// multiset also notices a face that was lost, doubled or flipped.
std::multiset<std::array<float, 9>> facesOf(const Mesh& m, const MeshSubset& s) {
    std::multiset<std::array<float, 9>> faces;
    for (std::uint32_t i = 0; i < s.indexCount; i += 3) {
        std::array<std::array<float, 3>, 3> corners;
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& v =
                m.vertices[m.indices[s.firstIndex + i + static_cast<std::uint32_t>(k)]];
            corners[static_cast<std::size_t>(k)] = {v.x, v.y, v.z};
        }
        // The same face whichever corner comes first, winding kept.
        std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()),
                    corners.end());
        faces.insert({corners[0][0], corners[0][1], corners[0][2], corners[1][0], corners[1][1],
                      corners[1][2], corners[2][0], corners[2][1], corners[2][2]});
    }
    return faces;
}

TEST(HeadMesh, VertexCacheOrderKeepsEachSubsetsFacesAndMissesLess) {
    Mesh sphere = makeSphere(1, 40, 30);
    Mesh other = makeBox(1, 1, 1);
    // Two subsets; the faces of the first shuffled.
    const auto sphereFaces = static_cast<std::uint32_t>(sphere.indices.size());
    for (MeshVertex v : other.vertices) {
        sphere.vertices.push_back(v);
    }
    for (std::uint32_t i : other.indices) {
        // Runs after the box's vertices were appended, so size - 24 is where they begin: 1295 - 24
        // = 1271.
        sphere.indices.push_back(i + static_cast<std::uint32_t>(sphere.vertices.size() - 24));
    }
    sphere.subsets = {{"sphere", 0, sphereFaces}, {"box", sphereFaces, 36}};
    std::vector<std::array<std::uint32_t, 3>> faces;
    for (std::uint32_t i = 0; i < sphereFaces; i += 3) {
        // Whole triples are shuffled, which changes the order of faces but not their corners or
        // winding.
        faces.push_back({sphere.indices[i], sphere.indices[i + 1], sphere.indices[i + 2]});
    }
    std::mt19937 random(7);
    std::shuffle(faces.begin(), faces.end(), random);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        std::copy(faces[f].begin(), faces[f].end(), sphere.indices.begin() + 3 * f);
    }
    const auto before0 = facesOf(sphere, sphere.subsets[0]);
    const auto before1 = facesOf(sphere, sphere.subsets[1]);
    const double missesBefore = averageCacheMissRatio(sphere, 16);

    optimizeForVertexCache(sphere);
    // Compared per subset, so a face may move within its own index range but not into the other's.
    EXPECT_EQ(facesOf(sphere, sphere.subsets[0]), before0);
    EXPECT_EQ(facesOf(sphere, sphere.subsets[1]), before1);
    EXPECT_EQ(sphere.vertices.size(), 41u * 31 + 24);
    const double missesAfter = averageCacheMissRatio(sphere, 16);
    EXPECT_LT(missesAfter, 0.5 * missesBefore);
    EXPECT_LT(missesAfter, 1.0);
}

// The head as committed: the asset the preview compiles in.
TEST(HeadMesh, CommittedHeadHasTheSizePlacementAndSubsetsOfTheHead) {
    // Opened as binary so that the reader gets the file's own line ends on any platform.
    std::ifstream file(KELVANE_SOURCE_DIR "/resources/head/head.mesh", std::ios::binary);
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    Mesh head;
    std::string error;
    ASSERT_TRUE(readMesh(text.str(), head, error)) << error;
    ASSERT_EQ(head.subsets.size(), 4u);
    EXPECT_EQ(head.subsets[0].name, "cranium");
    EXPECT_EQ(head.subsets[1].name, "upperTeeth");
    EXPECT_EQ(head.subsets[2].name, "lowerTeeth");
    EXPECT_EQ(head.subsets[3].name, "jaw");
    const MeshBounds b = boundsOf(head);
    EXPECT_NEAR(b.min[1], 0.42f, 0.03f); // chin
    EXPECT_NEAR(b.max[1], 2.0f, 0.001f); // top
    EXPECT_NEAR(b.max[0] - b.min[0], 1.1f, 0.05f);
    EXPECT_NEAR(b.max[0], -b.min[0], 0.001f); // symmetric
    // Every part is a closed surface wound outwards, and the teeth are in front (-z).
    for (const MeshSubset& s : head.subsets) {
        EXPECT_GT(signedVolume(head, s), 0) << s.name;
        double z = 0;
        for (std::uint32_t i = 0; i < s.indexCount; ++i) {
            // Summed over indices, so a vertex counts once for each face corner that uses it;
            // dividing by indexCount gives the mean.
            z += head.vertices[head.indices[s.firstIndex + i]].z;
        }
        if (s.name.find("Teeth") != std::string::npos) {
            EXPECT_LT(z / s.indexCount, -0.2) << s.name;
        }
    }
    // Normals are unit length and mostly agree with the winding.
    std::size_t agree = 0;
    for (std::size_t i = 0; i < head.indices.size(); i += 3) {
        const V a = pos(head, head.indices[i]);
        const V n = crossV(subV(pos(head, head.indices[i + 1]), a),
                           subV(pos(head, head.indices[i + 2]), a));
        // Tests the first corner of each face against the winding, unlike the stricter helper used
        // for the generated shapes.
        const MeshVertex& v = head.vertices[head.indices[i]];
        agree += dotV(n, {v.nx, v.ny, v.nz}) > 0 ? 1 : 0;
        EXPECT_NEAR(v.nx * v.nx + v.ny * v.ny + v.nz * v.nz, 1, 1e-3);
    }
    // Integer arithmetic rounds the limit down: with 1000 faces, more than 980 must agree.
    EXPECT_GT(agree, head.indices.size() / 3 * 98 / 100);
}

} // namespace
} // namespace headmesh
