#include "src/main/tray_image.h"

#include <cmath>

namespace quillaberg {

namespace {

// Geometry in pixels; (0, 0) is the image's top-left corner.
struct Point {
    double x;
    double y;
};

struct RoundedRect {
    double left;
    double top;
    double right;
    double bottom;
    double radius;
};

struct Triangle {
    Point a;
    Point b;
    Point c;
};

double max(double a, double b)
{
    return a > b ? a : b;
}

// Inside the rectangle grown by `grow` on every side (corners stay round).
bool inside(const RoundedRect& rect, Point p, double grow)
{
    const double inner_left = rect.left + rect.radius;
    const double inner_right = rect.right - rect.radius;
    const double inner_top = rect.top + rect.radius;
    const double inner_bottom = rect.bottom - rect.radius;
    const double dx = max(max(inner_left - p.x, p.x - inner_right), 0);
    const double dy = max(max(inner_top - p.y, p.y - inner_bottom), 0);
    const double reach = rect.radius + grow;
    return dx * dx + dy * dy <= reach * reach;
}

// An edge a→b with its unit normal, worked out once.
struct Edge {
    Point a;
    double nx;
    double ny;
};

Edge edge(Point a, Point b)
{
    const double ex = b.x - a.x;
    const double ey = b.y - a.y;
    const double length = std::sqrt(ex * ex + ey * ey);
    return { a, -ey / length, ex / length };
}

// Signed distance of `p` from the edge, positive on the edge's left.
double side(const Edge& e, Point p)
{
    return e.nx * (p.x - e.a.x) + e.ny * (p.y - e.a.y);
}

// A triangle as its three edges, each pointing inwards.
struct Wedge {
    Edge edges[3];
};

Wedge wedge(const Triangle& t)
{
    Wedge w { { edge(t.a, t.b), edge(t.b, t.c), edge(t.c, t.a) } };
    if (side(w.edges[0], t.c) < 0)
        w = { { edge(t.b, t.a), edge(t.c, t.b), edge(t.a, t.c) } };
    return w;
}

// Inside the triangle with every edge moved outwards by `grow`.
bool inside(const Wedge& w, Point p, double grow)
{
    return side(w.edges[0], p) >= -grow && side(w.edges[1], p) >= -grow && side(w.edges[2], p) >= -grow;
}

struct Bubble {
    RoundedRect body;
    Wedge tail;
};

bool inside(const Bubble& bubble, Point p, double grow = 0)
{
    return inside(bubble.body, p, grow) || inside(bubble.tail, p, grow);
}

// A thin transparent gap keeps the front outline readable over the back.
constexpr double gap = 1.0;

constexpr int front_alpha = 255;
constexpr int back_alpha = 153;
// Samples per pixel along each axis: edges get their covered fraction.
constexpr int samples = 8;

std::array<uint8_t, tray_image_bytes> draw()
{
    // The front bubble; its tail leaves the bottom edge near the left corner.
    const Bubble front {
        { 6.0, 6.0, 22.0, 19.0, 4.0 },
        wedge({ { 8.0, 17.5 }, { 13.5, 17.5 }, { 6.5, 24.0 } }),
    };
    // The bubble behind, offset to the lower right; its tail leaves the bottom
    // edge near the right corner.
    const Bubble back {
        { 13.0, 12.0, 30.0, 25.0, 4.0 },
        wedge({ { 21.5, 23.5 }, { 27.0, 23.5 }, { 29.5, 29.5 } }),
    };

    std::array<uint8_t, tray_image_bytes> rgba {};
    for (uint32_t y = 0; y < tray_image_size; ++y) {
        for (uint32_t x = 0; x < tray_image_size; ++x) {
            int sum = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const Point p { x + (sx + 0.5) / samples, y + (sy + 0.5) / samples };
                    if (inside(front, p))
                        sum += front_alpha;
                    else if (inside(back, p) && !inside(front, p, gap))
                        sum += back_alpha;
                }
            }
            constexpr int count = samples * samples;
            rgba[(size_t(y) * tray_image_size + x) * 4 + 3] = uint8_t((sum + count / 2) / count);
        }
    }
    return rgba;
}

} // namespace

const std::array<uint8_t, tray_image_bytes>& TrayImage()
{
    static const auto image = draw();
    return image;
}

} // namespace quillaberg
