/*
 * Paints a repeatable test picture that depends only on its size, the label and the frame index.
 * DrawTestPattern lays out horizontal bands for label, bars, grey ramp and counter, then draws a
 * moving box over the bars, so the order of drawing matters. Pixels are written through FillRect,
 * which clips to the picture; DrawText builds letters from its squares. Edges are kept on even
 * coordinates, so in a picture of even size each 2x2 block has one colour and chroma averaging
 * does not blur it.
 */
#include "test_pattern.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tvtest {

namespace {

struct Bgr {
    BYTE b, g, r;
};

const Bgr kBlack = {0, 0, 0};
const Bgr kWhite = {255, 255, 255};
const Bgr kOrange = {20, 120, 230};
// 75 % bars, left to right.
const Bgr kBars[7] = {
    {191, 191, 191},  // grey
    {0, 191, 191},    // yellow
    {191, 191, 0},    // cyan
    {0, 191, 0},      // green
    {191, 0, 191},    // magenta
    {0, 0, 191},      // red
    {191, 0, 0},      // blue
};

// 5 x 7 letters, one byte a row, bit 4 the leftmost column.
struct Glyph {
    char c;
    BYTE rows[7];
};

const Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
};

// Lower case shares the capitals' glyphs. Characters without a glyph, the space among them, give
// null.
const BYTE* GlyphRows(char c)
{
    if (c >= 'a' && c <= 'z')
        c = (char)(c - 'a' + 'A');
    for (const Glyph& g : kGlyphs)
        if (g.c == c)
            return g.rows;
    return nullptr;
}

// Clears the lowest bit, so 7 becomes 6; a negative odd value goes down, -1 to -2.
LONG Even(LONG v) { return v & ~1L; }

// The largest even scale not above `limit`, at least 2.
LONG EvenScale(LONG limit) { return std::max<LONG>(2, Even(limit)); }

// Fills the half-open rectangle [x0, x1) x [y0, y1) after clipping it to the picture.
void FillRect(BgrImage* img, LONG x0, LONG y0, LONG x1, LONG y1, Bgr c)
{
    x0 = std::max<LONG>(x0, 0);
    y0 = std::max<LONG>(y0, 0);
    x1 = std::min<LONG>(x1, img->width);
    y1 = std::min<LONG>(y1, img->height);
    // Must come before the first Row call, because a rectangle wholly outside the picture can
    // still have y0 at or beyond the height.
    if (x0 >= x1 || y0 >= y1)
        return;
    // The first row pixel by pixel, the others copied from it.
    BYTE* first = img->Row(y0) + (size_t)x0 * 3;
    for (LONG x = x0; x < x1; ++x) {
        BYTE* p = first + (size_t)(x - x0) * 3;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }
    for (LONG y = y0 + 1; y < y1; ++y)
        std::memcpy(img->Row(y) + (size_t)x0 * 3, first, (size_t)(x1 - x0) * 3);
}

// Text with its top-left corner at (x, y), each letter cell 6 x 7 squares of
// `scale` pixels; clipped to the rectangle [x, clipX) x [y, clipY).
void DrawText(BgrImage* img, const std::string& text, LONG x, LONG y, LONG scale, LONG clipX, LONG clipY, Bgr c)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const BYTE* rows = GlyphRows(text[i]);
        // The position comes from the character's index, so a character without a glyph still
        // leaves a blank cell. Of the 6 columns in a cell the last stays empty as spacing.
        const LONG left = x + (LONG)i * 6 * scale;
        if (!rows)
            continue;
        for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col)
                if (rows[r] & (0x10 >> col)) {
                    const LONG px = left + col * scale, py = y + r * scale;
                    // A square beyond the clip edge ends up with its end before its start, which
                    // FillRect ignores.
                    FillRect(img, px, py, std::min(px + scale, clipX), std::min(py + scale, clipY), c);
                }
    }
}

// A position that runs from 0 to `span` and back in steps of `step`; even.
LONG Triangle(LONG span, LONG step, int index)
{
    // Also keeps the modulo below from dividing by zero.
    if (span <= 0)
        return 0;
    const long long period = 2LL * span;
    // With span 10 and step 4, indices 0 to 5 give p = 0, 4, 8, 12, 16, 0 and positions 0, 4, 8,
    // 8, 4, 0. The 64-bit product keeps large indices from overflowing.
    const long long p = ((long long)index * step) % period;
    return Even((LONG)(p <= span ? p : period - p));
}

}  // namespace

void BgrImage::Resize(LONG w, LONG h)
{
    width = w;
    height = h;
    // Old content is dropped even when the size stays the same; the picture starts black.
    pixels.assign((size_t)w * h * 3, 0);
}

void DrawTestPattern(const std::string& label, int index, BgrImage* img)
{
    const LONG w = img->width, h = img->height;
    // The size fields can be changed apart from the pixels, so a mismatch returns with nothing
    // drawn.
    if (w < 2 || h < 2 || (size_t)w * h * 3 != img->pixels.size())
        return;

    // Bands: label [0, band), bars [band, barsEnd), ramp [barsEnd, rampEnd), counter [rampEnd, h).
    const LONG labelScale = EvenScale(std::min<LONG>(h / 48, w / (6 * (LONG)label.size() + 2)));
    // For 320 x 240 and a four-letter label the scale is min(5, 12) made even, 4. The band is then
    // min(36, 40) = 36 rows, the bars end at 160 and the ramp at 180.
    const LONG band = std::min(9 * labelScale, Even(h / 6));
    const LONG barsEnd = Even(h * 2 / 3);
    const LONG rampEnd = Even(h * 3 / 4);

    FillRect(img, 0, 0, w, band, kBlack);
    DrawText(img, label, labelScale, labelScale, labelScale, w, band, kWhite);

    // A bar's right edge uses the same formula as the next one's left edge, so no gaps appear. The
    // last bar runs to w and takes up the rounding.
    for (int i = 0; i < 7; ++i)
        FillRect(img, Even(i * w / 7), band, i == 6 ? w : Even((i + 1) * w / 7), barsEnd, kBars[i]);

    // Steps of at least 2 pixels, so that the first is black and the last white.
    const int steps = (int)std::min<LONG>(16, w / 2);
    for (int j = 0; j < steps; ++j) {
        const BYTE v = (BYTE)(j * 255 / (steps - 1));
        FillRect(img, Even(j * w / steps), barsEnd, j == steps - 1 ? w : Even((j + 1) * w / steps), rampEnd,
                 Bgr{v, v, v});
    }

    FillRect(img, 0, rampEnd, w, h, kBlack);
    char counter[32];
    std::snprintf(counter, sizeof counter, "FRAME %06d", index);
    // The 12 is the length of the text with a six-digit index. At 320 x 240 the scale is min(6, 4)
    // = 4, and the text starts at row 180 + 16 = 196.
    const LONG counterScale = EvenScale(std::min<LONG>((h - rampEnd) / 9, w / (6 * 12 + 2)));
    const LONG counterY = rampEnd + Even(std::max<LONG>(0, (h - rampEnd - 7 * counterScale) / 2));
    DrawText(img, counter, counterScale, counterY, counterScale, w, h, kWhite);

    // The box moves between the first and the last bar, inside the bars' rows.
    const LONG box = std::max<LONG>(4, Even(std::min<LONG>(w / 8, (barsEnd - band) / 3)));
    const LONG left = Even(w / 7), right = Even(6 * w / 7) - box;
    // At 320 x 240 the box is 40 wide and moves 4 pixels across and 2 down per frame, so index 10
    // puts it at (84, 56). The spans of 190 and 84 give cycles of 95 and 84 frames, so the path
    // takes long to repeat.
    const LONG bx = left + Triangle(right - left, std::max<LONG>(2, Even(w / 80)), index);
    const LONG by = band + Triangle(barsEnd - band - box, std::max<LONG>(2, Even(h / 120)), index);
    FillRect(img, bx, by, bx + box, by + box, kOrange);
    // The black notch sits near the top-left corner only, so a flipped or mirrored picture looks
    // different.
    const LONG inset = Even(box / 8), notch = std::max<LONG>(2, Even(box / 3));
    FillRect(img, bx + inset, by + inset, bx + inset + notch, by + inset + notch, kBlack);
}

// The pixels are allocated before drawing, as DrawTestPattern requires. A width or height of 1
// gives a plain black picture.
BgrImage TestPattern(const std::string& label, LONG width, LONG height, int index)
{
    BgrImage img;
    img.Resize(width, height);
    DrawTestPattern(label, index, &img);
    return img;
}

}  // namespace tvtest
