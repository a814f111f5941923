/*
 * Converts BGR pictures to raw frames and back. PackFrame and UnpackFrame pick the layout: the
 * planar formats go to PackPlanar and UnpackPlanar, YUY2 pairs are handled in place, and RGB24
 * rows are copied with no colour conversion. Packing uses integer arithmetic, reached through the
 * one-pixel cache in YuvOf; unpacking uses a floating-point inverse computed from the same
 * coefficients. Because of truncation, clamping and chroma averaging, a round trip through a YUV
 * format is close rather than exact.
 */
#include "frame_codec.h"

#include <cmath>
#include <cstring>

namespace tvtest {

namespace {

int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Forward matrix rows (R, G, B) in units of 1/32768.
const int kY[3] = {9798, 19235, 3736};
// This row and the next each sum to 0, so a grey pixel has no chroma and gives exactly 128 for U
// and V.
const int kU[3] = {-4784, -9437, 14221};
const int kV[3] = {20218, -16941, -3277};

int LumaOf(const BYTE* bgr) { return Clamp255((kY[0] * bgr[2] + kY[1] * bgr[1] + kY[2] * bgr[0]) / 32768); }
// The division truncates towards zero before 128 is added, so negative chroma moves up towards
// 128. Pure red gives -1219920 / 32768 = -37, hence 91, where rounding down would give 90.
int UOf(const BYTE* bgr) { return Clamp255((kU[0] * bgr[2] + kU[1] * bgr[1] + kU[2] * bgr[0]) / 32768 + 128); }
// The clamp matters here: pure red gives 157 + 128 = 285, stored as 255, so that colour cannot
// come back exactly.
int VOf(const BYTE* bgr) { return Clamp255((kV[0] * bgr[2] + kV[1] * bgr[1] + kV[2] * bgr[0]) / 32768 + 128); }

// The inverse of the forward matrix: R, G, B from Y, U - 128, V - 128.
struct Inverse {
    double m[3][3];
    Inverse()
    {
        const double a[3][3] = {{kY[0] / 32768.0, kY[1] / 32768.0, kY[2] / 32768.0},
                                {kU[0] / 32768.0, kU[1] / 32768.0, kU[2] / 32768.0},
                                {kV[0] / 32768.0, kV[1] / 32768.0, kV[2] / 32768.0}};
        const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Cofactor of a[j][i], divided by the determinant.
                const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
                // The cyclic indices carry the cofactor's sign, so no separate (-1)^(i+j) is
                // needed. For i = 0, j = 1 this is a[2][1] * a[0][2] - a[2][2] * a[0][1], already
                // negated.
                m[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
            }
    }
};

// The matrix is computed once, on the first call, and shared by later calls.
const Inverse& InverseMatrix()
{
    static const Inverse inv;
    return inv;
}

// Matrix row c runs R, G, B while memory runs B, G, R, hence the index 2 - c. The clamp is needed
// because many Y, U, V triples match no real colour and land outside 0..255.
void ToBgr(int y, int u, int v, BYTE* bgr)
{
    const Inverse& inv = InverseMatrix();
    const double cu = u - 128, cv = v - 128;
    for (int c = 0; c < 3; ++c) {
        const double x = inv.m[c][0] * y + inv.m[c][1] * cu + inv.m[c][2] * cv;
        bgr[2 - c] = (BYTE)Clamp255((int)std::lround(x));
    }
}

// The Y, U and V of a pixel, remembered for the next one: the pattern's rows
// are long runs of one colour.
class YuvOf {
public:
    void Of(const BYTE* bgr, int* y, int* u, int* v)
    {
        if (!valid_ || bgr[0] != b_ || bgr[1] != g_ || bgr[2] != r_) {
            b_ = bgr[0];
            g_ = bgr[1];
            r_ = bgr[2];
            y_ = LumaOf(bgr);
            u_ = UOf(bgr);
            v_ = VOf(bgr);
            valid_ = true;
        }
        *y = y_;
        *u = u_;
        *v = v_;
    }

private:
    // Without this flag a black first pixel would match the zeroed bytes below and get U and V of
    // 0 instead of 128.
    bool valid_ = false;
    BYTE b_ = 0, g_ = 0, r_ = 0;
    int y_ = 0, u_ = 0, v_ = 0;
};

// Rounds the row up to a multiple of 4: width 5 gives 15 bytes, padded to 16, while width 4 stays
// at 12.
LONG Rgb24Pitch(LONG width) { return (width * 3 + 3) & ~3L; }

bool Planar(VideoFormat f) { return f == VideoFormat::I420 || f == VideoFormat::YV12; }

// Needs an even width and height, and room for w * h * 3 / 2 bytes at `out`. For 4 x 2 pixels Y
// takes bytes 0 to 7, the first chroma plane starts at 8 and the second at 10; `uFirst` decides
// which of them is U.
void PackPlanar(bool uFirst, const BgrImage& img, BYTE* out)
{
    const LONG w = img.width, h = img.height, cw = w / 2, ch = h / 2;
    BYTE* yPlane = out;
    BYTE* uPlane = out + (size_t)w * h + (uFirst ? 0 : (size_t)cw * ch);
    BYTE* vPlane = out + (size_t)w * h + (uFirst ? (size_t)cw * ch : 0);
    YuvOf yuv;
    int l, cu, cv;
    for (LONG y = 0; y < h; ++y) {
        const BYTE* p = img.Row(y);
        for (LONG x = 0; x < w; ++x) {
            yuv.Of(p + x * 3, &l, &cu, &cv);
            yPlane[(size_t)y * w + x] = (BYTE)l;
        }
    }
    for (LONG y = 0; y < ch; ++y) {
        const BYTE* r0 = img.Row(2 * y);
        const BYTE* r1 = img.Row(2 * y + 1);
        for (LONG x = 0; x < cw; ++x) {
            // Two neighbouring pixels from each of two rows; a chroma step of 1 is 2 pixels, or 6
            // bytes.
            const BYTE* q[4] = {r0 + 6 * x, r0 + 6 * x + 3, r1 + 6 * x, r1 + 6 * x + 3};
            int u = 0, v = 0;
            for (const BYTE* s : q) {
                yuv.Of(s, &l, &cu, &cv);
                u += cu;
                v += cv;
            }
            // Adding 2 before dividing rounds to nearest: a sum of 11 gives 3, not 2.
            uPlane[(size_t)y * cw + x] = (BYTE)((u + 2) / 4);
            vPlane[(size_t)y * cw + x] = (BYTE)((v + 2) / 4);
        }
    }
}

void UnpackPlanar(bool uFirst, const BYTE* data, BgrImage* img)
{
    const LONG w = img->width, h = img->height, cw = w / 2, ch = h / 2;
    const BYTE* yPlane = data;
    const BYTE* uPlane = data + (size_t)w * h + (uFirst ? 0 : (size_t)cw * ch);
    const BYTE* vPlane = data + (size_t)w * h + (uFirst ? (size_t)cw * ch : 0);
    for (LONG y = 0; y < h; ++y) {
        BYTE* p = img->Row(y);
        for (LONG x = 0; x < w; ++x) {
            // The four pixels of a 2x2 block read the same chroma sample, without interpolation.
            // With w = 4, pixel (3, 2) uses 1 * 2 + 1 = 3.
            const size_t c = (size_t)(y / 2) * cw + x / 2;
            ToBgr(yPlane[(size_t)y * w + x], uPlane[c], vPlane[c], p + x * 3);
        }
    }
}

}  // namespace

// Differs from FrameBytes for RGB24, whose rows are padded here: at width 5 a row counts 16 bytes
// instead of 15.
LONG PackedFrameBytes(VideoFormat format, LONG width, LONG height)
{
    const LONG rows = height < 0 ? -height : height;
    switch (format) {
        case VideoFormat::RGB24:
            return Rgb24Pitch(width) * rows;
        case VideoFormat::YUY2:
            return width * 2 * rows;
        case VideoFormat::I420:
        case VideoFormat::YV12:
            break;
    }
    return width * rows * 3 / 2;
}

void PackFrame(VideoFormat format, const BgrImage& img, std::vector<BYTE>* frame)
{
    const LONG w = img.width, h = img.height;
    // Replaces whatever the vector held. The zero fill also gives the RGB24 padding bytes a fixed
    // value.
    frame->assign((size_t)PackedFrameBytes(format, w, h), 0);
    BYTE* out = frame->data();
    if (Planar(format)) {
        PackPlanar(format == VideoFormat::I420, img, out);
    } else if (format == VideoFormat::YUY2) {
        YuvOf yuv;
        for (LONG y = 0; y < h; ++y) {
            const BYTE* p = img.Row(y);
            BYTE* q = out + (size_t)y * w * 2;
            // Each step reads two pixels, so an odd width would read past the end of the row.
            for (LONG x = 0; x < w; x += 2, p += 6, q += 4) {
                int y0, u0, v0, y1, u1, v1;
                yuv.Of(p, &y0, &u0, &v0);
                yuv.Of(p + 3, &y1, &u1, &v1);
                q[0] = (BYTE)y0;
                q[1] = (BYTE)((u0 + u1) / 2);
                q[2] = (BYTE)y1;
                q[3] = (BYTE)((v0 + v1) / 2);
            }
        }
    } else {
        const LONG pitch = Rgb24Pitch(w);
        // Picture row 0 is written last in memory, which makes the frame bottom-up.
        for (LONG y = 0; y < h; ++y)
            std::memcpy(out + (size_t)(h - 1 - y) * pitch, img.Row(y), (size_t)w * 3);
    }
}

bool UnpackFrame(VideoFormat format, LONG width, LONG height, const BYTE* data, size_t length, BgrImage* img)
{
    const LONG rows = height < 0 ? -height : height;
    if (width <= 0 || rows <= 0 || !data)
        return false;
    // From here on a false return leaves the picture resized and cleared; the check above leaves
    // it untouched.
    img->Resize(width, rows);
    if (format == VideoFormat::RGB24) {
        const LONG padded = Rgb24Pitch(width), packed = width * 3;
        // For width 5 and 2 rows, 32 bytes or more are read as padded rows of 16, and 30 or 31
        // bytes as packed rows of 15.
        const LONG pitch = length >= (size_t)padded * rows ? padded : packed;
        if (length < (size_t)pitch * rows)
            return false;
        for (LONG y = 0; y < rows; ++y) {
            const LONG src = height > 0 ? rows - 1 - y : y;
            std::memcpy(img->Row(y), data + (size_t)src * pitch, (size_t)packed);
        }
        return true;
    }
    // YUY2 shares chroma only across a row, so its height may be odd; the planar formats need both
    // sizes even.
    if (width % 2 != 0 || (Planar(format) && rows % 2 != 0))
        return false;
    // Surplus bytes are accepted and ignored. The sign of the height has no effect on the YUV
    // formats, which are read top-down.
    if (length < (size_t)PackedFrameBytes(format, width, rows))
        return false;
    if (Planar(format)) {
        UnpackPlanar(format == VideoFormat::I420, data, img);
        return true;
    }
    for (LONG y = 0; y < rows; ++y) {
        const BYTE* q = data + (size_t)y * width * 2;
        BYTE* p = img->Row(y);
        for (LONG x = 0; x < width; x += 2, q += 4, p += 6) {
            ToBgr(q[0], q[1], q[3], p);
            ToBgr(q[2], q[1], q[3], p + 3);
        }
    }
    return true;
}

}  // namespace tvtest
