#pragma once
// The published ten-dimensional colour-names table: for every colour cell of the 5-5-5 colour
// index (B >> 3) << 10 | (G >> 3) << 5 | (R >> 3) of an 8-bit B, G, R pixel, the probabilities of
// the eleven basic colour names projected onto an orthonormal basis of the ten-dimensional
// subspace orthogonal to (1, ..., 1). Read-only once the library is loaded.

class CNFeat {
public:
    static float p_id2feat[32768][10];
};
