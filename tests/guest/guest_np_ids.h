// The NP id records as guest test programs see them, for programs without the console headers.
#pragma once

typedef struct {
    char data[16];
    char term;
    char padding[3];
} OnlineId;

typedef struct {
    OnlineId handle;
    unsigned char opt[8];
    unsigned char reserved[8];
} NpId;
