#include "toolkit/cn_data.h"

// The rows are generated from the distributed table when the build is configured; a row without
// exactly ten values does not compile.
#define ZORVI_CN_ROW(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9) {v0, v1, v2, v3, v4, v5, v6, v7, v8, v9}

float CNFeat::p_id2feat[32768][10] = {
#include "toolkit/cn_data_rows.inc"
};

#undef ZORVI_CN_ROW
