#pragma once
// SSE gradient kernels, gradient histograms and FHOG channels.
//
// Every image buffer here is planar and column-major: an image of h rows, w columns and d
// channels is d planes one after another, each stored column by column, so the value at row y,
// column x, channel c lies at c*w*h + x*h + y. Histogram and channel planes of a cell grid use
// the same order with cells in place of pixels. Values are 32-bit floats; the matrix wrappers
// (toolkit/fhog.h) fill the planes with unscaled 8-bit pixel values.
//
// The kernels are C style: the caller allocates every output buffer, nothing is validated
// beyond what keeps memory access in bounds, and temporaries live for one call. When a
// temporary cannot be allocated the call throws std::bad_alloc.

#include <cstddef>

// ---- Gradient kernels ----

// Block of at least size bytes aligned to alignment (a power of two), released with alFree.
// Returns nullptr when the block cannot be allocated, as malloc does.
void* alMalloc(unsigned long size, int alignment);
// Releases a block from alMalloc; a null pointer is ignored.
void alFree(void* block);

// x and y gradients of column x of one h x w plane; image points at the start of that column.
// Central differences halved, one-sided differences (not halved) in the first and last column
// and row. A plane only one column wide has Gx = 0, one row high Gy = 0.
void grad1(float* image, float* gx, float* gy, int h, int w, int x);
// grad1 over every column of every channel; gx and gy have the image's layout.
void grad2(float* image, float* gx, float* gy, int h, int w, int d);

// Middle of a process-wide table of arc cosines, valid for indices -10010 .. 10009: entry k is
// acosf(k / 10000) clamped to pi - 1e-6, with guard entries beyond +-10000 for the overshoot of
// approximate normalisation. Built once on the first call, safely from any thread.
float* acosTable();

// Gradient magnitude of the strongest channel into m (h*w floats) and, when o is not null, its
// orientation into o: in 0..pi (direction modulo pi), or with fullCircle in 0..2pi. On equal
// magnitudes the lower channel wins. Square root and division use the SSE approximations
// (relative error up to 1.5 * 2^-12, varying between processors); a zero gradient gives a
// magnitude of about 1e-10 and an orientation of pi/2.
void gradMag(float* image, float* m, float* o, int h, int w, int d, bool fullCircle);
// m[i] /= (s[i] + norm) for the h*w pixels, in place; with both buffers 16-byte aligned the
// bulk uses the SSE approximate reciprocal.
void gradMagNorm(float* m, float* s, int h, int w, float norm);

// ---- Gradient histograms and FHOG channels ----
//
// A cell grid of cell size s has hb = h / s rows and wb = w / s columns (nb = hb * wb cells);
// pixels beyond hb * s rows or wb * s columns are ignored. FHOG channels for n orientations:
// planes 0 .. 2n-1 contrast-sensitive, 2n .. 3n-1 contrast-insensitive, 3n .. 3n+3 texture.
// Grids of fewer than two cells in either direction have no block norms: their normalised
// channels are zero and the planar fhog returns an empty block.

// Per pixel of one column of count rows: plane offsets (bin * nb) of the first and second
// orientation bin into o0 and o1 and the weights (magnitude * norm) for them into m0 and m1.
// Without interpolate the nearest bin takes the whole weight (m1 = 0, o1 = 0).
void gradQuantize(float* orientation, float* magnitude, int* o0, int* o1, float* m0, float* m1,
                  int nb, int count, float norm, int orientations, bool fullCircle,
                  bool interpolate);
// Adds the cell histograms of orientations planes into hist (orientations * nb floats, zeroed
// by the caller); each magnitude is divided by s*s. softBin: negative even = nearest bin in the
// pixel's own cell; even or s = 1 = orientation interpolation in the own cell; odd = bilinear
// spatial interpolation (orientation interpolation too when softBin >= 0). An odd softBin
// scales the edge cells by 8/7 (corners twice) to make up for the weight lost past the edge.
void gradHist(float* m, float* o, float* hist, int h, int w, int s, int orientations,
              int softBin, bool fullCircle);
// New (hb+1) x (wb+1) column-major matrix of inverse block norms of hist (calloc; free it):
// entry (X, Y) at X*(hb+1) + Y is 1/sqrt(energy of the 2x2 cells X-1..X, Y-1..Y + eps) inside,
// the outer ring repeats the nearest inner entry. All zero for grids below 2 x 2 cells.
float* hogNormMatrix(float* hist, int orientations, int hb, int wb, int s);
// Normalised channels of r under the four block norms of each cell, each product limited to
// clip. type 0 writes plane c*orientations + o; type 1 adds 0.5 * each of the four to plane o;
// type 2 adds 0.2357 * each to plane c, summed over the orientations; other types do nothing.
void hogChannels(float* out, const float* r, const float* norms, int hb, int wb,
                 int orientations, float clip, int type);
// Classic HOG: 4 * orientations channel planes written into out.
void hog(float* m, float* o, float* out, int h, int w, int s, int orientations, int softBin,
         bool fullCircle, float clip);
// The 3 * orientations + 4 FHOG channel planes added into out (zeroed by the caller); o must
// cover the full circle.
void fhog(float* m, float* o, float* out, int h, int w, int s, int orientations, int softBin,
          float clip);
// New block (new[]) without the first cell row and column and, when their flags are 1,
// without the last ones; deletes[] block and overwrites hb and wb. A grid left with no cells
// gives an empty block and hb = wb = 0.
float* crop_H(float* block, int* hb, int* wb, int depth, int dropLastRow, int dropLastColumn);
// FHOG channels of the magnitude and full-circle orientation planes of gradMag as a new block
// (new[]; delete[] it) of *depth = 3 * orientations + 5 planes of *hb x *wb cells, the last
// plane zero. With crop the border cells go as crop_H drops them (the last row or column when
// fewer than s / 2 pixels were left over). Grids below 2 x 2 cells give an empty block with
// *hb = *wb = 0. The channel count is not used.
float* fhog(float* m, float* o, int h, int w, int channels, int* hb, int* wb, int* depth, int s,
            int orientations, float clip, bool crop);
