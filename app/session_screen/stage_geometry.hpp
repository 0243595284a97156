#pragma once
// Plain geometry of the viewer's stage: positions and steps in logical pixels of the stage's
// box, and picture fractions (0..1 across the remote picture, x right, y down) in the same
// point type.

#include <algorithm>
#include <cmath>

namespace quvo::app {

struct StagePoint {
  double x = 0;
  double y = 0;

  friend StagePoint operator+(StagePoint a, StagePoint b) { return {a.x + b.x, a.y + b.y}; }
  friend StagePoint operator-(StagePoint a, StagePoint b) { return {a.x - b.x, a.y - b.y}; }
  friend StagePoint operator*(StagePoint a, double k) { return {a.x * k, a.y * k}; }
  friend bool operator==(StagePoint a, StagePoint b) { return a.x == b.x && a.y == b.y; }
  [[nodiscard]] double length() const { return std::hypot(x, y); }
  [[nodiscard]] bool zero() const { return x == 0 && y == 0; }
};

struct StageSize {
  double width = 0;
  double height = 0;
  friend bool operator==(StageSize a, StageSize b) {
    return a.width == b.width && a.height == b.height;
  }
};

struct StageInsets {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

struct StageRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;

  [[nodiscard]] double right() const { return left + width; }
  [[nodiscard]] double bottom() const { return top + height; }
  [[nodiscard]] bool empty() const { return !(width > 0) || !(height > 0); }
  [[nodiscard]] StagePoint center() const { return {left + width / 2, top + height / 2}; }
  // Left and top edges inside, right and bottom edges outside.
  [[nodiscard]] bool contains(StagePoint p) const {
    return p.x >= left && p.x < right() && p.y >= top && p.y < bottom();
  }
  [[nodiscard]] StageRect intersect(const StageRect &o) const {
    const double l = std::max(left, o.left);
    const double t = std::max(top, o.top);
    const double r = std::min(right(), o.right());
    const double b = std::min(bottom(), o.bottom());
    return {l, t, std::max(0.0, r - l), std::max(0.0, b - t)};
  }
  friend bool operator==(const StageRect &a, const StageRect &b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
  }
};

inline double clampUnit(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace quvo::app
