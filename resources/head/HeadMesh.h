#pragma once

// Triangle meshes of the head preview, without any graphics interface: the generated shapes
// (boxes, sphere, extruded outlines), the head mesh's text format with its reader and writer,
// normals and the reordering for the vertex cache. Beside the head mesh itself (head.mesh),
// so that the tool that writes it (tools/mkhead) and the preview that reads it (ui/) share
// it without the tool reaching into the window's folder.
//
// Head mesh text format ("KelvaneMesh 1"), one record a line, '#' starts a comment line:
//
//   KelvaneMesh 1
//   vertices <count> normals|positions
//   <x> <y> <z> [<nx> <ny> <nz>]          (count lines; normals only with "normals")
//   subsets <count>
//   subset <index> <name> <faceCount>
//   <a> <b> <c>                            (faceCount lines, 0-based vertex indexes)
//
// Subsets are listed in index order 0, 1, 2...; a face's three vertices go clockwise seen
// from outside (left-handed front faces).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace headmesh {

struct MeshVertex {
    float x = 0;
    float y = 0;
    float z = 0;
    float nx = 0;
    float ny = 0;
    float nz = 0;
    friend bool operator==(const MeshVertex&, const MeshVertex&) = default;
};

// A run of triangles (3 indexes each) within the mesh's index list.
struct MeshSubset {
    std::string name;
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
};

struct Mesh {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices; // triangle list, subsets one after the other
    std::vector<MeshSubset> subsets;
    bool hasNormals = false;
};

struct MeshBounds {
    std::array<float, 3> min{};
    std::array<float, 3> max{};
};
// Over all vertices; zeros for an empty mesh.
MeshBounds boundsOf(const Mesh& mesh);

// Box of the given sizes centred on the origin, flat faces (24 vertices, 12 triangles).
Mesh makeBox(float width, float height, float depth);
// Sphere centred on the origin, its poles on the z axis: `slices` around, `stacks` from pole
// to pole.
Mesh makeSphere(float radius, int slices, int stacks);

// A letter's outline: closed polygons (the last point does not repeat the first) in the x, y
// plane, y up. Overlapping or touching polygons are allowed; holes are not.
using Outline = std::vector<std::vector<std::array<float, 2>>>;
// The outline filled and extruded: front face at z = 0, back face at z = depth, side walls.
// Polygons that are degenerate or that cannot be cut into triangles are left out.
Mesh extrudeOutline(const Outline& outline, float depth);
// Cuts a simple polygon (either winding) into triangles by clipping ears; appends index
// triples into `triangles` (indexes into `polygon`). False when the polygon is not simple.
bool triangulatePolygon(const std::vector<std::array<float, 2>>& polygon,
                        std::vector<std::uint32_t>& triangles);

// Reads the text format. On failure returns false with a message in `error` (line number and
// what was wrong) and leaves `mesh` unspecified.
bool readMesh(std::string_view text, Mesh& mesh, std::string& error);
// Writes the text format, with normals when the mesh has them.
std::string writeMesh(const Mesh& mesh);

// Smooth normals: each vertex gets the normalised sum of its faces' area-weighted normals,
// the faces of every subset alike. Sets hasNormals.
void computeNormals(Mesh& mesh);

// For each face edge (3 per face, in face order), the neighbouring face across it, or
// kNoFace. Vertices at the same position count as one point, so faces meet across split
// vertices too.
inline constexpr std::uint32_t kNoFace = 0xFFFFFFFFu;
std::vector<std::uint32_t> faceAdjacency(const Mesh& mesh);

// Reorders each subset's faces so that neighbours follow each other (a walk over the
// adjacency that goes on from the latest face, or from the most recent one that still has an
// unvisited neighbour), then renumbers the vertices in order of first use. The set of faces of
// each subset stays the same.
void optimizeForVertexCache(Mesh& mesh);

// Average number of vertices a small first-in first-out cache of `cacheSize` misses per
// triangle: a measure of the face order.
double averageCacheMissRatio(const Mesh& mesh, int cacheSize);

// The triangles' edges of a subset as a line list (each edge once), for wireframe drawing.
std::vector<std::uint32_t> wireframeEdges(const Mesh& mesh, const MeshSubset& subset);

} // namespace headmesh
