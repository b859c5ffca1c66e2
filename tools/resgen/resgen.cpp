// Build-time generator of the client's pictures. It draws every picture
// procedurally (simple vector shapes, supersampled for smooth edges),
// encodes each as PNG with libpng and writes the bytes, together with the
// XRC text that names them, into one C++ source file.
//
// Usage: kiv_resgen <output.cpp>
//
// Design of the artwork, so that people and tests can tell pictures apart:
// - file-type icons are a white page with a coloured tag along its lower
//   half; the tag carries the extension in capitals in a 3x5 pixel font,
//   so every icon has a mark of its own. The colour follows the kind of
//   file (video, audio, picture, document, archive, program, web page).
//   The five icons without an extension have pictures instead: a yellow
//   folder, a film strip, "</>" on a page, a red cross on a page, and a
//   question mark on a page.
// - state icons are discs of one colour each: green with a tick
//   (succeeded), red with a cross (failed), blue with an up arrow (busy),
//   orange with pause bars (stopped), grey with clock hands (waiting).
// - tool pictures are 32x32 symbols, the progress bar a blue bar on a grey
//   trough, the list background a seamless dotted tile, the drop hint a
//   dashed frame round a cloud with an up arrow.

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------- colours

struct Color {
    double r, g, b, a;
};

Color Rgb(unsigned hex, double alpha = 1.0)
{
    return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, alpha};
}

Color Mix(const Color& a, const Color& b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

const Color kWhite = Rgb(0xFFFFFF);

// ----------------------------------------------------------------- shapes

// A shape answers whether a point (in pixel units; pixel (i, j) covers
// [i, i+1) x [j, j+1)) lies inside it.
using Shape = std::function<bool(double, double)>;
using Paint = std::function<Color(double, double)>;

Shape Rect(double x0, double y0, double x1, double y1)
{
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

Shape Circle(double cx, double cy, double r)
{
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

Shape Ellipse(double cx, double cy, double rx, double ry)
{
    return [=](double x, double y) {
        double dx = (x - cx) / rx, dy = (y - cy) / ry;
        return dx * dx + dy * dy <= 1.0;
    };
}

Shape RoundRect(double x0, double y0, double x1, double y1, double r)
{
    return [=](double x, double y) {
        if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
        double cx = std::clamp(x, x0 + r, x1 - r);
        double cy = std::clamp(y, y0 + r, y1 - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
}

struct Pt {
    double x, y;
};

Shape Polygon(std::vector<Pt> pts)
{
    return [pts = std::move(pts)](double x, double y) {
        bool inside = false;
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            const Pt& a = pts[i];
            const Pt& b = pts[j];
            if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
        }
        return inside;
    };
}

// A stroke of the given width along a segment, with round ends.
Shape Segment(double x0, double y0, double x1, double y1, double width)
{
    return [=](double x, double y) {
        double dx = x1 - x0, dy = y1 - y0;
        double len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / len2, 0.0, 1.0) : 0.0;
        double px = x0 + t * dx - x, py = y0 + t * dy - y;
        return px * px + py * py <= width * width / 4;
    };
}

Shape Union(std::vector<Shape> parts)
{
    return [parts = std::move(parts)](double x, double y) {
        for (const Shape& s : parts)
            if (s(x, y)) return true;
        return false;
    };
}

Shape Minus(Shape a, Shape b)
{
    return [=](double x, double y) { return a(x, y) && !b(x, y); };
}

Shape Both(Shape a, Shape b)
{
    return [=](double x, double y) { return a(x, y) && b(x, y); };
}

// ----------------------------------------------------------------- canvas

class Canvas {
public:
    Canvas(int width, int height) : m_width(width), m_height(height), m_px(size_t(width) * height, Color{0, 0, 0, 0}) {}

    int Width() const { return m_width; }
    int Height() const { return m_height; }

    void Fill(const Shape& shape, const Paint& paint)
    {
        constexpr int kSub = 4;  // 4 x 4 samples per pixel
        for (int j = 0; j < m_height; ++j) {
            for (int i = 0; i < m_width; ++i) {
                int hits = 0;
                for (int sy = 0; sy < kSub; ++sy)
                    for (int sx = 0; sx < kSub; ++sx)
                        if (shape(i + (sx + 0.5) / kSub, j + (sy + 0.5) / kSub)) ++hits;
                if (hits == 0) continue;
                Blend(i, j, paint(i + 0.5, j + 0.5), double(hits) / (kSub * kSub));
            }
        }
    }

    void Fill(const Shape& shape, const Color& color)
    {
        Fill(shape, [color](double, double) { return color; });
    }

    // Source-over compositing with straight alpha.
    void Blend(int i, int j, const Color& c, double coverage)
    {
        Color& d = m_px[size_t(j) * m_width + i];
        double sa = c.a * coverage;
        double oa = sa + d.a * (1 - sa);
        if (oa <= 0) {
            d = Color{0, 0, 0, 0};
            return;
        }
        d.r = (c.r * sa + d.r * d.a * (1 - sa)) / oa;
        d.g = (c.g * sa + d.g * d.a * (1 - sa)) / oa;
        d.b = (c.b * sa + d.b * d.a * (1 - sa)) / oa;
        d.a = oa;
    }

    std::vector<unsigned char> Rgba() const
    {
        std::vector<unsigned char> out;
        out.reserve(m_px.size() * 4);
        auto byte = [](double v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        for (const Color& c : m_px) {
            bool clear = byte(c.a) == 0;  // fully transparent pixels carry no colour
            out.push_back(clear ? 0 : byte(c.r));
            out.push_back(clear ? 0 : byte(c.g));
            out.push_back(clear ? 0 : byte(c.b));
            out.push_back(byte(c.a));
        }
        return out;
    }

private:
    int m_width;
    int m_height;
    std::vector<Color> m_px;
};

Paint Vertical(Color top, Color bottom, double y0, double y1)
{
    return [=](double, double y) { return Mix(top, bottom, (y - y0) / (y1 - y0)); };
}

Paint Horizontal(Color left, Color right, double x0, double x1)
{
    return [=](double x, double) { return Mix(left, right, (x - x0) / (x1 - x0)); };
}

// ------------------------------------------------------------- pixel font

// 3 x 5 capitals and digits, rows top to bottom.
struct Glyph {
    char letter;
    const char* rows[5];
};

const Glyph kFont[] = {
    {'A', {".#.", "#.#", "###", "#.#", "#.#"}},
    {'B', {"##.", "#.#", "##.", "#.#", "##."}},
    {'C', {".##", "#..", "#..", "#..", ".##"}},
    {'D', {"##.", "#.#", "#.#", "#.#", "##."}},
    {'E', {"###", "#..", "##.", "#..", "###"}},
    {'F', {"###", "#..", "##.", "#..", "#.."}},
    {'G', {".##", "#..", "#.#", "#.#", ".##"}},
    {'H', {"#.#", "#.#", "###", "#.#", "#.#"}},
    {'I', {"###", ".#.", ".#.", ".#.", "###"}},
    {'J', {"..#", "..#", "..#", "#.#", ".#."}},
    {'K', {"#.#", "#.#", "##.", "#.#", "#.#"}},
    {'L', {"#..", "#..", "#..", "#..", "###"}},
    {'M', {"#.#", "###", "###", "#.#", "#.#"}},
    {'N', {"##.", "#.#", "#.#", "#.#", "#.#"}},
    {'O', {".#.", "#.#", "#.#", "#.#", ".#."}},
    {'P', {"##.", "#.#", "##.", "#..", "#.."}},
    {'Q', {".#.", "#.#", "#.#", "##.", ".##"}},
    {'R', {"##.", "#.#", "##.", "#.#", "#.#"}},
    {'S', {".##", "#..", ".#.", "..#", "##."}},
    {'T', {"###", ".#.", ".#.", ".#.", ".#."}},
    {'U', {"#.#", "#.#", "#.#", "#.#", "###"}},
    {'V', {"#.#", "#.#", "#.#", "#.#", ".#."}},
    {'W', {"#.#", "#.#", "###", "###", "#.#"}},
    {'X', {"#.#", "#.#", ".#.", "#.#", "#.#"}},
    {'Y', {"#.#", "#.#", ".#.", ".#.", ".#."}},
    {'Z', {"###", "..#", ".#.", "#..", "###"}},
    {'0', {"###", "#.#", "#.#", "#.#", "###"}},
    {'3', {"###", "..#", ".##", "..#", "###"}},
    {'7', {"###", "..#", ".#.", ".#.", ".#."}},
};

const Glyph* FindGlyph(char c)
{
    for (const Glyph& g : kFont)
        if (g.letter == c) return &g;
    return nullptr;
}

// Draws text in the 3 x 5 font, one pixel between letters, each font
// pixel scale x scale canvas pixels, with its top left corner at (x, y).
void DrawText(Canvas& canvas, const std::string& text, int x, int y, int scale, const Color& color)
{
    for (size_t k = 0; k < text.size(); ++k) {
        const Glyph* g = FindGlyph(text[k]);
        if (!g) continue;
        for (int gy = 0; gy < 5; ++gy)
            for (int gx = 0; gx < 3; ++gx) {
                if (g->rows[gy][gx] != '#') continue;
                int px = x + int(k) * 4 * scale + gx * scale;
                int py = y + gy * scale;
                canvas.Fill(Rect(px, py, px + scale, py + scale), color);
            }
    }
}

int TextWidth(const std::string& text, int scale) { return text.empty() ? 0 : (int(text.size()) * 4 - 1) * scale; }

// ------------------------------------------------------------ the artwork

const Color kPageBorder = Rgb(0x8A96A3);
const Color kPageFold = Rgb(0xC9D2DC);
const Color kPageLine = Rgb(0xD3DAE2);

// The blank page behind most 16 x 16 file icons.
void DrawPage(Canvas& c, bool textLines)
{
    c.Fill(Polygon({{2, 0}, {10, 0}, {14, 4}, {14, 16}, {2, 16}}), kPageBorder);
    c.Fill(Polygon({{3, 1}, {9.6, 1}, {13, 4.4}, {13, 15}, {3, 15}}), kWhite);
    c.Fill(Polygon({{10, 0}, {10, 4}, {14, 4}}), kPageFold);
    if (textLines) {
        c.Fill(Rect(4, 3, 9, 4), kPageLine);
        c.Fill(Rect(4, 5, 11, 6), kPageLine);
    }
}

Canvas FileIcon(const std::string& label, const Color& tag)
{
    Canvas c(16, 16);
    DrawPage(c, true);
    c.Fill(Rect(0, 8, 16, 15), tag);
    int w = TextWidth(label, 1);
    DrawText(c, label, (16 - w) / 2, 9, 1, kWhite);
    return c;
}

Canvas FolderIcon()
{
    Canvas c(16, 16);
    c.Fill(Polygon({{1, 2.5}, {6, 2.5}, {7.5, 4}, {15, 4}, {15, 14}, {1, 14}}), Rgb(0xD9940A));
    c.Fill(RoundRect(1, 5.5, 15, 14, 0.8), Vertical(Rgb(0xFAD466), Rgb(0xF2B630), 5.5, 14));
    c.Fill(Rect(1.5, 6, 14.5, 6.8), Rgb(0xFDE7A6));
    return c;
}

Canvas VideoIcon()
{
    Canvas c(16, 16);
    c.Fill(RoundRect(1, 3, 15, 13, 1), Rgb(0x3C4A5C));
    for (int x = 2; x < 15; x += 3) {
        c.Fill(Rect(x, 4, x + 1.6, 5.2), kWhite);
        c.Fill(Rect(x, 10.8, x + 1.6, 12), kWhite);
    }
    c.Fill(Polygon({{6, 5.6}, {6, 10.4}, {10.6, 8}}), Rgb(0xF5C542));
    return c;
}

Canvas CodeIcon()
{
    Canvas c(16, 16);
    DrawPage(c, false);
    const Color ink = Rgb(0x3949AB);
    c.Fill(Union({Segment(6, 6, 3.9, 9, 1.2), Segment(3.9, 9, 6, 12, 1.2)}), ink);
    c.Fill(Segment(9, 5.5, 7.2, 12.5, 1.1), ink);
    c.Fill(Union({Segment(10.2, 6, 12.3, 9, 1.2), Segment(12.3, 9, 10.2, 12, 1.2)}), ink);
    return c;
}

Canvas ErrorFileIcon()
{
    Canvas c(16, 16);
    DrawPage(c, false);
    c.Fill(Circle(8, 9.5, 4.8), Rgb(0xD32F2F));
    c.Fill(Union({Segment(6.2, 7.7, 9.8, 11.3, 1.5), Segment(9.8, 7.7, 6.2, 11.3, 1.5)}), kWhite);
    return c;
}

Canvas UnknownFileIcon()
{
    Canvas c(16, 16);
    DrawPage(c, false);
    // A 5 x 7 question mark.
    static const char* rows[] = {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."};
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x)
            if (rows[y][x] == '#') c.Fill(Rect(5.5 + x, 5 + y, 6.5 + x, 6 + y), Rgb(0x6B7785));
    return c;
}

Canvas StatusIcon(const Color& disc, const std::function<void(Canvas&)>& mark)
{
    Canvas c(16, 16);
    c.Fill(Circle(8, 8, 7.5), Vertical(Mix(disc, kWhite, 0.18), disc, 0.5, 15.5));
    mark(c);
    return c;
}

// A tool picture: a 32 x 32 symbol on a transparent ground.
Canvas Disc32(const Color& color)
{
    Canvas c(32, 32);
    c.Fill(Circle(16, 16, 14), Vertical(Mix(color, kWhite, 0.2), color, 2, 30));
    return c;
}

void DrawPerson(Canvas& c, double cx)
{
    const Color body = Rgb(0x546E7A);
    c.Fill(Circle(cx, 10, 5.2), body);
    c.Fill(Both(Ellipse(cx, 28, 9.5, 10), Rect(0, 0, 32, 28)), body);
}

// Arrow pointing right (dir 1) or left (dir -1), its tip at tipX.
void DrawArrow(Canvas& c, double tipX, double y, int dir, const Color& color)
{
    double back = tipX - dir * 7;
    c.Fill(Polygon({{tipX, y}, {back, y - 6}, {back, y + 6}}), color);
    double shaftEnd = back - dir * 7;
    c.Fill(Rect(std::min(back, shaftEnd), y - 2, std::max(back, shaftEnd) + (dir > 0 ? 0.5 : 0), y + 2), color);
}

Canvas ToolNew()
{
    Canvas c(32, 32);
    c.Fill(Polygon({{5, 2}, {19, 2}, {26, 9}, {26, 30}, {5, 30}}), kPageBorder);
    c.Fill(Polygon({{6.5, 3.5}, {18.4, 3.5}, {24.5, 9.6}, {24.5, 28.5}, {6.5, 28.5}}), kWhite);
    c.Fill(Polygon({{19, 2}, {19, 9}, {26, 9}}), kPageFold);
    c.Fill(Rect(9, 9, 16, 10.5), kPageLine);
    c.Fill(Rect(9, 13, 21, 14.5), kPageLine);
    c.Fill(Circle(22.5, 22.5, 8.5), Rgb(0x2E9D4F));
    c.Fill(Union({Rect(21.2, 17.5, 23.8, 27.5), Rect(17.5, 21.2, 27.5, 23.8)}), kWhite);
    return c;
}

Canvas ToolStart()
{
    Canvas c = Disc32(Rgb(0x43A047));
    c.Fill(Polygon({{12.5, 8.5}, {12.5, 23.5}, {24, 16}}), kWhite);
    return c;
}

Canvas ToolStop()
{
    Canvas c = Disc32(Rgb(0xF08C00));
    c.Fill(Union({Rect(10.5, 9, 14, 23), Rect(18, 9, 21.5, 23)}), kWhite);
    return c;
}

Canvas ToolDelete()
{
    Canvas c(32, 32);
    const Color red = Rgb(0xE53935);
    c.Fill(Minus(RoundRect(12, 2.5, 20, 7, 1.5), Rect(14, 4.5, 18, 7)), red);
    c.Fill(RoundRect(6, 6, 26, 9.5, 1.2), red);
    c.Fill(Polygon({{8, 11}, {24, 11}, {22.3, 29.5}, {9.7, 29.5}}), Vertical(Mix(red, kWhite, 0.15), red, 11, 29.5));
    for (double x : {11.8, 15.3, 18.8}) c.Fill(Rect(x, 14, x + 1.6, 26), Rgb(0xFFFFFF, 0.85));
    return c;
}

Canvas ToolClear()
{
    Canvas c(32, 32);
    c.Fill(Segment(26, 3, 16.5, 16.5, 3), Rgb(0x8D6E63));
    c.Fill(Polygon({{11, 13.5}, {21, 19.5}, {15, 30}, {3, 23.5}}), Rgb(0xF4B400));
    for (double t : {0.3, 0.55, 0.8}) {
        double x0 = 11 + (3 - 11) * t, y0 = 13.5 + (23.5 - 13.5) * t;
        double x1 = 21 + (15 - 21) * t, y1 = 19.5 + (30 - 19.5) * t;
        c.Fill(Segment(x0, y0, x1, y1, 0.9), Rgb(0xC98F00));
    }
    c.Fill(Polygon({{26, 21}, {27.2, 24}, {30, 25}, {27.2, 26}, {26, 29}, {24.8, 26}, {22, 25}, {24.8, 24}}), Rgb(0x43A047));
    return c;
}

Canvas ToolWebsite()
{
    Canvas c(32, 32);
    Shape globe = Circle(16, 16, 13.5);
    c.Fill(globe, Vertical(Rgb(0x4FA3F0), Rgb(0x1565C0), 2.5, 29.5));
    const Color line = Rgb(0xFFFFFF, 0.9);
    c.Fill(Both(globe, Rect(2, 15.2, 30, 16.8)), line);
    c.Fill(Both(globe, Rect(15.2, 2, 16.8, 30)), line);
    c.Fill(Both(globe, Minus(Ellipse(16, 16, 7, 13.5), Ellipse(16, 16, 5.5, 12))), line);
    c.Fill(Both(globe, Union({Rect(4, 8.6, 28, 10), Rect(4, 22, 28, 23.4)})), line);
    return c;
}

Canvas ToolLogin()
{
    Canvas c(32, 32);
    DrawPerson(c, 11);
    DrawArrow(c, 17, 19, -1, Rgb(0x2E9D4F));
    return c;
}

Canvas ToolLogout()
{
    Canvas c(32, 32);
    DrawPerson(c, 11);
    DrawArrow(c, 31, 19, 1, Rgb(0xD32F2F));
    return c;
}

Shape CloudShape(double cx, double cy, double s)
{
    // A cloud about 14 units wide and 8 high, centred at (cx, cy), scaled by s.
    auto at = [&](double x, double y) { return Pt{cx + x * s, cy + y * s}; };
    Pt a = at(-3.8, 1.2), b = at(-0.6, -1.6), d = at(3.6, 0.9);
    Pt lo = at(-3.8, -0.5), hi = at(3.6, 4.0);
    return Union({Circle(a.x, a.y, 2.8 * s), Circle(b.x, b.y, 3.6 * s), Circle(d.x, d.y, 3.1 * s),
                  Rect(lo.x, lo.y, hi.x, hi.y)});
}

Canvas CloudIcon()
{
    Canvas c(16, 16);
    c.Fill(CloudShape(8, 8.2, 1.0), Vertical(Rgb(0x7DB8F5), Rgb(0x2F80ED), 3, 12.5));
    return c;
}

Canvas BackgroundTile()
{
    Canvas c(100, 100);
    c.Fill(Rect(0, 0, 100, 100), Rgb(0xF4F7FB));
    // Dots on a 20-pixel grid: 100 is a multiple of 20, so the tile repeats
    // without a seam.
    for (int y = 10; y < 100; y += 20)
        for (int x = 10; x < 100; x += 20) c.Fill(Circle(x, y, 1.4), Rgb(0xDDE5EE));
    return c;
}

Canvas DropHint()
{
    Canvas c(659, 341);
    const double x0 = 40, y0 = 28, x1 = 619, y1 = 313, r = 18, w = 3;
    Shape ring = Minus(RoundRect(x0, y0, x1, y1, r), RoundRect(x0 + w, y0 + w, x1 - w, y1 - w, r - w));
    Shape dashes = [=](double x, double y) {
        bool straightH = x > x0 + r && x < x1 - r;
        bool straightV = y > y0 + r && y < y1 - r;
        if (straightH && !straightV) return int((x - x0 - r) / 12) % 2 == 0;
        if (straightV && !straightH) return int((y - y0 - r) / 12) % 2 == 0;
        return true;  // the corners stay solid
    };
    c.Fill(Both(ring, dashes), Rgb(0x9FB6D4));
    c.Fill(CloudShape(329.5, 150, 15), Vertical(Rgb(0xE1ECFA), Rgb(0xB9D0EE), 80, 210));
    c.Fill(Polygon({{329.5, 104}, {368, 150}, {291, 150}}), kWhite);
    c.Fill(RoundRect(315, 148, 344, 196, 3), kWhite);
    c.Fill(RoundRect(219.5, 238, 439.5, 248, 5), Rgb(0xC9D8EA));
    c.Fill(RoundRect(264.5, 260, 394.5, 270, 5), Rgb(0xDCE6F2));
    return c;
}

Canvas LoginBanner()
{
    Canvas c(396, 64);
    c.Fill(Rect(0, 0, 396, 64), Horizontal(Rgb(0x1A56B0), Rgb(0x3F93E8), 0, 396));
    c.Fill(Circle(360, 10, 46), Rgb(0xFFFFFF, 0.07));
    c.Fill(Circle(300, 70, 34), Rgb(0xFFFFFF, 0.06));
    c.Fill(CloudShape(44, 30, 2.6), Rgb(0xFFFFFF, 0.95));
    c.Fill(Polygon({{44, 23}, {50, 30}, {38, 30}}), Rgb(0x2A6FCB));
    c.Fill(Rect(41.8, 29.5, 46.2, 37), Rgb(0x2A6FCB));
    c.Fill(Rect(0, 62, 396, 64), Rgb(0x174C9C));
    return c;
}

Canvas ProgressBar()
{
    Canvas c(149, 14);
    c.Fill(RoundRect(0, 0, 149, 14, 4), Vertical(Rgb(0x6FB2F2), Rgb(0x1F66C2), 0, 14));
    c.Fill(RoundRect(1, 1, 148, 5, 2), Rgb(0xFFFFFF, 0.18));
    return c;
}

Canvas ProgressTrough()
{
    Canvas c(149, 14);
    c.Fill(RoundRect(0, 0, 149, 14, 4), Rgb(0x7F8C9B));
    c.Fill(RoundRect(1, 1, 148, 13, 3), Vertical(Rgb(0x8E9AA8), Rgb(0xB2BCC8), 1, 13));
    return c;
}

// ------------------------------------------------------------ the catalogue

struct FileKind {
    const char* ext;
    unsigned color;
};

const FileKind kFileKinds[] = {
    {"3gp", 0x7B3FB5},  {"7z", 0xA86F0C},   {"ai", 0xC96A0A},   {"apk", 0x5A9C1D},  {"asp", 0x2F5D8A},
    {"avi", 0x7B3FB5},  {"bat", 0x37474F},  {"chm", 0x8A5A2B},  {"cab", 0xA86F0C},  {"code", 0},
    {"cpp", 0x2F5D8A},  {"css", 0x2F5D8A},  {"doc", 0x2B5FB4},  {"dmg", 0x5C6B7A},  {"error", 0},
    {"exe", 0x37474F},  {"fla", 0xB23A1E},  {"flv", 0x7B3FB5},  {"folder", 0},      {"gif", 0x12917A},
    {"htm", 0x2F5D8A},  {"html", 0x2F5D8A}, {"img", 0x12917A},  {"ipa", 0x4A4A4A},  {"iso", 0xA86F0C},
    {"jpg", 0x12917A},  {"js", 0x2F5D8A},   {"log", 0x607080},  {"mov", 0x7B3FB5},  {"mp3", 0xC2306F},
    {"msi", 0x37474F},  {"pdf", 0xC62828},  {"php", 0x2F5D8A},  {"png", 0x12917A},  {"ppt", 0xC4501C},
    {"psd", 0x1F5FA8},  {"rar", 0xA86F0C},  {"rm", 0x7B3FB5},   {"rmvb", 0x7B3FB5}, {"swf", 0xB23A1E},
    {"tpl", 0x2F5D8A},  {"txt", 0x607080},  {"unknown", 0},     {"video", 0},       {"wma", 0xC2306F},
    {"wmv", 0x7B3FB5},  {"xls", 0x1E7D43},  {"xml", 0x2F5D8A},  {"zip", 0xA86F0C},
};

std::string Upper(std::string s)
{
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return s;
}

Canvas DrawFileKind(const FileKind& kind)
{
    std::string ext = kind.ext;
    if (ext == "code") return CodeIcon();
    if (ext == "error") return ErrorFileIcon();
    if (ext == "folder") return FolderIcon();
    if (ext == "unknown") return UnknownFileIcon();
    if (ext == "video") return VideoIcon();
    return FileIcon(Upper(ext), Rgb(kind.color));
}

struct Picture {
    std::string file;      // file name in the resource folder
    std::string resource;  // resource name in the XRC file
    Canvas canvas;
};

std::vector<Picture> DrawAll()
{
    std::vector<Picture> all;
    auto add = [&](const std::string& file, Canvas canvas) {
        std::string resource = file.substr(0, file.size() - 4);
        if (resource == "loginbg") resource = "loginBg";  // the one name that differs from its file
        all.push_back({file, resource, std::move(canvas)});
    };
    add("background.png", BackgroundTile());
    add("clear.png", ToolClear());
    add("cloud.png", CloudIcon());
    add("delete.png", ToolDelete());
    add("drag.png", DropHint());
    add("login.png", ToolLogin());
    add("loginbg.png", LoginBanner());
    add("logout.png", ToolLogout());
    add("new.png", ToolNew());
    add("space.png", ProgressBar());
    add("spaceBg.png", ProgressTrough());
    add("start.png", ToolStart());
    add("status_error.png", StatusIcon(Rgb(0xE53935), [](Canvas& c) {
            c.Fill(Union({Segment(5, 5, 11, 11, 2), Segment(11, 5, 5, 11, 2)}), kWhite);
        }));
    add("status_process.png", StatusIcon(Rgb(0x1E88E5), [](Canvas& c) {
            c.Fill(Polygon({{8, 3}, {12.5, 8}, {3.5, 8}}), kWhite);
            c.Fill(Rect(6.8, 7.5, 9.2, 12.5), kWhite);
        }));
    add("status_stop.png", StatusIcon(Rgb(0xF57C00), [](Canvas& c) {
            c.Fill(Union({Rect(5, 4.5, 7, 11.5), Rect(9, 4.5, 11, 11.5)}), kWhite);
        }));
    add("status_succeed.png", StatusIcon(Rgb(0x2E9D4F), [](Canvas& c) {
            c.Fill(Union({Segment(4.5, 8.3, 7, 10.8, 2), Segment(7, 10.8, 11.5, 5.5, 2)}), kWhite);
        }));
    add("status_wait.png", StatusIcon(Rgb(0x8D949C), [](Canvas& c) {
            c.Fill(Union({Segment(8, 8, 8, 4, 1.6), Segment(8, 8, 11, 9.6, 1.6)}), kWhite);
        }));
    add("stop.png", ToolStop());
    add("website.png", ToolWebsite());
    for (const FileKind& kind : kFileKinds) add(std::string("icon_") + kind.ext + ".png", DrawFileKind(kind));
    return all;
}

// ------------------------------------------------------------------ output

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void PngFlush(png_structp) {}

bool EncodePng(const Canvas& canvas, std::vector<unsigned char>& out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<unsigned char> pixels = canvas.Rgba();
    std::vector<png_bytep> rows(canvas.Height());
    for (int y = 0; y < canvas.Height(); ++y) rows[y] = pixels.data() + size_t(y) * canvas.Width() * 4;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, canvas.Width(), canvas.Height(), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string XrcText(const std::vector<Picture>& all)
{
    std::string xrc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource version=\"2.3.0.1\">\n";
    for (const Picture& p : all)
        xrc += "  <object class=\"wxBitmap\" name=\"" + p.resource + "\">image_res.h$" + p.file + "</object>\n";
    xrc += "</resource>\n";
    return xrc;
}

void WriteArray(std::FILE* f, const std::string& name, const unsigned char* data, size_t size)
{
    std::fprintf(f, "const unsigned char %s[] = {", name.c_str());
    for (size_t i = 0; i < size; ++i) std::fprintf(f, "%s0x%02x,", i % 16 == 0 ? "\n    " : "", data[i]);
    std::fprintf(f, "\n};\n\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    const std::string temp = output + ".tmp";

    std::vector<Picture> all = DrawAll();
    std::string xrc = XrcText(all);

    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) {
        std::perror(temp.c_str());
        return 1;
    }
    std::fprintf(f, "// Generated by kiv_resgen from src/resgen/resgen.cpp; do not edit.\n\n");
    std::fprintf(f, "#include \"src/EmbeddedFiles.h\"\n\nnamespace {\n\n");
    for (size_t i = 0; i < all.size(); ++i) {
        std::vector<unsigned char> png;
        if (!EncodePng(all[i].canvas, png)) {
            std::fprintf(stderr, "cannot encode %s\n", all[i].file.c_str());
            std::fclose(f);
            std::remove(temp.c_str());
            return 1;
        }
        std::fprintf(f, "// %s, %d x %d\n", all[i].file.c_str(), all[i].canvas.Width(), all[i].canvas.Height());
        WriteArray(f, "kImage" + std::to_string(i), png.data(), png.size());
    }
    WriteArray(f, "kXrc", reinterpret_cast<const unsigned char*>(xrc.data()), xrc.size());
    std::fprintf(f, "}  // namespace\n\nnamespace kivres {\n\nconst EmbeddedFile kImageFiles[] = {\n");
    for (size_t i = 0; i < all.size(); ++i)
        std::fprintf(f, "    {\"%s\", kImage%zu, sizeof(kImage%zu)},\n", all[i].file.c_str(), i, i);
    std::fprintf(f, "};\n\nconst std::size_t kImageFileCount = sizeof(kImageFiles) / sizeof(kImageFiles[0]);\n\n");
    std::fprintf(f, "const EmbeddedFile kXrcFile = {\"image.xrc\", kXrc, sizeof(kXrc)};\n\n}  // namespace kivres\n");
    bool ok = std::ferror(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), output.c_str()) != 0) {
        std::perror(output.c_str());
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
