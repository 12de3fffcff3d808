// The IME's open parameters and events as guest programs see them, for programs without the
// console headers.
#pragma once

// A guest fills an ImeParam to open the IME, and its handler is later given a pointer to an
// ImeEvent, whose id tells which member of the union holds the data.
struct ImeParam {
    int user_id;
    unsigned type;
    unsigned long supported_languages;
    unsigned enter_label;
    unsigned input_method;
    void* filter;
    unsigned option;
    unsigned max_text_length;
    unsigned short* input_text_buffer;
    float posx;
    float posy;
    unsigned horizontal_alignment;
    unsigned vertical_alignment;
    void* work;
    void* arg;
    void (*handler)(void*, const void*);
    unsigned char reserved[8];
};

struct ImeEvent {
    unsigned id;
    unsigned pad;
    // The members share the same bytes: the handler in ime_exe.c reads rect for id 0, caret_move
    // for id 2 and text for the rest.
    union {
        struct {
            float x;
            float y;
            unsigned width;
            unsigned height;
        } rect;
        struct {
            unsigned short* str;
            unsigned caret_index;
            unsigned area_num;
            struct {
                unsigned mode;
                unsigned index;
                int length;
            } area[4];
        } text;
        unsigned caret_move;
    } param;
};
