#pragma once
// Colour lookup tables shared by the trackers' colour feature maps. Read-only: complete once the
// library is loaded, never written afterwards, so any number of threads may read them.
//
// The 5-6-5 colour index of an 8-bit pixel with bytes B, G, R is
//   (B >> 3) << 11 | (G >> 2) << 5 | (R >> 3),
// which cuts the RGB cube into 32 x 64 x 32 cells; every entry of the index tables below is its
// rule applied to the cell's low corner (R, G, B) = (8 * (i & 31), 4 * ((i >> 5) & 63), 8 * (i >> 11)).

// Colour id 0..15 of the cell: the g_data colour of nearest chromaticity, ties to the lower id
// (so id 13, which shares the chromaticity of id 0, never occurs).
extern unsigned char g_rgb2id[65536];

// Pairs per cell: byte 2i is the hue bin 0..15 (the g_HueTable centre nearest to OpenCV's 8-bit
// HSV hue, ties to the lower bin), byte 2i + 1 the 8-bit HSV saturation 0..255.
extern unsigned char g_rgb2hid[131072];

// Centres of 16 equal hue bins on OpenCV's 0..180 hue scale: 5.625 + 11.25 * k.
extern float g_HueTable[16];

// Nominal colour (B, G, R) of each colour id: bit 3 high blue, bit 2 high red, bits 0-1 one of
// four green levels. Trackers wrap it as a 16 x 3 CV_32F matrix and use its row count.
extern float g_data[16][3];

// Cell of a 3 x 4 x 3 grid of red, green and blue levels: 12 * qR + 4 * qB + qG, with qR and qB
// the thirds of 0..255 that 8r and 8b fall in and qG = g >> 4.
extern unsigned char g_rgb2id2[65536];

// Nominal colour (B, G, R) of each grid cell of g_rgb2id2.
extern float g_data2[36][3];
