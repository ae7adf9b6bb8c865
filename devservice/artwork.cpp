// Artwork the dev service draws for its games: a landscape under a sky, in the
// game's own hue, made from the game's slug so that every game looks different
// and the same game looks the same on every start. No text: the launcher shows
// the name beside the picture.
#include <algorithm>
#include <cstdint>
#include <string>

#include "devservice/games_catalogue.h"

namespace orvane::devservice {

namespace {

// A small, fixed pseudo-random sequence (xorshift) seeded by the slug.
struct Dice {
    std::uint32_t s;
    explicit Dice(const std::string& seed) : s(2166136261u) {
        for (unsigned char c : seed) s = (s ^ c) * 16777619u;
        if (s == 0) s = 1;
    }
    int roll(int lo, int hi) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return lo + static_cast<int>(s % static_cast<std::uint32_t>(hi - lo + 1));
    }
};

std::string hsl(int hue, int sat, int light, double alpha = 1) {
    std::string a = std::to_string(alpha);
    return "hsla(" + std::to_string(hue) + "," + std::to_string(sat) + "%," + std::to_string(light) + "%," + a + ")";
}

// One ridge of hills across the whole width, from `base` down to the bottom.
std::string ridge(Dice& d, int w, int h, int base, int rough, const std::string& fill) {
    std::string path = "M0 " + std::to_string(h) + " L0 " + std::to_string(base);
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        const int x = w * i / steps;
        const int y = base + d.roll(-rough, rough);
        const int cx = x - w / steps / 2;
        const int cy = base + d.roll(-rough, rough);
        path += " Q" + std::to_string(cx) + " " + std::to_string(cy) + " " + std::to_string(x) + " " + std::to_string(y);
    }
    path += " L" + std::to_string(w) + " " + std::to_string(h) + " Z";
    return "<path d=\"" + path + "\" fill=\"" + fill + "\"/>";
}

}  // namespace

std::string draw_artwork(const std::string& slug, int hue, int w, int h) {
    Dice d(slug);
    const int sky_hue = (hue + 200) % 360;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" +
                      std::to_string(h) + "\" viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) + "\">";
    svg += "<defs><linearGradient id=\"sky\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
           "<stop offset=\"0\" stop-color=\"" + hsl(sky_hue, 45, 10) + "\"/>"
           "<stop offset=\"0.65\" stop-color=\"" + hsl(hue, 60, 32) + "\"/>"
           "<stop offset=\"1\" stop-color=\"" + hsl(hue, 75, 55) + "\"/></linearGradient>"
           "<radialGradient id=\"glow\"><stop offset=\"0\" stop-color=\"" + hsl(hue, 95, 80, 0.9) + "\"/>"
           "<stop offset=\"1\" stop-color=\"" + hsl(hue, 95, 60, 0) + "\"/></radialGradient></defs>";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"url(#sky)\"/>";
    // Stars in the upper sky.
    for (int i = 0; i < 40; ++i) {
        svg += "<circle cx=\"" + std::to_string(d.roll(0, w)) + "\" cy=\"" + std::to_string(d.roll(0, h / 2)) +
               "\" r=\"" + std::to_string(d.roll(1, 3)) + "\" fill=\"" + hsl(hue, 30, 95, 0.2 + d.roll(0, 6) / 10.0) +
               "\"/>";
    }
    // A sun or a planet, with its glow, and maybe a ring.
    const int r = std::min(w, h) / d.roll(5, 8);
    const int cx = d.roll(w / 5, w * 4 / 5), cy = d.roll(h / 6, h * 2 / 5);
    svg += "<circle cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\" r=\"" + std::to_string(r * 3) +
           "\" fill=\"url(#glow)\"/>";
    svg += "<circle cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\" r=\"" + std::to_string(r) +
           "\" fill=\"" + hsl(hue, 90, 78) + "\"/>";
    if (d.roll(0, 1))
        svg += "<ellipse cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\" rx=\"" +
               std::to_string(r * 2) + "\" ry=\"" + std::to_string(r / 3) + "\" fill=\"none\" stroke=\"" +
               hsl(hue, 80, 85, 0.7) + "\" stroke-width=\"" + std::to_string(std::max(2, r / 10)) +
               "\" transform=\"rotate(-14 " + std::to_string(cx) + " " + std::to_string(cy) + ")\"/>";
    // Three ridges, the nearest the darkest.
    svg += ridge(d, w, h, h * 58 / 100, h / 12, hsl(hue, 45, 24));
    svg += ridge(d, w, h, h * 70 / 100, h / 14, hsl(hue, 50, 15));
    svg += ridge(d, w, h, h * 82 / 100, h / 18, hsl(sky_hue, 35, 7));
    return svg + "</svg>";
}

}  // namespace orvane::devservice
