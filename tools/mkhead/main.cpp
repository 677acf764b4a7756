// mkhead: generates the head mesh of the 3D preview, resources/head/head.mesh. Run once
// after changing the shapes below; its output is committed and compiled in as a resource.
//
//   mkhead <output file>
//
// The head is a stylised skull, about 1.1 wide and 1.6 high, its lowest point (the chin) at
// y = 0.42 and its top at y = 2, facing -z. The preview turns it about the point (0, 1, 0).
// Four subsets: 0 cranium (bone), 1 upper teeth, 2 lower teeth, 3 jaw (bone).
#include "resources/head/HeadMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>

namespace {

using headmesh::Mesh;
using headmesh::MeshVertex;

constexpr double kPi = std::numbers::pi;

struct V3 {
    double x = 0;
    double y = 0;
    double z = 0;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(double s, V3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
double dotV(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 crossV(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 unit(V3 a) {
    const double l = std::sqrt(dotV(a, a));
    return l > 0 ? (1 / l) * a : a;
}

double smoothstep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}
// x raised to e keeping its sign: superellipse sections look boxier than ellipses.
double signedPow(double x, double e) {
    return std::copysign(std::pow(std::fabs(x), e), x);
}

// One closed part being built: vertices and faces, oriented afterwards.
struct Part {
    std::vector<V3> points;
    std::vector<std::array<std::uint32_t, 3>> faces;

    std::uint32_t Add(V3 p) {
        points.push_back(p);
        return static_cast<std::uint32_t>(points.size() - 1);
    }
    void quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        faces.push_back({a, b, c});
        faces.push_back({a, c, d});
    }
    // Winds every face the same way as the part's majority seen from `inside`: faces whose
    // normal points outwards on the whole (the file's front-face rule).
    void orientFrom(V3 inside) {
        double sum = 0;
        for (const auto& f : faces) {
            const V3 n = crossV(points[f[1]] - points[f[0]], points[f[2]] - points[f[0]]);
            sum += dotV(n, points[f[0]] - inside);
        }
        if (sum < 0) {
            for (auto& f : faces) {
                std::swap(f[1], f[2]);
            }
        }
    }
};

// A tube of rings (each `around` points, closed) with both ends capped by a fan. Side faces
// face away from their ring's centre, caps away from the neighbouring ring.
void tube(Part& part, const std::vector<std::vector<V3>>& rings) {
    const auto around = static_cast<std::uint32_t>(rings.front().size());
    const auto base = static_cast<std::uint32_t>(part.points.size());
    std::vector<V3> centres;
    for (const auto& ring : rings) {
        V3 centre;
        for (const V3& p : ring) {
            part.Add(p);
            centre = centre + p;
        }
        centres.push_back((1.0 / around) * centre);
    }
    const auto at = [&](std::size_t r, std::uint32_t j) {
        return base + static_cast<std::uint32_t>(r) * around + j % around;
    };
    const auto facing = [&](std::array<std::uint32_t, 3> f, V3 outward) {
        const V3 n =
            crossV(part.points[f[1]] - part.points[f[0]], part.points[f[2]] - part.points[f[0]]);
        if (dotV(n, outward) < 0) {
            std::swap(f[1], f[2]);
        }
        part.faces.push_back(f);
    };
    for (std::size_t r = 0; r + 1 < rings.size(); ++r) {
        for (std::uint32_t j = 0; j < around; ++j) {
            const V3 out = part.points[at(r, j)] - centres[r];
            facing({at(r, j), at(r, j + 1), at(r + 1, j + 1)}, out);
            facing({at(r, j), at(r + 1, j + 1), at(r + 1, j)}, out);
        }
    }
    const std::size_t last = rings.size() - 1;
    for (auto [r, neighbour] : {std::pair{std::size_t{0}, std::size_t{1}}, {last, last - 1}}) {
        const std::uint32_t c = part.Add(centres[r]);
        const V3 out = centres[r] - centres[neighbour];
        for (std::uint32_t j = 0; j < around; ++j) {
            facing({c, at(r, j), at(r, j + 1)}, out);
        }
    }
}

// Cranium, with the upper face: a loft of horizontal sections from the floor of the skull
// (y = 0.84) to the top (y = 2), sockets and nasal opening pressed into the front.
Part cranium() {
    constexpr int kAround = 44;
    constexpr int kRings = 34;
    constexpr double kFloor = 0.84;
    constexpr double kWidest = 1.42;
    Part part;
    const auto section = [&](double y, double u) {
        double w = 0;
        double front = 0;
        double back = 0;
        if (y >= kWidest) {
            const double t = (y - kWidest) / (2 - kWidest);
            const double s = std::sqrt(std::max(0.0, 1 - t * t));
            w = 0.55 * s;
            front = 0.57 * s;
            back = 0.66 * s;
        } else {
            const double q = (kWidest - y) / (kWidest - kFloor);
            w = 0.55 - 0.1 * q * q;
            front = 0.57 - 0.05 * q;
            back = 0.66 * std::sqrt(std::max(0.0, 1 - 0.72 * q * q));
        }
        const double c = std::cos(u);
        const double s = std::sin(u);
        const double frontness = std::max(0.0, c);
        // The forehead is narrower than the crown, and the upper jaw narrows towards the teeth.
        const double temples = 0.08 * smoothstep(1.75, 1.4, y) * smoothstep(0.9, 1.3, y);
        // The base of the skull rounds in towards the neck.
        const double backness = std::max(0.0, -c);
        const double narrow = 0.5 * smoothstep(1.22, kFloor + 0.04, y) * frontness * frontness +
                              temples * frontness + 0.3 * smoothstep(1.15, kFloor, y) * backness;
        V3 p{w * (1 - narrow) * signedPow(s, 0.8), y, -(c > 0 ? front : back) * signedPow(c, 0.8)};
        p.z += 0.03;
        if (frontness > 0) {
            const double ax = std::fabs(p.x);
            // Brow ridge.
            p.z -= 0.035 * frontness * std::exp(-std::pow((y - 1.45) / 0.045, 2)) *
                   std::exp(-std::pow(ax / 0.4, 4));
            // Eye sockets: deep, with flat floors.
            const double re = std::pow((ax - 0.19) / 0.11, 2) + std::pow((y - 1.31) / 0.095, 2);
            p.z += 0.26 * frontness * std::exp(-std::pow(re, 1.6));
            // Nasal opening, wider at its base.
            const double half = 0.025 + 0.035 * smoothstep(1.2, 1.04, y);
            const double rn = std::pow(ax / half, 2) + std::pow((y - 1.1) / 0.075, 2);
            p.z += 0.17 * frontness * std::exp(-std::pow(rn, 1.5));
            // Cheekbones stand out below and beside the sockets.
            const double rc = std::pow((ax - 0.34) / 0.1, 2) + std::pow((y - 1.16) / 0.06, 2);
            p.x += std::copysign(0.05 * std::exp(-rc), p.x);
            p.z -= 0.03 * frontness * std::exp(-rc);
        }
        return p;
    };
    std::vector<std::uint32_t> ringStart;
    // Evenly spaced rings up to the widest section, then evenly spaced by angle over the dome.
    constexpr int kLowRings = 10;
    for (int k = 0; k < kRings; ++k) {
        double y = 0;
        if (k < kLowRings) {
            y = kFloor + (kWidest - kFloor) * k / kLowRings;
        } else {
            const double angle = kPi / 2 * (k - kLowRings) / (kRings - kLowRings);
            y = kWidest + (2 - kWidest) * std::sin(angle);
        }
        ringStart.push_back(static_cast<std::uint32_t>(part.points.size()));
        for (int j = 0; j < kAround; ++j) {
            part.Add(section(y, 2 * kPi * j / kAround));
        }
    }
    const auto at = [&](int k, int j) {
        return ringStart[static_cast<std::size_t>(k)] + static_cast<std::uint32_t>(j % kAround);
    };
    for (int k = 0; k + 1 < kRings; ++k) {
        for (int j = 0; j < kAround; ++j) {
            part.quad(at(k, j), at(k, j + 1), at(k + 1, j + 1), at(k + 1, j));
        }
    }
    const std::uint32_t top = part.Add({0, 2, 0.03});
    const std::uint32_t bottom = part.Add({0, kFloor + 0.04, 0.03});
    for (int j = 0; j < kAround; ++j) {
        part.faces.push_back({top, at(kRings - 1, j + 1), at(kRings - 1, j)});
        part.faces.push_back({bottom, at(0, j), at(0, j + 1)});
    }
    part.orientFrom({0, 1.4, 0.03});
    // The two fans close the loft at its poles: each faces away from the skull's middle.
    for (auto f = part.faces.size() - 2 * kAround; f < part.faces.size(); ++f) {
        auto& face = part.faces[f];
        const V3 a = part.points[face[0]];
        const V3 n = crossV(part.points[face[1]] - a, part.points[face[2]] - a);
        if (dotV(n, a - V3{0, 1.4, 0.03}) < 0) {
            std::swap(face[1], face[2]);
        }
    }
    return part;
}

// The curve of the jaw and teeth seen from above: a U opening towards +z.
struct Arch {
    double rx = 0;
    double rz = 0;
    double z0 = 0;
    V3 at(double a, double y) const { return {rx * std::sin(a), y, z0 - rz * std::cos(a)}; }
    V3 tangent(double a) const { return unit({rx * std::cos(a), 0, rz * std::sin(a)}); }
    V3 outward(double a) const { return unit({rz * std::sin(a), 0, -rx * std::cos(a)}); }
};

constexpr Arch kJawArch{0.34, 0.47, 0.02};

// The jaw: a rounded band along the arch, low at the chin, rising into the hinges.
Part jaw() {
    constexpr int kSteps = 40;
    constexpr int kAround = 12;
    std::vector<std::vector<V3>> rings;
    for (int i = 0; i <= kSteps; ++i) {
        const double s = -1 + 2.0 * i / kSteps;
        const double a = s * 1.75;
        const double bottom = 0.42 + 0.2 * s * s;
        const double top = 0.68 + 0.38 * smoothstep(0.55, 0.92, std::fabs(s));
        // Thicker at the chin.
        const double half = 0.03 + 0.018 * (1 - smoothstep(0.0, 0.4, std::fabs(s)));
        const V3 n = kJawArch.outward(a);
        const V3 centre = kJawArch.at(a, (bottom + top) / 2);
        std::vector<V3> ring;
        for (int j = 0; j < kAround; ++j) {
            const double phi = 2 * kPi * j / kAround;
            const double across = half * signedPow(std::cos(phi), 0.5);
            const double up = (top - bottom) / 2 * signedPow(std::sin(phi), 0.5);
            ring.push_back(centre + across * n + V3{0, up, 0});
        }
        rings.push_back(std::move(ring));
    }
    Part part;
    tube(part, rings);
    return part;
}

// A row of teeth along an arch: small boxes, their fronts facing out of the arch.
Part teeth(const Arch& arch, double bottom, double top, int count, double spread) {
    Part part;
    for (int i = 0; i < count; ++i) {
        const double a = -spread + 2 * spread * (i + 0.5) / count;
        // Front teeth are narrower and taller than the back ones.
        const double side = std::fabs(a) / spread;
        const double width = 0.042 + 0.02 * side;
        const double depth = 0.04 + 0.03 * side;
        const double y0 = bottom + (top > bottom ? 0.015 * side : 0);
        const V3 t = arch.tangent(a);
        const V3 n = arch.outward(a);
        const V3 c = arch.at(a, 0);
        std::array<std::uint32_t, 8> corner{};
        int k = 0;
        for (int iy = 0; iy < 2; ++iy) {
            for (int in = 0; in < 2; ++in) {
                for (int it = 0; it < 2; ++it) {
                    const double y = iy == 0 ? y0 : top;
                    const V3 p = c + (it ? 0.5 : -0.5) * width * t + (in ? 0.5 : -0.5) * depth * n;
                    corner[static_cast<std::size_t>(k++)] = part.Add({p.x, y, p.z});
                }
            }
        }
        // Corner index bits: t (1), n (2), y (4).
        const std::array<std::array<int, 4>, 6> quads{
            {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}}};
        const auto first = part.faces.size();
        for (const auto& q : quads) {
            part.quad(
                corner[static_cast<std::size_t>(q[0])], corner[static_cast<std::size_t>(q[1])],
                corner[static_cast<std::size_t>(q[2])], corner[static_cast<std::size_t>(q[3])]);
        }
        V3 centre;
        for (std::uint32_t v : corner) {
            centre = centre + part.points[v];
        }
        centre = (1.0 / 8) * centre;
        for (auto f = first; f < part.faces.size(); ++f) {
            auto& face = part.faces[f];
            const V3 nn = crossV(part.points[face[1]] - part.points[face[0]],
                                 part.points[face[2]] - part.points[face[0]]);
            if (dotV(nn, part.points[face[0]] - centre) < 0) {
                std::swap(face[1], face[2]);
            }
        }
    }
    return part;
}

// Teeth boxes share corners between faces of different directions: each face gets its own
// vertices so that the boxes keep their flat faces. Curved parts share their vertices.
void append(Mesh& mesh, const Part& part, const char* name, bool flat) {
    Mesh piece;
    if (flat) {
        for (const auto& f : part.faces) {
            for (std::uint32_t v : f) {
                const V3 p = part.points[v];
                piece.vertices.push_back({float(p.x), float(p.y), float(p.z), 0, 0, 0});
                piece.indices.push_back(static_cast<std::uint32_t>(piece.vertices.size() - 1));
            }
        }
    } else {
        for (const V3& p : part.points) {
            piece.vertices.push_back({float(p.x), float(p.y), float(p.z), 0, 0, 0});
        }
        for (const auto& f : part.faces) {
            piece.indices.insert(piece.indices.end(), f.begin(), f.end());
        }
    }
    computeNormals(piece);
    const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    mesh.vertices.insert(mesh.vertices.end(), piece.vertices.begin(), piece.vertices.end());
    headmesh::MeshSubset subset{name, static_cast<std::uint32_t>(mesh.indices.size()),
                                static_cast<std::uint32_t>(piece.indices.size())};
    for (std::uint32_t i : piece.indices) {
        mesh.indices.push_back(base + i);
    }
    mesh.subsets.push_back(subset);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkhead <output file>\n");
        return 2;
    }
    Mesh mesh;
    append(mesh, cranium(), "cranium", false);
    append(mesh, teeth({0.33, 0.47, 0.02}, 0.745, 0.87, 14, 1.12), "upperTeeth", true);
    append(mesh, teeth({0.315, 0.45, 0.02}, 0.63, 0.74, 14, 1.08), "lowerTeeth", true);
    append(mesh, jaw(), "jaw", false);
    mesh.hasNormals = true;

    std::ofstream out(argv[1], std::ios::binary);
    out << "# Kelvane head: a stylised skull generated by tools/mkhead. Subsets 0 and 3 are\n"
           "# bone (cranium, jaw), 1 and 2 teeth. Faces -z; chin at y = 0.42, top at y = 2.\n";
    out << writeMesh(mesh);
    if (!out) {
        std::fprintf(stderr, "mkhead: cannot write %s\n", argv[1]);
        return 1;
    }
    const headmesh::MeshBounds b = headmesh::boundsOf(mesh);
    std::printf("mkhead: %zu vertices, %zu faces, x %.3f..%.3f, y %.3f..%.3f, z %.3f..%.3f\n",
                mesh.vertices.size(), mesh.indices.size() / 3, double(b.min[0]), double(b.max[0]),
                double(b.min[1]), double(b.max[1]), double(b.min[2]), double(b.max[2]));
    return 0;
}
