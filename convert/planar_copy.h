// Region copy between two planar 4:2:0 images that exchanges the two chroma planes
// (YV12 <-> I420).
//
// Image layout: luma plane of stride x height bytes, then two chroma planes of
// stride x height / 4 bytes each, with rows stride / 2 bytes apart. Each image is given
// as (buffer, width, height, stride) and a region as (x, y, width, height), destination first.
#pragma once

#include <cstdint>

// Accepts the two images and regions, and reports the ratios (1 or 2) of the destination
// region's width and height to the source region's.
bool ValidatePlanarRegions(const uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t dstX,
                           int32_t dstY, int32_t dstRegionWidth, int32_t dstRegionHeight, const uint8_t* src,
                           int32_t srcWidth, int32_t srcHeight, int32_t srcStride, int32_t srcX, int32_t srcY,
                           int32_t srcRegionWidth, int32_t srcRegionHeight, int32_t* scale_x, int32_t* scale_y);

// Moves one axis of the destination region to an even start and an even size, moving the
// source region by the ratio for each pixel dropped. True while both sizes stay positive.
bool EvenRegionAxis(int32_t* dstStart, int32_t* dstSize, int32_t* srcStart, int32_t* srcSize, int32_t ratio);

// Copies the source region into the destination region, luma unchanged and each chroma
// plane into the other. Answers -1 (nothing touched) on refused arguments, 0 otherwise;
// a region that evening leaves empty answers 0 with nothing copied.
int32_t CopyPlanarRegion(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t dstX,
                         int32_t dstY, int32_t dstRegionWidth, int32_t dstRegionHeight, const uint8_t* src,
                         int32_t srcWidth, int32_t srcHeight, int32_t srcStride, int32_t srcX, int32_t srcY,
                         int32_t srcRegionWidth, int32_t srcRegionHeight);

namespace convert::reference {

// CopyPlanarRegion with one block copy per row, always.
int32_t CopyPlanarRegion(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t dstX,
                         int32_t dstY, int32_t dstRegionWidth, int32_t dstRegionHeight, const uint8_t* src,
                         int32_t srcWidth, int32_t srcHeight, int32_t srcStride, int32_t srcX, int32_t srcY,
                         int32_t srcRegionWidth, int32_t srcRegionHeight);

}  // namespace convert::reference
